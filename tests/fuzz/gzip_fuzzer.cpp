// Gzip input layer. Byte 0 picks the mode and format, byte 1 a split point,
// bytes 2..5 a scan number; the rest is the content.
//
// Compressed mode (bit 0 clear): the content is written plain and as gzip (two
// members, split at byte 1's share of it, at a level from byte 0), in the format
// of bits 1-2 (ms2, binary by kind code, mzXML). Reading both to the end must
// give the same spectra bit for bit and the same way of ending; for ms2 and
// binary, a search for the scan number must give the same answer too (the
// search seeks backwards through the gzip stream).
//
// Raw mode (bit 0 set): the content is the .gz file itself, damaged as the
// fuzzer likes; reading it must end, and a spectrum it delivers must carry a
// positive scan number.

#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {

struct Reading {
    MSObject spectra;
    ReadEnd end;
};

Reading readThrough(const std::string& file, size_t maxSpectra) {
    Reading r;
    MSReader reader;
    std::vector<MSSpectrumType> kinds = {MS1, MS2, MS3};
    reader.setFilter(kinds);
    fuzz::readAll(reader, file.c_str(), r.spectra, maxSpectra);
    r.end = reader.lastReadEnd();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint8_t mode = data[0];
    const int asked = fuzz::le32(data + 2);
    const uint8_t* content = data + 6;
    const size_t n = size - 6;
    static const char* kSuffix[4] = {".ms2", ".bin", ".mzXML", ".ms2"};
    const char* suffix = kSuffix[(mode >> 1) & 3];

    if (mode & 1) {
        static const std::string raw = fuzz::path("raw.ms2.gz");
        fuzz::writeBytes(raw, content, n);
        MSReader r;
        MSObject m;
        // Inflation can multiply the input a thousandfold; an S line takes 2 bytes.
        fuzz::readAll(r, raw.c_str(), m, 1032 * n / 2 + 2);
        return 0;
    }

    std::string plain = fuzz::path((std::string("plain") + suffix).c_str());
    std::string packed = fuzz::path((std::string("packed") + suffix + ".gz").c_str());
    fuzz::writeBytes(plain, content, n);
    std::string gz;
    size_t split = n * data[1] / 255;
    int level = (mode >> 3) % 10;
    fuzz::gzipMember(content, split, level, gz);
    fuzz::gzipMember(content + split, n - split, level, gz);
    fuzz::writeBytes(packed, reinterpret_cast<const uint8_t*>(gz.data()), gz.size());

    Reading a = readThrough(plain, n + 1);
    Reading b = readThrough(packed, n + 1);
    fuzz::check(a.spectra.size() == b.spectra.size(), "gzip copy reads to another count");
    fuzz::check(a.end == b.end, "gzip copy ends reading another way");
    for (int i = 0; i < a.spectra.size(); i++) {
        const char* diff = fuzz::binaryDifference(a.spectra.at(i), b.spectra.at(i));
        if (diff != nullptr) fuzz::fail(diff);
    }
    fuzz::check(std::memcmp(&a.spectra.getHeader(), &b.spectra.getHeader(), sizeof(MSHeader)) == 0,
                "gzip copy reads to another header");

    if (((mode >> 1) & 3) == 2 || asked == 0) return 0;
    MSReader ra, rb;
    Spectrum sa, sb;
    bool fa = ra.readFile(plain.c_str(), sa, asked);
    bool fb = rb.readFile(packed.c_str(), sb, asked);
    fuzz::check(fa == fb, "search in the gzip copy answers otherwise");
    if (fa) {
        const char* diff = fuzz::binaryDifference(sa, sb);
        if (diff != nullptr) fuzz::fail(diff);
    }
    return 0;
}
