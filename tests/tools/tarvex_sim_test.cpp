// The simulator's classic mode makes the bundled example run byte for byte;
// options it cannot honour end it with the usage text.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "TestFiles.h"

namespace {

TEST(TarvexSim, ClassicModeMakesTheBundledExampleRun) {
    testsupport::ScratchDir dir;
    const std::string prefix = dir.path("example");
    const int rc = std::system((std::string(TARVEX_SIM_EXE) + " --size example --seed 3 --out '" +
                                prefix + "' 2>/dev/null")
                                   .c_str());
    // The exit status means something only if the shell was started (not -1) and ended normally,
    // so those are checked first.
    ASSERT_TRUE(rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
    for (const char* suffix : {".zv", ".ms2", ".truth.tsv", ".peptides.tsv"}) {
        const std::string want =
            testsupport::readBytes(std::string(TARVEX_SOURCE_DIR) + "/examples/example" + suffix);
        // readBytes gives "" for an unreadable file, so without this check a missing example would
        // equal a missing output.
        ASSERT_FALSE(want.empty()) << suffix;
        EXPECT_TRUE(testsupport::readBytes(prefix + suffix) == want) << suffix;
    }
}

TEST(TarvexSim, RefusesWhatItCannotMake) {
    testsupport::ScratchDir dir;
    for (const char* args :
         {"--format ms1", "--format mzML", "--mode other", "--mode deconv --ms1-peaks both",
          "--mode deconv --resolution 2e7", "--mode deconv --floor 0", "--size huge"}) {
        const int rc = std::system((std::string(TARVEX_SIM_EXE) + " " + args + " --out '" +
                                    dir.path("x") + "' 2>/dev/null")
                                       .c_str());
        // Exactly 2 is required: a crash, or the 1 that runDeconv returns when writing fails, does
        // not count as a refusal.
        EXPECT_TRUE(rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << args;
    }
}

}  // namespace
