#pragma once
// Pure steps of the binary (bms1, bms2) and compressed (cms1, cms2) spectrum
// formats: the little-endian field codec and the fixed part of a scan record.
// Nothing here prints or opens a file; the MSReader members do that.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "MSReader.h"

class OutFile;

// Every field is little-endian whatever the host's byte order.
inline int32_t loadInt(const unsigned char* p) {
    return static_cast<int32_t>(loadLE32(p));
}
inline float loadFloat(const unsigned char* p) {
    uint32_t u = loadLE32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
inline double loadDouble(const unsigned char* p) {
    uint64_t u = loadLE64(p);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

inline void storeInt(unsigned char* p, int32_t v) {
    storeLE32(p, static_cast<uint32_t>(v));
}
inline void storeFloat(unsigned char* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    storeLE32(p, u);
}
inline void storeDouble(unsigned char* p, double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    storeLE64(p, u);
}

// Kind code and version, then 16 header slots of 128 bytes.
constexpr size_t kBinaryHeaderSize = 8 + 16 * 128;
constexpr size_t kFixedPartV3 = 72;
constexpr size_t kZStateSize = 12;
constexpr size_t kEZStateSize = 20;
constexpr size_t kPeakSize = 12;
// A zlib stream of n bytes never inflates to more than this many times n
// (deflate's longest match costs at least two bits for 258 bytes).
constexpr int64_t kMaxInflateRatio = 1032;

// Bytes of a record's fixed part: 28 for version 1 (and below), 68 for version 2,
// 72 for version 3 (and above).
size_t fixedPartSize(int version);

// Decodes a fixed part of fixedPartSize(version) bytes; fields the version lacks are 0.
void decodeFixedPart(const unsigned char* b, int version, MSScanInfo& ms);

// Encodes the version 3 fixed part of a spectrum (kFixedPartV3 bytes).
void encodeFixedPart(unsigned char* b, Spectrum& s);

// The peak data of a compressed record: L1, L2 and the two zlib streams. Marks
// f as failed, writing nothing, when a stream cannot be made or is too long for
// its int32 length. raw and packed are the caller's scratch, grown when needed;
// writers on different threads each bring their own.
void writeCompressedPeaks(OutFile& f, const std::vector<Peak_T>& peaks,
                          std::vector<unsigned char>& raw, std::vector<unsigned char>& packed);

enum class RecordCheck {
    Ok,
    NegativeCount,  // nZ, nEZ, nP, L1 or L2 below 0
    TooLong,        // more bytes than the file has left
    TooManyPeaks    // more peaks than streams of these lengths can inflate to
};

// Checks a record's counts against the bytes left after its fixed part. For
// compressed peak data only the charge states and the two length fields are
// counted here; checkPackedLengths covers the rest once L1 and L2 are known.
RecordCheck checkRecordCounts(const MSScanInfo& ms, bool compressed, int64_t left);

// Checks L1 and L2 against the bytes left after them, and nP against what
// streams of those lengths can possibly inflate to.
RecordCheck checkPackedLengths(int nP, int32_t l1, int32_t l2, int64_t left);
