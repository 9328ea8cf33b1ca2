// The ZV results file reader.
//
// A ZV file is text, one record per line; the first non-blank character of a
// line says its kind:
//   S <scan number> <retention time> <file name>            a scan line
//   ? <mass> <charge> <intensity> <base peak> <lo>-<hi> <number> <mods> <corr>
//                                                          a peptide line (any other character)
// Fields are split at runs of white space, and the first field may follow the
// kind character directly. A scan line opens a block that takes the peptide
// lines after it. State while reading: the block under construction and whether
// it is valid; peptide lines outside a valid block (before the first scan line,
// or after a scan line that did not convert) are dropped.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DecimalText.h"
#include "Messages.h"
#include "WorkerPool.h"
#include "ZVReader_internal.h"
#include "cPersistPep.h"

namespace zv {

ByteSource::ByteSource(int fd) : fileDesc(fd) {}

ByteSource::ByteSource(InFile& in) : file(&in) {}

bool ByteSource::failed() const {
    return file != nullptr ? file->failed() : readFailed;
}

std::string ByteSource::errorText() const {
    return file != nullptr ? file->errorText() : "read error";
}

size_t ByteSource::read(char* dst, size_t n) {
    if (n == 0 || failed()) return 0;
    size_t got = 0;
    if (file != nullptr) {
        got = file->read(dst, n);
    } else {
        for (;;) {
            const ssize_t r = ::read(fileDesc, dst, n);
            if (r >= 0) {
                got = static_cast<size_t>(r);
                break;
            }
            if (errno == EINTR) continue;
            readFailed = true;
            return 0;
        }
    }
    if (got > 0) last = static_cast<unsigned char>(dst[got - 1]);
    given += got;
    return got;
}

bool ByteSource::rewind() {
    if (file == nullptr || !file->isRegular() || !file->seek(0)) return false;
    last = -1;
    given = 0;
    return true;
}

LineReader::LineReader(ByteSource& src, size_t capacity, LineEnd ends)
    : source(&src),
      mode(ends),
      bufCapacity(capacity < 2 ? 2 : capacity),
      buf(new char[bufCapacity]) {}

LineReader::LineReader(int fd, size_t capacity, LineEnd ends)
    : ownSource(std::make_unique<ByteSource>(fd)),
      source(ownSource.get()),
      mode(ends),
      bufCapacity(capacity < 2 ? 2 : capacity),
      buf(new char[bufCapacity]) {}

bool LineReader::endedWithLineEnd() const {
    const int lastByte = source->lastByte();
    return lastByte < 0 || lastByte == (mode == LineEnd::cr ? '\r' : '\n');
}

void LineReader::stopMixed() {
    mixedEnds = readFailed = eof = true;
}

bool LineReader::fill() {
    if (carriedCr > 0 || carryByte >= 0) {
        const size_t k = std::min(carriedCr, bufCapacity - end);
        std::memset(buf.get() + end, '\r', k);
        end += k;
        carriedCr -= k;
        if (carriedCr == 0 && carryByte >= 0 && end < bufCapacity) {
            buf[end++] = static_cast<char>(carryByte);
            carryByte = -1;
        }
        return true;
    }
    if (eof) return false;
    const size_t n = source->read(buf.get() + end, bufCapacity - end);
    if (n == 0) {
        readFailed = source->failed();
        eof = true;
        return false;
    }
    if (mode == LineEnd::cr && std::memchr(buf.get() + end, '\n', n) != nullptr) {
        stopMixed();
        return false;
    }
    end += n;
    return true;
}

void LineReader::chooseCr(bool lineFeedFollows) {
    mode = LineEnd::cr;
    if (lineFeedFollows) stopMixed();
}

// Settles LineEnd::firstSeen by the bytes from `from` on, if they show the
// first line end; else false, with `resume` where to look again (the start of
// a run of carriage returns that reaches the end of what was read, whose
// length is kept so that it is not looked through again).
bool LineReader::decide(size_t from, size_t& resume) {
    const char* const base = buf.get();
    const char* const e = base + end;
    const char* const b = base + from + pendingRun;
    const char* nl = static_cast<const char*>(std::memchr(b, '\n', static_cast<size_t>(e - b)));
    const char* cr = pendingRun > 0
                         ? base + from
                         : static_cast<const char*>(std::memchr(
                               b, '\r', static_cast<size_t>((nl != nullptr ? nl : e) - b)));
    pendingRun = 0;
    if (cr == nullptr) {
        if (nl == nullptr) {
            resume = end;
            return false;
        }
        mode = LineEnd::lf;
        return true;
    }
    const char* q = std::max(cr, b);
    while (q < e && *q == '\r') ++q;
    if (q < e) {
        if (*q == '\n') {
            mode = LineEnd::lf;
        } else {
            chooseCr(nl != nullptr);
        }
        return true;
    }
    // The run of carriage returns reaches the end of what was read: the byte
    // after it tells. A full buffer takes the rest of the run and that byte
    // aside, for the next fill.
    if (!eof && begin == 0 && end == bufCapacity) {
        for (char c = 0;;) {
            if (source->read(&c, 1) != 1) {
                readFailed = source->failed();
                eof = true;
                break;
            }
            if (c != '\r') {
                carryByte = static_cast<unsigned char>(c);
                break;
            }
            ++carriedCr;
        }
        if (carryByte == '\n') {
            mode = LineEnd::lf;
        } else {
            chooseCr(false);
        }
        return true;
    }
    if (eof) {
        chooseCr(false);
        return true;
    }
    resume = static_cast<size_t>(cr - base);
    pendingRun = static_cast<size_t>(e - cr);
    return false;
}

// The first line end in [from, end), or nullptr with `resume` where to look
// again once more bytes are in.
const char* LineReader::findEnd(size_t from, size_t& resume) {
    if (mode == LineEnd::firstSeen && !decide(from, resume)) return nullptr;
    const char eol = mode == LineEnd::cr ? '\r' : '\n';
    const void* at = std::memchr(buf.get() + from, eol, end - from);
    if (at == nullptr) resume = end;
    return static_cast<const char*>(at);
}

bool LineReader::skipRestOfLine() {
    for (;;) {
        size_t resume = end;
        if (const char* e = findEnd(begin, resume)) {
            begin = scanned = static_cast<size_t>(e - buf.get()) + 1;
            return true;
        }
        if (drained()) return false;
        // Only the start of a line end still to be told is kept.
        std::memmove(buf.get(), buf.get() + resume, end - resume);
        end -= resume;
        begin = scanned = 0;
        fill();
    }
}

bool LineReader::next(std::string_view& line, bool& cut) {
    if (skipping) {
        skipping = false;
        if (!skipRestOfLine()) return false;
    }
    for (;;) {
        char* base = buf.get();
        size_t resume = end;
        if (const char* e = findEnd(scanned, resume)) {
            line = std::string_view(base + begin, static_cast<size_t>(e - (base + begin)));
            begin = scanned = static_cast<size_t>(e - base) + 1;
            cut = false;
            return true;
        }
        scanned = resume;
        if (drained()) {
            if (begin == end) return false;
            line = std::string_view(base + begin, end - begin);
            begin = scanned = end;
            cut = false;
            return true;
        }
        if (begin > 0) {
            std::memmove(base, base + begin, end - begin);
            end -= begin;
            scanned -= begin;
            begin = 0;
        }
        if (end == bufCapacity) {
            size_t lead = 0;
            while (lead < end && isBlank(base[lead])) ++lead;
            if (lead > 0) {
                // Leading blanks carry nothing; drop them and keep reading the line.
                std::memmove(base, base + lead, end - lead);
                end -= lead;
                scanned = end;
                continue;
            }
            line = std::string_view(base, bufCapacity);
            begin = scanned = end;
            skipping = true;
            cut = true;
            return true;
        }
        fill();
    }
}

int splitFields(std::string_view text, std::string_view* out, int max) {
    const char* p = text.data();
    const char* e = p + text.size();
    int n = 0;
    while (n < max) {
        while (p < e && isBlank(*p)) ++p;
        if (p == e) break;
        const char* b = p;
        while (p < e && !isBlank(*p)) ++p;
        out[n++] = std::string_view(b, static_cast<size_t>(p - b));
    }
    return n;
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// For a text that matched the decimal pattern and still came out of range:
// true when its magnitude is below 1, i.e. it underflowed rather than overflowed.
// Only the decimal exponent of the first significant digit matters, so a huge
// exponent is clamped.
bool belowOne(const char* p, const char* e) {
    if (p < e && (*p == '-' || *p == '+')) ++p;
    long mag = 0;
    bool found = false;
    long intDigits = 0;
    for (; p < e && isDigit(*p); ++p) {
        if (*p != '0') found = true;
        if (found) ++intDigits;
    }
    if (found) mag = intDigits - 1;
    if (p < e && *p == '.') {
        ++p;
        long zeros = 0;
        for (; p < e && isDigit(*p); ++p) {
            if (!found && *p != '0') {
                found = true;
                mag = -(zeros + 1);
            }
            if (!found) ++zeros;
        }
    }
    if (!found) return true;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        bool neg = false;
        if (p < e && (*p == '-' || *p == '+')) neg = *p++ == '-';
        long x = 0;
        for (; p < e && isDigit(*p); ++p) {
            if (x < 100000000) x = x * 10 + (*p - '0');
        }
        mag += neg ? -x : x;
    }
    return mag < 0;
}

// The common token, a few digits with a point and no exponent, without the
// library call (see DecimalText.h). Returns the end of the number, or nullptr
// when the token needs the general path.
template <class T>
const char* quickNumber(const char* p, const char* e, T& out) {
    const bool neg = p < e && *p == '-';
    if (neg) ++p;
    T v;
    const char* end = decimal::quickUnsigned(p, e, v);
    if (end != nullptr) out = neg ? -v : v;
    return end;
}

// Reads a decimal number at the start of [b, e); returns the end of the number,
// or nullptr when there is none or it is not finite.
template <class T>
const char* scanNumber(const char* b, const char* e, T& out) {
    const char* p = b;
    // from_chars refuses a leading '+' that the C conversions accept: skip one,
    // but not a second sign after it.
    if (p < e && *p == '+') {
        ++p;
        if (p < e && (*p == '-' || *p == '+')) return nullptr;
    }
    if (const char* end = quickNumber(p, e, out)) return end;
    // Rule out "inf", "nan" and their spellings before from_chars sees them.
    const char* q = p;
    if (q < e && *q == '-') ++q;
    if (q == e || !(isDigit(*q) || *q == '.')) return nullptr;
    T v{};
    auto r = std::from_chars(p, e, v, std::chars_format::general);
    if (r.ptr == p) return nullptr;
    if (r.ec == std::errc::result_out_of_range) {
        if (!belowOne(p, r.ptr)) return nullptr;
        v = (*p == '-') ? -T(0) : T(0);
    } else if (r.ec != std::errc()) {
        return nullptr;
    }
    if (!std::isfinite(v)) return nullptr;
    out = v;
    return r.ptr;
}

template <class T>
bool wholeNumber(std::string_view tok, T& out) {
    const char* e = tok.data() + tok.size();
    T v{};
    if (scanNumber(tok.data(), e, v) != e) return false;
    out = v;
    return true;
}

// The token as a text field: cut to 255 characters (and at a NUL), shared
// with the equal tokens read before it when there is a cache.
PepText textOf(std::string_view tok, PepTextCache* texts) {
    return texts != nullptr ? texts->get(tok) : PepText(tok);
}

}  // namespace

