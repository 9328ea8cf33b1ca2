// MGF output: both layouts, the parameter lines, titles and peak lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "MSReader.h"
#include "SpectrumFileTest.h"

using sftest::TempPath;

namespace {

// Builds the one spectrum that the layout, append and search-style tests write, so their wanted
// texts share its numbers. Its m/z has seven decimals to make rounding show: 501.2534567 must come
// out as 501.253457. The states keep the order given, and the charge of the first one goes into a
// plain title.
Spectrum spectrum120(std::vector<ZState> states) {
    Spectrum s;
    s.setScanNumber(120, false);
    s.setScanNumber(120, true);
    s.setRTime(33.5f);
    s.setMZ(501.2534567);
    for (ZState& z : states) s.addZState(z);
    s.add(100.5, 1234.0f);
    s.add(200.25, 0.4f);  // below 1: written as 0
    // At one decimal 99.96 rounds to 100.0, which is written as 100.
    s.add(300.125, 99.96f);
    return s;
}

// These lines hold for a writer with its default precision, four decimals for m/z and one for
// intensity. A test that changes the precision needs its own peak text.
const char* kPeaks = "100.5000 1234\n200.2500 0\n300.1250 100\n";

// Writes a single spectrum and returns the whole file as text. The write is checked with EXPECT
// because ASSERT cannot be used in a function that returns a value; after a failed write the
// comparison in the caller still runs.
std::string mgfOf(Spectrum s, bool highRes) {
    MSObject m;
    m.add(s);
    TempPath p(".mgf");
    MSReader w;
    w.setHighResMGF(highRes);
    EXPECT_TRUE(w.writeFile(p.c_str(), mgf, m));
    return sftest::readAll(p.str());
}

}  // namespace

