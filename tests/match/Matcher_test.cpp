// The precursor tests on stores built in memory: lookup table, exact and wide
// tests with their boundaries, the indexed wide test against the full walk,
// merging of duplicates and the charge states of a match.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Matcher_internal.h"

using matching::kProtonMass;
using matching::PrecursorIndex;

namespace {

realPep pep(int charge, double monoMass, double basePeak, float firstRT, float lastRT,
            float bestIntensity = 1.0f) {
    realPep p{};
    p.charge = charge;
    p.monoMass = monoMass;
    p.basePeak = basePeak;
    p.firstRTime = firstRT;
    p.lastRTime = lastRT;
    p.bestRTime = (firstRT + lastRT) / 2;
    p.bestIntensity = bestIntensity;
    p.sumIntensity = bestIntensity * 3;
    return p;
}

// A store sorted by base peak, as the matcher sorts it before building the index.
cPersistPep storeOf(std::vector<realPep> peps) {
    std::stable_sort(peps.begin(), peps.end(),
                     [](const realPep& a, const realPep& b) { return a.basePeak < b.basePeak; });
    cPersistPep s;
    for (realPep& p : peps) s.add(p);
    return s;
}

double mzOf(int z, double mono) {
    return (mono + z * kProtonMass) / z;
}

std::vector<int> exact(PrecursorIndex& idx, double mz, double rt, double ppm) {
    std::vector<int> out;
    idx.exactTest(mz, rt, ppm, out);
    return out;
}

std::vector<int> wide(PrecursorIndex& idx, double mz, double rt) {
    std::vector<int> out;
    idx.wideTest(mz, rt, out);
    return out;
}

}  // namespace

TEST(LookupTable, FirstPeptideNotBelowEachWholeMzElseLast) {
    cPersistPep s = storeOf({pep(2, 0, 400.2, 0, 1), pep(2, 0, 500.0, 0, 1), pep(2, 0, 500.9, 0, 1),
                             pep(2, 0, 700.0, 0, 1)});
    PrecursorIndex idx(s, 0.5);
    const std::vector<int>& t = idx.table();
    ASSERT_EQ(t.size(), 8001u);
    struct Case {
        int m;
        int pos;
    } cases[] = {{0, 0}, {400, 0}, {401, 1}, {500, 1}, {501, 3}, {700, 3}, {701, 3}, {8000, 3}};
    for (const Case& c : cases) EXPECT_EQ(t[c.m], c.pos) << "m " << c.m;
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
}

TEST(LookupTable, EmptyStoreMatchesNothing) {
    cPersistPep s;
    PrecursorIndex idx(s, 0.5);
    EXPECT_TRUE(idx.table().empty());
    std::vector<int> m;
    EXPECT_EQ(idx.match(500.0, 10.0, 10.0, false, m), 0);
    EXPECT_TRUE(m.empty());
}

TEST(ExactTest, VisitsTableEntriesAroundNearestWholeMz) {
    // With an unbounded tolerance the passes show which positions were visited.
    cPersistPep s =
        storeOf({pep(2, 0, 698.7, 0, 100), pep(2, 0, 699.2, 0, 100), pep(2, 0, 700.3, 0, 100),
                 pep(2, 0, 701.4, 0, 100), pep(2, 0, 702.2, 0, 100), pep(2, 0, 702.9, 0, 100)});
    PrecursorIndex idx(s, 0.5);
    EXPECT_EQ(exact(idx, 700.49, 50, 1e12), (std::vector<int>{1, 2, 3}));  // k 700
    EXPECT_EQ(exact(idx, 700.5, 50, 1e12), (std::vector<int>{2, 3, 4}));   // k 701
}

