#pragma once
// Pieces of the ZV reader that tests drive without a file: the line reader over
// a POSIX descriptor, the field conversions and the parsers of the two line kinds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "cPersistPep.h"

class InFile;

namespace zv {

// Reads a descriptor (or, when given one, a gzip file open as an InFile) in
// large blocks and hands out whole lines. Leading white
// space never counts against the buffer. A line whose text from its first
// non-blank character on is longer than the buffer comes back as its first
// `capacity` bytes of that text with `cut` set; the rest of it, up to its line
// end, is skipped. Real lines are a few hundred bytes; only the fields that lie
// wholly within the first part of a longer line are read.
class LineReader {
  public:
    static constexpr size_t kDefaultCapacity = size_t{1} << 20;

    explicit LineReader(int fd, size_t capacity = kDefaultCapacity, InFile* gz = nullptr);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its '\n' (a '\r' before it is kept). The view stays
    // valid until the next call. False at the end of the input or after a read error.
    bool next(std::string_view& line, bool& cut);
    // True when reading stopped on an error rather than at the end of the input.
    bool failed() const { return readFailed; }

  private:
    bool fill();
    bool skipRestOfLine();

    int fileDesc;
    InFile* gzInput;
    size_t bufCapacity;
    std::unique_ptr<char[]> buf;
    size_t begin = 0;    // first byte not yet handed out
    size_t end = 0;      // end of the bytes read
    size_t scanned = 0;  // bytes before this position hold no '\n' of the current line
    bool eof = false;
    bool readFailed = false;
    bool skipping = false;  // the current line was cut; its rest is still unread
};

inline bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whole-token conversions. A decimal is an optional sign, digits with an optional
// fraction and exponent (no hexadecimal, inf or nan); it must be finite, and one
// too small for its type reads as 0 with its sign. A float is rounded straight
// from the text. An integer is an optional sign and decimal digits within range.
bool toInt(std::string_view tok, int& out);
bool toDouble(std::string_view tok, double& out);
bool toFloat(std::string_view tok, float& out);
// "number-number", the hyphen right after the first number.
bool toRange(std::string_view tok, double& lo, double& hi);

// Splits text at runs of ASCII white space into at most `max` tokens; returns
// how many were found.
int splitFields(std::string_view text, std::string_view* out, int max);

// The fields of a scan line after its "S": scan number, retention time, file
// name (cut to 255 characters); extra fields are ignored. False when one is
// missing or does not convert; the scan is then partly written. With a cache,
// the text is shared with the equal texts handed out before.
bool parseScanFields(std::string_view rest, sScan& scan, PepTextCache* texts = nullptr);
// The fields of a peptide line after its first character, as parseScanFields.
// Also false for a charge below 1 or a mass not above 0. `tailCut` says that
// the text ends inside its last token: that token then serves as a text field
// but never as a number.
bool parsePepFields(std::string_view rest, sPep& pep, bool tailCut = false,
                    PepTextCache* texts = nullptr);

// How a ZV file is read. A plain regular file of at least `parallelFrom` bytes
// is cut into chunks of about `chunkSize` bytes parsed on the worker pool
// (when the thread budget is above 1); the
// scans come out the same as from reading line by line with a LineReader of
// `lineCapacity` bytes, which is what smaller files, gzip input and anything
// that is not a regular file get.
struct ReadOptions {
    size_t lineCapacity = LineReader::kDefaultCapacity;
    size_t chunkSize = size_t{2} << 20;
    uint64_t parallelFrom = uint64_t{8} << 20;
};

// cPersistPep::readZV with the reading set by `opt`: replaces `scans`, prints
// the same messages and answers the same.
bool readZVFile(const char* fileName, std::vector<sScan>& scans, const ReadOptions& opt = {});

}  // namespace zv
