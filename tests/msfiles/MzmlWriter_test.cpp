// mzML output: read back through our own mzML reader, the index, the checksums,
// files written in batches, and what an unfinished or failed file looks like.

#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <nettle/sha1.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "BudgetScope.h"
#include "MSReader.h"
#include "Messages.h"
#include "MzmlWriter_internal.h"
#include "SpectrumFileTest.h"
#include "WorkerPool.h"

using sftest::TempPath;

namespace {

std::string sha1Hex(const std::string& bytes) {
    sha1_ctx c;
    sha1_init(&c);
    sha1_update(&c, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t d[SHA1_DIGEST_SIZE];
    sha1_digest(&c, SHA1_DIGEST_SIZE, d);
    static const char hex[] = "0123456789abcdef";
    std::string h;
    for (uint8_t b : d) {
        h.push_back(hex[b >> 4]);
        h.push_back(hex[b & 15]);
    }
    return h;
}

// Spectra with every value the reader reads: MS/MS with no, one or several
// charge states, an MS1 spectrum, every activation, no peaks, odd values.
std::vector<Spectrum> sampleSpectra() {
    std::vector<Spectrum> v;
    const MSActivation acts[] = {CID, HCD, ETD, ECD, PQD, UnknownActivation};
    for (int i = 0; i < 12; ++i) {
        Spectrum s = sftest::makeSpectrum(i, i == 4 ? MS1 : MS2, i == 5 ? 0 : 20 + i);
        s.setMsLevel(i == 4 ? 1 : 2);
        s.setScanNumber(100 + 3 * i, false);
        s.setScanNumber(100 + 3 * i, true);
        s.setActivationMethod(acts[i % 6]);
        s.setRTime(60.0f * (1.0f + static_cast<float>(i) / 7.0f));
        v.push_back(s);
    }
    v[6].addZState(1, 401.0);  // charge 1 after others
    return v;
}

MSObject withHeader() {
    MSObject m;
    MSHeader h{};
    std::snprintf(h.header[0], sizeof h.header[0], "%s", "CreationDate\t<today> & \"now\"");
    // Not UTF-8: must not make the file unreadable.
    std::snprintf(h.header[1], sizeof h.header[1], "%s", "Bytes\x90\xfe\x01 caf\xc3\xa9");
    m.setHeader(h);
    return m;
}

// Starts name with the first `first` spectra, appends the rest in batches of
// three and finishes; false when any step failed.
bool writeInSteps(MSReader& w, const char* name, std::vector<Spectrum>& v, size_t first) {
    MSObject m = withHeader();
    for (size_t i = 0; i < first; ++i) m.add(v[i]);
    bool ok = w.writeFile(name, mzML, m);
    for (size_t i = first; i < v.size(); i += 3) {
        MSObject b;
        for (size_t j = i; j < v.size() && j < i + 3; ++j) b.add(v[j]);
        ok = w.appendFile(name, b) && ok;
    }
    return w.finishFile(name) && ok;
}

void expectReadBackAlike(std::vector<Spectrum>& wrote, const char* name) {
    MSReader r;
    std::vector<MSSpectrumType> all = {MS1, MS2};
    r.setFilter(all);
    std::vector<Spectrum> got = sftest::readEverything(r, name, mzML);
    ASSERT_EQ(wrote.size(), got.size());
    EXPECT_EQ(ReadEnd::CleanEnd, r.lastReadEnd());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        Spectrum& a = wrote[i];
        Spectrum& b = got[i];
        EXPECT_EQ(a.getScanNumber(), b.getScanNumber());
        EXPECT_EQ(a.getMsLevel(), b.getMsLevel());
        EXPECT_EQ(a.getRTime(), b.getRTime());
        if (a.getMsLevel() > 1) {
            EXPECT_EQ(a.getActivationMethod(), b.getActivationMethod());
            if (a.sizeZ() == 0) {
                EXPECT_EQ(a.getMZ(), b.getMZ());
                EXPECT_EQ(0, b.sizeZ());
            } else {
                // The first selected ion: the first state at its charge.
                const ZState& z = a.atZ(0);
                ASSERT_EQ(1, b.sizeZ());
                EXPECT_EQ(z.z, b.atZ(0).z);
                EXPECT_NEAR(z.mh, b.atZ(0).mh, 1e-9);
                EXPECT_NEAR((z.mh + (z.z - 1) * kProtonMass) / z.z, b.getMZ(), 1e-12);
            }
        }
        ASSERT_EQ(a.size(), b.size());
        for (int k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a.at(k).mz, b.at(k).mz);
            EXPECT_EQ(a.at(k).intensity, b.at(k).intensity);
        }
    }
}

}  // namespace

