// Reading mzXML, mzData and mzML files in file order with the read-ahead
// against reading them without: every read of generated, damaged and corpus
// files must answer the same, field by field, with the same progress, end
// state and messages after each read, at several piece sizes.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BudgetScope.h"
#include "MSReader.h"
#include "MzmlFixtures.h"
#include "RampFixtures.h"
#include "SpectrumFileTest.h"
#include "WorkerPool.h"

namespace {

using sftest::TempPath;

// Read-ahead options for the readers of one scope, and the thread budget
// (0: the default) meanwhile.
struct AheadSetting {
    AheadSetting(int scans, int64_t peaks, unsigned threads, int64_t from = 0,
                 int64_t peakLimit = MSReadOptions().peakLimit)
        : budgetScope(threads) {
        options.xmlPieceScans = scans;
        options.xmlPiecePeaks = peaks;
        options.xmlAheadFrom = from;
        options.peakLimit = peakLimit;
    }
    MSReadOptions options;
    testsupport::BudgetScope budgetScope;
};

// What one read left behind. The spectrum is held by value because the trace loop reuses a single
// Spectrum for every read.
struct Step {
    bool ok;
    Spectrum s;
    int percent;
    ReadEnd end;
};

// Reads in file order (by number where `searches` has a non-zero entry at
// that read), then once more past the end; the messages of all reads, and
// how many pieces were read ahead.
struct Trace {
    std::vector<Step> steps;
    std::string messages;
    uint64_t pieces = 0;
};

Trace readTrace(const std::string& path, const MSReadOptions& opt,
                const std::vector<MSSpectrumType>& filter, const std::vector<int>& searches) {
    Trace t;
    MSReader r;
    r.setReadOptions(opt);
    std::vector<MSSpectrumType> f = filter;
    r.setFilter(f);
    Spectrum s;
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < 100000; i++) {
        const int scan = i < searches.size() ? searches[i] : 0;
        const bool ok = r.readFile(i == 0 ? path.c_str() : nullptr, s, scan);
        t.steps.push_back({ok, s, r.getPercent(), r.lastReadEnd()});
        if (scan == 0 && (!ok || r.lastReadEnd() != ReadEnd::None)) break;
    }
    const bool ok = r.readFile(nullptr, s, 0);
    t.steps.push_back({ok, s, r.getPercent(), r.lastReadEnd()});
    t.messages = testing::internal::GetCapturedStderr();
    t.pieces = r.piecesReadAhead();
    return t;
}

void expectSameTrace(Trace& a, Trace& b, const std::string& what) {
    // ASSERT leaves just this helper, so the caller still goes on to its remaining piece sizes and
    // budgets. The step counts must match first, because the loop below indexes both traces by the
    // same number.
    ASSERT_EQ(a.steps.size(), b.steps.size()) << what;
    for (size_t i = 0; i < a.steps.size(); i++) {
        Step& x = a.steps[i];
        Step& y = b.steps[i];
        ASSERT_EQ(x.ok, y.ok) << what << " read " << i;
        // An empty string from firstDifference means the spectra agree; otherwise the failure text
        // names the field. The first unequal read ends the comparison, so the report points at
        // where the two ways part.
        ASSERT_EQ(sftest::firstDifference(x.s, y.s), "") << what << " read " << i;
        ASSERT_EQ(x.percent, y.percent) << what << " read " << i;
        ASSERT_EQ(x.end, y.end) << what << " read " << i;
    }
    EXPECT_EQ(a.messages, b.messages) << what;
}

const std::vector<MSSpectrumType> kMs2{MS2};
const std::vector<MSSpectrumType> kAll{MS1, MS2, MS3};

// The file at path read without the read-ahead, then with it at several piece
// sizes and budgets (one thread among them: the pool then reads each piece
// where it is handed over); the messages of the read without it, and the
// pieces read ahead in all.
struct Compared {
    std::string messages;
    uint64_t pieces = 0;
};

Compared compareFileBothWays(const std::string& path, const std::string& what,
                             const std::vector<MSSpectrumType>& filter = kMs2,
                             const std::vector<int>& searches = {},
                             int64_t peakLimit = MSReadOptions().peakLimit) {
    Compared c;
    Trace seq;
    {
        AheadSetting set(64, int64_t{1} << 21, 1, INT64_MAX, peakLimit);
        seq = readTrace(path, set.options, filter, searches);
    }
    const struct {
        int scans;
        int64_t peaks;
    } sizes[] = {{1, 1}, {3, 1 << 21}, {7, 40}, {64, 1 << 21}};
    for (const auto& z : sizes) {
        for (unsigned threads : {1u, 2u, 4u}) {
            AheadSetting set(z.scans, z.peaks, threads, 0, peakLimit);
            Trace par = readTrace(path, set.options, filter, searches);
            expectSameTrace(seq, par,
                            what + " scans " + std::to_string(z.scans) + " peaks " +
                                std::to_string(z.peaks) + " threads " + std::to_string(threads));
            c.pieces += par.pieces;
        }
    }
    c.messages = seq.messages;
    return c;
}

