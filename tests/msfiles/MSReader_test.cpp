// The reader frame: format recognition, opening, the readFile forms, progress,
// the bisection probe, the filter and the settings.

#include "MSReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds the name from the running test, so tests do not overwrite each other's files. It must be
// called inside a test, as there is no current test info elsewhere. Two files in one test need
// different suffixes.
std::string tempPath(const std::string& suffix) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(TARVEX_BINARY_DIR) + "/tmp_" + info->test_suite_name() + "_" + info->name() +
           suffix;
}

std::string writeTemp(const std::string& content, const std::string& suffix) {
    std::string path = tempPath(suffix);
    // Binary mode keeps each newline a single byte, which the tests that count file sizes rely on.
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Gives the four bytes with the lowest first, whatever the byte order of the machine: 3 becomes 03
// 00 00 00 and -1 becomes four ff bytes.
std::string le32(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
    return s;
}

TEST(FrameFormat, NameSuffixesNeedNoFile) {
    // These names are judged by their ending alone, and nothing may be printed. Accepted spellings
    // are listed one by one, which is why a.SQlite3 has its own entry. In dir.ms2/a.uzs the end of
    // the path counts, not the directory.
    const std::pair<const char*, MSFileFormat> table[] = {
        {"a.ms1", ms1},         {"a.MS1", ms1},       {"a.ms2", ms2},        {"a.MS2", ms2},
        {"a.zs", zs},           {"a.ZS", zs},         {"a.uzs", uzs},        {"a.UZS", uzs},
        {"a.msmat", msmat},     {"a.MSMAT", msmat},   {"a.mzXML", mzXML},    {"a.mzxml", mzXML},
        {"a.MZXML", mzXML},     {"a.mzData", mzData}, {"a.mzdata", mzData},  {"a.MZDATA", mzData},
        {"a.mgf", mgf},         {"a.MGF", mgf},       {"a.sqlite3", sqlite}, {"a.SQlite3", sqlite},
        {"a.SQLite3", sqlite},  {"a.psm", psm},       {"a.PSM", psm},        {".ms2", ms2},
        {"dir.ms2/a.uzs", uzs}, {"", unknown},
    };
    for (auto [name, format] : table) {
        MSReader r;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.checkFileFormat(name), format) << name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << name;
    }
}

TEST(FrameFormat, MessagesForRawAndForFilesThatCannotBeOpened) {
    // Both messages are compared to the last character, line end included.
    const char* raw =
        "Thero RAW files are only supported on Windows operating system with Xcalibur installed.\n";
    const char* cannot = "Error! Cannot open file to check file format.\n";
    const std::pair<const char*, const char*> table[] = {
        {"missing.raw", raw},     {"missing.RAW", raw},
        {"missing.Ms2", cannot},                    // no listed spelling: examined as a binary file
        {"missing.bms2", cannot}, {"ms2", cannot},  // shorter than any suffix with its dot
    };
    for (auto [name, message] : table) {
        MSReader r;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.checkFileFormat(name), unknown) << name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), message) << name;
    }
    MSReader r;
    Spectrum s;
    s.setScanNumber(5);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(r.readFile("missing.raw", s));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.getScanNumber(), 5);  // a format without a reader leaves it alone
}

TEST(FrameFormat, BinaryKindCodes) {
    const std::pair<int32_t, MSFileFormat> table[] = {
        {1, bms1}, {2, cms1}, {3, bms2}, {4, cms2}, {0, unknown}, {5, unknown}, {-1, unknown}};
    for (auto [kind, format] : table) {
        // Any name that ends in none of the listed suffixes.
        std::string suffix = std::to_string(kind);
        suffix += ".dat";
        // The kind code comes first and the version, 7, right after it. The zeros make the file
        // long enough for whatever else of a header is read.
        std::string path = writeTemp(le32(kind) + le32(7) + std::string(2048, '\0'), suffix);
        MSReader r;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.checkFileFormat(path.c_str()), format) << kind;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The version is read even when the kind is unknown.
        EXPECT_EQ(r.getBinaryVersion(), 7);
        std::remove(path.c_str());
    }
    // Too short to hold a kind code.
    std::string path = writeTemp("\3\0", ".bms2");
    MSReader r;
    EXPECT_EQ(r.checkFileFormat(path.c_str()), unknown);
    std::remove(path.c_str());
}

