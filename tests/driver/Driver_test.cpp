/*
 * Checks how command lines are turned into settings, printed text and exit status. A table of
 * argument lists goes through readFlags by way of runReadFlags, which first spoils the global
 * settings and the options, then captures both output streams. The loop over the table compares
 * the globals, the peptide store and the options with the row, and works out the expected text
 * from the result code. Two further tests call runTarvex itself and compare its standard output,
 * banner included. The long texts are compared whole, so a change of wording in the program needs
 * the same change here.
 */
#include "Driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MatchSettings.h"

namespace {

// The usage text, typed out literally: it must not change by accident.
const std::string kUsage =
    "Usage: tarvex [flags] <ZV file> <Data file> <Pos file> <Neg file>\n"
    "\n  ZV files are Zolvane generated results files.\n"
    "  https://tarvex.example.org/docs/zolvane.html\n"
    "\n  Data files contain the MS/MS data to be used.\n"
    "  Acceptable formats:\n"
    "    Thermo RAW (Windows only)\n"
    "    .ms2, .bms2, .cms2 (Extracted with Fennick)\n"
    "  https://tarvex.example.org/docs/extraction.html\n"
    "\n  Pos and Neg files are output files for matches and non-matches, respectively.\n"
    "  Acceptable formats (specify with file extension):\n"
    "    .ms2, .bms2, .cms2, .mgf\n"
    "\nExample: tarvex -p 5 Peptides.zv RawData.RAW Matches.ms2 NoMatch.ms2\n"
    "\nFlags:\n"
    "  -c <num>  Ignore peptides that persist for this length (in minutes).\n"
    "            These peptides are considered contaminants.\n"
    "            Default value: 2\n"
    "\n"
    "  -e        Use exact match to precursor ion. Rather than use wide\n"
    "            precursor boundaries, this flag forces Tarvex to match\n"
    "            precursors to the base isotope peak identified in Zolvane.\n"
    "            The tolerance is set with the -p flag.\n"
    "\n"
    "  -m <num>  Only consider peptides below this maximum mass in daltons.\n"
    "            Default value: 8000\n"
    "\n"
    "  -n <num>  Only consider peptides above this minimum mass in daltons.\n"
    "            Default value: 600\n"
    "\n"
    "  -p <num>  Sets the tolerance (+/- ppm) for exact match searches.\n"
    "            Default value: 10\n"
    "\n"
    "  -r <num>  Sets the tolerance (+/- ppm) for finding persistent peptides.\n"
    "            Default value: 5\n"
    "\n"
    "  -t <num>  Sets the tolerance (+/- minutes) around the retention\n"
    "            time over which a peptide can be matched to the MS/MS\n"
    "            spectrum.\n"
    "            Default value: 0.5\n"
    "\n"
    "\nPlease read the README.txt file for more information on Tarvex.\n";

// The settings that the short flags change, gathered from two places: the first three are compared
// with global variables, the last four with members of the cPersistPep store.
struct Settings {
    // ppmTol is the value of -p and rtTol that of -t.
    double ppmTol, rtTol;
    bool exact;
    // ppm is the value of -r and not of -p, which is ppmTol above; contam, maxMass and minMass
    // come from -c, -m and -n.
    double ppm, contam, maxMass, minMass;
};

// The values follow the member order of Settings and agree with the defaults in the usage text: 10
// for -p, 0.5 for -t, 5 for -r, 2 for -c, 8000 for -m and 600 for -n. A member added in the middle
// of the struct would shift them.
constexpr Settings kDefaults{10.0, 0.5, false, 5.0, 2.0, 8000.0, 600.0};

// Works on a copy, so kDefaults stays as it is and a row states only what its flags change. The
// change is a plain function pointer, so a lambda given here can't capture anything.
Settings with(Settings s, void (*change)(Settings&)) {
    change(s);
    return s;
}

// One row of the flag table. Rows are filled by position, and those that expect no failure line or
// long option leave the last members to their initializers.
struct FlagCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    FlagResult result;
    // Compared for failing rows as well, since flags read before the failure keep their effect.
    Settings settings;
    std::string failure = "";  // the one line of a BadValue result; for Invalid, the
                               // line that names the argument on standard error
    RunOptions options = {};   // what the long options set
};

// What one readFlags call left behind, held in strings that outlive its arguments.
struct Captured {
    std::string out, err;
    std::string statsFile;  // a copy: the options point into the argument vector
};

