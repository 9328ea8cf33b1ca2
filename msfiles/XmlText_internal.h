#pragma once
// Text steps shared by the two XML readers (RampFile.cpp for mzXML and mzData,
// MzmlFile.cpp for mzML): XML whitespace and numbers, start tags found in raw
// bytes before expat sees them, attribute lookup in what expat reports, the
// tail of a file, and the one pass over a file that finds every start tag of
// an element when the file's own index cannot be used.
//
// The small ones sit in the loops that cut spectra out of the file, so they
// are defined here.

#include <expat.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class InFile;

namespace xmltext {

// A longer start tag is not one of the elements the readers index.
constexpr size_t kMaxStartTag = 1 << 16;

// XML whitespace.
inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The whole of s, less surrounding whitespace and one leading '+', as a T;
// false when anything else is left over or the value does not fit.
template <typename T>
bool parseNumber(std::string_view s, T& v) {
    s = trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// True when the avail bytes at p open element name: "<name" followed by
// whitespace, '>' or '/'.
inline bool opensElement(const char* p, size_t avail, std::string_view name) {
    if (avail < name.size() + 2 || p[0] != '<') return false;
    if (std::memcmp(p + 1, name.data(), name.size()) != 0) return false;
    char c = p[1 + name.size()];
    return isSpace(c) || c == '>' || c == '/';
}

// The '>' that ends the start tag beginning at p, skipping quoted attribute
// values (which may hold '>'); null when it lies at or beyond end.
inline const char* findTagEnd(const char* p, const char* end) {
    char quote = 0;
    for (; p < end; ++p) {
        char c = *p;
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return p;
        }
    }
    return nullptr;
}

// Value of attribute name among the pairs expat hands a start handler, or null.
inline const char* attr(const XML_Char** atts, const char* name) {
    for (int i = 0; atts[i] != nullptr; i += 2)
        if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
    return nullptr;
}

// The last 4096 bytes of the file (all of a smaller one); empty when the file
// cannot be positioned there.
std::string fileTail(InFile& in);

// The number written between the last openTag (e.g. "<indexOffset>") in the
// file's tail and the next '<', or -1 when there is none or it is not a number.
int64_t tailNumber(InFile& in, std::string_view openTag);

// How a pass over the start tags ended.
enum class TagPass {
    Done,        // every start tag was handed over
    Stopped,     // the handler answered false
    SeekFailed,  // the file could not be positioned at its start
    ReadFailed,  // in.failed() after a read
    TagTooLong   // a start tag of the element is longer than kMaxLongStartTag
};

// The longest start tag the one pass takes in: far beyond any real scan's.
constexpr size_t kMaxLongStartTag = size_t{1} << 26;

// One pass over the whole file handing each start tag of element name (from
// its '<' to its '>', found with opensElement and findTagEnd) with its file
// offset to onTag, in file order. The file is read in chunks through buf,
// which grows to hold a start tag of any length up to kMaxLongStartTag; a
// longer one stops the pass with TagTooLong and its offset in *tooLongAt.
TagPass forEachStartTag(InFile& in, std::vector<char>& buf, std::string_view name,
                        const std::function<bool(int64_t offset, std::string_view tag)>& onTag,
                        int64_t* tooLongAt = nullptr);

}  // namespace xmltext
