// Whole-file writes and appends in every writable format.
//
// Each call opens its output, writes and closes it again; only the settings
// (peak decimals, compressPeaks, binaryKind, mgfHighRes) live on between
// calls. A whole-file write puts the file header first (binary header block,
// H lines, or the MGF parameter lines); appends never do. Every answer is
// true only when the output could be opened and every byte reached the file.
//
// The records of a large batch of text, MGF or compressed records are
// formatted on several threads (see BatchWrite_internal.h): the spectra are cut
// into shares of about equal peak counts, each share is formatted into its own
// memory buffer with its own compression scratch, and the buffers go to the
// file in order once all are done. The writers only read the reader's settings
// and the spectra, so the threads share nothing they change. A record that
// cannot be formatted (a compressed stream that cannot be made) sends the
// batch, from the first record not yet written, through the plain loop, which
// fails at that record as it always has. (Within the first round of a call the
// file has seen nothing of the batch yet, so even the bytes left on disk are
// those of the plain loop; after a later round of a very large batch, how much
// of the last unflushed buffer is lost may differ.)

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BatchWrite_internal.h"
#include "BinaryFormat_internal.h"
#include "MSReader.h"
#include "Messages.h"
#include "OutFile.h"

namespace {

void cannotWrite(const char* fileName) {
    sayLine(std::string("Cannot write to ") + fileName);
}

void cannotAppend() {
    sayLine("Cannot append file: unknown or unsupported file type.");
}

// Closes f and answers whether everything reached the file, reporting once if not.
bool finish(OutFile& f, const char* fileName) {
    if (f.close()) return true;
    cannotWrite(fileName);
    return false;
}

enum class RecordKind { Text, Mgf, Binary, Compressed };

// The format an append by name writes: outputs are never compressed, so a
// ".gz" name has none.
MSFileFormat appendFormat(MSReader& r, const char* fileName) {
    size_t n = std::strlen(fileName);
    if (n >= 3 && std::memcmp(fileName + n - 3, ".gz", 3) == 0) return unknown;
    return r.checkFileFormat(fileName);
}

// Own compression scratch for a writer on another thread.
struct Scratch {
    std::vector<unsigned char> raw;
    std::vector<unsigned char> packed;
};

// One record; with scratch the compressed peaks go through it rather than the
// reader's own.
void writeRecord(MSReader& r, OutFile& f, RecordKind kind, Spectrum& s,
                 Scratch* scratch = nullptr) {
    switch (kind) {
        case RecordKind::Text:
            r.writeSpecHeader(f, true, s);
            r.writeTextSpec(f, s);
            break;
        case RecordKind::Mgf:
            r.writeTextSpec(f, s);
            break;
        case RecordKind::Binary:
            r.writeSpecHeader(f, false, s);
            r.writeBinarySpec(f, s);
            break;
        case RecordKind::Compressed:
            r.writeSpecHeader(f, false, s);
            if (scratch != nullptr)
                writeCompressedPeaks(f, s.getPeaks(), scratch->raw, scratch->packed);
            else
                r.writeCompressSpec(f, s);
            break;
    }
}

// What a record costs beyond its peaks, counted in peaks.
constexpr size_t kRecordWeight = 16;

std::atomic<size_t> roundsSpread{0};

size_t weightOf(MSObject& m, size_t i) {
    return m.at(static_cast<unsigned>(i)).getPeaks().size() + kRecordWeight;
}

unsigned threadsFor(RecordKind kind, MSObject& m) {
    const BatchWriteLimits& limits = batchWriteLimits();
    const size_t n = static_cast<size_t>(m.size());
    if (n < 2 || (kind == RecordKind::Binary && !limits.spreadBinary)) return 1;
    if (n < limits.minSpectra) {
        size_t peaks = 0;
        for (size_t i = 0; i < n && peaks < limits.minPeaks; ++i)
            peaks += m.at(static_cast<unsigned>(i)).getPeaks().size();
        if (peaks < limits.minPeaks) return 1;
    }
    unsigned t = limits.threads;
    if (t == 0) t = std::min(std::thread::hardware_concurrency(), 8u);
    return static_cast<unsigned>(std::min<size_t>(std::max(t, 1u), n));
}

struct Share {
    size_t begin = 0;
    size_t end = 0;
    OutFile out;
    Scratch scratch;
    bool failed = false;  // a record could not be formatted, or formatting threw
};

void formatShare(MSReader& r, RecordKind kind, MSObject& m, Share& sh) {
    try {
        sh.out.openMemory();
        for (size_t i = sh.begin; i < sh.end; ++i) {
            writeRecord(r, sh.out, kind, m.at(static_cast<unsigned>(i)), &sh.scratch);
            if (!sh.out.ok()) {
                sh.failed = true;
                return;
            }
        }
    } catch (...) {
        sh.failed = true;
    }
}

// Formats spectra [begin, end) of m in shares on threads; false when any
// record could not be formatted. The threads are joined before it returns.
bool formatRound(MSReader& r, RecordKind kind, MSObject& m, size_t begin, size_t end, size_t weight,
                 std::vector<Share>& shares) {
    const size_t count = shares.size();
    size_t at = begin;
    size_t done = 0;
    for (size_t t = 0; t < count; ++t) {
        Share& sh = shares[t];
        sh.begin = at;
        sh.failed = false;
        const size_t target = weight / count * (t + 1);
        while (at < end && (t + 1 == count || done < target)) done += weightOf(m, at++);
        sh.end = at;
    }
    std::vector<std::thread> threads;
    threads.reserve(count - 1);
    std::vector<Share*> here;
    for (size_t t = 1; t < count; ++t) {
        Share* sh = &shares[t];
        if (sh->begin == sh->end) {
            here.push_back(sh);  // nothing to format: no thread for it
            continue;
        }
        try {
            threads.emplace_back([&r, kind, &m, sh] { formatShare(r, kind, m, *sh); });
        } catch (const std::system_error&) {
            here.push_back(sh);  // no thread to be had: formatted here
        }
    }
    formatShare(r, kind, m, shares[0]);
    for (Share* sh : here) formatShare(r, kind, m, *sh);
    for (std::thread& th : threads) th.join();
    roundsSpread.fetch_add(1, std::memory_order_relaxed);
    return std::none_of(shares.begin(), shares.end(), [](const Share& sh) { return sh.failed; });
}

// Writes the records of m to f, stopping at the first failed write.
void writeRecords(MSReader& r, OutFile& f, RecordKind kind, MSObject& m) {
    const size_t n = static_cast<size_t>(m.size());
    size_t next = 0;
    const unsigned threads = threadsFor(kind, m);
    if (threads > 1) {
        const size_t roundPeaks = batchWriteLimits().roundPeaks;
        std::vector<Share> shares(threads);
        while (next < n && f.ok()) {
            size_t stop = next;
            size_t weight = 0;
            while (stop < n && (stop == next || weight + weightOf(m, stop) <= roundPeaks))
                weight += weightOf(m, stop++);
            if (!formatRound(r, kind, m, next, stop, weight, shares)) break;
            for (const Share& sh : shares) {
                if (!f.ok()) break;
                const std::string_view text = sh.out.contents();
                f.write(text.data(), text.size());
            }
            next = stop;
        }
    }
    for (size_t i = next; i < n && f.ok(); ++i)
        writeRecord(r, f, kind, m.at(static_cast<unsigned>(i)));
}

}  // namespace