TEST(MzmlOutput, ReadsBackAlikeInEveryLayout) {
    for (bool compress : {true, false}) {
        for (size_t first : {size_t{0}, size_t{5}, size_t{12}}) {
            SCOPED_TRACE(std::string(compress ? "zlib" : "plain") + ", first " +
                         std::to_string(first));
            std::vector<Spectrum> v = sampleSpectra();
            TempPath p(".mzML");
            MSReader w;
            w.setMzmlCompression(compress);
            w.setSourceFile("/no/such/run.ms2");
            ASSERT_TRUE(writeInSteps(w, p.c_str(), v, first));
            expectReadBackAlike(v, p.c_str());
        }
    }
}

// A whole-file write and one built from appends give the same bytes; the index
// points at every spectrum, its offset at the index, and the checksum is right.
TEST(MzmlOutput, IndexAndChecksum) {
    std::vector<Spectrum> v = sampleSpectra();
    TempPath whole(".mzML");
    TempPath steps(".mzML");
    MSReader a;
    MSReader b;
    ASSERT_TRUE(writeInSteps(a, whole.c_str(), v, v.size()));
    ASSERT_TRUE(writeInSteps(b, steps.c_str(), v, 0));
    const std::string text = sftest::readAll(whole.str());
    EXPECT_EQ(text, sftest::readAll(steps.str()));

    // The count is written into room kept for it: spaces follow its quote.
    EXPECT_NE(std::string::npos, text.find("count=\"12\"" + std::string(10, ' ') + ">\n"));
    // Attribute values keep their tabs, quotes and angle brackets.
    EXPECT_NE(std::string::npos,
              text.find("value=\"CreationDate&#9;&lt;today&gt; &amp; &quot;now&quot;\""));
    EXPECT_NE(std::string::npos, text.find("value=\"Bytes___ caf\xc3\xa9\""));
    size_t at = text.find("<indexListOffset>");
    ASSERT_NE(std::string::npos, at);
    long long indexAt = std::stoll(text.substr(at + 17));
    EXPECT_EQ(0u, text.compare(static_cast<size_t>(indexAt), 11, "<indexList "));
    size_t pos = 0;
    int entries = 0;
    while ((pos = text.find("<offset idRef=\"", pos)) != std::string::npos) {
        size_t idEnd = text.find('"', pos + 15);
        std::string id = text.substr(pos + 15, idEnd - pos - 15);
        long long off = std::stoll(text.substr(idEnd + 2));
        const std::string tag =
            "<spectrum index=\"" + std::to_string(entries) + "\" id=\"" + id + "\"";
        EXPECT_EQ(0, text.compare(static_cast<size_t>(off), tag.size(), tag)) << id;
        ++entries;
        pos = idEnd;
    }
    EXPECT_EQ(12, entries);
    size_t sum = text.find("<fileChecksum>") + 14;
    EXPECT_EQ(sha1Hex(text.substr(0, sum)), text.substr(sum, 40));
    EXPECT_EQ("</fileChecksum>\n</indexedmzML>\n", text.substr(sum + 40));
}

