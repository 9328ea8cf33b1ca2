// The store: defaults, range-checked access, deep copies and the two sorts.

#include "cPersistPep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persist/PersistTestUtil.h"
#include "persist/StoreGen.h"

namespace {

// Builds stores in memory and checks what callers can see of them. Records get an identity tag in
// firstScan, go in through add, are reordered by a sort and are read back through at, so the tags
// show the resulting order. Longer lists are instead compared record by record with a
// std::stable_sort of a copy taken before the sort. The text and trace tests cover the values held
// inside the records, on whose copying the independence of whole stores rests. Each test makes its
// own stores, so no order between tests is needed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tag goes into firstScan, which is neither sort key, so it still identifies the record after
// a reorder.
realPep makeReal(int tag, double basePeak, double monoMass) {
    realPep r{};
    r.firstScan = tag;
    r.basePeak = basePeak;
    r.monoMass = monoMass;
    return r;
}

std::vector<int> tags(cPersistPep& s) {
    std::vector<int> out;
    for (int i = 0; i < s.size(); ++i) out.push_back(s.at(static_cast<unsigned>(i)).firstScan);
    return out;
}

TEST(Store, NewStoreHasDefaultsAndNothingInIt) {
    cPersistPep s;
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.ppm, 5.0);
    EXPECT_EQ(s.contam, 2.0);
    EXPECT_EQ(s.maxMass, 8000.0);
    EXPECT_EQ(s.minMass, 600.0);
    EXPECT_TRUE(s.scans.empty());
    EXPECT_TRUE(s.rejected.empty());
    EXPECT_THROW(s.at(0), std::out_of_range);

    // The setters keep what they are given without a range check, zero and negative values
    // included.
    s.setPPM(-1.0);
    s.setCONTAM(0.0);
    s.setMAXMASS(1e300);
    s.setMINMASS(-5.0);
    EXPECT_EQ(s.ppm, -1.0);
    EXPECT_EQ(s.contam, 0.0);
    EXPECT_EQ(s.maxMass, 1e300);
    EXPECT_EQ(s.minMass, -5.0);
}

TEST(Store, AtIsRangeChecked) {
    cPersistPep s;
    for (int t = 1; t <= 3; ++t) {
        realPep r = makeReal(t, 0, 0);
        s.add(r);
    }
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s.at(2).firstScan, 3);
    EXPECT_THROW(s.at(3), std::out_of_range);
    // The index is unsigned, so -1 arrives as the largest unsigned value and the upper bound check
    // alone catches it.
    EXPECT_THROW(s.at(static_cast<unsigned>(-1)), std::out_of_range);
    s.at(0).firstScan = 42;  // a reference into the list
    EXPECT_EQ(s.realPeps[0].firstScan, 42);
}

TEST(Store, CopiesAreIndependent) {
    cPersistPep a;
    a.setPPM(7.0);
    a.scans.push_back(makeScan(1, 10.0f));
    a.scans[0].peps.push_back(makePep(1500.0, 2, 5.0f));
    realPep r = makeReal(1, 500.0, 998.0);
    a.add(r);
    a.rejected.push_back(r);

    cPersistPep b(a);
    // Emptying the copy must leave a with its one scan and one record. Settings such as ppm
    // outlive clear.
    b.clear();
    EXPECT_TRUE(b.scans.empty());
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.rejected.size(), 1u);  // clear leaves the rejected list alone
    EXPECT_EQ(b.ppm, 7.0);
    ASSERT_EQ(a.scans.size(), 1u);
    ASSERT_EQ(a.scans[0].peps.size(), 1u);
    EXPECT_EQ(a.size(), 1);

    cPersistPep c;
    c = a;
    // Changes the copy at different depths: a value inside a nested list, the length of that list,
    // and a record. Storage shared at any of these would show up in a.
    c.scans[0].peps[0].monoMass = 1.0;
    c.scans[0].peps.push_back(makePep(2000.0, 3, 1.0f));
    c.at(0).basePeak = 1.0;
    EXPECT_EQ(a.scans[0].peps.size(), 1u);
    EXPECT_EQ(a.scans[0].peps[0].monoMass, 1500.0);
    EXPECT_EQ(a.at(0).basePeak, 500.0);
    EXPECT_EQ(c.ppm, 7.0);

    // Self-assignment through a reference, which compilers do not warn about as they may for c =
    // c. An assignment that emptied its target before copying would lose the two peps here.
    cPersistPep& self = c;
    c = self;
    EXPECT_EQ(c.scans[0].peps.size(), 2u);
    EXPECT_EQ(c.size(), 1);
}

// Keys in list order (tag = position + 1) and the tags in sorted order.
struct SortCase {
    const char* name;
    std::vector<double> keys;
    std::vector<int> expect;
};

