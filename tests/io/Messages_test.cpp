// Failure lines: on standard output as every message, and also on standard error
// when that is another file; a terminal or a log that gets both sees one line.

#include "Messages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

TEST(Messages, FailureLineOnBothStreamsWhenTheyDiffer) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sayLine("plain");
    sayFailure("Cannot write to x.ms2");
    sayFailure("Invalid flag!\n");  // standard error gets it without the blank line
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "plain\nCannot write to x.ms2\nInvalid flag!\n\n");
    EXPECT_EQ(err, "Cannot write to x.ms2\nInvalid flag!\n");
}

TEST(Messages, FailureLineOnceWhenBothStreamsAreOneFile) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tarvex_messages_" + std::to_string(getpid()));
    std::cout.flush();
    int savedOut = dup(STDOUT_FILENO);
    int savedErr = dup(STDERR_FILENO);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    const bool elsewhere = stderrIsElsewhere();
    sayFailure("Cannot read run.zv");
    sayFailureElsewhere("only when apart");
    std::cout.flush();
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    std::ifstream in(file);
    std::stringstream got;
    got << in.rdbuf();
    std::filesystem::remove(file);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(got.str(), "Cannot read run.zv\n");
}

// A failure said on a thread that holds a sink: standard error has it at once,
// standard output when the sink's owner prints the sink's text.
TEST(Messages, FailureLineOnAThreadWithASink) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string kept;
    std::thread worker([&] {
        MessageSink sink;
        sayLine("a batch");
        sayFailure("Cannot append to neg.ms2");
        kept = sink.take();
    });
    worker.join();
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(kept, "a batch\nCannot append to neg.ms2\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Cannot append to neg.ms2\n");
}

// The lines said at several places, each made in one place: the exact texts
// that users and their scripts look for.
TEST(Messages, SharedTexts) {
    struct Case {
        std::string made;
        const char* want;
    } cases[] = {
        {texts::cannotWrite("out/pos.ms2"), "Cannot write to out/pos.ms2"},
        {texts::cannotWrite(""), "Cannot write to "},
        {texts::cannotRead("run.zv", "damaged gzip data (cut short)"),
         "Cannot read run.zv: damaged gzip data (cut short)"},
        {texts::failureReadingInput("a.mzXML"), "ERROR: Failure reading input file a.mzXML"},
        {texts::failureReadingInput("a.mzXML", "scan 7: no peaks"),
         "ERROR: Failure reading input file a.mzXML: scan 7: no peaks"},
        {texts::failureReadingInput("a.mzXML", ""), "ERROR: Failure reading input file a.mzXML: "},
        {std::string(texts::cannotAppend()),
         "Cannot append file: unknown or unsupported file type."},
        {texts::lastLineOpen("data.ms2"),
         "data.ms2 does not end with a line end; its last line may be cut short"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.made, c.want);
}

}  // namespace
