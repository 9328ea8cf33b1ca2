// The text spectrum format: the reader's line rules, the search by scan number,
// progress, the writers, a generated file written back byte-identical, and the
// real text files of the corpus.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MSReader.h"
#include "OutFile.h"
#include "TestFiles.h"
#include "TextFormat_internal.h"

namespace {

// The running test's suite and name go into the path, so different tests get different files,
// while repeated calls with one ext inside a test give the same path again. current_test_info() is
// null outside a running test, so call this from a test body.
std::string tempPath(const char* ext) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(TARVEX_BINARY_DIR) + "/tmp_" + info->test_suite_name() + "_" + info->name() +
           ext;
}

// Binary mode keeps "\r\n" and NUL bytes exactly as given. The stream is a temporary that dies at
// the end of its statement, so the file is flushed and closed before the path reaches a reader. A
// second call with the same ext overwrites the file, and the caller removes it.
std::string writeTemp(const std::string& content, const char* ext = ".ms2") {
    std::string path = tempPath(ext);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string slurp(const std::string& path) {
    return testsupport::readBytes(path);
}

template <class F>
std::string writeWith(F fn) {
    // The ".out" extension keeps this file apart from the input that writeTemp makes for the same
    // test.
    std::string path = tempPath(".out");
    OutFile f;
    // EXPECT is needed here: the ASSERT macros return without a value, which does not compile in a
    // function that returns a string.
    EXPECT_TRUE(f.open(path.c_str(), false));
    fn(f);
    // Closing comes before reading back, so that buffered output has reached the file and a late
    // write error shows up in the answer.
    EXPECT_TRUE(f.close());
    std::string text = slurp(path);
    std::remove(path.c_str());
    return text;
}

// Copying the peaks into pairs lets one EXPECT_EQ check their number, order and exact values
// together.
std::vector<std::pair<double, float>> peaksOf(Spectrum& s) {
    std::vector<std::pair<double, float>> v;
    for (int i = 0; i < s.size(); i++) v.emplace_back(s.at(i).mz, s.at(i).intensity);
    return v;
}

using Peaks = std::vector<std::pair<double, float>>;

TEST(TextRead, HeaderLines) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> lines;
    };
    const std::string longText(200, 'x');
    // The NUL case passes an explicit length, since a std::string built from the bare literal
    // would stop at the embedded NUL.
    const Case cases[] = {
        {"tag, tab, texts kept with their inner tab",
         "H\tA\twith tab\nH\tB\nS\t1\t1\n1 1\n",
         {"A\twith tab\n", "B\n"}},
        {"CR ends the text", "H\tCR line\r\nS\t1\t1\n", {"CR line\n"}},
        {"NUL ends the text", std::string("H\tab\0cd\nS\t1\t1\n", 15), {"ab\n"}},
        {"one blank after a longer tag", "Header  two blanks\nS\t1\t1\n", {" two blanks\n"}},
        {"no text", "H\nHX\nS\t1\t1\n", {"\n", "\n"}},
        {"cut to 126 characters", "H\t" + longText + "\nS\t1\t1\n", {std::string(126, 'x') + "\n"}},
        {"H after the first S ignored", "H\tA\nS\t1\t1\nH\tlate\n1 1\n", {"A\n"}},
    };
    for (const Case& c : cases) {
        std::string path = writeTemp(c.file);
        MSReader r;
        Spectrum s;
        ASSERT_TRUE(r.readFile(path.c_str(), s)) << c.what;
        MSHeader& h = r.getHeader();
        // All 16 slots are compared, so a line stored in excess, or a tail that spilled into the
        // next slot, fails as well as a missing one.
        for (size_t i = 0; i < 16; i++) {
            std::string want = i < c.lines.size() ? c.lines[i] : "";
            EXPECT_EQ(std::string(h.header[i]), want) << c.what << ", line " << i;
        }
        std::remove(path.c_str());
    }

    // Written again, the first case gives its H lines back.
    std::string path = writeTemp("H\tA\twith tab\nH\tB\nS\t1\t1\n");
    MSReader r;
    Spectrum s;
    ASSERT_TRUE(r.readFile(path.c_str(), s));
    // The stored text already ends with a newline; the writer puts the tag and tab back in front
    // and must not add a second newline.
    EXPECT_EQ(writeWith([&](OutFile& f) { writeHeaderLines(f, r.getHeader()); }),
              "H\tA\twith tab\nH\tB\n");
    std::remove(path.c_str());
}

