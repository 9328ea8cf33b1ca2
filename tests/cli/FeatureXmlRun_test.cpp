// Whole runs from a featureXML file against the same run from a ZV file
// written to hold the same persistent peptides: the Pos and Neg files and the
// standard output must be the same, byte for byte.
//
// A ZV file's peptides go through the persistence search, a feature's do not.
// Each feature is therefore written as three scan blocks of its own: its first
// hull time, its position time and its last hull time, one peptide line in
// each, with its mass, charge and base peak, and intensities I/5, 3I/5, I/5
// for a feature of intensity I. The search joins exactly those three lines
// (the neighbouring features' masses lie far apart), and the record it builds
// has the feature's window, best retention time (the middle line is the most
// intense), mass, base peak and summed intensity, which are all that matching
// and the outputs use. Its best intensity is 3/5 of the feature's, for every
// feature alike, so where the matcher weighs two peptides' best intensities
// against each other it decides the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Shell.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

using testsupport::shellStatus;
using testsupport::shellWord;

// Not work/featurexml: the golden case of that name empties its own folder there.
const fs::path kWork = fs::path(TARVEX_BINARY_DIR) / "tests" / "cli" / "work" / "featurexml_runs";

// The shortest text that reads back to the same value.
template <class T>
std::string exact(T v) {
    char b[64];
    return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}

struct Point {
    double rt;  // seconds
    double mz;
};

struct Trace {
    std::vector<Point> hull;
    double intensity;
    double centroid;
};

struct Feat {
    double rt;  // seconds
    double mz;
    double intensity;  // a multiple of 5, exact in a float
    int charge;
    std::vector<Trace> traces;
    bool traceParams;  // masstrace_intensity and masstrace_centroid_mz given
};

// The window the hulls give (the position alone without hulls), seconds.
std::pair<double, double> window(const Feat& f) {
    std::pair<double, double> w{f.rt, f.rt};
    bool first = true;
    for (const Trace& t : f.traces) {
        for (const Point& p : t.hull) {
            w.first = first ? p.rt : std::min(w.first, p.rt);
            w.second = first ? p.rt : std::max(w.second, p.rt);
            first = false;
        }
    }
    return w;
}

double rtLow(const Feat& f) {
    return window(f).first;
}

double rtHigh(const Feat& f) {
    return window(f).second;
}

double monoMass(const Feat& f) {
    return (f.mz - 1.00727649) * f.charge;
}

// The base isotope peak as documented: the centroid of the most intense
// trace, else one isotope further per 1750 Da of mass.
double basePeak(const Feat& f) {
    if (f.traceParams) {
        size_t best = 0;
        for (size_t t = 1; t < f.traces.size(); ++t)
            if (f.traces[t].intensity > f.traces[best].intensity) best = t;
        return f.traces[best].centroid;
    }
    const double steps = monoMass(f) / 1750.0;
    const size_t k = steps >= 1.0 ? static_cast<size_t>(steps) : 0;
    return f.mz + static_cast<double>(k) * 1.0033548 / f.charge;
}

// Features of increasing mass (no two within reach of the finder's tolerance),
// a few of them contaminants, below the mass range or of charge 0.
std::vector<Feat> makeFeatures(std::mt19937_64& rng) {
    std::vector<Feat> out;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double mass = 450.0;
    for (int k = 0; k < 60; ++k) {
        mass += 20.0 + 60.0 * u(rng);
        Feat f;
        f.charge = k % 11 == 5 ? 0 : 1 + k % 5;
        const int z = f.charge > 0 ? f.charge : 2;
        f.mz = std::round((mass / z + 1.00727649) * 1e4) / 1e4;
        f.intensity = 5.0 * std::round(1000 + 100000 * u(rng));
        const double start = 30.0 + 1500.0 * u(rng);
        // A contaminant now and then, elution over more than two minutes.
        const double width = k % 13 == 7 ? 200.0 + 100 * u(rng) : 10.0 + 80.0 * u(rng);
        f.rt = std::round((start + width * (0.3 + 0.4 * u(rng))) * 100) / 100;
        // Now and then a feature without hulls: its position is its window.
        const int traces = k % 17 == 3 ? 0 : 1 + k % 4;
        f.traceParams = traces > 0 && k % 3 != 0;
        for (int t = 0; t < traces; ++t) {
            Trace tr;
            const double iso = f.mz + t * 1.0033548 / z;
            tr.centroid = std::round(iso * 1e5) / 1e5;
            tr.intensity = std::round(1000 + 9000 * u(rng));
            const int points = 2 + k % 5;
            for (int p = 0; p < points; ++p) {
                const double at = std::round((start + width * p / (points - 1)) * 1000) / 1000;
                const double t0 = at - (t == 0 ? 0.0 : 2.0 * u(rng));
                tr.hull.push_back({std::round(t0 * 1000) / 1000, iso + 0.002 * (u(rng) - 0.5)});
            }
            f.traces.push_back(tr);
        }
        out.push_back(f);
    }
    // Twins at the end, far from their originals in the ZV file's scan order:
    // the same m/z at the same charge (one match merged from two peptides,
    // the more intense kept) or at another charge (two charge states).
    const size_t originals = out.size();
    for (size_t k = 0; k < originals; k += 4) {
        if (out[k].charge < 1) continue;
        Feat t = out[k];
        if (k % 8 == 0) {
            t.mz += 0.0003;
        } else {
            t.charge = t.charge == 1 ? 2 : t.charge - 1;
        }
        t.intensity = 5.0 * std::round(1000 + 100000 * u(rng));
        t.rt += 3.0;
        for (Trace& tr : t.traces) {
            for (Point& pt : tr.hull) pt.rt += 5.0;
            tr.intensity = std::round(1000 + 9000 * u(rng));
        }
        out.push_back(t);
    }
    return out;
}