TEST(MgfOutput, Layouts) {
    const std::string com = "COM=Generated in the Lumbrae\n";
    const std::string plainHead = com + "CHARGE=2+ and 3+\n";
    const std::string peaks = kPeaks;
    struct Case {
        const char* name;
        bool highRes;
        std::vector<ZState> states;
        std::string want;
    } cases[] = {
        {"high-res, two states",
         true,
         {{2, 501.25}, {3, 334.5}},
         com + "BEGIN IONS\nPEPMASS=501.250000\nCHARGE=2+\nTITLE=test.120.120.2 0 33.5000\n" +
             peaks + "END IONS\n" +
             "BEGIN IONS\nPEPMASS=334.500000\nCHARGE=3+\nTITLE=test.120.120.3 1 33.5000\n" + peaks +
             "END IONS\n"},
        {"plain, two states",
         false,
         {{2, 501.25}, {3, 334.5}},
         plainHead +
             "BEGIN IONS\nPEPMASS=501.253457\nCHARGE=2+ and 3+\nTITLE=test.120.120.2 0 33.5000\n" +
             peaks + "END IONS\n"},
        {"plain, lone charge 1",
         false,
         {{1, 1001.5}},
         plainHead + "BEGIN IONS\nPEPMASS=501.253457\nCHARGE=1+\nTITLE=test.120.120.1 0 33.5000\n" +
             peaks + "END IONS\n"},
        {"plain, lone charge 2",
         false,
         {{2, 1001.5}},
         plainHead + "BEGIN IONS\nPEPMASS=501.253457\nCHARGE=2+\nTITLE=test.120.120.2 0 33.5000\n" +
             peaks + "END IONS\n"},
        {"plain, charge 1 then 2",
         false,
         {{1, 1001.5}, {2, 1002.5}},
         plainHead +
             "BEGIN IONS\nPEPMASS=501.253457\nCHARGE=1+ and 2+\nTITLE=test.120.120.1 0 33.5000\n" +
             peaks + "END IONS\n"},
        // The Neg file's layout: a charge stated once however often its states repeat it.
        {"plain, charges 2, 2 and 3",
         false,
         {{2, 1001.5}, {2, 1002.5}, {3, 1501.5}},
         plainHead +
             "BEGIN IONS\nPEPMASS=501.253457\nCHARGE=2+ and 3+\nTITLE=test.120.120.2 0 33.5000\n" +
             peaks + "END IONS\n"},
        // Distinct charges above 0 in list order: repeats and charge 0 are not stated.
        {"plain, repeated and zero charges",
         false,
         {{3, 1001.5}, {0, 1.0}, {2, 1002.5}, {3, 1003.5}},
         plainHead +
             "BEGIN IONS\nPEPMASS=501.253457\nCHARGE=3+ and 2+\nTITLE=test.120.120.3 0 33.5000\n" +
             peaks + "END IONS\n"},
        {"plain, only charge 0",
         false,
         {{0, 1.0}},
         plainHead + "BEGIN IONS\nPEPMASS=501.253457\nTITLE=test.120.120.0 0 33.5000\n" + peaks +
             "END IONS\n"},
        {"plain, no charge state",
         false,
         {},
         plainHead + "BEGIN IONS\nPEPMASS=501.253457\nTITLE=test.120.120.0 0 33.5000\n" + peaks +
             "END IONS\n"},
        {"high-res, no charge state", true, {}, com},
        {"high-res, charge 0 spelled out",
         true,
         {{0, 77.0}},
         com + "BEGIN IONS\nPEPMASS=77.000000\nCHARGE=0+\nTITLE=test.120.120.0 0 33.5000\n" +
             peaks + "END IONS\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, mgfOf(spectrum120(c.states), c.highRes));
    }
}

TEST(MgfOutput, PeakDecimalsFollowTheReader) {
    Spectrum s;
    // The two numbers differ here so that the title shows their order: the one set with false
    // comes first, giving 7.8.
    s.setScanNumber(7, false);
    s.setScanNumber(8, true);
    s.setRTime(1.23456f);
    s.setMZ(400.0);
    s.add(123.456789, 12.5f);
    s.add(124.0, 12.0f);
    MSObject m;
    m.add(s);
    TempPath p(".mgf");
    MSReader w;
    // Intensity decimals come first, then m/z decimals. Intensities lose their trailing zeros, so
    // 12.5 is not padded to 12.50 and 12.0 becomes 12, while m/z keeps all six places, as in
    // 124.000000. The time in the title stays at four decimals: 1.23456 gives 1.2346.
    w.setPrecision(2, 6);
    ASSERT_TRUE(w.writeFile(p.c_str(), mgf, m));
    EXPECT_EQ(
        "COM=Generated in the Lumbrae\nCHARGE=2+ and 3+\nBEGIN IONS\nPEPMASS=400.000000\n"
        "TITLE=test.7.8.0 0 1.2346\n123.456789 12.5\n124.000000 12.0\nEND IONS\n",
        sftest::readAll(p.str()));
}

// Appends write blocks only: the parameter lines belong to the whole-file write.
TEST(MgfOutput, AppendsWriteNoParameterLines) {
    // The append call passes no format, so the upper-case suffix has to be enough to select MGF.
    TempPath p(".MGF");
    MSReader w;
    Spectrum s = spectrum120({{2, 501.25}});
    ASSERT_TRUE(w.appendFile(p.c_str(), s));
    EXPECT_EQ(
        std::string("BEGIN IONS\nPEPMASS=501.253457\nCHARGE=2+\nTITLE=test.120.120.2 0 33.5000\n") +
            kPeaks + "END IONS\n",
        sftest::readAll(p.str()));
}

// The search style: the run's name, scan numbers and charge in the title, SCANS
// and RTINSECONDS, no file-level CHARGE default, one block per charge state
// above 0 in either layout (PEPMASS the state's m/z: its mh field in the
// high-resolution layout, from its M+H in the other), one block without CHARGE
// for a spectrum without such a state, and the intensities as they are.
TEST(MgfOutput, SearchStyle) {
    const std::string com = "COM=Generated in the Lumbrae\n";
    const std::string tail = "RTINSECONDS=2010.0000\nSCANS=120\n" +
                             std::string("100.5000 1234\n200.2500 0.4\n300.1250 99.96\n") +
                             "END IONS\n";
    struct Case {
        const char* name;
        bool highRes;
        std::vector<ZState> states;
        std::string want;
    } cases[] = {
        // A matched and a kept state of one charge: the second stem says its state.
        {"high-res, two states of one charge",
         true,
         {{2, 501.25}, {2, 500.75}},
         com + "BEGIN IONS\nTITLE=day1.120.120.2 0\nPEPMASS=501.250000\nCHARGE=2+\n" + tail +
             "BEGIN IONS\nTITLE=day1_1.120.120.2 1\nPEPMASS=500.750000\nCHARGE=2+\n" + tail},
        {"high-res, charges 3, 2, 3",
         true,
         {{3, 334.5}, {2, 501.25}, {3, 334.75}},
         com + "BEGIN IONS\nTITLE=day1.120.120.3 0\nPEPMASS=334.500000\nCHARGE=3+\n" + tail +
             "BEGIN IONS\nTITLE=day1.120.120.2 1\nPEPMASS=501.250000\nCHARGE=2+\n" + tail +
             "BEGIN IONS\nTITLE=day1_2.120.120.3 2\nPEPMASS=334.750000\nCHARGE=3+\n" + tail},
        {"plain layout, two states",
         false,
         {{2, 1001.5}, {3, 1502.5}},
         com + "BEGIN IONS\nTITLE=day1.120.120.2 0\nPEPMASS=501.253638\nCHARGE=2+\n" + tail +
             "BEGIN IONS\nTITLE=day1.120.120.3 1\nPEPMASS=501.504851\nCHARGE=3+\n" + tail},
        // A state without a charge is none to search at.
        {"plain layout, charge 0 between",
         false,
         {{2, 1001.5}, {0, 7.0}, {2, 1001.0}},
         com + "BEGIN IONS\nTITLE=day1.120.120.2 0\nPEPMASS=501.253638\nCHARGE=2+\n" + tail +
             "BEGIN IONS\nTITLE=day1_2.120.120.2 2\nPEPMASS=501.003638\nCHARGE=2+\n" + tail},
        {"plain layout, no charge state",
         false,
         {},
         com + "BEGIN IONS\nTITLE=day1.120.120.0 0\nPEPMASS=501.253457\n" + tail},
        {"high-res, no charge state",
         true,
         {},
         com + "BEGIN IONS\nTITLE=day1.120.120.0 0\nPEPMASS=501.253457\n" + tail},
        {"high-res, only charge 0",
         true,
         {{0, 77.0}},
         com + "BEGIN IONS\nTITLE=day1.120.120.0 0\nPEPMASS=501.253457\n" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MSObject m;
        m.add(spectrum120(c.states));
        TempPath p(".mgf");
        MSReader w;
        w.setHighResMGF(c.highRes);
        w.setMgfStyle(MgfStyle::Search);
        w.setSourceFile("/data/runs/day1.ms2.gz");
        ASSERT_TRUE(w.writeFile(p.c_str(), mgf, m));
        EXPECT_EQ(c.want, sftest::readAll(p.str()));
    }
}

// Search-style intensities are the shortest decimal text that reads back as
// the same float, never with an exponent (which not every MGF reader takes):
// a weak peak stays what it was.
TEST(MgfOutput, SearchIntensitiesReadBackAsWritten) {
    const struct {
        float intensity;
        const char* text;
    } cases[] = {
        {0.0f, "0"},
        {0.4f, "0.4"},
        {1234.0f, "1234"},
        {99.96f, "99.96"},
        {0.0123f, "0.0123"},
        {1e-7f, "0.0000001"},
        {16777216.0f, "16777216"},
        {3.0e9f, "3000000000"},
        {123456.79f, "123456.79"},
        {1.17549435e-38f, "0.000000000000000000000000000000000000011754944"},
        // As many digits either way: the exact value is as short.
        {3.4028235e38f, "340282346638528859811704183484516925440"},
    };
    Spectrum s = spectrum120({{2, 501.25}});
    s.getPeaks().clear();
    for (const auto& c : cases) s.add(100.0, c.intensity);
    MSObject m;
    m.add(s);
    TempPath p(".mgf");
    MSReader w;
    w.setHighResMGF(true);
    w.setMgfStyle(MgfStyle::Search);
    ASSERT_TRUE(w.writeFile(p.c_str(), mgf, m));
    const std::string text = sftest::readAll(p.str());
    size_t at = text.find("100.0000 ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_NE(std::string::npos, at);
        const size_t end = text.find('\n', at);
        const std::string got = text.substr(at + 9, end - at - 9);
        EXPECT_EQ(c.text, got);
        EXPECT_EQ(c.intensity, std::strtof(got.c_str(), nullptr));
        at = text.find("100.0000 ", end);
    }
}

namespace {

// Spectra as a data file with repeated scan numbers and the matcher with
// --keep-charges give them: each with its number, RT and charge states (of
// mh m/z values, as the high-resolution layout takes them).
struct Numbered {
    int scan;
    std::vector<ZState> states;
};

std::vector<Spectrum> numbered(const std::vector<Numbered>& list) {
    std::vector<Spectrum> v;
    for (size_t i = 0; i < list.size(); ++i) {
        Spectrum s = spectrum120(list[i].states);
        s.setScanNumber(list[i].scan, false);
        s.setScanNumber(list[i].scan, true);
        s.setRTime(1.0f + static_cast<float>(i));
        v.push_back(s);
    }
    return v;
}

std::vector<std::string> linesStarting(const std::string& text, const std::string& start) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = text.find("\n" + start, at)) != std::string::npos; ++at)
        out.push_back(
            text.substr(at + 1 + start.size(), text.find('\n', at + 1) - at - 1 - start.size()));
    return out;
}

}  // namespace

