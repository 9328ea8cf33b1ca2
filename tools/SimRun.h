#pragma once
// What the simulator's two modes share in making a run: a peptide's elution,
// the MS/MS scans of a cycle and the precursors they are picked on, the start
// of an MS/MS spectrum, and the lines of the truth and peptide tables. What
// each draws, and in which order, is part of what a seed gives: a change here
// changes every run, the bundled example included.

#include <cstddef>
#include <string_view>
#include <vector>

#include "OutFile.h"
#include "SimOptions.h"
#include "SimRandom.h"
#include "Spectrum.h"

namespace sim {

// A peptide as both modes see it; each mode's own peptide adds its fields (a
// base isotope; or a sequence and its isotope envelope).
struct ElutingPeptide {
    int id = 0;        // 1, 2, ... in the order made
    int charge = 0;    // the main charge
    double mono = 0;   // monoisotopic neutral mass
    double apex = 0;   // minutes
    double width = 0;  // minutes over which it can be detected
    double abundance = 0;
    bool contaminant = false;
    double lastPicked = -1e9;  // when an MS/MS scan was last picked on it
};

// Draws whether p is a contaminant (eluting for 10 to 60 minutes, else 0.2 to
// 3), its apex over the run and its log-normal abundance.
void drawElution(Rng& rng, const SimOptions& o, ElutingPeptide& p);

// Relative intensity of the elution profile at time t: 1 at the apex, about 1 %
// at the ends of the detectable width.
double elution(const ElutingPeptide& p, double t);

// Moves `eluting` on to time t: the peptides of peps from `next` on whose
// elution has begun by t join it (peps is sorted by that beginning, apex less
// half the width), and those whose elution has ended by t leave it.
template <class Peptide>
void advanceElution(std::vector<Peptide>& peps, size_t& next, double t,
                    std::vector<Peptide*>& eluting) {
    while (next < peps.size() && peps[next].apex - peps[next].width / 2 <= t) {
        eluting.push_back(&peps[next]);
        ++next;
    }
    std::erase_if(eluting, [t](const Peptide* p) { return p->apex + p->width / 2 <= t; });
}

// How many MS/MS scans follow the MS1 scan of a cycle: the spectra left
// spread over the cycles left (this one included), one fewer at random where
// they do not divide evenly. They are taken off spectraLeft.
int spectraThisCycle(Rng& rng, long long& spectraLeft, long long cyclesLeft);

// An index below n drawn with a chance proportional to weight(i) among those
// for which eligible(i) holds; -1, and nothing drawn, when they weigh nothing
// together (and -1 where rounding leaves the draw past the last of them).
template <class Eligible, class Weight>
long drawWeighted(Rng& rng, size_t n, const Eligible& eligible, const Weight& weight) {
    double total = 0;
    for (size_t i = 0; i < n; ++i)
        if (eligible(i)) total += weight(i);
    if (!(total > 0)) return -1;
    double r = rng.uniform() * total;
    for (size_t i = 0; i < n; ++i) {
        if (!eligible(i)) continue;
        r -= weight(i);
        if (r <= 0) return static_cast<long>(i);
    }
    return -1;
}

// Begins an MS/MS spectrum on the precursor at mz (as written) of charge z:
// the scan numbers, precursor, time and type, and the charges an extraction
// tool guesses (2 and 3 mostly, else z alone). Peaks and summary are the
// caller's.
void startMs2Spectrum(Rng& rng, Spectrum& s, int scan, double mz, float rt, int z);

// The highest fragment m/z of a precursor at mz of charge z: its singly
// charged mass, kept within 160 to 2000.
double fragmentTop(double mz, int z);

// BPI, BPM and TIC of the spectrum's peaks, as the text format keeps them.
void setPeakSummary(Spectrum& s);

// The truth table: its column names, and the line of an MS/MS scan picked on
// src (null: on no peptide) at the given charge and isotope peak.
inline constexpr std::string_view kTruthColumns =
    "scan\trtime_min\tprecursor_mz\tsource\tpeptide\tcharge\tmono_mass\tisotope\n";
void putTruthLine(OutFile& f, int scan, float rt, double mz, const ElutingPeptide* src, int charge,
                  int isotope);

// The columns every peptide table opens with (a mode's own follow), and a
// peptide's values in them, mz and baseMz being its monoisotopic and base
// isotope peaks' m/z at its main charge. Neither ends the line.
inline constexpr std::string_view kPeptideColumns =
    "peptide\tcharge\tmono_mass\tmz\tbase_peak_mz\tapex_min\twidth_min\tcontaminant";
void putPeptideColumns(OutFile& f, const ElutingPeptide& p, double mz, double baseMz);

}  // namespace sim
