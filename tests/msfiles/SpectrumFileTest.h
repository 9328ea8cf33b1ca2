#pragma once
// Helpers for the spectrum-file tests: scratch files, byte tables for binary
// fixtures, generated spectra and a field-by-field spectrum comparison.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "MSReader.h"
#include "SpectrumDiff.h"
#include "TestFiles.h"

namespace sftest {

// A file name unique to the running test (suffix chosen by the caller), removed afterwards.
class TempPath {
  public:
    explicit TempPath(const std::string& suffix)
        : tempPath(testsupport::scratchPath(std::to_string(counter()++) + suffix)) {
        std::remove(tempPath.c_str());
    }
    ~TempPath() { std::remove(tempPath.c_str()); }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const char* c_str() const { return tempPath.c_str(); }
    const std::string& str() const { return tempPath; }

  private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::string tempPath;
};

inline std::string readAll(const std::string& path) {
    return testsupport::readBytes(path);
}

inline void writeAll(const std::string& path, const std::string& bytes) {
    testsupport::writeBytes(path, bytes);
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Builds little-endian byte tables for binary fixtures.
struct Bytes {
    std::string b;
    Bytes& i32(int32_t v) {
        auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& u64(uint64_t u) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& f32(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return i32(static_cast<int32_t>(u));
    }
    Bytes& f64(double d) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        return u64(u);
    }
    Bytes& raw(const std::string& s) {
        b += s;
        return *this;
    }
    // Kind code, version and 16 header slots holding the given lines.
    Bytes& fileHeader(int kind, int version, std::vector<std::string> lines = {}) {
        i32(kind).i32(version);
        for (int i = 0; i < 16; ++i) {
            std::string slot(128, '\0');
            if (static_cast<size_t>(i) < lines.size()) slot.replace(0, lines[i].size(), lines[i]);
            b += slot;
        }
        return *this;
    }
};

// A spectrum whose every stored value depends on seed. With tame set, every
// value is exactly representable in the decimals the text format writes.
inline Spectrum makeSpectrum(int seed, MSSpectrumType kind, int peaks, bool tame = false) {
    Spectrum s;
    s.setFileType(kind);
    s.setScanNumber(100 + seed, false);
    s.setScanNumber(100 + seed + (seed % 2), true);
    if (tame) {
        s.setMZ(kind == MS2 ? 400.25 + seed : 0.0);  // text S lines carry it for MS2 only
        s.setRTime(10.5f + static_cast<float>(seed));
        s.setBPI(1000.5f + static_cast<float>(seed));
        s.setBPM(500.125 + seed);
        s.setConversionA(-2.5 + seed);
        s.setConversionB(0.75);
        s.setTIC(123456.25 + seed);
        s.setIonInjectionTime(1.5f);
        s.addZState(2, 801.5 + seed);
        s.addZState(3, 1201.75 + seed);
        s.addEZState(2, 801.5 + seed, 11.25f, 5000.5f);
        for (int i = 0; i < peaks; ++i)
            s.add(150.0625 + i * 3.5 + seed, 10.5f + static_cast<float>(i));
    } else {
        // Values with all 52 (or 23) fraction bits in use, to catch any rounding.
        s.setMZ(400.0 + seed / 7.0);
        s.setRTime(10.0f + static_cast<float>(seed) / 3.0f);
        s.setBPI(1e5f / static_cast<float>(seed + 3));
        s.setBPM(500.0 + seed / 11.0);
        s.setConversionA(-1.0 / (seed + 3));
        s.setConversionB(1e-7 * (seed + 1) / 3.0);
        s.setTIC(1e9 / (seed + 7.0));
        s.setIonInjectionTime(0.1f * static_cast<float>(seed + 1));
        for (int z = 0; z < seed % 3; ++z) s.addZState(z + 2, 800.0 + seed / 13.0 + z);
        for (int z = 0; z < seed % 2; ++z)
            s.addEZState(z + 2, 801.0 + seed / 17.0, 12.0f / 7.0f, 1e6f / 3.0f);
        for (int i = 0; i < peaks; ++i)
            s.add(150.0 + i / 3.0 + seed, 1000.0f / static_cast<float>(i + 7));
    }
    return s;
}

using testsupport::firstDifference;

// Reads every spectrum of a file (by name, format recognised) until the reader stops.
inline std::vector<Spectrum> readEverything(MSReader& r, const char* name, MSFileFormat mff) {
    std::vector<Spectrum> out;
    Spectrum s;
    const char* n = name;
    while (r.readFile(n, mff, s, 0) && s.getScanNumber() > 0) {
        out.push_back(s);
        n = nullptr;
    }
    return out;
}

}  // namespace sftest