TEST(ExactTest, ToleranceAndRetentionEdgesAreStrict) {
    const double mz = 650.321;
    const double bp = 650.3275;
    cPersistPep s = storeOf({pep(2, 1298.63, bp, 10.0f, 12.0f)});
    PrecursorIndex idx(s, 0.5);
    const double d = std::fabs((bp - mz) / mz * 1000000.0);
    EXPECT_TRUE(exact(idx, mz, 11, d).empty());
    EXPECT_EQ(exact(idx, mz, 11, std::nextafter(d, 1e9)).size(), 1u);
    // The same on the other side of the base peak.
    const double mz2 = bp + (bp - mz);
    const double d2 = std::fabs((bp - mz2) / mz2 * 1000000.0);
    EXPECT_TRUE(exact(idx, mz2, 11, d2).empty());
    EXPECT_EQ(exact(idx, mz2, 11, std::nextafter(d2, 1e9)).size(), 1u);

    struct Case {
        double rt;
        bool pass;
    } cases[] = {{9.5, false},
                 {std::nextafter(9.5, 10.0), true},
                 {12.5, false},
                 {std::nextafter(12.5, 0.0), true}};
    for (const Case& c : cases) {
        EXPECT_EQ(exact(idx, bp, c.rt, 10).size(), c.pass ? 1u : 0u) << "rt " << c.rt;
        EXPECT_EQ(wide(idx, mzOf(2, 1298.63), c.rt).size(), c.pass ? 1u : 0u) << "rt " << c.rt;
    }
}

// A NaN base peak in the store (sorted after every number) rules out the
// bisection, so the exact test walks the table's range instead; there too an
// error equal to the tolerance fails, on both sides of the base peak, and the
// NaN peptide passes at no tolerance.
TEST(ExactTest, ToleranceEdgeIsStrictInAStoreWithANaNBasePeak) {
    const double bp = 650.3275;
    cPersistPep s;
    for (double b : {double(NAN), bp, 650.9}) {
        realPep p = pep(2, 1298.63, b, 10.0f, 12.0f);
        s.add(p);
    }
    s.sortBasePeak();
    ASSERT_EQ(s.at(0).basePeak, bp);
    ASSERT_TRUE(std::isnan(s.at(2).basePeak));
    PrecursorIndex idx(s, 0.5);
    for (double mz : {650.321, bp + (bp - 650.321)}) {
        const double d = std::fabs((bp - mz) / mz * 1000000.0);
        SCOPED_TRACE(mz);
        std::vector<int> full;
        idx.exactTestFull(mz, 11, d, full);
        EXPECT_TRUE(exact(idx, mz, 11, d).empty());
        EXPECT_TRUE(full.empty());
        const double above = std::nextafter(d, 1e9);
        full.clear();
        idx.exactTestFull(mz, 11, above, full);
        EXPECT_EQ(exact(idx, mz, 11, above), (std::vector<int>{0}));
        EXPECT_EQ(full, (std::vector<int>{0}));
    }
    EXPECT_EQ(exact(idx, 650.5, 11, 1e12), (std::vector<int>{0, 1}));
}

TEST(ExactTest, PrecursorOutsideTableRangeIsLeftToWideTest) {
    // k = 8000 lies beyond the entries that the exact test can read around it.
    const double mono = 8000.0 - kProtonMass;
    cPersistPep s = storeOf({pep(1, mono, 8000.0, 0, 100)});
    PrecursorIndex idx(s, 0.5);
    std::vector<int> m;
    EXPECT_EQ(idx.match(8000.0, 50, 10, false, m), 1);
    EXPECT_EQ(idx.match(8000.0, 50, 10, true, m), 0);
    // k = 7999 still runs it, and with both tests the peptide passes twice.
    EXPECT_EQ(idx.match(7999.4, 50, 1e6, false, m), 1);  // wide window 7999.95..8003.1
    EXPECT_EQ(idx.match(8000.0 - 0.6, 50, 1e3, true, m), 1);
    for (double bad : {0.0, 0.4, -5.0, double(NAN), double(INFINITY)})
        EXPECT_EQ(idx.match(bad, 50, 1e12, false, m), 0);
}

