#pragma once
// Peptide sequences for the simulator: tryptic-like sequences of the 20
// residues at a realistic composition, their masses and their b and y
// fragment ions. Compositions and masses come from the isotope code of the
// deconvolution library, so that a simulated peptide's isotope envelope is
// the one that code computes for it.

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "Isotopes.h"
#include "SimRandom.h"

namespace sim {

// A peptide's charge in the ion source: rising with its mass, 1 to 6.
inline int chargeFor(Rng& rng, double mono) {
    double c = mono / 900.0 + 0.6 + 0.7 * rng.normal();
    int z = static_cast<int>(std::lround(c));
    return std::clamp(z, 1, 6);
}

// Puts in seq a tryptic-like sequence: residues drawn at their frequency in
// proteins (lysine and arginine rarely, as missed cleavages) for as long as
// the mass (water included) with a lysine added would stay below targetMass,
// then K or R. So its mass lies from targetMass to 215 Da above it.
void buildSequence(Rng& rng, double targetMass, std::string& seq);

// The sequence nearest targetMass in mass of `tries` drawn as buildSequence
// draws them; with some hundreds of tries mostly within a dalton.
void nearSequence(Rng& rng, double targetMass, int tries, std::string& seq);

// The monoisotopic mass of a sequence of the 20 one-letter codes, water
// included; 0 for an empty sequence or one with any other character.
double sequenceMass(std::string_view seq);

// The composition as a formula, "C43H70N12O15S1" (every element written).
std::string formulaOf(const deconv::Composition& c);

struct FragmentIon {
    double mz;
    bool y;      // a y ion (C-terminal), else a b ion
    int length;  // residues in the fragment
    int charge;
};

// The b ions b1..b(n-1) and y ions y1..y(n-1) of seq at charges 1 to
// maxCharge, in no particular order (out is emptied first).
void fragmentIons(std::string_view seq, int maxCharge, std::vector<FragmentIon>& out);

}  // namespace sim
