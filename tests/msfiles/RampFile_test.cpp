// The mzXML/mzData reader layer: base64, durations, start tags, the scan
// index (trusted or rebuilt), peak decoding and refusal of damaged scans.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "RampFile_internal.h"
#include "msfiles/RampFixtures.h"

namespace {

// Lets unique_ptr release a handle through rampCloseFile instead of delete. unique_ptr skips its
// deleter for null, so a Handle made from a failed open needs no check, and an ASSERT that leaves
// a test early still closes the file.
struct Closer {
    void operator()(RAMPFILE* f) const { rampCloseFile(f); }
};
using Handle = std::unique_ptr<RAMPFILE, Closer>;

// Owns the array from readIndex and releases it with free, also when an ASSERT returns early. Keep
// it a plain local: a copy would free the same array twice. The array is indexed by scan number,
// so last itself is a valid position.
struct Index {
    ramp_fileoffset_t* offsets = nullptr;
    int last = 0;
    ~Index() { std::free(offsets); }
};

TEST(RampBase64, KnownVectorsAndWhitespace) {
    struct Case {
        const char* text;
        const char* bytes;
    };
    // The texts end on one, two or three bytes in the last group of four characters. A blank or
    // line break is placed between groups and also inside one, as in "Zm9vYmF y", where eight
    // characters in a row hold just seven digits and cannot be taken as two whole groups.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {" Zm9v\r\n YmFy\n", "foobar"},
        {"Zm9vYg", "foob"},  // unpadded tail
        // Around the loop that takes two quanta at a time.
        {"Zm9vYmFyZm9vYmFy", "foobarfoobar"},
        {"Zm9vYmFyZm9vYg==", "foobarfoob"},
        {"Zm9vYmF yZm9vYmFy", "foobarfoobar"},
        {"Zm9v\nYmFyZm9vYmFyZm9v", "foobarfoobarfoo"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(decodeBase64(c.text, out)) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
    // All 256 byte values in one text, so no byte may be lost or changed by sign. 256 is 85 * 3 +
    // 1, so the text also ends in a single byte padded with "==".
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::string out;
    ASSERT_TRUE(decodeBase64(fx::base64(all), out));
    EXPECT_EQ(out, all);

    // Refused are a lone last character, which holds 6 bits and so no whole byte, wrong padding,
    // data after padding, and characters outside the alphabet. Bytes 0x80 and 0xff are negative
    // where char is signed, so they check that table lookups use an unsigned value. The
    // 16-character texts put the bad character in reach of the two-quanta loop.
    for (const char* bad : {"Z", "Zm9vY", "Zg=", "Zg===", "Zg==Zg==", "Zm9v!", "Zm-v", "Zm9v\x80",
                            "Zm9vYm-yZm9vYmFy", "Zm9vYmFyZm9vYmF\xff", "Zg==Zm9vYmFy"})
        EXPECT_FALSE(decodeBase64(bad, out)) << bad;
}

TEST(RampDuration, FormsOfRetentionTime) {
    struct Case {
        const char* text;
        double seconds;
    };
    // Units add up: PT1H2M3.5S is 3600 + 120 + 3.5 = 3723.5, and P1DT1S is 86400 + 1. A bare
    // number such as 12.5 counts as seconds, and blanks around the text are allowed.
    const Case good[] = {{"PT1800.5S", 1800.5}, {"PT30M", 1800},   {"PT1H2M3.5S", 3723.5},
                         {"-PT1S", -1},         {"P1DT1S", 86401}, {"PT0S", 0},
                         {" PT5.2S ", 5.2},     {"12.5", 12.5},    {"PT.5S", 0.5}};
    for (const Case& c : good) {
        // Starts at a value no case expects, so a parse that reports success without storing a
        // result is noticed.
        double s = -99;
        ASSERT_TRUE(parseDuration(c.text, s)) << c.text;
        EXPECT_DOUBLE_EQ(s, c.seconds) << c.text;
    }
    // A unit without its number, a number without its unit, a second T and hours given before the
    // T are all refused. "1800S" fails too, although the bare number would pass.
    for (const char* bad :
         {"", "P", "PT", "PTS", "PT1X", "PT1", "1800S", "PT1S2", "PT1HT2M", "-", "P1H"}) {
        double s;
        EXPECT_FALSE(parseDuration(bad, s)) << bad;
    }
}

TEST(RampTag, AttributesOfStartTags) {
    std::string_view v;
    ASSERT_TRUE(tagAttribute("<scan num=\"12\" msLevel='2'>", "msLevel", v));
    EXPECT_EQ(v, "2");
    // The quoted value holds both a '>' and the text num=7. Neither may end the tag or be taken
    // for the attribute, so quoted values have to be skipped as a whole. Blanks around '=' are
    // accepted.
    ASSERT_TRUE(tagAttribute("<scan\r\n   filterLine=\"a > b num=7\"\n num = \"12\">", "num", v));
    EXPECT_EQ(v, "12");
    // The tag text stops before its closing "?>", and the attribute is still found.
    ASSERT_TRUE(tagAttribute("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"", "encoding", v));
    EXPECT_EQ(v, "ISO-8859-1");
    // Names must match in full, so numb does not answer for num. A value whose quote is not closed
    // is no value.
    EXPECT_FALSE(tagAttribute("<scan numb=\"3\">", "num", v));
    EXPECT_FALSE(tagAttribute("<scan num=\"3>", "num", v));
    EXPECT_FALSE(tagAttribute("<scan/>", "num", v));
}

// Scans 1..4, the index in every state met in real files.
TEST(RampIndex, TrustedWhenRightElseRebuilt) {
    std::vector<fx::Scan> scans = {fx::simpleScan(1, 1), fx::simpleScan(2, 2), fx::simpleScan(3, 2),
                                   fx::simpleScan(4, 2)};
    struct Case {
        fx::Index kind;
        bool stated;  // an indexOffset is in the file
        int expectLast;
    };
    const Case cases[] = {
        {fx::Index::Right, true, 4},
        {fx::Index::None, false, 4},
        {fx::Index::OffsetZero, true, 4},
        {fx::Index::OffsetPastEnd, true, 4},
        {fx::Index::OffByOne, true, 4},
        {fx::Index::ExtraEntries, true, 4},
        // A right index is believed: it decides which scans exist.
        {fx::Index::LacksLast, true, 3},
    };
    // For the damaged kinds, reaching scan 4 shows that the index was rebuilt from the scans
    // themselves. LacksLast ends at 3 because its offsets are all right and give no cause to
    // rebuild.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        std::string path = fx::writeFile("index.mzXML", fx::mzXML(scans, c.kind));
        Handle f(rampOpenFile(path.c_str()));
        ASSERT_TRUE(f);
        // A negative result means that no offset is stated. OffsetZero states 0, which still
        // counts as stated, hence the comparison with >= 0.
        ramp_fileoffset_t at = getIndexOffset(f.get());
        EXPECT_EQ(at >= 0, c.stated);
        Index idx;
        idx.offsets = readIndex(f.get(), at, &idx.last);
        ASSERT_NE(idx.offsets, nullptr);
        EXPECT_EQ(idx.last, c.expectLast);
        // Scan numbers start at 1 and index the array directly. Reading back scanNum shows that an
        // offset leads to the right scan, which a correct idx.last alone would not.
        for (int n = 1; n <= idx.last; ++n) {
            ScanHeaderStruct h;
            ASSERT_EQ(readHeader(f.get(), idx.offsets[n], &h), RampStatus::Ok)
                << rampErrorText(f.get());
            EXPECT_EQ(h.scanNum, n);
        }
    }
}

TEST(RampIndex, SparseNumbersNestedScansAndLackingEntries) {
    fx::Scan ms1 = fx::simpleScan(10, 1);
    // Nested scans are written inside the parent's element, after its peaks. The rebuilt index has
    // to list them as scans of their own.
    ms1.children = {fx::simpleScan(12, 2), fx::simpleScan(13, 2)};
    std::string path =
        fx::writeFile("sparse.mzXML", fx::mzXML({ms1, fx::simpleScan(20, 1)}, fx::Index::None));
    Handle f(rampOpenFile(path.c_str()));
    ASSERT_TRUE(f);
    Index idx;
    idx.offsets = readIndex(f.get(), getIndexOffset(f.get()), &idx.last);
    ASSERT_NE(idx.offsets, nullptr);
    // last is the highest scan number, not the number of scans: four scans numbered 10, 12, 13 and
    // 20 give 20.
    EXPECT_EQ(idx.last, 20);
    ScanHeaderStruct h;
    // A number with no scan has offset 0. Reading a header there still returns Ok but gives
    // scanNum -1, so a caller walking the index must look at scanNum and not just at the status.
    EXPECT_EQ(idx.offsets[11], 0);
    ASSERT_EQ(readHeader(f.get(), idx.offsets[11], &h), RampStatus::Ok);
    EXPECT_EQ(h.scanNum, -1);
    EXPECT_EQ(h.msLevel, 0);
    EXPECT_EQ(h.peaksCount, 0);
    // The MS1 header and peaks end where its nested scans begin.
    ASSERT_EQ(readHeader(f.get(), idx.offsets[10], &h), RampStatus::Ok);
    EXPECT_EQ(h.msLevel, 1);
    int n = 0;
    double* p = readPeaks(f.get(), idx.offsets[10], &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 3);
    // Scan 10 has its first peak at m/z 100 + 10. Three peaks fill p[0] to p[5] as m/z and
    // intensity in turn, and -1 at p[6] marks the end. The caller frees the array.
    EXPECT_EQ(p[0], 110.0);
    EXPECT_EQ(p[6], -1);
    std::free(p);
    ASSERT_EQ(readHeader(f.get(), idx.offsets[13], &h), RampStatus::Ok);
    EXPECT_EQ(h.scanNum, 13);
    EXPECT_EQ(h.msLevel, 2);
}

TEST(RampIndex, ScanNumberBeyondWhatTheFileCanHoldIsRefused) {
    std::string path = fx::writeFile("huge_num.mzXML",
                                     fx::mzXML({fx::simpleScan(2000000000, 2)}, fx::Index::None));
    Handle f(rampOpenFile(path.c_str()));
    ASSERT_TRUE(f);
    // Set to a value that is no valid result, so the check for 0 below shows that readIndex resets
    // it on failure.
    int last = -5;
    // With -1 there is no index to go by, so the numbers come from the scans. An array indexed by
    // scan number would need two billion entries for a file of one small scan, so it is refused
    // with an error text.
    EXPECT_EQ(readIndex(f.get(), -1, &last), nullptr);
    EXPECT_EQ(last, 0);
    EXPECT_NE(std::string(rampErrorText(f.get())).find("too large"), std::string::npos);
}

TEST(RampOpen, ContentDecidesTheFormat) {
    std::string xml = fx::writeFile("a.mzXML", fx::mzXML({fx::simpleScan(1, 2)}));
    std::string data = fx::writeFile("a.mzData", fx::mzData({fx::Spec{}}));
    std::string neither =
        fx::writeFile("b.mzXML", "<?xml version=\"1.0\"?>\n<mzIdentML><run/></mzIdentML>\n");
    std::string empty = fx::writeFile("c.mzXML", "");
    Handle a(rampOpenFile(xml.c_str())), b(rampOpenFile(data.c_str()));
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    // mzData as built here carries no index, and -1 says so.
    EXPECT_EQ(getIndexOffset(b.get()), -1);
    // The name ends in .mzXML, but the root element is another format, so the file is refused.
    // Were one of these opens to succeed, the temporary Handle would still close the file.
    EXPECT_FALSE(Handle(rampOpenFile(neither.c_str())));
    EXPECT_FALSE(Handle(rampOpenFile(empty.c_str())));
    EXPECT_FALSE(Handle(rampOpenFile((::testing::TempDir() + "no_such.mzXML").c_str())));
    EXPECT_FALSE(Handle(rampOpenFile(::testing::TempDir().c_str())));  // a directory
}

// Reads the only scan of a file: its peaks, or null.
double* onlyScanPeaks(const std::string& content, int& n, std::string& error) {
    std::string path = fx::writeFile("one.xml", content);
    Handle f(rampOpenFile(path.c_str()));
    if (!f) {
        error = "not opened";
        return nullptr;
    }
    Index idx;
    idx.offsets = readIndex(f.get(), getIndexOffset(f.get()), &idx.last);
    // Numbers start at 1, so a last below 1 means there is no scan to read.
    if (idx.offsets == nullptr || idx.last < 1) {
        error = "no index";
        return nullptr;
    }
    ScanHeaderStruct h;
    // With a single scan, last is that scan's own number. The header is read first, so damage in
    // it ends in null as damage in the peaks does.
    if (readHeader(f.get(), idx.offsets[idx.last], &h) != RampStatus::Ok) {
        error = rampErrorText(f.get());
        return nullptr;
    }
    double* p = readPeaks(f.get(), idx.offsets[idx.last], &n);
    // The text is copied into error while the handle is still open, as f is closed on return. The
    // peaks outlive both f and idx, and the caller must free them.
    if (p == nullptr) error = rampErrorText(f.get());
    return p;
}

TEST(RampPeaks, PrecisionsCompressionAndByteOrders) {
    // The first m/z has no exact 32-bit form, so it shows which precision was read. The
    // intensities are exact as floats and can be compared directly. The last peak has intensity 0
    // and must be kept.
    const std::vector<std::pair<double, double>> peaks = {
        {100.123456789012, 1.5}, {2000.5, 1e6}, {3.25, 0}};
    for (int precision : {32, 64}) {
        // Modes 0 and 1 are mzXML without and with zlib. Modes 2 and 3 are mzData in little-endian
        // and big-endian order.
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(std::to_string(precision) + " mode " + std::to_string(mode));
            std::string content;
            if (mode < 2) {
                fx::Scan s = fx::simpleScan(1, 2);
                s.peaks = peaks;
                s.precision = precision;
                s.zlib = mode == 1;
                content = fx::mzXML({s});
            } else {
                fx::Spec s;
                s.peaks = peaks;
                s.precision = precision;
                s.big = mode == 3;
                content = fx::mzData({s});
            }
            int n = 0;
            std::string err;
            double* p = onlyScanPeaks(content, n, err);
            ASSERT_NE(p, nullptr) << err;
            ASSERT_EQ(n, 3);
            for (int i = 0; i < 3; ++i) {
                double mz = precision == 32 ? static_cast<float>(peaks[i].first) : peaks[i].first;
                EXPECT_EQ(p[2 * i], mz);
                EXPECT_EQ(p[2 * i + 1], peaks[i].second);
            }
            EXPECT_EQ(p[6], -1);
            std::free(p);
        }
    }
}

TEST(RampPeaks, DamagedPeakDataIsRefused) {
    // Applies one change to an otherwise valid scan of three peaks, so a refusal can be put down
    // to that change.
    auto scan = [](auto change) {
        fx::Scan s = fx::simpleScan(1, 2);
        change(s);
        return fx::mzXML({s});
    };
    // Four 32-bit values are two peaks, or 16 bytes. The scan that uses this text still states
    // three peaks, which need 24.
    std::string zlibOf2 = fx::base64(fx::zlibCompress(fx::packValues({1, 2, 3, 4}, 32, true)));
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"bad base64", scan([](fx::Scan& s) { s.peaksText = "AAAA*AAA"; })},
        {"count above the data", scan([](fx::Scan& s) { s.peaksCount = "4"; })},
        {"count below the data", scan([](fx::Scan& s) { s.peaksCount = "2"; })},
        {"huge count", scan([](fx::Scan& s) { s.peaksCount = "2000000000"; })},
        {"negative count", scan([](fx::Scan& s) { s.peaksCount = "-3"; })},
        {"huge count, zlib", scan([](fx::Scan& s) {
             s.zlib = true;
             // Two billion peaks of two 4-byte values would be 16 GB, a size that must not be
             // believed merely because compressed data is short.
             s.peaksCount = "2000000000";
         })},
        {"zlib holds fewer", scan([&](fx::Scan& s) {
             s.zlib = true;
             s.peaksText = zlibOf2;
         })},
        {"not zlib", scan([](fx::Scan& s) {
             s.zlib = true;
             // Valid base64 for twelve zero bytes, so decoding succeeds and it is the inflating
             // that has to fail: a zlib stream cannot start with a zero byte.
             s.peaksText = "AAAAAAAAAAAAAAAA";
         })},
        {"precision 16", scan([](fx::Scan& s) { s.precision = 16; })},
        {"bad precursor", scan([](fx::Scan& s) { s.precursors[0].mz = "12abc"; })},
        {"bad retention", scan([](fx::Scan& s) { s.rt = "PT1X"; })},
    };
    for (const Case& c : cases) {
        int n = -1;
        std::string err;
        double* p = onlyScanPeaks(c.content, n, err);
        EXPECT_EQ(p, nullptr) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
        // p is null when the check above passes, and free ignores null. After a failed EXPECT the
        // loop goes on, and this releases the peaks.
        std::free(p);
    }
}

