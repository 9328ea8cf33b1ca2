// The warnings of a run, in the same process: the notes the flags leave, how
// they are said (or end the run with --strict), the run name of a file name,
// and the checks of the inputs on a store and the counts of a match.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "DriverArgs.h"
#include "MatchSettings.h"
#include "TestFiles.h"
#include "Warnings_internal.h"

namespace {

using Lines = std::vector<std::string>;

// The table fixes what two names must share to count as one run: directories go at either kind of
// slash, a compression ending comes off before the format ending, and the rest is lowercased. So
// run.ms2.GZ loses both endings, while sample.v2.RAW loses only .RAW, and a leading dot, as in
// .hidden, does not start an ending.
TEST(Warnings, RunNameOfAFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"BSA1.mzML.gz", "bsa1"},
        {"/data/day 1/BSA1.RAW", "bsa1"},
        {"C:\\raw\\Bsa1.raw", "bsa1"},
        {"run.ms2", "run"},
        {"run.ms2.GZ", "run"},
        {"sample.v2.RAW", "sample.v2"},
        {"run", "run"},
        {".hidden", ".hidden"},
        {"run.zst", "run"},
        {"dir.d/run", "run"},
        {"", ""},
    };
    for (const auto& [name, run] : cases) EXPECT_EQ(warn::runName(name), run) << name;
}

