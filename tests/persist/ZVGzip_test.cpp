// ZV files named .gz: the same scans as the plain file (one gzip member or
// several), and damaged gzip data refused with one line naming the file.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "../GzipBytes.h"
#include "PersistTestUtil.h"
#include "cPersistPep.h"

namespace {

// Builds ZV text in memory, stores it as scratch files and reads them back through readZV,
// checking the resulting scans and what went to stdout. The text mixes line ends: scan lines close
// with CRLF, their five peptide lines with LF. One test takes the plain file's scans as the
// reference for the compressed ones, the other damages a good stream in several ways.
std::string zvText(int scans) {
    std::string t;
    for (int i = 1; i <= scans; ++i) {
        t += "S\t" + std::to_string(i) + "\t" + std::to_string(i * 0.01) + "\trun.raw\r\n";
        for (int k = 0; k < 5; ++k)
            t += "P\t" + std::to_string(1000.5 + i + k) +
                 "\t2\t1234.5\t501.25\t500.1-503.9\t0.95\tnone\t0.875\n";
    }
    return t;
}

TEST(ZVGzip, SameScansAsThePlainFile) {
    std::string text = zvText(3000);  // several MiB: many reads
    std::string plain = writeScratch("run.zv", text);
    // The tab after 1500 ends the match at the whole number, so the split falls exactly before
    // that scan line.
    size_t half = text.find("S\t1500\t");
    std::string one = writeScratch("one.zv.gz", gzipped(text));
    // Gzip streams laid end to end form one valid file; a reader that stopped after the first
    // member would return 1499 scans.
    std::string two =
        writeScratch("two.zv.gz", gzipped(text.substr(0, half)) + gzipped(text.substr(half)));
    cPersistPep a, b, c;
    CaptureStdout out;
    ASSERT_TRUE(a.readZV(plain.c_str()));
    ASSERT_TRUE(b.readZV(one.c_str()));
    ASSERT_TRUE(c.readZV(two.c_str()));
    EXPECT_EQ(a.scans.size(), 3000u);
    EXPECT_EQ(diffScans(a.scans, b.scans), "");
    EXPECT_EQ(diffScans(a.scans, c.scans), "");
    EXPECT_EQ(out.text(), "");
}

TEST(ZVGzip, DamagedDataIsRefusedNamingTheFile) {
    std::string gz = gzipped(zvText(200));
    struct Case {
        const char* what;
        std::string bytes;
        // "incorrect header check" is zlib's own wording, so these two expectations depend on the
        // library's message text.
        const char* reason;
    } cases[] = {
        {"cut", gz.substr(0, gz.size() / 2), "damaged gzip data (cut short)"},
        {"empty", "", "damaged gzip data (empty file)"},
        {"plain text", zvText(2), "damaged gzip data (incorrect header check)"},
        {"junk after", gz + "xyz", "damaged gzip data (incorrect header check)"},
    };
    for (const Case& c : cases) {
        std::string path = writeScratch("bad.zv.gz", c.bytes);
        cPersistPep p;
        CaptureStdout out;
        EXPECT_FALSE(p.readZV(path.c_str())) << c.what;
        // The cut stream can still yield complete scans before it runs out; none of them may stay
        // in the store.
        EXPECT_TRUE(p.scans.empty()) << c.what;
        EXPECT_EQ(out.text(), "Cannot read " + path + ": " + c.reason + "\n") << c.what;
    }
    // A missing .gz file is a file that cannot be opened.
    cPersistPep p;
    CaptureStdout out;
    EXPECT_FALSE(p.readZV((::testing::TempDir() + "no_such.zv.gz").c_str()));
    EXPECT_EQ(out.text(), "Problem reading file.\n");
}

}  // namespace