// The source file's own SHA-1 is stated; a source that cannot be read claims none.
TEST(MzmlOutput, SourceFileChecksum) {
    TempPath src(".ms2");
    sftest::writeAll(src.str(), "H\tsome data\n");
    std::vector<Spectrum> v = sampleSpectra();
    TempPath p(".mzML");
    MSReader w;
    w.setSourceFile(src.c_str());
    ASSERT_TRUE(writeInSteps(w, p.c_str(), v, 3));
    std::string text = sftest::readAll(p.str());
    EXPECT_NE(std::string::npos,
              text.find("name=\"SHA-1\" value=\"" + sha1Hex("H\tsome data\n") + "\""));
    EXPECT_NE(std::string::npos, text.find("name=\"MS2 format\""));

    TempPath q(".mzML");
    MSReader w2;
    w2.setSourceFile("/no/such/file.mzXML");
    ASSERT_TRUE(writeInSteps(w2, q.c_str(), v, 3));
    text = sftest::readAll(q.str());
    EXPECT_NE(std::string::npos,
              text.find("name=\"SHA-1\" value=\"" + std::string(40, ' ') + "\""));
    EXPECT_NE(std::string::npos, text.find("name=\"ISB mzXML format\""));
}

// Writers that share a source file read it once for their checksums (without
// pool threads, when the first output starts): a file changed in place since
// keeps the hash of what was read. One that changed its size since gets a
// reading of its own.
TEST(MzmlOutput, SharedSourceFileIsReadOnce) {
    testsupport::BudgetScope one(1);
    TempPath src(".ms2");
    sftest::writeAll(src.str(), "H\tfirst\n");
    std::vector<Spectrum> v = sampleSpectra();
    MSReader a, b, c;
    a.setSourceFile(src.c_str());
    b.shareSourceFile(a);
    c.shareSourceFile(a);
    TempPath pa(".mzML"), pb(".mzML"), pc(".mzML");
    MSObject m = withHeader();
    ASSERT_TRUE(a.writeFile(pa.c_str(), mzML, m));
    sftest::writeAll(src.str(), "H\tlater\n");  // as long
    ASSERT_TRUE(b.writeFile(pb.c_str(), mzML, m));
    sftest::writeAll(src.str(), "H\tlonger\n");
    ASSERT_TRUE(c.writeFile(pc.c_str(), mzML, m));
    for (auto [w, p, content] :
         {std::tuple{&a, &pa, "H\tfirst\n"}, std::tuple{&b, &pb, "H\tfirst\n"},
          std::tuple{&c, &pc, "H\tlonger\n"}}) {
        ASSERT_TRUE(w->finishFile(p->c_str()));
        const std::string text = sftest::readAll(p->str());
        EXPECT_NE(std::string::npos, text.find("name=\"SHA-1\" value=\"" + sha1Hex(content) + "\""))
            << content;
        EXPECT_NE(std::string::npos, text.find("<sourceFile id=\"SF1\" name=\"" +
                                               src.str().substr(src.str().rfind('/') + 1)));
    }
}

// A source that another program shortens before it has been hashed fails the
// output with one line naming the source; it is read, never mapped, so this is
// a line and not a SIGBUS. The pool's one thread is kept busy until the source
// has shrunk, so the hash is made after it.
TEST(MzmlOutput, SourceShrinkingBeforeItsChecksumFailsTheOutput) {
    testsupport::BudgetScope two(2);
    TempPath src(".ms2");
    sftest::writeAll(src.str(), std::string(1 << 20, 'x'));
    std::mutex mu;
    std::condition_variable cv;
    bool busy = false;
    bool release = false;
    workers::Background blocker = workers::background([&] {
        std::unique_lock<std::mutex> lk(mu);
        busy = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return busy; });
    }
    TempPath p(".mzML");
    MSReader w;
    w.setSourceFile(src.c_str());
    MSObject m;
    std::string said;
    {
        MessageSink sink;
        ASSERT_TRUE(w.writeFile(p.c_str(), mzML, m));
        ASSERT_EQ(truncate(src.c_str(), 1000), 0);
        {
            std::lock_guard<std::mutex> lk(mu);
            release = true;
        }
        cv.notify_all();
        EXPECT_FALSE(w.finishFile(p.c_str()));
        said = sink.take();
    }
    blocker.wait();
    EXPECT_EQ(said,
              "Cannot read " + src.str() + ": the file ended before the size it had when opened\n");
}

