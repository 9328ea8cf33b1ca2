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

// Sets the limits and the budget for one scope and puts the earlier ones back.
class Limits {
  public:
    explicit Limits(const Way& w) : savedLimits(batchWriteLimits()), budgetScope(w.budget) {
        batchWriteLimits() = w.limits;
    }
    ~Limits() { batchWriteLimits() = savedLimits; }
    Limits(const Limits&) = delete;
    Limits& operator=(const Limits&) = delete;

  private:
    BatchWriteLimits savedLimits;
    testsupport::BudgetScope budgetScope;
};

Way straight() {
    return {BatchWriteLimits{}, 1};
}

// Every batch of two or more spectra spread, in small rounds, on three threads.
Way eager() {
    BatchWriteLimits l;
    l.minSpectra = 2;
    l.roundPeaks = 5000;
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
};

const Format kFormats[] = {
    {"ms2", ms2, ".ms2", false}, {"bms2", bms2, ".bin", false},     {"cms2", cms2, ".bin", false},
    {"mgf", mgf, ".mgf", false}, {"mgfHighRes", mgf, ".mgf", true},
};

struct Batch {
    const char* name;
    int count;
    std::function<int(int)> peaks;  // peaks of spectrum i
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
};

MSObject makeBatch(const Batch& b, int first) {
    MSObject m;
    m.addToHeader("batch test");
    for (int i = 0; i < b.count; ++i) {
        Spectrum s = sftest::makeSpectrum(first + i, MS2, b.peaks(i));
        m.add(s);
    }
    return m;
}

// A whole-file write of the batch, and a header-only write followed by two
// appends of it (as the matcher writes); the two files joined.
std::string writeBothWays(const Format& f, const Batch& b) {
    MSObject m = makeBatch(b, 0);
    MSObject more = makeBatch(b, 1000);
    MSObject head;
    head.addToHeader("batch test");
    TempPath whole(f.suffix), appended(f.suffix);
    MSReader w;
    w.setHighResMGF(f.highRes);
    EXPECT_TRUE(w.writeFile(whole.c_str(), f.mff, m));
    EXPECT_TRUE(w.writeFile(appended.c_str(), f.mff, head));
    EXPECT_TRUE(w.appendFile(appended.c_str(), m));
    EXPECT_TRUE(w.appendFile(appended.c_str(), more));
    return sftest::readAll(whole.str()) + "|" + sftest::readAll(appended.str());
}

}  // namespace

TEST(BatchWrite, SpreadBatchesWriteTheSameBytes) {
    for (const Format& f : kFormats) {
        for (const Batch& b : kBatches) {
            SCOPED_TRACE(std::string(f.name) + " " + b.name);
            std::string want;
            {
                Limits l(straight());
                want = writeBothWays(f, b);
            }
            for (const Way& way : {eager(), fourThreads(), wide(), usual()}) {
                Limits l(way);
                EXPECT_EQ(want, writeBothWays(f, b)) << "budget " << way.budget;
            }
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
        Limits l(c.way);
        MSObject m = makeBatch(*b, 0);
        TempPath p(".out");
        MSReader w;
        const size_t before = spreadRounds();
        ASSERT_TRUE(w.writeFile(p.c_str(), c.mff, m));
        EXPECT_EQ(c.spread, spreadRounds() > before);
    }
}

// A spread batch that cannot reach its file is reported as ever.
TEST(BatchWrite, UnwritableOutputsAreReported) {
    Limits l(eager());
    MSObject m = makeBatch(kBatches[4], 0);
    for (const std::string& name :
         {std::string("/dev/full"), std::string("/nonexistent-tarvex-dir/out.ms2")}) {
        for (MSFileFormat mff : {ms2, cms2, mgf}) {
            SCOPED_TRACE(name + " " + std::to_string(mff));
            MSReader w;
            testing::internal::CaptureStdout();
            EXPECT_FALSE(w.writeFile(name.c_str(), mff, m));
            EXPECT_FALSE(w.appendFile(name.c_str(), true, m));
            EXPECT_EQ("Cannot write to " + name + "\nCannot write to " + name + "\n",
                      testing::internal::GetCapturedStdout());
        }
    }
}
