/*
 * Catches the standard streams by swapping their buffers, wraps the scratch-file functions, and
 * compares stores field by field. The comparisons build on each other: diffRealPeps calls
 * diffRealPep and diffScans calls diffPep, adding the index to the field name that comes back.
 * Equality is an empty string, so a test compares the result with "" and a failure prints the
 * place of the first difference. Captures of one stream must end in reverse order of their
 * creation, because each puts back the buffer it found.
 */
#pragma once
// Helpers shared by the store, reader and finder tests: captured standard
// output, scratch files, and comparisons that name the first differing field.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "cPersistPep.h"

// Collects what std::cout receives while it lives.
class CaptureStdout {
  public:
    CaptureStdout() : previous(std::cout.rdbuf(captured.rdbuf())) {}
    // Runs before the members are destroyed, so the stream is back on its old buffer by the time
    // the captured one goes away.
    ~CaptureStdout() { std::cout.rdbuf(previous); }
    std::string text() const { return captured.str(); }

  private:
    // Must stay declared before previous: members are initialised in this order, and the
    // initialiser of previous already uses this stream's buffer.
    std::ostringstream captured;
    std::streambuf* previous;
};

// Collects what std::cerr receives while it lives (the warnings).
class CaptureStderr {
  public:
    CaptureStderr() : previous(std::cerr.rdbuf(captured.rdbuf())) {}
    ~CaptureStderr() { std::cerr.rdbuf(previous); }
    std::string text() const { return captured.str(); }

  private:
    std::ostringstream captured;
    std::streambuf* previous;
};

// A file name of this test in the process's scratch folder, removed at exit.
inline std::string scratchPath(const std::string& name) {
    return testsupport::scratchPath(name);
}

inline std::string writeScratch(const std::string& name, const std::string& bytes) {
    std::string path = scratchPath(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

inline std::string readWhole(const std::string& path) {
    return testsupport::readBytes(path);
}

// Bit-for-bit equality, so NaN equals NaN and -0 differs from 0.
template <class T>
bool sameBits(const T& a, const T& b) {
    // Meant for plain numbers. In a struct the padding bytes would be compared too, which is why
    // trace entries are checked member by member below.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Empty when equal, else the name of the first differing field.
inline std::string diffPep(const sPep& a, const sPep& b) {
    if (a.charge != b.charge) return "charge";
    if (!sameBits(a.monoMass, b.monoMass)) return "monoMass";
    if (!sameBits(a.basePeak, b.basePeak)) return "basePeak";
    if (!sameBits(a.intensity, b.intensity)) return "intensity";
    if (a.mods != b.mods) return "mods";
    if (!sameBits(a.corr, b.corr)) return "corr";
    return "";
}

inline std::string diffRealPep(const realPep& a, const realPep& b) {
// Returns from the enclosing function with the field's own name as text, so the order of the lines
// decides which difference is reported.
#define TARVEX_SAME(f) \
    if (!sameBits(a.f, b.f)) return #f
    if (a.fileName != b.fileName) return "fileName";
    TARVEX_SAME(firstScan);
    TARVEX_SAME(lastScan);
    TARVEX_SAME(numScans);
    TARVEX_SAME(charge);
    TARVEX_SAME(monoMass);
    TARVEX_SAME(basePeak);
    TARVEX_SAME(bestIntensity);
    TARVEX_SAME(sumIntensity);
    TARVEX_SAME(bestRTime);
    TARVEX_SAME(firstRTime);
    TARVEX_SAME(lastRTime);
    TARVEX_SAME(bestCorr);
    if (a.mods != b.mods) return "mods";
    TARVEX_SAME(bestScan);
    TARVEX_SAME(firstMass);
    TARVEX_SAME(lastMass);
    TARVEX_SAME(avgMass);
    TARVEX_SAME(firstIntensity);
    TARVEX_SAME(lastIntensity);
    TARVEX_SAME(traceCount);
    // Covers all 200 places whatever traceCount says, so entries past the stored ones must read
    // the same in both records.
    for (int t = 0; t < 200; ++t) {
        if (!sameBits(a.trace[t].scanNum, b.trace[t].scanNum) ||
            !sameBits(a.trace[t].intensity, b.trace[t].intensity) ||
            !sameBits(a.trace[t].monoMass, b.trace[t].monoMass)) {
            return "trace[" + std::to_string(t) + "]";
        }
    }
#undef TARVEX_SAME
    return "";
}

inline std::string diffRealPeps(const std::vector<realPep>& a, const std::vector<realPep>& b) {
    if (a.size() != b.size()) {
        return "size " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    }
    for (size_t i = 0; i < a.size(); ++i) {
        std::string d = diffRealPep(a[i], b[i]);
        if (!d.empty()) {
            std::string at("[");  // appended piecewise: GCC 12 warns on "literal" + temporary
            at += std::to_string(i);
            at += "].";
            // Gives, for example, "[2].trace[5]" for the third record.
            return at + d;
        }
    }
    return "";
}

inline std::string diffScans(const std::vector<sScan>& a, const std::vector<sScan>& b) {
    if (a.size() != b.size()) return "scan count";
    for (size_t k = 0; k < a.size(); ++k) {
        std::string at = "scan " + std::to_string(k) + ": ";
        if (a[k].scanNum != b[k].scanNum) return at + "scanNum";
        if (!sameBits(a[k].rTime, b[k].rTime)) return at + "rTime";
        if (a[k].fileName != b[k].fileName) return at + "fileName";
        if (a[k].peps.size() != b[k].peps.size()) {
            return at + "peps size " + std::to_string(a[k].peps.size()) + " vs " +
                   std::to_string(b[k].peps.size());
        }
        for (size_t j = 0; j < a[k].peps.size(); ++j) {
            std::string d = diffPep(a[k].peps[j], b[k].peps[j]);
            if (!d.empty()) return at + "pep " + std::to_string(j) + "." + d;
        }
    }
    return "";
}
