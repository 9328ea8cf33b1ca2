// Binary (bms1, bms2) and compressed (cms1, cms2) spectrum files.
//
// Layout, every field little-endian:
//   kind code (int32: 1 bms1, 2 cms1, 3 bms2, 4 cms2), version (int32),
//   16 header slots of 128 bytes, then scan records back to back to the end of
//   the file (no count, no index, no end marker).
// A record is a fixed part (28, 68 or 72 bytes by version, see fixedPartSize),
// nZ charge states of 12 bytes, nEZ extended charge states of 20 bytes, then
// the peak data: nP pairs of m/z (double) and intensity (float), or for the
// compressed kinds L1, L2 and two zlib streams (the m/z array, then the
// intensity array).
//
// State: the open InFile sits at the start of the next record between reads.
// The end of the data is a read that finds no byte at all; anything shorter
// than a whole record, a count the file cannot hold, or a zlib stream that
// does not give exactly the nP values is damage: it is reported once, the file
// is closed (reading ends there) and the read answers false.

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "InFile.h"
#include "MSReader.h"
#include "MSReader_binary_internal.h"
#include "OutFile.h"

namespace {

// Peaks go through a stack buffer in blocks of this many.
constexpr size_t kPeakBlock = 1024;

int clampVersion(int version) {
    return version < 1 ? 1 : (version > 3 ? 3 : version);
}

void growTo(std::vector<unsigned char>& v, size_t n) {
    if (v.size() < n) v.resize(n);
}

// Inflates the zlib stream src[0, len) into out, which must come to exactly
// want bytes; nullptr when it does, else why not. out grows only as output
// arrives (from a start in proportion to len), so a damaged stream behind a
// large peak count costs no more memory than it really inflates to.
const char* inflateExactly(std::vector<unsigned char>& out, const unsigned char* src, size_t len,
                           size_t want) {
    constexpr size_t kMinRoom = 1 << 16;
    constexpr size_t kMaxChunk = 1 << 30;  // avail_out is 32 bits
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return "damaged zlib stream";
    zs.next_in = const_cast<Bytef*>(src);
    zs.avail_in = static_cast<uInt>(len);
    // One byte beyond what the values need shows a stream that gives too much.
    const size_t limit = want + 1;
    growTo(out, std::min(limit, std::max(kMinRoom, 4 * len)));
    size_t done = 0;
    const char* result = nullptr;
    for (;;) {
        const size_t room = std::min(limit, out.size()) - done;
        zs.next_out = out.data() + done;
        zs.avail_out = static_cast<uInt>(std::min(room, kMaxChunk));
        const int rc = inflate(&zs, Z_NO_FLUSH);
        done = static_cast<size_t>(zs.next_out - out.data());
        if (rc == Z_STREAM_END) {
            if (done != want) result = "peak data of wrong length";
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            result = "damaged zlib stream";
            break;
        }
        if (zs.avail_out != 0) {
            // Room left but no stream end: the input ran out first.
            result = "damaged zlib stream";
            break;
        }
        if (done == limit) {
            result = "peak data of wrong length";
            break;
        }
        if (done == out.size()) growTo(out, std::min(limit, 2 * out.size()));
    }
    inflateEnd(&zs);
    return result;
}

}  // namespace

size_t fixedPartSize(int version) {
    switch (clampVersion(version)) {
        case 1:
            return 28;
        case 2:
            return 68;
        default:
            return kFixedPartV3;
    }
}

void decodeFixedPart(const unsigned char* b, int version, MSScanInfo& ms) {
    std::memset(&ms, 0, sizeof ms);
    int v = clampVersion(version);
    ms.scanNumber[0] = loadInt(b);
    ms.scanNumber[1] = loadInt(b + 4);
    ms.mz = loadDouble(b + 8);
    ms.rTime = loadFloat(b + 16);
    const unsigned char* p = b + 20;
    if (v > 1) {
        ms.BPI = loadFloat(p);
        ms.BPM = loadDouble(p + 4);
        ms.convA = loadDouble(p + 12);
        ms.convB = loadDouble(p + 20);
        ms.TIC = loadDouble(p + 28);
        ms.IIT = loadFloat(p + 36);
        p += 40;
    }
    ms.numZStates = loadInt(p);
    p += 4;
    if (v > 2) {
        ms.numEZStates = loadInt(p);
        p += 4;
    }
    ms.numDataPoints = loadInt(p);
}