Compared compareBothWays(const std::string& text, const char* ext, const std::string& what,
                         const std::vector<MSSpectrumType>& filter = kMs2,
                         const std::vector<int>& searches = {},
                         int64_t peakLimit = MSReadOptions().peakLimit) {
    TempPath path(ext);
    sftest::writeAll(path.str(), text);
    return compareFileBothWays(path.str(), what, filter, searches, peakLimit);
}

// The m/z values run from 100 to about 1130.9 (100 + 99999 / 97) and the intensities are whole
// numbers from 0 to 9999. The peaks come out unsorted and may repeat.
std::vector<std::pair<double, double>> somePeaks(std::mt19937& rng, int n) {
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < n; i++)
        p.emplace_back(100 + static_cast<double>(rng() % 100000) / 97, rng() % 10000);
    return p;
}

// An mzXML run: MS1 scans with MS2 and MS3 scans after or nested inside them,
// 32- or 64-bit, plain or zlib peaks.
std::string generateMzXML(unsigned seed, int scans, fx::Index index = fx::Index::Right) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so pick(4) == 0 holds about one time in four. The same generator feeds the
    // peaks, so adding or removing a draw changes everything generated after it for that seed.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<fx::Scan> list;
    int num = 1;
    while (num <= scans) {
        fx::Scan s;
        s.num = num++;
        // About a quarter are MS1; of the rest, one in six is MS3, as the comparison adds 0 or 1
        // to level 2.
        s.msLevel = pick(4) == 0 ? 1 : 2 + (pick(6) == 0);
        // The number has already been advanced here, so scan 1 gets a time of 6 point something
        // seconds.
        s.rt = "PT" + std::to_string(num * 3) + "." + std::to_string(pick(10)) + "S";
        if (s.msLevel > 1)
            s.precursors.push_back({std::to_string(400 + pick(800)) + ".25",
                                    pick(3) == 0 ? "" : std::to_string(1 + pick(4)),
                                    pick(2) == 0 ? "CID" : "HCD"});
        // A fifth of the scans are made empty on purpose, so scans without peaks turn up often and
        // not just when pick(300) gives 0.
        s.peaks = somePeaks(rng, pick(5) == 0 ? 0 : pick(300));
        s.precision = pick(2) == 0 ? 32 : 64;
        s.zlib = pick(2) == 0;
        if (s.msLevel == 1) {
            // Up to two nested scans take their numbers from the same counter as the outer loop.
            // Numbers therefore keep rising in file order, and the limit check keeps the total at
            // exactly the requested count.
            for (int k = pick(3); k > 0 && num <= scans; k--) {
                fx::Scan c;
                c.num = num++;
                c.precursors.push_back({"555.5", "2", ""});
                c.peaks = somePeaks(rng, pick(50));
                c.zlib = pick(2) == 0;
                s.children.push_back(c);
            }
        }
        list.push_back(s);
    }
    return fx::mzXML(list, index);
}

std::string generateMzML(unsigned seed, int spectra, mzfx::MzIndex index = mzfx::MzIndex::Right) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<mzfx::MzSpec> list;
    for (int i = 1; i <= spectra; i++) {
        mzfx::MzSpec s;
        s.id = "controllerType=0 controllerNumber=1 scan=" + std::to_string(i);
        s.level = pick(4) == 0 ? 1 : 2;
        s.rt = std::to_string(i * 2) + "." + std::to_string(pick(100));
        s.charge = pick(3) == 0 ? "" : std::to_string(1 + pick(4));
        const int n = pick(200);
        std::vector<double> mz, in;
        for (const auto& p : somePeaks(rng, n)) {
            mz.push_back(p.first);
            in.push_back(p.second);
        }
        // Both arrays come from the same peak list, so their lengths agree. Compression is
        // switched for both together, while the 32-bit type is set for intensities alone, which
        // gives spectra with mixed precision.
        s.mz = mzfx::arr(mz);
        s.in = mzfx::arr(in);
        if (pick(2) == 0) s.mz.comp = s.in.comp = "MS:1000574";  // zlib
        if (pick(2) == 0) s.in.type = "MS:1000521";              // 32-bit
        list.push_back(s);
    }
    return mzfx::mzml(list, index);
}

