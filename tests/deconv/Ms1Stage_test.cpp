// The MS1 stage on a small ms1 file of generated scans: the same scans for
// every job size and thread budget, ZV text that the ZV reader takes back
// value for value, and the ZV fields and file name token as written.

#include "Ms1Stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BudgetScope.h"
#include "OutFile.h"
#include "ScanGen.h"
#include "TestFiles.h"

namespace {

// Twelve scans of generated distributions and noise as a text ms1 file.
std::string writeScans(const testsupport::ScratchDir& dir) {
    std::string text = "H\tExtractor\ttest\n";
    char line[96];
    for (int k = 1; k <= 12; ++k) {
        scangen::ScanSpec spec;
        // The loop index is the seed, so the twelve scans differ from one another yet are the same
        // on each run.
        spec.seed = static_cast<uint64_t>(k);
        spec.envelopes = 25;
        spec.noisePeaks = 300;
        const scangen::Scan scan = scangen::makeScan(spec);
        // Scan numbers go up in tens, so a number can't pass for an index: k = 4 gives scan 40 at
        // 0.4000 minutes.
        std::snprintf(line, sizeof line, "S\t%d\t%d\nI\tRTime\t%.4f\n", 10 * k, 10 * k, 0.1 * k);
        text += line;
        for (const Peak_T& p : scan.peaks) {
            // The text rounds m/z to five decimals and intensity to one. That does no harm to the
            // comparisons, since the runs being compared all start from this text and not from the
            // generated peaks.
            std::snprintf(line, sizeof line, "%.5f %.1f\n", p.mz, static_cast<double>(p.intensity));
            text += line;
        }
    }
    const std::string name = dir("scans.ms1");
    EXPECT_TRUE(testsupport::writeBytes(name, text));
    return name;
}

struct StageRun {
    deconv::Ms1Result result;
    std::vector<sScan> scans;
    std::string zv;
    deconv::Ms1Counts counts;
};

// Runs the stage once with its ZV output in memory. The scans are read from file, while "run.mzML"
// is passed as a separate name.
StageRun stage(const std::string& file, size_t peaksPerJob) {
    deconv::Ms1StageOptions options;
    options.peaksPerJob = peaksPerJob;
    StageRun r;
    OutFile zv;
    zv.openMemory();
    r.result = deconv::readMs1Scans(file.c_str(), "run.mzML", options, r.scans, &zv, r.counts);
    // The contents are copied into a string of their own because zv is destroyed on return.
    r.zv = std::string(zv.contents());
    return r;
}

// The first field that differs, or "".
std::string difference(const std::vector<sScan>& a, const std::vector<sScan>& b) {
    // The size check comes first, as the loop below uses one index for both vectors; the peptide
    // count is checked early for the same reason.
    if (a.size() != b.size()) return "scan count";
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string at = "scan " + std::to_string(i) + ": ";
        if (a[i].scanNum != b[i].scanNum) return at + "number";
        if (a[i].rTime != b[i].rTime) return at + "time";
        if (a[i].fileName.view() != b[i].fileName.view()) return at + "file name";
        if (a[i].peps.size() != b[i].peps.size()) return at + "peptide count";
        for (size_t j = 0; j < a[i].peps.size(); ++j) {
            const sPep& x = a[i].peps[j];
            const sPep& y = b[i].peps[j];
            const std::string pep = at + "peptide " + std::to_string(j) + " ";
            // Numbers are compared exactly, without a tolerance, because the ZV text has to give
            // back the same values.
            if (x.monoMass != y.monoMass) return pep + "mass";
            if (x.charge != y.charge) return pep + "charge";
            if (x.intensity != y.intensity) return pep + "intensity";
            if (x.basePeak != y.basePeak) return pep + "base peak";
            if (x.corr != y.corr) return pep + "correlation";
            if (x.mods.view() != y.mods.view()) return pep + "mods";
        }
    }
    return "";
}

}  // namespace