void encodeFixedPart(unsigned char* b, Spectrum& s) {
    storeInt(b, s.getScanNumber(false));
    storeInt(b + 4, s.getScanNumber(true));
    storeDouble(b + 8, s.getMZ());
    storeFloat(b + 16, s.getRTime());
    storeFloat(b + 20, s.getBPI());
    storeDouble(b + 24, s.getBPM());
    storeDouble(b + 32, s.getConversionA());
    storeDouble(b + 40, s.getConversionB());
    storeDouble(b + 48, s.getTIC());
    storeFloat(b + 56, s.getIonInjectionTime());
    storeInt(b + 60, s.sizeZ());
    storeInt(b + 64, s.sizeEZ());
    storeInt(b + 68, s.size());
}

RecordCheck checkRecordCounts(const MSScanInfo& ms, bool compressed, int64_t left) {
    if (ms.numZStates < 0 || ms.numEZStates < 0 || ms.numDataPoints < 0)
        return RecordCheck::NegativeCount;
    // Each term is below 2^36, so the sum cannot overflow.
    int64_t need = static_cast<int64_t>(kZStateSize) * ms.numZStates +
                   static_cast<int64_t>(kEZStateSize) * ms.numEZStates;
    need += compressed ? 8 : static_cast<int64_t>(kPeakSize) * ms.numDataPoints;
    return need > left ? RecordCheck::TooLong : RecordCheck::Ok;
}

RecordCheck checkPackedLengths(int nP, int32_t l1, int32_t l2, int64_t left) {
    if (nP < 0 || l1 < 0 || l2 < 0) return RecordCheck::NegativeCount;
    if (static_cast<int64_t>(l1) + l2 > left) return RecordCheck::TooLong;
    // Streams too short to hold nP values: refused before anything is allocated.
    if (8 * static_cast<int64_t>(nP) > kMaxInflateRatio * l1 ||
        4 * static_cast<int64_t>(nP) > kMaxInflateRatio * l2)
        return RecordCheck::TooManyPeaks;
    return RecordCheck::Ok;
}

namespace {

const char* checkText(RecordCheck c) {
    switch (c) {
        case RecordCheck::NegativeCount:
            return "negative count in record";
        case RecordCheck::TooManyPeaks:
            return "peak data of wrong length";
        default:
            return "record cut short";
    }
}

}  // namespace

bool MSReader::readBinaryFileHeader() {
    unsigned char b[kBinaryHeaderSize];
    size_t n = dataFile->read(b, sizeof b);
    if (n < sizeof b) {
        if (n >= 4) binaryKind = loadInt(b);
        if (n >= 8) binaryVersion = loadInt(b + 4);
        std::memset(&header, 0, sizeof header);
        reportDamage(dataFile->failed() ? "read error" : "file header cut short");
        lastEnd = ReadEnd::Damaged;
        dataFile->close();
        return false;
    }
    binaryKind = loadInt(b);
    binaryVersion = loadInt(b + 4);
    std::memcpy(&header, b + 8, sizeof header);
    // A slot without its NUL is taken as its first 127 characters.
    for (auto& line : header.header) line[sizeof line - 1] = '\0';
    lastEnd = ReadEnd::None;
    return true;
}

bool MSReader::readSpecHeader(InFile& f, MSScanInfo& ms) {
    unsigned char b[kFixedPartV3];
    size_t need = fixedPartSize(binaryVersion);
    size_t n = f.read(b, need);
    if (n == 0 && !f.failed()) {
        lastEnd = ReadEnd::CleanEnd;
        return false;
    }
    if (n < need) {
        reportDamage(f.failed() ? "read error" : "record cut short");
        lastEnd = ReadEnd::Damaged;
        return false;
    }
    decodeFixedPart(b, binaryVersion, ms);
    return true;
}

