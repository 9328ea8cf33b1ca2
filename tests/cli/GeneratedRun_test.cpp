// Whole runs on generated data: the simulator writes a run, tarvex matches it as
// a separate process, and the outputs are read back with the library.
// - Every MS/MS spectrum of the input appears exactly once in Pos or Neg, in input
//   order within each file; Neg spectra are the input unchanged, Pos spectra keep
//   their peaks and carry the new charge states; the statistics add up.
// - The same run given as mzXML (retention times in seconds) matches like its
//   ms2 twin.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "MSReader.h"
#include "ReadAll.h"
#include "Shell.h"

namespace fs = std::filesystem;

namespace {

using testsupport::commandLine;
using testsupport::shellStatus;
using testsupport::shellWord;

const fs::path kWork = fs::path(TARVEX_BINARY_DIR) / "tests" / "cli" / "work" / "generated";

std::string slurp(const fs::path& p) {
    return testsupport::readBytes(p.string());
}

// The number printed in front of the given text in the tool's output, or -1.
int statistic(const std::string& out, const std::string& text) {
    size_t at = out.find(text);
    if (at == std::string::npos) return -1;
    // rfind returns npos when the hit is on the first line of the output; the next step turns that
    // into offset 0.
    size_t start = out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return std::atoi(out.c_str() + start);
}

// The fatal size check leaves only this helper, and the calling test goes on. It has to come
// first, because the loop uses the index of one spectrum on both.
void expectSamePeaks(Spectrum& a, Spectrum& b, int scan) {
    ASSERT_EQ(a.size(), b.size()) << "scan " << scan;
    for (int i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a.at(i).mz, b.at(i).mz, 1e-4) << "scan " << scan << " peak " << i;
        // The fixed part leaves room for intensities rounded to one decimal (at most 0.05 off),
        // the relative part for large values: at 1e6 the allowance is 1.051.
        EXPECT_NEAR(a.at(i).intensity, b.at(i).intensity, 0.051 + 1e-6 * a.at(i).intensity)
            << "scan " << scan << " peak " << i;
    }
}

struct Truth {
    bool fromPeptide = false;
};

// Drops the header line, then takes the fourth whitespace-separated column as the source; further
// columns are ignored. A file that cannot be opened gives an empty map.
std::map<int, Truth> readTruth(const fs::path& p) {
    std::map<int, Truth> t;
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        int scan;
        double rt, mz;
        std::string source;
        f >> scan >> rt >> mz >> source;
        t[scan].fromPeptide = source == "peptide";
    }
    return t;
}

