#pragma once
// The precursor tests of the matcher, apart from its file handling so that tests
// can drive them on stores built in memory.
//
// A spectrum is matched in two steps: the exact test compares its precursor m/z
// with the base isotope peaks near it (found through a table of 8001 whole m/z
// values), the wide test asks which peptides' m/z windows around their isotope
// distribution hold it. Both give their passes in store order.
//
// The exact test narrows the table's range to the base peaks within the ppm
// tolerance by bisection. The wide test looks only at windows whose retention-time
// range covers the spectrum's time bin, sorted by lower m/z edge; windows spread
// over many bins are kept apart and searched by m/z alone. exactTestFull and
// wideTestFull are the plain walks they must agree with, kept for the tests.

#include <vector>

#include "OutputOptions.h"
#include "Spectrum.h"
#include "cPersistPep.h"

namespace matching {

using ::kProtonMass;
constexpr int kTableTop = 8000;  // largest whole m/z of the lookup table

// What the wide test asks of a peptide whose m/z window holds the precursor
// (OutputOptions.h): the isotope peaks of the lattice are monoisotopic m/z +
// k * kIsotopeStep / z.
using ::WideTest;

class PrecursorIndex {
  public:
    // Reads the store in place; the store must already be sorted by basePeak, must
    // outlive the index and must not change while it is used. rtTol is the
    // retention-time tolerance, fixed for the life of the index.
    PrecursorIndex(cPersistPep& store, double rtTol, WideTest wide = WideTest::Window);

    // Runs the exact test with ppmTol and, unless precursorOnly, the wide test.
    // matches receives the store positions that passed, in the order they passed
    // (a peptide passing both tests appears twice). Returns the match count.
    // exactPasses, when given, receives how many of them (at the front of
    // matches) passed the exact test.
    int match(double mz, double rt, double ppmTol, bool precursorOnly, std::vector<int>& matches,
              size_t* exactPasses = nullptr);

    // Of the positions from `from` on, keeps those whose isotope lattice holds
    // mz within ppmTol (in their order).
    void latticeFilter(double mz, double ppmTol, std::vector<int>& positions, size_t from) const;

    // The two tests on their own; each appends its passes to out.
    void exactTest(double mz, double rt, double ppmTol, std::vector<int>& out);
    void exactTestFull(double mz, double rt, double ppmTol, std::vector<int>& out);
    void wideTest(double mz, double rt, std::vector<int>& out);
    void wideTestFull(double mz, double rt, std::vector<int>& out);

    // How the windows were laid out: retention-time bins, window entries in them
    // (a window counts once per bin it covers) and windows kept apart.
    struct Layout {
        size_t bins;
        size_t binned;
        size_t spread;
    };
    Layout layout() const { return {binCount, binned.size(), spread.size()}; }

    // Entry m: the first position whose basePeak is not below m, or the last position.
    // Empty for an empty store.
    const std::vector<int>& table() const { return lookup; }

  private:
    bool rtPasses(const realPep& p, double rt) const;
    WideTest wideTest_ = WideTest::Window;

    struct Window {
        double lower;   // mz must lie strictly above
        double upper;   // and strictly below
        double rtLow;   // rt must lie strictly above
        double rtHigh;  // and strictly below
        int pos;        // store position
    };

    // What the exact test reads of each peptide, in store order: 32 bytes, where
    // the records themselves take 144 bytes (and a cache miss) each.
    struct Exact {
        double basePeak;
        double rtLow;   // rt must lie strictly above
        double rtHigh;  // and strictly below
        int charge;
    };

    // Windows sorted by lower, then pos, with the largest upper - lower among them.
    struct WindowList {
        const Window* begin;
        const Window* end;
        double widest;
    };
    void collect(const WindowList& list, double mz, double rt);
    size_t binOf(double rt) const;
    void layOut(std::vector<Window>& all);

    cPersistPep& store;
    double rtTolerance;
    std::vector<int> lookup;
    std::vector<Exact> exact;
    bool exactOrdered = false;  // base peaks nondecreasing and none NaN: bisection is sound

    std::vector<Window> spread;  // windows over too many bins (or unbounded times)
    double spreadWidest = 0.0;
    std::vector<Window> binned;  // bin b's windows: [binStart[b], binStart[b + 1])
    std::vector<size_t> binStart;
    std::vector<double> binWidest;
    size_t binCount = 0;
    double binBase = 0.0;  // every binned window's rtLow is at or above it
    double binTop = 0.0;   // and its rtHigh at or below this
    double binStep = 0.0;
    std::vector<int> scratch;
};

// The wide window of one peptide of charge z >= 1: false for charges below 1.
bool wideWindow(const realPep& p, double& lower, double& upper);

// Whether one of the isotope peaks of p (charge >= 1) inside its wide window
// lies within ppmTol of mz.
bool onIsotopeLattice(const realPep& p, double mz, double ppmTol);

// Folds duplicate entries of a match list of two or more passes: same charge and
// the same "%.2f" text of M+H. The survivor is the one with the greater
// bestIntensity, the earlier one in a tie.
void mergeMatches(cPersistPep& store, std::vector<int>& matches);
// The two ways mergeMatches takes, by the list's length; both give the same list.
void mergeMatchesPairwise(cPersistPep& store, std::vector<int>& matches);
void mergeMatchesGrouped(cPersistPep& store, std::vector<int>& matches);

// Replaces the spectrum's Z states by one per match (with an EZ state each unless
// mgf): the peptide's m/z for MGF output, its M+H otherwise. EZ states read from
// the data file stay in front of the new ones.
void setChargeStates(Spectrum& s, cPersistPep& store, const std::vector<int>& matches, bool mgf);
// After setChargeStates: adds the data file's states (charge above 0, M+H) that
// no matched peptide duplicates (same charge, same M+H with two decimals), in
// their order; for MGF as the m/z at their charge, like the matched ones.
// kept, when given, receives the data file's states added, as they were read.
void keepDataStates(Spectrum& s, cPersistPep& store, const std::vector<int>& matches,
                    const std::vector<ZState>& data, bool mgf, std::vector<ZState>* kept = nullptr);

}  // namespace matching
