/*
 * Follows a mass of one charge from scan to scan, turns each run seen in at least three scans into
 * a realPep, then sorts those by elution span and mass range into kept and rejected. It works in
 * place on the caller's cPersistPep: ppm, contam, minMass and maxMass must be set beforehand, and
 * the result lists are replaced. The scan lists are used up along the way, so a second call on the
 * same object starts from what the first one left. Counts go to standard output and the kept
 * entries to an optional tab-separated report.
 */
#pragma once
// The finder written the straightforward way: every later scan's list is walked
// from its start, and occurrences are erased from the lists as they are found.
// The fast finder must give exactly its results; the tests and the benchmark
// compare the two.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "cPersistPep.h"

// An empty report name means no report. The file is opened before the search, so a failure returns
// false with the scans untouched, though the result lists are already empty by then.
inline bool plainFindPeps(cPersistPep& s, const char* reportFile) {
    s.realPeps = std::vector<realPep>();
    s.rejected = std::vector<realPep>();
    std::FILE* out = nullptr;
    if (reportFile[0] != '\0') {
        out = std::fopen(reportFile, "w");
        if (!out) {
            std::cout << "Cannot write to " << reportFile << std::endl;
            return false;
        }
    }

    int count = 0;
    std::vector<iTwo> occ;
    for (int i = 0; i < static_cast<int>(s.scans.size()); ++i) {
        int j = 0;
        while (j < static_cast<int>(s.scans[i].peps.size())) {
            // Mass and charge are copied because the entry itself may be erased before the loop
            // comes round again.
            const double seedMass = s.scans[i].peps[j].monoMass;
            const int seedCharge = s.scans[i].peps[j].charge;
            occ.clear();
            occ.push_back({i, j});
            int hits = 0, misses = 0;
            for (int k = i + 1; k < static_cast<int>(s.scans.size()); ++k) {
                const auto& peps = s.scans[k].peps;
                int found = -1;
                for (int m = 0; m < static_cast<int>(peps.size()); ++m) {
                    // The tolerance is measured from the seed, not from the last hit, so a run
                    // cannot drift. At 10 ppm a seed of 1000 accepts differences below 0.01. The
                    // first match in list order is taken, even if a later one is closer.
                    if (peps[m].charge == seedCharge &&
                        std::fabs(seedMass - peps[m].monoMass) / seedMass * 1000000.0 < s.ppm) {
                        found = m;
                        break;
                    }
                }
                if (found >= 0) {
                    occ.push_back({k, found});
                    ++hits;
                    misses = 0;
                } else {
                    ++misses;
                    // Only misses in a row count, as a hit resets them. A run bridges one empty
                    // scan but ends at two: hits in scans 1, 2 and 4 form one run, while a gap
                    // over scans 3 and 4 ends it.
                    if (misses == 2) break;
                }
            }
            // The seed is not among the hits, so a run needs two more scans to be kept. Otherwise
            // its entries stay in the lists and may still join a run from a later seed.
            if (hits <= 1) {
                ++j;
                continue;
            }

            realPep r{};
            const int n = static_cast<int>(occ.size());
            int best = 0;
            float bestIntensity = 0;
            float sum = 0;
            double mass = 0;
            for (int t = 0; t < n; ++t) {
                const sPep& p = s.scans[occ[t].scan].peps[occ[t].pep];
                // The strict comparison keeps the earliest of equally intense occurrences. If none
                // is above zero, the seed stays best with an intensity of 0.
                if (p.intensity > bestIntensity) {
                    best = t;
                    bestIntensity = p.intensity;
                }
                // This sum is a float, so its last digits depend on the order of adding; an exact
                // match needs the same scan order.
                sum += p.intensity;
                mass += p.monoMass;
            }
            // These references point into the scan lists, so everything must be copied into the
            // result before the erasing below.
            const sScan& sc0 = s.scans[occ[0].scan];
            const sScan& scL = s.scans[occ[n - 1].scan];
            const sScan& scB = s.scans[occ[best].scan];
            const sPep& p0 = sc0.peps[occ[0].pep];
            const sPep& pL = scL.peps[occ[n - 1].pep];
            const sPep& pB = scB.peps[occ[best].pep];
            r.fileName = sc0.fileName;
            r.firstScan = sc0.scanNum;
            r.lastScan = scL.scanNum;
            r.numScans = n;
            r.charge = seedCharge;
            r.monoMass = pB.monoMass;
            r.basePeak = pB.basePeak;
            r.bestIntensity = bestIntensity;
            r.sumIntensity = sum;
            r.bestRTime = scB.rTime;
            r.firstRTime = sc0.rTime;
            r.lastRTime = scL.rTime;
            r.bestCorr = pB.corr;
            r.mods = p0.mods;
            r.bestScan = scB.scanNum;
            r.firstMass = p0.monoMass;
            r.lastMass = pL.monoMass;
            r.avgMass = mass / n;
            r.firstIntensity = p0.intensity;
            r.lastIntensity = pL.intensity;
            // Up to 199 occurrences are stored point by point; from 200 on the trace stays zeroed
            // with a count of 0, while the summary fields still cover the whole run.
            if (n < 200) {
                r.traceCount = n;
                for (int t = 0; t < n; ++t) {
                    const sPep& p = s.scans[occ[t].scan].peps[occ[t].pep];
                    r.trace[t].scanNum = s.scans[occ[t].scan].scanNum;
                    r.trace[t].intensity = p.intensity;
                    r.trace[t].monoMass = p.monoMass;
                }
            } else {
                r.traceCount = 0;
            }
            s.realPeps.push_back(r);
            ++count;
            // Each occurrence lies in a different scan, so erasing one does not shift the
            // positions of the others. The seed goes too, which moves the next entry into slot j;
            // that is why j is not advanced on this path.
            for (const iTwo& o : occ) {
                auto& peps = s.scans[o.scan].peps;
                peps.erase(peps.begin() + o.pep);
            }
        }
    }
    std::cout << "Persistent PIDs: " << count << std::endl;

    std::vector<realPep> stay;
    for (const realPep& r : s.realPeps) {
        // A span equal to the limit stays. This pass runs before the mass check, so rejected holds
        // the long runs first and then those outside the mass range, whose bounds are themselves
        // accepted.
        if (r.lastRTime - r.firstRTime > s.contam) {
            s.rejected.push_back(r);
        } else {
            stay.push_back(r);
        }
    }
    std::cout << "After removing contaminants: " << stay.size() << std::endl;

    s.realPeps.clear();
    for (const realPep& r : stay) {
        if (r.monoMass < s.minMass || r.monoMass > s.maxMass) {
            s.rejected.push_back(r);
        } else {
            s.realPeps.push_back(r);
        }
    }
    std::cout << "From range " << s.minMass << " to " << s.maxMass << ": " << s.realPeps.size()
              << std::endl;

    if (out) {
        std::fputs(
            "File\tFirst Scan\tLast Scan\tNum of Scans\tBestScan\tCharge\tMonoisotopic "
            "Mass\tBase Isotope Peak\t",
            out);
        std::fputs(
            "Best Intensity\tSummed Intensity\tFirst RTime\tLast RTime\tBest RTime\tBest "
            "Correlation\tModifications\n",
            out);
        for (const realPep& r : s.realPeps) {
            // The order must follow the header, where the best scan comes before the charge.
            std::fprintf(out, "%s\t%d\t%d\t%d\t%d\t%d\t%lf\t%lf\t%f\t%f\t%f\t%f\t%f\t%lf\t%s\n",
                         r.fileName.c_str(), r.firstScan, r.lastScan, r.numScans, r.bestScan,
                         r.charge, r.monoMass, r.basePeak, r.bestIntensity, r.sumIntensity,
                         r.firstRTime, r.lastRTime, r.bestRTime, r.bestCorr, r.mods.c_str());
        }
        std::fclose(out);
    }
    return true;
}
