// MGF output: both layouts, the parameter lines, titles and peak lines.

#include <gtest/gtest.h>

#include "MSReader.h"
#include "SpectrumFileTest.h"

using sftest::TempPath;

namespace {

Spectrum spectrum120(std::vector<ZState> states) {
    Spectrum s;
    s.setScanNumber(120, false);
    s.setScanNumber(120, true);
    s.setRTime(33.5f);
    s.setMZ(501.2534567);
    for (ZState& z : states) s.addZState(z);
    s.add(100.5, 1234.0f);
    s.add(200.25, 0.4f);  // below 1: written as 0
    s.add(300.125, 99.96f);
    return s;
}

const char* kPeaks = "100.5000 1234\n200.2500 0\n300.1250 100\n";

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
    w.setPrecision(2, 6);
    ASSERT_TRUE(w.writeFile(p.c_str(), mgf, m));
    EXPECT_EQ(
        "COM=Generated in the Lumbrae\nCHARGE=2+ and 3+\nBEGIN IONS\nPEPMASS=400.000000\n"
        "TITLE=test.7.8.0 0 1.2346\n123.456789 12.5\n124.000000 12.0\nEND IONS\n",
        sftest::readAll(p.str()));
}

// Appends write blocks only: the parameter lines belong to the whole-file write.
TEST(MgfOutput, AppendsWriteNoParameterLines) {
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
// and RTINSECONDS, and no file-level CHARGE default in either layout.
TEST(MgfOutput, SearchStyle) {
    const std::string com = "COM=Generated in the Lumbrae\n";
    const std::string tail =
        "RTINSECONDS=2010.0000\nSCANS=120\n" + std::string(kPeaks) + "END IONS\n";
    struct Case {
        const char* name;
        bool highRes;
        std::vector<ZState> states;
        std::string want;
    } cases[] = {
        {"high-res, two states",
         true,
         {{2, 501.25}, {2, 500.75}},
         com + "BEGIN IONS\nTITLE=day1.120.120.2 0\nPEPMASS=501.250000\nCHARGE=2+\n" + tail +
             "BEGIN IONS\nTITLE=day1.120.120.2 1\nPEPMASS=500.750000\nCHARGE=2+\n" + tail},
        {"plain, two states",
         false,
         {{2, 1001.5}, {3, 1002.5}},
         com + "BEGIN IONS\nTITLE=day1.120.120.2 0\nPEPMASS=501.253457\nCHARGE=2+ and 3+\n" + tail},
        {"plain, no charge state",
         false,
         {},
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

TEST(MgfOutput, RunNames) {
    EXPECT_EQ("day1", MSReader::runNameOf("/data/runs/day1.ms2.gz"));
    EXPECT_EQ("day1.run", MSReader::runNameOf("day1.run.mzXML"));
    EXPECT_EQ("plain", MSReader::runNameOf("./plain"));
    EXPECT_EQ(".hidden", MSReader::runNameOf(".hidden"));
    // Control characters would start lines of their own in a title.
    EXPECT_EQ("day_1_BEGIN IONS_x", MSReader::runNameOf("/data/day\n1\rBEGIN IONS\tx.mzML"));
}