bool toInt(std::string_view tok, int& out) {
    const char* p = tok.data();
    const char* e = p + tok.size();
    if (p < e && *p == '+') {
        ++p;
        if (p < e && (*p == '-' || *p == '+')) return false;
    }
    int v = 0;
    auto r = std::from_chars(p, e, v, 10);
    if (r.ec != std::errc() || r.ptr != e || r.ptr == p) return false;
    out = v;
    return true;
}

bool toDouble(std::string_view tok, double& out) {
    return wholeNumber(tok, out);
}
bool toFloat(std::string_view tok, float& out) {
    return wholeNumber(tok, out);
}

bool toRange(std::string_view tok, double& lo, double& hi) {
    const char* e = tok.data() + tok.size();
    const char* p = scanNumber(tok.data(), e, lo);
    if (!p || p == e || *p != '-') return false;
    return scanNumber(p + 1, e, hi) == e;
}

bool parseScanFields(std::string_view rest, sScan& scan, PepTextCache* texts) {
    std::string_view f[3];
    if (splitFields(rest, f, 3) < 3) return false;
    if (!toInt(f[0], scan.scanNum) || !toFloat(f[1], scan.rTime)) return false;
    scan.fileName = textOf(f[2], texts);
    return true;
}

namespace {

// One pass over a peptide line: each field is converted where it starts and
// must end at a blank or the end of the text, which is what splitting the line
// into tokens and converting each whole token gives (no number runs across a
// blank), without walking every token twice.
class FieldCursor {
  public:
    FieldCursor(const char* p, const char* e) : cursor(p), fieldsEnd(e) {}

