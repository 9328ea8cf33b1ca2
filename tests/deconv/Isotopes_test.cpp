/*
 * Checks the isotope arithmetic layer by layer, from residue and peptide compositions through
 * isotope distributions to averagine compositions and the table of patterns made from them. Each
 * layer is held against something computed independently or against the layer below it: tabulated
 * masses, a closed formula for the first peaks, then isotopeDistribution itself for the table.
 * Composition literals list the atoms in the order C, H, N, O, S.
 */
#include "Isotopes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "Isotopes_internal.h"

using namespace deconv;

namespace {

// Monoisotopic residue masses as the usual tables give them (five decimals).
TEST(Residues, MonoisotopicMassesOfTheTwentyResidues) {
    struct Case {
        char aa;
        double mass;
    } cases[] = {{'G', 57.02146},  {'A', 71.03711},  {'S', 87.03203},  {'P', 97.05276},
                 {'V', 99.06841},  {'T', 101.04768}, {'C', 103.00919}, {'L', 113.08406},
                 {'I', 113.08406}, {'N', 114.04293}, {'D', 115.02694}, {'Q', 128.05858},
                 {'K', 128.09496}, {'E', 129.04259}, {'M', 131.04049}, {'H', 137.05891},
                 {'F', 147.06841}, {'R', 156.10111}, {'Y', 163.06333}, {'W', 186.07931}};
    for (const Case& c : cases) {
        Composition r;
        ASSERT_TRUE(residueComposition(c.aa, r)) << c.aa;
        // The reference masses are rounded to five decimals and may be off by 5e-6, so the
        // tolerance lies just above that.
        EXPECT_NEAR(monoisotopicMass(r), c.mass, 6e-6) << c.aa;
    }
    // A failed lookup must leave the caller's composition alone. Lower-case letters and the
    // terminating zero are refused as well.
    Composition untouched{1, 2, 3, 4, 5};
    for (char bad : {'B', 'J', 'O', 'U', 'X', 'Z', 'a', 'g', '*', '\0'}) {
        EXPECT_FALSE(residueComposition(bad, untouched)) << static_cast<int>(bad);
        EXPECT_EQ(untouched, (Composition{1, 2, 3, 4, 5}));
    }
}

TEST(Residues, PeptideIsItsResiduesPlusWater) {
    Composition p;
    ASSERT_TRUE(peptideComposition("PEPTIDE", p));
    // The residues add up to C34 H51 N7 O14, and one water brings that to H53 and O15.
    EXPECT_EQ(p, (Composition{34, 53, 7, 15, 0}));
    EXPECT_NEAR(monoisotopicMass(p), 799.359964, 1e-6);
    ASSERT_TRUE(peptideComposition("G", p));
    EXPECT_EQ(p, (Composition{2, 5, 1, 2, 0}));  // glycine
    Composition untouched{9, 9, 9, 9, 9};
    // An empty sequence is an error, not a lone water molecule, and one bad letter anywhere fails
    // the whole peptide without a partial result.
    for (const char* bad : {"", "PEPTIDEX", "peptide", "PEP TIDE"}) {
        EXPECT_FALSE(peptideComposition(bad, untouched)) << bad;
        EXPECT_EQ(untouched, (Composition{9, 9, 9, 9, 9}));
    }
}

// The first three aggregated peaks in closed form: with r1, r2 the shares of
// an element's +1 and +2 isotopes over its lightest one, M+1/M = sum n r1 and
// M+2/M = sum n r2 + ((sum n r1)^2 - sum n r1^2) / 2.
struct ClosedForm {
    // The shares of the first three peaks, and the mean mass of the second one.
    double p0, p1, p2, mass1;
};
// An independent reference for isotopeDistribution that needs no convolution. The composition must
// contain at least one atom, because the mean mass of the second peak divides by s1.
ClosedForm closedForm(const Composition& comp) {
    using isotopes::Element;
    const Element els[] = {Element::C, Element::H, Element::N, Element::O, Element::S};
    const int counts[] = {comp.c, comp.h, comp.n, comp.o, comp.s};
    double logP0 = 0, s1 = 0, s1sq = 0, s2 = 0, shift1 = 0;
    for (int e = 0; e < 5; ++e) {
        const isotopes::ElementIsotopes iso = isotopes::elementIsotopes(els[e]);
        const double r1 = iso.abundance[1] / iso.abundance[0];
        // Elements whose list ends at the +1 isotope contribute nothing here.
        const double r2 = iso.abundance.size() > 2 ? iso.abundance[2] / iso.abundance[0] : 0.0;
        logP0 += counts[e] * std::log(iso.abundance[0]);
        s1 += counts[e] * r1;
        // Subtracting this leaves pairs of different atoms, since one atom cannot carry two +1
        // isotopes at once. For two atoms of one element, (4 - 2) / 2 gives the single pair.
        s1sq += counts[e] * r1 * r1;
        s2 += counts[e] * r2;
        // Each way of reaching +1 adds its own mass step, weighted by its likelihood; dividing by
        // s1 at the end gives the mean step.
        shift1 += counts[e] * r1 * (iso.mass[1] - iso.mass[0]);
    }
    const double p0 = std::exp(logP0);
    return {p0, p0 * s1, p0 * (s2 + (s1 * s1 - s1sq) / 2), monoisotopicMass(comp) + shift1 / s1};
}

TEST(Distribution, FirstPeaksMatchTheClosedForm) {
    const char* peptides[] = {"PEPTIDE", "SAMPLER", "MCWHKKYYRR", "GG"};
    for (const char* seq : peptides) {
        Composition comp;
        ASSERT_TRUE(peptideComposition(seq, comp));
        // A floor of 0 and room for 40 peaks leave practically nothing out, which the check that
        // the shares add up to 1 relies on.
        const IsotopeDistribution d = isotopeDistribution(comp, 0.0, 40);
        const ClosedForm cf = closedForm(comp);
        ASSERT_GE(d.abundance.size(), 3u) << seq;
        EXPECT_NEAR(d.abundance[0], cf.p0, 1e-12) << seq;
        EXPECT_NEAR(d.abundance[1], cf.p1, 1e-12) << seq;
        EXPECT_NEAR(d.abundance[2], cf.p2, 1e-12) << seq;
        EXPECT_NEAR(d.mass[0], monoisotopicMass(comp), 1e-9) << seq;
        EXPECT_NEAR(d.mass[1], cf.mass1, 1e-9) << seq;
        const double sum = std::accumulate(d.abundance.begin(), d.abundance.end(), 0.0);
        EXPECT_NEAR(sum, 1.0, 1e-12) << seq;
    }
    // PEPTIDE by hand: 0.9893^34 * 0.999885^53 * 0.99636^7 * 0.99757^15.
    Composition pep{34, 53, 7, 15, 0};
    EXPECT_NEAR(isotopeDistribution(pep).abundance[0], 0.6480, 5e-4);
}

TEST(Distribution, SulfurAddsItsPlusTwoAndPlusFourIsotopes) {
    // H2S: the +2 peak is mostly 34S, the +4 peak only 36S (and 34S with two 2H).
    const IsotopeDistribution d = isotopeDistribution({0, 2, 0, 0, 1}, 0.0, 10);
    // The two hydrogens add at most 2 and the sulfur at most 4, which makes steps 0 to 6. The
    // length is set by the molecule here, not by the limit of 10.
    ASSERT_EQ(d.abundance.size(), 7u);
    EXPECT_NEAR(d.abundance[2] / d.abundance[0], 0.0425 / 0.9499, 1e-5);
    EXPECT_NEAR(d.abundance[4] / d.abundance[0], 0.0001 / 0.9499, 1e-7);
    EXPECT_NEAR(d.mass[4], 35.96708076 + 2 * 1.00782503207, 1e-4);
}

TEST(Distribution, CutsAtTheFloorAndTheCount) {
    Composition comp;
    ASSERT_TRUE(peptideComposition("MCWHKKYYRRLLDEFGHIKLMNPQRSTVWY", comp));
    const IsotopeDistribution full = isotopeDistribution(comp, 0.0, 64);
    const double top = *std::max_element(full.abundance.begin(), full.abundance.end());
    // The floor is relative to the highest peak. The last peak kept must reach it and those cut
    // off behind must lie under it. Comparing index by index with the full distribution shows that
    // nothing is removed in front and that the kept shares are not rescaled.
    for (double floor : {0.5, 0.1, 0.01, 1e-4}) {
        const IsotopeDistribution d = isotopeDistribution(comp, floor, 64);
        const std::size_t n = d.abundance.size();
        ASSERT_GE(n, 1u);
        EXPECT_GE(d.abundance[n - 1], floor * top) << floor;
        for (std::size_t k = n; k < full.abundance.size(); ++k)
            EXPECT_LT(full.abundance[k], floor * top) << floor << " " << k;
        for (std::size_t k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(d.abundance[k], full.abundance[k]);
    }
    // The count limit applies even without a floor. A limit of 0 or a negative atom count gives an
    // empty distribution, while a molecule without atoms gives one peak with the full share.
    EXPECT_EQ(isotopeDistribution(comp, 0.0, 3).abundance.size(), 3u);
    EXPECT_TRUE(isotopeDistribution(comp, 0.0, 0).abundance.empty());
    EXPECT_TRUE(isotopeDistribution({-1, 2, 0, 0, 0}).abundance.empty());
    const IsotopeDistribution nothing = isotopeDistribution({});
    ASSERT_EQ(nothing.abundance.size(), 1u);
    EXPECT_EQ(nothing.abundance[0], 1.0);
}

TEST(Averagine, CompositionMakesUpTheMassWithHydrogen) {
    // 1000 Da: 9.0046 units give C44 H70 N12 O13 S0; the 25.5 Da still
    // missing (mostly the rounded-away sulfur) is 25 hydrogen atoms.
    EXPECT_EQ(averagineComposition(1000.0), (Composition{44, 95, 12, 13, 0}));
    for (double m : {300.0, 1000.0, 2000.0, 4321.5, 12000.0}) {
        // Hydrogen fills the gap in whole atoms, so the nearest count misses the mass by at most
        // half an atom, about 0.504 Da.
        EXPECT_LE(std::fabs(monoisotopicMass(averagineComposition(m)) - m), kMassH / 2) << m;
    }
    // Zero, negative and NaN masses give the empty composition, and a very small mass must not end
    // with a negative hydrogen count.
    EXPECT_EQ(averagineComposition(0.0), Composition{});
    EXPECT_EQ(averagineComposition(-5.0), Composition{});
    EXPECT_EQ(averagineComposition(std::nan("")), Composition{});
    EXPECT_GE(averagineComposition(1.0).h, 0);
}

TEST(Averagine, MonoisotopicShareFallsWithMass) {
    // Averagine peptides: the monoisotopic peak is the largest up to about
    // 1.8 kDa and has about 57 % of the molecules at 1 kDa, 32 % at 2 kDa.
    struct Case {
        double mass;
        double share;
        int apex;
    } cases[] = {{1000.0, 0.57, 0}, {2000.0, 0.32, 1}, {5000.0, 0.06, 3}};
    for (const Case& c : cases) {
        const Composition comp = averagineComposition(c.mass);
        const IsotopeDistribution d = isotopeDistribution(comp);
        EXPECT_NEAR(d.abundance[0], c.share, 0.015) << c.mass;
        // The tabulated shares are rounded figures, so the exact check is the one against the
        // closed form.
        EXPECT_NEAR(d.abundance[0], closedForm(comp).p0, 1e-12) << c.mass;
        const auto apex = std::max_element(d.abundance.begin(), d.abundance.end());
        EXPECT_EQ(apex - d.abundance.begin(), c.apex) << c.mass;
    }
}

TEST(Averagine, TableHoldsTheScaledDistributionOfEveryGridMass) {
    const AveragineTable table(6000.0, 1.0, 1e-3, 48);
    // Steps of 37 land on whole masses, which are grid points of the table, so no rounding of the
    // mass enters this comparison.
    for (double m = 0.0; m <= 6000.0; m += 37.0) {
        const IsotopePattern pat = table.at(m);
        const IsotopeDistribution d = isotopeDistribution(averagineComposition(m), 1e-3, 48);
        ASSERT_EQ(pat.count, static_cast<int>(d.abundance.size())) << m;
        const auto top = std::max_element(d.abundance.begin(), d.abundance.end());
        EXPECT_EQ(pat.apex, top - d.abundance.begin()) << m;
        // The table stores heights relative to the highest peak, so the distribution is divided by
        // its own maximum before comparing.
        for (int k = 0; k < pat.count; ++k)
            EXPECT_NEAR(pat.abundance[k], d.abundance[static_cast<std::size_t>(k)] / *top, 1e-6)
                << m << " " << k;
    }
    // Nearest grid point, clamped to the grid at both ends.
    EXPECT_EQ(table.at(1000.4).abundance, table.at(1000.0).abundance);
    EXPECT_EQ(table.at(1000.6).abundance, table.at(1001.0).abundance);
    EXPECT_EQ(table.at(-3.0).abundance, table.at(0.0).abundance);
    // NaN is treated like a mass below the grid and takes the first entry.
    EXPECT_EQ(table.at(std::nan("")).abundance, table.at(0.0).abundance);
    EXPECT_EQ(table.at(1e9).abundance, table.at(6000.0).abundance);
}

}  // namespace