TEST(XmlAhead, GeneratedFilesReadTheSameBothWays) {
    uint64_t pieces = 0;
    for (unsigned seed = 1; seed <= 12; seed++) {
        const int n = 1 + static_cast<int>(seed % 5) * 23;
        const std::string what = "seed " + std::to_string(seed);
        pieces += compareBothWays(generateMzXML(seed, n), ".mzXML", what + " mzXML").pieces;
        pieces += compareBothWays(generateMzML(seed, n), ".mzML", what + " mzML").pieces;
    }
    compareBothWays(generateMzXML(50, 60), ".mzXML", "mzXML every level", kAll);
    compareBothWays(generateMzML(51, 60), ".mzML", "mzML every level", kAll);
    compareBothWays(generateMzXML(52, 60, fx::Index::None), ".mzXML", "mzXML without index");
    compareBothWays(generateMzXML(53, 60, fx::Index::OffByOne), ".mzXML", "mzXML stale index");
    compareBothWays(generateMzML(54, 60, mzfx::MzIndex::None), ".mzML", "mzML without index");
    std::vector<fx::Spec> spectra;
    for (int i = 1; i <= 50; i++) {
        fx::Spec s;
        s.id = i;
        s.msLevel = i % 3 == 0 ? 1 : 2;
        s.precursorMz = "612.5";
        s.charges = {"2"};
        s.peaks = {{100.5 + i, 10}, {200.25, 20.5 * i}};
        s.precision = i % 2 == 0 ? 64 : 32;
        spectra.push_back(s);
    }
    pieces += compareBothWays(fx::mzData(spectra), ".mzData", "mzData").pieces;
    EXPECT_GT(pieces, 0u);  // the read-ahead did read
}

// Cut short anywhere, or damaged in one scan: the same spectra before the
// damage, the same message at the same read, the same end.
TEST(XmlAhead, DamagedAndCutFilesReadTheSameBothWays) {
    for (const std::string ext : {".mzXML", ".mzML"}) {
        const std::string whole = ext == ".mzXML" ? generateMzXML(7, 80) : generateMzML(7, 80);
        const std::string elem = ext == ".mzXML" ? "<scan " : "<spectrum ";
        for (size_t cut : {whole.size() / 3, whole.size() / 2 + 17})
            EXPECT_NE(compareBothWays(whole.substr(0, cut), ext.c_str(),
                                      ext + " cut at " + std::to_string(cut), kAll)
                          .messages,
                      "");
        // Past the last scan: the index or the closing tags are cut.
        compareBothWays(whole.substr(0, whole.size() - 40), ext.c_str(), ext + " cut late", kAll);
        // Bad base64 in a scan half-way through.
        std::string bad = whole;
        const size_t at = bad.find(ext == ".mzXML" ? "<peaks" : "<binary>", bad.size() / 2);
        ASSERT_NE(at, std::string::npos);
        bad[bad.find('>', at) + 3] = '!';
        EXPECT_NE(compareBothWays(bad, ext.c_str(), ext + " bad base64", kAll).messages, "");
        // A tag broken inside a scan half-way through.
        std::string broken = whole;
        const size_t open = broken.find(elem, broken.size() / 2);
        ASSERT_NE(open, std::string::npos);
        broken.insert(broken.find('>', open) + 1, "<oops");
        EXPECT_NE(compareBothWays(broken, ext.c_str(), ext + " broken tag", kAll).messages, "");
    }
}

TEST(XmlAhead, PeakLimitAndSearchesBothWays) {
    const std::string xml = generateMzXML(11, 90);
    const std::string ml = generateMzML(11, 90);
    EXPECT_NE(compareBothWays(xml, ".mzXML", "mzXML peak limit", kMs2, {}, 150).messages, "");
    EXPECT_NE(compareBothWays(ml, ".mzML", "mzML peak limit", kMs2, {}, 150).messages, "");
    // In order, a search by number, then in order again from there.
    std::vector<int> searches(30, 0);
    searches[12] = 40;
    searches[13] = 5;
    compareBothWays(xml, ".mzXML", "mzXML searches", kMs2, searches);
    compareBothWays(ml, ".mzML", "mzML searches", kMs2, searches);
}

