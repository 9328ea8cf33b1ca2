// The buffered input and output files: lines across buffer ends, the logical
// position, seeking, and write errors.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "InFile.h"
#include "OutFile.h"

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

std::string writeTemp(const std::string& content) {
    std::string path = tempPath(".txt");
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(InFile, LinesOfAnyLengthAcrossBufferEnds) {
    // Line lengths around the buffer size (256 KiB) and its multiples, so lines
    // end just before, at and just after a refill.
    std::vector<std::string> lines;
    const size_t buf = 1 << 18;
    for (size_t len :
         {size_t{0}, size_t{1}, buf - 2, buf - 1, buf, buf + 1, size_t{5}, 3 * buf + 7, size_t{0}})
        lines.push_back(std::string(len, static_cast<char>('a' + lines.size())));
    std::string content;
    for (const std::string& l : lines) content += l + "\n";
    content += "last\r";  // no final newline; the CR stays
    std::string path = writeTemp(content);

    InFile in;
    ASSERT_TRUE(in.open(path.c_str()));
    EXPECT_EQ(in.size(), static_cast<int64_t>(content.size()));
    std::string_view v;
    int64_t pos = 0;
    for (const std::string& l : lines) {
        ASSERT_TRUE(in.readLine(v));
        EXPECT_EQ(v.size(), l.size());
        EXPECT_TRUE(v == l);
        pos += static_cast<int64_t>(l.size()) + 1;
        EXPECT_EQ(in.tell(), pos);
    }
    ASSERT_TRUE(in.readLine(v));
    EXPECT_EQ(v, "last\r");
    EXPECT_FALSE(in.readLine(v));
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(in.tell(), in.size());

    // With a cap the whole line is still consumed.
    ASSERT_TRUE(in.seek(0));
    for (size_t i = 0; i < lines.size(); i++) {
        ASSERT_TRUE(in.readLine(v, 100));
        EXPECT_EQ(v.size(), std::min<size_t>(lines[i].size(), 100));
    }
    ASSERT_TRUE(in.readLine(v, 2));
    EXPECT_EQ(v, "la");
    EXPECT_FALSE(in.readLine(v, 2));
    std::remove(path.c_str());
}

TEST(InFile, PositionPeekSeekSkipRead) {
    std::string content;
    for (int i = 0; i < 200000; i++) content += static_cast<char>('0' + i % 10);
    std::string path = writeTemp(content);
    InFile in;
    ASSERT_TRUE(in.open(path.c_str()));
    EXPECT_EQ(in.peek(), '0');
    EXPECT_EQ(in.tell(), 0);  // peeking consumes nothing
    EXPECT_EQ(in.get(), '0');
    EXPECT_EQ(in.tell(), 1);
    ASSERT_TRUE(in.seek(123457));
    EXPECT_EQ(in.peek(), '7');
    EXPECT_EQ(in.remaining(), 200000 - 123457);
    ASSERT_TRUE(in.seek(3));  // back, within the buffer
    EXPECT_EQ(in.get(), '3');
    ASSERT_TRUE(in.skip(10));
    EXPECT_EQ(in.tell(), 14);
    EXPECT_FALSE(in.seek(-1));
    EXPECT_FALSE(in.seek(200001));
    EXPECT_EQ(in.tell(), 14);
    std::string big(150000, '\0');
    EXPECT_EQ(in.read(big.data(), big.size()), big.size());
    EXPECT_EQ(big, content.substr(14, 150000));
    EXPECT_FALSE(in.skip(100000));  // past the end
    EXPECT_TRUE(in.atEnd());
    ASSERT_TRUE(in.seek(in.size()));
    EXPECT_EQ(in.peek(), EOF);
    EXPECT_EQ(in.read(big.data(), 10), 0u);
    in.skipLine();  // at the end: nothing happens
    EXPECT_FALSE(in.failed());
    std::remove(path.c_str());
}

TEST(InFile, OpenFailures) {
    InFile in;
    EXPECT_FALSE(in.open(nullptr));
    EXPECT_FALSE(in.open("no/such/file"));
    EXPECT_FALSE(in.open(TARVEX_BINARY_DIR));  // a directory
    EXPECT_FALSE(in.isOpen());
    EXPECT_EQ(in.peek(), EOF);
    std::string_view v;
    EXPECT_FALSE(in.readLine(v));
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