TEST(WideTest, WindowEdgesByCharge) {
    const double mono = 1500.0;
    struct Case {
        int z;
        double offset;  // from the theoretical m/z
        bool pass;
    } cases[] = {
        {1, -0.049, true}, {1, -0.051, false}, {1, 3.099, true},   {1, 3.101, false},
        {2, 2.099, true},  {2, 2.101, false},  {3, 1.049, true},   {3, 1.051, false},
        {4, 1.049, true},  {4, 1.051, false},  {5, 0.049, true},   {5, 0.051, false},
        {6, 0.049, true},  {6, -0.049, true},  {6, -0.051, false},
    };
    for (const Case& c : cases) {
        cPersistPep s = storeOf({pep(c.z, mono, 0.0, 0, 100)});
        PrecursorIndex idx(s, 0.5);
        double mz = mzOf(c.z, mono) + c.offset;
        std::vector<int> full;
        idx.wideTestFull(mz, 50, full);
        EXPECT_EQ(wide(idx, mz, 50).size(), c.pass ? 1u : 0u)
            << "z " << c.z << " offset " << c.offset;
        EXPECT_EQ(full.size(), c.pass ? 1u : 0u) << "z " << c.z << " offset " << c.offset;
    }
    // The exact lower edge itself fails.
    cPersistPep s = storeOf({pep(3, mono, 0.0, 0, 100)});
    PrecursorIndex idx(s, 0.5);
    EXPECT_TRUE(wide(idx, mzOf(3, mono) - 0.05, 50).empty());
}

TEST(WideTest, ChargeBelowOneTakesPartInNeitherTest) {
    cPersistPep s = storeOf({pep(0, 999.0, 1000.0, 0, 100), pep(-2, 1000.0, 1000.0, 0, 100)});
    PrecursorIndex idx(s, 0.5);
    std::vector<int> m;
    EXPECT_EQ(idx.match(1000.0, 50, 1e6, false, m), 0);
    idx.wideTestFull(1000.0, 50, m);
    EXPECT_TRUE(m.empty());
}

TEST(WideTest, PrecursorOnlySkipsWindowMatch) {
    // Inside the charge-2 window but 400 ppm from the base peak.
    const double mono = 1000.0;
    cPersistPep s = storeOf({pep(2, mono, mzOf(2, mono), 0, 100)});
    PrecursorIndex idx(s, 0.5);
    std::vector<int> m;
    double mz = mzOf(2, mono) + 0.2;
    EXPECT_EQ(idx.match(mz, 50, 10, true, m), 0);
    EXPECT_EQ(idx.match(mz, 50, 10, false, m), 1);
    // On the base peak both tests pass: the same position twice.
    EXPECT_EQ(idx.match(mzOf(2, mono), 50, 10, false, m), 2);
    EXPECT_EQ(m, (std::vector<int>{0, 0}));
}

