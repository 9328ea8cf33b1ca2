// Whole-file writes and appends in every writable format.
//
// Each call opens its output, writes and closes it again; only the settings
// (peak decimals, compressPeaks, binaryKind, mgfHighRes) live on between
// calls. A whole-file write puts the file header first (binary header block,
// H lines, or the MGF parameter lines); appends never do. Every answer is
// true only when the output could be opened and every byte reached the file.
//
// The records of a large collection of text, MGF or compressed records are
// formatted on the worker pool (see MSReader_write_internal.h): the spectra
// are cut into shares of about equal peak counts, the caller and the pool's
// free threads take the shares one after another, each formatting into the
// share's own memory buffer with its own compression scratch, and the buffers
// go to the file in order once all are done. The buffers stay with the writer
// from call to call. The writers only read the reader's settings and the
// spectra, so the threads share nothing they change. A record that cannot be
// formatted (a compressed stream that cannot be made) sends the batch, from the
// first record not yet written, through the plain loop, which fails at that
// record as it always has. (Within the first round of a call the file has seen
// nothing of the batch yet, so even the bytes left on disk are those of the
// plain loop; after a later round of a very large batch, how much of the last
// unflushed buffer is lost may differ.)
//
// formatAppend formats a batch on the thread that calls it, record by record:
// it is the step that work already on the pool (a write-behind's job) takes,
// several batches at once, so it spreads nothing itself.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MSReader.h"
#include "MSReader_binary_internal.h"
#include "MSReader_write_internal.h"
#include "Messages.h"
#include "OutFile.h"
#include "ScanRepeats_internal.h"
#include "StagedOutputs.h"
#include "WorkerPool.h"

