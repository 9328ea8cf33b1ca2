// Simulated sequences: their masses hit the targets asked for, they look
// tryptic, their composition is that of proteins, and their fragment ions
// add up to the peptide.

#include "SimPeptides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kProton = 1.00727649;

TEST(SimPeptides, SequencesReachTheirTargetMassAndHaveTheCompositionOfProteins) {
    Rng rng(11);
    std::string seq;
    std::map<char, long> counts;
    long residues = 0;
    for (int i = 0; i < 4000; ++i) {
        const double target = rng.logUniform(500, 9000);
        sim::buildSequence(rng, target, seq);
        ASSERT_GE(seq.size(), 2u) << target;
        const double mass = sim::sequenceMass(seq);
        ASSERT_GE(mass, target) << seq;
        ASSERT_LT(mass, target + 215) << seq;
        // One residue fewer, with a lysine in its place, would stay below it.
        ASSERT_LT(sim::sequenceMass(seq.substr(0, seq.size() - 2) + "K"), target) << seq;
        ASSERT_TRUE(seq.back() == 'K' || seq.back() == 'R') << seq;
        for (size_t k = 0; k + 1 < seq.size(); ++k) ++counts[seq[k]];
        residues += static_cast<long>(seq.size()) - 1;
    }
    // Inside the sequences: the protein composition, with lysine and arginine
    // only as missed cleavages (8 % of their share).
    auto share = [&](char c) { return 100.0 * static_cast<double>(counts[c]) / residues; };
    const double inner = 100 - 0.92 * (5.84 + 5.53);
    EXPECT_NEAR(share('L'), 100 * 9.66 / inner, 0.3);
    EXPECT_NEAR(share('A'), 100 * 8.25 / inner, 0.3);
    EXPECT_NEAR(share('W'), 100 * 1.08 / inner, 0.15);
    EXPECT_NEAR(share('K'), 100 * 0.08 * 5.84 / inner, 0.15);
    EXPECT_EQ(counts.size(), 20u);
}

TEST(SimPeptides, NearSequencesComeCloseToTheirTarget) {
    Rng rng(2);
    std::string seq;
    double sum = 0;
    for (int i = 0; i < 100; ++i) {
        const double target = rng.uniform(800, 6000);
        sim::nearSequence(rng, target, 256, seq);
        const double d = std::fabs(sim::sequenceMass(seq) - target);
        EXPECT_LT(d, 10) << target;
        sum += d;
    }
    EXPECT_LT(sum / 100, 1.5);
}

TEST(SimPeptides, SameSeedSameSequences) {
    Rng a(5);
    Rng b(5);
    std::string sa;
    std::string sb;
    for (int i = 0; i < 50; ++i) {
        sim::buildSequence(a, 2500, sa);
        sim::buildSequence(b, 2500, sb);
        ASSERT_EQ(sa, sb);
    }
}

TEST(SimPeptides, MassesOfSequences) {
    // Water and residues, by hand: G 57.02146, K 128.09496, R 156.10111.
    EXPECT_NEAR(sim::sequenceMass("GK"), 18.01056 + 57.02146 + 128.09496, 1e-4);
    EXPECT_NEAR(sim::sequenceMass("GGR"), 18.01056 + 2 * 57.02146 + 156.10111, 1e-4);
    EXPECT_EQ(sim::sequenceMass(""), 0.0);
    EXPECT_EQ(sim::sequenceMass("GXK"), 0.0);
    deconv::Composition c;
    ASSERT_TRUE(deconv::peptideComposition("MCK", c));
    EXPECT_EQ(sim::formulaOf(c), "C14H28N4O4S2");
}

TEST(SimPeptides, ComplementaryFragmentsAddUpToThePeptide) {
    const std::string seq = "PEPTIDEMCK";
    const double m = sim::sequenceMass(seq);
    std::vector<sim::FragmentIon> ions;
    sim::fragmentIons(seq, 2, ions);
    const size_t n = seq.size();
    ASSERT_EQ(ions.size(), (n - 1) * 2 * 2);
    using Key = std::pair<int, int>;  // (length, charge)
    std::map<Key, double> b;          // m/z
    std::map<Key, double> y;
    for (const sim::FragmentIon& f : ions) (f.y ? y : b)[Key(f.length, f.charge)] = f.mz;
    // b1 of P is the residue and a proton.
    EXPECT_NEAR(b[Key(1, 1)], 97.05276 + kProton, 1e-4);
    for (int len = 1; len < static_cast<int>(n); ++len) {
        const double bm = b[Key(len, 1)] - kProton;
        const double ym = y[Key(static_cast<int>(n) - len, 1)] - kProton;
        EXPECT_NEAR(bm + ym, m, 1e-6) << len;
        EXPECT_NEAR(b[Key(len, 2)], (bm + 2 * kProton) / 2, 1e-9);
    }
    sim::fragmentIons("K", 1, ions);
    EXPECT_TRUE(ions.empty());
}

}  // namespace