// The indexed tests give the passes of the full walks, in the same order, on many
// generated stores: crowded and sparse m/z, all charges (including invalid ones),
// equal masses, short and very long elution times, odd retention-time
// tolerances, precursors and times on and around window edges.
TEST(IndexedTests, AgreeWithFullWalksOnGeneratedRuns) {
    std::mt19937_64 rng(20091105);
    long long widePasses = 0;
    long long exactPasses = 0;
    bool sawBins = false;
    bool sawSpread = false;
    const double tolerances[] = {0.0, 0.25, 0.5, 0.75, 40.0, -0.5, INFINITY, NAN};
    for (int run = 0; run < 200; ++run) {
        int n = std::uniform_int_distribution<int>(0, run < 20 ? 5 : 400)(rng);
        double lo = 300 + std::uniform_real_distribution<double>(0, 500)(rng);
        double span = std::uniform_real_distribution<double>(0.5, run % 3 == 0 ? 5 : 1500)(rng);
        std::vector<realPep> peps;
        for (int i = 0; i < n; ++i) {
            int z = std::uniform_int_distribution<int>(-1, 9)(rng);
            double mz = lo + std::uniform_real_distribution<double>(0, span)(rng);
            if (i > 0 && rng() % 8 == 0)
                mz = mzOf(peps.back().charge < 1 ? 1 : peps.back().charge, peps.back().monoMass);
            int zz = z < 1 ? 1 : z;
            double mono = mz * zz - zz * kProtonMass;
            float first = std::uniform_real_distribution<float>(0, 100)(rng);
            float last = first + std::uniform_real_distribution<float>(0, 3)(rng);
            if (rng() % 20 == 0) last = first + std::uniform_real_distribution<float>(0, 100)(rng);
            if (rng() % 40 == 0) last = first;
            double bp = mz + 0.5 * (rng() % 3) / zz;
            if (i > 0 && rng() % 10 == 0) bp = peps.back().basePeak * (1 + 1e-5 * (rng() % 3));
            peps.push_back(pep(z, mono, bp, first, last));
        }
        cPersistPep s = storeOf(peps);
        double rtTol = run < 150 ? tolerances[run % 4] : tolerances[run % 8];
        PrecursorIndex idx(s, rtTol);
        sawBins = sawBins || idx.layout().bins > 1;
        sawSpread = sawSpread || (idx.layout().spread > 0 && idx.layout().binned > 0);
        for (int q = 0; q < 200; ++q) {
            double mz;
            double rt = std::uniform_real_distribution<double>(-1, 103)(rng);
            double ppm = q % 5 == 0 ? 1e4 : 15.0;
            if (n > 0 && q % 2 == 0) {
                const realPep& p = s.at(static_cast<unsigned>(rng() % n));
                double lower, upper;
                if (q % 3 == 0) {
                    mz = p.basePeak *
                         (1 + 1e-6 * std::uniform_real_distribution<double>(-20, 20)(rng));
                } else if (matching::wideWindow(p, lower, upper)) {
                    double edges[] = {lower, upper, std::nextafter(lower, 1e9),
                                      std::nextafter(upper, 0.0)};
                    mz = edges[q / 2 % 4];
                } else {
                    mz = p.basePeak;
                }
                double t[] = {p.firstRTime - rtTol, p.lastRTime + rtTol,
                              std::nextafter(p.firstRTime - rtTol, 1e9),
                              std::nextafter(p.lastRTime + rtTol, -1e9), p.firstRTime};
                rt = t[rng() % 5];
            } else {
                mz = lo - 4 + std::uniform_real_distribution<double>(0, span + 8)(rng);
            }
            std::vector<int> a;
            std::vector<int> b;
            idx.wideTest(mz, rt, a);
            idx.wideTestFull(mz, rt, b);
            ASSERT_EQ(a, b) << "wide: run " << run << " mz " << mz << " rt " << rt;
            widePasses += static_cast<long long>(a.size());
            a.clear();
            b.clear();
            idx.exactTest(mz, rt, ppm, a);
            idx.exactTestFull(mz, rt, ppm, b);
            ASSERT_EQ(a, b) << "exact: run " << run << " mz " << mz << " rt " << rt;
            exactPasses += static_cast<long long>(a.size());
        }
    }
    // The comparisons saw real passes and every layout, not only empty lists.
    EXPECT_GT(widePasses, 1000);
    EXPECT_GT(exactPasses, 1000);
    EXPECT_TRUE(sawBins);
    EXPECT_TRUE(sawSpread);
}

// Base peaks out of order or NaN (a store the index was not meant for) still get
// the plain walk's answer from the exact test.
TEST(ExactTest, UnorderedOrNaNBasePeaksFallBackToTheWalk) {
    for (double odd : {double(NAN), 499.9}) {
        cPersistPep s;
        for (double bp : {500.0, 500.001, odd, 500.002, 500.003}) {
            realPep p = pep(2, 998.0, bp, 0, 100);
            s.add(p);
        }
        PrecursorIndex idx(s, 0.5);
        for (double mz : {500.0, 500.0015, 499.9, 500.003}) {
            std::vector<int> a;
            std::vector<int> b;
            idx.exactTest(mz, 50, 5, a);
            idx.exactTestFull(mz, 50, 5, b);
            EXPECT_EQ(a, b) << "odd " << odd << " mz " << mz;
        }
    }
}

