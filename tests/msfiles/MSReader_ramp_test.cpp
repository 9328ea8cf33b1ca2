// MSReader on mzXML and mzData input: the filter, the values copied into the
// spectrum, reopening, requested scans, damaged input, and every mzXML and
// mzData file of the real-data corpus against its reference dump.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "MSReader.h"
#include "msfiles/RampFixtures.h"

namespace {

// Reads a file to its end and returns the scan numbers in the order delivered. The first call
// passes the name, which opens the file; the later ones pass null to read on. The loop ends on a
// false answer or on scan number 0, so the caller must look at lastReadEnd to tell a clean end
// from damage. Spectra are appended to the caller's vector, which is not cleared first.
std::vector<int> readAll(MSReader& r, const std::string& path,
                         std::vector<Spectrum>* spectra = nullptr) {
    std::vector<int> scans;
    Spectrum s;
    bool ok = r.readFile(path.c_str(), s);
    while (ok && s.getScanNumber() > 0) {
        scans.push_back(s.getScanNumber());
        if (spectra != nullptr) spectra->push_back(s);
        ok = r.readFile(nullptr, s);
    }
    return scans;
}

// Numbers the scans from 1 in list order, so the level at index i belongs to scan i + 1: {1, 2, 2}
// gives an MS1 scan 1 and MS2 scans 2 and 3.
std::string levelsFile(const std::vector<int>& levels, fx::Index index = fx::Index::Right) {
    std::vector<fx::Scan> scans;
    for (size_t i = 0; i < levels.size(); ++i)
        scans.push_back(fx::simpleScan(static_cast<int>(i) + 1, levels[i]));
    return fx::writeFile("levels.mzXML", fx::mzXML(scans, index));
}

TEST(ReadRamp, FilterKeepsTheLevelsAskedInScanOrder) {
    std::string path = levelsFile({1, 2, 2, 1, 2, 3});
    MSReader r;
    r.setFilter(MS2);
    EXPECT_EQ(readAll(r, path), (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(r.lastReadEnd(), ReadEnd::CleanEnd);
    Spectrum s;
    // A number left over from before must be cleared to 0 when there is nothing more to read.
    s.setScanNumber(77);
    EXPECT_FALSE(r.readFile(nullptr, s));
    EXPECT_EQ(s.getScanNumber(), 0);
    // This is the last scan of the file, not the last one delivered, which was 5.
    EXPECT_EQ(r.getLastScan(), 6);
    EXPECT_EQ(r.getPercent(), 100);

    std::vector<MSSpectrumType> more = {MS1, MS3};
    // A list is added to the filter already set, so MS2 still counts and all six scans pass.
    // Reading by name again also starts over from scan 1.
    r.setFilter(more);
    EXPECT_EQ(readAll(r, path), (std::vector<int>{1, 2, 3, 4, 5, 6}));

    // Levels beyond 3 have no kind: no filter admits them.
    std::string deep = levelsFile({4, 2, 0});
    // Even with every kind listed here, levels 4 and 0 are passed over, and only the level 2 scan
    // in the middle is left.
    std::vector<MSSpectrumType> all = {MS1, MS2, MS3, ZS, UZS, Unspecified};
    r.setFilter(all);
    EXPECT_EQ(readAll(r, deep), (std::vector<int>{2}));
}

// A new reader has no filter, and that means no scans rather than all of them. The file itself
// opens and is read through, so the end is clean. The filter also rules a scan asked for by its
// number: scan 2 exists and is still refused.
TEST(ReadRamp, EmptyFilterAdmitsNothing) {
    std::string path = levelsFile({1, 2, 3});
    MSReader r;
    Spectrum s;
    EXPECT_FALSE(r.readFile(path.c_str(), s));
    EXPECT_EQ(s.getScanNumber(), 0);
    EXPECT_EQ(r.lastReadEnd(), ReadEnd::CleanEnd);
    EXPECT_FALSE(r.readFile(path.c_str(), s, 2));
    EXPECT_EQ(s.getScanNumber(), 0);
}

TEST(ReadRamp, HeaderValuesBecomeTheSpectrum) {
    fx::Scan charged = fx::simpleScan(1, 2);
    // With two precursors the first one supplies the m/z, the charge and the activation together;
    // nothing of the second may show up.
    charged.precursors = {{"500.5", "2", "ETD"}, {"600.5", "3", "CID"}};
    charged.rt = "PT1800S";
    charged.peaks = {{100.25, 1.1}, {200.5, 2.2}, {300.75, 3.3}};
    charged.precision = 64;
    fx::Scan uncharged = fx::simpleScan(2, 2);
    // A charge of 0 means unknown and must not turn into a charge state.
    uncharged.precursors = {{"500.5", "0", "HCD"}};
    // A negative duration is kept with its sign and comes out as -1.
    uncharged.rt = "-PT1S";
    fx::Scan ms1 = fx::simpleScan(3, 1);
    ms1.precursors = {{"700.5", "", ""}};
    // A scan without a time reads as 0.
    ms1.rt = "";
    std::string path = fx::writeFile("values.mzXML", fx::mzXML({charged, uncharged, ms1}));

    MSReader r;
    std::vector<MSSpectrumType> all = {MS1, MS2};
    r.setFilter(all);
    std::vector<Spectrum> got;
    ASSERT_EQ(readAll(r, path, &got).size(), 3u);

    Spectrum& a = got[0];
    EXPECT_EQ(a.getMsLevel(), 2);
    EXPECT_EQ(a.getScanNumber(), 1);
    EXPECT_EQ(a.getScanNumber(true), 1);
    EXPECT_EQ(a.getRTime(), 1800.0f);  // seconds, as in the file
    EXPECT_EQ(a.getMZ(), 500.5);       // the first precursor
    EXPECT_EQ(a.getActivationMethod(), ETD);
    ASSERT_EQ(a.sizeZ(), 1);
    EXPECT_EQ(a.atZ(0).z, 2);
    // The mass is that of the singly protonated ion: 500.5 * 2 less one proton mass, 1001 -
    // 1.00727649 = 999.99272351.
    EXPECT_DOUBLE_EQ(a.atZ(0).mh, 999.99272351);
    ASSERT_EQ(a.size(), 3);
    EXPECT_EQ(a.at(2).mz, 300.75);
    // Intensities are held as float even when the file stores 64-bit values, so the comparison
    // needs 1.1f and not 1.1.
    EXPECT_EQ(a.at(0).intensity, 1.1f);
    EXPECT_EQ(a.getFileType(), Unspecified);
    EXPECT_EQ(a.sizeEZ(), 0);

    EXPECT_EQ(got[1].sizeZ(), 0);
    EXPECT_EQ(got[1].getActivationMethod(), HCD);
    EXPECT_EQ(got[1].getRTime(), -1.0f);

    EXPECT_EQ(got[2].getMsLevel(), 1);
    EXPECT_EQ(got[2].getMZ(), 0);  // MS1 keeps no precursor m/z
    EXPECT_EQ(got[2].getRTime(), 0);
}

// The text must match a known name in full and in upper case. "etd" and "HCID" are near misses
// that have to stay unknown, and so does an empty text.
TEST(ReadRamp, ActivationTexts) {
    struct Case {
        const char* text;
        MSActivation expect;
    };
    const Case cases[] = {{"CID", CID},
                          {"ECD", ECD},
                          {"ETD", ETD},
                          {"PQD", PQD},
                          {"HCD", HCD},
                          {"etd", UnknownActivation},
                          {"hcd", UnknownActivation},
                          {"HCID", UnknownActivation},
                          {"X", UnknownActivation},
                          {"", UnknownActivation}};
    std::vector<fx::Scan> scans;
    for (const Case& c : cases) {
        // Scan numbers follow the order of the cases, so got[i] belongs to cases[i] in the last
        // loop.
        fx::Scan s = fx::simpleScan(static_cast<int>(scans.size()) + 1, 2);
        s.precursors[0].activation = c.text;
        scans.push_back(s);
    }
    std::string path = fx::writeFile("activation.mzXML", fx::mzXML(scans));
    MSReader r;
    r.setFilter(MS2);
    std::vector<Spectrum> got;
    // The count has to be right before the loop pairs the two lists by index.
    ASSERT_EQ(readAll(r, path, &got).size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].getActivationMethod(), cases[i].expect) << cases[i].text;
}

// Runs one reader over an mzXML file with nested scans and then an mzData file. The filter set at
// the start stays in force when the second file is opened.
TEST(ReadRamp, NestedScansGapsAndMzData) {
    fx::Scan ms1 = fx::simpleScan(1, 1);
    // Child scans sit inside the element of their parent, and they must still be delivered as
    // spectra of their own in number order. The file is written without an index, so the reader
    // cannot take their positions from one.
    ms1.children = {fx::simpleScan(2, 2), fx::simpleScan(4, 2)};
    fx::Scan ms1b = fx::simpleScan(7, 1);
    ms1b.children = {fx::simpleScan(9, 2)};
    std::string path = fx::writeFile("nested.mzXML", fx::mzXML({ms1, ms1b}, fx::Index::None));
    MSReader r;
    r.setFilter(MS2);
    std::vector<Spectrum> got;
    // Numbers the file lacks (3, 5, 6, 8) are skipped, not taken for the end.
    EXPECT_EQ(readAll(r, path, &got), (std::vector<int>{2, 4, 9}));
    EXPECT_EQ(r.lastReadEnd(), ReadEnd::CleanEnd);
    EXPECT_EQ(got[1].at(0).mz, 104.0);

    fx::Spec a, b;
    a.id = 3;
    a.precursorMz = "445.5";
    a.charges = {"3"};
    a.method = "CID";
    a.time = "1800";
    a.peaks = {{10, 1}, {20, 2}};
    a.precision = 64;
    a.big = true;
    b.id = 5;
    // This spectrum is level 1, so the MS2 filter drops it and spectrum 3 is the one result.
    b.msLevel = 1;
    std::string data = fx::writeFile("gaps.mzData", fx::mzData({a, b}));
    // readAll appends, so the three spectra of the first file must go before the indexes below are
    // used.
    got.clear();
    EXPECT_EQ(readAll(r, data, &got), (std::vector<int>{3}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getMZ(), 445.5);
    EXPECT_EQ(got[0].getRTime(), 1800.0f);
    ASSERT_EQ(got[0].sizeZ(), 1);
    EXPECT_EQ(got[0].atZ(0).z, 3);
    ASSERT_EQ(got[0].size(), 2);
    EXPECT_EQ(got[0].at(1).mz, 20.0);
    EXPECT_EQ(got[0].at(1).intensity, 2.0f);
}

// Asking for a scan by number moves the reading position, but a request that fails does not close
// the file: the later reads on the same reader still work.
TEST(ReadRamp, RequestedScans) {
    std::string path = levelsFile({1, 2, 2});
    MSReader r;
    r.setFilter(MS2);
    Spectrum s;
    ASSERT_TRUE(r.readFile(path.c_str(), s, 3));
    EXPECT_EQ(s.getScanNumber(), 3);
    // The scan exists, but the filter does not admit its level. The answer is the same as for a
    // missing scan: false, with the spectrum cleared.
    EXPECT_FALSE(r.readFile(nullptr, s, 1));  // an MS1
    EXPECT_EQ(s.getScanNumber(), 0);
    // One number below the range, one just past the last scan, 3, and one far past it. They are
    // answered with false and do not end the program.
    for (int n : {0 - 1, 4, 1000}) {
        EXPECT_FALSE(r.readFile(nullptr, s, n)) << n;
        EXPECT_EQ(s.getScanNumber(), 0);
    }
    // Reading on in order continues after the scan asked for last.
    ASSERT_TRUE(r.readFile(nullptr, s, 2));
    ASSERT_TRUE(r.readFile(nullptr, s));
    EXPECT_EQ(s.getScanNumber(), 3);
}

// Scan 2 lies between scans 1 and 3 but is not in the file, so the scan found there bears another
// number. For a direct request this is fatal, while reading in order skips such gaps. EXPECT_EXIT
// runs the block in a child process, so the exit does not stop the test program; it needs exit
// code 1 and the full message on stderr. Googletest runs suites whose names end in DeathTest
// before the others.
TEST(ReadRampDeathTest, RequestedScanUnderAnotherNumberEndsTheRun) {
    fx::Scan ms1 = fx::simpleScan(1, 1);
    std::string path = fx::writeFile("corrupt.mzXML", fx::mzXML({ms1, fx::simpleScan(3, 2)}));
    EXPECT_EXIT(
        {
            MSReader r;
            r.setFilter(MS2);
            Spectrum s;
            r.readFile(path.c_str(), s, 2);
        },
        ::testing::ExitedWithCode(1),
        "^ERROR: Failure reading scan, index corrupted\\.  Line endings may have changed during "
        "transfer\\.$");
}

TEST(ReadRamp, ReopeningClosesTheFirstFile) {
    std::string first = levelsFile({2, 2});
    std::string second = fx::writeFile("second.mzXML", fx::mzXML({fx::simpleScan(5, 2)}));
    MSReader r;
    r.setFilter(MS2);
    Spectrum s;
    ASSERT_TRUE(r.readFile(first.c_str(), s));
    // Passing a name opens the file anew even if it is the one already open. Reading on with null
    // would have given scan 2 here.
    ASSERT_TRUE(r.readFile(first.c_str(), s));
    EXPECT_EQ(s.getScanNumber(), 1);  // the same name starts again
    ASSERT_TRUE(r.readFile(second.c_str(), s));
    EXPECT_EQ(s.getScanNumber(), 5);
    EXPECT_EQ(r.getLastScan(), 5);
    // The second file holds a single scan, so reading on must end there and not go back to the
    // unread scan 2 of the first file.
    EXPECT_FALSE(r.readFile(nullptr, s));
}

TEST(ReadRamp, FilesThatCannotBeReadAsMzXML) {
    // The content is lines of a tab-separated text format under an mzXML name. The suffix picks
    // the reader, which then has to refuse the content.
    std::string notXml = fx::writeFile("plain.mzXML", "H\tCreationDate\nS\t1\t1\t500\n");
    MSReader r;
    r.setFilter(MS2);
    // One reader goes through all three names, so each failed open has to leave it in a state from
    // which the next can start.
    for (const std::string& name : {::testing::TempDir() + "missing.mzXML", notXml,
                                    ::testing::TempDir() + "missing.mzData"}) {
        Spectrum s;
        // A marker value: a clean end sets the number to 0, but a file that never opened must
        // leave the spectrum as it was.
        s.setScanNumber(42);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(r.readFile(name.c_str(), s));
        // The line ends right after the file name. Damage found while reading has the same
        // beginning but adds a colon and a reason.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "ERROR: Failure reading input file " + name + "\n");
        EXPECT_EQ(s.getScanNumber(), 42);  // untouched
        EXPECT_EQ(r.lastReadEnd(), ReadEnd::NotOpen);
        EXPECT_FALSE(r.readFile(nullptr, s));
        EXPECT_EQ(r.getLastScan(), -1);
    }
}

// Scans before the damage are delivered, and reading stops at the damaged one for good. It reports
// Damaged, so a caller can tell a partial result from a complete one.
TEST(ReadRamp, DamagedScanStopsReadingWithOneLine) {
    fx::Scan bad = fx::simpleScan(2, 2);
    bad.peaksCount = "40";
    // Scan 3 is intact and follows the bad scan, yet it must not be delivered: the reader does not
    // skip ahead past damage.
    std::string good = fx::mzXML({fx::simpleScan(1, 2), bad, fx::simpleScan(3, 2)});
    // The cuts are made in a file without an index. rfind picks the last match, so they fall in or
    // after scan 2 and leave scan 1 whole.
    std::string tail = fx::mzXML({fx::simpleScan(1, 2), fx::simpleScan(2, 2)}, fx::Index::None);
    struct Case {
        const char* what;
        std::string content;
        std::vector<int> delivered;
    };
    // In the third case both scans are complete and delivered, and the missing end of the run
    // alone makes the result Damaged.
    const Case cases[] = {
        {"peak count above the data", good, {1}},
        {"cut inside a scan", tail.substr(0, tail.rfind("<peaks")), {1}},
        {"cut after the last scan", tail.substr(0, tail.rfind("</msRun>")), {1, 2}},
        {"malformed element", std::string(tail).replace(tail.rfind("<peaks"), 6, "<pea ks"), {1}},
    };
    for (const Case& c : cases) {
        std::string path = fx::writeFile("damaged.mzXML", c.content);
        MSReader r;
        r.setFilter(MS2);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(readAll(r, path), c.delivered) << c.what;
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.lastReadEnd(), ReadEnd::Damaged) << c.what;
        EXPECT_THAT(err, ::testing::StartsWith("ERROR: Failure reading input file " + path + ": "))
            << c.what;
        // One line in total, however many scans were read before the damage.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    }
}

// ---------- the real-data corpus ----------

struct RefRow {
    std::map<std::string, std::string> col;
    // at() throws on an unknown column, where the map's own operator[] would need a non-const map
    // and would quietly add an empty text.
    const std::string& operator[](const std::string& k) const { return col.at(k); }
};

// Rows whose columns must all be there: a missing one throws.
std::vector<RefRow> readRef(const std::string& path) {
    std::vector<RefRow> rows;
    // Each map is moved into its row; the table is a temporary that lives until the loop ends.
    for (auto& col : fx::readRefTable(path)) rows.push_back(RefRow{std::move(col)});
    return rows;
}

using fx::closeToPrinted;
using fx::comparePeaks;
using fx::corpusDir;

// Where our reading differs from the reference for a reason of its own.
struct Quirk {
    // Compared with the bare file name, without its directory, so an entry applies to a file of
    // that name anywhere under the corpus.
    const char* file;
    int damagedScan;           // reading stops at this scan (reported), 0: none
    // Keyed by scan number. Scans not listed are held to the reference time.
    std::map<int, double> rt;  // our retention time where the reference has another
};

const Quirk kQuirks[] = {
    // The last </spectrum lacks its '>': the file is malformed there. The
    // reference was made from a repaired copy; we refuse that spectrum.
    {"tiny.mzData.xml", 30, {}},
    // Spectra 5 and 20 give no time: we read 0 where the reference tool says -1.
    {"FileConverter_8_output.mzData", 0, {{5, 0.0}, {20, 0.0}}},
};

TEST(ReadRampCorpus, EveryMsMsScanMatchesTheReference) {
    std::string dir = corpusDir();
    // The skip returns at once, before the directory iterator is built on an empty path, which
    // would throw.
    if (dir.empty()) GTEST_SKIP() << "corpus not present";
    int files = 0, compared = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string path = e.path().string();
        const std::string suffix = ".ref.tsv";
        // The length is tested first because the sizes are unsigned: for a shorter path the
        // subtraction would wrap round and compare would throw.
        if (path.size() < suffix.size() ||
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string data = path.substr(0, path.size() - suffix.size());
        bool isXml = data.ends_with(".mzXML");
        bool isData = data.ends_with(".mzData") || data.ends_with(".mzData.xml");
        if (!isXml && !isData) continue;
        std::string name = std::filesystem::path(data).filename().string();
        SCOPED_TRACE(name);
        const Quirk* quirk = nullptr;
        for (const Quirk& q : kQuirks)
            if (name == q.file) quirk = &q;

        std::map<int, RefRow> want;
        // MS1 rows are left out to match the filter below. The map sorts the rest by scan number,
        // the order in which the reader delivers them.
        for (RefRow& row : readRef(path))
            if (std::stoi(row["ms_level"]) >= 2) want[std::stoi(row["scan"])] = row;

        MSReader r;
        std::vector<MSSpectrumType> msms = {MS2, MS3};
        r.setFilter(msms);
        std::vector<Spectrum> got;
        // The name of one file ends in .xml: its format is given.
        ::testing::internal::CaptureStderr();
        Spectrum s;
        bool ok = r.readFile(data.c_str(), isXml ? mzXML : mzData, s);
        while (ok && s.getScanNumber() > 0) {
            got.push_back(s);
            ok = r.readFile(nullptr, s);
        }
        std::string err = ::testing::internal::GetCapturedStderr();
        ++files;

        if (quirk != nullptr && quirk->damagedScan != 0) {
            EXPECT_EQ(r.lastReadEnd(), ReadEnd::Damaged);
            EXPECT_NE(err.find("scan " + std::to_string(quirk->damagedScan) + ":"),
                      std::string::npos)
                << err;
            // Just this one row is removed, so the lists agree only if the reference has no MS/MS
            // scan after the damaged one. A quirk for damage in the middle of a file would need
            // the later rows removed too.
            want.erase(quirk->damagedScan);
        } else {
            EXPECT_EQ(r.lastReadEnd(), ReadEnd::CleanEnd);
            EXPECT_EQ(err, "");
        }
        std::vector<int> gotScans, wantScans;
        for (Spectrum& g : got) gotScans.push_back(g.getScanNumber());
        for (auto& [n, row] : want) wantScans.push_back(n);
        // Must hold before the loop below: looking up a scan that is not in want would insert an
        // empty row, and its first column access would throw. A mismatch ends the whole test,
        // including the files not yet visited.
        ASSERT_EQ(gotScans, wantScans);

        for (Spectrum& g : got) {
            const RefRow& row = want[g.getScanNumber()];
            std::string where = name + " scan " + std::to_string(g.getScanNumber());
            EXPECT_EQ(g.getMsLevel(), std::stoi(row["ms_level"])) << where;
            EXPECT_EQ(g.getScanNumber(true), g.getScanNumber()) << where;
            double rt = std::stod(row["rt_sec"]);
            if (quirk != nullptr && quirk->rt.count(g.getScanNumber()) != 0) {
                EXPECT_EQ(g.getRTime(), quirk->rt.at(g.getScanNumber())) << where;
            } else {
                EXPECT_TRUE(closeToPrinted(g.getRTime(), row["rt_sec"]))
                    << where << ": " << g.getRTime() << " vs " << rt;
            }
            EXPECT_TRUE(closeToPrinted(g.getMZ(), row["prec_mz"])) << where << ": " << g.getMZ();
            // The reference writes 0 or less where no charge is known; the spectrum then has no
            // charge state at all.
            int z = std::stoi(row["prec_charge"]);
            if (z > 0) {
                ASSERT_EQ(g.sizeZ(), 1) << where;
                EXPECT_EQ(g.atZ(0).z, z) << where;
            } else {
                EXPECT_EQ(g.sizeZ(), 0) << where;
            }
            // The reference tools report CID for scans that name no method, or
            // map "HCID" to HCD; we take the file's own text, and only the five
            // known texts name a method.
            EXPECT_EQ(g.getActivationMethod(), fx::activationOf(row["act_text"])) << where;
            // An equal count is needed before the first and last peaks are compared, since the
            // tables give only the two ends of the list.
            ASSERT_EQ(g.size(), std::stoi(row["peak_count"])) << where;
            comparePeaks(g, row["first_peaks"], false, where);
            comparePeaks(g, row["last_peaks"], true, where);
            ++compared;
        }
    }
    // Without these floors the test would pass on a corpus whose tables were not found or held no
    // MS/MS scans.
    EXPECT_GE(files, 20);
    EXPECT_GT(compared, 500);
}

}  // namespace
