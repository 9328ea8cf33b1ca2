// The changes table's pieces: report rows of the sorted store, the states'
// text, the isotope shift, what counts as changed, and rows written whole.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ChangeLog_internal.h"
#include "TestFiles.h"

namespace {

// A peptide added to the store; its first scan number tells it apart.
void add(cPersistPep& store, int charge, double monoMass, double basePeak, int id) {
    realPep p{};
    p.charge = charge;
    p.monoMass = monoMass;
    p.basePeak = basePeak;
    p.firstScan = id;
    p.bestIntensity = 1.0f;
    store.add(p);
}

std::string stateText(int z, double mh) {
    std::string s;
    matching::appendState(s, z, mh);
    return s;
}

}  // namespace

// Whatever the base peaks (ties, NaN, descending runs), the row given for a
// sorted position is the row the peptide now there had in the report.
TEST(ChangeLog, ReportRowsFollowTheSortByBasePeak) {
    const double nan = std::nan("");
    const std::vector<std::vector<double>> cases = {
        {},
        {500.0},
        {700.0, 600.0, 500.0},
        {500.0, 500.0, 400.0, 500.0, 400.0},
        {nan, 500.0, nan, 300.0, 500.0},
        {-1.0, 0.0, -0.0, 1e300, -1e300, 0.0},
    };
    for (const std::vector<double>& peaks : cases) {
        cPersistPep store;
        for (size_t i = 0; i < peaks.size(); ++i)
            add(store, 2, 1000.0, peaks[i], static_cast<int>(i) + 1);
        const std::vector<int> rows = matching::ChangeLog::reportRows(store);
        store.sortBasePeak();
        ASSERT_EQ(rows.size(), peaks.size());
        for (int p = 0; p < store.size(); ++p)
            EXPECT_EQ(rows[static_cast<size_t>(p)], store.at(p).firstScan) << "position " << p;
    }
}

TEST(ChangeLog, StateTextHasFourDecimals) {
    struct Case {
        int z;
        double mh;
        const char* text;
    } cases[] = {
        {2, 1001.00727649, "2:1001.0073"},
        {3, 1500.0, "3:1500.0000"},
        {0, 0.0, "0:0.0000"},
        {-1, -0.00001, "-1:-0.0000"},  // as printf gives it
        {1, 0.00005, "1:0.0001"},
        {2, std::nan(""), "2:nan"},
        {1, 1e20, "1:100000000000000000000.0000"},
    };
    for (const Case& c : cases) EXPECT_EQ(stateText(c.z, c.mh), c.text) << c.text;
}

// The fast way of "%.4f" against printf, on masses near every kind of
// rounding edge and far outside the usual range.
TEST(ChangeLog, FourDecimalsAsPrintfGivesThem) {
    std::vector<double> values = {0.0, -0.0,       0.00005, 0.00015, 1e-300,       99999999.99995,
                                  1e8, 1e8 - 1e-9, 1e300,   -5.5,    std::nan(""), INFINITY};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mass(0.0, 20000.0);
    for (int i = 0; i < 200000; ++i) {
        const double m = mass(random);
        values.push_back(m);
        // Near the halves between two 4-decimal texts, on both sides.
        const double half = (std::floor(m * 10000.0) + 0.5) / 10000.0;
        values.push_back(half);
        values.push_back(std::nextafter(half, 0.0));
        values.push_back(std::nextafter(half, 1e9));
    }
    char want[512];
    std::string got;
    for (double v : values) {
        std::snprintf(want, sizeof want, "%.4f", v);
        got.clear();
        matching::appendFourDecimals(got, v);
        ASSERT_EQ(got, want) << v;
    }
}

TEST(ChangeLog, ShiftInIsotopeStepsAndPpm) {
    const double mh = 1000.0 + kProtonMass;  // m/z 501.00727649 at charge 2
    const double mz2 = (mh + kProtonMass) / 2;
    struct Case {
        double precursor;
        int z;
        double steps;
        double ppm;
    } cases[] = {
        {mz2, 2, 0, 0},
        {mz2 + kIsotopeStep / 2, 2, 1, 0},
        {mz2 - 2 * kIsotopeStep / 2, 2, -2, 0},
        {mz2 + 0.001, 2, 0, 0.001 / (mz2 + 0.001) * 1e6},
        {mz2 + kIsotopeStep / 2 - 0.001, 2, 1, -0.001 / (mz2 + kIsotopeStep / 2 - 0.001) * 1e6},
        {mh, 1, 0, 0},
        {mh + 0.6, 1, 1, (0.6 - kIsotopeStep) / (mh + 0.6) * 1e6},  // nearer the next step
    };
    for (const Case& c : cases) {
        const matching::Shift s = matching::shiftOf(c.precursor, c.z, mh);
        EXPECT_EQ(s.steps, c.steps) << c.precursor;
        EXPECT_NEAR(s.ppm, c.ppm, 1e-6) << c.precursor;
    }
}

