#pragma once
// Number formatting and the records shared by the simulator's outputs.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "MSObject.h"
#include "OutFile.h"
#include "Spectrum.h"

// Values pass through the text they are written as, so that the text files and
// their binary and mzML twins carry the same numbers.
inline double viaText(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}
inline float viaTextF(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    *r.ptr = '\0';
    return std::strtof(buf, nullptr);
}

inline void putFixed(OutFile& f, double v, int decimals) {
    char* p = f.reserve(64);
    auto r = std::to_chars(p, p + 64, v, std::chars_format::fixed, decimals);
    f.commit(static_cast<size_t>(r.ptr - p));
}
inline void putInt(OutFile& f, long long v) {
    char* p = f.reserve(24);
    auto r = std::to_chars(p, p + 24, v);
    f.commit(static_cast<size_t>(r.ptr - p));
}

// The peak line of the text format with one intensity decimal.
inline void putPeak(OutFile& f, double mz, float intensity) {
    char t[64];
    auto r =
        std::to_chars(t, t + sizeof t, static_cast<double>(intensity), std::chars_format::fixed, 1);
    size_t tl = static_cast<size_t>(r.ptr - t);
    putFixed(f, mz, 4);
    f.put(' ');
    if (tl > 2 && t[0] == '0') {
        f.put('0');
    } else if (tl > 2 && t[tl - 1] == '0') {
        putFixed(f, intensity, 0);
    } else {
        f.write(t, tl);
    }
    f.put('\n');
}

// The header of every spectrum file of a run: its creation date, the
// extractor and its version, and the seed in a comment.
inline MSHeader runHeader(uint64_t seed) {
    MSHeader h;
    std::memset(&h, 0, sizeof h);
    std::snprintf(h.header[0], 128, "CreationDate\t2009-11-05 12:00:00\n");
    std::snprintf(h.header[1], 128, "Extractor\ttarvex-sim\n");
    std::snprintf(h.header[2], 128, "ExtractorVersion\t1.0\n");
    std::snprintf(h.header[3], 128, "Comments\tSynthetic run, seed %llu\n",
                  static_cast<unsigned long long>(seed));
    return h;
}

// The same as the H lines an ms2 file opens with.
inline void putHeaderLines(OutFile& f, uint64_t seed) {
    f.write("H\tCreationDate\t2009-11-05 12:00:00\n");
    f.write("H\tExtractor\ttarvex-sim\n");
    f.write("H\tExtractorVersion\t1.0\n");
    f.write("H\tComments\tSynthetic run, seed ");
    putInt(f, static_cast<long long>(seed));
    f.write("\n");
}

// One isotope distribution as a ZV P line gives it.
struct ZvLine {
    double mono;
    int charge;
    float intensity;
    double basePeak;
    double rangeLo;
    double rangeHi;
    double fit;
    double corr;
};

// The S line that opens a scan's block of the ZV file.
inline void putZvScan(OutFile& zv, int scan, double rt, std::string_view runName) {
    zv.put('S');
    zv.put('\t');
    putInt(zv, scan);
    zv.put('\t');
    putFixed(zv, rt, 4);
    zv.put('\t');
    zv.write(runName);
    zv.put('\n');
}

inline void putZvLine(OutFile& zv, const ZvLine& l) {
    zv.write("P\t");
    putFixed(zv, l.mono, 4);
    zv.put('\t');
    putInt(zv, l.charge);
    zv.put('\t');
    putFixed(zv, l.intensity, 1);
    zv.put('\t');
    putFixed(zv, l.basePeak, 4);
    zv.put('\t');
    putFixed(zv, l.rangeLo, 4);
    zv.put('-');
    putFixed(zv, l.rangeHi, 4);
    zv.put('\t');
    putFixed(zv, l.fit, 4);
    zv.write("\tnone\t");
    putFixed(zv, l.corr, 4);
    zv.put('\n');
}

// A scan's block of the ZV file: its S line, then the P lines of `lines` in
// order of mass (it sorts them so). Returns how many lines it wrote.
inline long long putZvBlock(OutFile& zv, int scan, double rt, std::string_view runName,
                            std::vector<ZvLine>& lines) {
    std::sort(lines.begin(), lines.end(),
              [](const ZvLine& a, const ZvLine& b) { return a.mono < b.mono; });
    putZvScan(zv, scan, rt, runName);
    for (const ZvLine& l : lines) putZvLine(zv, l);
    return static_cast<long long>(lines.size()) + 1;
}

// An MS/MS spectrum as an ms2 record: the S line, the I lines of retention
// time, BPI, BPM, TIC and IIT, the Z lines and the peaks.
inline void putMs2Record(OutFile& f, Spectrum& s) {
    f.write("S\t");
    putInt(f, s.getScanNumber());
    f.put('\t');
    putInt(f, s.getScanNumber(true));
    f.put('\t');
    putFixed(f, s.getMZ(), 4);
    f.write("\nI\tRTime\t");
    putFixed(f, s.getRTime(), 4);
    f.write("\nI\tBPI\t");
    putFixed(f, s.getBPI(), 2);
    f.write("\nI\tBPM\t");
    putFixed(f, s.getBPM(), 4);
    f.write("\nI\tTIC\t");
    putFixed(f, s.getTIC(), 2);
    f.write("\nI\tIIT\t");
    putFixed(f, s.getIonInjectionTime(), 4);
    f.put('\n');
    for (int i = 0; i < s.sizeZ(); ++i) {
        f.write("Z\t");
        putInt(f, s.atZ(i).z);
        f.put('\t');
        putFixed(f, s.atZ(i).mh, 4);
        f.put('\n');
    }
    for (int i = 0; i < s.size(); ++i) putPeak(f, s.at(i).mz, s.at(i).intensity);
}