BatchWriteLimits& batchWriteLimits() {
    static BatchWriteLimits limits;
    return limits;
}

size_t spreadRounds() {
    return roundsSpread.load(std::memory_order_relaxed);
}

bool MSReader::writeFile(const char* fileName, MSFileFormat mff, MSObject& m, const char*) {
    // The settings and the refusals do not depend on the name; a null name only
    // makes the whole-file write below write nothing.
    switch (mff) {
        case bms1:
        case bms2:
        case cms1:
        case cms2: {
            static const int kinds[] = {1, 3, 2, 4};  // by bms1, bms2, cms1, cms2
            mgfOutput = false;
            compressPeaks = mff == cms1 || mff == cms2;
            binaryKind = kinds[mff];
            return writeFile(fileName, false, m);
        }
        case mgf: {
            mgfOutput = true;
            compressPeaks = false;
            bool ok = writeFile(fileName, true, m);
            mgfOutput = false;
            return ok;
        }
        case ms1:
        case ms2:
        case uzs:
        case zs:
            mgfOutput = false;
            compressPeaks = false;
            return writeFile(fileName, true, m);
        case mzXML:
        case mzData:
            sayLine("Cannot write mzXML or mzData formats. Nothing written.");
            return false;
        case mzML:
            sayLine("Cannot write mzML format. Nothing written.");
            return false;
        case psm:
            // Refused without a word.
            return false;
        default:
            sayLine("Unknown file format. Nothing written.");
            return false;
    }
}