// Calls readFlags as main would, with args after the program name. It leaves the settings in the
// globals, store and options for the caller to check, and the printed text in said. The store is
// not reset here, so the caller has to pass a new one for each case.
FlagResult runReadFlags(const std::vector<std::string>& args, cPersistPep& store,
                        RunOptions& options, Captured& said) {
    // These strings own the characters that argv points to. The pointers are taken only after the
    // last insert, because growing the vector could move the strings and leave the pointers
    // dangling.
    std::vector<std::string> owned{"tarvex"};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    // The array ends with a null pointer, as it does for main. The count passed below is
    // owned.size(), which leaves the null out.
    argv.push_back(nullptr);
    // Settings left over from an earlier case must not leak into this one.
    ppmTolerance = -1;
    rtTolerance = -1;
    // The default is false, so a row without -e passes only if readFlags sets this back.
    bMatchPrecursorOnly = true;
    options.quiet = true;
    // No row expects 99 threads, so a successful row also shows that the old count was replaced.
    options.threads = 99;
    // These are the opposite of what rows without output options expect. The row with
    // --keep-charges alone, for example, expects the plain style, no compression and Spectra
    // again, so readFlags has to reset the fields it is not asked to change.
    options.output = {MgfStyle::Search, true, true, WideTest::Lattice, MzmlStates::Precursors};
    // The two streams are captured apart, because several results print different text on each.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    FlagResult r = readFlags(static_cast<int>(owned.size()), argv.data(), store, options);
    // The name must be copied before this function returns, while owned still holds its
    // characters.
    said.statsFile = options.statsFile;
    // Cleared along with reportFile, since options belongs to the caller and would otherwise keep
    // pointers into strings that are destroyed on return.
    options.statsFile = "";
    options.reportFile = "";
    said.err = testing::internal::GetCapturedStderr();
    said.out = testing::internal::GetCapturedStdout();
    return r;
}

// In the order of the usage text: ZV file, data file, matches, non-matches.
const std::vector<std::string> kFiles{"a.zv", "b.ms2", "c.ms2", "d.ms2"};

// Puts the four files after the flags, where the command line expects them. Rows that test a flag
// taking one of the file names spell out their arguments instead.
std::vector<std::string> withFiles(std::vector<std::string> flags) {
    flags.insert(flags.end(), kFiles.begin(), kFiles.end());
    return flags;
}

// Like the helpers below, this starts from a default RunOptions, so a row also expects the options
// it does not name to have their defaults.
RunOptions quietOption() {
    RunOptions o;
    o.quiet = true;
    return o;
}

// Used for the counts 2 and 3. The table expects 0, -1, 2.5 and a number of twenty digits to be
// bad values, so a thread count is read more strictly than the value of -p, where 12abc counts as
// 12.
RunOptions threadsOption(unsigned n) {
    RunOptions o;
    o.threads = n;
    return o;
}

// Both ways of giving the name, --stats s.tsv and --stats=s.tsv, expect the same options. The
// empty name of --stats= is a bad value.
RunOptions statsOption(const char* name) {
    RunOptions o;
    o.statsFile = name;
    return o;
}

// The arguments are the whole expected output state and not only the option under test. When an
// option is repeated the later one counts: --mgf-style=search followed by --mgf-style=plain
// expects Plain.
RunOptions outputOption(MgfStyle style, bool keepCharges, bool compress,
                        MzmlStates states = MzmlStates::Spectra) {
    RunOptions o;
    o.output = {style, keepCharges, compress, WideTest::Window, states};
    return o;
}

// Printed straight after the usage text for --help. The plain usage, as for -h alone, comes
// without it.
const std::string kLongOptions =
    "Long options: --help, --version, --quiet, --threads <num>, --stats <file>, --changes <file>, "
    "--strict, "
    "--mgf-style plain|search, --keep-charges, --mzml-compression zlib|none, "
    "--mzml-states spectra|precursors, --wide window|lattice. See the manual page: man tarvex\n"
    "\n"
    "Without a ZV file, from the MS1 scans of the data file (mzML, mzXML, mzData):\n"
    "  tarvex --deconvolve [flags] <Data file> <Pos file> <Neg file>\n"
    "  tarvex --deconvolve --zv-out <ZV file> [flags] <Data file>\n"
    "  --ms1 <file>        Take the MS1 scans from this file (ms1, bms1, cms1).\n"
    "  --zv-out <file>     Also write the isotope distributions as a ZV file.\n"
    "  --charges <min-max> Charges of the isotope distributions. Default: 1-8\n"
    "  --min-snr <num>     Least signal to noise of a base isotope peak. Default: 3\n"
    "  Defaults of this run: --wide lattice, --mgf-style search.\n";
