// MSObject: header lines, owned copies of spectra, range-checked access.

#include "MSObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Counts the slots whose first character is not the terminator, wherever they stand, so a gap
// between used lines does not end the count.
int usedLines(MSObject& m) {
    int n = 0;
    for (auto& line : m.getHeader().header) n += line[0] != '\0';
    return n;
}

TEST(MSObject, HeaderLineLimits) {
    MSObject m;
    EXPECT_TRUE(m.addToHeader(std::string(127, 'a')));
    // 127 characters is the longest line accepted. One more is refused whole, not cut, and takes
    // no slot.
    EXPECT_FALSE(m.addToHeader(std::string(128, 'b').c_str()));
    EXPECT_EQ(usedLines(m), 1);
    EXPECT_STREQ(m.getHeader().header[1], "");
    // Slot 0 is already taken, so these 15 lines bring the header to its 16.
    for (int i = 1; i < 16; i++) EXPECT_TRUE(m.addToHeader("line"));
    EXPECT_FALSE(m.addToHeader("seventeenth"));
    EXPECT_EQ(usedLines(m), 16);

    m.clear();
    EXPECT_EQ(m.size(), 0);
    EXPECT_EQ(usedLines(m), 0);
    EXPECT_TRUE(m.addToHeader("first again"));
    EXPECT_STREQ(m.getHeader().header[0], "first again");
}

TEST(MSObject, SetHeaderThenAddFillsTheFirstGap) {
    MSHeader h;
    std::memset(&h, 'x', sizeof h);  // bytes after each terminator carry no meaning
    std::strcpy(h.header[0], "zero\n");
    h.header[1][0] = '\0';
    std::strcpy(h.header[2], "two\n");
    // Slots 0, 2 and 3 to 15 are now in use, which leaves slot 1 as the only gap.
    for (int i = 3; i < 16; i++) std::strcpy(h.header[i], "more");
    MSObject m;
    m.setHeader(h);
    EXPECT_STREQ(m.getHeader().header[2], "two\n");
    EXPECT_TRUE(m.addToHeader("own line"));
    EXPECT_STREQ(m.getHeader().header[1], "own line");
    EXPECT_FALSE(m.addToHeader("no room"));
}

TEST(MSObject, HoldsCopiesAndChecksTheIndex) {
    MSObject m;
    Spectrum s;
    s.setScanNumber(1);
    s.add(100, 1);
    m.add(s);
    s.setScanNumber(2);
    // The first peak is still in the source, so the second stored spectrum has two peaks; the
    // access to at(1, 1) below relies on that.
    s.add(200, 2);
    m.add(s);
    s.setScanNumber(99);  // changing the source afterwards changes nothing stored
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m.at(0).getScanNumber(), 1);
    EXPECT_EQ(m.at(m.size() - 1).getScanNumber(), 2);
    EXPECT_THROW(m.at(static_cast<unsigned>(m.size())), std::out_of_range);
    EXPECT_THROW(m.at(2, 0), std::out_of_range);
    m.at(1).setScanNumber(7);  // the stored spectrum itself
    EXPECT_EQ(m.at(1).getScanNumber(), 7);
    m.at(1, 1).mz = 250;
    EXPECT_EQ(m.at(1).at(1).mz, 250.0);

    m.addToHeader("h");
    MSObject c(m);
    c.at(0).add(1, 1);
    c.addToHeader("only in the copy");
    EXPECT_EQ(m.at(0).size(), 1);
    EXPECT_STREQ(m.getHeader().header[1], "");
    MSObject d;
    // One spectrum beforehand shows that assignment replaces the contents: appending would give 3,
    // not 2.
    d.add(s);
    d = m;
    EXPECT_EQ(d.size(), 2);
    EXPECT_STREQ(d.getHeader().header[0], "h");
    MSObject& self = d;
    // Source and target are one object here, so an assignment that emptied its target before
    // copying would leave 0 spectra.
    d = self;
    EXPECT_EQ(d.size(), 2);
}

}  // namespace