    // Moves to the next field; false when no field is left.
    bool next() {
        while (cursor < fieldsEnd && isBlank(*cursor)) ++cursor;
        return cursor < fieldsEnd;
    }
    template <class T>
    bool number(T& out) {
        return whole(scanNumber(cursor, fieldsEnd, out));
    }
    bool integer(int& out) {
        const char* p = cursor;
        if (p < fieldsEnd && *p == '+') {
            ++p;
            if (p < fieldsEnd && (*p == '-' || *p == '+')) return false;
        }
        int v = 0;
        auto r = std::from_chars(p, fieldsEnd, v, 10);
        if (r.ec != std::errc() || r.ptr == p || !whole(r.ptr)) return false;
        out = v;
        return true;
    }
    bool range() {
        double lo = 0.0, hi = 0.0;
        const char* q = scanNumber(cursor, fieldsEnd, lo);
        if (!q || q == fieldsEnd || *q != '-') return false;
        return whole(scanNumber(q + 1, fieldsEnd, hi));
    }
    // The field as text, whatever it holds.
    std::string_view token() {
        const char* b = cursor;
        while (cursor < fieldsEnd && !isBlank(*cursor)) ++cursor;
        return std::string_view(b, static_cast<size_t>(cursor - b));
    }
    bool atEnd() const { return cursor == fieldsEnd; }