TEST(TextRead, SeventeenHeaderLinesKeepSixteenAndSayItOnce) {
    std::string file;
    for (int i = 0; i < 17; i++) file += "H\tline " + std::to_string(i) + "\n";
    file += "S\t1\t1\n1 1\n";
    std::string path = writeTemp(file);
    MSReader r;
    Spectrum s;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(r.readFile(path.c_str(), s));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Header too big!!\n");
    EXPECT_STREQ(r.getHeader().header[15], "line 15\n");
    std::remove(path.c_str());
}

TEST(TextRead, LineKindsOfOneSpectrum) {
    // These lines hold two spectra. Everything before the S line of scan 9 belongs to scan 7,
    // including the peak that precedes the first S line, and the last peak belongs to scan 9.
    const std::string file =
        "Z\t9\t999.0\n"  // before any S: ignored
        "100.5 10\n"     // before the first S: goes into the first spectrum
        "S\t7\t8\n"      // two scan numbers only: m/z stays 0
        "I\tRTime\t1.5\n"
        "I\tTIC\t123456789.123\n"
        "I\tBPM\t500.123456789\n"
        "I\tBPI\t1e3\n"
        "I\tIIT\t0.25\n"
        "I\tConvA\t1.23456789012\n"
        "I\tConvB\t-2\n"
        "I\tEZ\t2,1000.5,3.25,400\n"
        "I\tEZ\t3\t1500.5\n"  // incomplete: the missing numbers read 0
        "I\tUnknown\t5\n"
        "I\tRTime\n"    // no value: reads 0
        "I\tRTime,9\n"  // the key ends at white space only
        "Z\t2\t1001.5\n"
        "Z\t3\n"  // no M+H: reads 0
        "Z\n"     // nothing: the state (0, 0)
        "Z\t1\t1394.58 invalid Z line\n"
        "D\tnote 123\n"
        " 200.5 20\n"  // blank first, after a non-peak line: ignored
        "-300 30\n"
        ".5 1\n"
        "400.25\t\t40.5\t77 88\n"  // tabs; a third column never becomes a peak
        "  \t500.5 50\n"           // blanks after a peak line are skipped
        "600.5\n"                  // no intensity
        "700.5 abc\n"              // intensity does not parse
        "800.5 0x10\n"             // as strtof reads it
        "\n\n   S\t9\t9\t555.5\n"  // blank lines and blanks after a peak line: still the S line
        "900.5 90\n";
    std::string path = writeTemp(file);
    MSReader r;
    Spectrum s;
    ASSERT_TRUE(r.readFile(path.c_str(), s));
    EXPECT_EQ(s.getScanNumber(), 7);
    EXPECT_EQ(s.getScanNumber(true), 8);
    EXPECT_EQ(s.getMZ(), 0.0);
    EXPECT_EQ(s.getFileType(), MS2);
    // The last RTime line wins. Had a comma ended the key, the "RTime,9" line would have set 9
    // here.
    EXPECT_EQ(s.getRTime(), 0.0f);  // the bare RTime line came after 1.5
    // TIC and BPM pass through float.
    EXPECT_EQ(s.getTIC(), static_cast<double>(123456789.123f));
    // Near 1.2e8 neighbouring floats lie 8 apart, so 123456789.123 is held as 123456792. This line
    // makes sure the value really was narrowed and did not stay a full double.
    EXPECT_NE(s.getTIC(), 123456789.123);
    EXPECT_EQ(s.getBPM(), static_cast<double>(500.123456789f));
    EXPECT_EQ(s.getBPI(), 1000.0f);
    EXPECT_EQ(s.getIonInjectionTime(), 0.25f);
    EXPECT_EQ(s.getConversionA(), 1.23456789012);
    EXPECT_EQ(s.getConversionB(), -2.0);
    // Commas and tabs both separate the numbers of an EZ line, as the two entries show.
    ASSERT_EQ(s.sizeEZ(), 2);
    EXPECT_EQ(s.atEZ(0).z, 2);
    EXPECT_EQ(s.atEZ(0).mh, 1000.5);
    EXPECT_EQ(s.atEZ(0).peakRTime, 3.25f);
    EXPECT_EQ(s.atEZ(0).peakArea, 400.0f);
    EXPECT_EQ(s.atEZ(1).z, 3);
    EXPECT_EQ(s.atEZ(1).mh, 1500.5);
    EXPECT_EQ(s.atEZ(1).peakRTime, 0.0f);
    EXPECT_EQ(s.atEZ(1).peakArea, 0.0f);
    // Four states for five Z lines: the one with charge 9 stood before any S line and is dropped.
    ASSERT_EQ(s.sizeZ(), 4);
    EXPECT_EQ(s.atZ(0).z, 2);
    EXPECT_EQ(s.atZ(0).mh, 1001.5);
    EXPECT_EQ(s.atZ(1).z, 3);
    EXPECT_EQ(s.atZ(1).mh, 0.0);
    EXPECT_EQ(s.atZ(2).z, 0);
    EXPECT_EQ(s.atZ(2).mh, 0.0);
    EXPECT_EQ(s.atZ(3).mh, 1394.58);
    // A line becomes a peak when it starts with a digit, so "-300 30" and ".5 1" are absent. A
    // missing or unreadable intensity keeps the peak with 0, and 0x10 gives 16.
    EXPECT_EQ(peaksOf(s), (Peaks{{100.5, 10.0f},
                                 {400.25, 40.5f},
                                 {500.5, 50.0f},
                                 {600.5, 0.0f},
                                 {700.5, 0.0f},
                                 {800.5, 16.0f}}));

    // A null name goes on with the file that is already open. The RTime of 0 below shows that
    // nothing of scan 7 is carried over into scan 9.
    ASSERT_TRUE(r.readFile(nullptr, s));
    EXPECT_EQ(s.getScanNumber(), 9);
    EXPECT_EQ(s.getMZ(), 555.5);
    EXPECT_EQ(s.getRTime(), 0.0f);
    EXPECT_EQ(peaksOf(s), (Peaks{{900.5, 90.0f}}));
    std::remove(path.c_str());
}