TEST(RampScan, MalformedAndCutShortXml) {
    std::string good = fx::mzXML({fx::simpleScan(1, 2)}, fx::Index::None);
    size_t peaksEnd = good.find("</peaks>");
    struct Case {
        const char* what;
        std::string content;
    };
    // The first cut drops the last five characters of the peak text. The second keeps "</peaks>"
    // and its line break, 9 characters, so the peaks are whole but the scan is never closed, and
    // that too must be refused.
    const Case cases[] = {
        {"cut inside the peaks", good.substr(0, peaksEnd - 5)},
        {"cut after the peaks", good.substr(0, peaksEnd + 9)},
        {"mismatched tag", std::string(good).replace(peaksEnd, 8, "</peak>")},
    };
    for (const Case& c : cases) {
        int n = -1;
        std::string err;
        double* p = onlyScanPeaks(c.content, n, err);
        EXPECT_EQ(p, nullptr) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
        std::free(p);
    }
}

TEST(RampHeader, MzDataValues) {
    fx::Spec s;
    s.id = 7;
    s.timeName = "TimeInMinutes";
    s.time = "30";
    s.precursorMz = "445.34668";
    s.charges = {"2"};
    s.method = "CID";
    fx::Spec twoCharges = s;
    twoCharges.id = 8;
    twoCharges.charges = {"2", "3"};
    // An empty name makes mzData leave out the time entry, although time still holds "30".
    twoCharges.timeName.clear();
    std::string path = fx::writeFile("values.mzData", fx::mzData({s, twoCharges}));
    Handle f(rampOpenFile(path.c_str()));
    ASSERT_TRUE(f);
    Index idx;
    idx.offsets = readIndex(f.get(), getIndexOffset(f.get()), &idx.last);
    ASSERT_EQ(idx.last, 8);
    ScanHeaderStruct h;
    ASSERT_EQ(readHeader(f.get(), idx.offsets[7], &h), RampStatus::Ok);
    EXPECT_EQ(h.scanNum, 7);
    EXPECT_EQ(h.msLevel, 2);
    // 30 minutes come back as 1800 seconds, so the unit is taken from the entry's name or
    // accession and not assumed.
    EXPECT_EQ(h.retentionTime, 1800);
    EXPECT_EQ(h.precursorMz, 445.34668);
    EXPECT_EQ(h.precursorCharge, 2);
    EXPECT_STREQ(h.activationMethod, "CID");
    EXPECT_EQ(h.peaksCount, 0);
    // Two different charge states: undetermined. No time: 0.
    ASSERT_EQ(readHeader(f.get(), idx.offsets[8], &h), RampStatus::Ok);
    EXPECT_EQ(h.precursorCharge, 0);
    EXPECT_EQ(h.retentionTime, 0);
}

}  // namespace

