// matchMS2 in the same process: the output-format names, the console output of a
// small run (typed out literally), the per-1000 table at its boundaries, and the
// mends for damaged input.

#include "matchMS2.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "MSReader.h"
#include "MatchSettings.h"
#include "StagedOutputs.h"
#include "TestFiles.h"

namespace {

// Scratch folder of the running test.
using Scratch = testsupport::ScratchDir;

// Runs matchMS2 with standard output captured.
struct RunResult {
    int status;
    std::string out;
    MatchCounts counts;
};

RunResult runMatch(cPersistPep& store, const std::string& data, const std::string& pos,
                   const std::string& neg, const MatchOptions& options = {}) {
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    RunResult r;
    r.status = matchMS2(store, data.c_str(), pos.c_str(), neg.c_str(), options, r.counts);
    std::cout.rdbuf(old);
    r.out = captured.str();
    return r;
}

realPep pep(int charge, double monoMass, double basePeak, float first, float last, float best) {
    realPep p{};
    p.charge = charge;
    p.monoMass = monoMass;
    p.basePeak = basePeak;
    p.firstRTime = first;
    p.lastRTime = last;
    p.bestRTime = (first + last) / 2;
    p.bestIntensity = best;
    p.sumIntensity = best * 2;
    return p;
}

Spectrum spectrum(int scan, double mz, float rt) {
    Spectrum s;
    s.setScanNumber(scan);
    s.setScanNumber(scan, true);
    s.setMZ(mz);
    s.setRTime(rt);
    s.setFileType(MS2);
    s.addZState(2, mz * 2 - kProtonMass);
    s.add(200.0, 10.0f);
    return s;
}

void writeSpectra(const std::string& name, MSFileFormat f, std::vector<Spectrum> spectra) {
    MSObject o;
    o.addToHeader("Comments\tmatcher test");
    for (Spectrum& s : spectra) o.add(s);
    MSReader w;
    ASSERT_TRUE(w.writeFile(name.c_str(), f, o, nullptr));
}

std::vector<int> scansOf(const std::string& name) {
    std::vector<int> scans;
    for (Spectrum& s : testsupport::readSpectra(name)) scans.push_back(s.getScanNumber());
    return scans;
}

class MatchRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ppmTolerance = 10.0;
        rtTolerance = 0.5;
        bMatchPrecursorOnly = false;
    }
    Scratch tmp;
};

// The progress digits of a run whose data file is read in few steps are not
// predictable from the test; they are cut out to compare the rest literally.
std::string withoutProgress(const std::string& out) {
    size_t a = out.find("Matching MS/MS...");
    size_t b = out.find("Done!", a);
    if (a == std::string::npos || b == std::string::npos) return out;
    return out.substr(0, a + 17) + out.substr(b);
}

}  // namespace