// Goes to standard error while the usage text goes to standard output. Three arguments give this,
// and so does -- followed by three names.
const std::string kTooFew =
    "Too few arguments: tarvex [flags] <ZV file> <Data file> <Pos file> <Neg file>\n";
// The line speaks of -- because without it extra arguments in front are read as flags. After it
// they are all names: --, -p, 3 and four files make six names where four are allowed.
const std::string kTooMany =
    "Too many arguments after --: tarvex [flags] -- <ZV file> <Data file> <Pos file> <Neg "
    "file>\n";

TEST(Driver, FlagTable) {
    // Rows that change only the -p tolerance use this. It takes the number as an argument, which
    // the function pointer of with() could not carry.
    const auto ppm = [](double v) {
        Settings s = kDefaults;
        s.ppmTol = v;
        return s;
    };
    // The last four arguments are the files and those before them are flags. A flag that needs a
    // value takes the next argument whatever it is, even the first of the four: -p 12.5 b.ms2
    // c.ms2 d.ms2 runs with a tolerance of 12.5, while -p5 run.zv and three more files fails
    // because run.zv is no number. Only the second character picks a short flag, so -cx 3 is -c 3
    // and the 5 in -p5 is not read as a value. With fewer than four arguments the result is usage,
    // help, version or too few.
    const FlagCase cases[] = {
        {"four files only", kFiles, FlagResult::Run, kDefaults},
        {"e then p", withFiles({"-e", "-p", "3"}), FlagResult::Run,
         with(kDefaults,
              [](Settings& s) {
                  // -e takes no value, so the -p after it is read as a flag of its own and both
                  // take effect.
                  s.exact = true;
                  s.ppmTol = 3;
              })},
        {"second character decides", withFiles({"-cx", "3"}), FlagResult::Run,
         with(kDefaults, [](Settings& s) { s.contam = 3; })},
        {"store setters", withFiles({"-r", "7", "-m", "5000", "-n", "700.5", "-t", "1.5"}),
         FlagResult::Run,
         with(kDefaults,
              [](Settings& s) {
                  s.ppm = 7;
                  s.maxMass = 5000;
                  s.minMass = 700.5;
                  // Unlike the three values above, which go to the store, this one is checked in
                  // the global rtTolerance.
                  s.rtTol = 1.5;
              })},
        {"later value wins", withFiles({"-p", "3", "-p", "4"}), FlagResult::Run, ppm(4)},
        {"number then text", withFiles({"-p", "12abc"}), FlagResult::Run, ppm(12)},
        {"-p 5ppm", withFiles({"-p", "5ppm"}), FlagResult::Run, ppm(5)},
        {"-p inf", withFiles({"-p", "inf"}), FlagResult::Run, ppm(HUGE_VAL)},
        {"-p 1e-3", withFiles({"-p", "1e-3"}), FlagResult::Run, ppm(1e-3)},
        {"negative value", withFiles({"-p", "-5"}), FlagResult::Run, ppm(-5)},
        {"value from the ZV name",
         {"-p", "12.5", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::Run,
         ppm(12.5)},
        // A value in which no number can be read ends the run, naming the flag as typed.
        {"-p abc", withFiles({"-p", "abc"}), FlagResult::BadValue, kDefaults,
         "Invalid value for -p: abc"},
        {"-p ''", withFiles({"-p", ""}), FlagResult::BadValue, kDefaults, "Invalid value for -p: "},
        {"-p5 takes the ZV name",
         {"-p5", "run.zv", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::BadValue,
         kDefaults,
         "Invalid value for -p5: run.zv"},
        {"blanks only", withFiles({"-t", " "}), FlagResult::BadValue, kDefaults,
         "Invalid value for -t:  "},
        {"each number flag is checked", withFiles({"-r", "8", "-m", "x"}), FlagResult::BadValue,
         with(kDefaults, [](Settings& s) { s.ppm = 8; }), "Invalid value for -m: x"},
        {"lone hyphen", withFiles({"-"}), FlagResult::Invalid, kDefaults,
         "tarvex: invalid flag: -"},
        {"unknown letter", withFiles({"-x", "1"}), FlagResult::Invalid, kDefaults,
         "tarvex: invalid flag: -x"},
        {"bare number after -e", withFiles({"-e", "5"}), FlagResult::Invalid,
         with(kDefaults, [](Settings& s) { s.exact = true; }), "tarvex: invalid flag: 5"},
        {"flag before an invalid one keeps its effect", withFiles({"-t", "2", "x"}),
         FlagResult::Invalid, with(kDefaults, [](Settings& s) { s.rtTol = 2; }),
         "tarvex: invalid flag: x"},
        {"-h with files", withFiles({"-h"}), FlagResult::Invalid, kDefaults,
         "tarvex: invalid flag: -h"},
        // "--" ends the flags; exactly the four file names follow it.
        {"-- alone", withFiles({"--"}), FlagResult::Run, kDefaults},
        {"-- after flags", withFiles({"-p", "3", "--"}), FlagResult::Run, ppm(3)},
        {"-- before names that begin with -",
         {"-e", "--", "-a.zv", "--b.ms2", "-c.ms2", "-"},
         FlagResult::Run,
         with(kDefaults, [](Settings& s) { s.exact = true; })},
        {"-- then a flag and the files", withFiles({"--", "-p", "3"}), FlagResult::TooMany,
         kDefaults},
        {"-- takes the place of the ZV name",
         {"-e", "--", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::TooFew,
         with(kDefaults, [](Settings& s) { s.exact = true; })},
        {"a second -- is the ZV name",
         {"--", "--", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::Run,
         kDefaults},
        {"-- as the value of -p", withFiles({"-p", "--"}), FlagResult::BadValue, kDefaults,
         "Invalid value for -p: --"},
        {"--version after -- is a file name",
         {"--", "--version", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::Run,
         kDefaults},
        // Long options.
        {"--ppm is no option", withFiles({"--ppm", "5"}), FlagResult::Invalid, kDefaults,
         "tarvex: invalid flag: --ppm"},
        {"--quiet", withFiles({"--quiet"}), FlagResult::Run, kDefaults, "", quietOption()},
        {"--quiet takes no value", withFiles({"--quiet=1"}), FlagResult::Invalid, kDefaults,
         "tarvex: invalid flag: --quiet=1 (--quiet takes no value)"},
        {"long options among short flags", withFiles({"-p", "3", "--quiet", "-e"}), FlagResult::Run,
         with(kDefaults,
              [](Settings& s) {
                  // Both short flags must work with --quiet standing between them.
                  s.exact = true;
                  s.ppmTol = 3;
              }),
         "", quietOption()},
        {"--threads=2", withFiles({"--threads=2"}), FlagResult::Run, kDefaults, "",
         threadsOption(2)},
        {"--threads 3", withFiles({"--threads", "3"}), FlagResult::Run, kDefaults, "",
         threadsOption(3)},
        {"--threads 0", withFiles({"--threads", "0"}), FlagResult::BadValue, kDefaults,
         "Invalid value for --threads: 0"},
        {"--threads=", withFiles({"--threads="}), FlagResult::BadValue, kDefaults,
         "Invalid value for --threads: "},
        {"--threads 2.5", withFiles({"--threads", "2.5"}), FlagResult::BadValue, kDefaults,
         "Invalid value for --threads: 2.5"},
        {"--threads -1", withFiles({"--threads", "-1"}), FlagResult::BadValue, kDefaults,
         "Invalid value for --threads: -1"},
        {"--threads too many", withFiles({"--threads", "99999999999999999999"}),
         FlagResult::BadValue, kDefaults, "Invalid value for --threads: 99999999999999999999"},
        {"--threads takes the ZV name",
         {"--threads", "a.zv", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::BadValue,
         kDefaults,
         "Invalid value for --threads: a.zv"},
        {"--stats FILE", withFiles({"--stats", "s.tsv"}), FlagResult::Run, kDefaults, "",
         statsOption("s.tsv")},
        {"--stats=FILE", withFiles({"--stats=s.tsv", "-p", "2"}), FlagResult::Run, ppm(2), "",
         statsOption("s.tsv")},
        {"--stats with the empty name", withFiles({"--stats="}), FlagResult::BadValue, kDefaults,
         "Invalid value for --stats: "},
        // The output options, from their own table.
        {"--mgf-style search", withFiles({"--mgf-style", "search"}), FlagResult::Run, kDefaults, "",
         outputOption(MgfStyle::Search, false, false)},
        {"--mgf-style=plain after search", withFiles({"--mgf-style=search", "--mgf-style=plain"}),
         FlagResult::Run, kDefaults, "", outputOption(MgfStyle::Plain, false, false)},
        {"--mgf-style other", withFiles({"--mgf-style=Search"}), FlagResult::BadValue, kDefaults,
         "Invalid value for --mgf-style: Search"},
        {"--mgf-style takes the ZV name",
         {"--mgf-style", "a.zv", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::BadValue,
         kDefaults,
         "Invalid value for --mgf-style: a.zv"},
        {"--keep-charges", withFiles({"--keep-charges", "-p", "2"}), FlagResult::Run, ppm(2), "",
         outputOption(MgfStyle::Plain, true, false)},
        {"--keep-charges takes no value", withFiles({"--keep-charges=yes"}), FlagResult::Invalid,
         kDefaults, "tarvex: invalid flag: --keep-charges=yes (--keep-charges takes no value)"},
        {"--mzml-compression none", withFiles({"--mzml-compression", "none"}), FlagResult::Run,
         kDefaults, "", outputOption(MgfStyle::Plain, false, false)},
        {"--mzml-compression=zlib", withFiles({"--mzml-compression=zlib", "--keep-charges"}),
         FlagResult::Run, kDefaults, "", outputOption(MgfStyle::Plain, true, true)},
        {"--mzml-compression=", withFiles({"--mzml-compression="}), FlagResult::BadValue, kDefaults,
         "Invalid value for --mzml-compression: "},
        {"--mzml-states precursors", withFiles({"--mzml-states", "precursors"}), FlagResult::Run,
         kDefaults, "", outputOption(MgfStyle::Plain, false, false, MzmlStates::Precursors)},
        {"--mzml-states=spectra after precursors",
         withFiles({"--mzml-states=precursors", "--mzml-states=spectra"}), FlagResult::Run,
         kDefaults, "", outputOption(MgfStyle::Plain, false, false, MzmlStates::Spectra)},
        {"--mzml-states other", withFiles({"--mzml-states=spectrum"}), FlagResult::BadValue,
         kDefaults, "Invalid value for --mzml-states: spectrum"},
        {"--mzml is no option", withFiles({"--mzml", "none"}), FlagResult::Invalid, kDefaults,
         "tarvex: invalid flag: --mzml"},
        {"--version among the flags", withFiles({"-p", "3", "--version"}), FlagResult::Version,
         ppm(3)},
        {"--help among the flags", withFiles({"--help"}), FlagResult::Help, kDefaults},
        // Too few arguments: asked-for usage or a command line that cannot run.
        {"no arguments", {}, FlagResult::Usage, kDefaults},
        {"-h alone", {"-h"}, FlagResult::Usage, kDefaults},
        {"--help alone", {"--help"}, FlagResult::Help, kDefaults},
        {"--version alone", {"--version"}, FlagResult::Version, kDefaults},
        {"three arguments", {"a", "b", "c"}, FlagResult::TooFew, kDefaults},
        {"-h with more", {"-h", "x"}, FlagResult::TooFew, kDefaults},
        {"--help after --", {"--", "--help"}, FlagResult::TooFew, kDefaults},
    };
    // The rows don't depend on their order, since each starts from spoiled globals and new
    // objects.
    for (const FlagCase& c : cases) {
        // Adds the name of the row to a failure message; the line number alone would be the same
        // for all rows.
        SCOPED_TRACE(c.name);
        // A new store has its own starting values, so a row that sets none of them checks those
        // against kDefaults.
        cPersistPep store;
        RunOptions options;
        Captured said;
        // This call has to come before the checks below, which read the globals it sets.
        EXPECT_EQ(runReadFlags(c.args, store, options, said), c.result);
        // The row -p inf expects HUGE_VAL, and two equal infinities pass this comparison.
        EXPECT_DOUBLE_EQ(ppmTolerance, c.settings.ppmTol);
        EXPECT_DOUBLE_EQ(rtTolerance, c.settings.rtTol);
        EXPECT_EQ(bMatchPrecursorOnly, c.settings.exact);
        // Checked after failures too: -r 8 -m x stops at the bad -m, yet ppm must be 8 and maxMass
        // still 8000.
        EXPECT_DOUBLE_EQ(store.ppm, c.settings.ppm);
        EXPECT_DOUBLE_EQ(store.contam, c.settings.contam);
        EXPECT_DOUBLE_EQ(store.maxMass, c.settings.maxMass);
        EXPECT_DOUBLE_EQ(store.minMass, c.settings.minMass);
        // The options are compared only when the run would go ahead, so rows with another result
        // need not state them.
        if (c.result == FlagResult::Run) {
            EXPECT_EQ(options.quiet, c.options.quiet);
            EXPECT_EQ(options.threads, c.options.threads);
            // The copy is compared because runReadFlags has already cleared the pointer in
            // options.
            EXPECT_EQ(said.statsFile, c.options.statsFile);
            EXPECT_EQ(options.output.mgfStyle, c.options.output.mgfStyle);
            EXPECT_EQ(options.output.keepCharges, c.options.output.keepCharges);
            EXPECT_EQ(options.output.mzmlCompress, c.options.output.mzmlCompress);
            EXPECT_EQ(options.output.mzmlStates, c.options.output.mzmlStates);
        }
        // Standard output and standard error are two files here, so every failure
        // line is on both.
        switch (c.result) {
            // readFlags prints nothing in these two cases, so for --version it reports the request
            // only through its result.
            case FlagResult::Run:
            case FlagResult::Version:
                EXPECT_EQ(said.out, "");
                EXPECT_EQ(said.err, "");
                break;
            // For no arguments at all or -h alone. The usage was asked for, so standard error
            // stays empty.
            case FlagResult::Usage:
                EXPECT_EQ(said.out, kUsage);
                EXPECT_EQ(said.err, "");
                break;
            // The same usage text with the long options after it, whether --help stands alone or
            // among flags and files.
            case FlagResult::Help:
                EXPECT_EQ(said.out, kUsage + kLongOptions);
                EXPECT_EQ(said.err, "");
                break;
            case FlagResult::TooFew:
                EXPECT_EQ(said.out, kUsage);
                EXPECT_EQ(said.err, kTooFew);
                break;
            case FlagResult::TooMany:
                EXPECT_EQ(said.out, kUsage);
                EXPECT_EQ(said.err, kTooMany);
                break;
            // Both streams begin with the same words, but only standard error names the argument.
            // For -x it reads "Invalid flag!" and then "tarvex: invalid flag: -x", while standard
            // output goes on with the usage text.
            case FlagResult::Invalid:
                EXPECT_EQ(said.out, std::string("Invalid flag!\n\n") + kUsage);
                EXPECT_EQ(said.err, "Invalid flag!\n" + c.failure + "\n");
                break;
            // The same single line on both streams, without the usage text. It repeats the flag as
            // typed, so -p5 with run.zv gives "Invalid value for -p5: run.zv".
            case FlagResult::BadValue:
                EXPECT_EQ(said.out, c.failure + "\n");
                EXPECT_EQ(said.err, c.failure + "\n");
                break;
        }
        // Status 0 is for a run that may go ahead and for text that was asked for. The other four
        // results, too few, too many, an invalid flag and a bad value, give 2.
        EXPECT_EQ(flagStatus(c.result),
                  c.result == FlagResult::Run || c.result == FlagResult::Usage ||
                          c.result == FlagResult::Help || c.result == FlagResult::Version
                      ? 0
                      : 2);
    }
}

TEST(Driver, NoArgumentsPrintsBannerAndUsage) {
    // An array and not a literal, because argv holds pointers to non-const char.
    char prog[] = "tarvex";
    char* argv[] = {prog, nullptr};
    testing::internal::CaptureStdout();
    int status = runTarvex(1, argv);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    // The banner comes from runTarvex: the table above gets the usage text from readFlags without
    // it.
    EXPECT_EQ(out, std::string("Tarvex, v1.24, Nov 5, 2009\n") + kUsage);
}

TEST(Driver, MissingZvFileEndsWithStatusOne) {
    // Four files and no flags, so the command line itself is accepted and the failure comes from
    // reading the ZV file.
    std::vector<std::string> args{"tarvex", "no/such/file.zv", "b.ms2", "c.ms2", "d.ms2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    // The 5 counts the program name and the four files but not the closing null pointer.
    int status = runTarvex(5, argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    // A file that can't be read gives 1, which keeps it apart from the 2 of a wrong command line.
    EXPECT_EQ(status, 1);
    // The whole output is compared, so nothing more may be printed here once the ZV file has
    // failed.
    EXPECT_EQ(out, "Tarvex, v1.24, Nov 5, 2009\nProblem reading file.\n");
}

}  // namespace
