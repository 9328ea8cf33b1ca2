// Whole runs with -o: the report file, and the run that cannot create it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Driver.h"
#include "DriverArgs.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    return testsupport::readBytes(path);
}

class ReportRun : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(TARVEX_BINARY_DIR) / "tests" / "driver" /
              (std::string("report_") +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // One peptide over three scans, and one MS/MS spectrum at its base peak.
        std::ofstream(dir / "run.zv")
            << "S\t1\t10.0\trun.1.1.dta\n"
               "P\t1500.0\t2\t1000.0\t751.0073\t750.5-753.5\t0.0\tnone\t0.95\n"
               "S\t2\t10.5\trun.2.2.dta\n"
               "P\t1500.001\t2\t3000.0\t751.0073\t750.5-753.5\t0.0\tnone\t0.97\n"
               "S\t3\t11.0\trun.3.3.dta\n"
               "P\t1499.999\t2\t2000.0\t751.0073\t750.5-753.5\t0.0\tnone\t0.96\n";
        std::ofstream(dir / "run.ms2") << "H\tCreationDate\ttoday\n"
                                          "S\t5\t5\t751.0073\n"
                                          "I\tRTime\t10.5\n"
                                          "Z\t2\t1501.0073\n"
                                          "200.1 10\n"
                                          "300.2 20\n";
    }

    int run(std::vector<std::string> args, std::string& out) {
        Argv a(std::move(args));
        testing::internal::CaptureStdout();
        int status = runTarvex(a.argc(), a.argv());
        out = testing::internal::GetCapturedStdout();
        return status;
    }

    std::string p(const char* name) const { return (dir / name).string(); }

    fs::path dir;
};

// A report that cannot be created is a failed run, not a run without peptides.
TEST_F(ReportRun, UnwritableReportEndsWithStatusOne) {
    const std::string report = p("no/such/dir/report.tsv");
    std::string out;
    int status = run({"-o", report, p("run.zv"), p("run.ms2"), p("pos.ms2"), p("neg.ms2")}, out);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Tarvex, v1.24, Nov 5, 2009\nCannot write to " + report + "\n");
    EXPECT_FALSE(fs::exists(p("pos.ms2")));
    EXPECT_FALSE(fs::exists(p("neg.ms2")));
}

// A report that was created but could not be written whole fails the run the same
// way: a run that went on would end with status 0 beside a truncated report.
TEST_F(ReportRun, ReportThatCannotBeWrittenEndsWithStatusOne) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string out;
    int status =
        run({"-o", "/dev/full", p("run.zv"), p("run.ms2"), p("pos.ms2"), p("neg.ms2")}, out);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out,
              "Tarvex, v1.24, Nov 5, 2009\nPersistent PIDs: 1\nAfter removing contaminants: 1\n"
              "From range 600 to 8000: 1\nCannot write to /dev/full\n");
    EXPECT_FALSE(fs::exists(p("pos.ms2")));
    EXPECT_FALSE(fs::exists(p("neg.ms2")));
}

// A report name that is one of the four files would destroy it: -o just before the
// files takes the ZV file's name as its value.
TEST_F(ReportRun, ReportNamedLikeOneOfTheFilesIsRefused) {
    const std::string zv = p("run.zv");
    const std::string before = slurp(zv);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-o", zv, p("run.ms2"), p("pos.ms2"), p("neg.ms2")},
          std::vector<std::string>{"-o", p("pos.ms2"), zv, p("run.ms2"), p("pos.ms2"),
                                   p("neg.ms2")}}) {
        std::string out;
        EXPECT_EQ(run(args, out), 1);
        EXPECT_EQ(out, "Tarvex, v1.24, Nov 5, 2009\nReport file " + args[1] +
                           " is one of the four file arguments; nothing done.\n");
        EXPECT_EQ(slurp(zv), before);
        EXPECT_FALSE(fs::exists(p("pos.ms2")));
    }
}

// Pos and Neg are created empty before anything is read: one naming an input, by
// the same name or another path to it, would destroy that input.
TEST_F(ReportRun, OutputNamedLikeAnInputIsRefused) {
    const std::string zv = p("run.zv"), data = p("run.ms2");
    const std::string zvBefore = slurp(zv), dataBefore = slurp(data);
    const std::string otherPath = (dir / "." / "run.ms2").string();
    for (std::vector<std::string> args :
         {std::vector<std::string>{zv, data, data, p("neg.ms2")},
          std::vector<std::string>{zv, data, p("pos.ms2"), otherPath},
          std::vector<std::string>{zv, data, zv, p("neg.ms2")}}) {
        std::string out;
        EXPECT_EQ(run(args, out), 1);
        const std::string& named = args[2] == p("pos.ms2") ? args[3] : args[2];
        EXPECT_EQ(out, "Tarvex, v1.24, Nov 5, 2009\nOutput file " + named +
                           " is also an input file; nothing done.\n");
        EXPECT_EQ(slurp(zv), zvBefore);
        EXPECT_EQ(slurp(data), dataBefore);
        EXPECT_FALSE(fs::exists(p("pos.ms2")));
        EXPECT_FALSE(fs::exists(p("neg.ms2")));
    }
}

// The report is written as the finder defines it, and it changes nothing else: the
// run prints the same and writes the same Pos and Neg files as without -o, which
// writes no report at all.
TEST_F(ReportRun, ReportBesideAnUnchangedRun) {
    std::string withReport, without;
    ASSERT_EQ(run({"-o", p("report.tsv"), p("run.zv"), p("run.ms2"), p("pos.ms2"), p("neg.ms2")},
                  withReport),
              0);
    const std::string pos = slurp(p("pos.ms2")), neg = slurp(p("neg.ms2"));
    EXPECT_NE(withReport.find("\n1 scans had a single parental distribution.\n"), std::string::npos)
        << withReport;
    EXPECT_EQ(slurp(p("report.tsv")),
              "File\tFirst Scan\tLast Scan\tNum of Scans\tBestScan\tCharge\tMonoisotopic Mass\t"
              "Base Isotope Peak\tBest Intensity\tSummed Intensity\tFirst RTime\tLast RTime\t"
              "Best RTime\tBest Correlation\tModifications\n"
              "run.1.1.dta\t1\t3\t3\t2\t2\t1500.001000\t751.007300\t3000.000000\t6000.000000\t"
              "10.000000\t11.000000\t10.500000\t0.970000\tnone\n");

    fs::remove(p("report.tsv"));
    ASSERT_EQ(run({p("run.zv"), p("run.ms2"), p("pos.ms2"), p("neg.ms2")}, without), 0);
    EXPECT_EQ(without, withReport);
    EXPECT_EQ(slurp(p("pos.ms2")), pos);
    EXPECT_EQ(slurp(p("neg.ms2")), neg);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".tsv") << e.path();
}

}  // namespace