// Titles are unique within a file, and their stems too (the key of search
// result tools): over repeated scan numbers and states that share a charge,
// in a whole-file write, in appends of one spectrum or of several, and in
// batches formatted apart and appended in order (the matcher's write-behind),
// all giving the same bytes; one block per charge state, one for a spectrum
// without.
TEST(MgfOutput, SearchTitlesUniqueWithinTheFile) {
    struct Case {
        const char* name;
        std::vector<Numbered> spectra;
        std::vector<std::string> titles;
    } cases[] = {
        {"in order",
         {{5, {{2, 500.0}}}, {6, {{2, 500.0}, {3, 400.0}}}},
         {"day1.5.5.2 0", "day1.6.6.2 0", "day1.6.6.3 1"}},
        {"kept states of one charge",
         {{5, {{2, 500.0}, {2, 500.5}, {2, 501.0}, {3, 400.0}}}},
         {"day1.5.5.2 0", "day1_1.5.5.2 1", "day1_2.5.5.2 2", "day1.5.5.3 3"}},
        {"a scan number again",
         {{5, {{2, 500.0}}}, {6, {}}, {5, {{2, 500.0}}}, {5, {}}},
         {"day1.5.5.2 0", "day1.6.6.0 0", "day1_r1.5.5.2 0", "day1_r2.5.5.0 0"}},
        {"lower numbers later, and again",
         {{9, {{2, 1.0}}}, {3, {{2, 1.0}}}, {9, {{2, 1.0}}}, {3, {{2, 1.0}, {2, 2.0}}}},
         {"day1.9.9.2 0", "day1.3.3.2 0", "day1_r1.9.9.2 0", "day1_r1.3.3.2 0",
          "day1_r1_1.3.3.2 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Spectrum> v = numbered(c.spectra);
        auto writer = [](MSReader& w) {
            w.setHighResMGF(true);
            w.setMgfStyle(MgfStyle::Search);
            w.setRunName("day1");
        };
        MSObject all;
        for (Spectrum& s : v) all.add(s);
        MSObject none;
        TempPath whole(".mgf"), ones(".mgf"), halves(".mgf"), apart(".mgf");
        MSReader a, b, d, e;
        for (MSReader* w : {&a, &b, &d, &e}) writer(*w);
        ASSERT_TRUE(a.writeFile(whole.c_str(), mgf, all));
        ASSERT_TRUE(b.writeFile(ones.c_str(), mgf, none));
        for (Spectrum& s : v) ASSERT_TRUE(b.appendFile(ones.c_str(), s));
        ASSERT_TRUE(d.writeFile(halves.c_str(), mgf, none));
        MSObject first, second;
        for (size_t i = 0; i < v.size(); ++i) (i < v.size() / 2 ? first : second).add(v[i]);
        ASSERT_TRUE(d.appendFile(halves.c_str(), first));
        ASSERT_TRUE(d.appendFile(halves.c_str(), second));
        // Formatted before either is appended: the repeats are known only then.
        ASSERT_TRUE(e.writeFile(apart.c_str(), mgf, none));
        FormattedBatch f1, f2;
        e.formatAppend(mgf, first, 0, static_cast<size_t>(first.size()), f1);
        e.formatAppend(mgf, second, 0, static_cast<size_t>(second.size()), f2);
        ASSERT_TRUE(e.appendFormatted(apart.c_str(), f1));
        ASSERT_TRUE(e.appendFormatted(apart.c_str(), f2));

        const std::string text = sftest::readAll(whole.str());
        EXPECT_EQ(text, sftest::readAll(ones.str()));
        EXPECT_EQ(text, sftest::readAll(halves.str()));
        EXPECT_EQ(text, sftest::readAll(apart.str()));
        EXPECT_EQ(c.titles, linesStarting(text, "TITLE="));
        std::set<std::string> stems;
        for (const std::string& t : c.titles) stems.insert(t.substr(0, t.find(' ')));
        EXPECT_EQ(c.titles.size(), stems.size());
    }
}

// A writer that writes a new file starts counting anew; its plain-style
// titles never carry a mark.
TEST(MgfOutput, RepeatsCountedPerFile) {
    std::vector<Spectrum> v = numbered({{5, {{2, 500.0}}}, {5, {{2, 500.0}}}});
    MSObject m;
    for (Spectrum& s : v) m.add(s);
    MSReader w;
    w.setHighResMGF(true);
    w.setMgfStyle(MgfStyle::Search);
    w.setRunName("day1");
    TempPath p(".mgf"), q(".mgf");
    ASSERT_TRUE(w.writeFile(p.c_str(), mgf, m));
    ASSERT_TRUE(w.writeFile(q.c_str(), mgf, m));
    const std::vector<std::string> want = {"day1.5.5.2 0", "day1_r1.5.5.2 0"};
    EXPECT_EQ(want, linesStarting(sftest::readAll(p.str()), "TITLE="));
    EXPECT_EQ(want, linesStarting(sftest::readAll(q.str()), "TITLE="));
    w.setMgfStyle(MgfStyle::Plain);
    ASSERT_TRUE(w.writeFile(p.c_str(), mgf, m));
    EXPECT_EQ(std::vector<std::string>({"test.5.5.2 0 1.0000", "test.5.5.2 0 2.0000"}),
              linesStarting(sftest::readAll(p.str()), "TITLE="));
}

TEST(MgfOutput, RunNames) {
    EXPECT_EQ("day1", MSReader::runNameOf("/data/runs/day1.ms2.gz"));
    EXPECT_EQ("day1.run", MSReader::runNameOf("day1.run.mzXML"));
    EXPECT_EQ("plain", MSReader::runNameOf("./plain"));
    EXPECT_EQ(".hidden", MSReader::runNameOf(".hidden"));
    // Control characters would start lines of their own in a title.
    EXPECT_EQ("day_1_BEGIN IONS_x", MSReader::runNameOf("/data/day\n1\rBEGIN IONS\tx.mzML"));
}
