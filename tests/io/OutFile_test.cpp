// The buffered output file: write errors reported once, the room it takes, the
// pieces it hands to the file, and output in memory.

#include "OutFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string tempPath(const char* suffix) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(TARVEX_BINARY_DIR) + "/tmp_" + info->test_suite_name() + "_" + info->name() +
           suffix;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(OutFile, WritesAndReportsFailures) {
    std::string path = tempPath(".out");
    std::string want;
    {
        OutFile f;
        ASSERT_TRUE(f.open(path.c_str(), false));
        std::string big(600000, 'b');  // larger than the buffer: written directly
        for (int i = 0; i < 100000; i++) f.put(static_cast<char>('a' + i % 26));
        f.write(big);
        char* p = f.reserve(700000);  // more room than the buffer holds
        std::memset(p, 'r', 700000);
        f.commit(700000);
        f.put('z');  // after more than a piece past the mark
        for (int i = 0; i < 100000; i++) want += static_cast<char>('a' + i % 26);
        want += big + std::string(700000, 'r') + "z";
        EXPECT_TRUE(f.close());
    }
    {
        OutFile f;
        ASSERT_TRUE(f.open(path.c_str(), true));
        f.write("tail");
        EXPECT_TRUE(f.close());
        want += "tail";
    }
    EXPECT_TRUE(contentsOf(path) == want);
    std::remove(path.c_str());

    OutFile bad;
    EXPECT_FALSE(bad.open("no/such/dir/file", false));
    bad.put('x');  // harmless on a file that is not open
    bad.write("xyz");
    EXPECT_FALSE(bad.close());

    OutFile full;
    if (full.open("/dev/full", false)) {
        full.write(std::string(1000, 'x'));
        EXPECT_FALSE(full.close());  // the flush fails: no space left
    }
}

// Large writes have their blocks allocated ahead of them: the file ends up
// holding no more room than its bytes take, whether it was written afresh or
// appended to, in large and small pieces.
TEST(OutFile, TakesNoRoomBeyondWhatItWrites) {
    std::string path = tempPath(".out");
    size_t size = 0;
    for (bool append : {false, true}) {
        OutFile f;
        ASSERT_TRUE(f.open(path.c_str(), append));
        for (int i = 0; i < 5000; i++) f.put('p');
        f.write(std::string(3 << 20, 'w'));  // written directly
        char* p = f.reserve(300000);
        std::memset(p, 'r', 300000);
        f.commit(300000);
        f.write("end");
        EXPECT_TRUE(f.close());
        size += 5000 + (3 << 20) + 300000 + 3;
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(size, static_cast<size_t>(st.st_size));
    // Room for the bytes, counted in blocks, and none past the end.
    EXPECT_LE(static_cast<size_t>(st.st_blocks) * 512, size + (64 << 10));
    std::remove(path.c_str());
}

// The buffer goes to the file in pieces that end on the file's multiples of
// 256 KiB, wherever the file began: a record reserved just before such an end
// waits in the buffer rather than cutting the piece short.
TEST(OutFile, HandsItsBytesOnAtTheFilesMultiples) {
    constexpr off_t kPiece = 1 << 18;
    std::string path = tempPath(".out");
    auto sizeNow = [&] {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : off_t{-1};
    };
    std::string want(1000, 'h');
    { std::ofstream(path, std::ios::binary) << want; }
    OutFile f;
    ASSERT_TRUE(f.open(path.c_str(), true));
    for (off_t i = 0; i < kPiece; i++) f.put('p');
    want.append(static_cast<size_t>(kPiece), 'p');
    EXPECT_EQ(kPiece, sizeNow());
    // Up to 100 bytes short of the next multiple, then a record of 300 across it.
    const size_t upTo = static_cast<size_t>(2 * kPiece - 100 - static_cast<off_t>(want.size()));
    f.write(std::string(upTo, 'w'));
    want.append(upTo, 'w');
    char* p = f.reserve(300);
    std::memset(p, 'r', 300);
    f.commit(300);
    want.append(300, 'r');
    EXPECT_EQ(kPiece, sizeNow());
    f.put('x');
    want += 'x';
    EXPECT_EQ(2 * kPiece, sizeNow());
    // A large block: the buffer, then the block up to the multiples.
    f.write(std::string(600000, 'b'));
    want.append(600000, 'b');
    EXPECT_EQ(static_cast<off_t>(want.size()), sizeNow());
    // And on from where the block ended.
    for (off_t i = 0; i < kPiece; i++) f.put('q');
    want.append(static_cast<size_t>(kPiece), 'q');
    EXPECT_EQ(static_cast<off_t>(want.size()) / kPiece * kPiece, sizeNow());
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(contentsOf(path) == want);
    std::remove(path.c_str());
}

// In memory the same calls only grow the buffer; a file opened afterwards
// writes as usual.
TEST(OutFile, InMemory) {
    OutFile f;
    std::string want;
    for (int round = 0; round < 2; ++round) {
        f.openMemory();
        EXPECT_TRUE(f.ok());
        EXPECT_EQ("", f.contents());
        want.clear();
        for (int i = 0; i < 100000; i++) f.put(static_cast<char>('a' + i % 26));
        for (int i = 0; i < 100000; i++) want += static_cast<char>('a' + i % 26);
        std::string big(600000, 'b');
        f.write(big);
        char* p = f.reserve(700000);
        std::memset(p, 'r', 700000);
        f.commit(700000);
        f.write("tail");
        want += big + std::string(700000, 'r') + "tail";
        EXPECT_TRUE(f.contents() == want);
    }
    f.fail();
    EXPECT_FALSE(f.close());

    std::string path = tempPath(".out");
    ASSERT_TRUE(f.open(path.c_str(), false));
    f.write(want);
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(contentsOf(path) == want);
    std::remove(path.c_str());
}

}  // namespace
