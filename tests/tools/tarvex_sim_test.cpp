// The simulator's classic mode makes the bundled example run byte for byte.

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
    ASSERT_TRUE(rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
    for (const char* suffix : {".zv", ".ms2", ".truth.tsv", ".peptides.tsv"}) {
        const std::string want =
            testsupport::readBytes(std::string(TARVEX_SOURCE_DIR) + "/examples/example" + suffix);
        ASSERT_FALSE(want.empty()) << suffix;
        EXPECT_TRUE(testsupport::readBytes(prefix + suffix) == want) << suffix;
    }
}

}  // namespace