  private:
    bool whole(const char* q) {
        if (!q || (q != fieldsEnd && !isBlank(*q))) return false;
        cursor = q;
        return true;
    }

    const char* cursor;
    const char* fieldsEnd;
};

}  // namespace

bool parsePepFields(std::string_view rest, sPep& pep, bool tailCut, PepTextCache* texts) {
    FieldCursor f(rest.data(), rest.data() + rest.size());
    double further = 0.0;
    if (!f.next() || !f.number(pep.monoMass)) return false;
    if (!f.next() || !f.integer(pep.charge)) return false;
    if (!f.next() || !f.number(pep.intensity)) return false;
    if (!f.next() || !f.number(pep.basePeak)) return false;
    if (!f.next() || !f.range()) return false;
    if (!f.next() || !f.number(further)) return false;
    if (!f.next()) return false;
    const std::string_view mods = f.token();
    // A token that runs into the end of a cut line is incomplete: no number may
    // be read from it.
    if (!f.next() || !f.number(pep.corr) || (tailCut && f.atEnd())) return false;
    // A charge of 0 would divide by zero in the matcher, and a mass of 0 or below
    // would pass the finder's tolerance test against every later peptide.
    if (pep.charge < 1 || !(pep.monoMass > 0.0)) return false;
    pep.mods = textOf(mods, texts);
    return true;
}

