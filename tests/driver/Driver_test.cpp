#include "Driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MatchSettings.h"

namespace {

// The usage text, typed out literally: it must not change by accident.
const char* const kUsage =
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

struct Settings {
    double ppmTol, rtTol;
    bool exact;
    double ppm, contam, maxMass, minMass;
};

constexpr Settings kDefaults{10.0, 0.5, false, 5.0, 2.0, 8000.0, 600.0};

Settings with(Settings s, void (*change)(Settings&)) {
    change(s);
    return s;
}

struct FlagCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    FlagResult result;
    Settings settings;
};

FlagResult runReadFlags(const std::vector<std::string>& args, cPersistPep& store, std::string& out) {
    std::vector<std::string> owned{"tarvex"};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Settings left over from an earlier case must not leak into this one.
    ppmTolerance = -1;
    rtTolerance = -1;
    bMatchPrecursorOnly = true;
    testing::internal::CaptureStdout();
    FlagResult r = readFlags(static_cast<int>(owned.size()), argv.data(), store);
    out = testing::internal::GetCapturedStdout();
    return r;
}

const std::vector<std::string> kFiles{"a.zv", "b.ms2", "c.ms2", "d.ms2"};

std::vector<std::string> withFiles(std::vector<std::string> flags) {
    flags.insert(flags.end(), kFiles.begin(), kFiles.end());
    return flags;
}

TEST(Driver, FlagTable) {
    const FlagCase cases[] = {
        {"four files only", kFiles, FlagResult::Run, kDefaults},
        {"e then p", withFiles({"-e", "-p", "3"}), FlagResult::Run,
         with(kDefaults, [](Settings& s) { s.exact = true; s.ppmTol = 3; })},
        {"second character decides", withFiles({"-cx", "3"}), FlagResult::Run,
         with(kDefaults, [](Settings& s) { s.contam = 3; })},
        {"store setters", withFiles({"-r", "7", "-m", "5000", "-n", "700.5", "-t", "1.5"}),
         FlagResult::Run,
         with(kDefaults, [](Settings& s) { s.ppm = 7; s.maxMass = 5000; s.minMass = 700.5; s.rtTol = 1.5; })},
        {"later value wins", withFiles({"-p", "3", "-p", "4"}), FlagResult::Run,
         with(kDefaults, [](Settings& s) { s.ppmTol = 4; })},
        {"not a number", withFiles({"-p", "abc"}), FlagResult::Run,
         with(kDefaults, [](Settings& s) { s.ppmTol = 0; })},
        {"number then text", withFiles({"-p", "12abc"}), FlagResult::Run,
         with(kDefaults, [](Settings& s) { s.ppmTol = 12; })},
        {"negative value", withFiles({"-p", "-5"}), FlagResult::Run,
         with(kDefaults, [](Settings& s) { s.ppmTol = -5; })},
        {"value from the ZV name", {"-p", "12.5", "b.ms2", "c.ms2", "d.ms2"}, FlagResult::Run,
         with(kDefaults, [](Settings& s) { s.ppmTol = 12.5; })},
        {"value from a ZV name that is no number", {"-p", "a.zv", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::Run, with(kDefaults, [](Settings& s) { s.ppmTol = 0; })},
        {"lone hyphen", withFiles({"-"}), FlagResult::Invalid, kDefaults},
        {"unknown letter", withFiles({"-x", "1"}), FlagResult::Invalid, kDefaults},
        {"bare number after -e", withFiles({"-e", "5"}), FlagResult::Invalid,
         with(kDefaults, [](Settings& s) { s.exact = true; })},
        {"flag before an invalid one keeps its effect", withFiles({"-t", "2", "x"}),
         FlagResult::Invalid, with(kDefaults, [](Settings& s) { s.rtTol = 2; })},
        {"three arguments", {"a", "b", "c"}, FlagResult::Usage, kDefaults},
        {"no arguments", {}, FlagResult::Usage, kDefaults},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        cPersistPep store;
        std::string out;
        EXPECT_EQ(runReadFlags(c.args, store, out), c.result);
        EXPECT_DOUBLE_EQ(ppmTolerance, c.settings.ppmTol);
        EXPECT_DOUBLE_EQ(rtTolerance, c.settings.rtTol);
        EXPECT_EQ(bMatchPrecursorOnly, c.settings.exact);
        EXPECT_DOUBLE_EQ(store.ppm, c.settings.ppm);
        EXPECT_DOUBLE_EQ(store.contam, c.settings.contam);
        EXPECT_DOUBLE_EQ(store.maxMass, c.settings.maxMass);
        EXPECT_DOUBLE_EQ(store.minMass, c.settings.minMass);
        switch (c.result) {
            case FlagResult::Run: EXPECT_EQ(out, ""); break;
            case FlagResult::Usage: EXPECT_EQ(out, kUsage); break;
            case FlagResult::Invalid: EXPECT_EQ(out, std::string("Invalid flag!\n\n") + kUsage); break;
        }
    }
}

TEST(Driver, NoArgumentsPrintsBannerAndUsage) {
    char prog[] = "tarvex";
    char* argv[] = {prog, nullptr};
    testing::internal::CaptureStdout();
    int status = runTarvex(1, argv);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, std::string("Tarvex, v1.24, Nov 5, 2009\n") + kUsage);
}

TEST(Driver, MissingZvFileEndsWithStatusOne) {
    std::vector<std::string> args{"tarvex", "no/such/file.zv", "b.ms2", "c.ms2", "d.ms2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = runTarvex(5, argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Tarvex, v1.24, Nov 5, 2009\nProblem reading file.\n");
}

}  // namespace