// The notes readFlags leaves in RunOptions::warnings (said later, by the caller).
TEST(Warnings, NotesOfTheFlags) {
    struct Case {
        std::vector<std::string> args;  // before the four files
        Lines notes;
    };
    // The -no_progress case chains three notes: the word is read as -n, which takes the next
    // argument as its value; of 20240105_run.zv only the leading 20240105 counts; and that exceeds
    // the 8000 that -m holds when not given. Values that are numbers to their last character, such
    // as 1e-3, inf and +9000, leave no note. The limits are strict: -n equal to -m passes, and so
    // does -0, which does not compare below zero.
    const Case cases[] = {
        {{"-t", "4", "-e", "-o", "r.tsv"}, {}},
        {{"-threads", "4"}, {"-threads read as -t 4"}},
        {{"-exact"}, {"-exact read as -e"}},
        {{"-output", "r.tsv"}, {"-output read as -o r.tsv"}},
        {{"-cx", "3"}, {"-cx read as -c 3"}},
        {{"-p", "5ppm"}, {"-p: 5ppm read as 5"}},
        {{"-p", "1e-3", "-r", "inf", "-m", "+9000"}, {}},
        {{"-r", "2.5 "}, {"-r: 2.5  read as 2.5"}},
        {{"-no_progress", "20240105_run.zv"},
         {"-no_progress read as -n 20240105", "-n: 20240105_run.zv read as 20240105",
          "-n 20240105 is above -m 8000: no peptide mass is in range"}},
        {{"-n", "900", "-m", "800"}, {"-n 900 is above -m 800: no peptide mass is in range"}},
        {{"-n", "800", "-m", "800"}, {}},
        {{"-p", "-5"}, {"-p -5 is negative: no precursor passes the exact test"}},
        {{"-r", "-1"}, {"-r -1 is negative: no persistent peptide can be found"}},
        {{"-t", "-0.25"}, {"-t -0.25 is negative: elution windows shrink instead of widening"}},
        {{"-c", "-2"}, {"-c -2 is negative: every persistent peptide is a contaminant"}},
        {{"-p", "-0"}, {}},
        // The settings are judged once all flags are read.
        {{"-p", "-5", "-p", "5"}, {}},
        {{"--threads", "2", "--strict", "--"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        for (const char* f : {"a.zv", "b.ms2", "c.ms2", "d.ms2"}) args.push_back(f);
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        Argv argv(args);
        // A new store and new options for each case, so that no setting or note carries over from
        // the case before.
        cPersistPep store;
        RunOptions options;
        // ASSERT_EQ leaves the whole test at a refused command line, since the notes would then
        // mean nothing; a mismatch in the notes below still lets the later cases run.
        ASSERT_EQ(readFlags(argv.argc(), argv.argv(), store, options), FlagResult::Run);
        EXPECT_EQ(options.warnings, c.notes);
    }
    // The ZV name taken as the value of -p5: both notes.
    Argv attached({"-p5", "20240105_run.zv", "b.ms2", "c.ms2", "d.ms2"});
    // The value is the next argument, not the attached 5. That leaves three file names, yet Run is
    // still expected, so this result does not vouch for four files.
    cPersistPep store;
    RunOptions options;
    ASSERT_EQ(readFlags(attached.argc(), attached.argv(), store, options), FlagResult::Run);
    EXPECT_EQ(options.warnings,
              (Lines{"-p5 read as -p 20240105", "-p: 20240105_run.zv read as 20240105"}));
}

// The two streams are kept apart so that a test can also show that one of them stayed empty.
struct Said {
    std::string out, err;
};

// Runs f once with both streams redirected. Google Test allows one capture per stream at a time,
// so calls must not be nested; results other than text leave f through variables its lambda
// captures by reference.
template <class F>
Said capture(F&& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Said s;
    s.err = testing::internal::GetCapturedStderr();
    s.out = testing::internal::GetCapturedStdout();
    return s;
}

// Warnings go to standard error only; with --strict the first is the failure,
// on both streams (two files here), and the others go unsaid.
TEST(Warnings, FlagNotesSaidOrFailing) {
    RunOptions options;
    // Starts as the opposite of the expected answer, so the first check cannot pass on a value
    // left from before.
    bool go = false;
    Said s = capture([&] { go = warn::sayFlagNotes(options); });
    EXPECT_TRUE(go);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");

    options.warnings = {"-threads read as -t 4", "-exact read as -e"};
    s = capture([&] { go = warn::sayFlagNotes(options); });
    EXPECT_TRUE(go);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err,
              "tarvex: warning: -threads read as -t 4\ntarvex: warning: -exact read as -e\n");

    // The same two notes are used again, so the call above must have left the list as it was.
    options.strict = true;
    s = capture([&] { go = warn::sayFlagNotes(options); });
    EXPECT_FALSE(go);
    EXPECT_EQ(s.out, "tarvex: -threads read as -t 4 (--strict)\n");
    EXPECT_EQ(s.err, "tarvex: -threads read as -t 4 (--strict)\n");
}

// With peptides at 0 the scan has a name and a time but nothing to match; higher counts repeat one
// identical peptide.
sScan scan(int number, float rTime, const char* file, int peptides = 1) {
    sScan s;
    s.scanNum = number;
    s.rTime = rTime;
    s.fileName = file;
    for (int i = 0; i < peptides; ++i) s.peps.push_back(sPep{2, 100.0f, 999.5, 500.76, "", 0.9});
    return s;
}

// Neg comes before Pos: counts(3, 0, ...) means three spectra unmatched and none matched.
MatchCounts counts(int neg, int pos, float minRTime, float maxRTime) {
    MatchCounts c;
    c.unmatched = neg;
    c.single = pos;
    c.minRTime = minRTime;
    c.maxRTime = maxRTime;
    return c;
}

// A minimum of kInf with a maximum of -kInf is an empty time range, as when no spectrum was seen.
const float kInf = std::numeric_limits<float>::infinity();

// Each check of the inputs on its own, and none where the inputs agree.
TEST(Warnings, InputChecks) {
    testsupport::ScratchDir dir;
    const std::string bsa1 = dir.path("BSA1.mzML.gz");
    const std::string run = dir.path("run.ms2");
    for (const std::string& f : {bsa1, run}) std::ofstream(f) << "H\tx\n";
    // Covers 10 to 11 minutes; run.RAW and run.ms2 both give the run name run.
    const std::vector<sScan> ofRun = {scan(1, 10.0f, "run.RAW"), scan(2, 11.0f, "run.RAW")};

    struct Case {
        const char* what;
        std::vector<sScan> scans;
        std::string data;
        MatchCounts matched;
        Lines warnings;
    };
    // Times of 600 to 660 are 60 times 10 to 11 in both start and length, so they are reported as
    // seconds, in place of the overlap warning. 330.5 to 331.5 starts about 33 times later but is
    // still one minute long, so only the missing overlap is reported. Ranges sharing just the end
    // point 11 do overlap. Where two warnings are due, the one about times comes first, which
    // decides what --strict reports. A run without spectra gets its own warning instead of the one
    // about nothing matched.
    const Case cases[] = {
        {"one run", ofRun, run, counts(2, 1, 10.5f, 11.5f), {}},
        {"another run",
         {scan(1, 10.0f, "D:\\raw\\BSA2.RAW"), scan(2, 10.5f, "D:\\raw\\BSA2.RAW"),
          scan(3, 11.0f, "bsa1.raw")},
         bsa1,
         counts(2, 1, 10.5f, 11.5f),
         {"S lines of in.zv name D:\\raw\\BSA2.RAW (2 of 3 scans), another run than " + bsa1}},
        {"names in another case",
         {scan(1, 10.0f, "bsa1.RAW")},
         bsa1,
         counts(2, 1, 10.0f, 11.0f),
         {}},
        {"S lines without a name",
         {scan(1, 10.0f, ""), scan(2, 11.0f, "")},
         run,
         counts(2, 1, 10.0f, 11.0f),
         {}},
        {"a stream's name says nothing", ofRun, "/dev/stdin", counts(2, 1, 10.0f, 11.0f), {}},
        {"ZV times in seconds",
         {scan(1, 600.0f, "run.RAW"), scan(2, 660.0f, "run.RAW")},
         run,
         counts(3, 0, 10.0f, 11.0f),
         {"retention times of in.zv (600 to 660) look like seconds against those of " + run +
              "'s MS/MS spectra in minutes (10 to 11)",
          "no MS/MS spectrum of " + run + " matched: all 3 went to Neg"}},
        {"data times in seconds",
         ofRun,
         run,
         counts(3, 1, 600.0f, 660.0f),
         {"retention times of " + run +
          "'s MS/MS spectra (600 to 660) look like seconds against those of in.zv in minutes "
          "(10 to 11)"}},
        {"times apart",
         ofRun,
         run,
         counts(3, 0, 30.5f, 31.25f),
         {"retention times of in.zv (10 to 11 min) do not overlap those of " + run +
              "'s MS/MS spectra (30.5 to 31.25 min)",
          "no MS/MS spectrum of " + run + " matched: all 3 went to Neg"}},
        {"times that touch", ofRun, run, counts(3, 1, 11.0f, 12.0f), {}},
        {"a run of like length, 30 times later",
         ofRun,
         run,
         counts(3, 1, 330.5f, 331.5f),
         {"retention times of in.zv (10 to 11 min) do not overlap those of " + run +
          "'s MS/MS spectra (330.5 to 331.5 min)"}},
        {"nothing matched",
         ofRun,
         run,
         counts(5, 0, 10.0f, 11.0f),
         {"no MS/MS spectrum of " + run + " matched: all 5 went to Neg"}},
        {"no spectrum",
         ofRun,
         run,
         counts(0, 0, kInf, -kInf),
         {run + " held no MS/MS spectrum: nothing went to Pos"}},
        {"no peptide to match",
         {scan(1, 10.0f, "run.RAW", 0)},
         run,
         counts(5, 0, 10.0f, 11.0f),
         {}},
        {"no scans", {}, run, counts(0, 0, kInf, -kInf), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cPersistPep store;
        store.scans = c.scans;
        for (bool strict : {false, true}) {
            // A new object for each mode keeps the warnings of one from being counted in the
            // other. The name pointer belongs to c, which outlives checks.
            warn::InputChecks checks(strict, "in.zv", c.data.c_str());
            // The store has to be noted first: beforeCommit compares its names and times with the
            // counts of the match.
            checks.noteZV(store);
            Said s;
            std::string failure;
            s = capture([&] {
                failure = checks.beforeCommit(c.matched);
                // Called in strict mode too, where it must print nothing because the failure text
                // already carries the warning.
                checks.sayKept();
            });
            // Holds in both modes, so --strict still counts the warnings after the first.
            EXPECT_EQ(checks.count(), c.warnings.size());
            EXPECT_EQ(s.out, "");
            if (strict) {
                // The first becomes the run's failure line (said by the matcher).
                EXPECT_EQ(failure,
                          c.warnings.empty() ? "" : "tarvex: " + c.warnings[0] + " (--strict)");
                EXPECT_EQ(s.err, "");
            } else {
                // Stays empty for a case without warnings, so the comparison also proves silence
                // there; otherwise it fixes the order of the lines.
                std::string want;
                for (const std::string& w : c.warnings) want += "tarvex: warning: " + w + "\n";
                EXPECT_EQ(failure, "");
                EXPECT_EQ(s.err, want);
            }
        }
    }
}

}  // namespace