TEST(Merge, TwoDecimalTwinsKeepTheMoreIntenseAndTheEarlierInATie) {
    // M+H 1001.00827649 and 1001.01127649 both print as 1001.01.
    cPersistPep s;
    realPep a = pep(2, 1000.001, 500, 0, 1, 5.0f);
    realPep b = pep(2, 1000.004, 501, 0, 1, 9.0f);
    realPep c = pep(3, 1000.001, 502, 0, 1, 1.0f);    // other charge
    realPep d = pep(2, 1000.001, 503, 0, 1, 9.0f);    // ties with b
    realPep e = pep(2, 1000.0149, 504, 0, 1, 99.0f);  // prints 1001.02
    for (realPep* p : {&a, &b, &c, &d, &e}) s.add(*p);
    struct Case {
        std::vector<int> in;
        std::vector<int> out;
    } cases[] = {
        {{0, 1}, {1}},              // the greater bestIntensity survives, in the first place
        {{1, 0}, {1}},              // the earlier survives when it is the greater
        {{1, 3}, {1}},              // tie: the earlier
        {{0, 2}, {0, 2}},           // different charges stay apart
        {{0, 4}, {0, 4}},           // different two-decimal text
        {{0, 0}, {0}},              // one peptide passing both tests
        {{0, 2, 1, 0, 3}, {1, 2}},  // several folded into the first place
        {{2, 0, 2, 4, 0}, {2, 0, 4}},
    };
    for (const Case& cs : cases) {
        std::vector<int> m = cs.in;
        matching::mergeMatches(s, m);
        EXPECT_EQ(m, cs.out);
    }
}

TEST(ChargeStates, MgfGetsMzAndOthersGetMhWithExtendedState) {
    cPersistPep s;
    realPep p2 = pep(2, 1000.0, 501.0, 10, 12, 7.0f);
    realPep p3 = pep(3, 2000.0, 667.0, 10, 12, 2.0f);
    s.add(p2);
    s.add(p3);

    Spectrum sp;
    sp.addZState(2, 1234.5);
    sp.addZState(3, 1851.2);
    sp.addEZState(4, 99.0, 1.0f, 2.0f);
    matching::setChargeStates(sp, s, {0, 1}, false);
    ASSERT_EQ(sp.sizeZ(), 2);
    EXPECT_EQ(sp.atZ(0).z, 2);
    EXPECT_DOUBLE_EQ(sp.atZ(0).mh, 1001.00727649);
    EXPECT_EQ(sp.atZ(1).z, 3);
    EXPECT_DOUBLE_EQ(sp.atZ(1).mh, 2001.00727649);
    ASSERT_EQ(sp.sizeEZ(), 3);
    EXPECT_EQ(sp.atEZ(0).z, 4);  // read from the data file, kept in front
    EXPECT_EQ(sp.atEZ(1).z, 2);
    EXPECT_DOUBLE_EQ(sp.atEZ(1).mh, 1001.00727649);
    EXPECT_EQ(sp.atEZ(1).peakRTime, p2.bestRTime);
    EXPECT_EQ(sp.atEZ(1).peakArea, p2.sumIntensity);

    Spectrum mg;
    mg.addZState(1, 500.0);
    matching::setChargeStates(mg, s, {0}, true);
    ASSERT_EQ(mg.sizeZ(), 1);
    EXPECT_EQ(mg.atZ(0).z, 2);
    EXPECT_DOUBLE_EQ(mg.atZ(0).mh, 501.00727649);
    EXPECT_EQ(mg.sizeEZ(), 0);
}

// The grouped merge of long lists against the pairwise folding, on generated lists
// full of twins, ties and charges mixed.
TEST(Merge, GroupedPassAgreesWithPairwiseFolding) {
    std::mt19937_64 rng(7);
    cPersistPep s;
    for (int i = 0; i < 300; ++i) {
        int z = 1 + static_cast<int>(rng() % 3);
        double mono = 1000.0 + 0.004 * static_cast<double>(rng() % 40);
        float best = static_cast<float>(rng() % 5);
        if (i == 17) best = NAN;
        realPep p = pep(z, mono, 500, 0, 1, best);
        s.add(p);
    }
    for (int run = 0; run < 300; ++run) {
        size_t n = 2 + rng() % 120;
        std::vector<int> a(n);
        for (int& x : a) x = static_cast<int>(rng() % (run % 2 ? 300 : 20));
        std::vector<int> b = a;
        matching::mergeMatchesPairwise(s, a);
        matching::mergeMatchesGrouped(s, b);
        ASSERT_EQ(a, b) << "run " << run;
    }
}