namespace {

void cannotWrite(const char* fileName) {
    sayFailure(texts::cannotWrite(staged::shownName(fileName)));
}

void cannotAppend() {
    sayFailure(texts::cannotAppend());
}

// Closes f and answers whether everything reached the file, reporting once if not.
bool finish(OutFile& f, const char* fileName) {
    if (f.close()) return true;
    cannotWrite(fileName);
    return false;
}

enum class RecordKind { Text, Mgf, Binary, Compressed };

// How the search-style MGF titles of a write learn that a spectrum repeats a
// scan number of its file: counted as each record is written (repeats), or
// left out with their places noted (marks), for text formatted apart.
struct Titles {
    ScanRepeats* repeats = nullptr;
    MgfMarks* marks = nullptr;
};

// One record; with scratch the compressed peaks go through it rather than
// through the reader's own.
void writeRecord(MSReader& r, OutFile& f, RecordKind kind, Spectrum& s, Titles titles = {},
                 std::vector<unsigned char>* raw = nullptr,
                 std::vector<unsigned char>* packed = nullptr) {
    switch (kind) {
        case RecordKind::Text:
            r.writeSpecHeader(f, true, s);
            r.writeTextSpec(f, s);
            break;
        case RecordKind::Mgf:
            BatchWrites::writeMgf(
                r, f, s,
                titles.repeats != nullptr ? titles.repeats->next(s.getScanNumber(false)) : 0,
                titles.marks);
            break;
        case RecordKind::Binary:
            r.writeSpecHeader(f, false, s);
            r.writeBinarySpec(f, s);
            break;
        case RecordKind::Compressed:
            r.writeSpecHeader(f, false, s);
            if (raw != nullptr)
                writeCompressedPeaks(f, s.getPeaks(), *raw, *packed);
            else
                r.writeCompressSpec(f, s);
            break;
    }
}

// What a record costs beyond its peaks, counted in peaks.
constexpr size_t kRecordWeight = 16;

size_t weightOf(MSObject& m, size_t i) {
    return m.at(static_cast<unsigned>(i)).getPeaks().size() + kRecordWeight;
}

bool spreads(RecordKind kind, MSObject& m, const BatchWriteLimits& limits) {
    const size_t n = static_cast<size_t>(m.size());
    if (n < 2 || (kind == RecordKind::Binary && !limits.spreadBinary)) return false;
    if (n >= limits.minSpectra) return true;
    size_t peaks = 0;
    for (size_t i = 0; i < n && peaks < limits.minPeaks; ++i)
        peaks += m.at(static_cast<unsigned>(i)).getPeaks().size();
    return peaks >= limits.minPeaks;
}

void formatShare(MSReader& r, RecordKind kind, MSObject& m, WriteShare& sh, bool marked) {
    try {
        sh.out.openMemory();
        sh.marks.clear();
        const Titles titles{nullptr, marked ? &sh.marks : nullptr};
        for (size_t i = sh.begin; i < sh.end; ++i) {
            writeRecord(r, sh.out, kind, m.at(static_cast<unsigned>(i)), titles, &sh.raw,
                        &sh.packed);
            if (!sh.out.ok()) {
                sh.failed = true;
                return;
            }
        }
    } catch (...) {
        sh.failed = true;
    }
}

// Formats spectra [begin, end) of m in `count` shares on the pool; false when
// any record could not be formatted.
bool formatRound(MSReader& r, RecordKind kind, MSObject& m, size_t begin, size_t end, size_t weight,
                 WriteWorkers& pool, size_t count, bool marked) {
    size_t at = begin;
    size_t done = 0;
    for (size_t t = 0; t < count; ++t) {
        WriteShare& sh = pool.share(t);
        sh.begin = at;
        sh.failed = false;
        const size_t target = weight / count * (t + 1);
        while (at < end && (t + 1 == count || done < target)) done += weightOf(m, at++);
        sh.end = at;
    }
    workers::forEach(count, [&](size_t t) { formatShare(r, kind, m, pool.share(t), marked); });
    for (size_t t = 0; t < count; ++t) {
        if (pool.share(t).failed) return false;
    }
    return true;
}

// Writes the records of m to f, stopping at the first failed write; repeats
// counts the scan numbers of search-style MGF titles.
void writeRecords(MSReader& r, OutFile& f, RecordKind kind, MSObject& m, WriteWorkers& pool,
                  const BatchWriteLimits& limits, ScanRepeats* repeats) {
    const size_t n = static_cast<size_t>(m.size());
    size_t next = 0;
    if (spreads(kind, m, limits)) {
        const size_t shares = std::clamp<size_t>(limits.shares, 1, n);
        while (next < n && f.ok()) {
            size_t stop = next;
            size_t weight = 0;
            while (stop < n && (stop == next || weight + weightOf(m, stop) <= limits.roundPeaks))
                weight += weightOf(m, stop++);
            if (!formatRound(r, kind, m, next, stop, weight, pool, shares, repeats != nullptr))
                break;
            if (limits.spreadRounds != nullptr) ++*limits.spreadRounds;
            for (size_t t = 0; t < shares && f.ok(); ++t) {
                const WriteShare& sh = pool.share(t);
                if (repeats != nullptr)
                    writeMarked(f, sh.out.contents(), sh.marks, repeats);
                else
                    f.write(sh.out.contents());
            }
            next = stop;
        }
    }
    for (size_t i = next; i < n && f.ok(); ++i)
        writeRecord(r, f, kind, m.at(static_cast<unsigned>(i)), {repeats, nullptr});
}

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
bool appendRecords(MSReader& r, const char* fileName, RecordKind kind, MSObject* m, Spectrum* s,
                   WriteWorkers* pool, const BatchWriteLimits* limits, ScanRepeats* repeats) {
    OutFile f;
    if (!f.open(fileName, true)) {
        cannotWrite(fileName);
        return false;
    }
    if (m == nullptr)
        writeRecord(r, f, kind, *s, {repeats, nullptr});
    else
        writeRecords(r, f, kind, *m, *pool, *limits, repeats);
    return finish(f, fileName);
}

}  // namespace

WriteShare& WriteWorkers::share(size_t i) {
    while (shares.size() <= i) shares.emplace_back();
    return shares[i];
}

WriteWorkers& MSReader::writePool() {
    if (!writeWorkers) writeWorkers = std::make_unique<WriteWorkers>();
    return *writeWorkers;
}