TEST(TextRead, LongLinesAreReadWhole) {
    // Tails of long lines that begin with a digit must not become peaks.
    const std::string pad(300, ' ');
    const std::string huge(700000, 'd');  // longer than the reader's buffer
    // Each tail sits at least 260 characters into its line, so a reader that took lines in short
    // pieces would see "123 456" as the start of a new line. In the line starting with 100 the
    // distant 5 is still the intensity, and the 9 is a third column.
    const std::string file = "H\t" + std::string(260, 'h') + "123 456\n" + "S\t1\t1\t500.5" + pad +
                             "123 456\n" + "I\tRTime\t2.5" + pad + "123 456\n" + "D\t" + huge +
                             "\n" + "Z\t2\t999.5" + pad + "123 456\n" + "100" + pad + "5 9\n" +
                             "D" + huge + "\n" + "200 7\n";
    std::string path = writeTemp(file);
    MSReader r;
    Spectrum s;
    ASSERT_TRUE(r.readFile(path.c_str(), s));
    EXPECT_EQ(s.getMZ(), 500.5);
    EXPECT_EQ(s.getRTime(), 2.5f);
    EXPECT_EQ(s.sizeZ(), 1);
    EXPECT_EQ(peaksOf(s), (Peaks{{100.0, 5.0f}, {200.0, 7.0f}}));
    // 127 is the 126 characters kept plus the newline; with the terminator they fill a slot of 128
    // bytes. The empty second slot shows that the cut text is dropped, not continued.
    EXPECT_EQ(std::string(r.getHeader().header[0]).size(), 127u);
    EXPECT_STREQ(r.getHeader().header[1], "");
    // The next read is already the end (scan number 0), so no piece of a long line started another
    // spectrum.
    EXPECT_TRUE(r.readFile(nullptr, s));
    EXPECT_EQ(s.getScanNumber(), 0);
    std::remove(path.c_str());
}