// Until finishFile the file ends inside the spectrum list, so it claims nothing.
TEST(MzmlOutput, UnfinishedFileIsNoCompleteMzml) {
    std::vector<Spectrum> v = sampleSpectra();
    TempPath p(".mzML");
    {
        MSReader w;
        MSObject m;
        for (Spectrum& s : v) m.add(s);
        ASSERT_TRUE(w.writeFile(p.c_str(), mzML, m));
    }  // the writer goes without finishing, as in a run that failed
    std::string text = sftest::readAll(p.str());
    EXPECT_EQ(std::string::npos, text.find("</mzML>"));
    EXPECT_EQ(std::string::npos, text.find("<indexList"));
    EXPECT_EQ(std::string::npos, text.find("<fileChecksum>"));
    EXPECT_EQ("</spectrum>\n", text.substr(text.size() - 12));
}

TEST(MzmlOutput, WriteFailures) {
    MSReader w;
    MSObject m;
    m.add(sftest::makeSpectrum(1, MS2, 3));
    TempPath folder(".mzML");
    std::filesystem::create_directory(folder.str());
    const std::string dir = folder.str();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(w.writeFile(dir.c_str(), mzML, m));  // a folder cannot be written
    EXPECT_FALSE(w.appendFile(dir.c_str(), m));       // nor appended to afterwards
    EXPECT_FALSE(w.finishFile(dir.c_str()));
    EXPECT_EQ(
        "Cannot write to " + dir + "\nCannot append file: unknown or unsupported file type.\n",
        ::testing::internal::GetCapturedStdout());

    // Appending to another writer's file, or a second file, is refused.
    TempPath p(".mzML");
    TempPath q(".mzML");
    MSReader a;
    MSReader b;
    ASSERT_TRUE(a.writeFile(p.c_str(), mzML, m));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(b.appendFile(p.c_str(), m));
    EXPECT_FALSE(a.appendFile(q.c_str(), m));
    EXPECT_EQ(
        "Cannot append file: unknown or unsupported file type.\n"
        "Cannot append file: unknown or unsupported file type.\n",
        ::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(a.finishFile(p.c_str()));
    EXPECT_FALSE(sftest::exists(q.str()));
}

TEST(MzmlOutput, EmptyRun) {
    TempPath p(".mzML");
    MSReader w;
    MSObject m;
    ASSERT_TRUE(w.writeFile(p.c_str(), mzML, m));
    ASSERT_TRUE(w.finishFile(p.c_str()));
    std::string text = sftest::readAll(p.str());
    EXPECT_NE(std::string::npos, text.find("count=\"0\" "));
    // An index must list a spectrum at least: without any, the file is a
    // plain mzML document.
    EXPECT_EQ(std::string::npos, text.find("<indexedmzML"));
    EXPECT_EQ(std::string::npos, text.find("<indexList"));
    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n "));
    EXPECT_EQ(text.size() - 8, text.rfind("</mzML>\n"));
    MSReader r;
    Spectrum s;
    EXPECT_FALSE(r.readFile(p.c_str(), s));
    EXPECT_EQ(ReadEnd::CleanEnd, r.lastReadEnd());
}

namespace {

// The values of the attributes that follow `before` in text, in order.
std::vector<std::string> attributesAfter(const std::string& text, const std::string& before) {
    std::vector<std::string> values;
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at)) {
        at += before.size();
        values.push_back(text.substr(at, text.find('"', at) - at));
    }
    return values;
}

