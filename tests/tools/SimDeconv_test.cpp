// Whole runs of the simulator's deconvolution mode, as a process:
// - the same seed gives the same bytes in every file, another seed others;
// - the mzML holds the MS1 and MS/MS scans in acquisition order and reads back
//   through our reader as the ms1 and ms2 files hold them;
// - every envelope of the truth whose base peak is visible and stands clear of
//   other peaks is in its scan's centroids within the stated m/z error;
// - profile scans are marked so and sampled on the instrument's grid;
// - the ZV file derived from the scans runs through the classic command.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Shell.h"
#include "TestFiles.h"

namespace {

using testsupport::commandLine;
using testsupport::shellStatus;
using testsupport::shellWord;

// Runs the simulator with args, writing prefix.*; false when it fails.
bool simulate(const std::string& prefix, const std::string& args) {
    return shellStatus(
               commandLine({TARVEX_SIM_EXE, args, "--out", shellWord(prefix), "2>/dev/null"})) == 0;
}

const char* const kOutputs[] = {".mzML",      ".ms1",          ".ms2",          ".zv",
                                ".truth.tsv", ".peptides.tsv", ".envelopes.tsv"};

// A tab-separated table with a header line, its cells by column name.
struct Table {
    std::map<std::string, size_t> column;
    std::vector<std::vector<std::string>> rows;
    const std::string& at(size_t row, const char* name) const { return rows[row][column.at(name)]; }
};

Table readTable(const std::string& path) {
    Table t;
    std::ifstream in(path);
    std::string line;
    auto split = [](const std::string& l) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream s(l);
        while (std::getline(s, cell, '\t')) cells.push_back(cell);
        return cells;
    };
    if (!std::getline(in, line)) return t;
    std::vector<std::string> head = split(line);
    for (size_t i = 0; i < head.size(); ++i) t.column[head[i]] = i;
    while (std::getline(in, line)) {
        t.rows.push_back(split(line));
        if (t.rows.back().size() != head.size()) ADD_FAILURE() << "short line: " << line;
    }
    return t;
}

class SimDeconvRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new testsupport::ScratchDir;
        ok = simulate(dir->path("run"), "--size deconv-small --seed 9");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok) << "the simulator failed"; }
    static std::string path(const char* suffix) { return dir->path("run") + suffix; }

    static testsupport::ScratchDir* dir;
    static bool ok;
};
testsupport::ScratchDir* SimDeconvRun::dir = nullptr;
bool SimDeconvRun::ok = false;

TEST_F(SimDeconvRun, SameSeedSameBytesOtherSeedOthers) {
    // Under the same name in other folders: the ZV file names the run after it.
    for (const char* folder : {"again", "other"})
        ASSERT_TRUE(std::filesystem::create_directory(dir->path(folder))) << folder;
    ASSERT_TRUE(simulate(dir->path("again/run"), "--size deconv-small --seed 9"));
    ASSERT_TRUE(simulate(dir->path("other/run"), "--size deconv-small --seed 10"));
    for (const char* suffix : kOutputs) {
        const std::string a = testsupport::readBytes(path(suffix));
        ASSERT_FALSE(a.empty()) << suffix;
        EXPECT_TRUE(a == testsupport::readBytes(dir->path("again/run") + suffix)) << suffix;
        EXPECT_FALSE(a == testsupport::readBytes(dir->path("other/run") + suffix)) << suffix;
    }
}