namespace {

// Layouts that are rarer but valid give the same peaks: the peak text is
// taken aside from expat only when that is safe.
TEST(RampPeaks, UnusualLayoutsReadTheSame) {
    fx::Scan big = fx::simpleScan(1, 2);
    big.precision = 64;
    // Added after the three peaks of simpleScan, which makes 6003. Steps of 0.25 and 1.5 are exact
    // in a double, so the checks below can ask for equality.
    for (int i = 0; i < 6000; ++i) big.peaks.push_back({100 + i * 0.25, i * 1.5});
    std::string plain = fx::mzXML({big}, fx::Index::None);
    size_t open = plain.find("<peaks");
    size_t text = plain.find('>', open) + 1;
    size_t close = plain.find("</peaks>");
    std::string body = plain.substr(text, close - text);
    struct Case {
        const char* what;
        std::string content;
    };
    std::string entity = plain, cdata = plain, comment = plain, wrapped = plain;
    // A character reference for a line break. It is whitespace once the XML is parsed, but the raw
    // characters are not valid base64.
    entity.insert(text + 100, "&#10;");
    cdata.replace(text, close - text, "<![CDATA[" + body + "]]>");
    // A decoy tag in a comment ahead of the real one, with another precision. A plain search for
    // "<peaks" would find it first.
    comment.insert(plain.find("<precursorMz"), "<!-- <peaks precision=\"32\"> -->");
    // Breaks the text after every 76 characters; the step is 78 because the inserted "\r\n" takes
    // two. The bound is worked out anew on each pass, so it moves along with the growing text.
    for (size_t at = text + 76; at < text + wrapped.size() - plain.size() + body.size(); at += 78)
        wrapped.insert(at, "\r\n");
    const Case cases[] = {{"plain", plain},
                          {"entity", entity},
                          {"cdata", cdata},
                          {"comment", comment},
                          {"wrapped lines", wrapped}};
    for (const Case& c : cases) {
        int n = 0;
        std::string err;
        double* p = onlyScanPeaks(c.content, n, err);
        ASSERT_NE(p, nullptr) << c.what << ": " << err;
        ASSERT_EQ(n, 6003) << c.what;
        EXPECT_EQ(p[2 * 6002], 100 + 5999 * 0.25) << c.what;
        EXPECT_EQ(p[2 * 6002 + 1], 5999 * 1.5) << c.what;
        std::free(p);
    }

    fx::Scan empty = fx::simpleScan(1, 2);
    empty.peaks.clear();
    std::string selfClosing = fx::mzXML({empty}, fx::Index::None);
    size_t e = selfClosing.find("></peaks>");
    // Turns the empty element into the self-closing form by replacing the 9 characters of
    // "></peaks>".
    selfClosing.replace(e, 9, "/>");
    int n = -1;
    std::string err;
    double* p = onlyScanPeaks(selfClosing, n, err);
    // No peaks is a success, not a failure: the array is not null and holds just the end mark -1,
    // with n set to 0.
    ASSERT_NE(p, nullptr) << err;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(p[0], -1);
    std::free(p);
}

}  // namespace
