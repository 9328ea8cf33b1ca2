// Batches formatted on several threads give the very bytes of the plain loop,
// in every writable format, for batches below and above the limits.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "BudgetScope.h"
#include "MSReader.h"
#include "MSReader_write_internal.h"
#include "SpectrumFileTest.h"

using sftest::TempPath;

namespace {

// The limits and the thread budget a batch is written with.
struct Way {
    BatchWriteLimits limits;
    unsigned budget;
};

// Nothing spread.
Way straight() {
    BatchWriteLimits l;
    l.minSpectra = SIZE_MAX;
    l.minPeaks = SIZE_MAX;
    return {l, 1};
}

// The usual limits without pool threads: spread all the same, every share
// formatted on the caller's thread.
Way oneThread() {
    return {BatchWriteLimits{}, 1};
}

// Every batch of two or more spectra spread, in small rounds of few shares,
// on three threads.
Way eager() {
    BatchWriteLimits l;
    l.minSpectra = 2;
    l.roundPeaks = 5000;
    l.shares = 5;
    l.spreadBinary = true;
    return {l, 3};
}

// The usual limits on four threads, whatever the machine has.
Way fourThreads() {
    return {BatchWriteLimits{}, 4};
}

Way wide() {
    BatchWriteLimits l;
    l.spreadBinary = true;
    return {l, 8};
}

// The usual limits on the machine's own budget.
Way usual() {
    return {BatchWriteLimits{}, 0};
}

struct Format {
    const char* name;
    MSFileFormat mff;
    const char* suffix;
    bool highRes;
    MgfStyle style = MgfStyle::Plain;
};

const Format kFormats[] = {
    {"ms2", ms2, ".ms2", false},
    {"bms2", bms2, ".bin", false},
    {"cms2", cms2, ".bin", false},
    {"mgf", mgf, ".mgf", false},
    {"mgfHighRes", mgf, ".mgf", true},
    // Titles that count repeated scan numbers in file order.
    {"mgf search", mgf, ".mgf", false, MgfStyle::Search},
    {"mgfHighRes search", mgf, ".mgf", true, MgfStyle::Search},
};

struct Batch {
    const char* name;
    int count;
    std::function<int(int)> peaks;  // peaks of spectrum i
    int numbers = 0;                // when above 0: scan numbers 1 to numbers, over and over
};

const Batch kBatches[] = {
    {"one", 1, [](int) { return 30; }},
    {"two", 2, [](int i) { return 10 * i; }},
    {"63", 63, [](int i) { return i % 7 == 0 ? 0 : (i * 37) % 100; }},
    {"64", 64, [](int i) { return i % 7 == 0 ? 0 : (i * 37) % 100; }},
    {"501", 501, [](int i) { return i % 7 == 0 ? 0 : (i * 37) % 100; }},
    {"no peaks", 100, [](int) { return 0; }},
    {"few, many peaks", 3, [](int) { return 22000; }},
    {"one large, rest empty", 80, [](int i) { return i == 3 ? 20000 : 0; }},
    {"repeated scan numbers", 200, [](int i) { return (i * 37) % 100; }, 7},
};

MSObject makeBatch(const Batch& b, int first) {
    MSObject m;
    m.addToHeader("batch test");
    for (int i = 0; i < b.count; ++i) {
        Spectrum s = sftest::makeSpectrum(first + i, MS2, b.peaks(i));
        if (b.numbers > 0) s.setScanNumber(1 + i % b.numbers, false);
        m.add(s);
    }
    return m;
}

// A whole-file write of the batch, and a header-only write followed by two
// appends of it (as the matcher writes); the two files joined.
std::string writeBothWays(const Format& f, const Batch& b, const Way& way) {
    testsupport::BudgetScope budget(way.budget);
    MSObject m = makeBatch(b, 0);
    MSObject more = makeBatch(b, 1000);
    MSObject head;
    head.addToHeader("batch test");
    TempPath whole(f.suffix), appended(f.suffix);
    MSReader w;
    w.setHighResMGF(f.highRes);
    w.setMgfStyle(f.style);
    EXPECT_TRUE(BatchWrites::writeFile(w, whole.c_str(), f.mff, m, way.limits));
    EXPECT_TRUE(BatchWrites::writeFile(w, appended.c_str(), f.mff, head, way.limits));
    EXPECT_TRUE(BatchWrites::appendFile(w, appended.c_str(), m, way.limits));
    EXPECT_TRUE(BatchWrites::appendFile(w, appended.c_str(), more, way.limits));
    return sftest::readAll(whole.str()) + "|" + sftest::readAll(appended.str());
}

}  // namespace

TEST(BatchWrite, SpreadBatchesWriteTheSameBytes) {
    for (const Format& f : kFormats) {
        for (const Batch& b : kBatches) {
            SCOPED_TRACE(std::string(f.name) + " " + b.name);
            const std::string want = writeBothWays(f, b, straight());
            for (const Way& way : {eager(), oneThread(), fourThreads(), wide(), usual()})
                EXPECT_EQ(want, writeBothWays(f, b, way)) << "budget " << way.budget;
        }
    }
}

TEST(BatchWrite, TheLimitsDecide) {
    struct Case {
        const char* batch;
        MSFileFormat mff;
        Way way;
        bool spread;
    } cases[] = {
        {"one", ms2, eager(), false},  // a single spectrum never is
        {"two", ms2, eager(), true},        {"63", ms2, fourThreads(), false},
        {"64", ms2, fourThreads(), true},   {"64", ms2, straight(), false},
        {"64", ms2, oneThread(), true},  // whatever the budget
        {"64", cms2, fourThreads(), true},  {"64", mgf, fourThreads(), true},
        {"64", bms2, fourThreads(), false},  // unless asked for
        {"64", bms2, wide(), true},         {"few, many peaks", ms2, fourThreads(), true},
        {"no peaks", ms2, wide(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.batch) + " " + std::to_string(c.mff));
        const Batch* b = nullptr;
        for (const Batch& x : kBatches)
            if (std::string(x.name) == c.batch) b = &x;
        ASSERT_NE(nullptr, b);
        testsupport::BudgetScope budget(c.way.budget);
        BatchWriteLimits limits = c.way.limits;
        size_t rounds = 0;
        limits.spreadRounds = &rounds;
        MSObject m = makeBatch(*b, 0);
        TempPath p(".out");
        MSReader w;
        ASSERT_TRUE(BatchWrites::writeFile(w, p.c_str(), c.mff, m, limits));
        EXPECT_EQ(c.spread, rounds > 0);
    }
}

// A spread batch that cannot reach its file is reported as ever.
TEST(BatchWrite, UnwritableOutputsAreReported) {
    const Way way = eager();
    testsupport::BudgetScope budget(way.budget);
    MSObject m = makeBatch(kBatches[4], 0);
    for (const std::string& name :
         {std::string("/dev/full"), std::string("/nonexistent-tarvex-dir/out.ms2")}) {
        for (MSFileFormat mff : {ms2, cms2, mgf}) {
            SCOPED_TRACE(name + " " + std::to_string(mff));
            MSReader w;
            testing::internal::CaptureStdout();
            EXPECT_FALSE(BatchWrites::writeFile(w, name.c_str(), mff, m, way.limits));
            EXPECT_FALSE(BatchWrites::appendFile(w, name.c_str(), true, m, way.limits));
            EXPECT_EQ("Cannot write to " + name + "\nCannot write to " + name + "\n",
                      testing::internal::GetCapturedStdout());
        }
    }
}
