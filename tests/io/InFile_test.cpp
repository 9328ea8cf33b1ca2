// The buffered input file: lines across buffer ends, the logical position,
// seeking, and failures to open.

#include "InFile.h"

#include <gtest/gtest.h>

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

}  // namespace
