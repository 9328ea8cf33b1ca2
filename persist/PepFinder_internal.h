#pragma once
// Pieces of the persistent-peptide finder that tests check on their own.

#include <cmath>
#include <cstddef>
#include <vector>

#include "cPersistPep.h"

namespace finder {

// The one tolerance test of the search: the mass error of `mass` against the
// seed mass, in ppm, strictly below `ppm`. Every candidate is decided by this
// expression, however it was found.
inline bool withinPPM(double seedMass, double mass, double ppm) {
    return std::fabs(seedMass - mass) / seedMass * 1000000.0 < ppm;
}

// The first line of the report file, its '\n' included.
extern const char kReportHeader[];

// Room formatReportRow needs: two 255-character texts, five integers, three
// doubles and five floats in "%f" (the largest double takes 316 characters).
constexpr size_t kReportRowMax = 4096;

// One report row, exactly as
// "%s\t%d\t%d\t%d\t%d\t%d\t%lf\t%lf\t%f\t%f\t%f\t%f\t%f\t%lf\t%s\n" gives it for
// fileName, firstScan, lastScan, numScans, bestScan, charge, monoMass, basePeak,
// bestIntensity, sumIntensity, firstRTime, lastRTime, bestRTime, bestCorr, mods.
// Returns the length (no NUL).
size_t formatReportRow(char* out, const realPep& p);

// What findPeps does after its search, for persistent peptides found another
// way: `found` (in the order of discovery) becomes the store's realPeps and
// rejected, the contaminants and then those out of the mass range set aside,
// with the three count lines, the figures and the report of findPeps, and
// its answers.
bool keepFound(cPersistPep& store, std::vector<realPep>&& found, const char* reportFile,
               FinderCounts& counts);

}  // namespace finder
