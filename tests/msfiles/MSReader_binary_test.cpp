// Binary and compressed spectrum files: older versions, the record layout,
// lookup by scan number, and damaged input.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>

#include "InFile.h"
#include "MSReader.h"
#include "MSReader_binary_internal.h"
#include "SpectrumFileTest.h"

using sftest::Bytes;
using sftest::TempPath;

namespace {

std::string zlibOf(const std::string& raw) {
    uLongf n = compressBound(raw.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
             raw.size());
    out.resize(n);
    return out;
}

// The compressed peak data of a record: L1, L2 and the two streams.
std::string packedPeaks(const std::vector<double>& mz, const std::vector<float>& in) {
    Bytes a, b;
    for (double d : mz) a.f64(d);
    for (float f : in) b.f32(f);
    std::string za = zlibOf(a.b), zb = zlibOf(b.b);
    return Bytes()
        .i32(static_cast<int>(za.size()))
        .i32(static_cast<int>(zb.size()))
        .raw(za)
        .raw(zb)
        .b;
}

// A version 3 record with one charge state, one extended charge state and
// plain peak data of two peaks.
Bytes& v3Record(Bytes& b, int scan, bool compressed) {
    b.i32(scan).i32(scan + 1).f64(455.5).f32(12.25f);
    b.f32(77.5f).f64(600.5).f64(1.5).f64(-2.5).f64(9999.5).f32(0.25f);
    b.i32(1).i32(1).i32(2);
    b.i32(2).f64(910.25);
    b.i32(3).f64(1365.5).f32(12.0f).f32(3000.0f);
    if (compressed)
        b.raw(packedPeaks({100.5, 200.25}, {10.0f, 20.0f}));
    else
        b.f64(100.5).f32(10.0f).f64(200.25).f32(20.0f);
    return b;
}

std::string readOneMessage(MSReader& r, const std::string& name, MSFileFormat mff, Spectrum& s,
                           bool& got) {
    testing::internal::CaptureStdout();
    got = r.readFile(name.c_str(), mff, s, 0);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(BinaryCodec, FieldsAreLittleEndianWhateverTheHost) {
    unsigned char b[8];
    storeInt(b, 0x01020304);
    EXPECT_EQ(0, std::memcmp(b, "\x04\x03\x02\x01", 4));
    storeInt(b, -2);
    EXPECT_EQ(0, std::memcmp(b, "\xfe\xff\xff\xff", 4));
    EXPECT_EQ(-2, loadInt(b));
    storeDouble(b, 1.0);  // 0x3ff0000000000000
    EXPECT_EQ(0, std::memcmp(b, "\0\0\0\0\0\0\xf0\x3f", 8));
    EXPECT_EQ(1.0, loadDouble(b));
    storeFloat(b, -2.0f);  // 0xc0000000
    EXPECT_EQ(0, std::memcmp(b, "\0\0\0\xc0", 4));
    EXPECT_EQ(-2.0f, loadFloat(b));
}

TEST(BinaryCodec, FixedPartSizeByVersion) {
    struct Case {
        int version;
        size_t size;
    } cases[] = {{-5, 28}, {0, 28}, {1, 28}, {2, 68}, {3, 72}, {4, 72}, {1000, 72}};
    for (const Case& c : cases) EXPECT_EQ(c.size, fixedPartSize(c.version)) << c.version;
}

// Versions 1 and 2 as another program wrote them: shorter fixed parts, no
// extended charge states; the fields a version lacks read as 0.
TEST(BinaryRead, OlderVersionsFromByteTables) {
    struct Case {
        int version;
        bool full;  // carries BPI .. IIT
    } cases[] = {{0, false}, {1, false}, {2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Bytes b;
        b.fileHeader(3, c.version, {"made by hand"});
        for (int scan : {7, 9}) {
            b.i32(scan).i32(scan).f64(455.5).f32(12.25f);
            if (c.full) b.f32(77.5f).f64(600.5).f64(1.5).f64(-2.5).f64(9999.5).f32(0.25f);
            b.i32(1).i32(2);  // nZ, nP
            b.i32(2).f64(910.25);
            b.f64(100.5).f32(10.0f).f64(200.25).f32(20.0f);
        }
        TempPath p(".bin");
        sftest::writeAll(p.str(), b.b);

        MSReader r;
        Spectrum s;
        ASSERT_TRUE(r.readFile(p.c_str(), s, 9));
        EXPECT_EQ(c.version, r.getBinaryVersion());
        EXPECT_STREQ("made by hand", r.getHeader().header[0]);
        EXPECT_EQ(9, s.getScanNumber());
        EXPECT_EQ(MS2, s.getFileType());
        EXPECT_EQ(455.5, s.getMZ());
        EXPECT_EQ(12.25f, s.getRTime());
        EXPECT_EQ(c.full ? 77.5f : 0.0f, s.getBPI());
        EXPECT_EQ(c.full ? 600.5 : 0.0, s.getBPM());
        EXPECT_EQ(c.full ? 1.5 : 0.0, s.getConversionA());
        EXPECT_EQ(c.full ? -2.5 : 0.0, s.getConversionB());
        EXPECT_EQ(c.full ? 9999.5 : 0.0, s.getTIC());
        EXPECT_EQ(c.full ? 0.25f : 0.0f, s.getIonInjectionTime());
        ASSERT_EQ(1, s.sizeZ());
        EXPECT_EQ(910.25, s.atZ(0).mh);
        EXPECT_EQ(0, s.sizeEZ());
        ASSERT_EQ(2, s.size());
        EXPECT_EQ(200.25, s.at(1).mz);
        EXPECT_EQ(20.0f, s.at(1).intensity);
        EXPECT_FALSE(r.readFile(nullptr, s, 0));
        EXPECT_EQ(ReadEnd::CleanEnd, r.lastReadEnd());
    }
}

TEST(BinaryRead, VersionAboveThreeReadsAsThree) {
    Bytes b;
    b.fileHeader(4, 9);
    v3Record(b, 5, true);
    TempPath p(".x");
    sftest::writeAll(p.str(), b.b);
    MSReader r;
    Spectrum s;
    ASSERT_TRUE(r.readFile(p.c_str(), s, 0));
    EXPECT_EQ(cms2, r.getCurrentFormat());
    EXPECT_EQ(5, s.getScanNumber());
    EXPECT_EQ(6, s.getScanNumber(true));
    ASSERT_EQ(1, s.sizeEZ());
    EXPECT_EQ(3000.0f, s.atEZ(0).peakArea);
    ASSERT_EQ(2, s.size());
    EXPECT_EQ(100.5, s.at(0).mz);
    EXPECT_EQ(20.0f, s.at(1).intensity);
}

TEST(BinaryRead, ReadSpecHeaderFillsScanInfo) {
    Bytes b;
    b.fileHeader(3, 3);
    v3Record(b, 40, false);
    TempPath p(".x");
    sftest::writeAll(p.str(), b.b);
    MSReader r;
    ASSERT_EQ(bms2, r.checkFileFormat(p.c_str()));  // takes the version
    InFile f;
    ASSERT_TRUE(f.open(p.c_str()));
    ASSERT_TRUE(f.seek(static_cast<int64_t>(kBinaryHeaderSize)));
    MSScanInfo ms;
    ASSERT_TRUE(r.readSpecHeader(f, ms));
    EXPECT_EQ(40, ms.scanNumber[0]);
    EXPECT_EQ(41, ms.scanNumber[1]);
    EXPECT_EQ(455.5, ms.mz);
    EXPECT_EQ(12.25f, ms.rTime);
    EXPECT_EQ(77.5f, ms.BPI);
    EXPECT_EQ(600.5, ms.BPM);
    EXPECT_EQ(1.5, ms.convA);
    EXPECT_EQ(-2.5, ms.convB);
    EXPECT_EQ(9999.5, ms.TIC);
    EXPECT_EQ(0.25f, ms.IIT);
    EXPECT_EQ(1, ms.numZStates);
    EXPECT_EQ(1, ms.numEZStates);
    EXPECT_EQ(2, ms.numDataPoints);
    EXPECT_EQ(static_cast<int64_t>(kBinaryHeaderSize + kFixedPartV3), f.tell());
}

TEST(BinaryRead, HeaderSlotWithoutNulIsCutTo127Characters) {
    Bytes b;
    b.fileHeader(1, 3, {std::string(128, 'x'), "second"});
    TempPath p(".x");
    sftest::writeAll(p.str(), b.b);
    MSReader r;
    Spectrum s;
    EXPECT_FALSE(r.readFile(p.c_str(), s, 0));  // no records
    EXPECT_EQ(ReadEnd::CleanEnd, r.lastReadEnd());
    EXPECT_EQ(std::string(127, 'x'), r.getHeader().header[0]);
    EXPECT_STREQ("second", r.getHeader().header[1]);
}

// The kind code, not the name, tells plain from compressed peaks.
TEST(BinaryRead, KindCodeDecidesWhateverTheName) {
    MSObject m;
    for (int i = 0; i < 3; ++i) {
        Spectrum s = sftest::makeSpectrum(i, MS2, 5);
        m.add(s);
    }
    TempPath asB("_really_cms2.bms2"), asC("_really_bms2.cms2");
    MSReader w;
    ASSERT_TRUE(w.writeFile(asB.c_str(), cms2, m));
    ASSERT_TRUE(w.writeFile(asC.c_str(), bms2, m));
    MSReader r;
    EXPECT_EQ(cms2, r.checkFileFormat(asB.c_str()));
    EXPECT_EQ(bms2, r.checkFileFormat(asC.c_str()));
    for (const TempPath* p : {&asB, &asC}) {
        Spectrum s;
        ASSERT_TRUE(r.readFile(p->c_str(), s, 0));
        EXPECT_EQ("", sftest::firstDifference(m.at(0), s));
        ASSERT_TRUE(r.readFile(nullptr, s, 0));
        EXPECT_EQ("", sftest::firstDifference(m.at(1), s));
    }
}

TEST(BinaryWrite, EmptyCompressedPeakBlockIs24Bytes) {
    MSObject m;
    Spectrum s;
    s.setScanNumber(3);
    m.add(s);
    TempPath p(".x");
    MSReader w;
    ASSERT_TRUE(w.writeFile(p.c_str(), cms2, m));
    std::string bytes = sftest::readAll(p.str());
    ASSERT_EQ(kBinaryHeaderSize + kFixedPartV3 + 24, bytes.size());
    std::string empty = zlibOf("");
    EXPECT_EQ(8u, empty.size());
    EXPECT_EQ(Bytes().i32(8).i32(8).raw(empty).raw(empty).b, bytes.substr(bytes.size() - 24));

    MSReader r;
    Spectrum back;
    ASSERT_TRUE(r.readFile(p.c_str(), back, 0));
    EXPECT_EQ(3, back.getScanNumber());
    EXPECT_EQ(0, back.size());
}

// A last record without peaks that ends exactly at the end of the file is a
// spectrum; the read after it is the clean end.
TEST(BinaryRead, LastRecordWithoutPeaksIsDelivered) {
    for (MSFileFormat mff : {bms2, cms2}) {
        MSObject m;
        Spectrum a = sftest::makeSpectrum(1, MS2, 4), b = sftest::makeSpectrum(2, MS2, 0);
        m.add(a);
        m.add(b);
        TempPath p(".x");
        MSReader w;
        ASSERT_TRUE(w.writeFile(p.c_str(), mff, m));
        MSReader r;
        std::vector<Spectrum> got = sftest::readEverything(r, p.c_str(), mff);
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ("", sftest::firstDifference(b, got[1]));
        EXPECT_EQ(ReadEnd::CleanEnd, r.lastReadEnd());
        Spectrum s;
        s.setScanNumber(9);
        EXPECT_FALSE(r.readFile(nullptr, s, 0));
        EXPECT_EQ(0, s.getScanNumber());
    }
}

TEST(BinaryRead, ByScanNumberWalksTheRecords) {
    for (MSFileFormat mff : {bms2, cms2}) {
        SCOPED_TRACE(mff);
        MSObject m;
        for (int i = 0; i < 6; ++i) {
            Spectrum s = sftest::makeSpectrum(i * 2, MS2, 3 + i);
            m.add(s);
        }
        TempPath p(".x");
        MSReader w;
        ASSERT_TRUE(w.writeFile(p.c_str(), mff, m));

        MSReader r;
        Spectrum s;
        ASSERT_TRUE(r.readFile(p.c_str(), s, 108));  // scan of spectrum 4
        EXPECT_EQ("", sftest::firstDifference(m.at(4), s));
        ASSERT_TRUE(r.readFile(nullptr, s, 0));  // then on from there
        EXPECT_EQ("", sftest::firstDifference(m.at(5), s));
        ASSERT_TRUE(r.readFile(nullptr, s, 100));  // back to the first
        EXPECT_EQ("", sftest::firstDifference(m.at(0), s));
        ASSERT_TRUE(r.readFile(nullptr, s, 110));  // the last
        EXPECT_EQ("", sftest::firstDifference(m.at(5), s));
        EXPECT_FALSE(r.readFile(nullptr, s, 103));  // between two
        EXPECT_EQ(0, s.getScanNumber());
        EXPECT_EQ(0, s.size());
        EXPECT_EQ(ReadEnd::CleanEnd, r.lastReadEnd());
    }
}

// A small file with two records, cut at every length: whole records are
// delivered; the cut stops with one message, except at a record boundary.
TEST(BinaryDamage, CutAtEveryLength) {
    for (MSFileFormat mff : {bms2, cms2}) {
        SCOPED_TRACE(mff);
        MSObject m;
        Spectrum a = sftest::makeSpectrum(1, MS2, 3), b = sftest::makeSpectrum(2, MS2, 2);
        m.add(a);
        m.add(b);
        TempPath full(".x");
        MSReader w;
        ASSERT_TRUE(w.writeFile(full.c_str(), mff, m));
        std::string bytes = sftest::readAll(full.str());
        // Where the first record ends: write it alone.
        MSObject one;
        one.add(a);
        ASSERT_TRUE(w.writeFile(full.c_str(), mff, one));
        size_t firstEnd = sftest::readAll(full.str()).size();

        std::vector<size_t> lengths = {0, 3, 4, 7, 8, 100, kBinaryHeaderSize - 1};
        for (size_t n = kBinaryHeaderSize; n < bytes.size(); ++n) lengths.push_back(n);
        for (size_t n : lengths) {
            SCOPED_TRACE(n);
            TempPath p(".x");
            sftest::writeAll(p.str(), bytes.substr(0, n));
            MSReader r;
            testing::internal::CaptureStdout();
            std::vector<Spectrum> got = sftest::readEverything(r, p.c_str(), mff);
            std::string out = testing::internal::GetCapturedStdout();
            size_t whole = n >= firstEnd ? 1 : 0;
            ASSERT_EQ(whole, got.size());
            if (whole == 1) {
                EXPECT_EQ("", sftest::firstDifference(a, got[0]));
            }
            bool boundary = n == kBinaryHeaderSize || n == firstEnd;
            if (boundary) {
                EXPECT_EQ("", out);
                EXPECT_EQ(ReadEnd::CleanEnd, r.lastReadEnd());
            } else {
                std::string what =
                    n < kBinaryHeaderSize ? "file header cut short" : "record cut short";
                EXPECT_EQ("Cannot read " + p.str() + ": " + what + "\n", out);
                EXPECT_EQ(ReadEnd::Damaged, r.lastReadEnd());
                // Reading has ended: the file is closed.
                Spectrum s;
                EXPECT_FALSE(r.readFile(nullptr, s, 0));
            }
        }
    }
}

// Counts and lengths set negative or beyond the file: refused before anything
// is allocated (the sanitizer build would fail on a multi-gigabyte request).
TEST(BinaryDamage, BadCountsAndLengths) {
    const size_t rec = kBinaryHeaderSize;
    struct Case {
        const char* name;
        bool compressed;
        size_t offset;  // from the start of the file
        int32_t value;
        const char* what;
    } cases[] = {
        {"nZ negative", false, rec + 60, -1, "negative count in record"},
        {"nEZ negative", false, rec + 64, INT32_MIN, "negative count in record"},
        {"nP negative", false, rec + 68, -12, "negative count in record"},
        {"nZ huge", false, rec + 60, INT32_MAX, "record cut short"},
        {"nEZ huge", false, rec + 64, 1 << 28, "record cut short"},
        {"nP huge", false, rec + 68, INT32_MAX, "record cut short"},
        {"nP one too many", false, rec + 68, 3, "record cut short"},
        {"cms nP huge", true, rec + 68, INT32_MAX, "peak data of wrong length"},
        {"cms nP negative", true, rec + 68, -1, "negative count in record"},
        {"L1 negative", true, rec + 72 + 12 + 20, -8, "negative count in record"},
        {"L2 negative", true, rec + 72 + 12 + 20 + 4, -1, "negative count in record"},
        {"L1 huge", true, rec + 72 + 12 + 20, INT32_MAX, "record cut short"},
        {"L2 huge", true, rec + 72 + 12 + 20 + 4, INT32_MAX, "record cut short"},
        {"nP beyond the streams", true, rec + 68, 1 << 20, "peak data of wrong length"},
        {"nP one too many (cms)", true, rec + 68, 3, "peak data of wrong length"},
        {"nP one too few (cms)", true, rec + 68, 1, "peak data of wrong length"},
        // Sound streams of two values each, under a count of none.
        {"nP zero (cms)", true, rec + 68, 0, "peak data of wrong length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b;
        b.fileHeader(c.compressed ? 4 : 3, 3);
        v3Record(b, 10, c.compressed);
        std::string bytes = b.b;
        std::string v = Bytes().i32(c.value).b;
        bytes.replace(c.offset, 4, v);
        for (int scNum : {0, 11}) {  // reading on, and walking to a scan number
            SCOPED_TRACE(scNum);
            TempPath p(".x");
            sftest::writeAll(p.str(), bytes);
            MSReader r;
            Spectrum s;
            testing::internal::CaptureStdout();
            bool got = r.readFile(p.c_str(), s, scNum);
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_FALSE(got);
            EXPECT_EQ(0, s.getScanNumber());
            EXPECT_EQ(0, s.size());
            if (scNum == 0) {
                EXPECT_EQ(ReadEnd::Damaged, r.lastReadEnd());
                EXPECT_EQ("Cannot read " + p.str() + ": " + c.what + "\n", out);
            } else {
                // The walk skips record 10 by its counts; wrong-length streams
                // are only found by inflating, so that walk ends cleanly.
                EXPECT_TRUE(out.empty() || out.find(p.str()) != std::string::npos) << out;
            }
        }
    }
}

// A damaged record whose peak count its stream lengths could just about hold
// (zlib inflates at most 1032 times its input): the arrays for 25 million peaks
// would take 200 MB, while the streams are garbage that inflate to nothing.
// Memory may follow what the streams really give, never the count alone.
TEST(BinaryDamage, PeakCountOfGarbageStreamsCostsNoMemory) {
    const int32_t nP = 25000000;
    const int32_t l1 = 200000, l2 = 100000;  // 8 and 4 bytes per peak, over 1032
    Bytes b;
    b.fileHeader(4, 3);
    b.i32(10).i32(10).f64(455.5).f32(1.0f);
    b.f32(0).f64(0).f64(0).f64(0).f64(0).f32(0);
    b.i32(0).i32(0).i32(nP);
    b.i32(l1).i32(l2);
    // A valid zlib header, then bytes that end the stream as damaged at once.
    std::string garbage(static_cast<size_t>(l1 + l2), '\xff');
    garbage[0] = '\x78';
    garbage[1] = '\x9c';
    b.raw(garbage);
    TempPath p(".x");
    sftest::writeAll(p.str(), b.b);

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    MSReader r;
    Spectrum s;
    bool got = true;
    std::string out = readOneMessage(r, p.str(), cms2, s, got);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_FALSE(got);
    EXPECT_EQ("Cannot read " + p.str() + ": damaged zlib stream\n", out);
    EXPECT_EQ(0, s.size());
    // Peak resident memory in KiB: a 200 MB array would show whole.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);
}

// Every byte of the two zlib streams with one bit flipped: the stream's own
// check catches it and reading stops with one message. Only the padding bits
// after a stream's last block carry nothing; a flip there reads as before.
TEST(BinaryDamage, FlippedZlibBytes) {
    Bytes b;
    b.fileHeader(4, 3);
    v3Record(b, 10, true);
    v3Record(b, 12, true);
    const size_t streams = kBinaryHeaderSize + kFixedPartV3 + 12 + 20 + 8;
    const size_t firstEnd = kBinaryHeaderSize + (b.b.size() - kBinaryHeaderSize) / 2;
    int harmless = 0;
    for (size_t at = streams; at < firstEnd; ++at) {
        for (int bit : {0x01, 0x10, 0x80}) {
            SCOPED_TRACE(std::to_string(at) + " " + std::to_string(bit));
            std::string bytes = b.b;
            bytes[at] = static_cast<char>(bytes[at] ^ bit);
            TempPath p(".x");
            sftest::writeAll(p.str(), bytes);
            MSReader r;
            Spectrum s;
            bool got = false;
            std::string out = readOneMessage(r, p.str(), cms2, s, got);
            if (got) {
                ++harmless;
                EXPECT_EQ("", out);
                ASSERT_EQ(2, s.size());
                EXPECT_EQ(200.25, s.at(1).mz);
                EXPECT_EQ(20.0f, s.at(1).intensity);
                continue;
            }
            EXPECT_EQ(0, s.getScanNumber());
            EXPECT_EQ(ReadEnd::Damaged, r.lastReadEnd());
            EXPECT_EQ(0u, out.rfind("Cannot read " + p.str() + ": ", 0)) << out;
            EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n'));
        }
    }
    EXPECT_LT(harmless, 6);  // a few padding bits at most
}

TEST(BinaryWrite, WritesVersionThreeAndKindCode) {
    struct Case {
        MSFileFormat mff;
        int kind;
        bool compressed;
    } cases[] = {{bms1, 1, false}, {bms2, 3, false}, {cms1, 2, true}, {cms2, 4, true}};
    for (const Case& c : cases) {
        MSObject m;
        m.addToHeader("line one");
        TempPath p(".x");
        MSReader w;
        ASSERT_TRUE(w.writeFile(p.c_str(), c.mff, m));
        EXPECT_EQ(c.kind, w.getBinaryKind());
        EXPECT_EQ(c.compressed, w.getCompression());
        std::string want = Bytes().i32(c.kind).i32(3).b +
                           std::string(reinterpret_cast<const char*>(&m.getHeader()), 2048);
        EXPECT_EQ(want, sftest::readAll(p.str()));
    }
}

// The exact record bytes for a known spectrum, against the byte table.
TEST(BinaryWrite, RecordBytesMatchTheLayout) {
    Bytes want;
    want.fileHeader(3, 3);
    v3Record(want, 10, false);
    Spectrum s;
    s.setScanNumber(10, false);
    s.setScanNumber(11, true);
    s.setMZ(455.5);
    s.setRTime(12.25f);
    s.setBPI(77.5f);
    s.setBPM(600.5);
    s.setConversionA(1.5);
    s.setConversionB(-2.5);
    s.setTIC(9999.5);
    s.setIonInjectionTime(0.25f);
    s.addZState(2, 910.25);
    s.addEZState(3, 1365.5, 12.0f, 3000.0f);
    s.add(100.5, 10.0f);
    s.add(200.25, 20.0f);
    MSObject m;
    m.add(s);
    TempPath p(".x");
    MSReader w;
    ASSERT_TRUE(w.writeFile(p.c_str(), bms2, m));
    EXPECT_EQ(want.b, sftest::readAll(p.str()));
}

// Real spectra (text MS2 files of the corpus) through both binary kinds: every
// stored value comes back bit for bit, and the header block unchanged.
TEST(BinaryRoundTrip, CorpusSpectra) {
    const std::string corpus = TARVEX_SOURCE_DIR "/../shared/corpus";
    if (!sftest::exists(corpus)) GTEST_SKIP() << "corpus not present";
    const char* files[] = {
        "converted/LTQ_Orbitrap_precision32.ms2",
        "converted/QC_TD_Lumos01_Misc_21Oct20_Aragorn_18-12-13_5_-50.ms2",
        "converted/small.ms2",
        "msdapl/test-spec-03.ms2",
        "msdapl/1437_9274.ms2",
    };
    for (const char* f : files) {
        SCOPED_TRACE(f);
        std::string name = corpus + "/" + f;
        MSReader in;
        MSObject m;
        Spectrum s;
        for (const char* n = name.c_str(); in.readFile(n, s, 0) && s.getScanNumber() > 0;
             n = nullptr)
            m.add(s);
        ASSERT_GT(m.size(), 10);
        m.setHeader(in.getHeader());
        for (MSFileFormat mff : {bms2, cms2}) {
            SCOPED_TRACE(mff);
            TempPath p(".bin");
            MSReader w;
            ASSERT_TRUE(w.writeFile(p.c_str(), mff, m));
            MSReader r;
            std::vector<Spectrum> back = sftest::readEverything(r, p.c_str(), mff);
            ASSERT_EQ(static_cast<size_t>(m.size()), back.size());
            for (size_t i = 0; i < back.size(); ++i)
                ASSERT_EQ("", sftest::firstDifference(m.at(static_cast<unsigned>(i)), back[i]))
                    << i;
            EXPECT_EQ(0, std::memcmp(&m.getHeader(), &r.getHeader(), sizeof(MSHeader)));
        }
    }
}