bool MSReader::readBinarySpec(Spectrum& s, int scNum) {
    // Closed here when its file header was damaged; that read reported it.
    if (dataFile == nullptr || !dataFile->isOpen()) return false;
    InFile& f = *dataFile;

    auto stop = [&]() {
        if (lastEnd == ReadEnd::Damaged) f.close();
        s.clear();
        return false;
    };
    auto damaged = [&](const char* what) {
        reportDamage(what);
        lastEnd = ReadEnd::Damaged;
        return stop();
    };

    MSScanInfo ms;
    if (scNum == 0) {
        if (!readSpecHeader(f, ms)) return stop();
    } else {
        // Walk from the first record, reading fixed parts and skipping the rest.
        f.seek(static_cast<int64_t>(kBinaryHeaderSize));
        for (;;) {
            if (!readSpecHeader(f, ms)) return stop();
            if (ms.scanNumber[0] == scNum) break;
            RecordCheck c = checkRecordCounts(ms, compressPeaks, f.remaining());
            if (c != RecordCheck::Ok) return damaged(checkText(c));
            f.skip(static_cast<int64_t>(kZStateSize) * ms.numZStates +
                   static_cast<int64_t>(kEZStateSize) * ms.numEZStates);
            if (compressPeaks) {
                unsigned char l[8];
                if (f.read(l, sizeof l) != sizeof l) return damaged("record cut short");
                int32_t l1 = loadInt(l);
                int32_t l2 = loadInt(l + 4);
                c = checkPackedLengths(ms.numDataPoints, l1, l2, f.remaining());
                if (c != RecordCheck::Ok) return damaged(checkText(c));
                f.skip(static_cast<int64_t>(l1) + l2);
            } else {
                f.skip(static_cast<int64_t>(kPeakSize) * ms.numDataPoints);
            }
        }
    }

    RecordCheck c = checkRecordCounts(ms, compressPeaks, f.remaining());
    if (c != RecordCheck::Ok) return damaged(checkText(c));
    // Counts the file can hold; for compressed peaks once their lengths are read.
    if (!compressPeaks && ms.numDataPoints > readOptions.peakLimit) {
        reportTooManyPeaks(ms.scanNumber[0]);
        return stop();
    }

    unsigned char b[kPeakBlock * kPeakSize];
    for (int i = 0; i < ms.numZStates; ++i) {
        if (f.read(b, kZStateSize) != kZStateSize) return damaged("record cut short");
        s.addZState(loadInt(b), loadDouble(b + 4));
    }
    for (int i = 0; i < ms.numEZStates; ++i) {
        if (f.read(b, kEZStateSize) != kEZStateSize) return damaged("record cut short");
        s.addEZState(loadInt(b), loadDouble(b + 4), loadFloat(b + 12), loadFloat(b + 16));
    }

    s.setScanNumber(ms.scanNumber[0], false);
    s.setScanNumber(ms.scanNumber[1], true);
    s.setRTime(ms.rTime);
    s.setMZ(ms.mz);
    s.setBPI(ms.BPI);
    s.setBPM(ms.BPM);
    s.setConversionA(ms.convA);
    s.setConversionB(ms.convB);
    s.setIonInjectionTime(ms.IIT);
    s.setTIC(ms.TIC);

    if (compressPeaks) {
        if (!readCompressSpec(f, ms, s)) return stop();
    } else {
        std::vector<Peak_T>& pk = s.getPeaks();
        size_t first = pk.size();
        size_t total = static_cast<size_t>(ms.numDataPoints);
        pk.resize(first + total);
        Peak_T* out = pk.data() + first;
        for (size_t done = 0; done < total;) {
            size_t k = std::min(total - done, kPeakBlock);
            if (f.read(b, k * kPeakSize) != k * kPeakSize)
                return damaged(f.failed() ? "read error" : "record cut short");
            const unsigned char* p = b;
            for (size_t i = 0; i < k; ++i, p += kPeakSize) {
                out[done + i].mz = loadDouble(p);
                out[done + i].intensity = loadFloat(p + 8);
            }
            done += k;
        }
    }
    lastEnd = ReadEnd::None;
    return true;
}

bool MSReader::readCompressSpec(InFile& f, MSScanInfo& ms, Spectrum& s) {
    auto damaged = [&](const char* what) {
        reportDamage(what);
        lastEnd = ReadEnd::Damaged;
        return false;
    };
    unsigned char l[8];
    if (f.read(l, sizeof l) != sizeof l) return damaged("record cut short");
    int32_t l1 = loadInt(l);
    int32_t l2 = loadInt(l + 4);
    int nP = ms.numDataPoints;
    RecordCheck c = checkPackedLengths(nP, l1, l2, f.remaining());
    if (c != RecordCheck::Ok) return damaged(checkText(c));
    if (nP > readOptions.peakLimit) {
        reportTooManyPeaks(ms.scanNumber[0]);
        return false;
    }

    size_t packed = static_cast<size_t>(l1) + static_cast<size_t>(l2);
    growTo(zlibScratch, std::max<size_t>(packed, 1));
    if (f.read(zlibScratch.data(), packed) != packed)
        return damaged(f.failed() ? "read error" : "record cut short");

    // Each array must inflate to exactly what nP values need, no more, no less.
    size_t count = static_cast<size_t>(nP);
    auto inflateArray = [&](const unsigned char* src, int32_t len, size_t want) {
        return inflateExactly(peakScratch, src, static_cast<size_t>(len), want);
    };

    if (const char* what = inflateArray(zlibScratch.data(), l1, 8 * count)) return damaged(what);
    std::vector<Peak_T>& pk = s.getPeaks();
    size_t first = pk.size();
    pk.resize(first + count);
    Peak_T* out = pk.data() + first;
    const unsigned char* p = peakScratch.data();
    for (size_t i = 0; i < count; ++i) out[i].mz = loadDouble(p + 8 * i);

    if (const char* what = inflateArray(zlibScratch.data() + l1, l2, 4 * count)) {
        pk.resize(first);
        return damaged(what);
    }
    p = peakScratch.data();
    for (size_t i = 0; i < count; ++i) out[i].intensity = loadFloat(p + 4 * i);
    return true;
}

