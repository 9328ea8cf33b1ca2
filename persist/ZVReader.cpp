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
//
// The lines come from an InFile, which also tells how they end. A large plain
// file is read in chunks of whole lines that are parsed on the worker pool
// and merged in file order; everything else is read line by line.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "DecimalText.h"
#include "InFile.h"
#include "Messages.h"
#include "WorkerPool.h"
#include "ZVReader_internal.h"
#include "cPersistPep.h"

namespace zv {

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

    // One line as InFile::readLine with `cut` hands it out: from its first
    // byte that is not white space.
    void take(std::string_view line, bool cut) {
        if (line.empty()) return;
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

// Line by line, at the file's position. False on a failure (the scans are then
// partly read).
bool readLines(InFile& in, size_t capacity, std::vector<sScan>& scans) {
    BlockBuilder blocks(scans, nullptr);
    std::string_view line;
    bool cut = false;
    while (in.readLine(line, capacity, cut)) blocks.take(line, cut);
    if (in.failed()) return false;
    blocks.finish();
    return true;
}

// What the lines of a chunk gave. A chunk is a piece of the file made of whole
// lines (the last one may lack its line end only at the end of the file);
// every line starts right after a line end, so a chunk can start at any line,
// and one that starts inside a block keeps the peptides before its first scan
// line in `lead` for the block before it.
struct Parsed {
    std::vector<sScan> scans;  // with the block still open at the end, if valid
    std::vector<sPep> lead;
    bool sawScan = false;
    bool open = false;  // the last scan is a block that the next chunk may go on with
};

// The chunk's lines, as readLines takes them from the file; its bytes are
// handed back, for their room to be used again.
void parseChunk(std::string& chunk, size_t capacity, Parsed& out) {
    InFile lines;
    lines.openMemory(std::move(chunk), 0);
    BlockBuilder blocks(out.scans, &out.lead);
    std::string_view line;
    bool cut = false;
    while (lines.readLine(line, capacity, cut)) blocks.take(line, cut);
    out.open = blocks.finish();
    out.sawScan = blocks.sawScan();
    chunk = lines.releaseMemory();
}

// Where to end a chunk of n bytes that is not the last one: right before a
// line that starts with 'S' in its second half, so that the next chunk starts
// with a scan line; failing that, after its last line end; 0 when it has none.
size_t findCut(const char* b, size_t n) {
    size_t lastLine = 0;
    for (size_t k = n; k > 0;) {
        const void* q = ::memrchr(b, '\n', k);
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

// Reads the rest of the file in chunks parsed on the worker pool, appending
// the scans in file order. lineByLine: a line too long for a chunk was met and
// nothing is kept; the file is to be read line by line instead.
Outcome readChunks(InFile& in, size_t chunkSize, size_t capacity, std::vector<sScan>& scans) {
    // Bytes without a line end a chunk may grow to before giving up.
    const size_t longest = 4 * chunkSize;
    // The chunks handed over, oldest first, and the room of those merged, used
    // again: fresh room for every chunk costs page faults, which slow the read
    // down most on many threads. Declared before the queue, so that they
    // outlive its jobs.
    std::deque<std::string> handed;
    std::vector<std::string> spare;
    workers::OrderedQueue<Parsed> parsed(workers::aheadDepth(chunkSize));
    bool tailOpen = false;  // the last scan stored may still take peptides

    // Room for a chunk and the start of the next.
    auto newChunk = [&] {
        std::string s;
        if (!spare.empty()) {
            s = std::move(spare.back());
            spare.pop_back();
            s.clear();
        }
        s.reserve(2 * chunkSize);
        return s;
    };
    auto mergeOldest = [&] {
        Parsed& c = *parsed.next();
        if (tailOpen && !c.lead.empty())
            scans.back().peps.insert(scans.back().peps.end(), c.lead.begin(), c.lead.end());
        if (c.sawScan) {
            tailOpen = c.open;
            scans.insert(scans.end(), std::make_move_iterator(c.scans.begin()),
                         std::make_move_iterator(c.scans.end()));
        }
        spare.push_back(std::move(handed.front()));
        handed.pop_front();
    };

    std::string cur = newChunk();
    for (;;) {
        // Behind what the chunk holds: the start of its first line, or a line
        // whose end has not come yet.
        const size_t had = cur.size();
        cur.resize(had + chunkSize);
        const size_t got = in.read(cur.data() + had, chunkSize);
        cur.resize(had + got);
        if (in.failed()) return Outcome::failed;
        const bool atEnd = got < chunkSize;
        const size_t cut = atEnd ? cur.size() : findCut(cur.data(), cur.size());
        if (cut == 0 && !atEnd) {
            if (cur.size() > longest) return Outcome::lineByLine;
            continue;
        }
        std::string next;
        if (!atEnd) {
            next = newChunk();
            next.assign(cur, cut);
            cur.resize(cut);
        }
        if (!cur.empty()) {
            if (parsed.full()) mergeOldest();
            handed.push_back(std::move(cur));
            parsed.submit([chunk = &handed.back(), capacity](Parsed& out) {
                parseChunk(*chunk, capacity, out);
            });
        }
        if (atEnd) {
            while (!handed.empty()) mergeOldest();
            return Outcome::read;
        }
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

void cannotRead(const char* fileName, const std::string& why) {
    sayFailure(texts::cannotRead(fileName, why));
}

void lastLineOpen(const char* fileName) {
    sayWarning(texts::lastLineOpen(fileName));
}

}  // namespace

bool readZVFile(const char* fileName, std::vector<sScan>& scans, const ReadOptions& opt,
                uint64_t* contentBytes) {
    std::vector<sScan>().swap(scans);
    uint64_t unused = 0;
    uint64_t& bytes = contentBytes != nullptr ? *contentBytes : unused;
    bytes = 0;
    const size_t capacity = opt.lineCapacity < 2 ? 2 : opt.lineCapacity;
    const size_t chunkSize = opt.chunkSize < 1 ? 1 : opt.chunkSize;

    // A ".gz" name is read through gzip; so is a stream, or a device name
    // without an extension (standard input from a file), whose first bytes
    // are the magic.
    InFile file;
    if (!file.open(fileName)) {
        problemReading(fileName != nullptr ? fileName : "", systemReason(errno));
        return false;
    }
    file.readCrAsLineEnd();
    // A plain regular file is known whole before it is read: its last line is
    // warned about first, and a large one is read in chunks. gzip content and
    // streams are read as they come, and told about at their end.
    const bool plain = !file.isGzip() && file.isRegular();
    bool ok = false;
    if (plain) {
        bytes = static_cast<uint64_t>(file.size());  // its size when opened
        if (file.endsWithoutLineEnd()) lastLineOpen(fileName);
        Outcome outcome = Outcome::lineByLine;
        if (bytes >= opt.parallelFrom) {
            outcome = readChunks(file, chunkSize, capacity, scans);
            if (outcome == Outcome::lineByLine) {
                std::vector<sScan>().swap(scans);
                if (!file.seek(0)) outcome = Outcome::failed;
            }
        }
        ok = outcome == Outcome::read ||
             (outcome == Outcome::lineByLine && readLines(file, capacity, scans));
    } else {
        ok = readLines(file, capacity, scans);
        bytes = static_cast<uint64_t>(file.tell());
        if (ok && file.endsWithoutLineEnd()) lastLineOpen(fileName);
    }
    if (ok) return true;
    std::vector<sScan>().swap(scans);
    if (!plain && file.failed() && (file.isGzip() || file.lineEndsMixed()))
        cannotRead(fileName, file.errorText());
    else
        problemReading(fileName, file.failed() ? file.errorText() : "read error");
    return false;
}

}  // namespace zv

bool cPersistPep::readZV(const char* fileName) {
    return zv::readZVFile(fileName, scans, {}, &zvContentBytes);
}