TEST_F(SimDeconvRun, MzmlHoldsTheScansOfTheTextFilesInAcquisitionOrder) {
    std::vector<Spectrum> all = testsupport::readSpectra(path(".mzML"), {MS1, MS2});
    std::vector<Spectrum> ms1 = testsupport::readSpectra(path(".ms1"));
    std::vector<Spectrum> ms2 = testsupport::readSpectra(path(".ms2"));
    ASSERT_EQ(ms1.size(), 60u);
    ASSERT_EQ(ms2.size(), 240u);
    ASSERT_EQ(all.size(), ms1.size() + ms2.size());
    size_t i1 = 0;
    size_t i2 = 0;
    long ms1Peaks = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        Spectrum& s = all[i];
        ASSERT_EQ(s.getScanNumber(), static_cast<int>(i) + 1);
        const bool isMs1 = s.getMsLevel() == 1;
        if (!isMs1) {
            ASSERT_EQ(s.getMsLevel(), 2) << i;
        }
        // The run opens with an MS1 scan.
        if (i == 0) {
            ASSERT_TRUE(isMs1);
        }
        ASSERT_LT(isMs1 ? i1 : i2, isMs1 ? ms1.size() : ms2.size()) << i;
        Spectrum& t = isMs1 ? ms1[i1++] : ms2[i2++];
        ASSERT_EQ(t.getScanNumber(), s.getScanNumber());
        // mzML times are read in seconds.
        EXPECT_NEAR(s.getRTime(), t.getRTime() * 60, 1e-3) << i;
        ASSERT_EQ(s.size(), t.size()) << "scan " << s.getScanNumber();
        for (int k = 0; k < s.size(); ++k) {
            ASSERT_EQ(s.at(k).mz, t.at(k).mz) << "scan " << s.getScanNumber() << " peak " << k;
            ASSERT_EQ(s.at(k).intensity, t.at(k).intensity) << "scan " << s.getScanNumber();
        }
        if (isMs1) {
            ms1Peaks += s.size();
        } else {
            EXPECT_NEAR(s.getMZ(), t.getMZ(), 1e-4) << i;
        }
    }
    EXPECT_EQ(i1, ms1.size());
    // A few hundred peaks in each MS1 scan.
    EXPECT_GT(ms1Peaks / 60, 200);
    EXPECT_LT(ms1Peaks / 60, 1000);
}

// The distance in ppm from mz to the nearest of the peaks (in m/z order).
double nearestPpm(const std::vector<Peak_T>& peaks, double mz) {
    auto it = std::lower_bound(peaks.begin(), peaks.end(), mz,
                               [](const Peak_T& p, double m) { return p.mz < m; });
    double best = 1e9;
    if (it != peaks.end()) best = std::fabs(it->mz - mz);
    if (it != peaks.begin()) best = std::min(best, std::fabs((it - 1)->mz - mz));
    return best / mz * 1e6;
}

TEST_F(SimDeconvRun, ClearEnvelopesAreInTheirScansWithinTheStatedError) {
    std::map<int, std::vector<Peak_T>> scans;
    std::map<int, float> times;
    for (Spectrum& s : testsupport::readSpectra(path(".ms1"))) {
        scans[s.getScanNumber()] = s.getPeaks();
        times[s.getScanNumber()] = s.getRTime();
    }
    const Table env = readTable(path(".envelopes.tsv"));
    ASSERT_GT(env.rows.size(), 1000u);
    // The default m/z error is 2 ppm, about one standard deviation.
    const double tolerance = 6 * 2.0;
    int clear = 0;
    int hidden = 0;
    int withoutMono = 0;
    int noise = 0;
    int charges[7] = {};
    for (size_t r = 0; r < env.rows.size(); ++r) {
        const int scan = std::atoi(env.at(r, "scan").c_str());
        ASSERT_EQ(scans.count(scan), 1u) << "not an MS1 scan: " << scan;
        EXPECT_NEAR(std::atof(env.at(r, "rtime_min").c_str()), times[scan], 1e-4);
        const int z = std::atoi(env.at(r, "charge").c_str());
        ASSERT_TRUE(z >= 1 && z <= 6) << r;
        ++charges[z];
        const double mono = std::atof(env.at(r, "mono_mass").c_str());
        const int base = std::atoi(env.at(r, "base_isotope").c_str());
        const double baseMz = std::atof(env.at(r, "base_peak_mz").c_str());
        EXPECT_NEAR(baseMz, (mono + base * 1.00335483 + z * 1.00727649) / z, 1e-4) << r;
        // The visible isotopes: as many as counted, ascending, the monoisotopic
        // peak among them exactly when said so.
        std::vector<int> visible;
        std::istringstream list(env.at(r, "visible"));
        std::string item;
        while (std::getline(list, item, ',')) visible.push_back(std::atoi(item.c_str()));
        ASSERT_EQ(visible.size(), std::stoul(env.at(r, "isotopes_visible"))) << r;
        ASSERT_FALSE(visible.empty());
        EXPECT_TRUE(std::is_sorted(visible.begin(), visible.end()));
        EXPECT_EQ(env.at(r, "mono_visible"), visible[0] == 0 ? "yes" : "no") << r;
        withoutMono += visible[0] != 0;
        noise += env.at(r, "source") == "noise";
        const std::string& overlap = env.at(r, "base_overlap");
        const bool baseVisible = std::count(visible.begin(), visible.end(), base) == 1;
        EXPECT_EQ(overlap == "-", !baseVisible) << r;
        if (!baseVisible || std::atof(overlap.c_str()) >= 0.05) {
            ++hidden;
            continue;
        }
        ++clear;
        EXPECT_LT(nearestPpm(scans[scan], baseMz), tolerance)
            << "scan " << scan << " envelope at " << baseMz << " charge " << z;
    }
    // Most envelopes stand clear; some lose their monoisotopic peak; noise
    // distributions and every charge occur.
    EXPECT_GT(clear, static_cast<int>(env.rows.size()) * 9 / 10);
    EXPECT_GT(hidden, 0);
    EXPECT_GT(withoutMono, 20);
    EXPECT_GT(noise, 20);
    for (int z = 1; z <= 6; ++z) EXPECT_GT(charges[z], 0) << z;
}