FormattedBatch::FormattedBatch() : parts(std::make_unique<Parts>()) {}

FormattedBatch::~FormattedBatch() = default;

bool BatchWrites::writeFile(MSReader& w, const char* fileName, MSFileFormat mff, MSObject& m,
                            const BatchWriteLimits& limits) {
    // The settings and the refusals do not depend on the name; a null name only
    // makes the whole-file write below write nothing.
    bool text = true;
    switch (mff) {
        case bms1:
        case bms2:
        case cms1:
        case cms2: {
            static const int kinds[] = {1, 3, 2, 4};  // by bms1, bms2, cms1, cms2
            w.mgfOutput = false;
            w.compressPeaks = mff == cms1 || mff == cms2;
            w.binaryKind = kinds[mff];
            text = false;
            break;
        }
        case mgf:
            w.mgfOutput = true;
            w.compressPeaks = false;
            break;
        case ms1:
        case ms2:
        case uzs:
        case zs:
            w.mgfOutput = false;
            w.compressPeaks = false;
            break;
        case mzXML:
        case mzData:
            sayFailure("Cannot write mzXML or mzData formats. Nothing written.");
            return false;
        case mzML:
            // Started here, appended to, completed by finishFile (MzmlWriter.cpp).
            if (fileName == nullptr) return false;
            return w.startMzml(fileName, m);
        case psm:
            // Refused without a word.
            return false;
        default:
            sayFailure("Unknown file format. Nothing written.");
            return false;
    }
    const bool ok = writeFile(w, fileName, text, m, limits);
    w.mgfOutput = false;
    return ok;
}

bool BatchWrites::writeFile(MSReader& w, const char* fileName, bool text, MSObject& m,
                            const BatchWriteLimits& limits) {
    if (fileName == nullptr) return false;
    OutFile f;
    if (!f.open(fileName, false)) {
        cannotWrite(fileName);
        return false;
    }
    if (!text) {
        w.writeBinaryHeader(f, m.getHeader());
    } else if (w.mgfOutput) {
        f.write("COM=Generated in the Lumbrae\n");
        if (!w.mgfHighRes && w.mgfStyle == MgfStyle::Plain) f.write("CHARGE=2+ and 3+\n");
    } else {
        w.writeTextHeader(f, m.getHeader());
    }
    RecordKind kind = text ? (w.mgfOutput ? RecordKind::Mgf : RecordKind::Text)
                           : (w.compressPeaks ? RecordKind::Compressed : RecordKind::Binary);
    ScanRepeats* repeats = kind == RecordKind::Mgf ? w.mgfRepeats(fileName, true) : nullptr;
    writeRecords(w, f, kind, m, w.writePool(), limits, repeats);
    return finish(f, fileName);
}

bool BatchWrites::appendFile(MSReader& w, const char* fileName, MSObject& m,
                             const BatchWriteLimits& limits) {
    if (fileName == nullptr) return false;
    MSFileFormat mff = w.appendFormat(fileName);
    if (mff == mzML) return w.appendMzml(fileName, &m, nullptr);
    RecordKind kind;
    if (!appendKind(mff, kind)) {
        cannotAppend();
        return false;
    }
    w.mgfOutput = kind == RecordKind::Mgf;
    ScanRepeats* repeats = kind == RecordKind::Mgf ? w.mgfRepeats(fileName, false) : nullptr;
    bool ok = appendRecords(w, fileName, kind, &m, nullptr, &w.writePool(), &limits, repeats);
    w.mgfOutput = false;
    return ok;
}

bool BatchWrites::appendFile(MSReader& w, const char* fileName, bool text, MSObject& m,
                             const BatchWriteLimits& limits) {
    if (fileName == nullptr) return false;
    RecordKind kind =
        text ? RecordKind::Text : (w.compressPeaks ? RecordKind::Compressed : RecordKind::Binary);
    return appendRecords(w, fileName, kind, &m, nullptr, &w.writePool(), &limits, nullptr);
}