TEST(TextRead, ReadsToTheEndAndKeepsAnsweringTrue) {
    struct Case {
        const char* ext;
        MSSpectrumType kind;
    };
    // The content is the same for each row, so the kind can come only from the extension.
    for (Case c : {Case{".ms1", MS1}, Case{".ms2", MS2}, Case{".zs", ZS}, Case{".uzs", UZS}}) {
        std::string path = writeTemp("S\t1\t1\n1 1\nS\t2\t2\n2 2\nS\t3\t3\n3 3\n", c.ext);
        MSReader r;
        Spectrum s;
        ASSERT_TRUE(r.readFile(path.c_str(), s)) << c.ext;
        EXPECT_EQ(s.getFileType(), c.kind) << c.ext;
        // None means that a spectrum was delivered. At the end readFile still answers true, so a
        // caller has to look at lastReadEnd() or at scan number 0 to leave its loop.
        EXPECT_EQ(r.lastReadEnd(), ReadEnd::None);
        for (int scan = 2; scan <= 3; scan++) {
            ASSERT_TRUE(r.readFile(nullptr, s));
            EXPECT_EQ(s.getScanNumber(), scan);
            EXPECT_EQ(s.size(), 1);
        }
        // Reading past the end is repeatable: each further call gives an empty spectrum and the
        // same answer.
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(r.readFile(nullptr, s)) << c.ext;
            EXPECT_EQ(s.getScanNumber(), 0);
            EXPECT_EQ(s.size(), 0);
            EXPECT_EQ(r.lastReadEnd(), ReadEnd::CleanEnd);
        }
        std::remove(path.c_str());
    }
    // An empty file: the first read is already the end.
    std::string path = writeTemp("");
    MSReader r;
    Spectrum s;
    EXPECT_TRUE(r.readFile(path.c_str(), s));
    EXPECT_EQ(s.getScanNumber(), 0);
    EXPECT_EQ(r.lastReadEnd(), ReadEnd::CleanEnd);
    std::remove(path.c_str());
}

TEST(TextRead, ProgressIsTheConsumedPosition) {
    // 1000 bytes; the second S line starts at byte 500.
    std::string first = "S\t1\t1\t100.0\n";
    std::string second = "S\t2\t2\t200.0\n";
    std::string file = first;
    while (file.size() + 9 <= 500) file += "100.0 10\n";
    // The D line is filler that the reader ignores. The S line takes 12 bytes and 54 peaks of 9
    // bytes bring the text to 498, so one 'D' and a newline complete the 500. The subtraction
    // relies on the loop stopping below 500.
    file += std::string(500 - file.size() - 1, 'D') + "\n";
    file += second;
    while (file.size() + 9 <= 1000) file += "200.0 20\n";
    file += std::string(1000 - file.size() - 1, 'D') + "\n";
    ASSERT_EQ(file.size(), 1000u);
    ASSERT_EQ(file.compare(500, second.size(), second), 0);
    std::string path = writeTemp(file);
    MSReader r;
    Spectrum s;
    // -1 stands for no open file, both before the first read and after closeFile().
    EXPECT_EQ(r.getPercent(), -1);
    ASSERT_TRUE(r.readFile(path.c_str(), s));
    // The second S line ends the first spectrum but does not count as consumed, so the position is
    // 500 of 1000 bytes.
    EXPECT_EQ(r.getPercent(), 50);
    ASSERT_TRUE(r.readFile(nullptr, s));
    EXPECT_EQ(s.getScanNumber(), 2);
    EXPECT_EQ(r.getPercent(), 100);
    r.closeFile();
    EXPECT_EQ(r.getPercent(), -1);
    std::remove(path.c_str());
}

// Spectra with scan numbers 10, 12, 14, ... and peak counts that vary, so the
// probes land in every kind of line.
std::string searchFile(int count) {
    // The fixed seed gives the same peak counts in each run, so a failing search can be repeated.
    std::mt19937 rng(5);
    std::string file = "H\tsearch test\n";
    for (int i = 0; i < count; i++) {
        // Scan numbers are even, which leaves the odd ones free as numbers that must not be found.
        int scan = 10 + 2 * i;
        file += "S\t" + std::to_string(scan) + "\t" + std::to_string(scan) + "\t" +
                std::to_string(400 + i) + ".25\n";
        file += "I\tRTime\t" + std::to_string(i) + ".5\n";
        file += "Z\t2\t" + std::to_string(800 + i) + ".5\n";
        // The remainder is 0 to 39, so a spectrum has 1 to 40 peaks; the search test relies on
        // there being at least one.
        int peaks = 1 + static_cast<int>(rng() % 40);
        for (int p = 0; p < peaks; p++)
            file += std::to_string(100 + p) + ".5 " + std::to_string(scan) + "\n";
    }
    return file;
}