std::string featureXml(const std::vector<Feat>& feats) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<featureMap version=\"1.9\" "
        "id=\"fm_1\">\n\t<featureList count=\"" +
        std::to_string(feats.size()) + "\">\n";
    int id = 0;
    for (const Feat& f : feats) {
        x += "\t\t<feature id=\"f_" + std::to_string(++id) + "\">\n\t\t\t<position dim=\"0\">" +
             exact(f.rt) + "</position>\n\t\t\t<position dim=\"1\">" + exact(f.mz) +
             "</position>\n\t\t\t<intensity>" + exact(f.intensity) +
             "</intensity>\n\t\t\t<overallquality>0.5</overallquality>\n\t\t\t<charge>" +
             std::to_string(f.charge) + "</charge>\n";
        for (size_t t = 0; t < f.traces.size(); ++t) {
            x += "\t\t\t<convexhull nr=\"" + std::to_string(t) + "\">\n";
            for (const Point& p : f.traces[t].hull)
                x += "\t\t\t\t<pt x=\"" + exact(p.rt) + "\" y=\"" + exact(p.mz) + "\" />\n";
            x += "\t\t\t</convexhull>\n";
        }
        if (f.traceParams) {
            std::string in = "[", mz = "[";
            for (size_t t = 0; t < f.traces.size(); ++t) {
                in += (t ? ", " : "") + exact(f.traces[t].intensity);
                mz += (t ? ", " : "") + exact(f.traces[t].centroid);
            }
            x += "\t\t\t<UserParam type=\"floatList\" name=\"masstrace_intensity\" value=\"" + in +
                 "]\"/>\n\t\t\t<UserParam type=\"floatList\" name=\"masstrace_centroid_mz\" "
                 "value=\"" +
                 mz + "]\"/>\n";
        }
        x += "\t\t</feature>\n";
    }
    return x + "\t</featureList>\n</featureMap>\n";
}

// Three scan blocks per charged feature (see the top of the file).
std::string zvFile(const std::vector<Feat>& feats) {
    std::string z;
    int scan = 0;
    for (const Feat& f : feats) {
        if (f.charge < 1) continue;
        const float times[3] = {static_cast<float>(rtLow(f) / 60.0),
                                static_cast<float>(f.rt / 60.0),
                                static_cast<float>(rtHigh(f) / 60.0)};
        const double shares[3] = {f.intensity / 5, 3 * f.intensity / 5, f.intensity / 5};
        for (int k = 0; k < 3; ++k) {
            z += "S\t" + std::to_string(++scan) + "\t" + exact(times[k]) + "\trun.RAW\n";
            z += "P\t" + exact(monoMass(f)) + "\t" + std::to_string(f.charge) + "\t" +
                 exact(static_cast<float>(shares[k])) + "\t" + exact(basePeak(f)) +
                 "\t100.0-101.0\t0.01\tnone\t0.9\n";
        }
    }
    return z;
}

// MS/MS spectra aimed at the features (at the base peak, at the
// monoisotopic peak, at times in and around the window) and between them.
std::string ms2File(const std::vector<Feat>& feats, std::mt19937_64& rng) {
    struct Spec {
        double rt;  // minutes
        double mz;
    };
    std::vector<Spec> specs;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (const Feat& f : feats) {
        const double lo = rtLow(f) / 60.0, hi = rtHigh(f) / 60.0;
        for (double at : {lo - 0.7, lo - 0.2, (lo + hi) / 2, hi + 0.3, hi + 0.8}) {
            specs.push_back({at, basePeak(f) * (1 + 4e-6 * (u(rng) - 0.5))});
            specs.push_back({at, f.mz + 0.02});
        }
    }
    for (int k = 0; k < 200; ++k) specs.push_back({0.5 + 27 * u(rng), 300 + 1700 * u(rng)});
    std::sort(specs.begin(), specs.end(), [](const Spec& a, const Spec& b) { return a.rt < b.rt; });
    std::string m = "H\tExtractor\tFeatureXmlRun_test\n";
    char line[128];
    int scan = 0;
    for (const Spec& s : specs) {
        if (s.rt <= 0) continue;
        ++scan;
        std::snprintf(line, sizeof line, "S\t%d\t%d\t%.5f\nI\tRTime\t%.4f\nZ\t2\t%.5f\n", scan,
                      scan, s.mz, s.rt, 2 * s.mz - 1.00727649);
        m += line;
        m += "150.1 20\n300.2 45.5\n600.3 12\n";
    }
    return m;
}