TEST(SimDeconv, ProfileScansAreMarkedAndSampledOnTheGrid) {
    testsupport::ScratchDir dir;
    const std::string prefix = dir.path("profile");
    ASSERT_TRUE(simulate(prefix,
                         "--size deconv-small --seed 4 --ms1 12 --spectra 24 "
                         "--ms1-peaks profile --resolution 30000"));
    const std::string xml = testsupport::readBytes(prefix + ".mzML");
    auto count = [&](const char* text) {
        size_t n = 0;
        for (size_t at = xml.find(text); at != std::string::npos; at = xml.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\"profile spectrum\""), 12u);
    EXPECT_EQ(count("\"centroid spectrum\""), 24u);
    std::vector<Spectrum> ms1 = testsupport::readSpectra(prefix + ".ms1");
    ASSERT_EQ(ms1.size(), 12u);
    for (Spectrum& s : ms1) {
        ASSERT_GT(s.size(), 1000);
        // Neighbouring points lie a grid step apart, an eighth of the peak
        // width m^1.5 / (R sqrt(400)), or farther where the signal gaps.
        int steps = 0;
        for (int i = 1; i < s.size(); ++i) {
            const double m = s.at(i - 1).mz;
            const double step = m * std::sqrt(m) / (30000 * 20.0) / 8;
            const double d = s.at(i).mz - m;
            ASSERT_GT(d, step - 1.1e-4) << "scan " << s.getScanNumber() << " at " << m;
            steps += std::fabs(d - step) < 1.1e-4;
        }
        EXPECT_GT(steps, s.size() * 8 / 10);
    }
}

TEST_F(SimDeconvRun, TheDerivedZvFileRunsThroughTheClassicCommand) {
    // The ZV scans are the MS1 scans.
    std::ifstream zv(path(".zv"));
    std::string line;
    std::vector<int> zvScans;
    while (std::getline(zv, line))
        if (line.size() > 2 && line[0] == 'S') zvScans.push_back(std::atoi(line.c_str() + 2));
    std::vector<int> ms1Scans;
    for (Spectrum& s : testsupport::readSpectra(path(".ms1")))
        ms1Scans.push_back(s.getScanNumber());
    EXPECT_EQ(zvScans, ms1Scans);

    const std::string pos = dir->path("pos.ms2");
    const std::string neg = dir->path("neg.ms2");
    ASSERT_EQ(shellStatus(commandLine({TARVEX_EXE, shellWord(path(".zv")), shellWord(path(".ms2")),
                                       shellWord(pos), shellWord(neg), ">/dev/null"})),
              0);
    // Most MS/MS scans picked on a peptide match it (those of the briefest
    // peptides, seen in a scan or two, cannot); no scan is lost.
    const Table truth = readTable(path(".truth.tsv"));
    std::map<int, bool> onPeptide;
    for (size_t r = 0; r < truth.rows.size(); ++r)
        onPeptide[std::atoi(truth.at(r, "scan").c_str())] = truth.at(r, "source") != "none";
    std::vector<Spectrum> matched = testsupport::readSpectra(pos);
    std::vector<Spectrum> unmatched = testsupport::readSpectra(neg);
    EXPECT_EQ(matched.size() + unmatched.size(), truth.rows.size());
    size_t picked = 0;
    size_t found = 0;
    for (auto& [scan, yes] : onPeptide) picked += yes;
    for (Spectrum& s : matched) found += onPeptide[s.getScanNumber()];
    EXPECT_GT(found, picked / 2);
}

}  // namespace
