// Writing and appending: one contract suite over every writable format, then
// the messages and the settings that writes leave on the reader.

#include <gtest/gtest.h>

#include <functional>

#include "MSReader.h"
#include "SpectrumFileTest.h"

using sftest::TempPath;

namespace {

// One row of the contract suite: the format to write, the file suffix, the kind given to the
// spectra, and flags by which the tests choose their expectations or skip.
struct FormatCase {
    const char* name;
    MSFileFormat mff;
    const char* suffix;  // binary kinds have none of their own
    MSSpectrumType kind;
    bool text;      // values written in decimals: the spectra use tame values
    bool readable;  // mgf is written only
    // Handed to setHighResMGF before writing. The mgf format appears twice in the table so that
    // both settings are covered.
    bool highRes;
};

const FormatCase kFormats[] = {
    {"bms1", bms1, ".bin", MS1, false, true, false},
    {"bms2", bms2, ".bin", MS2, false, true, false},
    {"cms1", cms1, ".bin", MS1, false, true, false},
    {"cms2", cms2, ".bin", MS2, false, true, false},
    {"ms1", ms1, ".ms1", MS1, true, true, false},
    {"ms2", ms2, ".ms2", MS2, true, true, false},
    {"zs", zs, ".zs", ZS, true, true, false},
    {"uzs", uzs, ".uzs", UZS, true, true, false},
    {"mgf", mgf, ".mgf", MS2, true, false, false},
    {"mgfHighRes", mgf, ".mgf", MS2, true, false, true},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class WritableFormat : public testing::TestWithParam<FormatCase> {
  protected:
    // Three spectra (the middle one without peaks) and two header lines.
    MSObject collection() {
        // The content depends only on the test parameter and the index, so two calls within a test
        // build equal collections. The peak counts are 40, 0 and 42.
        const FormatCase& c = GetParam();
        MSObject m;
        m.addToHeader("Tarvex contract");
        m.addToHeader("second line");
        for (int i = 0; i < 3; ++i) {
            Spectrum s = sftest::makeSpectrum(i, c.kind, i == 1 ? 0 : 40 + i, c.text);
            m.add(s);
        }
        return m;
    }
};

}  // namespace

TEST_P(WritableFormat, WriteThenReadGivesEveryStoredField) {
    const FormatCase& c = GetParam();
    if (!c.readable) GTEST_SKIP() << "written only";
    MSObject m = collection();
    TempPath p(c.suffix);
    MSReader w;
    ASSERT_TRUE(w.writeFile(p.c_str(), c.mff, m));

    MSReader r;
    // The format is passed along because the ".bin" suffix of the binary kinds does not tell them
    // apart.
    std::vector<Spectrum> got = sftest::readEverything(r, p.c_str(), c.mff);
    ASSERT_EQ(3u, got.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("", sftest::firstDifference(m.at(static_cast<unsigned>(i)), got[i])) << i;
    // Text files give the line back with the newline that ended it, while binary files hold the
    // header as it is in memory. That is why the whole struct can be compared byte by byte below.
    std::string line0 = r.getHeader().header[0];
    EXPECT_EQ(c.text ? "Tarvex contract\n" : "Tarvex contract", line0);
    if (!c.text) {
        EXPECT_EQ(0, std::memcmp(&m.getHeader(), &r.getHeader(), sizeof(MSHeader)));
    }
}

// What the matcher does: the header-only collection first, then batches.
TEST_P(WritableFormat, HeaderThenAppendsEqualsOneWrite) {
    const FormatCase& c = GetParam();
    MSObject m = collection();
    MSObject head;
    // This collection has the header but no spectra, so writing it lays down just the start of the
    // file and the appends supply the rest.
    head.setHeader(m.getHeader());

    // The same content is written in four ways: at once, as one batch, spectrum by spectrum, and
    // through the calls that take a text flag. The first file is the reference for the others.
    TempPath whole(c.suffix), byBatch(c.suffix), bySpectrum(c.suffix), byFlag(c.suffix);
    MSReader w;
    w.setHighResMGF(c.highRes);
    ASSERT_TRUE(w.writeFile(whole.c_str(), c.mff, m));
    ASSERT_TRUE(w.writeFile(byBatch.c_str(), c.mff, head));
    ASSERT_TRUE(w.appendFile(byBatch.c_str(), m));
    ASSERT_TRUE(w.writeFile(bySpectrum.c_str(), c.mff, head));
    for (int i = 0; i < m.size(); ++i)
        ASSERT_TRUE(w.appendFile(bySpectrum.c_str(), m.at(static_cast<unsigned>(i))));
    std::string want = sftest::readAll(whole.str());
    // Guards against a hollow pass in which all the files are equal because they are all nearly
    // empty.
    EXPECT_GT(want.size(), 200u);
    EXPECT_EQ(want, sftest::readAll(byBatch.str()));
    EXPECT_EQ(want, sftest::readAll(bySpectrum.str()));

    // The flag forms follow the settings the by-format write left (not MGF,
    // whose blocks only appends by name produce).
    if (c.mff != mgf) {
        ASSERT_TRUE(w.writeFile(byFlag.c_str(), c.mff, head));
        // The first spectrum goes through the single-spectrum call and the other two through the
        // collection call, so both flag forms add to the same file.
        ASSERT_TRUE(w.appendFile(byFlag.c_str(), c.text, m.at(0)));
        MSObject rest;
        rest.add(m.at(1));
        rest.add(m.at(2));
        ASSERT_TRUE(w.appendFile(byFlag.c_str(), c.text, rest));
        EXPECT_EQ(want, sftest::readAll(byFlag.str()));
    }
}

TEST_P(WritableFormat, EmptyCollections) {
    const FormatCase& c = GetParam();
    MSObject empty;
    TempPath p(c.suffix);
    MSReader w;
    w.setHighResMGF(c.highRes);
    // The capture covers the write and the append, so neither may print anything for an empty
    // collection.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(w.writeFile(p.c_str(), c.mff, empty));
    ASSERT_TRUE(w.appendFile(p.c_str(), empty));  // creates nothing new, prints nothing
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    std::string bytes = sftest::readAll(p.str());
    // MGF has its fixed opening lines even without spectra; the high resolution setting drops the
    // CHARGE line.
    if (c.mff == mgf) {
        EXPECT_EQ(c.highRes ? "COM=Generated in the Lumbrae\n"
                            : "COM=Generated in the Lumbrae\nCHARGE=2+ and 3+\n",
                  bytes);
    } else {
        // A text file without header lines or spectra has no bytes at all, while a binary file
        // still gets its full fixed-size start.
        EXPECT_EQ(c.text ? 0u : 2056u, bytes.size());
    }
    if (c.readable) {
        MSReader r;
        EXPECT_TRUE(sftest::readEverything(r, p.c_str(), c.mff).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, WritableFormat, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<FormatCase>& i) {
                             // The row's name replaces the index in the test name, e.g.
                             // AllFormats/WritableFormat.EmptyCollections/cms2. googletest wants
                             // these names unique and made of letters, digits or underscores.
                             return std::string(i.param.name);
                         });

namespace {

// Returns what the call printed and puts its result in answer. googletest allows one stdout
// capture at a time, so the call must not start another. Callers set answer to true first, so a
// false can come only from the call.
std::string captured(const std::function<bool()>& call, bool& answer) {
    testing::internal::CaptureStdout();
    answer = call();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(WriteFile, RefusedFormats) {
    struct Case {
        // Held as int so that the table can also carry 17 and -1, which are cast to the enum at
        // the call.
        int mff;
        const char* message;
    } cases[] = {
        {mzXML, "Cannot write mzXML or mzData formats. Nothing written.\n"},
        {mzData, "Cannot write mzXML or mzData formats. Nothing written.\n"},
        {psm, ""},
        {msmat, "Unknown file format. Nothing written.\n"},
        {raw, "Unknown file format. Nothing written.\n"},
        {sqlite, "Unknown file format. Nothing written.\n"},
        {unknown, "Unknown file format. Nothing written.\n"},
        {17, "Unknown file format. Nothing written.\n"},
        {-1, "Unknown file format. Nothing written.\n"},
    };
    MSObject m;
    Spectrum s = sftest::makeSpectrum(1, MS2, 3);
    m.add(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mff);
        TempPath p(".out");
        MSReader w;
        bool ok = true;
        std::string out = captured(
            [&] { return w.writeFile(p.c_str(), static_cast<MSFileFormat>(c.mff), m); }, ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.message, out);
        // The refusal has to come before the output is opened, so no empty file is left behind.
        EXPECT_FALSE(sftest::exists(p.str()));
    }
}

TEST(AppendFile, RefusedNames) {
    MSObject m;
    Spectrum s = sftest::makeSpectrum(1, MS2, 3);
    m.add(s);
    const std::string refused = "Cannot append file: unknown or unsupported file type.\n";
    struct Case {
        const char* suffix;
        // Selects the overload. The two can differ: for ".psm" the collection form prints the
        // refusal, while the single-spectrum form answers false in silence.
        bool one;  // a single spectrum, else the collection
        std::string message;
    } cases[] = {
        {".mzXML", false, refused},
        {".mzData", true, refused},
        {".msmat", false, refused},
        {".sqlite3", true, refused},
        {".psm", false, refused},
        {".psm", true, ""},
        // A binary kind is known only from an existing file.
        {".bin", false, "Error! Cannot open file to check file format.\n" + refused},
        {".RAW", true,
         "Thero RAW files are only supported on Windows operating system with Xcalibur "
         "installed.\n" +
             refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + (c.one ? " one" : " all"));
        TempPath p(c.suffix);
        MSReader w;
        bool ok = true;
        std::string out = captured(
            [&] { return c.one ? w.appendFile(p.c_str(), s) : w.appendFile(p.c_str(), m); }, ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.message, out);
        // A refused append must not create the file. For ".bin" this means that a file has to be
        // written first before anything can be appended by name.
        EXPECT_FALSE(sftest::exists(p.str()));
    }
}

// A failure to open or to write everything is reported and answered false.
TEST(WriteFile, UnwritableOutputsAreReported) {
    MSObject m;
    for (int i = 0; i < 50; ++i) {
        Spectrum s = sftest::makeSpectrum(i, MS2, 200);
        m.add(s);
    }
    const std::string missingDir = "/nonexistent-tarvex-dir/out.bin";
    // Each entry wraps a different write or append overload behind one signature, so all of them
    // run through the same checks.
    struct Case {
        const char* label;
        std::function<bool(MSReader&, const char*)> call;
    } cases[] = {
        {"binary", [&](MSReader& w, const char* n) { return w.writeFile(n, cms2, m); }},
        {"text", [&](MSReader& w, const char* n) { return w.writeFile(n, ms2, m); }},
        {"mgf", [&](MSReader& w, const char* n) { return w.writeFile(n, mgf, m); }},
        {"flag", [&](MSReader& w, const char* n) { return w.writeFile(n, false, m); }},
        {"append flag", [&](MSReader& w, const char* n) { return w.appendFile(n, false, m); }},
        {"append one", [&](MSReader& w, const char* n) { return w.appendFile(n, true, m.at(0)); }},
    };
    for (const Case& c : cases) {
        // The two names fail at different moments: /dev/full opens but refuses the data, so the
        // error shows up while writing or closing, whereas the missing directory already fails at
        // opening. Both must end in the same message.
        for (const std::string& name : {std::string("/dev/full"), missingDir}) {
            SCOPED_TRACE(std::string(c.label) + " " + name);
            MSReader w;
            bool ok = true;
            std::string out = captured([&] { return c.call(w, name.c_str()); }, ok);
            EXPECT_FALSE(ok);
            EXPECT_EQ("Cannot write to " + name + "\n", out);
        }
    }
}

TEST(WriteFile, NullNameWritesNothing) {
    MSObject m;
    Spectrum s;
    MSReader w;
    testing::internal::CaptureStdout();
    // The type of the second argument picks the overload: a format here, the text flag in the next
    // call. Both have to cope with a null name.
    EXPECT_FALSE(w.writeFile(nullptr, ms2, m));
    EXPECT_FALSE(w.writeFile(nullptr, true, m));
    EXPECT_FALSE(w.appendFile(nullptr, m));
    EXPECT_FALSE(w.appendFile(nullptr, s));
    EXPECT_FALSE(w.appendFile(nullptr, false, s));
    EXPECT_FALSE(w.appendFile(nullptr, true, m));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    // Writing by format still makes its settings (only the write itself needs a
    // name), and a refused format is still reported.
    EXPECT_FALSE(w.writeFile(nullptr, cms1, m));
    EXPECT_TRUE(w.getCompression());
    // cms1 leaves kind 2 and compression on, the same as after a successful write.
    EXPECT_EQ(2, w.getBinaryKind());
    bool ok = true;
    EXPECT_EQ("Cannot write mzXML or mzData formats. Nothing written.\n",
              captured([&] { return w.writeFile(nullptr, mzXML, m); }, ok));
    // The result is checked in its own statement, after the call inside the macro above has set
    // it.
    EXPECT_FALSE(ok);
}

TEST(WriteFile, SettingsLeftOnTheReader) {
    struct Case {
        MSFileFormat mff;
        int kind;  // binaryKind afterwards
        bool compressed;
    } cases[] = {{bms1, 1, false}, {cms1, 2, true}, {bms2, 3, false},
                 {cms2, 4, true},  {ms2, 4, false}, {mgf, 4, false}};
    MSObject m;
    TempPath p(".out");
    MSReader w;  // one reader through all rows: ms2 and mgf keep the last kind
    // The row order matters. The ms2 row follows cms2, so kind 4 is left over from there, while
    // compression must have gone from true to false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mff);
        ASSERT_TRUE(w.writeFile(p.c_str(), c.mff, m));
        EXPECT_EQ(c.kind, w.getBinaryKind());
        EXPECT_EQ(c.compressed, w.getCompression());
    }
    // MGF output was only for that write: the text form now writes H lines.
    m.addToHeader("after mgf");
    // The collection has no spectra, so the header line is the entire text file; output still in
    // MGF form would begin with a COM line.
    ASSERT_TRUE(w.writeFile(p.c_str(), true, m));
    EXPECT_EQ("H\tafter mgf\n", sftest::readAll(p.str()));
}

// An append to a binary file always writes version 3 records; the choice of
// compressed peaks follows the file's kind code, not the reader's setting.
TEST(AppendFile, BinaryAppendFollowsTheFileKind) {
    MSObject m;
    Spectrum s = sftest::makeSpectrum(3, MS2, 12);
    m.add(s);
    TempPath p(".bin"), want(".bin");
    MSReader w;
    ASSERT_TRUE(w.writeFile(want.c_str(), cms2, m));
    MSObject head;
    // Writing with cms2 fixes the file's kind and also turns the reader's compression on. The next
    // call turns it off again, so that setting and file disagree when the append runs.
    ASSERT_TRUE(w.writeFile(p.c_str(), cms2, head));
    w.setCompression(false);
    ASSERT_TRUE(w.appendFile(p.c_str(), s));
    // The reference was written in one go with compressed peaks. An append that followed the
    // reader's setting would store them uncompressed, and the bytes would differ.
    EXPECT_EQ(sftest::readAll(want.str()), sftest::readAll(p.str()));
}
