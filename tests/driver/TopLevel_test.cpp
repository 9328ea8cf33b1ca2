// Whatever escapes a run ends it with one line on standard error and status 1.

#include "TopLevel.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

// bad_alloc is itself a std::exception, so it gets its own message only if it is told apart before
// the general case.
int outOfMemory(int, char*[]) {
    throw std::bad_alloc();
}
int failing(int, char*[]) {
    throw std::runtime_error("the index is gone");
}
// An int is no std::exception and has no what(), so the expected line carries no detail after the
// error text.
int oddThrow(int, char*[]) {
    throw 42;
}
// Gives 0 only for argc 2, so the last row also shows that the argument count reaches the run and
// its status comes back.
int fine(int argc, char*[]) {
    return argc == 2 ? 0 : 3;
}

TEST(TopLevel, EscapedExceptionsEndWithOneLineAndStatusOne) {
    struct Case {
        RunFn run;
        int status;
        const char* err;
    } cases[] = {
        {outOfMemory, 1, "tarvex: out of memory\n"},
        {failing, 1, "tarvex: unexpected error: the index is gone\n"},
        {oddThrow, 1, "tarvex: unexpected error\n"},
        {fine, 0, ""},
    };
    char name[] = "tarvex";
    char arg[] = "x";
    char* argv[] = {name, arg, nullptr};
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = runCatching(c.run, 2, argv);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.err;
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, "");
    }
}

}  // namespace