namespace {

// The reader's state between lines: the scans done, the block under
// construction and whether its scan line converted.
class BlockBuilder {
  public:
    // Peptide lines before the first scan line go to `lead` when there is one
    // (a chunk that may start inside a block), else they are dropped.
    BlockBuilder(std::vector<sScan>& out, std::vector<sPep>* lead)
        : scansOut(out), leadPeps(lead) {}

    // One line as LineReader hands it out.
    void take(std::string_view line, bool cut) {
        size_t lead = 0;
        while (lead < line.size() && isBlank(line[lead])) ++lead;
        if (lead == line.size()) return;
        line.remove_prefix(lead);
        bool tailCut = false;
        if (cut && !isBlank(line.back())) {
            // The cut fell inside a token. One of 255 characters or more is whole
            // as far as a text field goes; a shorter one is dropped.
            size_t k = line.size();
            while (k > 1 && !isBlank(line[k - 1])) --k;
            if (line.size() - k >= 255) {
                tailCut = true;
            } else {
                line = line.substr(0, k);
            }
        }
        std::string_view rest = line.substr(1);
        if (line[0] == 'S') {
            sawScanLine = true;
            if (inBlock) close();
            inBlock = parseScanFields(rest, block, &texts);
        } else if (inBlock) {
            sPep& p = peps.emplace_back();
            if (!parsePepFields(rest, p, tailCut, &texts)) peps.pop_back();
        } else if (leadPeps != nullptr && !sawScanLine) {
            sPep& p = leadPeps->emplace_back();
            if (!parsePepFields(rest, p, tailCut, &texts)) leadPeps->pop_back();
        }
    }
    // At the end of the input the open block, if any, joins the scans; true when
    // there was one.
    bool finish() {
        if (!inBlock) return false;
        close();
        inBlock = false;
        return true;
    }
    bool sawScan() const { return sawScanLine; }

  private:
    // The block joins the scans with a list of just its peptides, taken in one
    // allocation: the lists live for the whole run, and the heap then holds no
    // room left over from their growing.
    void close() {
        block.peps.assign(std::make_move_iterator(peps.begin()),
                          std::make_move_iterator(peps.end()));
        peps.clear();
        scansOut.push_back(std::move(block));
        block = sScan{};
    }

    std::vector<sScan>& scansOut;
    std::vector<sPep>* leadPeps;
    PepTextCache texts;
    sScan block{};
    std::vector<sPep> peps;  // the open block's, as read: room reused from block to block
    bool inBlock = false;
    bool sawScanLine = false;
};

// Line by line. False on a failure (the scans are then partly read).
bool readLines(LineReader& in, std::vector<sScan>& scans) {
    BlockBuilder blocks(scans, nullptr);
    std::string_view line;
    bool cut = false;
    while (in.next(line, cut)) blocks.take(line, cut);
    if (in.failed()) return false;
    blocks.finish();
    return true;
}

// A piece of the file made of whole lines (the last one may lack its line end
// only at the end of the file), and what its lines gave. Every line starts
// right after a line end, so a chunk can start at any line; one that starts
// inside a block keeps the peptides before its first scan line in `lead` for
// the block before it.
struct Chunk {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t size = 0;
    std::vector<sScan> scans;  // with the block still open at the end, if valid
    std::vector<sPep> lead;
    bool sawScan = false;
    bool open = false;  // the last scan is a block that the next chunk may go on with
    // Last, so that a chunk dropped while being parsed waits for it first.
    workers::Task parsing;
};

// The chunk's lines, ended by `eol`, as a LineReader of the given capacity
// would hand them out: leading blanks do not count, and a line longer than the
// capacity is cut to it.
void parseChunk(Chunk& c, size_t capacity, char eol) {
    BlockBuilder blocks(c.scans, &c.lead);
    const char* p = c.data.get();
    const char* const e = p + c.size;
    while (p < e) {
        const char* nl = static_cast<const char*>(std::memchr(p, eol, static_cast<size_t>(e - p)));
        const char* end = nl != nullptr ? nl : e;
        while (p < end && isBlank(*p)) ++p;
        std::string_view line(p, static_cast<size_t>(end - p));
        bool cut = line.size() >= capacity;
        if (cut) line = line.substr(0, capacity);
        blocks.take(line, cut);
        p = nl != nullptr ? nl + 1 : e;
    }
    c.open = blocks.finish();
    c.sawScan = blocks.sawScan();
}

// Parses submitted chunks on the worker pool, in any order.
class ChunkPool {
  public:
    ChunkPool(size_t capacity, char eol) : chunkCapacity(capacity), lineEnd(eol) {}
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    // The threads besides the caller's that may parse at once.
    size_t workers() const { return workers::helpers(); }
    void submit(Chunk* c) {
        const size_t capacity = chunkCapacity;
        const char eol = lineEnd;
        c->parsing.start([c, capacity, eol] { parseChunk(*c, capacity, eol); });
    }
    // Waits until the chunk is parsed (parsing it here if no thread has taken
    // it); rethrows what parsing threw.
    void wait(Chunk* c) { c->parsing.wait(); }
    char eol() const { return lineEnd; }

