// mzML input: fixtures built here (time units, index states, scan numbers,
// parameter groups, array encodings, damage), the MS-Numpress decoders on data
// encoded elsewhere, and every mzML file of the real-data corpus against its
// reference dump.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "MSReader.h"
#include "MzmlFile_internal.h"
#include "MzmlFixtures.h"
#include "RampFixtures.h"

namespace {

using namespace mzfx;

// What one pass over a file gives. The spectra read before a failure are kept, so a test can check
// both how far reading got and why it stopped.
struct ReadResult {
    std::vector<Spectrum> spectra;
    ReadEnd end = ReadEnd::None;
    std::string err;
};

// The first readFile call names the path and gives the first spectrum that passes the filter;
// calls with a null path go on in the same file. Stderr is captured around the whole pass, so err
// holds what opening and reading print together.
ReadResult readAll(const std::string& path, std::vector<MSSpectrumType> filter = {MS1, MS2, MS3}) {
    ReadResult r;
    MSReader reader;
    reader.setFilter(filter);
    ::testing::internal::CaptureStderr();
    Spectrum s;
    reader.readFile(path.c_str(), s);
    // A scan number of 0 ends the pass whether the file ended, was damaged or never opened.
    // lastReadEnd, asked after the loop, tells these cases apart.
    while (s.getScanNumber() > 0) {
        r.spectra.push_back(s);
        reader.readFile(nullptr, s);
    }
    r.err = ::testing::internal::GetCapturedStderr();
    r.end = reader.lastReadEnd();
    return r;
}

// Keeps reading order, so comparing with a literal list checks order as well as content. The cast
// drops const just to call getScanNumber.
std::vector<int> scansOf(const ReadResult& r) {
    std::vector<int> v;
    for (const Spectrum& s : r.spectra) v.push_back(const_cast<Spectrum&>(s).getScanNumber());
    return v;
}

// Sets the id and level and leaves the rest at the fixture's defaults. Tests below count on those:
// 60 seconds, precursor 500.25 with charge 2, CID, and three peaks.
MzSpec spec(const std::string& id, int level) {
    MzSpec s;
    s.id = id;
    s.level = level;
    return s;
}

// Only the writer that started an mzML file can append to it.
TEST(Mzml, FormatFromTheNameAndNoAppendWithoutStart) {
    // The ending is matched whatever its case, and a .gz after it is looked through.
    MSReader r;
    for (const char* n : {"a.mzML", "a.mzml", "a.MZML", "a.mzML.gz"})
        EXPECT_EQ(r.checkFileFormat(n), mzML) << n;
    MSObject m;
    std::string path = ::testing::TempDir() + "never.mzML";
    ::testing::internal::CaptureStdout();
    // The object is empty, but the refusal comes from the missing start, not from a lack of
    // spectra. Both calls run under one capture, so the exact text below also shows that
    // finishFile prints nothing.
    EXPECT_FALSE(r.appendFile(path.c_str(), m));
    EXPECT_TRUE(r.finishFile(path.c_str()));  // nothing started: nothing to finish
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Cannot append file: unknown or unsupported file type.\n");
    // The refused append must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Three spectra take different routes to their values: plain defaults at MS1, a time in minutes,
// and a level and m/z array terms that come through parameter groups. The peaks of the third must
// equal those of the second although they are stored differently.
TEST(Mzml, HeaderValuesBecomeTheSpectrum) {
    MzSpec ms1 = spec("controllerType=0 controllerNumber=1 scan=7", 1);
    MzSpec ms2 = spec("controllerType=0 controllerNumber=1 scan=8", 2);
    ms2.rt = "1.5";
    ms2.unitAcc = "UO:0000031";
    ms2.unitName = "minute";
    MzSpec hcd = spec("controllerType=0 controllerNumber=1 scan=9", 2);
    hcd.activation = "MS:1000422";
    // An empty charge leaves the spectrum without a charge state, while its precursor still
    // counts.
    hcd.charge = "";
    hcd.levelViaGroup = true;
    hcd.mz.comp = "MS:1000574";
    hcd.mz.viaGroup = true;
    // The intensities are 32-bit floats under zlib here, so the array's own terms, not a fixed
    // width, must decide how its bytes are read.
    hcd.in.type = "MS:1000521";
    hcd.in.comp = "MS:1000574";
    ReadResult r = readAll(fx::writeFile("h.mzML", mzml({ms1, ms2, hcd})));
    ASSERT_EQ(scansOf(r), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(r.end, ReadEnd::CleanEnd);
    EXPECT_EQ(r.err, "");

    Spectrum& a = r.spectra[0];
    EXPECT_EQ(a.getMsLevel(), 1);
    EXPECT_EQ(a.getMZ(), 0);  // MS1 takes no precursor
    EXPECT_EQ(a.sizeZ(), 0);
    // The fixture's default time, already in seconds, so it passes through unscaled.
    EXPECT_EQ(a.getRTime(), 60.0f);

    Spectrum& b = r.spectra[1];
    EXPECT_EQ(b.getScanNumber(true), 8);
    EXPECT_EQ(b.getRTime(), 90.0f);  // 1.5 minutes, in seconds
    EXPECT_EQ(b.getMZ(), 500.25);
    ASSERT_EQ(b.sizeZ(), 1);
    EXPECT_EQ(b.atZ(0).z, 2);
    // The state holds the singly protonated mass: m/z times charge, less the protons beyond the
    // first. For charge 2 that is 1000.5 less one proton mass.
    EXPECT_DOUBLE_EQ(b.atZ(0).mh, 500.25 * 2 - kProtonMass);
    EXPECT_EQ(b.getActivationMethod(), CID);
    ASSERT_EQ(b.size(), 3);
    EXPECT_EQ(b.at(2).mz, 300.125);
    EXPECT_EQ(b.at(2).intensity, 30.0f);

    Spectrum& c = r.spectra[2];
    EXPECT_EQ(c.getMsLevel(), 2);  // from the parameter group
    EXPECT_EQ(c.getActivationMethod(), HCD);
    EXPECT_EQ(c.sizeZ(), 0);
    ASSERT_EQ(c.size(), 3);
    EXPECT_EQ(c.at(1).mz, 200.25);
    // Same value as in the uncompressed default arrays, now through zlib and 32-bit floats.
    EXPECT_EQ(c.at(1).intensity, 20.0f);
}

// The unit may be given by accession, by name or by both, and either alone is enough. Half an hour
// and 30 minutes must both give 1800 seconds.
TEST(Mzml, TimeUnits) {
    struct Case {
        const char* acc;
        const char* name;
        const char* value;
        float seconds;
    } cases[] = {
        {"UO:0000010", "second", "1800", 1800.0f},
        {"UO:0000031", "minute", "30", 1800.0f},
        {"", "minute", "0.5", 30.0f},  // the unit's name alone will do
        {"UO:0000031", "", "2", 120.0f},
        {"UO:0000032", "hour", "0.5", 1800.0f},
    };
    for (const Case& c : cases) {
        MzSpec s = spec("scan=3", 2);
        s.unitAcc = c.acc;
        s.unitName = c.name;
        s.rt = c.value;
        ReadResult r = readAll(fx::writeFile("t.mzML", mzml({s})));
        ASSERT_EQ(r.spectra.size(), 1u) << c.value << c.name;
        EXPECT_EQ(r.spectra[0].getRTime(), c.seconds) << c.value << c.name;
    }
    // A time without a unit is not taken as seconds: the spectrum is refused.
    MzSpec s = spec("scan=3", 2);
    // Both must be cleared: with either one left, the cases above show that the time would be
    // accepted.
    s.unitAcc = s.unitName = "";
    std::string path = fx::writeFile("nounit.mzML", mzml({s}));
    ReadResult r = readAll(path);
    EXPECT_TRUE(r.spectra.empty());
    EXPECT_EQ(r.end, ReadEnd::Damaged);
    EXPECT_THAT(r.err,
                ::testing::StartsWith("ERROR: Failure reading input file " + path + ": scan 3: "));
    EXPECT_THAT(r.err, ::testing::HasSubstr("unit"));
    // StartsWith checks how the message begins; counting line ends shows that nothing more is
    // printed after that one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// An index that is absent, wrong or incomplete is no damage to the data: the spectra, the clean
// end and the silence on stderr must be the same as with a right one.
TEST(Mzml, EveryIndexStateGivesTheSameSpectra) {
    std::vector<MzSpec> spectra = {spec("scan=1", 1), spec("scan=2", 2), spec("scan=3", 2),
                                   spec("scan=5", 3)};
    for (MzIndex ix : {MzIndex::Right, MzIndex::None, MzIndex::WrongOffsets,
                       MzIndex::WrongListOffset, MzIndex::FewerEntries}) {
        SCOPED_TRACE(static_cast<int>(ix));
        std::string path = fx::writeFile("ix.mzML", mzml(spectra, ix));
        // Scan 1 is MS1 and drops out through the filter, so the expected list starts at 2.
        ReadResult r = readAll(path, {MS2, MS3});
        EXPECT_EQ(scansOf(r), (std::vector<int>{2, 3, 5}));
        EXPECT_EQ(r.end, ReadEnd::CleanEnd);
        EXPECT_EQ(r.err, "");

        // A given scan is found through the index whatever its state.
        MSReader reader;
        // A new reader asks for the scan directly, with no earlier pass to have prepared anything.
        reader.setFilter(MS2);
        Spectrum s;
        ASSERT_TRUE(reader.readFile(path.c_str(), s, 3));
        EXPECT_EQ(s.getScanNumber(), 3);
        // Scan 5 is MS3, which this reader's filter leaves out, so the last scan describes the
        // file and not the filtered selection.
        EXPECT_EQ(reader.getLastScan(), 5);
    }
}

// Numbers are taken from the ids where they can be, and spectra come out in number order. In the
// mixed case the spectrum at position 3 therefore comes before 19 and 20. With "scan=2" and
// "spot=1", the second spectrum's position would also be 2, so both fall back to their positions,
// 1 and 2.
TEST(Mzml, ScanNumbersFromIdsElsePositions) {
    struct Case {
        std::vector<std::string> ids;
        std::vector<int> scans;  // in reading order (by number)
    } cases[] = {
        {{"controllerType=0 controllerNumber=1 scan=10",
          "controllerType=0 controllerNumber=1 scan=12"},
         {10, 12}},
        // No scan= field: the position (from 1).
        {{"sample=1 period=1 cycle=22 experiment=1", "index=500", "S3"}, {1, 2, 3}},
        // Mixed: the third has none and is numbered 3.
        {{"scan=19", "scan=20", "spot=A1"}, {3, 19, 20}},
        // "scan=" must be a field of its own and a positive number.
        {{"myscan=5", "scan=0", "scan=x", "scan=-4"}, {1, 2, 3, 4}},
        // Numbers that collide, or reach too far: positions for all.
        {{"scan=4", "scan=4", "scan=9"}, {1, 2, 3}},
        {{"scan=2", "spot=1"}, {1, 2}},
        {{"scan=1", "scan=2000000000"}, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<MzSpec> spectra;
        for (const std::string& id : c.ids) spectra.push_back(spec(id, 2));
        ReadResult r = readAll(fx::writeFile("ids.mzML", mzml(spectra, MzIndex::None)));
        EXPECT_EQ(scansOf(r), c.scans) << c.ids[0];
        EXPECT_EQ(r.err, "");
    }
    // The parser by itself: the field may stand anywhere in the id, but its whole text must be a
    // number. -1 means that no usable number was found, which covers a trailing letter, a value
    // beyond a 32-bit int and an empty id.
    EXPECT_EQ(mzmlScanNumber("controllerType=0 controllerNumber=1 scan=17"), 17);
    EXPECT_EQ(mzmlScanNumber("scan=17 x=1"), 17);
    EXPECT_EQ(mzmlScanNumber("scan=17x"), -1);
    EXPECT_EQ(mzmlScanNumber("scan=99999999999"), -1);
    EXPECT_EQ(mzmlScanNumber(""), -1);
}

// Each bad spectrum follows a good scan 1. The reader must still deliver scan 1, then stop at scan
// 2 with one line that names it, and report Damaged rather than a clean end.
TEST(Mzml, DamageAndUnsupportedEncodingsStopWithOneLine) {
    struct Case {
        const char* what;
        MzSpec s;
    };
    std::vector<Case> cases;
    MzSpec a = spec("scan=2", 2);
    a.mz.comp = "MS:1000999";  // a compression this reader does not know
    cases.push_back({"compression", a});
    MzSpec b = spec("scan=2", 2);
    b.mz.text = "AAAA";  // 3 bytes for 3 doubles
    cases.push_back({"short", b});
    MzSpec c = spec("scan=2", 2);
    // The m/z array stays valid, so the failure has to come from the second array.
    c.in.text = "not base64!";
    cases.push_back({"base64", c});
    MzSpec d = spec("scan=2", 2);
    // The claimed count must be refused against what the compressed data could hold, not believed
    // when sizing the result.
    d.defaultLength = "1000000000";  // far more than the zlib data can hold
    d.mz.comp = "MS:1000574";
    d.in.comp = "MS:1000574";
    cases.push_back({"count", d});
    MzSpec e = spec("scan=2", 2);
    // The first eight bytes are the fixed point 1000 as a big-endian double. The first value then
    // needs four bytes and finds two. The explicit length 10 is needed because the data contains
    // zero bytes.
    e.mz.text = fx::base64(
        std::string("\x40\x8f\x40\x00\x00\x00\x00\x00\x01\x02", 10));  // cut inside a value
    e.mz.comp = "MS:1002312";
    cases.push_back({"numpress", e});
    for (const Case& k : cases) {
        std::string path = fx::writeFile("bad.mzML", mzml({spec("scan=1", 2), k.s}));
        ReadResult r = readAll(path);
        EXPECT_EQ(scansOf(r), (std::vector<int>{1})) << k.what;
        EXPECT_EQ(r.end, ReadEnd::Damaged) << k.what;
        EXPECT_THAT(r.err, ::testing::StartsWith("ERROR: Failure reading input file " + path +
                                                 ": scan 2: "))
            << k.what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << k.what << ": " << r.err;
    }

    // A binaryDataArray opened inside another (its terms then belong to no
    // array): one line, as for any damage.
    {
        // Built without an index, so inserting text below shifts no stored offsets and the nesting
        // is the one thing wrong.
        std::string text = mzml({spec("scan=1", 2), spec("scan=2", 2)}, MzIndex::None);
        // The search starts at the second spectrum's id. The space after the tag name keeps it
        // from matching binaryDataArrayList.
        const size_t second = text.find("<binaryDataArray ", text.find("scan=2"));
        ASSERT_NE(second, std::string::npos);
        const size_t inner = text.find('>', second) + 1;
        text.insert(inner, "<binaryDataArray encodedLength=\"12\"></binaryDataArray>");
        std::string path = fx::writeFile("nested.mzML", text);
        ReadResult r = readAll(path);
        EXPECT_EQ(scansOf(r), (std::vector<int>{1}));
        EXPECT_EQ(r.end, ReadEnd::Damaged);
        EXPECT_EQ(r.err, "ERROR: Failure reading input file " + path +
                             ": scan 2: a binaryDataArray inside another\n");
    }

    // Cut short inside the last spectrum; and a file cut after it.
    std::string whole = mzml({spec("scan=1", 2), spec("scan=2", 2)}, MzIndex::None);
    // Cutting ten bytes before the last closing tag leaves scan 2 unfinished, so it must not be
    // delivered even in part.
    std::string cut = whole.substr(0, whole.rfind("</spectrum>") - 10);
    ReadResult r = readAll(fx::writeFile("cut.mzML", cut));
    EXPECT_EQ(scansOf(r), (std::vector<int>{1}));
    EXPECT_EQ(r.end, ReadEnd::Damaged);
    // Here both spectra are complete and are delivered. The missing end of the list still makes
    // the file Damaged, so a truncated file cannot pass for a short one.
    r = readAll(fx::writeFile("cut2.mzML", whole.substr(0, whole.find("</spectrumList>"))));
    EXPECT_EQ(scansOf(r), (std::vector<int>{1, 2}));
    EXPECT_EQ(r.end, ReadEnd::Damaged);
    EXPECT_THAT(r.err, ::testing::HasSubstr("closing tag"));

    // Not mzML by content, or malformed before the spectra: not opened.
    for (const char* content :
         {"<?xml version=\"1.0\"?><mzIdentML/>", "<mzML><run><spectrumList count=\"1\"", ""}) {
        // These fail before there is a scan to blame, so the end is NotOpen and the message
        // carries the path alone. The last content is an empty file.
        std::string path = fx::writeFile("no.mzML", content);
        ReadResult n = readAll(path);
        EXPECT_TRUE(n.spectra.empty());
        EXPECT_EQ(n.end, ReadEnd::NotOpen);
        EXPECT_EQ(n.err, "ERROR: Failure reading input file " + path + "\n");
    }
}

// ---------- MS-Numpress ----------

std::string unbase64(const std::string& t) {
    std::string out;
    // ASSERT macros need a void function, so a failed decode is recorded here and the test goes on
    // with whatever out holds.
    EXPECT_TRUE(decodeBase64(t, out));
    return out;
}

// Points into the string's own buffer, so the string must outlive the pointer and stay unchanged;
// callers pass named strings, not temporaries.
const unsigned char* bytesOf(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(Numpress, DecodesWhatAnotherEncoderWrote) {
    // Encoded by pymzML's MS-Numpress encoder from the values below.
    std::string pic = unbase64("hxf2AW/zBCT0//93");
    // 24 bytes: an 8-byte fixed point, then 2 bytes for each of the 8 values.
    std::string slof = unbase64("QLXVAAAAAAAAACIPUjXVlvLxlx/z/9oI");
    std::vector<double> out;
    // The 100 is the most values the caller accepts. Pic stores whole numbers, so its results are
    // compared exactly.
    ASSERT_TRUE(decodeNumpressPic(bytesOf(pic), pic.size(), 100, out));
    EXPECT_EQ(out, (std::vector<double>{0, 1, 15, 16, 255, 1000000, 65535, 7}));
    ASSERT_TRUE(decodeNumpressSlof(bytesOf(slof), slof.size(), 100, out));
    std::vector<double> in = {0.0, 1.0, 10.5, 1000.0, 65000.0, 3.25, 123456.0, 0.5};
    ASSERT_EQ(out.size(), in.size());
    // Slof keeps a rounded 16-bit logarithm, so the error grows with the value. The added 1e-4
    // leaves room at 0, where the relative part vanishes.
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], in[i] * 2e-4 + 1e-4) << i;

    // Linear, by hand: fixed point 1000, values 1 and 2, then residuals 0
    // (head 8), +3 (head 7, nibble 3) and -1 (head 15, nibble f), padded.
    const unsigned char lin[] = {0x40, 0x8f, 0x40, 0,    0, 0, 0,    0,    0xe8, 0x03,
                                 0,    0,    0xd0, 0x07, 0, 0, 0x87, 0x3f, 0xf0};
    // Each value is the straight-line continuation of the last two plus its residual. In units of
    // 1/1000: 2*2000-1000+0 = 3000, 2*3000-2000+3 = 4003, 2*4003-3000-1 = 5005.
    ASSERT_TRUE(decodeNumpressLinear(lin, sizeof lin, 100, out));
    EXPECT_EQ(out, (std::vector<double>{1.0, 2.0, 3.0, 4.003, 5.005}));

    // No more values than asked for; malformed data refused, never read past.
    EXPECT_FALSE(decodeNumpressLinear(lin, sizeof lin, 4, out));
    // Eight values against a limit of seven: the call fails rather than returning a shortened
    // list.
    EXPECT_FALSE(decodeNumpressPic(bytesOf(pic), pic.size(), 7, out));
    EXPECT_FALSE(decodeNumpressSlof(bytesOf(slof), slof.size(), 7, out));
    // Each proper prefix of the data is tried. A cut is acceptable just where a whole item ends:
    // after the fixed point (8), the first value (12) or the second (16). At 17 and 18 a head
    // nibble is left without the nibble it asks for.
    for (size_t n = 0; n < sizeof lin; ++n) {
        bool ok = decodeNumpressLinear(lin, n, 100, out);
        EXPECT_EQ(ok, n == 8 || n == 12 || n == 16) << n;
    }
    const unsigned char longHead[] = {0x00, 0x12};  // head 0 asks for 8 more nibbles
    // After the head, three nibbles are left where eight are needed.
    EXPECT_FALSE(decodeNumpressPic(longHead, sizeof longHead, 100, out));
    EXPECT_FALSE(decodeNumpressSlof(bytesOf(slof), slof.size() - 1, 100, out));  // odd length
    // Decoding divides by the fixed point, so zero must be refused even though no values follow.
    const unsigned char zeroPoint[8] = {};
    EXPECT_FALSE(decodeNumpressLinear(zeroPoint, 8, 100, out));
    // No bytes is a valid pic array of no values, as pic has no fixed point in front. Linear
    // refuses length 0, as the first round of the loop above shows.
    EXPECT_TRUE(decodeNumpressPic(lin, 0, 100, out));
    EXPECT_TRUE(out.empty());
}

using fx::slurp;

// The unpacked size is not known beforehand, so the buffer is a generous guess; if it were too
// small, uncompress would not return Z_OK and the test would fail. n goes in as the capacity and
// comes back as the length used.
std::string inflateAll(const std::string& z) {
    std::string out(z.size() * 20 + 1024, '\0');
    uLongf n = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                         reinterpret_cast<const Bytef*>(z.data()), static_cast<uLong>(z.size())),
              Z_OK);
    out.resize(n);
    return out;
}

// The values our generator wrote into the file that the other tool then
// encoded: spectrum k (0..2) has 40 peaks.
double genMz(int k, int i) {
    // For k = 1 and i = 2 this is 150 + 1 + 74.246913578 + 0.004 = 225.250913578. The values rise
    // with i, so peak i of the spectrum can be compared directly.
    return 150.0 + k + i * 37.123456789 + (i * i) * 0.001;
}
double genIntensity(int k, int i) {
    // The remainder scatters the intensities instead of letting them rise steadily: k = 1, i = 1
    // gives 112648 % 50000 + 0.5 = 12648.5.
    return static_cast<float>((i * 7919 + k * 104729) % 50000) + 0.5 * i;
}

TEST(Numpress, SpectraEncodedByAnotherTool) {
    // Written by OpenMS FileConverter -lossy_compression: linear m/z and slof
    // intensities, each followed by zlib; and the same without the zlib step.
    std::string file =
        slurp(std::string(TARVEX_SOURCE_DIR) + "/tests/msfiles/data/numpress_by_openms.mzML");
    ASSERT_FALSE(file.empty());
    // The second version is made from the first by undoing the zlib step in each array and then
    // renaming the compression terms. Both must read as the same spectra.
    std::string plain = file;
    for (size_t at = plain.find("<binary>"); at != std::string::npos;
         at = plain.find("<binary>", at + 1)) {
        // 8 is the length of "<binary>". Base64 text has no '<', so the next one is the closing
        // tag.
        size_t from = at + 8, to = plain.find('<', from);
        std::string text = fx::base64(inflateAll(unbase64(plain.substr(from, to - from))));
        plain.replace(from, to - from, text);
    }
    // Accessions are ten characters long, so each replacement fits exactly, and the new term never
    // contains the old one, which lets the inner loop end.
    for (auto [a, b] :
         {std::pair{"MS:1002746", "MS:1002312"}, std::pair{"MS:1002748", "MS:1002314"}})
        for (size_t at; (at = plain.find(a)) != std::string::npos;) plain.replace(at, 10, b);
    // The index no longer fits: it is built by one pass.
    for (const std::string& content : {file, plain}) {
        ReadResult r = readAll(fx::writeFile("openms.mzML", content));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.end, ReadEnd::CleanEnd);
        ASSERT_EQ(scansOf(r), (std::vector<int>{1, 2, 3}));
        for (int k = 0; k < 3; ++k) {
            Spectrum& s = r.spectra[static_cast<size_t>(k)];
            EXPECT_EQ(s.getMsLevel(), k == 0 ? 1 : 2);
            EXPECT_EQ(s.getRTime(), 10.5f + k);
            ASSERT_EQ(s.size(), 40);
            for (int i = 0; i < 40; ++i) {
                // Linear coding keeps m/z to a fixed step, hence an absolute tolerance. The
                // intensities below get a relative one, with 0.01 added for values near 0.
                EXPECT_NEAR(s.at(i).mz, genMz(k, i), 5e-7) << k << " " << i;
                double want = genIntensity(k, i);
                EXPECT_NEAR(s.at(i).intensity, want, want * 2e-4 + 0.01) << k << " " << i;
            }
        }
    }
    // Every encoding in one file, through the fixture builder.
    const unsigned char lin[] = {0x40, 0x8f, 0x40, 0,    0, 0, 0,    0,    0xe8, 0x03,
                                 0,    0,    0xd0, 0x07, 0, 0, 0x87, 0x3f, 0xf0};
    std::string linText = fx::base64(std::string(reinterpret_cast<const char*>(lin), sizeof lin));
    // Read by nibbles, high half first: 8 is 0; 7 1 is 1; 7 f is 15; 6 0 1 is 16, lowest nibble
    // first; 6 f f is 255; the last 0 is padding.
    std::string picRaw("\x87\x17\xf6\x01\x6f\xf0", 6);  // 0, 1, 15, 16, 255
    MzSpec a = spec("scan=1", 2);
    a.defaultLength = "5";
    a.mz.comp = "MS:1002312";
    a.mz.text = linText;
    // This term means pic followed by zlib, so the bytes are compressed before base64. The m/z
    // array is linear without zlib, which puts both kinds in one spectrum.
    a.in.comp = "MS:1002747";
    a.in.text = fx::base64(fx::zlibCompress(picRaw));
    MzSpec b = a;
    b.id = "scan=2";
    b.defaultLength = "6";  // the data holds 5
    // The two spectra carry the same arrays and differ in id and declared length, so the failure
    // of scan 2 can come from the count alone.
    ReadResult r = readAll(fx::writeFile("np.mzML", mzml({a, b})));
    ASSERT_EQ(scansOf(r), (std::vector<int>{1}));
    EXPECT_EQ(r.spectra[0].at(4).mz, 5.005);
    EXPECT_EQ(r.spectra[0].at(4).intensity, 255.0f);
    EXPECT_EQ(r.end, ReadEnd::Damaged);
    EXPECT_THAT(r.err, ::testing::HasSubstr("scan 2: MS-Numpress"));
}

// ---------- the real-data corpus ----------

using fx::activationOf;
using fx::closeToPrinted;
using fx::comparePeaks;
using fx::corpusDir;

TEST(MzmlCorpus, EverySpectrumMatchesTheReference) {
    std::string dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << "corpus not present";
    int files = 0, compared = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string path = e.path().string();
        // The reference tables drive the test: a data file without one beside it is passed over.
        if (!path.ends_with(".mzML.ref.tsv") && !path.ends_with(".mzml.ref.tsv")) continue;
        // 8 is the length of ".ref.tsv"; what remains is the path of the data file.
        std::string data = path.substr(0, path.size() - 8);
        std::string name = std::filesystem::path(data).filename().string();
        SCOPED_TRACE(name);
        // Our number for each reference row: its scan, or its position (from
        // 1) when the id has no scan= field ("index=500" in one file, which the
        // reference tool reads as scan 500).
        std::map<int, std::map<std::string, std::string>> want;
        for (auto& row : fx::readRefTable(path)) {
            // The table's index counts from 0 and positions count from 1, hence the + 1.
            int n = row["scan"].empty() ? std::stoi(row["index"]) + 1 : std::stoi(row["scan"]);
            if (name == "TMT10-Trial-8.mzML" && n == 500) n = 1;
            want[n] = row;
        }
        ReadResult r = readAll(data);
        ++files;
        EXPECT_EQ(r.end, ReadEnd::CleanEnd);
        EXPECT_EQ(r.err, "");
        // The map is sorted by number, which is also the reader's order, so the two lists can be
        // compared as they stand.
        std::vector<int> wantScans;
        for (auto& [n, row] : want) wantScans.push_back(n);
        ASSERT_EQ(scansOf(r), wantScans);
        for (Spectrum& g : r.spectra) {
            // The scan lists were asserted equal, so the row exists. Otherwise operator[] would
            // add an empty row and stoi would throw on it.
            auto& row = want[g.getScanNumber()];
            std::string where = name + " scan " + std::to_string(g.getScanNumber());
            EXPECT_EQ(g.getMsLevel(), std::stoi(row["ms_level"])) << where;
            EXPECT_TRUE(closeToPrinted(g.getRTime(), row["rt_sec"]))
                << where << ": " << g.getRTime();
            EXPECT_TRUE(closeToPrinted(g.getMZ(), row["prec_mz"])) << where << ": " << g.getMZ();
            // A charge of 0 in the table stands for none given, and the spectrum must then have no
            // charge state.
            int z = std::stoi(row["prec_charge"]);
            ASSERT_EQ(g.sizeZ(), z > 0 ? 1 : 0) << where;
            if (z > 0) {
                EXPECT_EQ(g.atZ(0).z, z) << where;
            }
            EXPECT_EQ(g.getActivationMethod(), activationOf(row["activation"])) << where;
            // Asserted before the peaks are compared, since the last ones can be matched only if
            // both sides have the same number.
            ASSERT_EQ(g.size(), std::stoi(row["peak_count"])) << where;
            comparePeaks(g, row["first_peaks"], false, where);
            comparePeaks(g, row["last_peaks"], true, where);
            ++compared;
        }
    }
    // Guards against a pass that compared nothing: a missing table, or files that yield too few
    // spectra, must fail the test.
    EXPECT_EQ(files, 4);
    EXPECT_GE(compared, 75);
}