// The data file's states after the matched ones, unless a matched peptide has
// the same charge and the same two-decimal M+H; for MGF as m/z at their charge.
TEST(ChargeStates, KeptDataStatesSkipTwinsOfMatchedOnes) {
    cPersistPep s;
    realPep p = pep(2, 1000.0, 501.0, 10, 12, 7.0f);  // M+H 1001.00727649, "1001.01"
    s.add(p);
    const std::vector<ZState> data = {
        {2, 1001.0149},  // prints 1001.01 like the match: dropped
        {2, 1001.0151},  // 1001.02: kept
        {3, 1001.01},    // same text, other charge: kept
        {0, 55.0},       // no charge: dropped
        {3, 1500.5},
    };
    for (bool mgf : {false, true}) {
        SCOPED_TRACE(mgf);
        Spectrum sp;
        matching::setChargeStates(sp, s, {0}, mgf);
        matching::keepDataStates(sp, s, {0}, data, mgf);
        ASSERT_EQ(sp.sizeZ(), 4);
        const int charges[] = {2, 2, 3, 3};
        const double mh[] = {1001.00727649, 1001.0151, 1001.01, 1500.5};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(sp.atZ(i).z, charges[i]);
            const int z = charges[i];
            EXPECT_DOUBLE_EQ(sp.atZ(i).mh, mgf ? (mh[i] + (z - 1) * kProtonMass) / z : mh[i]) << i;
        }
    }
}

// The lattice form of the wide test: a peptide in whose window the precursor
// lies passes only when the precursor is within the ppm tolerance of one of
// its isotope peaks inside the window; the exact test is unchanged.
TEST(WideTest, LatticeKeepsOnlyPrecursorsOnAnIsotopePeak) {
    const double mono = 1500.0;
    struct Case {
        int z;
        double mz;  // offset from the monoisotopic m/z, in isotope steps of that charge
        double ppmOff;
        bool window;   // passes the window form
        bool lattice;  // passes the lattice form
    };
    const Case cases[] = {
        {2, 0.0, 0.0, true, true},    {2, 1.0, 4.0, true, true},   {2, 2.0, -9.0, true, true},
        {2, 1.0, 11.0, true, false},  {2, 0.66, 0.0, true, false}, {2, 0.5, 0.0, true, false},
        {3, 1.0, 0.0, true, true},    {3, 0.34, 0.0, true, false}, {1, 3.0, 0.0, true, true},
        {2, -0.05, 0.0, true, false}, {4, 1.0, 0.0, true, true},   {5, 1.0, 0.0, false, false},
    };
    for (const Case& c : cases) {
        cPersistPep s = storeOf({pep(c.z, mono, mzOf(c.z, mono) + 40.0, 10, 20)});
        const double mz0 = mzOf(c.z, mono) + c.mz * kIsotopeStep / c.z;
        const double mz = mz0 * (1.0 + c.ppmOff / 1000000.0);
        for (matching::WideTest form : {matching::WideTest::Window, matching::WideTest::Lattice}) {
            PrecursorIndex idx(s, 0.5, form);
            std::vector<int> m;
            const bool want = form == matching::WideTest::Window ? c.window : c.lattice;
            EXPECT_EQ(idx.match(mz, 15.0, 10.0, false, m), want ? 1 : 0)
                << "z " << c.z << " steps " << c.mz << " ppm " << c.ppmOff << " form "
                << static_cast<int>(form);
        }
    }
    // The exact test passes a base peak off the lattice in both forms.
    cPersistPep s = storeOf({pep(2, mono, mzOf(2, mono) + 0.33, 10, 20)});
    PrecursorIndex idx(s, 0.5, matching::WideTest::Lattice);
    std::vector<int> m;
    EXPECT_EQ(idx.match(mzOf(2, mono) + 0.33, 15.0, 10.0, false, m), 1);
}