TEST(TextRead, SearchByScanNumber) {
    const int count = 150;
    std::string path = writeTemp(searchFile(count));
    for (int i = 0; i < count; i++) {
        int scan = 10 + 2 * i;
        // A new reader for each scan makes every search start from a freshly opened file, not from
        // where the last one stopped.
        MSReader r;
        Spectrum s;
        ASSERT_TRUE(r.readFile(path.c_str(), s, scan)) << "scan " << scan;
        EXPECT_EQ(s.getScanNumber(), scan);
        // The probes clear the spectrum; its kind (from the ".ms2" name) must survive them.
        EXPECT_EQ(s.getFileType(), MS2);
        // The expected values follow from i alone: i = 3 is scan 16 with m/z 403.25, RTime 3.5 and
        // Z mass 803.5. These fractions are exact in binary, so plain equality holds.
        EXPECT_EQ(s.getMZ(), 400 + i + 0.25);
        EXPECT_EQ(s.getRTime(), static_cast<float>(i + 0.5));
        ASSERT_EQ(s.sizeZ(), 1);
        EXPECT_EQ(s.atZ(0).mh, 800 + i + 0.5);
        ASSERT_GE(s.size(), 1);
        EXPECT_EQ(s.at(0).mz, 100.5);
        // The peaks carry their scan number as intensity, so a last peak with the right value
        // shows that the read did not run into the next spectrum.
        EXPECT_EQ(s.at(s.size() - 1).intensity, static_cast<float>(scan));
        EXPECT_EQ(r.lastReadEnd(), ReadEnd::None);
        // The header lines must be there even though the search jumps into the middle of the file.
        EXPECT_STREQ(r.getHeader().header[0], "search test\n");
    }
    // Between two scan numbers, before the first and after the last.
    for (int scan : {11, 51, 10 + 2 * count - 1, 3, 10 + 2 * count, 100000, -5}) {
        MSReader r;
        Spectrum s;
        // A failed search answers false, unlike a sequential read at the end of the file. The last
        // scan in the file is 308, so 309, 310 and 100000 all lie behind it.
        EXPECT_FALSE(r.readFile(path.c_str(), s, scan)) << "scan " << scan;
        EXPECT_EQ(s.getScanNumber(), 0);
        EXPECT_EQ(s.size(), 0);
        EXPECT_EQ(s.sizeZ(), 0);
    }
    std::remove(path.c_str());
}

TEST(TextWrite, SpectrumLines) {
    MSReader w;
    struct Case {
        MSSpectrumType kind;
        const char* sLine;
    };
    // The m/z belongs on the S line for MS2, MS3 and the value 6, and is left out for MS1, ZS, UZS
    // and Unspecified, although each spectrum here has one set.
    for (Case c : {Case{MS1, "S\t3\t4\n"}, Case{MS2, "S\t3\t4\t500.2500\n"},
                   Case{MS3, "S\t3\t4\t500.2500\n"},
                   Case{static_cast<MSSpectrumType>(6), "S\t3\t4\t500.2500\n"},
                   Case{ZS, "S\t3\t4\n"}, Case{UZS, "S\t3\t4\n"}, Case{Unspecified, "S\t3\t4\n"}}) {
        Spectrum s;
        s.setScanNumber(3);
        s.setScanNumber(4, true);
        s.setMZ(500.25);
        s.setFileType(c.kind);
        // A ConvA of 0 and a negative BPI count as not set, so the S line must stand alone in the
        // output.
        s.setConversionA(0);
        s.setBPI(-1);
        EXPECT_EQ(writeWith([&](OutFile& f) { w.writeSpecHeader(f, true, s); }), c.sLine) << c.kind;
    }

    Spectrum s;
    s.setFileType(MS2);
    s.setScanNumber(12);
    s.setScanNumber(12, true);
    s.setMZ(445.123456);
    s.setRTime(25.5f);
    s.setBPI(1234.567f);
    s.setBPM(300.5);
    // NaN is not skipped like the 0 above but written as "nan".
    s.setConversionA(NAN);
    s.setConversionB(-1.5);
    s.setTIC(99999.999);
    s.setIonInjectionTime(150);
    s.addEZState(2, 889.24, 25.25f, 1e6f);
    // Zero time and area are still written in an EZ line, since its columns are read by position.
    s.addEZState(3, 1333.5, 0, 0);
    s.addZState(2, 889.2391);
    s.addZState(3, 1333.35);
    s.add(500.25, 1234);
    s.add(501, 12.34f);
    s.add(502, 0.7f);
    s.add(503, 99.96f);
    EXPECT_EQ(writeWith([&](OutFile& f) {
                  w.writeSpecHeader(f, true, s);
                  w.writeTextSpec(f, s);
              }),
              "S\t12\t12\t445.1235\n"
              "I\tRTime\t25.5000\n"
              "I\tBPI\t1234.57\n"
              "I\tBPM\t300.5000\n"
              "I\tConvA\tnan\n"
              "I\tConvB\t-1.5000\n"
              "I\tTIC\t100000.00\n"
              "I\tIIT\t150.0000\n"
              "I\tEZ\t2\t889.2400\t25.2500\t1000000.0\n"
              "I\tEZ\t3\t1333.5000\t0.0000\t0.0\n"
              "Z\t2\t889.2391\n"
              "Z\t3\t1333.3500\n"
              "500.2500 1234\n"
              "501.0000 12.3\n"
              "502.0000 0\n"
              "503.0000 100\n");

    // The first number is for intensities: 12.34 now has two decimals, while 1234 gets one fewer.
    // The second is for m/z: 500.25 lies exactly halfway and goes to the even digit, 500.2.
    w.setPrecision(2, 1);
    EXPECT_EQ(writeWith([&](OutFile& f) { w.writeTextSpec(f, s); }),
              "500.2 1234.0\n501.0 12.34\n502.0 0\n503.0 99.96\n");
}

