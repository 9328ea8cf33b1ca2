// The -o flag: the persistent-peptide report named on the command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Driver.h"
#include "DriverArgs.h"
#include "MatchSettings.h"

namespace {

// Each row runs readFlags on its own argument list with a new store, then compares the result, the
// report name and the tolerance.
TEST(ReportFlag, ReadFlags) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after the program name
        FlagResult result;
        std::string report;
        // Expected ppmTolerance after the call. That variable outlives the row: after -p 3 the
        // next row expects 10 again, so a value must not carry over between calls. With -o -p it
        // stays 10, because -p is taken as the report name.
        double ppmTol;
    };
    const Case cases[] = {
        {"no -o: the empty name", {"a.zv", "b.ms2", "c.ms2", "d.ms2"}, FlagResult::Run, "", 10},
        {"-o with other flags",
         {"-o", "r.tsv", "-p", "3", "a.zv", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::Run,
         "r.tsv",
         3},
        {"second character decides",
         {"-out", "r.tsv", "a.zv", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::Run,
         "r.tsv",
         10},
        {"later name wins",
         {"-o", "r1", "-o", "r2", "a.zv", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::Run,
         "r2",
         10},
        {"a name that looks like a flag",
         {"-o", "-p", "a.zv", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::Run,
         "-p",
         10},
        {"name taken from the ZV argument",
         {"-o", "a.zv", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::Run,
         "a.zv",
         10},
        {"invalid flag after -o",
         {"-o", "r.tsv", "-x", "1", "a.zv", "b.ms2", "c.ms2", "d.ms2"},
         FlagResult::Invalid,
         "r.tsv",
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Argv a(c.args);
        cPersistPep store;
        // Starts null so that the check below shows readFlags sets it even without -o, when it
        // must point to an empty string.
        const char* report = nullptr;
        testing::internal::CaptureStdout();
        FlagResult r = readFlags(a.argc(), a.argv(), store, report);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result);
        // Ends the test on null, since building a std::string from a null pointer is undefined.
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(std::string(report), c.report);
        EXPECT_DOUBLE_EQ(ppmTolerance, c.ppmTol);
    }
}

}  // namespace