  private:
    const size_t chunkCapacity;
    const char lineEnd;
};

// Up to n bytes; fewer only at the end of the file; -1 on a read error.
ssize_t readFull(int fd, char* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, dst + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<ssize_t>(got);
}

// Where to end a chunk of n bytes that is not the last one: right before a
// line that starts with 'S' in its second half, so that the next chunk starts
// with a scan line; failing that, after its last line end `eol`; 0 when it has
// none.
size_t findCut(const char* b, size_t n, char eol) {
    size_t lastLine = 0;
    for (size_t k = n; k > 0;) {
        const void* q = ::memrchr(b, eol, k);
        if (q == nullptr) break;
        size_t i = static_cast<size_t>(static_cast<const char*>(q) - b);
        if (lastLine == 0) lastLine = i + 1;
        if (i + 1 < n && b[i + 1] == 'S') return i + 1;
        if (i < n / 2) break;
        k = i;
    }
    return lastLine;
}

enum class Outcome { read, failed, lineByLine };

// Reads the rest of the descriptor in chunks parsed by the pool, appending the
// scans in file order. lineByLine: a line too long for a chunk was met and
// nothing is kept; the file is to be read line by line instead.
Outcome readChunks(int fd, ChunkPool& pool, size_t chunkSize, std::vector<sScan>& scans) {
    const size_t maxInFlight = workers::aheadDepth(chunkSize);
    // Bytes without a line end a chunk may grow to before giving up.
    const size_t longest = 4 * chunkSize;
    std::deque<std::unique_ptr<Chunk>> inFlight;
    std::vector<std::pair<std::unique_ptr<char[]>, size_t>> spare;
    bool tailOpen = false;  // the last scan stored may still take peptides
    // However this returns, the chunks not parsed yet are dropped first.
    struct DropFirst {
        std::deque<std::unique_ptr<Chunk>>& chunks;
        ~DropFirst() {
            for (auto& c : chunks) c->parsing.cancel();
        }
    } dropFirst{inFlight};

    auto newChunk = [&](size_t need) {
        auto c = std::make_unique<Chunk>();
        for (size_t i = 0; i < spare.size(); ++i) {
            if (spare[i].second >= need) {
                c->data = std::move(spare[i].first);
                c->capacity = spare[i].second;
                spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(i));
                return c;
            }
        }
        // Room for a chunk and the start of the next, so that spare buffers fit.
        const size_t room = need < 2 * chunkSize ? 2 * chunkSize : need;
        c->data.reset(new char[room]);
        c->capacity = room;
        return c;
    };
    auto mergeFirst = [&] {
        Chunk& c = *inFlight.front();
        // While a pool thread is still at the first chunk, parse the later ones
        // no thread has taken.
        for (size_t i = 1; i < inFlight.size() && !c.parsing.done(); ++i)
            inFlight[i]->parsing.runHere();
        pool.wait(&c);
        if (tailOpen && !c.lead.empty())
            scans.back().peps.insert(scans.back().peps.end(), c.lead.begin(), c.lead.end());
        if (c.sawScan) {
            tailOpen = c.open;
            scans.insert(scans.end(), std::make_move_iterator(c.scans.begin()),
                         std::make_move_iterator(c.scans.end()));
        }
        if (spare.size() < maxInFlight) spare.emplace_back(std::move(c.data), c.capacity);
        inFlight.pop_front();
    };

