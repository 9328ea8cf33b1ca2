// Text steps shared by the XML readers (see XmlText_internal.h).

#include <algorithm>

#include "InFile.h"
#include "XmlText_internal.h"

namespace xmltext {

std::string fileTail(InFile& in) {
    int64_t size = in.size();
    int64_t from = std::max<int64_t>(0, size - 4096);
    if (!in.seek(from)) return std::string();
    std::string tail(static_cast<size_t>(size - from), '\0');
    // Cut to the bytes really read, so a short read leaves no NUL padding at the end.
    tail.resize(in.read(tail.data(), tail.size()));
    return tail;
}

// For "<indexOffset>1234</indexOffset>" the digits between the tag's end and the next '<' give
// 1234. Without a following '<' the number may be cut short, so the answer is -1.
int64_t tailNumber(InFile& in, std::string_view openTag) {
    std::string tail = fileTail(in);
    size_t pos = tail.rfind(openTag);
    if (pos == std::string::npos) return -1;
    pos += openTag.size();
    size_t end = tail.find('<', pos);
    int64_t n;
    if (end == std::string::npos || !parseNumber(std::string_view(tail).substr(pos, end - pos), n))
        return -1;
    return n;
}

// Each round reads in behind the bytes carried over, scans them, and moves an unfinished tag to
// the front, so a tag split between reads is seen whole. The view given to onTag points into buf
// and holds only during that call.
TagPass forEachStartTag(InFile& in, std::vector<char>& buf, std::string_view name,
                        const std::function<bool(int64_t offset, std::string_view tag)>& onTag,
                        int64_t* tooLongAt) {
    const size_t kChunk = 1 << 20;
    if (buf.size() < kChunk + kMaxStartTag) buf.resize(kChunk + kMaxStartTag);
    char* b = buf.data();
    if (!in.seek(0)) return TagPass::SeekFailed;
    int64_t bufOffset = 0;  // file offset of b[0]
    size_t have = 0;
    bool eof = false;
    while (!eof || have > 0) {
        if (!eof) {
            size_t n = in.read(b + have, buf.size() - have);
            if (n < buf.size() - have) eof = true;
            have += n;
        }
        const char* end = b + have;
        const char* p = b;
        size_t keep = 0;  // bytes carried to the next round from the end
        for (;;) {
            p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
            if (p == nullptr) break;
            size_t avail = static_cast<size_t>(end - p);
            // Too few bytes to tell whether the name matches: for "scan" six are needed, so a
            // trailing "<sca" waits for the next read.
            if (avail < name.size() + 2 && !eof) {
                keep = avail;
                break;
            }
            if (!opensElement(p, avail, name)) {
                ++p;
                continue;
            }
            const char* close = findTagEnd(p, end);
            if (close == nullptr) {
                if (!eof) keep = avail;  // finish it next round, however long it is
                break;
            }
            if (!onTag(bufOffset + (p - b),
                       std::string_view(p, static_cast<size_t>(close - p + 1))))
                return TagPass::Stopped;
            p = close + 1;
        }
        // Checked before eof, since a failed read can also come up short and would otherwise pass
        // for Done.
        if (in.failed()) return TagPass::ReadFailed;
        if (eof) break;
        std::memmove(b, end - keep, keep);
        // The offset moves on by the bytes dropped: with 1114112 held and 100 kept, by 1114012.
        bufOffset += static_cast<int64_t>(have - keep);
        have = keep;
        // At the starting size this is reached once more than 65536 bytes are carried.
        if (buf.size() - have < kChunk) {
            // One start tag fills the buffer: twice the room, up to a bound.
            if (buf.size() >= kMaxLongStartTag) {
                if (tooLongAt != nullptr) *tooLongAt = bufOffset;
                return TagPass::TagTooLong;
            }
            buf.resize(buf.size() * 2);
            // The resize keeps the carried bytes but can move the storage, so b must be taken
            // again.
            b = buf.data();
        }
    }
    return TagPass::Done;
}

}  // namespace xmltext
