// Whole runs of `tarvex --deconvolve` on simulated data (tarvex-sim --mode
// deconv: mzML with MS1 and MS/MS scans, the same MS1 scans as ms1):
// - its ZV file, read by the classic command, gives the same Pos and Neg
//   bytes; the ZV-only form writes that same file and nothing else;
// - outputs are the same bytes at every thread budget;
// - the MS1 scans from an ms1 companion file give the same run;
// - profile MS1 scans are centroided, with one warning;
// - a data file without MS1 scans, or whose MS1 scans give no distribution,
//   ends with one line and status 1, and nothing written.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Shell.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

using testsupport::commandLine;
using testsupport::shellStatus;
using testsupport::shellWord;

const fs::path kWork = fs::path(TARVEX_BINARY_DIR) / "tests" / "cli" / "work" / "deconvolve";

std::string slurp(const fs::path& p) {
    return testsupport::readBytes(p.string());
}

// A fresh folder with a simulated run in it, PREFIX "run".
fs::path simulated(const std::string& name, const std::string& flags = "") {
    const fs::path dir = kWork / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    EXPECT_EQ(shellStatus(commandLine({TARVEX_SIM_EXE, "--mode deconv --size deconv-small --seed 4",
                                       flags, "--out", shellWord(dir / "run"), ">/dev/null 2>&1"})),
              0);
    return dir;
}

// tarvex with the arguments, standard output and error to dir/<tag>.out, .err.
int tarvex(const fs::path& dir, const std::string& tag, const std::string& args) {
    return shellStatus(commandLine(
        {"cd", shellWord(dir), "&&", TARVEX_EXE, args, ">", tag + ".out", "2>", tag + ".err"}));
}

}  // namespace