    std::unique_ptr<Chunk> cur = newChunk(chunkSize);
    for (;;) {
        if (cur->capacity - cur->size < chunkSize) {
            // No line end yet: the chunk grows.
            std::unique_ptr<Chunk> bigger = newChunk(cur->size + chunkSize);
            std::memcpy(bigger->data.get(), cur->data.get(), cur->size);
            bigger->size = cur->size;
            cur = std::move(bigger);
        }
        ssize_t got = readFull(fd, cur->data.get() + cur->size, chunkSize);
        if (got < 0) return Outcome::failed;
        cur->size += static_cast<size_t>(got);
        const bool atEnd = static_cast<size_t>(got) < chunkSize;
        size_t cut = atEnd ? cur->size : findCut(cur->data.get(), cur->size, pool.eol());
        if (cut == 0 && !atEnd) {
            if (cur->size > longest) return Outcome::lineByLine;
            continue;
        }
        std::unique_ptr<Chunk> next;
        if (!atEnd) {
            const size_t carry = cur->size - cut;
            next = newChunk(carry + chunkSize);
            std::memcpy(next->data.get(), cur->data.get() + cut, carry);
            next->size = carry;
            cur->size = cut;
        }
        if (cur->size > 0) {
            pool.submit(cur.get());
            inFlight.push_back(std::move(cur));
        }
        while (inFlight.size() > maxInFlight || (atEnd && !inFlight.empty())) mergeFirst();
        if (atEnd) return Outcome::read;
        cur = std::move(next);
    }
}

// "Problem reading file.", and on standard error (when that is another file)
// which file and why.
void problemReading(const char* fileName, const std::string& why) {
    sayFailure("Problem reading file.");
    sayFailureElsewhere("tarvex: cannot read ZV file " + std::string(fileName) + ": " + why);
}

std::string systemReason(int error) {
    return std::strerror(error);
}

// How a regular file's lines end: whether its last byte is a line end, and
// whether it has carriage returns and not one line feed.
struct LineEnds {
    bool lastEnded = true;
    bool crOnly = false;
};

LineEnds lineEndsOf(int fd, uint64_t size) {
    LineEnds e;
    if (size == 0) return e;
    char last = 0;
    if (::pread(fd, &last, 1, static_cast<off_t>(size - 1)) != 1) return e;
    // Only a file that does not end in a line feed can lack every one.
    if (last == '\n') return e;
    std::vector<char> buf(1 << 16);
    bool sawCr = false;
    for (uint64_t at = 0; at < size;) {
        ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(at));
        if (n <= 0) break;
        if (std::memchr(buf.data(), '\n', static_cast<size_t>(n)) != nullptr) {
            e.lastEnded = false;
            return e;
        }
        sawCr = sawCr || std::memchr(buf.data(), '\r', static_cast<size_t>(n)) != nullptr;
        at += static_cast<uint64_t>(n);
    }
    e.crOnly = sawCr;
    e.lastEnded = sawCr && last == '\r';
    return e;
}

void cannotRead(const char* fileName, const std::string& why) {
    sayFailure(texts::cannotRead(fileName, why));
}

void lastLineOpen(const char* fileName) {
    sayWarning(texts::lastLineOpen(fileName));
}