TEST(GetFileFormat, LastPieceBetweenFullStopsAndLineFeeds) {
    struct Case {
        const char* name;
        MSFileFormat format;
    } cases[] = {
        {"matches.MGF", mgf}, {"rest.ms2", ms2},        {"rest.Ms2", unknown},
        {"rest", unknown},    {"day1.run.bms2", bms2},  {"./out/result", unknown},
        {"a.cms2", cms2},     {"A.CMS2", cms2},         {"a.BMS2", bms2},
        {"a.ms1", ms1},       {"a.bms1", bms1},         {"a.cms1", cms1},
        {"a.zs", zs},         {"a.UZS", uzs},           {"x.mzXML", mzXML},
        {"x.MZXML", mzXML},   {"x.mzxml", unknown},     {"x.mzData", unknown},
        {"x.raw", raw},       {"x.RAW", raw},           {"pos.ms2.", ms2},
        {"pos.ms2\n", ms2},   {"pos\nms2", ms2},        {"..", unknown},
        {"", unknown},        {"\n.\n", unknown},       {"ms2", ms2},
        {".mgf", mgf},        {"out.mgf.txt", unknown}, {"a.mzML", mzML},
        {"a.mzml", mzML},     {"a.MZML", mzML},         {"a.MzML", unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getFileFormat(c.name), c.format) << "name [" << c.name << "]";
    char name[] = "keep.the.name.ms2";
    getFileFormat(name);
    EXPECT_STREQ(name, "keep.the.name.ms2");
}

TEST_F(MatchRun, SmallRunStatisticsAndChargeStates) {
    cPersistPep store;
    // Charge 2 and its two-decimal twin (merged), charge 3 at the same m/z, charge 10
    // (counted as a match but in no tally slot), and one outside every window.
    realPep a = pep(2, 1000.0, 501.0073, 10, 11, 5);
    realPep b = pep(2, 1000.0045, 501.0096, 10, 11, 9);
    realPep c = pep(3, 1500.0, 501.3417, 10, 11, 2);
    realPep d = pep(10, 7000.0 - 10 * kProtonMass, 700.0, 10, 11, 1);
    realPep e = pep(2, 3000.0, 1501.0073, 10, 11, 1);
    for (realPep* p : {&e, &d, &c, &b, &a}) store.add(*p);
    std::string data = tmp("in.ms2");
    writeSpectra(data, ms2,
                 {spectrum(1, 501.0073, 10.5f),  // a, b twice each, and c: b and c after merging
                  spectrum(2, 502.2, 10.5f),     // a, b by their windows: merged into b
                  spectrum(3, 501.0073, 12.0f),  // after every elution window
                  spectrum(4, 700.0, 10.5f),     // d, both tests
                  spectrum(5, 300.0, 10.5f)});
    RunResult r = runMatch(store, data, tmp("pos.ms2"), tmp("neg.ms2"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(withoutProgress(r.out),
              "Sorting Zolvane results...Done!\n"
              "Building lookup table...Done!\n"
              "Matching MS/MS...Done!\n"
              "2 scans had no visible parental distribution.\n"
              "2 scans had a single parental distribution.\n"
              "1 scans had multiple possible parental distributions.\n"
              "\n"
              "Scan:\tNeg\tPos\n"
              "5\t2\t3\n"
              "\n"
              "Unknown charge: 2\n"
              "+1: 0\n+2: 2\n+3: 1\n+4: 0\n+5: 0\n+6: 0\n+7: 0\n+8: 0\n+9: 0\n"
              "2 singles and 2 doubles total.\n");
    // The same numbers for the statistics file.
    EXPECT_EQ(r.counts.unmatched, 2);
    EXPECT_EQ(r.counts.single, 2);
    EXPECT_EQ(r.counts.multiple, 1);
    EXPECT_EQ(r.counts.doublesTotal, 2);
    EXPECT_EQ(std::vector<int>(std::begin(r.counts.tally), std::end(r.counts.tally)),
              (std::vector<int>{2, 0, 2, 1, 0, 0, 0, 0, 0, 0}));
    // The store stays sorted by base peak.
    for (int i = 1; i < store.size(); ++i)
        EXPECT_LE(store.at(i - 1).basePeak, store.at(i).basePeak);

    EXPECT_EQ(scansOf(tmp("pos.ms2")), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(scansOf(tmp("neg.ms2")), (std::vector<int>{3, 5}));
    MSReader r2;
    Spectrum s;
    r2.readFile(tmp("pos.ms2").c_str(), s, 0);
    ASSERT_EQ(s.sizeZ(), 2);  // b (the more intense twin) and c
    EXPECT_EQ(s.atZ(0).z, 2);
    EXPECT_NEAR(s.atZ(0).mh, 1000.0045 + kProtonMass, 1e-4);
    EXPECT_EQ(s.atZ(1).z, 3);
    EXPECT_NEAR(s.atZ(1).mh, 1501.00727649, 1e-4);
    EXPECT_EQ(s.sizeEZ(), 2);
    MSHeader& h = r2.getHeader();
    EXPECT_STREQ(h.header[0], "Comments\tmatcher test\n");
    EXPECT_STREQ(h.header[1], "FileGenerator\tTarvex v1.23\n");
}

// The changes table of the small run above, to a file and to standard output
// (after the statistics lines), and the counts of the data file's states and
// of the spectra changed.
TEST_F(MatchRun, ChangesTableOfASmallRun) {
    const std::string table =
        "run\tscan\tnative_id\trt\tprecursor_mz\tinput_charges\toutput_charges\tset\ttests"
        "\tpeptides\tshift_isotopes\tshift_ppm\n"
        "in\t1\t1\t10.5\t501.0073\t2:1001.0073\t2:1001.0118,3:1501.0073\tpos\texact,wide\t4,3"
        "\t0,0\t-4.44,0.05\n"
        "in\t2\t2\t10.5\t502.2\t2:1003.3927\t2:1001.0118\tpos\twide\t4\t2\t372.59\n"
        "in\t3\t3\t12\t501.0073\t2:1001.0073\t2:1001.0073\tneg\t\t\t\t\n"
        "in\t4\t4\t10.5\t700\t2:1398.9927\t10:6990.9345\tpos\texact\t2\t0\t0.00\n"
        "in\t5\t5\t10.5\t300\t2:598.9927\t2:598.9927\tneg\t\t\t\t\n";
    for (const bool toStdout : {false, true}) {
        SCOPED_TRACE(toStdout ? "standard output" : "file");
        cPersistPep store;
        // As above: report rows e, d, c, b, a.
        realPep a = pep(2, 1000.0, 501.0073, 10, 11, 5);
        realPep b = pep(2, 1000.0045, 501.0096, 10, 11, 9);
        realPep c = pep(3, 1500.0, 501.3417, 10, 11, 2);
        realPep d = pep(10, 7000.0 - 10 * kProtonMass, 700.0, 10, 11, 1);
        realPep e = pep(2, 3000.0, 1501.0073, 10, 11, 1);
        for (realPep* p : {&e, &d, &c, &b, &a}) store.add(*p);
        std::string data = tmp("in.ms2");
        writeSpectra(
            data, ms2,
            {spectrum(1, 501.0073, 10.5f), spectrum(2, 502.2, 10.5f), spectrum(3, 501.0073, 12.0f),
             spectrum(4, 700.0, 10.5f), spectrum(5, 300.0, 10.5f)});
        const std::string name = toStdout ? "-" : tmp("changes.tsv");
        MatchOptions options;
        options.showProgress = false;
        options.changesFile = name.c_str();
        RunResult r = runMatch(store, data, tmp("pos.ms2"), tmp("neg.ms2"), options);
        EXPECT_EQ(r.status, 0);
        const std::string last = "2 singles and 2 doubles total.\n";
        if (toStdout) {
            EXPECT_EQ(r.out.substr(r.out.find(last) + last.size()), table);
        } else {
            EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
            EXPECT_EQ(testsupport::readBytes(name), table);
        }
        EXPECT_EQ(std::vector<int>(std::begin(r.counts.inputTally), std::end(r.counts.inputTally)),
                  (std::vector<int>{0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(r.counts.changed, 3);
    }
}

// The progress display is a setting of the run: without it the line reads
// "Matching MS/MS...Done!", with it percentages from 0 stand between the two.
TEST_F(MatchRun, ProgressDisplayAsAsked) {
    std::vector<Spectrum> spectra;
    for (int i = 1; i <= 50; ++i) spectra.push_back(spectrum(i, 500.0, 1.0f));
    std::string data = tmp("in.ms2");
    writeSpectra(data, ms2, spectra);
    for (bool shown : {false, true}) {
        cPersistPep empty;
        MatchOptions options;
        options.showProgress = shown;
        RunResult r = runMatch(empty, data, tmp("pos.ms2"), tmp("neg.ms2"), options);
        EXPECT_EQ(r.status, 0);
        const size_t from = r.out.find("Matching MS/MS...");
        ASSERT_NE(from, std::string::npos) << r.out;
        const std::string line = r.out.substr(from, r.out.find("Done!", from) + 5 - from);
        if (shown) {
            EXPECT_EQ(line.rfind("Matching MS/MS...0\b", 0), 0u) << line;
        } else {
            EXPECT_EQ(line, "Matching MS/MS...Done!");
        }
    }
}

TEST_F(MatchRun, PerThousandTableAtItsBoundaries) {
    struct Case {
        int spectra;
        const char* rows;
    } cases[] = {
        {0, "0\t0\t0\n"},
        {999, "999\t999\t0\n"},
        {1000, "1000\t1000\t0\n1000\t0\t0\n"},
        {2500, "1000\t1000\t0\n2000\t1000\t0\n2500\t500\t0\n"},
    };
    for (const Case& c : cases) {
        std::vector<Spectrum> spectra;
        for (int i = 1; i <= c.spectra; ++i) spectra.push_back(spectrum(i, 500.0, 1.0f));
        std::string data = tmp("n.ms2");
        writeSpectra(data, ms2, spectra);
        cPersistPep empty;
        RunResult r = runMatch(empty, data, tmp("pos.ms2"), tmp("neg.ms2"));
        EXPECT_EQ(r.status, 0);
        std::string table = "Scan:\tNeg\tPos\n" + std::string(c.rows) + "\nUnknown charge: ";
        EXPECT_NE(r.out.find(table), std::string::npos) << c.spectra << " spectra:\n" << r.out;
        EXPECT_EQ(scansOf(tmp("neg.ms2")).size(), static_cast<size_t>(c.spectra));
    }
}

TEST_F(MatchRun, DamagedBinaryInputCompletesOutputsAndFails) {
    std::vector<Spectrum> spectra;
    for (int i = 1; i <= 600; ++i) spectra.push_back(spectrum(i, 500.0 + i, 1.0f));
    std::string data = tmp("in.bms2");
    writeSpectra(data, bms2, spectra);
    // Cut the last record short: 599 spectra remain readable.
    std::filesystem::resize_file(data, std::filesystem::file_size(data) - 5);
    cPersistPep empty;
    RunResult r = runMatch(empty, data, tmp("pos.cms2"), tmp("neg.cms2"));
    EXPECT_EQ(r.status, 1);
    std::string last =
        "0 singles and 0 doubles total.\nReading stopped before the end of " + data + "\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    EXPECT_EQ(scansOf(tmp("neg.cms2")).size(), 599u);
    EXPECT_TRUE(scansOf(tmp("pos.cms2")).empty());

    // An mzML output of such a run keeps its spectra but never gets its end,
    // index and checksum: it does not claim to be complete.
    r = runMatch(empty, data, tmp("pos.mzML"), tmp("neg.mzML"));
    EXPECT_EQ(r.status, 1);
    for (const char* name : {"pos.mzML", "neg.mzML"}) {
        std::ifstream f(tmp(name), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(f)), {});
        EXPECT_EQ(std::string::npos, text.find("</mzML>")) << name;
        EXPECT_EQ(std::string::npos, text.find("<fileChecksum>")) << name;
    }
}

TEST_F(MatchRun, SpectrumNumberedZeroEndsReadingAndFails) {
    std::string data = tmp("in.ms2");
    writeSpectra(data, ms2,
                 {spectrum(1, 500.0, 1.0f), spectrum(0, 500.0, 1.0f), spectrum(3, 500.0, 1.0f)});
    cPersistPep empty;
    RunResult r = runMatch(empty, data, tmp("pos.ms2"), tmp("neg.ms2"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Scan:\tNeg\tPos\n1\t1\t0\n"), std::string::npos);
    EXPECT_NE(r.out.find("Reading stopped before the end of " + data + "\n"), std::string::npos);
    EXPECT_EQ(scansOf(tmp("neg.ms2")), (std::vector<int>{1}));
}

TEST_F(MatchRun, DataFileChecksComeBeforeAnyOutput) {
    std::string data = tmp("in.ms2");
    writeSpectra(data, ms2, {spectrum(1, 500.0, 1.0f)});
    std::string other = tmp("notes.txt");
    std::ofstream(other) << "no spectra here\n";
    struct Case {
        std::string data;
        std::string pos;
        std::string neg;
        int status;
        std::string out;
    } cases[] = {
        {tmp("absent.ms2"), tmp("p.ms2"), tmp("n.ms2"), 1,
         "Cannot open data file " + tmp("absent.ms2") + "\n"},
        {tmp(""), tmp("p.ms2"), tmp("n.ms2"), 1, "Cannot open data file " + tmp("") + "\n"},
        {other, tmp("p.ms2"), tmp("n.ms2"), 1,
         "Cannot read data file " + other + ": unsupported format\n"},
        {data, tmp("p.ms1"), tmp("n.ms2"), -2,
         "Output file format (pos set) not acceptable. Choose a different format.\n"},
        {tmp("absent.ms2"), tmp("p.ms2"), tmp("n.zs"), -2,
         "Output file format (neg set) not acceptable. Choose a different format.\n"},
    };
    for (const Case& c : cases) {
        cPersistPep store;
        RunResult r = runMatch(store, c.data, c.pos, c.neg);
        EXPECT_EQ(r.status, c.status) << c.data;
        EXPECT_EQ(r.out, c.out);
        EXPECT_FALSE(std::filesystem::exists(c.pos));
        EXPECT_FALSE(std::filesystem::exists(c.neg));
    }
}

// mzML outputs are accepted and complete at the end of the run; with
// --keep-charges a Pos spectrum also keeps the data file's states that the
// matched ones do not duplicate, and the statistics count the matched ones
// only. By default each state is a spectrum of its own; with
// --mzml-states=precursors the states are precursors of one spectrum.
TEST_F(MatchRun, MzmlOutputsAndKeptCharges) {
    for (MzmlStates layout : {MzmlStates::Spectra, MzmlStates::Precursors}) {
        const bool spectra = layout == MzmlStates::Spectra;
        SCOPED_TRACE(spectra ? "spectra" : "precursors");
        cPersistPep store;
        realPep a = pep(2, 1000.0, 501.0073, 10, 11, 5);
        store.add(a);
        std::string data = tmp("in.ms2");
        Spectrum dup = spectrum(1, 501.0073, 10.5f);  // its own state (2, 1001.0073): a's twin
        Spectrum other = spectrum(2, 501.0073, 10.5f);
        other.addZState(3, 1501.0);
        other.addZState(0, 77.0);  // no charge: never kept
        writeSpectra(data, ms2, {dup, other, spectrum(3, 300.0, 10.5f)});
        MatchOptions options;
        options.output.keepCharges = true;
        options.output.mzmlStates = layout;
        RunResult r = runMatch(store, data, tmp("pos.mzML"), tmp("neg.mzML"), options);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("+2: 2\n+3: 0\n"));
        EXPECT_NE(std::string::npos, r.out.find("2 singles and 0 doubles total.\n"));
        std::string pos;
        {
            std::ifstream f(tmp("pos.mzML"), std::ios::binary);
            pos.assign(std::istreambuf_iterator<char>(f), {});
        }
        EXPECT_EQ(pos.substr(pos.size() - 15), "</indexedmzML>\n");
        EXPECT_NE(std::string::npos, pos.find("name=\"no compression\""));
        EXPECT_EQ(std::string::npos, pos.find("name=\"zlib compression\""));
        // Spectrum 1: its twin state dropped; spectrum 2: the data file's 2+ kept
        // after the match... as a twin it is dropped too, its 3+ is kept.
        const std::string id = "\" id=\"controllerType=0 controllerNumber=1 scan=";
        const std::vector<std::string> ids =
            spectra ? std::vector<std::string>{"1 charge=2 state=0", "2 charge=2 state=0",
                                               "2 charge=3 state=1"}
                    : std::vector<std::string>{"1", "2"};
        const std::vector<std::string> counts =
            spectra ? std::vector<std::string>{"1", "1", "1"} : std::vector<std::string>{"1", "2"};
        size_t at = 0;
        for (size_t k = 0; k < ids.size(); ++k) {
            at = pos.find(id + ids[k] + "\"", at);
            ASSERT_NE(std::string::npos, at) << ids[k];
            const std::string one = pos.substr(at, pos.find("</spectrum>", at) - at);
            EXPECT_NE(std::string::npos, one.find("<precursorList count=\"" + counts[k] + "\">"))
                << ids[k];
        }
        EXPECT_EQ(std::string::npos, pos.find("<spectrum index=\"" + std::to_string(ids.size())));
        const std::string last = pos.substr(pos.find(id + ids.back()));
        EXPECT_NE(std::string::npos, last.find("name=\"charge state\" value=\"3\""));
        // Read back, each spectrum gives its first precursor's state.
        for (auto [name, want] :
             {std::pair{"pos.mzML", spectra ? std::vector<int>{2, 2, 3} : std::vector<int>{2, 2}},
              std::pair{"neg.mzML", std::vector<int>{2}}}) {
            MSReader rd;
            rd.setFilter(MS2);
            Spectrum sp;
            std::vector<int> got;
            const char* n = nullptr;
            std::string path = tmp(name);
            for (n = path.c_str(); rd.readFile(n, sp, 0) && sp.getScanNumber() > 0; n = nullptr)
                got.push_back(sp.sizeZ() > 0 ? sp.atZ(0).z : 0);
            EXPECT_EQ(got, want) << name;
        }
        if (!spectra) {
            // Scan numbers read back as written where they are unique.
            for (auto [name, want] : {std::pair{"pos.mzML", std::vector<int>{1, 2}},
                                      std::pair{"neg.mzML", std::vector<int>{3}}}) {
                MSReader rd;
                rd.setFilter(MS2);
                Spectrum sp;
                std::vector<int> got;
                const char* n = nullptr;
                std::string path = tmp(name);
                for (n = path.c_str(); rd.readFile(n, sp, 0) && sp.getScanNumber() > 0; n = nullptr)
                    got.push_back(sp.getScanNumber());
                EXPECT_EQ(got, want) << name;
            }
        }
    }
}

// A set is appended when it holds more than 500 spectra or more than the peak
// bound: the files of a run whose sets are cut at a few peaks are the bytes of
// the run cut at 501 spectra, in every output format.
TEST_F(MatchRun, SetsCutByTheirPeaksGiveTheSameFiles) {
    cPersistPep store;
    realPep a = pep(2, 1000.0, 501.0073, 0, 100, 5);
    store.add(a);
    std::vector<Spectrum> spectra;
    for (int i = 1; i <= 1300; ++i) {
        Spectrum s = spectrum(i, i % 3 == 0 ? 900.0 : 501.0073, 10.0f + 0.01f * i);
        for (int k = 0; k < i % 41; ++k) s.add(150.0 + k, 1.0f + k);
        spectra.push_back(s);
    }
    std::string data = tmp("in.ms2");
    writeSpectra(data, ms2, spectra);
    for (const char* ext : {"ms2", "bms2", "cms2", "mgf", "mzML"}) {
        std::string files[2][2];
        for (size_t bound : {size_t{1} << 20, size_t{97}}) {
            MatchOptions options;
            options.batchPeaks = bound;
            const int k = bound < 1000 ? 1 : 0;
            const std::string pos = tmp(std::string("pos") + std::to_string(k) + "." + ext);
            const std::string neg = tmp(std::string("neg") + std::to_string(k) + "." + ext);
            RunResult r = runMatch(store, data, pos, neg, options);
            ASSERT_EQ(r.status, 0) << ext << " bound " << bound << "\n" << r.out;
            files[k][0] = testsupport::readBytes(pos);
            files[k][1] = testsupport::readBytes(neg);
        }
        EXPECT_EQ(files[0][0], files[1][0]) << ext << ": Pos";
        EXPECT_EQ(files[0][1], files[1][1]) << ext << ": Neg";
        EXPECT_GT(files[0][0].size(), 1000u) << ext;
    }
}

// The check before the commit sees the counts and the range of retention times
// the spectra were matched at; a text in
// answer ends the run with status 1 on a line of its own, and the staged
// outputs never take their final names. A run that stopped early is not
// judged.
TEST_F(MatchRun, CheckBeforeCommitSeesTimesAndMayRefuse) {
    cPersistPep store;
    realPep a = pep(2, 1000.0, 501.0073, 10, 11, 5);
    store.add(a);
    std::string data = tmp("in.ms2");
    writeSpectra(data, ms2,
                 {spectrum(1, 501.0073, 12.25f), spectrum(2, 300.0, 3.5f),
                  spectrum(3, 501.0073, 10.5f), spectrum(4, 400.0, 20.75f)});
    std::string cut = tmp("cut.ms2");
    writeSpectra(cut, ms2, {spectrum(1, 501.0073, 10.5f), spectrum(0, 300.0, 3.5f)});

    struct Case {
        const char* what;
        std::string data;
        std::string answer;  // what the check answers
        int status;
        bool called;
        bool committed;
    } cases[] = {
        {"goes on", data, "", 0, true, true},
        {"refuses", data, "tarvex: not this run (--strict)", 1, true, false},
        {"stopped early", cut, "tarvex: not this run (--strict)", 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(tmp("pos.ms2"));
        std::filesystem::remove(tmp("neg.ms2"));
        staged::Session session;
        const char* pos = staged::stage(tmp("pos.ms2").c_str());
        const char* neg = staged::stage(tmp("neg.ms2").c_str());
        ASSERT_TRUE(pos != nullptr && neg != nullptr);
        MatchOptions options;
        bool called = false;
        MatchCounts seen;
        options.beforeCommit = [&](const MatchCounts& counts) {
            called = true;
            seen = counts;
            return c.answer;
        };
        RunResult r = runMatch(store, c.data, pos, neg, options);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(called, c.called);
        EXPECT_EQ(std::filesystem::exists(tmp("pos.ms2")), c.committed);
        EXPECT_EQ(std::filesystem::exists(tmp("neg.ms2")), c.committed);
        if (!c.called) continue;
        EXPECT_EQ(seen.single, 1);
        EXPECT_EQ(seen.unmatched, 3);
        EXPECT_EQ(seen.minRTime, 3.5f);
        EXPECT_EQ(seen.maxRTime, 20.75f);
        if (!c.answer.empty()) {
            const std::string last = "\n" + c.answer + "\n";
            ASSERT_GE(r.out.size(), last.size());
            EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
            EXPECT_EQ(r.out.find("scans had"), std::string::npos);  // no statistics
        }
    }
    // No spectrum at all: the range is empty.
    std::string none = tmp("none.ms2");
    writeSpectra(none, ms2, {});
    MatchOptions options;
    MatchCounts seen;
    options.beforeCommit = [&seen](const MatchCounts& counts) {
        seen = counts;
        return std::string();
    };
    EXPECT_EQ(runMatch(store, none, tmp("p.ms2"), tmp("n.ms2"), options).status, 0);
    EXPECT_GT(seen.minRTime, seen.maxRTime);
}