TEST(TextWrite, HeaderLines) {
    // Zeroing the header leaves slots 2 and 4 empty. The writer has to skip them and go on, not
    // stop at the first gap, and it adds a newline where the text has none.
    MSHeader h{};
    std::snprintf(h.header[0], 128, "with newline\n");
    std::snprintf(h.header[1], 128, "without");
    std::snprintf(h.header[3], 128, "after a gap");
    // With no terminator in the slot, the writer must stop at the slot's 128 bytes, or the next
    // slots would run into this line.
    std::memset(h.header[5], 'z', 128);  // no terminator in its slot
    EXPECT_EQ(writeWith([&](OutFile& f) { writeHeaderLines(f, h); }),
              "H\twith newline\nH\twithout\nH\tafter a gap\nH\t" + std::string(128, 'z') + "\n");
}

// A generated file written with the writers, read back and written again.
TEST(TextRoundTrip, GeneratedFileIsWrittenBackByteIdentical) {
    std::mt19937 rng(42);
    // The numbers this distribution yields may differ between standard libraries, so the test
    // compares two outputs of the same run and holds no stored text.
    std::uniform_real_distribution<double> u(0, 1);
    MSReader w;
    MSHeader h{};
    std::snprintf(h.header[0], 128, "CreationDate\tnow\n");
    std::snprintf(h.header[1], 128, "Extractor\ttest generator\n");
    std::vector<Spectrum> spectra;
    for (int i = 0; i < 300; i++) {
        Spectrum s;
        s.setFileType(MS2);
        s.setScanNumber(i + 1);
        s.setScanNumber(i + 1 + static_cast<int>(rng() % 2), true);
        s.setMZ(300 + 1500 * u(rng));
        if (rng() % 4) s.setRTime(static_cast<float>(180 * u(rng)));
        if (rng() % 2) s.setBPI(static_cast<float>(1e5 * u(rng)));
        if (rng() % 2) s.setBPM(static_cast<float>(300 + 900 * u(rng)));
        if (rng() % 3 == 0) s.setConversionA(1e4 * u(rng) - 5e3);
        if (rng() % 3 == 0) s.setConversionB(-1e6 * u(rng));
        if (rng() % 2) s.setTIC(static_cast<float>(1e5 * u(rng)));
        if (rng() % 2) s.setIonInjectionTime(static_cast<float>(200 * u(rng)));
        for (int z = 0, n = static_cast<int>(rng() % 3); z < n; z++) {
            s.addEZState(z + 2, 600 + 3000 * u(rng), static_cast<float>(100 * u(rng)),
                         static_cast<float>(1e5 * u(rng)));
        }
        for (int z = 0, n = static_cast<int>(rng() % 4); z < n; z++)
            s.addZState(z + 1, 600 + 3000 * u(rng));
        for (int p = 0, n = static_cast<int>(rng() % 200); p < n; p++) {
            // About one intensity in ten is below 1, the range that is written as 0.
            double inten = rng() % 10 == 0 ? u(rng) : 1e5 * u(rng) * u(rng);
            s.add(100 + 1900 * u(rng), static_cast<float>(inten));
        }
        spectra.push_back(s);
    }
    // Both passes go through this lambda and the same writer w, so precision and line order cannot
    // differ between them.
    auto writeAll = [&](OutFile& f, MSHeader& hdr, std::vector<Spectrum>& v) {
        writeHeaderLines(f, hdr);
        for (Spectrum& s : v) {
            w.writeSpecHeader(f, true, s);
            w.writeTextSpec(f, s);
        }
    };
    // Texts are compared, not spectra, because writing rounds: an m/z of 445.123456 comes back as
    // 445.1235. Once rounded, a value must print the same again.
    const std::string first = writeWith([&](OutFile& f) { writeAll(f, h, spectra); });
    std::string path = writeTemp(first);

    MSReader r;
    Spectrum s;
    std::vector<Spectrum> back;
    ASSERT_TRUE(r.readFile(path.c_str(), s));
    // Scan number 0 marks the end; the generated numbers start at 1, so no real spectrum stops the
    // loop early.
    while (s.getScanNumber() > 0) {
        back.push_back(s);
        ASSERT_TRUE(r.readFile(nullptr, s));
    }
    ASSERT_EQ(back.size(), spectra.size());
    const std::string second = writeWith([&](OutFile& f) { writeAll(f, r.getHeader(), back); });
    EXPECT_EQ(second.size(), first.size());
    // A plain comparison inside EXPECT_TRUE keeps a failure from dumping both large texts.
    EXPECT_TRUE(second == first);
    std::remove(path.c_str());
}