TEST(Store, SortsAreStableAndPutNaNLast) {
    // In "ties keep list order" the keys 3, 1, 3, 1, 2 have tags 1 to 5: the ones sit at 2 and 4,
    // the two at 5, the threes at 1 and 3, hence 2, 4, 5, 1, 3. 0.0 and -0.0 compare equal, so
    // they keep tags 1, 2 in that order.
    const SortCase cases[] = {
        {"empty", {}, {}},
        {"two", {500.1, 400.2}, {2, 1}},
        {"ties keep list order", {3, 1, 3, 1, 2}, {2, 4, 5, 1, 3}},
        {"signed zeros tie", {0.0, -0.0, -1.0}, {3, 1, 2}},
        {"NaN after numbers, in list order", {kNaN, 3, kNaN, 1, 2}, {4, 5, 2, 1, 3}},
        {"all NaN", {kNaN, kNaN, kNaN}, {1, 2, 3}},
        {"infinities", {INFINITY, kNaN, -INFINITY, 0}, {3, 4, 1, 2}},
    };
    for (const auto& c : cases) {
        for (int byMass = 0; byMass < 2; ++byMass) {
            cPersistPep s;
            for (size_t i = 0; i < c.keys.size(); ++i) {
                // The key not under test is 7.0 throughout, so sorting by the wrong field would
                // leave the list as it was and fail wherever a reorder is expected.
                realPep r = byMass ? makeReal(static_cast<int>(i) + 1, 7.0, c.keys[i])
                                   : makeReal(static_cast<int>(i) + 1, c.keys[i], 7.0);
                s.add(r);
            }
            if (byMass) {
                s.sortMonoMass();
            } else {
                s.sortBasePeak();
            }
            EXPECT_EQ(tags(s), c.expect) << c.name << (byMass ? " by monoMass" : " by basePeak");
        }
    }
}

// Every field of every record moves with it, whether its trace holds entries
// past traceCount or not, on short and long lists, with many equal keys or all
// keys equal.
TEST(Store, SortKeepsWholeRecords) {
    // Ways in which one record's traceCount can disagree with its trace; the sorts must carry such
    // a record along unchanged.
    enum Odd { kNone, kGarbagePastCount, kCountTooLarge, kCountNegative };
    enum Keys { kFewValues, kAllEqual, kAllNaN };
    struct Case {
        const char* name;
        int records;
        Odd odd;
        Keys keys;
    } cases[] = {{"tidy", 300, kNone, kFewValues},
                 {"tidy, long", 5000, kNone, kFewValues},
                 {"garbage past the count", 5000, kGarbagePastCount, kFewValues},
                 {"count too large", 300, kCountTooLarge, kFewValues},
                 {"count negative", 5000, kCountNegative, kFewValues},
                 {"all keys equal", 5000, kNone, kAllEqual},
                 {"all keys NaN", 300, kNone, kAllNaN}};
    for (const Case& c : cases) {
        cPersistPep s;
        Rng rng(7);
        for (int t = 0; t < c.records; ++t) {
            // Rounding down to whole numbers below about 50 gives 5000 records roughly a hundred
            // per key, so an unstable sort would be noticed.
            const double key = c.keys == kAllEqual ? 450.25
                               : c.keys == kAllNaN ? kNaN
                                                   : std::floor(rng.uniform(0, 50));
            const double mass = rng.uniform(600, 900);
            realPep r = makeReal(t, key, c.keys == kFewValues ? mass : key);
            // Counts run from 0 to 199, so at most entries 0 to 198 are filled and entry 199
            // always lies past the count.
            r.traceCount = t % 200;
            for (int k = 0; k < r.traceCount; ++k) r.trace[k] = {t, 1.0f + k, 1000.0 + t};
            r.mods = "mods of " + std::to_string(t);
            s.add(r);
        }
        // With 5000 records this is record 2500, whose count is 2500 % 200 = 100.
        realPep& odd = s.realPeps[static_cast<size_t>(c.records / 2)];
        if (c.odd == kGarbagePastCount) odd.trace[199].scanNum = 12345;
        if (c.odd == kCountTooLarge) odd.traceCount = 250;
        if (c.odd == kCountNegative) odd.traceCount = -1;
        std::vector<realPep> expect = s.realPeps;
        // A plain < is a valid ordering here only because a case's keys are either all NaN or free
        // of NaN; mixing them would break the strict weak ordering std::stable_sort requires.
        std::stable_sort(expect.begin(), expect.end(), [](const realPep& a, const realPep& b) {
            return a.basePeak < b.basePeak;
        });
        s.sortBasePeak();
        EXPECT_EQ(diffRealPeps(s.realPeps, expect), "") << c.name;
        // The same by monoMass, from the order the first sort left.
        expect = s.realPeps;
        std::stable_sort(expect.begin(), expect.end(), [](const realPep& a, const realPep& b) {
            return a.monoMass < b.monoMass;
        });
        s.sortMonoMass();
        EXPECT_EQ(diffRealPeps(s.realPeps, expect), "") << c.name << " by monoMass";
    }
}