TEST(Deconvolve, ZvFileGivesTheClassicRunTheSameOutputs) {
    const fs::path dir = simulated("roundtrip");
    ASSERT_EQ(
        tarvex(dir, "d", "--deconvolve --zv-out found.zv -o d.report run.mzML d.pos.mgf d.neg.ms2"),
        0)
        << slurp(dir / "d.out");
    // The entry's defaults, given to the classic command by hand.
    ASSERT_EQ(tarvex(dir, "c",
                     "--wide lattice --mgf-style search -o c.report found.zv run.mzML c.pos.mgf "
                     "c.neg.ms2"),
              0);
    const std::string pos = slurp(dir / "d.pos.mgf");
    EXPECT_NE(pos.find("BEGIN IONS"), std::string::npos);
    EXPECT_EQ(pos, slurp(dir / "c.pos.mgf"));
    EXPECT_EQ(slurp(dir / "d.neg.ms2"), slurp(dir / "c.neg.ms2"));
    EXPECT_EQ(slurp(dir / "d.report"), slurp(dir / "c.report"));

    // The ZV-only form: that same file, and no other file made.
    const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    ASSERT_EQ(tarvex(dir, "z", "--deconvolve --zv-out alone.zv run.mzML"), 0);
    EXPECT_EQ(slurp(dir / "alone.zv"), slurp(dir / "found.zv"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before + 3);
}

TEST(Deconvolve, SameBytesAtEveryThreadBudget) {
    const fs::path dir = simulated("threads");
    for (const char* t : {"1", "2", "7"}) {
        const std::string n = t;
        ASSERT_EQ(tarvex(dir, "t" + n,
                         "--deconvolve --threads " + n + " --zv-out t" + n + ".zv --stats t" + n +
                             ".tsv run.mzML t" + n + ".pos.ms2 t" + n + ".neg.ms2"),
                  0);
    }
    for (const char* ext : {".zv", ".pos.ms2", ".neg.ms2"}) {
        const std::string one = slurp(dir / (std::string("t1") + ext));
        EXPECT_FALSE(one.empty()) << ext;
        EXPECT_EQ(one, slurp(dir / (std::string("t2") + ext))) << ext;
        EXPECT_EQ(one, slurp(dir / (std::string("t7") + ext))) << ext;
    }
    EXPECT_EQ(slurp(dir / "t1.out"), slurp(dir / "t7.out"));
    const std::string stats = slurp(dir / "t2.tsv");
    EXPECT_NE(stats.find("\ndeconvolve\t1\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\nwide\tlattice\n"), std::string::npos) << stats;
}

TEST(Deconvolve, Ms1CompanionFileGivesTheSameRun) {
    const fs::path dir = simulated("companion");
    ASSERT_EQ(tarvex(dir, "x", "--deconvolve run.mzML x.pos.ms2 x.neg.ms2"), 0);
    ASSERT_EQ(tarvex(dir, "c", "--deconvolve --ms1 run.ms1 run.mzML c.pos.ms2 c.neg.ms2"), 0);
    EXPECT_EQ(slurp(dir / "x.pos.ms2"), slurp(dir / "c.pos.ms2"));
    EXPECT_EQ(slurp(dir / "x.neg.ms2"), slurp(dir / "c.neg.ms2"));
    // MS/MS data as ms2, MS1 scans beside it.
    ASSERT_EQ(tarvex(dir, "m", "--deconvolve --ms1=run.ms1 -- run.ms2 m.pos.ms2 m.neg.ms2"), 0);
    EXPECT_FALSE(slurp(dir / "m.pos.ms2").empty());
}

TEST(Deconvolve, ProfileScansAreCentroidedWithOneWarning) {
    const fs::path dir = simulated("profile", "--ms1-peaks profile");
    ASSERT_EQ(tarvex(dir, "p", "--deconvolve run.mzML p.pos.ms2 p.neg.ms2"), 0);
    const std::string err = slurp(dir / "p.err");
    EXPECT_EQ(err.find("tarvex: warning: "), 0u) << err;
    EXPECT_NE(err.find("look like profile data"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
    EXPECT_NE(slurp(dir / "p.pos.ms2").find("\nZ\t"), std::string::npos);
}

TEST(Deconvolve, NothingToFindEndsWithOneLineAndNothingWritten) {
    const fs::path dir = simulated("nothing");
    struct Case {
        const char* args;
        const char* line;
    } cases[] = {
        {"--deconvolve --zv-out o.zv run.ms2 o.pos.ms2 o.neg.ms2", "No MS1 scans in run.ms2"},
        {"--deconvolve --zv-out o.zv msms.mzML o.pos.ms2 o.neg.ms2", "No MS1 scans in msms.mzML"},
        {"--deconvolve --min-snr 1e30 --zv-out o.zv run.mzML o.pos.ms2 o.neg.ms2",
         "No isotope distribution found in the MS1 scans of run.mzML"},
        {"--deconvolve --ms1 run.ms2 run.mzML o.pos.ms2 o.neg.ms2", "No MS1 scans in run.ms2"},
    };
    // An mzML of MS/MS spectra alone: the Neg file of a classic run that
    // matches nothing.
    ASSERT_EQ(tarvex(dir, "m", "-m 1 run.zv run.mzML none.ms2 msms.mzML"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(tarvex(dir, "o", c.args), 1);
        const std::string out = slurp(dir / "o.out");
        EXPECT_NE(out.find(std::string("\n") + c.line), std::string::npos) << out;
        for (const char* f : {"o.zv", "o.pos.ms2", "o.neg.ms2"})
            EXPECT_FALSE(fs::exists(dir / f)) << f;
    }
}

TEST(Deconvolve, CommandLinesThatCannotRun) {
    const fs::path dir = simulated("args");
    struct Case {
        const char* args;
        int status;
    } cases[] = {
        {"--deconvolve run.mzML o.pos.ms2", 2},  // two files
        {"--deconvolve run.mzML", 2},            // one, without --zv-out
        {"--deconvolve --charges 5-2 run.mzML o.pos.ms2 o.neg.ms2", 2},
        {"--deconvolve --min-snr x run.mzML o.pos.ms2 o.neg.ms2", 2},
        {"--deconvolve --wide=both run.mzML o.pos.ms2 o.neg.ms2", 2},
        {"--deconvolve --zv-out run.mzML run.mzML o.pos.ms2 o.neg.ms2", 1},  // output is input
        {"--deconvolve --zv-out o.pos.ms2 run.mzML o.pos.ms2 o.neg.ms2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(tarvex(dir, "o", c.args), c.status) << slurp(dir / "o.out");
        EXPECT_FALSE(fs::exists(dir / "o.pos.ms2"));
        EXPECT_FALSE(fs::exists(dir / "o.neg.ms2"));
    }
}

// The flag warnings of the classic run are this entry's too, with --strict.
TEST(Deconvolve, FlagWarningsAndStrict) {
    const fs::path dir = simulated("warnings");
    ASSERT_EQ(tarvex(dir, "w", "--deconvolve -threads 4 run.mzML w.pos.ms2 w.neg.ms2"), 0);
    EXPECT_EQ(slurp(dir / "w.err"), "tarvex: warning: -threads read as -t 4\n");
    EXPECT_EQ(tarvex(dir, "s", "--deconvolve --strict -threads 4 run.mzML s.pos.ms2 s.neg.ms2"), 2);
    EXPECT_EQ(slurp(dir / "s.err"), "tarvex: -threads read as -t 4 (--strict)\n");
    EXPECT_FALSE(fs::exists(dir / "s.pos.ms2"));
}