// A plain regular file: its line ends are known before it is read, and a large
// one is read in chunks on the worker pool.
bool readPlainFile(const char* fileName, int fd, uint64_t size, const ReadOptions& opt,
                   std::vector<sScan>& scans) {
    const size_t capacity = opt.lineCapacity < 2 ? 2 : opt.lineCapacity;
    const size_t chunkSize = opt.chunkSize < 1 ? 1 : opt.chunkSize;
    const LineEnds ends = lineEndsOf(fd, size);
    if (!ends.lastEnded) lastLineOpen(fileName);
    // Lines ended by carriage returns alone are read by them.
    const LineEnd eol = ends.crOnly ? LineEnd::cr : LineEnd::lf;
    if (size >= opt.parallelFrom && workers::helpers() > 0) {
        ChunkPool pool(capacity, ends.crOnly ? '\r' : '\n');
        const Outcome outcome = readChunks(fd, pool, chunkSize, scans);
        if (outcome == Outcome::read) return true;
        const int error = errno;
        std::vector<sScan>().swap(scans);
        if (outcome == Outcome::failed) {
            problemReading(fileName, systemReason(error));
            return false;
        }
        if (::lseek(fd, 0, SEEK_SET) != 0) {
            problemReading(fileName, systemReason(errno));
            return false;
        }
    }
    LineReader in(fd, capacity, eol);
    if (readLines(in, scans)) return true;
    const int error = errno;
    std::vector<sScan>().swap(scans);
    problemReading(fileName, systemReason(error));
    return false;
}

// gzip content, or a pipe, FIFO or terminal: read as it comes, with the line
// ends its first line end shows. A regular file with a line feed after lines
// ended by carriage returns alone is read once more, by its line feeds, as a
// plain file with a line feed anywhere is.
bool readStream(const char* fileName, InFile& file, const ReadOptions& opt,
                std::vector<sScan>& scans, uint64_t& contentBytes) {
    const size_t capacity = opt.lineCapacity < 2 ? 2 : opt.lineCapacity;
    ByteSource source(file);
    auto in = std::make_unique<LineReader>(source, capacity, LineEnd::firstSeen);
    bool ok = readLines(*in, scans);
    if (!ok && in->mixedLineEnds() && source.rewind()) {
        std::vector<sScan>().swap(scans);
        in.reset();
        in = std::make_unique<LineReader>(source, capacity, LineEnd::lf);
        ok = readLines(*in, scans);
    }
    contentBytes = source.bytesGiven();
    if (ok) {
        if (!in->endedWithLineEnd()) lastLineOpen(fileName);
        return true;
    }
    std::vector<sScan>().swap(scans);
    if (in->mixedLineEnds())
        cannotRead(fileName, "a line feed follows lines ended by carriage returns alone");
    else if (source.isGzip() && source.failed())
        cannotRead(fileName, source.errorText());
    else
        problemReading(fileName, source.errorText());
    return false;
}

}  // namespace

bool readZVFile(const char* fileName, std::vector<sScan>& scans, const ReadOptions& opt,
                uint64_t* contentBytes) {
    std::vector<sScan>().swap(scans);
    uint64_t unused = 0;
    uint64_t& bytes = contentBytes != nullptr ? *contentBytes : unused;
    bytes = 0;

    // The one open of the file: everything below reads it. A ".gz" name is
    // read through gzip; so is a stream, or a device name without an
    // extension (standard input from a file), whose first bytes are the magic.
    InFile file;
    if (!file.open(fileName)) {
        problemReading(fileName != nullptr ? fileName : "", systemReason(errno));
        return false;
    }
    if (!file.isGzip() && file.isRegular()) {
        const int fd = file.duplicate();
        if (fd < 0) {
            problemReading(fileName, systemReason(errno));
            return false;
        }
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        bytes = static_cast<uint64_t>(file.size());  // its size when opened
        return readPlainFile(fileName, fd, bytes, opt, scans);
    }
    return readStream(fileName, file, opt, scans, bytes);
}

}  // namespace zv

bool cPersistPep::readZV(const char* fileName) {
    return zv::readZVFile(fileName, scans, {}, &zvContentBytes);
}