// One row per class of character the writer treats apart, in the bytes given
// and the text an attribute value gets.
struct EscapeCase {
    const char* what;
    std::string in;
    std::string out;
};

const std::vector<EscapeCase> kEscapes = {
    {"markup", "a&b<c>d\"e", "a&amp;b&lt;c&gt;d&quot;e"},
    {"apostrophe and plain ASCII", "it's ~ {x}", "it's ~ {x}"},
    {"tab and line ends inside", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
    {"other control characters", "a\x01\x08\x0b\x0c\x1b\x1f-", "a______-"},
    {"delete", "a\x7f-", "a_-"},
    {"two-byte UTF-8", "caf\xc3\xa9 \xc2\xb5", "caf\xc3\xa9 \xc2\xb5"},
    {"three-byte UTF-8", "\xe2\x82\xac 5 \xe4\xb8\xad", "\xe2\x82\xac 5 \xe4\xb8\xad"},
    {"four-byte UTF-8", "\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
    {"lone continuation bytes", "a\x80\xbf-", "a__-"},
    {"overlong two-byte leads", "\xc0\xaf\xc1\xbf", "____"},
    {"leads beyond U+10FFFF's", "\xf5\x80\x80\x80\xfe\xff", "______"},
    {"sequences cut short", "\xe2\x82-\xf0\x9f\x98-\xc3", "__-___-_"},
    {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", "______"},
    {"overlong three- and four-byte forms", "\xe0\x80\xaf\xf0\x80\x80\xaf", "_______"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "____"},
    {"U+FFFE and U+FFFF", "\xef\xbf\xbe\xef\xbf\xbf", "______"},
};

}  // namespace

// Text taken into attributes (the run name, the data file's header lines) is
// escaped by one rule: markup as entities, tabs and line ends as character
// references, other control characters and bytes that start no UTF-8 sequence
// as '_', UTF-8 sequences as they are. Each class in a header line of its own,
// and all of them in one run name, against one exact text.
TEST(MzmlOutput, AttributeTextEscapedByClass) {
    MSObject m;
    MSHeader h{};
    ASSERT_LE(kEscapes.size(), 16u);
    for (size_t i = 0; i < kEscapes.size(); ++i) {
        ASSERT_LT(kEscapes[i].in.size(), sizeof h.header[i]);
        std::memcpy(h.header[i], kEscapes[i].in.data(), kEscapes[i].in.size());
    }
    m.setHeader(h);
    std::string allIn;
    std::string allOut;
    for (const EscapeCase& c : kEscapes) {
        allIn += c.in;
        allOut += c.out;
    }
    TempPath p(".mzML");
    MSReader w;
    w.setRunName(allIn.c_str());
    ASSERT_TRUE(w.writeFile(p.c_str(), mzML, m));
    ASSERT_TRUE(w.finishFile(p.c_str()));
    const std::string text = sftest::readAll(p.str());

    const std::vector<std::string> lines =
        attributesAfter(text, "<userParam name=\"header line\" value=\"");
    ASSERT_EQ(lines.size(), kEscapes.size());
    for (size_t i = 0; i < kEscapes.size(); ++i)
        EXPECT_EQ(lines[i], kEscapes[i].out) << kEscapes[i].what;
    // The run's id is an NCName (see RunIdIsAnNCName); the name itself stays
    // in the file's id.
    const std::vector<std::string> runId = attributesAfter(text, "<run id=\"");
    ASSERT_EQ(runId.size(), 1u);
    EXPECT_EQ(runId[0].find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"),
              std::string::npos)
        << runId[0];
    EXPECT_EQ(attributesAfter(text, "mzML1.1.0.xsd\" id=\""), std::vector<std::string>{allOut});
}

// The run's id must be an NCName, and run names seldom are: most lab names
// start with a date.
TEST(MzmlOutput, RunIdIsAnNCName) {
    const std::pair<const char*, const char*> cases[] = {
        {"example", "example"},   {"1run", "run_1run"}, {"day 1", "day_1"},
        {"a:b", "a_b"},           {"-x", "run_-x"},     {"_ok.v2-b", "_ok.v2-b"},
        {"caf\xc3\xa9", "caf__"}, {"a&b<c>", "a_b_c_"}, {".hidden", "run_.hidden"},
    };
    for (const auto& [name, id] : cases) {
        MSObject m;
        TempPath p(".mzML");
        MSReader w;
        w.setRunName(name);
        ASSERT_TRUE(w.writeFile(p.c_str(), mzML, m));
        ASSERT_TRUE(w.finishFile(p.c_str()));
        const std::string text = sftest::readAll(p.str());
        EXPECT_EQ(attributesAfter(text, "<run id=\""), std::vector<std::string>{id}) << name;
    }
}

// Each spectrum says whether its peaks are centroids or profile points: MS1
// spectra are profile spectra when the writer is told so, MS/MS spectra never.
TEST(MzmlOutput, CentroidOrProfilePerSpectrum) {
    for (bool profile : {false, true}) {
        SCOPED_TRACE(profile ? "profile" : "centroid");
        std::vector<Spectrum> v = sampleSpectra();
        TempPath p(".mzML");
        MSReader w;
        w.setMzmlProfileMs1(profile);
        ASSERT_TRUE(writeInSteps(w, p.c_str(), v, 4));
        const std::string text = sftest::readAll(p.str());
        // The kind of each spectrum, in file order.
        std::string kinds;
        for (size_t at = text.find("<spectrum "); at != std::string::npos;
             at = text.find("<spectrum ", at + 1)) {
            const size_t end = text.find("</spectrum>", at);
            const std::string one = text.substr(at, end - at);
            const bool c =
                one.find("\"MS:1000127\" name=\"centroid spectrum\"") != std::string::npos;
            const bool pr =
                one.find("\"MS:1000128\" name=\"profile spectrum\"") != std::string::npos;
            kinds.push_back(c && !pr ? 'c' : pr && !c ? 'p' : '?');
        }
        EXPECT_EQ(kinds, profile ? "ccccpccccccc" : "cccccccccccc");
        expectReadBackAlike(v, p.c_str());
    }
}

namespace {

// What a written spectrum says of itself: its id, and for each of its
// precursors the selected ion's m/z and charge text ("" without one).
struct Written {
    std::string id;
    std::vector<std::pair<std::string, std::string>> precursors;
    std::string arrays;  // the binary data arrays
};

std::vector<Written> writtenSpectra(const std::string& text) {
    std::vector<Written> out;
    for (size_t at = text.find("<spectrum "); at != std::string::npos;
         at = text.find("<spectrum ", at + 1)) {
        const std::string one = text.substr(at, text.find("</spectrum>", at) - at);
        Written w;
        w.id = attributesAfter(one, " id=\"").at(0);
        for (size_t p = one.find("<selectedIon>"); p != std::string::npos;
             p = one.find("<selectedIon>", p + 1)) {
            const std::string ion = one.substr(p, one.find("</selectedIon>", p) - p);
            const std::vector<std::string> z =
                attributesAfter(ion, "name=\"charge state\" value=\"");
            w.precursors.push_back(
                {attributesAfter(ion, "name=\"selected ion m/z\" value=\"").at(0),
                 z.empty() ? "" : z[0]});
        }
        w.arrays = one.substr(one.find("<binaryDataArrayList"));
        out.push_back(w);
    }
    return out;
}

// The index's ids in order, each checked to point at its spectrum.
std::vector<std::string> indexIds(const std::string& text) {
    std::vector<std::string> ids;
    for (size_t pos = text.find("<offset idRef=\""); pos != std::string::npos;
         pos = text.find("<offset idRef=\"", pos + 1)) {
        const size_t idEnd = text.find('"', pos + 15);
        const std::string id = text.substr(pos + 15, idEnd - pos - 15);
        const long long off = std::stoll(text.substr(idEnd + 2));
        const std::string tag =
            "<spectrum index=\"" + std::to_string(ids.size()) + "\" id=\"" + id + "\"";
        EXPECT_EQ(0, text.compare(static_cast<size_t>(off), tag.size(), tag)) << id;
        ids.push_back(id);
    }
    return ids;
}

std::string mzText(double v) {
    char b[40];
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

}  // namespace

// In the Spectra layout an MS/MS spectrum is written once per charge state
// above 0, each copy with the one precursor of its state and an id that says
// which; one without a state, or an MS1 spectrum, is written once as in the
// Precursors layout. The index lists every spectrum written.
TEST(MzmlOutput, SpectraLayoutWritesOneSpectrumPerChargeState) {
    std::vector<Spectrum> v = sampleSpectra();
    v[7].addZState(0, 5.0);  // no charge to search at: no spectrum of its own
    v[7].addZState(3, 901.0);
    v[7].addZState(3, 902.5);  // a second state of one charge (--keep-charges)
    v[8].addZState(0, 5.0);    // only a state without charge: as one without states
    TempPath p(".mzML");
    MSReader w;
    w.setMzmlStates(MzmlStates::Spectra);
    w.setMzmlCompression(false);
    ASSERT_TRUE(writeInSteps(w, p.c_str(), v, 5));
    const std::string text = sftest::readAll(p.str());

    std::vector<Written> want;
    for (Spectrum& s : v) {
        const std::string id =
            "controllerType=0 controllerNumber=1 scan=" + std::to_string(s.getScanNumber());
        int states = 0;
        for (int j = 0; j < s.sizeZ() && s.getMsLevel() > 1; ++j) {
            const ZState& z = s.atZ(j);
            if (z.z <= 0) continue;
            ++states;
            want.push_back({id + " charge=" + std::to_string(z.z) + " state=" + std::to_string(j),
                            {{mzText((z.mh + (z.z - 1) * kProtonMass) / z.z), std::to_string(z.z)}},
                            ""});
        }
        if (states > 0) continue;
        want.push_back({id, {}, ""});
        if (s.getMsLevel() > 1) want.back().precursors.push_back({mzText(s.getMZ()), ""});
    }
    std::vector<Written> got = writtenSpectra(text);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(want[i].id, got[i].id);
        EXPECT_EQ(want[i].precursors, got[i].precursors) << got[i].id;
        // The copies of one spectrum carry its peaks alike.
        if (i > 0 && got[i].id.substr(0, got[i].id.find(" charge=")) ==
                         got[i - 1].id.substr(0, got[i - 1].id.find(" charge="))) {
            EXPECT_EQ(got[i - 1].arrays, got[i].arrays);
        }
    }
    std::vector<std::string> ids;
    for (const Written& g : got) ids.push_back(g.id);
    EXPECT_EQ(ids, indexIds(text));
    EXPECT_NE(std::string::npos,
              text.find("count=\"" + std::to_string(got.size()) + "\"" +
                        std::string(12 - std::to_string(got.size()).size(), ' ') + ">\n"));
}

// Ids are unique within a file over repeated scan numbers and states that
// share a charge, in both layouts, and the same whether the file is written
// whole, appended to in steps, or appended batches formatted apart (the
// matcher's write-behind, which formats before the repeats are known).
TEST(MzmlOutput, IdsUniqueOverRepeatedScansAndStates) {
    const std::string src = "controllerType=0 controllerNumber=1 scan=";
    struct Case {
        const char* name;
        MzmlStates layout;
        std::vector<std::pair<int, std::vector<int>>> spectra;  // scan, charges
        std::vector<std::string> ids;
    } cases[] = {
        {"spectra, repeated scans",
         MzmlStates::Spectra,
         {{5, {2, 3}}, {6, {}}, {5, {2}}, {5, {2, 2}}},
         {src + "5 charge=2 state=0", src + "5 charge=3 state=1", src + "6",
          src + "5 repeat=1 charge=2 state=0", src + "5 repeat=2 charge=2 state=0",
          src + "5 repeat=2 charge=2 state=1"}},
        {"precursors, repeated scans",
         MzmlStates::Precursors,
         {{5, {2, 3}}, {6, {}}, {5, {2}}, {4, {2, 2}}, {5, {}}},
         {src + "5", src + "6", src + "5 repeat=1", src + "4", src + "5 repeat=2"}},
        {"spectra, lower numbers later",
         MzmlStates::Spectra,
         {{9, {2}}, {3, {2}}, {9, {2}}, {3, {}}},
         {src + "9 charge=2 state=0", src + "3 charge=2 state=0",
          src + "9 repeat=1 charge=2 state=0", src + "3 repeat=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Spectrum> v;
        for (const auto& [scan, charges] : c.spectra) {
            Spectrum s = sftest::makeSpectrum(scan, MS2, 4);
            s.setMsLevel(2);
            s.setScanNumber(scan, false);
            while (s.sizeZ() > 0) s.eraseZ(0);
            for (size_t j = 0; j < charges.size(); ++j)
                s.addZState(charges[j], 1000.0 + static_cast<double>(j));
            v.push_back(s);
        }
        auto writer = [&c](MSReader& w) {
            w.setMzmlStates(c.layout);
            w.setMzmlCompression(false);
        };
        TempPath whole(".mzML"), steps(".mzML"), apart(".mzML");
        MSReader a, b, d;
        for (MSReader* w : {&a, &b, &d}) writer(*w);
        ASSERT_TRUE(writeInSteps(a, whole.c_str(), v, v.size()));
        ASSERT_TRUE(writeInSteps(b, steps.c_str(), v, 1));
        MSObject head = withHeader();
        ASSERT_TRUE(d.writeFile(apart.c_str(), mzML, head));
        MSObject first, second;
        for (size_t i = 0; i < v.size(); ++i) (i < 2 ? first : second).add(v[i]);
        FormattedBatch f1, f2;
        d.formatAppend(mzML, first, 0, static_cast<size_t>(first.size()), f1);
        d.formatAppend(mzML, second, 0, static_cast<size_t>(second.size()), f2);
        ASSERT_TRUE(d.appendFormatted(apart.c_str(), f1));
        ASSERT_TRUE(d.appendFormatted(apart.c_str(), f2));
        ASSERT_TRUE(d.finishFile(apart.c_str()));

        const std::string text = sftest::readAll(whole.str());
        EXPECT_EQ(text, sftest::readAll(steps.str()));
        EXPECT_EQ(text, sftest::readAll(apart.str()));
        std::vector<std::string> ids;
        for (const Written& g : writtenSpectra(text)) ids.push_back(g.id);
        EXPECT_EQ(c.ids, ids);
        EXPECT_EQ(c.ids, indexIds(text));
    }
}

// The peak arrays' base64, made 12 bytes a turn with a table of character
// pairs, against nettle's plain encoder: every length up to 100 (every way a
// tail is cut and padded) and longer ones, over bytes of every value.
TEST(MzmlOutput, Base64AsNettleEncodes) {
    std::vector<unsigned char> bytes(5000);
    uint32_t x = 12345;
    for (unsigned char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 23);
    }
    for (size_t i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
    for (size_t n : {255, 256, 257, 1200, 4096, 4999, 5000}) lengths.push_back(n);
    for (size_t n : lengths) {
        for (size_t from : {size_t{0}, size_t{1}, size_t{7}}) {
            if (from + n > bytes.size()) continue;
            std::string want(BASE64_ENCODE_RAW_LENGTH(n), '?');
            base64_encode_raw(want.data(), n, bytes.data() + from);
            std::string got(base64Length(n) + 4, '?');
            encodeBase64(got.data(), bytes.data() + from, n);
            EXPECT_EQ(want + "????", got) << n << " bytes from " << from;
        }
    }
}
