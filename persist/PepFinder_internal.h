#pragma once
// Pieces of the persistent-peptide finder that tests check on their own, and
// the settings that let them reach its threaded paths with small stores.

#include <atomic>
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

// How the seeds of one search were searched.
struct SeedTally {
    size_t ahead = 0;   // searched ahead of their turn, with the seeds of their window
    size_t again = 0;   // of those, searched again in their turn: a seed before took a find
    size_t inTurn = 0;  // searched in their turn only (seeds before had taken them, it seemed)
};

// What the lookups of one search cost: how many there were (one for each
// seed and later scan searched) and how many index entries, run positions and
// list positions they looked at. Counted from any thread.
struct LookupCost {
    std::atomic<size_t> lookups{0};
    std::atomic<size_t> visited{0};
};

// The settings of cPersistPep::findPeps.
struct FindOptions {
    // A store of at least this many peptides is indexed, built into records
    // and thinned in parts of about partPeps peptides, on the pool, and its
    // seeds are searched ahead of their turn, a window at a time; a smaller
    // store is searched in turn, seed after seed, on the calling thread.
    size_t parallelFrom = 200000;
    size_t partPeps = 16384;
    // A window is the fewest consecutive scans (at least one) that hold this
    // many peptides; its seeds are searched ahead together, runPeps
    // consecutive list positions to a thread at a time, and kept in turn.
    size_t windowPeps = size_t{1} << 19;
    size_t runPeps = 256;
    // A seed is searched ahead only while the runs searched and not yet kept
    // hold fewer occurrences than this (else it is left to its turn), so that
    // what the searches ahead hold stays within this and the run each thread
    // is searching, however long their lists. A whole window of a real run
    // holds some 1.3 occurrences to a peptide, within this (16 MB of them).
    size_t aheadHeld = size_t{1} << 21;
    // When set, counts how the seeds were searched (added to what it holds).
    SeedTally* tally = nullptr;
    // When set, counts what the lookups cost (added to what it holds).
    LookupCost* cost = nullptr;
};

// cPersistPep::findPeps with these settings; the results are the same for
// every setting and every thread budget.
bool findPeps(cPersistPep& store, const char* reportFile, const FindOptions& opt);
// As above; counts gets the numbers of the three lines once they are said.
bool findPeps(cPersistPep& store, const char* reportFile, const FindOptions& opt,
              FinderCounts& counts);

}  // namespace finder