// The real text files of the corpus: every spectrum and charge state read.
TEST(TextCorpus, RealFilesReadToTheEnd) {
    // Beside the clone, or beside the folder of worktrees.
    std::filesystem::path root = std::string(TARVEX_SOURCE_DIR) + "/../shared/corpus";
    if (!std::filesystem::exists(root))
        root = std::string(TARVEX_SOURCE_DIR) + "/../../shared/corpus";
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "no corpus";
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".ms2" && ext != ".ms1") continue;
        ++files;
        const std::string name = e.path().string();
        std::ifstream in(name, std::ios::binary);
        std::string line;
        // A plain count by first letter is the reference for the reader's result. H lines count
        // only until the first S line, as the reader ignores later ones.
        int sLines = 0, zLines = 0, hLines = 0;
        while (std::getline(in, line)) {
            if (line.starts_with("S")) ++sLines;
            if (line.starts_with("Z")) ++zLines;
            if (line.starts_with("H") && sLines == 0) ++hLines;
        }
        MSReader r;
        Spectrum s;
        int spectra = 0, zStates = 0;
        // The capture starts before the first read because the message about too many header lines
        // is printed while reading.
        testing::internal::CaptureStdout();
        bool ok = r.readFile(name.c_str(), s);
        while (ok && r.lastReadEnd() == ReadEnd::None) {
            ++spectra;
            zStates += s.sizeZ();
            EXPECT_EQ(s.getFileType(), ext == ".ms1" ? MS1 : MS2);
            ok = r.readFile(nullptr, s);
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << name;
        EXPECT_EQ(r.lastReadEnd(), ReadEnd::CleanEnd) << name;
        EXPECT_EQ(spectra, sLines) << name;
        EXPECT_EQ(zStates, zLines) << name;
        EXPECT_EQ(r.getPercent(), 100) << name;
        // A stored line holds at least its newline, so the first empty slot ends the count, even
        // if an H line had no text.
        int stored = 0;
        while (stored < 16 && r.getHeader().header[stored][0] != '\0') ++stored;
        EXPECT_EQ(stored, std::min(hLines, 16)) << name;
        EXPECT_EQ(out, hLines > 16 ? "Header too big!!\n" : "") << name;
    }
    // A corpus folder without a matching file fails here; otherwise the test would pass without
    // having read anything.
    EXPECT_GT(files, 0);
}

}  // namespace