TEST(FrameRead, FailuresAnswerFalse) {
    MSReader r;
    Spectrum s;
    s.setScanNumber(9);
    EXPECT_FALSE(r.readFile(nullptr, s, 0));  // nothing open, no format known
    EXPECT_FALSE(r.readFile(nullptr, true, s, 0));
    EXPECT_EQ(s.getScanNumber(), 0);  // the text-or-binary frame clears first
    EXPECT_EQ(r.lastReadEnd(), ReadEnd::NotOpen);

    s.setScanNumber(9);
    // The peak is there to show that a failed open of a text file clears the peaks as well as the
    // scan number.
    s.add(1, 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(r.readFile("no/such/file.ms2", s));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(s.getScanNumber(), 0);
    EXPECT_EQ(s.size(), 0);
    // openFile answers 1 on failure and 0 on success, the reverse of readFile's true and false.
    EXPECT_EQ(r.openFile("no/such/file.ms2", true), 1);
    EXPECT_EQ(r.getPercent(), -1);

    // The format passed wins over the .ms2 suffix. It is recorded as the current one even though
    // the read fails.
    for (MSFileFormat f : {mgf, msmat, raw, sqlite, psm, unknown}) {
        s.setScanNumber(4);
        EXPECT_FALSE(r.readFile("whatever.ms2", f, s)) << f;
        EXPECT_EQ(s.getScanNumber(), 4) << f;
        EXPECT_EQ(r.getCurrentFormat(), f);
    }
}

TEST(FrameRead, FormatsSetCompressionAndKind) {
    std::string path = writeTemp("S\t1\t1\n1 1\n", ".ms2");
    MSReader r;
    Spectrum s;
    // Set beforehand, so that a reader which reset it for text would be noticed.
    r.setCompression(true);
    ASSERT_TRUE(r.readFile(path.c_str(), ms2, s));
    EXPECT_TRUE(r.getCompression());  // the text formats leave it
    EXPECT_EQ(s.getFileType(), MS2);
    EXPECT_EQ(r.getCurrentFormat(), ms2);
    // A name with no suffix gives a kind from what the file holds: unknown here.
    std::string plain = writeTemp("S\t1\t1\n1 1\n", ".txt");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(r.readFile(plain.c_str(), true, s));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.getFileType(), Unspecified);
    EXPECT_EQ(s.getScanNumber(), 1);
    std::remove(path.c_str());
    std::remove(plain.c_str());
}

TEST(FrameProbe, FindSpectrumBisectsTheFile) {
    // 999 letters and a newline make 1000 bytes, so the first step is 500 and a percentage is the
    // offset divided by 10.
    std::string path = writeTemp(std::string(999, 'D') + "\n", ".ms2");
    MSReader r;
    ASSERT_EQ(r.openFile(path.c_str(), true), 0);
    EXPECT_EQ(r.getSearchStep(), 500);
    struct Step {
        int direction;
        int64_t offset, step;
        bool answer;
    };
    // Direction 0 starts at the middle, 1 adds the current step to the offset and -1 subtracts it;
    // the step is then halved in whole numbers. From 500 with step 250: 500 + 250 = 750, 750 - 125
    // = 625, 625 + 62 = 687, and the step goes 125, 62, 31. Each row starts where the one before
    // ended, so their order matters.
    for (Step st : {Step{0, 500, 250, true}, Step{1, 750, 125, true}, Step{-1, 625, 62, true},
                    Step{1, 687, 31, true}}) {
        EXPECT_EQ(r.findSpectrum(st.direction), st.answer) << st.direction;
        EXPECT_EQ(r.getSearchOffset(), st.offset);
        EXPECT_EQ(r.getSearchStep(), st.step);
        EXPECT_EQ(r.getPercent(), st.offset / 10);  // the file position moved there
    }
    std::remove(path.c_str());

    // Three bytes give a first step of 1. The probe moves to offset 1, the step halves to 0, and
    // the answer false says that the search cannot be narrowed further.
    path = writeTemp("abc", ".ms2");
    MSReader small;
    ASSERT_EQ(small.openFile(path.c_str(), true), 0);
    EXPECT_FALSE(small.findSpectrum(0));
    EXPECT_EQ(small.getSearchOffset(), 1);
    EXPECT_EQ(small.getSearchStep(), 0);
    std::remove(path.c_str());
}

// A single kind replaces the whole filter, while a list is added to its end in the order given. To
// start afresh with several kinds, set one alone first and then add the others.
TEST(FrameSettings, FilterPrecisionAndLastScan) {
    MSReader r;
    EXPECT_TRUE(r.getFilter().empty());
    r.setFilter(MS2);
    std::vector<MSSpectrumType> more = {MS1, MS3};
    r.setFilter(more);
    EXPECT_EQ(r.getFilter(), (std::vector<MSSpectrumType>{MS2, MS1, MS3}));
    r.setFilter(MS1);
    EXPECT_EQ(r.getFilter(), (std::vector<MSSpectrumType>{MS1}));

    // The defaults are one decimal for intensity and four for m/z. setPrecision takes them in that
    // order, and the two single setters change one without touching the other.
    EXPECT_EQ(r.getPrecisionInt(), 1);
    EXPECT_EQ(r.getPrecisionMZ(), 4);
    r.setPrecision(3, 6);
    EXPECT_EQ(r.getPrecisionInt(), 3);
    EXPECT_EQ(r.getPrecisionMZ(), 6);
    r.setPrecisionInt(0);
    r.setPrecisionMZ(2);
    EXPECT_EQ(r.getPrecisionInt(), 0);
    EXPECT_EQ(r.getPrecisionMZ(), 2);
    EXPECT_FALSE(r.getHighResMGF());
    r.setHighResMGF(true);
    EXPECT_TRUE(r.getHighResMGF());
    // No file has been opened, so both answers are -1 rather than 0.
    EXPECT_EQ(r.getLastScan(), -1);
    EXPECT_EQ(r.getPercent(), -1);
}

}  // namespace