struct RunResult {
    int status;
    std::string out, err, pos, neg;
};

RunResult tarvex(const fs::path& dir, const std::string& flags, const fs::path& peps,
                 const fs::path& data, const std::string& tag) {
    const fs::path pos = dir / (tag + ".pos.ms2"), neg = dir / (tag + ".neg.ms2");
    const fs::path out = dir / (tag + ".stdout"), err = dir / (tag + ".stderr");
    RunResult r;
    r.status = shellStatus(std::string(TARVEX_EXE) + " " + flags + " " + shellWord(peps) + " " +
                           shellWord(data) + " " + shellWord(pos) + " " + shellWord(neg) + " >" +
                           shellWord(out) + " 2>" + shellWord(err));
    r.out = testsupport::readBytes(out.string());
    r.err = testsupport::readBytes(err.string());
    r.pos = testsupport::readBytes(pos.string());
    r.neg = testsupport::readBytes(neg.string());
    return r;
}

TEST(FeatureXmlRun, SameOutputsAsTheZVOfTheSamePeptides) {
    const fs::path dir = kWork / "same";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::mt19937_64 rng(17);
    const std::vector<Feat> feats = makeFeatures(rng);
    const fs::path fx = dir / "run.featureXML", zv = dir / "run.zv", data = dir / "run.ms2";
    std::ofstream(fx) << featureXml(feats);
    std::ofstream(zv) << zvFile(feats);
    std::ofstream(data) << ms2File(feats, rng);
    size_t uncharged = 0;
    for (const Feat& f : feats) uncharged += f.charge < 1;

    for (const char* flags : {"", "-e -p 5", "-c 3 -n 400 -t 0.2 --keep-charges"}) {
        SCOPED_TRACE(flags);
        const RunResult a = tarvex(dir, flags, fx, data, "fx");
        const RunResult b = tarvex(dir, flags, zv, data, "zv");
        ASSERT_EQ(a.status, 0) << a.out << a.err;
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        EXPECT_EQ(a.out, b.out);
        EXPECT_TRUE(a.pos == b.pos) << "Pos files differ";
        EXPECT_TRUE(a.neg == b.neg) << "Neg files differ";
        EXPECT_EQ(a.err, "tarvex: warning: " + fx.string() + ": " + std::to_string(uncharged) +
                             " of " + std::to_string(feats.size()) +
                             " features have charge 0 and are not used\n");
        // Matches, contaminants and masses out of range all took part.
        EXPECT_NE(a.pos.find("\nS\t"), std::string::npos);
        EXPECT_EQ(a.out.find("Persistent PIDs: " + std::to_string(feats.size() - uncharged) + "\n"),
                  a.out.find("Persistent PIDs: "))
            << a.out;
        EXPECT_EQ(a.out.find("\n0 scans had multiple possible parental distributions."),
                  std::string::npos);
        EXPECT_EQ(a.out.find("After removing contaminants: " +
                             std::to_string(feats.size() - uncharged) + "\n"),
                  std::string::npos);
    }
}

// The same features gzip-compressed give the same run; a damaged or cut copy
// ends it with one line naming the file and an offset, and no output file.
TEST(FeatureXmlRun, GzipAndDamage) {
    const fs::path dir = kWork / "gzip";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::mt19937_64 rng(5);
    const std::vector<Feat> feats = makeFeatures(rng);
    const std::string xml = featureXml(feats);
    const fs::path fx = dir / "run.featureXML", data = dir / "run.ms2";
    std::ofstream(fx) << xml;
    std::ofstream(data) << ms2File(feats, rng);
    ASSERT_EQ(
        shellStatus("gzip -c " + shellWord(fx) + " > " + shellWord(dir / "run.featureXML.gz")), 0);
    const RunResult plain = tarvex(dir, "", fx, data, "plain");
    const RunResult packed = tarvex(dir, "", dir / "run.featureXML.gz", data, "packed");
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(packed.status, 0) << packed.out;
    EXPECT_TRUE(plain.pos == packed.pos);
    EXPECT_TRUE(plain.neg == packed.neg);

    const size_t cut = xml.size() / 2;
    std::ofstream(dir / "cut.featureXML") << xml.substr(0, cut);
    std::string bad = xml;
    bad.replace(xml.find("<intensity>", cut) + 11, 1, "x");
    std::ofstream(dir / "bad.featureXML") << bad;
    for (const char* name : {"cut.featureXML", "bad.featureXML"}) {
        SCOPED_TRACE(name);
        const RunResult r = tarvex(dir, "", dir / name, data, "failed");
        EXPECT_EQ(r.status, 1);
        const std::string line = "Cannot read " + (dir / name).string() + ": ";
        ASSERT_NE(r.out.find(line), std::string::npos) << r.out;
        const std::string said = r.out.substr(r.out.find(line));
        EXPECT_NE(said.find(" at byte "), std::string::npos);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(fs::exists(dir / "failed.pos.ms2"));
        EXPECT_FALSE(fs::exists(dir / "failed.neg.ms2"));
    }
}

}  // namespace