TEST(MzmlCorpus, SameRunAsItsMzXMLTwinAndANumpressChromatogram) {
    std::string dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << "corpus not present";
    ReadResult ml = readAll(dir + "/depthcharge/TMT10-Trial-8.mzML", {MS2, MS3});
    ReadResult xml = readAll(dir + "/depthcharge/TMT10-Trial-8.mzXML", {MS2, MS3});
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(scansOf(ml), scansOf(xml));
    for (size_t i = 0; i < ml.spectra.size(); ++i) {
        Spectrum& a = ml.spectra[i];
        Spectrum& b = xml.spectra[i];
        SCOPED_TRACE(a.getScanNumber());
        EXPECT_NEAR(a.getRTime(), b.getRTime(), 1e-3);
        EXPECT_NEAR(a.getMZ(), b.getMZ(), 1e-6);
        EXPECT_EQ(a.getActivationMethod(), b.getActivationMethod());
        ASSERT_EQ(a.size(), b.size());
        for (int k = 0; k < a.size(); ++k) {
            // Positions are compared after rounding to float, so differences below float precision
            // do not count. Intensities are already floats and must match exactly.
            EXPECT_EQ(static_cast<float>(a.at(k).mz), static_cast<float>(b.at(k).mz));
            EXPECT_EQ(a.at(k).intensity, b.at(k).intensity);
        }
    }

    // Only a chromatogram: no spectrum, a clean end. Its numpress arrays decode
    // to the times and counts the file describes.
    std::string chrom = dir + "/pymzml/mini_numpress.chrom.mzML";
    ReadResult c = readAll(chrom);
    EXPECT_TRUE(c.spectra.empty());
    EXPECT_EQ(c.end, ReadEnd::CleanEnd);
    // The reader gives no chromatograms, so the arrays are cut out of the raw text and handed to
    // the decoders directly.
    std::ifstream in(chrom);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // The first binary element holds the times and the second the counts. Each offset is moved
    // past the 8 characters of the tag to where its data starts.
    size_t t = text.find("<binary>") + 8;
    size_t i = text.find("<binary>", t) + 8;
    std::string times = unbase64(text.substr(t, text.find('<', t) - t));
    std::string counts = unbase64(text.substr(i, text.find('<', i) - i));
    std::vector<double> tv, cv;
    ASSERT_TRUE(decodeNumpressLinear(bytesOf(times), times.size(), 1000, tv));
    ASSERT_TRUE(decodeNumpressPic(bytesOf(counts), counts.size(), 1000, cv));
    // The search starts at the chromatogram element, so another element's length is not picked up.
    // 20 skips the attribute name and opening quote, and stoi stops at the closing quote.
    size_t at = text.find("defaultArrayLength=\"", text.find("<chromatogram ")) + 20;
    EXPECT_EQ(tv.size(), static_cast<size_t>(std::stoi(text.substr(at))));
    EXPECT_EQ(cv.size(), tv.size());
    for (size_t k = 1; k < tv.size(); ++k) EXPECT_GT(tv[k], tv[k - 1]);  // times increase
    // The same arrays as another tool decodes them.
    double sum = 0, total = 0;
    for (size_t k = 0; k < tv.size(); ++k) {
        sum += tv[k];
        total += cv[k];
    }
    EXPECT_EQ(tv.size(), 176u);
    EXPECT_DOUBLE_EQ(tv[0], 2302.5300000107377);
    EXPECT_DOUBLE_EQ(tv[1], 2305.939999978524);
    EXPECT_DOUBLE_EQ(tv.back(), 2899.960000343612);
    // Adding 176 doubles gathers rounding error, so the sum gets a tolerance. The counts are whole
    // numbers and their total is exact.
    EXPECT_NEAR(sum, 457819.2500034899, 1e-6);
    EXPECT_EQ(total, 3657);
    EXPECT_EQ(cv.back(), 28);
}

}  // namespace