bool MSReader::writeFile(const char* fileName, MSFileFormat mff, MSObject& m, const char*) {
    return BatchWrites::writeFile(*this, fileName, mff, m, BatchWriteLimits{});
}

bool MSReader::writeFile(const char* fileName, bool text, MSObject& m) {
    return BatchWrites::writeFile(*this, fileName, text, m, BatchWriteLimits{});
}

bool MSReader::appendFile(const char* fileName, MSObject& m) {
    return BatchWrites::appendFile(*this, fileName, m, BatchWriteLimits{});
}

bool MSReader::appendFile(const char* fileName, bool text, MSObject& m) {
    return BatchWrites::appendFile(*this, fileName, text, m, BatchWriteLimits{});
}

MSFileFormat MSReader::appendFormat(const char* fileName) {
    // Outputs are never compressed, so a ".gz" name has none.
    if (fileName == nullptr) return unknown;
    size_t n = std::strlen(fileName);
    if (n >= 3 && std::memcmp(fileName + n - 3, ".gz", 3) == 0) return unknown;
    return checkFileFormat(fileName);
}

void MSReader::formatAppend(MSFileFormat mff, MSObject& m, size_t begin, size_t end,
                            FormattedBatch& into) {
    FormattedBatch::Parts& p = *into.parts;
    p.format = mff;
    p.failed = false;
    p.bytes.openMemory();
    p.marks.clear();
    if (mff == mzML) {
        formatMzmlBatch(m, begin, end, p);
        return;
    }
    RecordKind kind;
    if (!appendKind(mff, kind)) return;  // appendFormatted says so
    for (size_t i = begin; i < end && p.bytes.ok(); ++i) {
        Spectrum& s = m.at(static_cast<unsigned>(i));
        // Not through mgfOutput: batches of this writer formatted at once on
        // other threads read it.
        if (kind == RecordKind::Mgf)
            writeMgfSpec(p.bytes, s, 0, mgfStyle == MgfStyle::Search ? &p.marks : nullptr);
        else
            writeRecord(*this, p.bytes, kind, s, {}, &p.scratch.raw, &p.scratch.packed);
    }
}

bool MSReader::appendFormatted(const char* fileName, FormattedBatch& batch) {
    if (fileName == nullptr) return false;
    FormattedBatch::Parts& p = *batch.parts;
    if (p.format == mzML) return appendMzml(fileName, nullptr, nullptr, &p);
    RecordKind kind;
    if (!appendKind(p.format, kind)) {
        cannotAppend();
        return false;
    }
    OutFile f;
    if (!f.open(fileName, true)) {
        cannotWrite(fileName);
        return false;
    }
    if (ScanRepeats* repeats = p.format == mgf ? mgfRepeats(fileName, false) : nullptr)
        writeMarked(f, p.bytes.contents(), p.marks, repeats);
    else
        f.write(p.bytes.contents());
    if (!p.bytes.ok()) f.fail();
    return finish(f, fileName);
}

bool MSReader::appendFile(const char* fileName, Spectrum& s) {
    if (fileName == nullptr) return false;
    MSFileFormat mff = appendFormat(fileName);
    if (mff == mzML) return appendMzml(fileName, nullptr, &s);
    RecordKind kind;
    if (!appendKind(mff, kind)) {
        // A single spectrum is refused silently for psm, with the message otherwise.
        if (mff != psm) cannotAppend();
        return false;
    }
    mgfOutput = kind == RecordKind::Mgf;
    ScanRepeats* repeats = kind == RecordKind::Mgf ? mgfRepeats(fileName, false) : nullptr;
    bool ok = appendRecords(*this, fileName, kind, nullptr, &s, nullptr, nullptr, repeats);
    mgfOutput = false;
    return ok;
}

bool MSReader::appendFile(const char* fileName, bool text, Spectrum& s) {
    if (fileName == nullptr) return false;
    RecordKind kind =
        text ? RecordKind::Text : (compressPeaks ? RecordKind::Compressed : RecordKind::Binary);
    return appendRecords(*this, fileName, kind, nullptr, &s, nullptr, nullptr, nullptr);
}
