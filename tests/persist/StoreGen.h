#pragma once
// Deterministic generators of stores and ZV text for the finder and reader tests
// and benchmarks. Own random helpers keep the output the same on every platform.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../support/TestRandom.h"
#include "Spectrum.h"
#include "cPersistPep.h"

using Rng = testsupport::SplitMix;

inline sPep makePep(double mass, int charge, float intensity, const char* mods = "none",
                    double corr = 0.9) {
    sPep p{};
    p.charge = charge;
    p.monoMass = mass;
    p.basePeak = (mass + charge * kProtonMass) / charge;
    p.intensity = intensity;
    p.mods = mods;
    p.corr = corr;
    return p;
}

inline sScan makeScan(int scanNum, float rTime, const char* file = "run.raw") {
    sScan s{};
    s.scanNum = scanNum;
    s.rTime = rTime;
    s.fileName = file;
    return s;
}

// A run like a real one: isotope distributions that persist over 3 to 30 scans
// (seen in about nine scans of ten while they last), a sixth of each scan's
// lines one-scan noise, lists in no particular mass order.
inline void makeRealisticScans(std::vector<sScan>& scans, int nScans, int perScan, uint64_t seed) {
    struct Live {
        double mass;
        int charge;
        float intensity;
        int left;
    };
    Rng rng(seed);
    std::vector<Live> live;
    scans.clear();
    scans.reserve(static_cast<size_t>(nScans));
    const int persistent = perScan * 5 / 6;
    for (int k = 0; k < nScans; ++k) {
        while (static_cast<int>(live.size()) < persistent * 10 / 9 + 1) {
            live.push_back({rng.uniform(600.0, 6000.0), 1 + rng.below(4),
                            static_cast<float>(rng.uniform(1e4, 1e7)), 3 + rng.below(28)});
        }
        sScan s = makeScan(k + 1, 10.0f + 0.02f * static_cast<float>(k));
        s.peps.reserve(static_cast<size_t>(perScan) + 8);
        for (const Live& l : live) {
            if (!rng.chance(0.9)) continue;
            double m = l.mass * (1.0 + rng.uniform(-1.5e-6, 1.5e-6));
            s.peps.push_back(
                makePep(m, l.charge, l.intensity * static_cast<float>(rng.uniform(0.5, 1.5))));
        }
        for (int n = perScan - persistent; n > 0; --n) {
            s.peps.push_back(makePep(rng.uniform(600.0, 6000.0), 1 + rng.below(4),
                                     static_cast<float>(rng.uniform(1e3, 1e5))));
        }
        // Shuffle so list order says nothing about mass.
        for (size_t i = s.peps.size(); i > 1; --i) {
            std::swap(s.peps[i - 1], s.peps[static_cast<size_t>(rng.below(static_cast<int>(i)))]);
        }
        scans.push_back(std::move(s));
        size_t w = 0;
        for (size_t r = 0; r < live.size(); ++r) {
            if (--live[r].left > 0) live[w++] = live[r];
        }
        live.resize(w);
    }
}

// A run whose every scan repeats one line `copies` times (mass 1000.5, charge
// 2), as a file that repeats its lines does.
inline void makeRepeatedScans(std::vector<sScan>& scans, int nScans, int copies) {
    scans.clear();
    for (int k = 0; k < nScans; ++k) {
        sScan s = makeScan(k + 1, 10.0f + 0.01f * static_cast<float>(k));
        s.peps.assign(static_cast<size_t>(copies), makePep(1000.5, 2, 1000.0f));
        scans.push_back(std::move(s));
    }
}

// ZV text for a generated run: `lines` peptide lines in all, perScan to a scan.
inline void appendZVLines(std::string& out, int lines, int perScan, uint64_t seed) {
    Rng rng(seed);
    char buf[512];
    int scan = 0;
    for (int n = 0; n < lines; ++n) {
        if (n % perScan == 0) {
            ++scan;
            int len = std::snprintf(buf, sizeof buf, "S\t%d\t%.4f\trun_%03d.raw\n", scan,
                                    10.0 + 0.02 * scan, scan % 7);
            out.append(buf, static_cast<size_t>(len));
        }
        double m = rng.uniform(600.0, 6000.0);
        int z = 1 + rng.below(4);
        double bp = (m + z * kProtonMass) / z;
        int len =
            std::snprintf(buf, sizeof buf, "P\t%.5f\t%d\t%.1f\t%.5f\t%.4f-%.4f\t%.3f\tnone\t%.4f\n",
                          m, z, rng.uniform(1e3, 1e7), bp, bp - 0.5, bp + 3.5,
                          rng.uniform(0.0, 100.0), rng.uniform(0.5, 1.0));
        out.append(buf, static_cast<size_t>(len));
    }
}
