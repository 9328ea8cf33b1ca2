// The persistent-peptide finder: the behaviour on ten-block runs, the count
// lines, the report file, and the fast search against the straightforward one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BudgetScope.h"
#include "PepFinder_internal.h"
#include "cPersistPep.h"
#include "persist/PepFinder_plain.h"
#include "persist/PersistTestUtil.h"
#include "persist/StoreGen.h"

namespace {

// Drawn as a mass and a tolerance further down, where every comparison with it is false, so both
// finders have to fail the same tests on it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// These counts fit one persistent peptide that passes both the contaminant filter and the mass
// filter. 600 and 8000 are the limits a store has before a test sets its own.
const char kDefaultLines[] =
    "Persistent PIDs: 1\nAfter removing contaminants: 1\nFrom range 600 to 8000: 1\n";
const char kNoneLines[] =
    "Persistent PIDs: 0\nAfter removing contaminants: 0\nFrom range 600 to 8000: 0\n";

// Ten scan blocks, numbers 1 to 10, retention times 10.0, 10.5, 11.0 ...
cPersistPep tenBlocks() {
    // Steps of 0.5 are exact in float, so the cases can compare retention times with EXPECT_EQ.
    // Block b sits at 10.0 + 0.5 * (b - 1): block 3 at 11.0, block 6 at 12.5.
    cPersistPep s;
    for (int b = 1; b <= 10; ++b) s.scans.push_back(makeScan(b, 10.0f + 0.5f * (b - 1)));
    return s;
}

// The block number counts from 1 and must name a scan that exists, because it becomes an index by
// subtracting 1 without a range check. Peptides are appended, so the order of the put calls is the
// list order the finder sees.
void put(cPersistPep& s, int block, double mass, int charge = 2, float intensity = 5.0f) {
    s.scans[static_cast<size_t>(block - 1)].peps.push_back(makePep(mass, charge, intensity));
}

// The mass offset follows the position in the list, not the block number. For {1, 2, 4}, block 4
// is the third entry and gets mass + 0.002; a fourth entry starts again at mass + 0.000.
void putIn(cPersistPep& s, std::initializer_list<int> blocks, double mass = 1500.0) {
    int n = 0;
    for (int b : blocks) put(s, b, mass + 0.001 * (n++ % 3));  // within 2 ppm of each other
}

// The three numbers of the count lines in text, or nothing when it has none.
std::vector<size_t> lineNumbers(const std::string& text) {
    std::vector<size_t> numbers;
    for (size_t at = 0; (at = text.find(": ", at)) != std::string::npos; at += 2)
        numbers.push_back(std::stoul(text.substr(at + 2)));
    return numbers;
}

// The count lines of a search; the counts handed back say the same numbers.
std::string find(cPersistPep& s, const char* report = "") {
    CaptureStdout out;
    FinderCounts counts;
    s.findPeps(report, counts);
    std::string text = out.text();
    EXPECT_EQ(lineNumbers(text), (std::vector<size_t>{counts.persistent, counts.afterContaminants,
                                                      counts.inMassRange}))
        << text;
    return text;
}

// Shows which peptides the search consumed. A run of three in three scans leaves 0, while a run
// too short to count leaves its peptides where they were.
size_t pepsLeft(const cPersistPep& s) {
    size_t n = 0;
    for (const auto& sc : s.scans) n += sc.peps.size();
    return n;
}

// One row of the table: build fills a fresh ten-block store, lines is the exact text expected on
// standard output, and check looks at the store after the search. An empty check, given as
// nullptr, is skipped.
struct TenBlockCase {
    const char* name;
    std::function<void(cPersistPep&)> build;
    const char* lines;
    std::function<void(const cPersistPep&)> check;
};

// Each case goes through the fast finder and, from a copy of the same store, through the plain
// one. The expected text and the checks pin the behaviour, and the final comparison shows that the
// reference agrees with it.
TEST(Finder, TenBlockRuns) {
    const TenBlockCase cases[] = {
        {"blocks 1 2 3",
         [](cPersistPep& s) {
             putIn(s, {1, 2, 3});
         },
         kDefaultLines,
         [](const cPersistPep& s) {
             const realPep& r = s.realPeps[0];
             EXPECT_EQ(r.numScans, 3);
             EXPECT_EQ(r.firstRTime, 10.0f);
             EXPECT_EQ(r.lastRTime, 11.0f);
             EXPECT_EQ(r.firstScan, 1);
             EXPECT_EQ(r.lastScan, 3);
             EXPECT_EQ(r.charge, 2);
             EXPECT_EQ(r.fileName.view(), "run.raw");
             EXPECT_EQ(r.firstMass, 1500.0);
             EXPECT_EQ(r.lastMass, 1500.002);
             // The expected mean adds the masses in block order, because floating-point sums
             // depend on the order and this comparison allows no rounding difference.
             EXPECT_EQ(r.avgMass, (1500.0 + 1500.001 + 1500.002) / 3);
             EXPECT_EQ(r.traceCount, 3);
             EXPECT_EQ(r.trace[2].scanNum, 3);
             EXPECT_EQ(r.trace[1].monoMass, 1500.001);
             EXPECT_EQ(pepsLeft(s), 0u);
         }},
        {"blocks 1 2",
         [](cPersistPep& s) {
             putIn(s, {1, 2});
         },
         kNoneLines, [](const cPersistPep& s) { EXPECT_EQ(pepsLeft(s), 2u); }},
        {"blocks 1 2 4: one gap is bridged",
         [](cPersistPep& s) {
             putIn(s, {1, 2, 4});
         },
         kDefaultLines,
         [](const cPersistPep& s) {
             // numScans counts the occurrences found, not the blocks spanned: the run reaches from
             // 1 to 4 but holds 3.
             EXPECT_EQ(s.realPeps[0].numScans, 3);
             EXPECT_EQ(s.realPeps[0].lastScan, 4);
         }},
        {"blocks 1 2 5: two gaps end it",
         [](cPersistPep& s) {
             // Blocks 3 and 4 are both missing, so the run ends at two occurrences, one short of a
             // result. All three peptides stay in their scans.
             putIn(s, {1, 2, 5});
         },
         kNoneLines, [](const cPersistPep& s) { EXPECT_EQ(pepsLeft(s), 3u); }},
        {"charge 3 in 1 and 3, charge 2 in 2",
         [](cPersistPep& s) {
             // The charge must match as well as the mass. The seed in block 1 can skip block 2 as
             // a gap and reach block 3, but that makes only two occurrences.
             put(s, 1, 1500.0, 3);
             put(s, 2, 1500.001, 2);
             put(s, 3, 1500.002, 3);
         },
         kNoneLines, nullptr},
        {"first candidate in list order, not the closest",
         [](cPersistPep& s) {
             put(s, 1, 1500.0);
             // This candidate is 0.0045 / 1500 = 3 ppm away and still wins over the next one at
             // about 0.07 ppm, because the search takes the first match in the list. The closer
             // one must then remain in block 2.
             put(s, 2, 1500.0045);  // 3 ppm
             put(s, 2, 1500.0001);
             put(s, 3, 1500.0);
         },
         kDefaultLines,
         [](const cPersistPep& s) {
             EXPECT_EQ(s.realPeps[0].trace[1].monoMass, 1500.0045);
             ASSERT_EQ(s.scans[1].peps.size(), 1u);
             EXPECT_EQ(s.scans[1].peps[0].monoMass, 1500.0001);
         }},
        {"blocks 1 to 5: 2.0 minutes stay",
         [](cPersistPep& s) {
             // The run spans 12.0 - 10.0 = 2.0 minutes and is kept, which puts the limit itself on
             // the accepted side. The next case adds one block, spans 2.5 minutes and is dropped.
             putIn(s, {1, 2, 3, 4, 5});
         },
         kDefaultLines,
         [](const cPersistPep& s) {
             EXPECT_EQ(s.realPeps[0].lastRTime - s.realPeps[0].firstRTime, 2.0f);
             EXPECT_TRUE(s.rejected.empty());
         }},
        {"blocks 1 to 6: a contaminant",
         [](cPersistPep& s) {
             putIn(s, {1, 2, 3, 4, 5, 6});
         },
         "Persistent PIDs: 1\nAfter removing contaminants: 0\nFrom range 600 to 8000: 0\n",
         [](const cPersistPep& s) {
             // A run dropped as a contaminant moves to rejected with its data intact, and it still
             // counts in the first printed line.
             ASSERT_EQ(s.rejected.size(), 1u);
             EXPECT_EQ(s.rejected[0].numScans, 6);
         }},
        {"mass range is inclusive",
         [](cPersistPep& s) {
             // 8000.0 and 8000.01 are only 1.25 ppm apart, yet they form separate runs: each block
             // lists them in the same order, so the seed 8000.0 meets its own copy first, and the
             // copies of 8000.01 are left for the next seed.
             for (int b = 1; b <= 3; ++b) {
                 put(s, b, 600.0);
                 put(s, b, 8000.0);
                 put(s, b, 599.99);
                 put(s, b, 8000.01);
             }
         },
         "Persistent PIDs: 4\nAfter removing contaminants: 4\nFrom range 600 to 8000: 2\n",
         [](const cPersistPep& s) {
             EXPECT_EQ(s.realPeps[0].monoMass, 600.0);
             EXPECT_EQ(s.realPeps[1].monoMass, 8000.0);
             // Runs outside the mass range go to the same rejected list as contaminants, in the
             // order in which their seeds were found.
             ASSERT_EQ(s.rejected.size(), 2u);
             EXPECT_EQ(s.rejected[0].monoMass, 599.99);
             EXPECT_EQ(s.rejected[1].monoMass, 8000.01);
         }},
        {"block 2 holds it twice",
         [](cPersistPep& s) {
             put(s, 1, 1500.0);
             // A run takes at most one peptide from a scan. The first match in block 2 joins, and
             // the second is left over without enough partners for a run of its own.
             put(s, 2, 1500.001);
             put(s, 2, 1500.002);
             put(s, 3, 1500.0);
         },
         kDefaultLines,
         [](const cPersistPep& s) {
             EXPECT_EQ(s.realPeps[0].trace[1].monoMass, 1500.001);
             ASSERT_EQ(s.scans[1].peps.size(), 1u);
             EXPECT_EQ(s.scans[1].peps[0].monoMass, 1500.002);
             EXPECT_EQ(pepsLeft(s), 1u);
         }},
        {"intensities 5 9 9: the tie keeps the earlier",
         [](cPersistPep& s) {
             put(s, 1, 1500.0, 2, 5.0f);
             put(s, 2, 1500.001, 2, 9.0f);
             put(s, 3, 1500.002, 2, 9.0f);
         },
         kDefaultLines,
         [](const cPersistPep& s) {
             // Only a strictly greater intensity replaces the best so far, so block 2 stays best
             // when block 3 also has 9. The reported mass is that of the best occurrence, here
             // 1500.001, and the sum is 5 + 9 + 9 = 23.
             const realPep& r = s.realPeps[0];
             EXPECT_EQ(r.bestScan, 2);
             EXPECT_EQ(r.bestIntensity, 9.0f);
             EXPECT_EQ(r.bestRTime, 10.5f);
             EXPECT_EQ(r.monoMass, 1500.001);
             EXPECT_EQ(r.sumIntensity, 23.0f);
             EXPECT_EQ(r.firstIntensity, 5.0f);
             EXPECT_EQ(r.lastIntensity, 9.0f);
         }},
        {"no intensity above 0: the seed is best with 0",
         [](cPersistPep& s) {
             // The best intensity starts at 0 with the seed's data, and neither 0 nor a negative
             // value is greater. The seed therefore stays best with a reported 0, not its own -1,
             // while the sum still adds -1 + 0 - 3 = -4.
             put(s, 1, 1500.0, 2, -1.0f);
             put(s, 2, 1500.001, 2, 0.0f);
             put(s, 3, 1500.002, 2, -3.0f);
         },
         kDefaultLines,
         [](const cPersistPep& s) {
             EXPECT_EQ(s.realPeps[0].bestScan, 1);
             EXPECT_EQ(s.realPeps[0].bestIntensity, 0.0f);
             EXPECT_EQ(s.realPeps[0].sumIntensity, -4.0f);
         }},
        {"an error of exactly ppm fails",
         [](cPersistPep& s) {
             s.setPPM(5.0);
             // The error is 5 / 1e6 * 1e6 = 5.0, and a match needs an error strictly below ppm.
             // Block 2 drops out, which leaves two occurrences and no run.
             put(s, 1, 1e6);
             put(s, 2, 1e6 + 5.0);  // exactly 5 ppm, in doubles too
             put(s, 3, 1e6);
             s.setMAXMASS(2e6);
         },
         "Persistent PIDs: 0\nAfter removing contaminants: 0\nFrom range 600 to 2e+06: 0\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cPersistPep s = tenBlocks();
        c.build(s);
        // The copy has to be taken before find, which removes peptides from s; the plain finder
        // would otherwise search a store that is already thinned out.
        cPersistPep plain = s;
        EXPECT_EQ(find(s), c.lines);
        if (c.check) c.check(s);
        // Swallows the count lines of the plain finder, which would otherwise land in the test's
        // own output.
        CaptureStdout out;
        plainFindPeps(plain, "");
        EXPECT_EQ(diffRealPeps(s.realPeps, plain.realPeps), "");
    }
}

TEST(Finder, TraceHoldsUpTo199Occurrences) {
    // 199 is the longest run whose trace is kept. From 200 on the trace is empty, not cut to its
    // first entries, while numScans still gives the full length.
    for (int n : {199, 200, 250}) {
        cPersistPep s;
        // Retention times are a whole unit apart here, so a run of 250 spans 249; the huge limit
        // keeps such runs from being dropped as contaminants.
        s.setCONTAM(1e9);
        for (int k = 0; k < n; ++k) {
            s.scans.push_back(makeScan(k + 1, static_cast<float>(k)));
            s.scans.back().peps.push_back(makePep(1500.0, 2, static_cast<float>(k % 7)));
        }
        cPersistPep plain = s;
        find(s);
        ASSERT_EQ(s.realPeps.size(), 1u) << n;
        const realPep& r = s.realPeps[0];
        EXPECT_EQ(r.numScans, n);
        EXPECT_EQ(r.traceCount, n == 199 ? 199 : 0);
        EXPECT_EQ(r.trace.size(), static_cast<size_t>(r.traceCount));  // no room unused
        // Reading an entry past the stored ones must give zeros, up to index 199 and even when the
        // trace is empty. For n = 199, index 199 is the only such entry.
        for (int t = 0; t < 200; ++t) {
            const bool stored = n == 199 && t < 199;
            EXPECT_EQ(r.trace[t].scanNum, stored ? t + 1 : 0) << n << " " << t;
            EXPECT_EQ(r.trace[t].intensity, stored ? static_cast<float>(t % 7) : 0.0f);
            EXPECT_EQ(r.trace[t].monoMass, stored ? 1500.0 : 0.0);
        }
        // The intensities repeat 0 to 6, so the maximum 6 first appears at k = 6, which is scan 7.
        // Later scans with 6 only tie and do not replace it.
        EXPECT_EQ(r.bestScan, 7);
        CaptureStdout out;
        plainFindPeps(plain, "");
        EXPECT_EQ(diffRealPeps(s.realPeps, plain.realPeps), "") << n;
    }
}

// The traces of one search share a block: a record taken out of the store
// keeps its trace after the store is gone, and writing to one trace changes
// no other.
TEST(Finder, TracesOutliveTheStoreAndStayApart) {
    // Declared outside the inner block so that both records live on after the store and its result
    // lists are destroyed.
    realPep first, second;
    {
        cPersistPep s = tenBlocks();
        putIn(s, {1, 2, 3, 4}, 1500.0);
        putIn(s, {2, 3, 4}, 2500.0);
        find(s);
        ASSERT_EQ(s.realPeps.size(), 2u);
        // One record is moved out and the other copied, so both ways of taking a record from the
        // store are covered.
        first = std::move(s.realPeps[0]);
        second = s.realPeps[1];
    }
    ASSERT_EQ(first.trace.size(), 4u);
    ASSERT_EQ(second.trace.size(), 3u);
    first.trace[3].scanNum = 40;  // in place
    // Writing at index 5 of a trace with 4 entries makes it grow; entry 4, which was skipped, must
    // read as zero.
    first.trace[5].scanNum = 60;  // past the stored ones: room of its own
    EXPECT_EQ(first.trace[0].scanNum, 1);
    EXPECT_EQ(first.trace[3].scanNum, 40);
    EXPECT_EQ(first.trace[4].scanNum, 0);
    EXPECT_EQ(first.trace[5].scanNum, 60);
    EXPECT_EQ(first.trace[2].monoMass, 1500.002);
    // The writes to the first trace must not show up here. Its run covers blocks 2 to 4, so the
    // entries keep scan numbers 2 and 4.
    EXPECT_EQ(second.trace[0].scanNum, 2);
    EXPECT_EQ(second.trace[2].scanNum, 4);
    EXPECT_EQ(second.trace[2].monoMass, 2500.002);
}

// File names and modification tokens of 255 characters and more: a record
// holds the first 255 of its seed's, and so does its report row.
TEST(Finder, LongTextsAtTheCut) {
    // The lengths lie just below, at and above the cut. With 254, the modification text plus its
    // one digit is exactly 255 characters and survives whole; from 255 on, the digit is what gets
    // cut.
    for (size_t len : {254u, 255u, 256u, 400u}) {
        cPersistPep s = tenBlocks();
        const std::string name(len, 'f'), mods(len, 'm');
        for (int b = 1; b <= 3; ++b) {
            // Block 2 gets a name of 'e' while blocks 1 and 3 get 'f', and each modification text
            // ends in its block number. A record that took its texts from block 2 would show it in
            // the name, and at length 254 in the digit too.
            s.scans[static_cast<size_t>(b - 1)].fileName = std::string(len, char('e' + b % 2));
            s.scans[static_cast<size_t>(b - 1)].peps.push_back(
                makePep(1500.0, 2, 5.0f, std::string(mods).append(1, char('0' + b)).c_str()));
        }
        s.scans[0].fileName = name;
        std::string path = scratchPath("long.txt");
        cPersistPep plain = s;
        find(s, path.c_str());
        ASSERT_EQ(s.realPeps.size(), 1u) << len;
        const std::string cut = len < 255 ? mods + "1" : mods.substr(0, 255);
        EXPECT_EQ(s.realPeps[0].fileName.view(), name.substr(0, 255)) << len;
        EXPECT_EQ(s.realPeps[0].mods.view(), cut) << len;
        const std::string report = readWhole(path);
        // Drops the header line. One row is left, so its first field ends at the first tab and its
        // last field runs from the last tab to the end of the file.
        const std::string row = report.substr(report.find('\n') + 1);
        EXPECT_EQ(row.substr(0, row.find('\t')), name.substr(0, 255)) << len;
        EXPECT_EQ(row.substr(row.rfind('\t') + 1), cut + "\n") << len;
        CaptureStdout out;
        plainFindPeps(plain, "");
        EXPECT_EQ(diffRealPeps(s.realPeps, plain.realPeps), "") << len;
    }
}

TEST(Finder, EmptyStoreAndSettingsInTheCountLines) {
    cPersistPep s;
    EXPECT_EQ(find(s), kNoneLines);
    // The limits are printed with up to six significant digits, so 612.5 appears in full and
    // 1234567 becomes 1.23457e+06.
    s.setMINMASS(612.5);
    s.setMAXMASS(1234567.0);
    EXPECT_EQ(
        find(s),
        "Persistent PIDs: 0\nAfter removing contaminants: 0\nFrom range 612.5 to 1.23457e+06: "
        "0\n");
}

TEST(Finder, SecondRunSearchesWhatIsLeft) {
    cPersistPep s = tenBlocks();
    putIn(s, {1, 2, 3});
    // The copy taken in block 2 is 1500.001, which comes first in the list. This one stays behind
    // and is all the second run has to search, so that run must also clear the earlier result.
    put(s, 2, 1500.0005);  // behind the copy that the seed of block 1 takes
    EXPECT_EQ(find(s), kDefaultLines);
    ASSERT_EQ(s.scans[1].peps.size(), 1u);
    EXPECT_EQ(s.scans[1].peps[0].monoMass, 1500.0005);
    EXPECT_EQ(find(s), kNoneLines);
    EXPECT_TRUE(s.realPeps.empty());
    EXPECT_EQ(pepsLeft(s), 1u);
}

TEST(Finder, ReportFileBytes) {
    cPersistPep s = tenBlocks();
    for (int b = 1; b <= 3; ++b) {
        // The intensities are 1000.5, 2001 and 3001.5, so block 3 is best and supplies the mass,
        // base peak, correlation and best time of the row. The sum is 6003.
        sPep p = makePep(1500.25 + 0.001 * b, 2, 1000.5f * b, "Oxidation(M)", 0.5 + 0.1 * b);
        p.basePeak = 751.1 + b;
        s.scans[static_cast<size_t>(b - 1)].peps.push_back(p);
    }
    for (int b = 5; b <= 8; ++b) {
        sPep p = makePep(2000.0, 3, 7.0f, "none", 0.25);
        p.basePeak = 667.75;
        s.scans[static_cast<size_t>(b - 1)].peps.push_back(p);
    }
    // Only block 5, the seed of the second run, carries this name, so the row shows that the seed
    // supplies it. The space is harmless because tabs separate the fields.
    s.scans[4].fileName = "second file.raw";
    std::string path = scratchPath("report.txt");
    // Removes any file left under this name, so the search has to create the report itself.
    std::remove(path.c_str());
    EXPECT_EQ(find(s, path.c_str()),
              "Persistent PIDs: 2\nAfter removing contaminants: 2\nFrom range 600 to 8000: 2\n");
    EXPECT_EQ(readWhole(path),
              "File\tFirst Scan\tLast Scan\tNum of Scans\tBestScan\tCharge\tMonoisotopic Mass\t"
              "Base Isotope Peak\tBest Intensity\tSummed Intensity\tFirst RTime\tLast RTime\t"
              "Best RTime\tBest Correlation\tModifications\n"
              "run.raw\t1\t3\t3\t3\t2\t1500.253000\t754.100000\t3001.500000\t6003.000000\t"
              "10.000000\t11.000000\t11.000000\t0.800000\tOxidation(M)\n"
              "second file.raw\t5\t8\t4\t5\t3\t2000.000000\t667.750000\t7.000000\t28.000000\t"
              "12.000000\t13.500000\t12.000000\t0.250000\tnone\n");

    // An empty result still writes the header, and truncates what was there.
    cPersistPep empty;
    find(empty, path.c_str());
    // The first newline is also the last byte, so the file holds the header line and nothing of
    // the earlier rows.
    EXPECT_EQ(readWhole(path).find('\n'), readWhole(path).size() - 1);
}

TEST(Finder, ReportThatCannotBeCreated) {
    cPersistPep s = tenBlocks();
    putIn(s, {1, 2, 3});
    // Stands for results of an earlier search. Both lists must be emptied even when the report
    // cannot be opened, while the peptides in the scans stay untouched because no search takes
    // place.
    realPep stale{};
    s.add(stale);
    s.rejected.push_back(stale);
    std::string name = scratchPath("no_such_dir") + "/report.txt";
    CaptureStdout out;
    EXPECT_FALSE(s.findPeps(name.c_str()));
    EXPECT_EQ(out.text(), "Cannot write to " + name + "\n");
    EXPECT_TRUE(s.realPeps.empty());
    EXPECT_TRUE(s.rejected.empty());
    EXPECT_EQ(pepsLeft(s), 3u);
}

// Holds the hand-written row formatter to the bytes snprintf gives for the same record, over
// random values and the awkward ones listed below.
TEST(FinderReport, RowsMatchPrintf) {
    Rng rng(11);
    // Signed zeros, NaN, infinities, the extremes of double, and values that round at the sixth
    // decimal; 999999.9999995 lies at the edge of carrying over to 1000000. The draw below uses
    // the count 14, so the two must change together.
    const double specials[] = {0.0,       -0.0,   kNaN,     -kNaN,         INFINITY,
                               -INFINITY, 1e300,  -1.7e308, 5e-324,        0.0000005,
                               0.0000015, 2.5e-7, 1500.123, 999999.9999995};
    for (int t = 0; t < 2000; ++t) {
        realPep r{};
        auto num = [&]() -> double {
            if (rng.chance(0.3)) return specials[rng.below(14)];
            return rng.uniform(-1, 1) * std::pow(10.0, rng.uniform(-8, 40));
        };
        auto numF = [&]() -> float {
            double v = num();
            // Converting a finite double beyond the float range is undefined, so large values are
            // scaled down first: 1e300 becomes 1. NaN and infinities pass through unchanged.
            return static_cast<float>(std::isfinite(v) && std::fabs(v) > 3e38 ? v * 1e-300 : v);
        };
        // Texts of any length up to the cut, or cut from a longer one.
        r.fileName = std::string(rng.below(3) == 0 ? 300 : rng.below(256), char('a' + t % 26));
        r.mods = std::string(rng.chance(0.8) ? rng.below(256) : 256, 'M');
        r.firstScan = static_cast<int>(rng.next());
        r.lastScan = rng.chance(0.1) ? std::numeric_limits<int>::min() : rng.below(100000);
        r.numScans = rng.below(300);
        r.bestScan = -rng.below(10);
        r.charge = rng.below(6);
        r.monoMass = num();
        r.basePeak = num();
        r.bestCorr = num();
        r.bestIntensity = numF();
        r.sumIntensity = numF();
        r.firstRTime = numF();
        r.lastRTime = numF();
        r.bestRTime = numF();
        char want[finder::kReportRowMax];
        int n =
            std::snprintf(want, sizeof want,
                          "%.256s\t%d\t%d\t%d\t%d\t%d\t%lf\t%lf\t%f\t%f\t%f\t%f\t%f\t%lf\t%.256s\n",
                          r.fileName.c_str(), r.firstScan, r.lastScan, r.numScans, r.bestScan,
                          r.charge, r.monoMass, r.basePeak, r.bestIntensity, r.sumIntensity,
                          r.firstRTime, r.lastRTime, r.bestRTime, r.bestCorr, r.mods.c_str());
        ASSERT_GT(n, 0);
        // snprintf returns the length it needed, so this shows that the expected row was not cut
        // and that kReportRowMax has room for it.
        ASSERT_LT(static_cast<size_t>(n), sizeof want);
        char got[finder::kReportRowMax];
        size_t len = finder::formatReportRow(got, r);
        // Both strings are built from pointer and length, so the formatter need not write a
        // terminating zero.
        ASSERT_EQ(std::string(got, len), std::string(want, static_cast<size_t>(n))) << t;
    }
}

// ---- The fast search against the straightforward one ----

// Runs both finders on copies of the store (with a report each, and then a
// second time on what is left) and compares everything they give.
void expectSameAsPlain(const cPersistPep& store, const std::string& what,
                       const finder::FindOptions& opt = {}) {
    SCOPED_TRACE(what);
    cPersistPep fast = store, plain = store;
    std::string fastReport = scratchPath("fast.txt"), plainReport = scratchPath("plain.txt");
    for (int run = 0; run < 2; ++run) {
        std::string fastOut, plainOut;
        {
            CaptureStdout out;
            finder::findPeps(fast, run == 0 ? fastReport.c_str() : "", opt);
            fastOut = out.text();
        }
        {
            CaptureStdout out;
            plainFindPeps(plain, run == 0 ? plainReport.c_str() : "");
            plainOut = out.text();
        }
        ASSERT_EQ(fastOut, plainOut) << "run " << run;
        ASSERT_EQ(diffRealPeps(fast.realPeps, plain.realPeps), "") << "run " << run;
        ASSERT_EQ(diffRealPeps(fast.rejected, plain.rejected), "") << "rejected, run " << run;
        ASSERT_EQ(diffScans(fast.scans, plain.scans), "") << "run " << run;
        if (run == 0) {
            ASSERT_EQ(readWhole(fastReport), readWhole(plainReport));
        }
    }
}

// Masses near one another and near the tolerance boundary of each other: a few
// centres, offsets within and around ppm, and values a few ulps either side of
// the exact boundary.
double cornerMass(Rng& rng, double ppm) {
    static const double centres[] = {1500.0, 1500.004, 600.0, 7999.99, 1e6, 2345.6789};
    double c = centres[rng.below(6)];
    switch (rng.below(5)) {
        case 0:
            return c;
        case 1:
            return c * (1.0 + rng.uniform(-2.0, 2.0) * 1e-6 * (std::isfinite(ppm) ? ppm : 5.0));
        case 2: {
            double p = std::isfinite(ppm) && std::fabs(ppm) < 1e6 ? ppm : 5.0;
            double m = rng.chance(0.5) ? c + c * p * 1e-6 : c - c * p * 1e-6;
            // Moves up to four representable values down or up, and 0 steps keeps the computed
            // boundary. This is where a differently rounded error would first change a match.
            for (int steps = rng.below(9) - 4; steps != 0; steps += steps < 0 ? 1 : -1) {
                m = std::nextafter(m, steps < 0 ? -INFINITY : INFINITY);
            }
            return m;
        }
        case 3:
            return c + rng.below(3) * 0.001;
        default:
            return rng.uniform(599.0, 8001.0);
    }
}

// The draws come in a fixed order from a seeded generator, so a store can be reproduced from its
// number. Adding or removing a draw changes this store and the ones after it.
cPersistPep randomStore(Rng& rng) {
    static const double ppms[] = {5, 5, 5, 10, 1, 0.2, 0, -1, kNaN, INFINITY, 1e60, 1e-30, 3e5};
    static const float intensities[] = {0, 5, 9, 9, 1, -1, 3e38f, 1e-45f};
    cPersistPep s;
    s.setPPM(ppms[rng.below(13)]);
    if (rng.chance(0.3)) s.setCONTAM(rng.chance(0.5) ? 0.5 : -1.0);
    if (rng.chance(0.2)) s.setMINMASS(1500.0);
    if (rng.chance(0.2)) s.setMAXMASS(1e7);
    int nScans = rng.below(16);
    float t = 10.0f;
    for (int k = 0; k < nScans; ++k) {
        // One time in five the clock stands still, so neighbouring scans can share a retention
        // time. The scan numbers can repeat too: k = 3 without and k = 4 with the subtraction both
        // give 103.
        if (!rng.chance(0.2)) t += rng.chance(0.5) ? 0.5f : 0.25f;
        sScan sc = makeScan(100 + k - rng.below(2), t, rng.chance(0.5) ? "a.raw" : "b.raw");
        int n = rng.chance(0.15) ? 0 : rng.below(8);
        for (int j = 0; j < n; ++j) {
            double m = cornerMass(rng, s.ppm);
            if (rng.chance(0.03)) {
                static const double odd[] = {0.0,       -1500.0, kNaN,  INFINITY,
                                             -INFINITY, 1e-250,  1e250, 5e-324};
                m = odd[rng.below(8)];
            }
            float in = rng.chance(0.02) ? std::numeric_limits<float>::quiet_NaN()
                                        : intensities[rng.below(8)];
            // Few tokens, a distinct one for each line, or long ones cut at 255.
            char mods[300];
            std::snprintf(mods, sizeof mods, "%s", rng.chance(0.5) ? "none" : "Ox");
            // A scan has at most 7 peptides, so k * 8 + j is different for each one and the token
            // tells exactly which peptide a record came from.
            if (rng.chance(0.2)) std::snprintf(mods, sizeof mods, "m%d", k * 8 + j);
            if (rng.chance(0.05)) {
                // With 254 letters the digit j is character 255 and is kept; with 255 or more it
                // falls behind the cut, so different texts end up equal.
                const int len = 254 + rng.below(4);
                std::snprintf(mods, sizeof mods, "%.*s%d", len, std::string(len, 'L').c_str(), j);
            }
            // Integer division turns 0, 1, 2 into 0, 0, 1, so charge 1 is drawn twice as often as
            // charge 2. The index j as correlation marks the place in the list, which makes a
            // wrong choice between equal masses visible.
            sPep p = makePep(m, 1 + rng.below(3) / 2, in, mods, j);
            sc.peps.push_back(p);
        }
        s.scans.push_back(sc);
    }
    // Now and then put the tolerance exactly on the error of a pair in the store.
    if (rng.chance(0.3) && nScans >= 2) {
        const auto& a = s.scans[0].peps;
        const auto& b = s.scans[static_cast<size_t>(nScans - 1)].peps;
        if (!a.empty() && !b.empty()) {
            double sm = a[0].monoMass, m = b[0].monoMass;
            // The error is relative to the earlier mass, as in the search. A match needs an error
            // strictly below ppm, so this pair must just fail in both finders.
            s.setPPM(std::fabs(sm - m) / sm * 1000000.0);
        }
    }
    return s;
}

// Stores whose scans repeat peptides, as a file that repeats its lines does: a
// few masses and charges many times to a scan (around the shortest run of
// equal entries the index gathers, 8, and far more), mixed in list order with
// the same mass at another charge, masses within and at the tolerance, the
// next double down, single peptides, masses that are not finite and one far
// from the rest that puts all the others in one bucket. The copies differ in
// intensity, correlation and modifications, so the records tell which were
// taken.
cPersistPep repeatedStore(Rng& rng) {
    static const double ppms[] = {5, 5, 10, 0.5, 1e-30};
    static const int copies[] = {1, 2, 6, 7, 8, 9, 20, 60};
    cPersistPep s;
    s.setPPM(ppms[rng.below(5)]);
    if (rng.chance(0.3)) s.setCONTAM(1e9);
    const double m = 1000.5 + 0.25 * rng.below(3);
    const struct {
        double mass;
        int charge;
    } keys[] = {
        {m, 2},     {m, 3}, {m * (1.0 + 3e-6), 2}, {std::nextafter(m, 0.0), 2}, {m + m * 5e-6, 2},
        {1700.0, 1}};
    const int nScans = 1 + rng.below(10);
    for (int k = 0; k < nScans; ++k) {
        sScan sc = makeScan(k + 1, 10.0f + 0.25f * static_cast<float>(k));
        if (rng.chance(0.1)) {
            s.scans.push_back(sc);
            continue;
        }
        for (const auto& key : keys) {
            if (!rng.chance(0.6)) continue;
            for (int n = copies[rng.below(8)]; n > 0; --n) {
                char mods[16];
                std::snprintf(mods, sizeof mods, "c%d", static_cast<int>(sc.peps.size()));
                sc.peps.push_back(makePep(key.mass, key.charge, static_cast<float>(rng.below(4)),
                                          mods, rng.uniform(0.0, 1.0)));
            }
        }
        for (int n = rng.below(3); n > 0; --n)
            sc.peps.push_back(makePep(cornerMass(rng, s.ppm), 2, 1.0f));
        if (rng.chance(0.1)) sc.peps.push_back(makePep(rng.chance(0.5) ? kNaN : 1e6, 2, 1.0f));
        // The copies one after another, or in no order.
        if (rng.chance(0.5)) {
            for (size_t i = sc.peps.size(); i > 1; --i) {
                std::swap(sc.peps[i - 1],
                          sc.peps[static_cast<size_t>(rng.below(static_cast<int>(i)))]);
            }
        }
        s.scans.push_back(sc);
    }
    return s;
}

TEST(FinderDifferential, RandomStores) {
    Rng rng(2024);
    for (int n = 0; n < 3000; ++n) {
        cPersistPep s = randomStore(rng);
        expectSameAsPlain(s, "random store " + std::to_string(n));
        if (HasFatalFailure()) return;
    }
}

// One peptide with many occurrences, its scans thinned by gaps of one and two,
// duplicates in one scan, closer candidates later in the list.
TEST(FinderDifferential, LongRunsGapsAndDuplicates) {
    Rng rng(99);
    for (int n : {3, 198, 199, 200, 201, 250}) {
        for (int variant = 0; variant < 6; ++variant) {
            cPersistPep s;
            s.setCONTAM(variant % 2 ? 1e9 : 30.0);
            // n sets the size of the store, not the length of the run: without gaps the run can
            // reach n + 20 occurrences, and two gaps in a row split it.
            for (int k = 0; k < n + 20; ++k) {
                sScan sc = makeScan(k + 1, 0.1f * static_cast<float>(k));
                bool gap = variant >= 2 && rng.chance(variant == 2 ? 0.1 : 0.3);
                if (!gap) {
                    // Placed ahead of the nearer mass, so a search that prefers the closest
                    // candidate would pick a different peptide than the first in the list.
                    if (variant == 4) sc.peps.push_back(makePep(1500.006, 2, 1.0f));  // 4 ppm
                    sc.peps.push_back(makePep(1500.0 + rng.uniform(-0.003, 0.003), 2,
                                              static_cast<float>(rng.below(4))));
                    // The copy equals the original in every field, so both finders must take one
                    // and leave the other. Appending a vector's own last element is allowed even
                    // if the vector has to grow.
                    if (variant == 5 && rng.chance(0.5)) sc.peps.push_back(sc.peps.back());
                }
                if (rng.chance(0.3)) sc.peps.push_back(makePep(cornerMass(rng, 5.0), 2, 1.0f));
                s.scans.push_back(sc);
            }
            expectSameAsPlain(s, "n " + std::to_string(n) + " variant " + std::to_string(variant));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(FinderDifferential, RealisticRuns) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        cPersistPep s;
        makeRealisticScans(s.scans, 150, 40, seed);
        if (seed == 4) s.setPPM(40.0);  // wide windows with many candidates each
        expectSameAsPlain(s, "realistic seed " + std::to_string(seed));
        if (HasFatalFailure()) return;
    }
}

// A store large enough for the search to split its passes over threads, with
// empty scans at both ends and in the middle and masses that are not finite,
// so that the parts have uneven and empty ranges.
TEST(FinderDifferential, LargeStoreSplitOverThreads) {
    cPersistPep s;
    makeRealisticScans(s.scans, 460, 500, 7);
    s.scans.insert(s.scans.begin(), 3, makeScan(0, 9.0f));
    // The position counts the three scans just inserted at the front. Inserting before the loop
    // below also means that its indices refer to the final layout.
    s.scans.insert(s.scans.begin() + 200, 5, makeScan(200, 13.0f));
    s.scans.resize(s.scans.size() + 4, makeScan(999, 30.0f));
    // The step is odd, so k alternates between even and odd: scan 10 gets infinity, scan 47 NaN,
    // scan 84 infinity again. Empty scans are passed over.
    for (size_t k = 10; k < s.scans.size(); k += 37) {
        if (!s.scans[k].peps.empty()) s.scans[k].peps[0].monoMass = k % 2 ? kNaN : INFINITY;
    }
    s.setMAXMASS(5000.0);
    s.setCONTAM(0.3);  // runs over more than 15 scans
    expectSameAsPlain(s, "large store");
}

// Makes every third peptide's neighbour in its list a copy of it, or one
// within 3 ppm: seeds of one scan that compete for the same later peptides.
void addTwins(cPersistPep& s, Rng& rng) {
    for (sScan& sc : s.scans) {
        const size_t n = sc.peps.size();
        for (size_t j = 0; j + 1 < n; j += 3) {
            sPep twin = sc.peps[j];
            if (rng.chance(0.5)) twin.monoMass *= 1.0 + rng.uniform(-3.0, 3.0) * 1e-6;
            sc.peps[j + 1] = twin;
        }
    }
}

// The seeds of a scan are searched on several threads at once: seeds of one
// scan that compete for the same peptides of later scans (copies of a peptide,
// and masses within the tolerance of each other) must still be kept exactly as
// one thread keeps them, seed after seed, for every number of threads.
TEST(FinderDifferential, CompetingSeedsOfOneScanOnThreads) {
    cPersistPep base;
    makeRealisticScans(base.scans, 460, 500, 11);
    Rng rng(5);
    addTwins(base, rng);
    for (unsigned budget : {2u, 5u}) {
        testsupport::BudgetScope threads(budget);
        cPersistPep s = base;
        expectSameAsPlain(s, "budget " + std::to_string(budget));
        if (HasFatalFailure()) return;
    }
}

// Settings that send a few peptides down the threaded path: passes in parts
// of one peptide, seeds searched ahead in windows of `window` peptides (and
// runs of 256 positions: a small store is one run of a window).
finder::FindOptions aheadOptions(size_t window, finder::SeedTally* tally = nullptr) {
    finder::FindOptions o;
    o.parallelFrom = 0;
    o.partPeps = 1;
    o.windowPeps = window;
    o.tally = tally;
    return o;
}

// Seeds searched ahead whose finds earlier seeds take (tolerance 7.5 mDa):
//   block 1: A 1500.000, B 1500.006
//   block 2: C 1500.009, X 1500.003, D 1500.0035
//   block 3: X 1500.003, Z 1500.014
//   block 4: X 1500.003, Z 1500.014
// Alone, A finds the X's, B finds C and the X of blocks 3 and 4, D those
// X's too. In turn A keeps the X's, so B, searched again, finds C and then
// nothing (Z is 8 mDa from B): C is left to seed C, Z, Z. D, if searched with
// A, is searched again and finds nothing. Each block-2 peptide that A or B
// finds is left to its turn. The store is one run, searched on one thread,
// so the tally is the same at every budget; in runs of one position the
// threads share the seeds out, and the tally depends on their timing.
TEST(FinderAhead, SeedsWhoseFindsAreTakenAreSearchedAgain) {
    struct Case {
        size_t window, run;
        finder::SeedTally want;
        bool exact;
    } cases[] = {
        {1000, 256, {5, 2, 1}, true},  // one window: A, B, D, and the Z's searched ahead
        {3, 256, {3, 2, 1}, true},     // blocks 1 and 2 (5 peptides), then the rest
        {2, 256, {4, 1, 0}, true},     // block 1, then block 2 (A's finds gone): C, D
        {1000, 1, {}, false},
    };
    for (const Case& c : cases) {
        for (unsigned budget : {1u, 2u, 8u}) {
            SCOPED_TRACE("window " + std::to_string(c.window) + ", run " + std::to_string(c.run) +
                         ", budget " + std::to_string(budget));
            finder::SeedTally tally;
            finder::FindOptions opt = aheadOptions(c.window, &tally);
            opt.runPeps = c.run;
            testsupport::BudgetScope threads(budget);
            cPersistPep s = tenBlocks();
            put(s, 1, 1500.0);
            put(s, 1, 1500.006);
            put(s, 2, 1500.009);
            put(s, 2, 1500.003);
            put(s, 2, 1500.0035);
            for (int b : {3, 4}) {
                put(s, b, 1500.003);
                put(s, b, 1500.014);
            }
            expectSameAsPlain(s, "against the plain search", opt);
            tally = {};
            std::string lines;
            {
                CaptureStdout out;
                finder::findPeps(s, "", opt);
                lines = out.text();
            }
            EXPECT_EQ(lines,
                      "Persistent PIDs: 2\nAfter removing contaminants: 2\n"
                      "From range 600 to 8000: 2\n");
            ASSERT_EQ(s.realPeps.size(), 2u);
            EXPECT_EQ(s.realPeps[0].firstScan, 1);
            EXPECT_EQ(s.realPeps[0].lastScan, 4);
            EXPECT_EQ(s.realPeps[0].numScans, 4);
            EXPECT_EQ(s.realPeps[0].firstMass, 1500.0);
            EXPECT_EQ(s.realPeps[1].firstScan, 2);
            EXPECT_EQ(s.realPeps[1].numScans, 3);
            EXPECT_EQ(s.realPeps[1].firstMass, 1500.009);
            EXPECT_EQ(s.realPeps[1].lastMass, 1500.014);
            ASSERT_EQ(s.scans[0].peps.size(), 1u);
            EXPECT_EQ(s.scans[0].peps[0].monoMass, 1500.006);
            ASSERT_EQ(s.scans[1].peps.size(), 1u);
            EXPECT_EQ(s.scans[1].peps[0].monoMass, 1500.0035);
            EXPECT_EQ(pepsLeft(s), 2u);
            if (c.exact) {
                EXPECT_EQ(tally.ahead, c.want.ahead);
                EXPECT_EQ(tally.again, c.want.again);
                EXPECT_EQ(tally.inTurn, c.want.inTurn);
            }
        }
    }
}

// Below the size for the threaded path every seed is searched in turn; from
// it on, ahead.
TEST(FinderAhead, SizeForTheThreadedPath) {
    cPersistPep base;
    makeRealisticScans(base.scans, 20, 10, 3);
    const size_t peps = pepsLeft(base);
    for (size_t from : {peps + 1, peps}) {
        finder::FindOptions o;
        o.parallelFrom = from;
        finder::SeedTally tally;
        o.tally = &tally;
        cPersistPep s = base;
        CaptureStdout out;
        finder::findPeps(s, "", o);
        EXPECT_EQ(tally.ahead > 0, from == peps) << from;
    }
}

// The threaded path against the straightforward search at budgets 1, 2 and
// 8, with windows from one peptide to the whole store, runs of one position
// and more, and passes in parts from one peptide to the whole store, on corner
// stores and on runs with competing seeds.
TEST(FinderDifferential, SearchedAheadAtEveryBudget) {
    std::vector<cPersistPep> stores;
    Rng rng(77);
    for (int n = 0; n < 60; ++n) stores.push_back(randomStore(rng));
    for (uint64_t seed : {3, 8}) {
        cPersistPep s;
        makeRealisticScans(s.scans, 120, 40, seed);
        addTwins(s, rng);
        stores.push_back(s);
    }
    const struct {
        size_t window, run, part;
    } settings[] = {{1, 1, 1}, {16, 3, 7}, {200, 1, 50}, {1000000, 64, 1000000}};
    for (unsigned budget : {1u, 2u, 8u}) {
        testsupport::BudgetScope threads(budget);
        for (const auto& set : settings) {
            finder::FindOptions o = aheadOptions(set.window);
            o.runPeps = set.run;
            o.partPeps = set.part;
            for (size_t n = 0; n < stores.size(); ++n) {
                expectSameAsPlain(stores[n],
                                  "budget " + std::to_string(budget) + ", window " +
                                      std::to_string(set.window) + ", run " +
                                      std::to_string(set.run) + ", store " + std::to_string(n),
                                  o);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace

namespace {

// Repeated peptides in turn, then searched ahead at budgets 1, 2 and 8, with
// windows from one peptide to the whole store, runs of one position and more,
// and what the searches ahead may hold from nothing (every seed in its turn)
// to more than they ever find.
TEST(FinderDifferential, RepeatedPeptidesAtEveryBudget) {
    std::vector<cPersistPep> stores;
    Rng rng(31);
    for (int n = 0; n < 120; ++n) stores.push_back(repeatedStore(rng));
    for (size_t n = 0; n < stores.size(); ++n) {
        expectSameAsPlain(stores[n], "in turn, store " + std::to_string(n));
        if (HasFatalFailure()) return;
    }
    const struct {
        size_t window, run, held;
    } settings[] = {{1, 1, 0}, {40, 3, 30}, {1000000, 64, 1000000}};
    for (unsigned budget : {1u, 2u, 8u}) {
        testsupport::BudgetScope threads(budget);
        for (const auto& set : settings) {
            finder::FindOptions o = aheadOptions(set.window);
            o.runPeps = set.run;
            o.aheadHeld = set.held;
            for (size_t n = 0; n < stores.size(); n += 3) {
                expectSameAsPlain(stores[n],
                                  "budget " + std::to_string(budget) + ", window " +
                                      std::to_string(set.window) + ", held " +
                                      std::to_string(set.held) + ", store " + std::to_string(n),
                                  o);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// `scans` scans of `copies` peptides of one mass and charge each.
cPersistPep copiesStore(int scans, int copies) {
    cPersistPep s;
    makeRepeatedScans(s.scans, scans, copies);
    s.setCONTAM(1e9);
    return s;
}

// Each peptide of a scan that repeats one peptide is looked at a few times in
// all, whatever the number of copies, not once for every seed: 40 scans of
// 250 and of 2000 copies, in turn and searched ahead. The copies of the first
// scan each take one copy from every later scan, the other scans seed nothing.
TEST(FinderCost, RepeatedPeptidesAreLookedAtAFewTimesEach) {
    for (int copies : {250, 2000}) {
        for (bool ahead : {false, true}) {
            SCOPED_TRACE(std::to_string(copies) + (ahead ? " copies, ahead" : " copies"));
            testsupport::BudgetScope threads(1);
            finder::LookupCost cost;
            finder::FindOptions o = ahead ? aheadOptions(size_t{1} << 19) : finder::FindOptions{};
            o.cost = &cost;
            cPersistPep s = copiesStore(40, copies);
            CaptureStdout out;
            finder::findPeps(s, "", o);
            ASSERT_EQ(s.realPeps.size(), static_cast<size_t>(copies));
            EXPECT_EQ(s.realPeps.back().numScans, 40);
            EXPECT_EQ(pepsLeft(s), 0u);
            const size_t peps = 40 * static_cast<size_t>(copies);
            // Searched in turn, each copy of the first scan looks once at each
            // later scan; ahead, its run's seeds are searched ahead together
            // and then again (the first one took every find), and so are the
            // first copies of the second scan that share their run.
            EXPECT_GE(cost.lookups, 39 * static_cast<size_t>(copies));
            EXPECT_LE(cost.lookups, 2 * 39 * (static_cast<size_t>(copies) + 256));
            // A lookup looks at the run's entry and its first copy not known
            // to be removed, and passes each removed copy once.
            EXPECT_LE(cost.visited, 2 * cost.lookups + peps);
        }
    }
}

// On several threads the searches ahead race the keeping, and a lookup may
// read a count of removed copies that another thread is moving on and pass
// those copies again; still far fewer than every copy for every lookup (2000
// times the lookups).
TEST(FinderCost, RepeatedPeptidesOnThreads) {
    for (unsigned budget : {2u, 8u}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        testsupport::BudgetScope threads(budget);
        finder::LookupCost cost;
        finder::FindOptions o = aheadOptions(4000);
        o.runPeps = 16;
        o.cost = &cost;
        cPersistPep s = copiesStore(40, 2000);
        CaptureStdout out;
        finder::findPeps(s, "", o);
        ASSERT_EQ(s.realPeps.size(), 2000u);
        EXPECT_EQ(pepsLeft(s), 0u);
        EXPECT_LE(cost.visited, 3 * cost.lookups + 40 * 2000 * budget);
    }
}

// With no room for lists held ahead, every seed is searched in its turn.
TEST(FinderAhead, NothingHeldAheadSearchesInTurn) {
    cPersistPep base;
    makeRealisticScans(base.scans, 30, 20, 9);
    for (unsigned budget : {1u, 8u}) {
        testsupport::BudgetScope threads(budget);
        finder::SeedTally tally;
        finder::FindOptions o = aheadOptions(100, &tally);
        o.aheadHeld = 0;
        expectSameAsPlain(base, "budget " + std::to_string(budget), o);
        EXPECT_EQ(tally.ahead, 0u);
        EXPECT_GT(tally.inTurn, 0u);
    }
}

}  // namespace