// A text field keeps at most 255 characters and ends at a NUL; copies read the
// same and assigning one leaves the others.
TEST(StoreText, CutAt255AndCopiedByValue) {
    // Lengths 254, 255 and 256 straddle the limit. The inputs with a NUL state their length, since
    // a std::string made from the bare literal would stop at the NUL.
    struct {
        std::string in;
        std::string expect;
    } cases[] = {{"", ""},
                 {"none", "none"},
                 {std::string(254, 'a'), std::string(254, 'a')},
                 {std::string(255, 'b'), std::string(255, 'b')},
                 {std::string(256, 'c'), std::string(255, 'c')},
                 {std::string(1000, 'd') + "e", std::string(255, 'd')},
                 {std::string("ab\0cd", 5), "ab"},
                 {std::string("\0x", 2), ""}};
    PepTextCache cache;
    for (const auto& c : cases) {
        PepText t(std::string_view(c.in));
        EXPECT_EQ(t.view(), c.expect) << c.in.size();
        EXPECT_EQ(t.size(), c.expect.size());
        // Also shows that the terminator comes right after the last kept character, even at 255.
        EXPECT_EQ(std::strlen(t.c_str()), c.expect.size());
        EXPECT_EQ(cache.get(c.in).view(), c.expect);
        // Asks for the same text a second time, so an answer after an earlier request is checked
        // too.
        EXPECT_TRUE(cache.get(c.in) == t);
        PepText copy = t;
        copy = PepText("other");
        EXPECT_EQ(t.view(), c.expect);
        EXPECT_EQ(copy.view(), "other");
    }
    sPep a = makePep(1500.0, 2, 1.0f, "Oxidation(M)");
    sPep b = a;
    b.mods = "Phospho(S)";
    EXPECT_EQ(a.mods.view(), "Oxidation(M)");
    EXPECT_FALSE(a.mods == b.mods);
}

// A trace reads as 200 entries: those stored, then zeros; writing past the
// stored ones keeps them; copies are independent.
TEST(StoreText, TraceReadsAs200Entries) {
    realPep r{};
    EXPECT_EQ(r.trace[0].scanNum, 0);
    EXPECT_EQ(r.trace[199].monoMass, 0.0);
    r.trace[0] = {7, 1.5f, 1500.0};
    // Skips entries 1 to 3, which must read as zeros although a later one is stored.
    r.trace[4] = {9, 2.5f, 1500.5};
    EXPECT_EQ(r.trace[0].scanNum, 7);
    EXPECT_EQ(r.trace[3].scanNum, 0);
    EXPECT_EQ(r.trace[4].intensity, 2.5f);
    EXPECT_EQ(r.trace[5].scanNum, 0);
    realPep copy = r;
    copy.trace[0].scanNum = 8;
    copy.trace[199].scanNum = 3;
    EXPECT_EQ(r.trace[0].scanNum, 7);
    // std::as_const selects const access, which must also give zero past the stored entries.
    EXPECT_EQ(std::as_const(r).trace[199].scanNum, 0);
    EXPECT_EQ(copy.trace[4].monoMass, 1500.5);
    EXPECT_EQ(copy.trace[199].scanNum, 3);
    cPersistPep s;
    s.add(copy);
    copy.trace[4].scanNum = 1;
    EXPECT_EQ(s.at(0).trace[4].scanNum, 9);
    EXPECT_EQ(s.at(0).trace[199].scanNum, 3);
}

// Because NaN ties with numbers, these comparisons do not describe the order the sorts give: 1
// ties with NaN and NaN with 2, yet 1 is below 2. A sort relying on them alone could not promise
// NaN last.
TEST(Store, CompareIsThreeWayAndNaNIsEqual) {
    struct {
        double a, b;
        int expect;
    } cases[] = {{1, 2, -1},   {2, 1, 1},    {2, 2, 0},         {0.0, -0.0, 0},
                 {kNaN, 1, 0}, {1, kNaN, 0}, {-INFINITY, 1, -1}};
    for (const auto& c : cases) {
        realPep x = makeReal(0, c.a, c.a), y = makeReal(0, c.b, c.b);
        EXPECT_EQ(cPersistPep::compareBP(&x, &y), c.expect) << c.a << " " << c.b;
        EXPECT_EQ(cPersistPep::compareMM(&x, &y), c.expect) << c.a << " " << c.b;
    }
}

}  // namespace