bool MSReader::writeFile(const char* fileName, bool text, MSObject& m) {
    if (fileName == nullptr) return false;
    OutFile f;
    if (!f.open(fileName, false)) {
        cannotWrite(fileName);
        return false;
    }
    if (!text) {
        writeBinaryHeader(f, m.getHeader());
    } else if (mgfOutput) {
        f.write("COM=Generated in the Lumbrae\n");
        if (!mgfHighRes) f.write("CHARGE=2+ and 3+\n");
    } else {
        writeTextHeader(f, m.getHeader());
    }
    RecordKind kind = text ? (mgfOutput ? RecordKind::Mgf : RecordKind::Text)
                           : (compressPeaks ? RecordKind::Compressed : RecordKind::Binary);
    writeRecords(*this, f, kind, m);
    return finish(f, fileName);
}

namespace {

// The record kind an append by name writes, or false when the name's format
// cannot be appended to.
bool appendKind(MSFileFormat mff, RecordKind& kind) {
    switch (mff) {
        case bms1:
        case bms2:
            kind = RecordKind::Binary;
            return true;
        case cms1:
        case cms2:
            kind = RecordKind::Compressed;
            return true;
        case mgf:
            kind = RecordKind::Mgf;
            return true;
        case ms1:
        case ms2:
        case uzs:
        case zs:
            kind = RecordKind::Text;
            return true;
        default:
            return false;
    }
}

// Appends the spectra of m, or the one spectrum s when m is null, and closes.
bool appendRecords(MSReader& r, const char* fileName, RecordKind kind, MSObject* m, Spectrum* s) {
    OutFile f;
    if (!f.open(fileName, true)) {
        cannotWrite(fileName);
        return false;
    }
    if (m == nullptr)
        writeRecord(r, f, kind, *s);
    else
        writeRecords(r, f, kind, *m);
    return finish(f, fileName);
}

}  // namespace

bool MSReader::appendFile(const char* fileName, MSObject& m) {
    if (fileName == nullptr) return false;
    RecordKind kind;
    if (!appendKind(appendFormat(*this, fileName), kind)) {
        cannotAppend();
        return false;
    }
    mgfOutput = kind == RecordKind::Mgf;
    bool ok = appendRecords(*this, fileName, kind, &m, nullptr);
    mgfOutput = false;
    return ok;
}

bool MSReader::appendFile(const char* fileName, Spectrum& s) {
    if (fileName == nullptr) return false;
    MSFileFormat mff = appendFormat(*this, fileName);
    RecordKind kind;
    if (!appendKind(mff, kind)) {
        // A single spectrum is refused silently for psm, with the message otherwise.
        if (mff != psm) cannotAppend();
        return false;
    }
    mgfOutput = kind == RecordKind::Mgf;
    bool ok = appendRecords(*this, fileName, kind, nullptr, &s);
    mgfOutput = false;
    return ok;
}

bool MSReader::appendFile(const char* fileName, bool text, Spectrum& s) {
    if (fileName == nullptr) return false;
    RecordKind kind =
        text ? RecordKind::Text : (compressPeaks ? RecordKind::Compressed : RecordKind::Binary);
    return appendRecords(*this, fileName, kind, nullptr, &s);
}

bool MSReader::appendFile(const char* fileName, bool text, MSObject& m) {
    if (fileName == nullptr) return false;
    RecordKind kind =
        text ? RecordKind::Text : (compressPeaks ? RecordKind::Compressed : RecordKind::Binary);
    return appendRecords(*this, fileName, kind, &m, nullptr);
}