void MSReader::writeBinaryHeader(OutFile& f, MSHeader& h) {
    unsigned char b[8];
    storeInt(b, binaryKind);
    storeInt(b + 4, 3);
    f.write(b, sizeof b);
    f.write(&h, sizeof h);
}

void MSReader::writeBinarySpecHeader(OutFile& f, Spectrum& s) {
    auto* p = reinterpret_cast<unsigned char*>(f.reserve(kFixedPartV3));
    encodeFixedPart(p, s);
    f.commit(kFixedPartV3);
    for (int i = 0; i < s.sizeZ(); ++i) {
        ZState& z = s.atZ(i);
        p = reinterpret_cast<unsigned char*>(f.reserve(kZStateSize));
        storeInt(p, z.z);
        storeDouble(p + 4, z.mh);
        f.commit(kZStateSize);
    }
    for (int i = 0; i < s.sizeEZ(); ++i) {
        EZState& z = s.atEZ(i);
        p = reinterpret_cast<unsigned char*>(f.reserve(kEZStateSize));
        storeInt(p, z.z);
        storeDouble(p + 4, z.mh);
        storeFloat(p + 12, z.peakRTime);
        storeFloat(p + 16, z.peakArea);
        f.commit(kEZStateSize);
    }
}

void MSReader::writeBinarySpec(OutFile& f, Spectrum& s) {
    const std::vector<Peak_T>& pk = s.getPeaks();
    size_t n = pk.size();
    for (size_t done = 0; done < n;) {
        size_t k = std::min(n - done, kPeakBlock);
        auto* p = reinterpret_cast<unsigned char*>(f.reserve(k * kPeakSize));
        for (size_t i = 0; i < k; ++i, p += kPeakSize) {
            storeDouble(p, pk[done + i].mz);
            storeFloat(p + 8, pk[done + i].intensity);
        }
        f.commit(k * kPeakSize);
        done += k;
    }
}

void writeCompressedPeaks(OutFile& f, const std::vector<Peak_T>& pk,
                          std::vector<unsigned char>& rawScratch,
                          std::vector<unsigned char>& packedScratch) {
    size_t n = pk.size();
    uLong rawMz = static_cast<uLong>(8 * n);
    uLong rawInt = static_cast<uLong>(4 * n);
    uLong boundMz = ::compressBound(rawMz);
    uLong boundInt = ::compressBound(rawInt);
    growTo(rawScratch, std::max<size_t>(rawMz, 1));
    growTo(packedScratch, boundMz + boundInt);
    unsigned char* raw = rawScratch.data();
    unsigned char* packed = packedScratch.data();

    for (size_t i = 0; i < n; ++i) storeDouble(raw + 8 * i, pk[i].mz);
    uLongf l1 = boundMz;
    int rc1 = ::compress(packed, &l1, raw, rawMz);
    for (size_t i = 0; i < n; ++i) storeFloat(raw + 4 * i, pk[i].intensity);
    uLongf l2 = boundInt;
    int rc2 = ::compress(packed + boundMz, &l2, raw, rawInt);
    // The lengths are stored as int32: a spectrum beyond that cannot be written.
    if (rc1 != Z_OK || rc2 != Z_OK || l1 > INT32_MAX || l2 > INT32_MAX) {
        f.fail();
        return;
    }

    unsigned char l[8];
    storeInt(l, static_cast<int32_t>(l1));
    storeInt(l + 4, static_cast<int32_t>(l2));
    f.write(l, sizeof l);
    f.write(packed, l1);
    f.write(packed + boundMz, l2);
}

void MSReader::writeCompressSpec(OutFile& f, Spectrum& s) {
    writeCompressedPeaks(f, s.getPeaks(), peakScratch, zlibScratch);
}