// Reads by number naming the file (which opens it again) while reading ahead
// and after, each followed by reads in order: the same as without it.
TEST(XmlAhead, ReadsByNumberWithTheNameMidWay) {
    for (const std::string ext : {".mzXML", ".mzML"}) {
        TempPath path(ext);
        sftest::writeAll(path.str(),
                         ext == ".mzXML" ? generateMzXML(41, 90) : generateMzML(41, 90));
        // (by name, scan number) of each read; 0 reads in order.
        const std::vector<std::pair<bool, int>> reads = {
            {true, 0},  {false, 0}, {false, 0},  {true, 60}, {false, 0}, {false, 0},
            {true, 12}, {false, 0}, {false, 77}, {false, 0}, {true, 0},  {false, 0}};
        auto run = [&](const MSReadOptions& opt) {
            MSReader r;
            r.setReadOptions(opt);
            r.setFilter(MS2);
            Spectrum s;
            std::vector<std::pair<int, int>> got;  // scan number, progress
            for (const auto& [byName, scan] : reads) {
                r.readFile(byName ? path.c_str() : nullptr, s, scan);
                got.emplace_back(s.getScanNumber(), r.getPercent());
            }
            if (opt.xmlAheadFrom == 0) {
                EXPECT_GT(r.piecesReadAhead(), 0u);
            }
            return got;
        };
        std::vector<std::pair<int, int>> seq;
        {
            AheadSetting set(64, 1 << 21, 1, INT64_MAX);
            seq = run(set.options);
        }
        for (unsigned threads : {1u, 3u}) {
            AheadSetting set(3, 1 << 21, threads);
            EXPECT_EQ(run(set.options), seq) << ext << " threads " << threads;
        }
    }
}

TEST(XmlAhead, FilterChangedMidWay) {
    TempPath path(".mzXML");
    sftest::writeAll(path.str(), generateMzXML(21, 120));
    auto run = [&](const MSReadOptions& opt) {
        MSReader r;
        r.setReadOptions(opt);
        r.setFilter(MS2);
        Spectrum s;
        std::vector<int> scans;
        for (int i = 0; i < 500 && r.readFile(i == 0 ? path.c_str() : nullptr, s); i++) {
            scans.push_back(s.getScanNumber());
            if (i == 10) r.setFilter(MS1);  // MS1 only from here
        }
        return scans;
    };
    std::vector<int> seq;
    {
        AheadSetting set(64, 1 << 21, 1, INT64_MAX);
        seq = run(set.options);
    }
    AheadSetting set(5, 1 << 21, 3);
    EXPECT_EQ(run(set.options), seq);
}

// Without pool threads the pieces are read where they are handed over.
TEST(XmlAhead, BudgetOfOneReadsOnTheCallingThread) {
    TempPath path(".mzML");
    sftest::writeAll(path.str(), generateMzML(3, 50));
    AheadSetting set(2, 1 << 21, 1);
    EXPECT_GT(readTrace(path.str(), set.options, kMs2, {}).pieces, 0u);
    EXPECT_EQ(workers::poolThreads(), 0u);
}

// A gzip input is indexed by one pass and then read forward on the calling
// thread: the same reads either way, and no piece read ahead.
TEST(XmlAhead, GzipInputsReadOnTheCallingThread) {
    for (const std::string ext : {".mzXML.gz", ".mzML.gz"}) {
        const std::string text = ext == ".mzXML.gz" ? generateMzXML(31, 70) : generateMzML(31, 70);
        TempPath path(ext);
        gzFile gz = gzopen(path.c_str(), "wb");
        ASSERT_NE(gz, nullptr);
        ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())),
                  static_cast<int>(text.size()));
        ASSERT_EQ(gzclose(gz), Z_OK);
        const Compared c = compareFileBothWays(path.str(), ext);
        EXPECT_EQ(c.messages, "") << ext;
        EXPECT_EQ(c.pieces, 0u) << ext;
        EXPECT_GT(readTrace(path.str(), MSReadOptions(), kMs2, {}).steps.size(), 20u) << ext;
    }
}

TEST(XmlAhead, CorpusFilesReadTheSameBothWays) {
    const std::string dir = fx::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "no corpus folder beside the source tree";
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string name = e.path().filename().string();
        std::string lower;
        // The cast matters because tolower is undefined for negative values other than EOF, which
        // a plain char can hold in a non-ASCII name.
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool xml = lower.ends_with(".mzml") || lower.ends_with(".mzxml") ||
                         lower.ends_with(".mzdata") || lower.ends_with(".mzdata.xml");
        // Files over 64 MiB are left out, since each file is read nine times: once as the baseline
        // and eight times with the read-ahead.
        if (!xml || e.file_size() > (size_t{64} << 20)) continue;
        compareFileBothWays(e.path().string(), e.path().string(), kAll);
        ++files;
    }
    // A corpus folder without a single usable file fails here instead of passing with nothing
    // compared.
    EXPECT_GT(files, 0);
}

}  // namespace