// A Pos spectrum has changed when its states, as sets of charge and 4-decimal
// M+H, differ from those it came with; their order does not count.
TEST(ChangeLog, ChangedComparesStatesAsSets) {
    cPersistPep store;
    add(store, 2, 1000.0, 501.0, 1);
    add(store, 3, 1500.0, 501.0, 2);
    const double mh2 = 1000.0 + kProtonMass;
    const double mh3 = 1500.0 + kProtonMass;
    struct Case {
        const char* what;
        std::vector<ZState> input;
        std::vector<int> matches;
        std::vector<ZState> kept;
        bool changed;
    } cases[] = {
        {"same state", {{2, mh2}}, {0}, {}, false},
        {"same states in another order", {{3, mh3}, {2, mh2}}, {0, 1}, {}, false},
        {"past the fourth decimal", {{2, mh2 + 0.00001}}, {0}, {}, false},
        {"another mass", {{2, mh2 + 0.0001}}, {0}, {}, true},
        {"another charge", {{3, mh2}}, {0}, {}, true},
        {"a state more", {{2, mh2}}, {0, 1}, {}, true},
        {"a state less", {{2, mh2}, {3, mh3}}, {0}, {}, true},
        {"none read", {}, {0}, {}, true},
        {"kept states count", {{3, mh3}, {2, mh2}}, {0}, {{3, mh3}}, false},
    };
    for (const Case& c : cases) {
        matching::ChangeLog log;
        ASSERT_TRUE(log.open(nullptr, "run.ms2", store));
        EXPECT_FALSE(log.writing());
        Spectrum s;
        s.setScanNumber(1);
        for (ZState z : c.input) s.addZState(z);
        log.read(s);
        EXPECT_EQ(log.input().size(), c.input.size()) << c.what;
        EXPECT_EQ(log.pos(store, c.matches, c.kept), c.changed) << c.what;
    }
}

// The rows of every kind, written whole to the file, with the run's name
// escaped like a field of the statistics table.
TEST(ChangeLog, RowsOfEveryKind) {
    testsupport::ScratchDir dir;
    cPersistPep store;
    // Report rows 1 to 3; sorted by base peak the positions are 2, 0, 1.
    add(store, 2, 1000.0, 501.5, 1);
    add(store, 2, 1000.004, 502.0, 2);  // M+H 1001.01 with two decimals, as row 1's
    add(store, 3, 1500.0, 501.0, 3);
    const std::string name = dir("changes.tsv");
    {
        matching::ChangeLog log;
        ASSERT_TRUE(log.open(name.c_str(), "/data/a\\b.ms2.gz", store));
        store.sortBasePeak();

        Spectrum s;
        s.setScanNumber(7);
        s.setRTime(10.25f);
        s.setMZ(501.0073);
        log.read(s);  // no states at all
        log.passes({}, 0);
        log.neg();

        s.setScanNumber(8);
        s.addZState(2, 1001.0073);
        s.addZState(3, 1501.0073);
        log.read(s);
        // Exact: row 3 (position 0) and row 1 (position 1); the wide pass of
        // row 2 (position 2) was merged with row 1 and took its place.
        log.passes({0, 1, 2}, 2);
        EXPECT_TRUE(log.pos(store, {2, 0}, {{3, 1501.0073}}));

        s.setScanNumber(9);
        log.read(s);
        log.passes({1}, 0);
        EXPECT_TRUE(log.pos(store, {1}, {}));
        ASSERT_TRUE(log.close());
    }
    EXPECT_EQ(testsupport::readBytes(name),
              "run\tscan\tnative_id\trt\tprecursor_mz\tinput_charges\toutput_charges\tset\ttests"
              "\tpeptides\tshift_isotopes\tshift_ppm\n"
              "a\\\\b\t7\t7\t10.25\t501.0073\t\t\tneg\t\t\t\t\n"
              "a\\\\b\t8\t8\t10.25\t501.0073\t2:1001.0073,3:1501.0073\t"
              "2:1001.0113,3:1501.0073,3:1501.0073\tpos\texact,exact,kept\t2,3\t0,0,0\t"
              "-3.95,0.05,0.03\n"
              "a\\\\b\t9\t9\t10.25\t501.0073\t2:1001.0073,3:1501.0073\t2:1001.0073\tpos\twide\t1\t0"
              "\t0.05\n");
}

TEST(ChangeLog, NativeIdIsTheScanNumberForNow) {
    Spectrum s;
    s.setScanNumber(4711);
    std::string id = "x";
    matching::ChangeLog::nativeId(s, id);
    EXPECT_EQ(id, "x4711");
}