TEST(Ms1Stage, SameScansForEveryJobSizeAndBudget) {
    testsupport::ScratchDir dir;
    const std::string file = writeScans(dir);
    StageRun one;
    {
        // The inner block destroys this budget before the loop below makes its own.
        testsupport::BudgetScope budget(1);
        one = stage(file, size_t{1} << 20);
    }
    // These two are assertions because the lines below index scans[3], which must not happen after
    // a failed read.
    ASSERT_EQ(one.result, deconv::Ms1Result::Read);
    ASSERT_EQ(one.scans.size(), 12u);
    EXPECT_EQ(one.counts.scans, 12u);
    EXPECT_EQ(one.counts.profileScans, 0u);
    // More than ten envelopes a scan on average, out of 25 asked for, so the comparisons below are
    // not made on nearly empty scans.
    EXPECT_GT(one.counts.envelopes, 12u * 10);
    EXPECT_EQ(one.scans[3].scanNum, 40);
    EXPECT_EQ(one.scans[3].rTime, 0.4f);  // minutes as the ms1 file gives them
    EXPECT_EQ(one.scans[3].peps[0].mods.view(), "none");
    for (unsigned threads : {1u, 3u}) {
        // Each scan has at least its 300 noise peaks, so a job size of 1 is smaller than any scan.
        for (size_t perJob : {size_t{1}, size_t{700}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(perJob) +
                         " peaks a job");
            testsupport::BudgetScope budget(threads);
            const StageRun r = stage(file, perJob);
            EXPECT_EQ(difference(one.scans, r.scans), "");
            EXPECT_EQ(r.zv, one.zv);
        }
    }
}

TEST(Ms1Stage, ZvTextReadsBackToTheSameScans) {
    testsupport::ScratchDir dir;
    const StageRun r = stage(writeScans(dir), 500);
    ASSERT_EQ(r.result, deconv::Ms1Result::Read);
    // The text goes through a real file because readZV takes a file name.
    ASSERT_TRUE(testsupport::writeBytes(dir("found.zv"), r.zv));
    cPersistPep store;
    ASSERT_TRUE(store.readZV(dir("found.zv").c_str()));
    EXPECT_EQ(difference(r.scans, store.scans), "");
}

TEST(Ms1Stage, ZvLinesAsWritten) {
    deconv::IsotopeEnvelope e;
    e.monoMass = 1234.5678901234;
    e.charge = 3;
    // The expected text has this as 1.5e+07, and the time 0.1f below as 0.1, without the digits a
    // float gains when widened to double.
    e.intensity = 1.5e7f;
    e.basePeak = 412.53;
    e.mzLow = 412.1923;
    e.mzHigh = 414.2;
    e.fit = 1.25e-5;
    e.corr = 0.99;
    std::string text;
    deconv::appendZvScanLine(text, 17, 0.1f, "run.mzML");
    deconv::appendZvPeptideLine(text, e);
    EXPECT_EQ(text,
              "S\t17\t0.1\trun.mzML\n"
              "P\t1234.5678901234\t3\t1.5e+07\t412.53\t412.1923-414.2\t1.25e-05\tnone\t0.99\n");

    EXPECT_TRUE(deconv::fitsZvLine(e));
    // The unary plus turns each lambda into a plain function pointer. Without it the four would
    // have four different types and the braced list could not be deduced.
    for (auto spoil : {+[](deconv::IsotopeEnvelope& x) { x.charge = 0; },
                       +[](deconv::IsotopeEnvelope& x) { x.monoMass = 0; },
                       +[](deconv::IsotopeEnvelope& x) { x.fit = std::nan(""); },
                       +[](deconv::IsotopeEnvelope& x) { x.intensity = INFINITY; }}) {
        // A fresh copy for each case, so that just one field is bad at a time.
        deconv::IsotopeEnvelope bad = e;
        spoil(bad);
        EXPECT_FALSE(deconv::fitsZvLine(bad));
    }
}

TEST(Ms1Stage, FileNameToken) {
    // The folder part is dropped, a blank or tab becomes an underscore, and a path that leaves no
    // name gives "_".
    const struct {
        const char* path;
        std::string token;
    } cases[] = {
        {"/data/day 1/run 7.mzML", "run_7.mzML"},
        {"run\t8.mzXML", "run_8.mzXML"},
        {"plain.mzML", "plain.mzML"},
        {"folder/", "_"},
        {"", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(deconv::zvFileToken(c.path), c.token) << c.path;
    // A name of 300 characters is cut to 255.
    EXPECT_EQ(deconv::zvFileToken(std::string(300, 'a')), std::string(255, 'a'));
}
