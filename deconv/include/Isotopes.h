#pragma once
// Elemental compositions of peptides and their isotope distributions.
//
// A composition counts the atoms of C, H, N, O and S. Its isotope distribution
// is the convolution of the natural isotope patterns of its atoms, aggregated
// by nominal mass offset: entry k is the share of all molecules that are k
// neutrons heavier than the monoisotopic one (M, M+1, M+2, ...), with the mean
// exact mass of that aggregated peak beside it. The averagine model (Senko et
// al. 1995) stands in for an unknown peptide of a given mass; AveragineTable
// tabulates its distributions on a mass grid once, so that a search can ask
// for the pattern at any mass without convolving.

#include <cstddef>
#include <string_view>
#include <vector>

namespace deconv {

// Exact masses of the most abundant isotopes, daltons.
inline constexpr double kMassC = 12.0;
inline constexpr double kMassH = 1.00782503207;
inline constexpr double kMassN = 14.0030740048;
inline constexpr double kMassO = 15.99491461956;
inline constexpr double kMassS = 31.97207100;

// Spacing of isotope peaks: the mass difference of 13C and 12C. The mean
// spacing of a peptide's aggregated peaks is a little smaller (15N and 34S
// pull it down), by about 0.0005 Da per isotope; searches use this one value.
inline constexpr double kIsotopeSpacing = 1.00335483;

struct Composition {
    int c = 0;
    int h = 0;
    int n = 0;
    int o = 0;
    int s = 0;

    Composition& operator+=(const Composition& b);
    friend Composition operator+(Composition a, const Composition& b) { return a += b; }
    friend bool operator==(const Composition&, const Composition&) = default;
};

inline constexpr Composition kWater{0, 2, 0, 1, 0};

// The residue (amino acid less water) of one of the 20 standard amino acids
// by its upper-case one-letter code. False, and out untouched, for any other
// character.
bool residueComposition(char aminoAcid, Composition& out);

// The peptide of the given residues, water included. False, and out untouched,
// when the sequence is empty or holds a character other than the 20 codes.
bool peptideComposition(std::string_view sequence, Composition& out);

// Monoisotopic mass of a composition, daltons.
double monoisotopicMass(const Composition& comp);

// Averagine at a monoisotopic mass: the averagine unit (C4.9384 H7.7583
// N1.3577 O1.4773 S0.0417, whose average mass is 111.1254 Da) scaled to the
// mass by the unit's monoisotopic mass, each element rounded, and the mass
// still missing (or in excess) made up with hydrogen atoms. Hydrogen never
// goes below zero; masses at or below zero give the empty composition.
Composition averagineComposition(double monoMass);

// Aggregated isotope peaks of a composition: abundance[k] is the share of all
// molecules at M+k (shares of the untruncated distribution, so they add up to
// at most 1), mass[k] the mean exact mass of those molecules.
struct IsotopeDistribution {
    std::vector<double> abundance;
    std::vector<double> mass;
};

// The distribution of comp, cut after its last peak whose abundance is at
// least relativeFloor times that of the most abundant peak, and to at most
// maxPeaks peaks (maxPeaks of 0 gives nothing). The peaks kept are exact: the
// convolution carries every term up to the last peak kept.
IsotopeDistribution isotopeDistribution(const Composition& comp, double relativeFloor = 1e-3,
                                        std::size_t maxPeaks = 64);

// One averagine pattern of an AveragineTable.
struct IsotopePattern {
    const float* abundance = nullptr;  // count values, the most abundant one 1
    int count = 0;                     // peaks M, M+1, ... kept
    int apex = 0;                      // index of the most abundant peak
};

// Averagine isotope distributions on a grid of monoisotopic masses from 0 to
// maxMass, every step daltons, each scaled to its most abundant peak and cut
// by relativeFloor and maxPeaks as isotopeDistribution cuts them. Built once,
// read by any number of threads.
class AveragineTable {
  public:
    explicit AveragineTable(double maxMass = 20000.0, double step = 1.0,
                            double relativeFloor = 1e-3, int maxPeaks = 48);

    // The pattern of the grid mass nearest monoMass (clamped to the grid).
    IsotopePattern at(double monoMass) const;
    double maxMass() const { return gridMaxMass; }
    double step() const { return gridStep; }

  private:
    double gridMaxMass;
    double gridStep;
    std::vector<float> values;
    std::vector<int> first;  // per grid point: offset into values; one more at the end
    std::vector<int> apexes;
};

}  // namespace deconv