// A small mzXML writer for the twin test: 32-bit network-order peaks, no index.
std::string base64(const std::vector<unsigned char>& d) {
    static const char* tab = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size, not i < size - 2, since the unsigned subtraction would wrap on
    // empty input. Three bytes become four 6-bit characters (77, 97, 110 give "TWFu"), and i ends
    // at the first byte not yet encoded.
    for (; i + 2 < d.size(); i += 3) {
        uint32_t v = (uint32_t{d[i]} << 16) | (uint32_t{d[i + 1]} << 8) | d[i + 2];
        for (int k = 3; k >= 0; --k) out += tab[(v >> (6 * k)) & 63];
    }
    // One byte left over fills two characters and two pads (77 gives "TQ=="), two bytes fill three
    // and one pad (77, 97 give "TWE="). A peak takes 8 bytes, so both cases occur, depending on
    // the peak count.
    if (i + 1 == d.size()) {
        uint32_t v = uint32_t{d[i]} << 16;
        out += tab[(v >> 18) & 63];
        out += tab[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == d.size()) {
        uint32_t v = (uint32_t{d[i]} << 16) | (uint32_t{d[i + 1]} << 8);
        out += tab[(v >> 18) & 63];
        out += tab[(v >> 12) & 63];
        out += tab[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Copies the bits of the float and shifts out the highest byte first, so the result does not
// depend on the host's byte order: 1.0f gives 3F 80 00 00.
void putBE(std::vector<unsigned char>& d, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int k = 3; k >= 0; --k) d.push_back(static_cast<unsigned char>(u >> (8 * k)));
}

void writeMzXML(const fs::path& p, std::vector<Spectrum>& spectra) {
    std::ofstream o(p);
    o << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
         "<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.2\">\n"
         " <msRun scanCount=\""
      << spectra.size() << "\">\n";
    char buf[128];
    for (Spectrum& s : spectra) {
        std::vector<unsigned char> d;
        for (int i = 0; i < s.size(); ++i) {
            // m/z comes before intensity and is narrowed to a float, to agree with the contentType
            // and precision attributes written below.
            putBE(d, static_cast<float>(s.at(i).mz));
            putBE(d, s.at(i).intensity);
        }
        // The library's times are in minutes, the file's in seconds: 1.5 becomes "PT90S". The
        // buffer is streamed out before the precursor m/z overwrites it.
        std::snprintf(buf, sizeof buf, "PT%.9gS", static_cast<double>(s.getRTime()) * 60.0);
        o << "  <scan num=\"" << s.getScanNumber() << "\" msLevel=\"2\" peaksCount=\"" << s.size()
          << "\" retentionTime=\"" << buf << "\">\n";
        std::snprintf(buf, sizeof buf, "%.4f", s.getMZ());
        o << "   <precursorMz precursorIntensity=\"100\" activationMethod=\"CID\">" << buf
          << "</precursorMz>\n";
        o << "   <peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
             "compressionType=\"none\" compressedLen=\"0\">"
          << base64(d) << "</peaks>\n  </scan>\n";
    }
    o << " </msRun>\n</mzXML>\n";
}

struct Outcome {
    int status;
    std::string stdoutText;
    std::vector<Spectrum> pos;
    std::vector<Spectrum> neg;
};

// Reads the output files back even when the run failed, so callers must check status before they
// rely on pos and neg.
Outcome runTool(const fs::path& dir, const fs::path& zv, const fs::path& data,
                const std::string& posName, const std::string& negName,
                const std::string& flags = "") {
    fs::path pos = dir / posName;
    fs::path neg = dir / negName;
    // The capture is named after the Pos file, so two runs in one folder keep separate captures as
    // long as their Pos names differ.
    fs::path out = dir / posName;
    out += ".stdout";
    Outcome o;
    o.status = shellStatus(commandLine({TARVEX_EXE, flags, shellWord(zv), shellWord(data),
                                        shellWord(pos), shellWord(neg), ">", shellWord(out)}));
    o.stdoutText = slurp(out);
    o.pos = readAll(pos);
    o.neg = readAll(neg);
    return o;
}

}  // namespace

TEST(GeneratedRun, EverySpectrumOnceInPosOrNegInInputOrder) {
    // Indexed by seed % 4 for the output pair and seed % 3 for the input. With -e on even seeds,
    // the six seeds run each input format once with the flag and once without.
    const char* outputs[][2] = {{"ms2", "ms2"}, {"bms2", "cms2"}, {"cms2", "ms2"}, {"ms2", "bms2"}};
    const char* inputs[] = {"ms2", "bms2", "cms2"};
    // These totals run over the six seeds; the rates are checked once, after the loop.
    int posTotal = 0;
    int truePos = 0;
    int fromPeptide = 0;
    for (int seed = 1; seed <= 6; ++seed) {
        fs::path dir = kWork / "seed";
        dir += std::to_string(seed);
        // Clears what an earlier test run left, so that old output files cannot be read as this
        // run's.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::path prefix = dir / "run";
        ASSERT_EQ(shellStatus(commandLine(
                      {TARVEX_SIM_EXE, "--seed", std::to_string(seed),
                       "--peptides 150 --spectra 260 --ms1 100 --minutes 10 --peaks 6",
                       "--format ms2,bms2,cms2 --out", shellWord(prefix), "2>/dev/null"})),
                  0);
        const char* in = inputs[seed % 3];
        const char** outFormats = outputs[seed % 4];
        fs::path data = dir / "run.";
        data += in;
        std::vector<Spectrum> input = readAll(data);
        ASSERT_EQ(input.size(), 260u) << data;
        std::map<int, Truth> truth = readTruth(dir / "run.truth.tsv");

        std::string posName = "pos.";
        posName.append(outFormats[0]);
        std::string negName = "neg.";
        negName.append(outFormats[1]);
        Outcome o = runTool(dir, dir / "run.zv", data, posName, negName, seed % 2 ? "" : "-e");
        ASSERT_EQ(o.status, 0) << o.stdoutText;

        // Cursors to the next unread spectrum of Pos and Neg. As both files keep input order, the
        // current input scan must be at the head of exactly one: for input 1, 2, 3 with Pos 2 and
        // Neg 1, 3, the walk takes Neg, Pos, Neg. A lost, doubled or misplaced scan leaves both
        // heads matching or neither.
        size_t ip = 0;
        size_t in_ = 0;
        for (Spectrum& s : input) {
            int scan = s.getScanNumber();
            bool inPos = ip < o.pos.size() && o.pos[ip].getScanNumber() == scan;
            bool inNeg = in_ < o.neg.size() && o.neg[in_].getScanNumber() == scan;
            ASSERT_NE(inPos, inNeg)
                << "seed " << seed << " scan " << scan << " must be in exactly one";
            if (inNeg) {
                Spectrum& n = o.neg[in_++];
                EXPECT_NEAR(n.getMZ(), s.getMZ(), 1e-4);
                EXPECT_NEAR(n.getRTime(), s.getRTime(), 1e-4);
                ASSERT_EQ(n.sizeZ(), s.sizeZ()) << "scan " << scan;
                for (int z = 0; z < s.sizeZ(); ++z) EXPECT_EQ(n.atZ(z).z, s.atZ(z).z);
                EXPECT_EQ(n.sizeEZ(), s.sizeEZ());
                expectSamePeaks(n, s, scan);
            } else {
                Spectrum& p = o.pos[ip++];
                ++posTotal;
                if (truth[scan].fromPeptide) ++truePos;
                ASSERT_GE(p.sizeZ(), 1) << "scan " << scan;
                // Matching adds one EZ entry for each charge state written and keeps those of the
                // input: 1 in the input and 2 new states make 3.
                EXPECT_EQ(p.sizeEZ(), s.sizeEZ() + p.sizeZ()) << "scan " << scan;
                for (int z = 0; z < p.sizeZ(); ++z) {
                    EXPECT_GE(p.atZ(z).z, 1);
                    EXPECT_LE(p.atZ(z).z, 6);
                }
                expectSamePeaks(p, s, scan);
            }
            // Counted whichever file the spectrum went to, so this is the base for the share of
            // peptide spectra found.
            if (truth[scan].fromPeptide) ++fromPeptide;
        }
        // The walk only looks at heads that the input asks for, so spectra left over at the end
        // show up here alone.
        EXPECT_EQ(ip, o.pos.size())
            << "Pos holds spectra that are not in the input, or out of order";
        EXPECT_EQ(in_, o.neg.size())
            << "Neg holds spectra that are not in the input, or out of order";
        EXPECT_EQ(statistic(o.stdoutText, " scans had no visible parental distribution."),
                  static_cast<int>(o.neg.size()));
        // Pos takes spectra with one candidate and with several, so the two printed counts are
        // added: 30 and 5 need 35 spectra in Pos.
        EXPECT_EQ(
            statistic(o.stdoutText, " scans had a single parental distribution.") +
                statistic(o.stdoutText, " scans had multiple possible parental distributions."),
            static_cast<int>(o.pos.size()));
    }
    // The matcher finds most spectra that came from a persistent peptide, and most
    // of what it matches came from one.
    EXPECT_GT(posTotal, fromPeptide / 3);
    // Integer division with a strict comparison: of 101 matches, at least 51 must come from a
    // peptide.
    EXPECT_GT(truePos, posTotal / 2);
}

TEST(GeneratedRun, MzXMLTwinMatchesLikeMs2) {
    fs::path dir = kWork / "mzxml";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path prefix = dir / "run";
    ASSERT_EQ(shellStatus(
                  commandLine({TARVEX_SIM_EXE, "--seed 11 --peptides 150 --spectra 260 --ms1 100",
                               "--minutes 10 --peaks 6 --out", shellWord(prefix), "2>/dev/null"})),
              0);
    // The twin is written from the ms2 file as read back, so it starts from values already rounded
    // by that format.
    std::vector<Spectrum> input = readAll(dir / "run.ms2");
    writeMzXML(dir / "run.mzXML", input);

    Outcome a = runTool(dir, dir / "run.zv", dir / "run.ms2", "a.pos.ms2", "a.neg.ms2");
    Outcome b = runTool(dir, dir / "run.zv", dir / "run.mzXML", "b.pos.ms2", "b.neg.ms2");
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0) << b.stdoutText;
    // Keeps the comparison from passing on a run that matched next to nothing. The equal sizes
    // checked next make the shared index valid.
    ASSERT_GT(a.pos.size(), 20u);
    ASSERT_EQ(a.pos.size(), b.pos.size());
    ASSERT_EQ(a.neg.size(), b.neg.size());
    for (size_t i = 0; i < a.pos.size(); ++i) {
        EXPECT_EQ(a.pos[i].getScanNumber(), b.pos[i].getScanNumber());
        // The tolerance is 0.009 seconds; a time left in seconds would be off by a factor of 60.
        EXPECT_NEAR(a.pos[i].getRTime(), b.pos[i].getRTime(), 1.5e-4);  // minutes in both
        ASSERT_EQ(a.pos[i].sizeZ(), b.pos[i].sizeZ());
        for (int z = 0; z < a.pos[i].sizeZ(); ++z) {
            EXPECT_EQ(a.pos[i].atZ(z).z, b.pos[i].atZ(z).z);
            // Compared to within a few units in the last place, so a mass that took on the data
            // file's own rounding would show up here.
            EXPECT_DOUBLE_EQ(a.pos[i].atZ(z).mh, b.pos[i].atZ(z).mh);
        }
    }
    for (size_t i = 0; i < a.neg.size(); ++i) {
        EXPECT_EQ(a.neg[i].getScanNumber(), b.neg[i].getScanNumber());
        EXPECT_NEAR(a.neg[i].getRTime(), b.neg[i].getRTime(), 1.5e-4);
    }
}
