// Nothing lost: over simulated runs in every input format and every pair of
// output formats, the Pos and Neg files together hold each MS/MS spectrum of the
// input exactly once, in reading order, with its peaks unchanged (bit for bit in
// the binary outputs, to the written decimals in text, block for block in MGF).

#include <sys/wait.h>

#include <cinttypes>
#include <cstdlib>
#include <map>
#include <set>

#include "fuzz_support.h"
#include "robust_support.h"

using robust::Scratch;

namespace {

int runCommand(const std::string& cmd) {
    int w = std::system(cmd.c_str());
    return (w != -1 && WIFEXITED(w)) ? WEXITSTATUS(w) : -1;
}

std::vector<Spectrum> readSpectra(const std::string& file) {
    MSReader r;
    r.setFilter(MS2);
    MSObject m;
    robust::StdoutCapture quiet("/dev/null");
    fuzz::readAll(r, file.c_str(), m, 1000000);
    std::vector<Spectrum> v;
    for (int i = 0; i < m.size(); i++) v.push_back(m.at(i));
    return v;
}

std::string base64(const std::string& raw) {
    static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < raw.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(raw[i]) << 16;
        if (i + 1 < raw.size()) v |= static_cast<uint8_t>(raw[i + 1]) << 8;
        if (i + 2 < raw.size()) v |= static_cast<uint8_t>(raw[i + 2]);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += i + 1 < raw.size() ? tbl[(v >> 6) & 63] : '=';
        out += i + 2 < raw.size() ? tbl[v & 63] : '=';
    }
    return out;
}

std::string number(double d) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", d);
    return b;
}

// The spectra as an mzXML file (64-bit peaks, so every value survives) with an
// MS1 scan in each gap of the scan numbers, which the matcher's filter skips.
std::string toMzXML(std::vector<Spectrum>& spectra) {
    std::string b = "<?xml version=\"1.0\"?>\n<mzXML>\n <msRun>\n";
    int next = 1;
    for (Spectrum& s : spectra) {
        for (; next < s.getScanNumber(); next++)
            b += "  <scan num=\"" + std::to_string(next) +
                 "\" msLevel=\"1\" peaksCount=\"0\" retentionTime=\"PT1S\">"
                 "<peaks precision=\"64\" byteOrder=\"network\" contentType=\"m/z-int\"></peaks>"
                 "</scan>\n";
        next = s.getScanNumber() + 1;
        std::string raw;
        for (int i = 0; i < s.size(); i++) {
            for (double v : {s[i].mz, static_cast<double>(s[i].intensity)}) {
                uint64_t u;
                std::memcpy(&u, &v, 8);
                for (int k = 7; k >= 0; k--) raw += static_cast<char>((u >> (8 * k)) & 0xFF);
            }
        }
        int z = s.sizeZ() > 0 ? s.atZ(0).z : 0;
        b += "  <scan num=\"" + std::to_string(s.getScanNumber()) + "\" msLevel=\"2\" peaksCount=\"" +
             std::to_string(s.size()) + "\" retentionTime=\"PT" + number(s.getRTime()) + "S\">\n" +
             "   <precursorMz precursorCharge=\"" + std::to_string(z) + "\">" + number(s.getMZ()) +
             "</precursorMz>\n   <peaks precision=\"64\" byteOrder=\"network\" "
             "contentType=\"m/z-int\">" + base64(raw) + "</peaks>\n  </scan>\n";
    }
    return b + " </msRun>\n</mzXML>\n";
}

std::string toMzData(std::vector<Spectrum>& spectra) {
    std::string b = "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\">\n <spectrumList count=\"" +
                    std::to_string(spectra.size()) + "\">\n";
    for (Spectrum& s : spectra) {
        std::string mz, in;
        for (int i = 0; i < s.size(); i++) {
            mz.append(reinterpret_cast<const char*>(&s[i].mz), 8);
            in.append(reinterpret_cast<const char*>(&s[i].intensity), 4);
        }
        b += "  <spectrum id=\"" + std::to_string(s.getScanNumber()) +
             "\">\n   <spectrumDesc><spectrumSettings><spectrumInstrument msLevel=\"2\">"
             "<cvParam name=\"TimeInSeconds\" value=\"" + number(s.getRTime()) +
             "\"/></spectrumInstrument></spectrumSettings>\n"
             "    <precursorList count=\"1\"><precursor msLevel=\"1\"><ionSelection>"
             "<cvParam name=\"MassToChargeRatio\" value=\"" + number(s.getMZ()) +
             "\"/></ionSelection></precursor></precursorList></spectrumDesc>\n"
             "   <mzArrayBinary><data precision=\"64\" endian=\"little\" length=\"" +
             std::to_string(s.size()) + "\">" + base64(mz) + "</data></mzArrayBinary>\n"
             "   <intenArrayBinary><data precision=\"32\" endian=\"little\" length=\"" +
             std::to_string(s.size()) + "\">" + base64(in) + "</data></intenArrayBinary>\n"
             "  </spectrum>\n";
    }
    return b + " </spectrumList>\n</mzData>\n";
}

// MGF blocks by first scan number (from "TITLE=test.<scan>.") with their peak lines.
std::map<int, std::string> mgfBlocks(const std::string& text, int* blocks) {
    std::map<int, std::string> byScan;
    *blocks = 0;
    size_t p = 0;
    while ((p = text.find("BEGIN IONS\n", p)) != std::string::npos) {
        size_t end = text.find("END IONS\n", p);
        if (end == std::string::npos) break;
        std::string block = text.substr(p, end - p);
        size_t t = block.find("TITLE=test.");
        int scan = t == std::string::npos ? -1 : std::atoi(block.c_str() + t + 11);
        size_t peaks = block.find('\n', t);
        byScan[scan] = peaks == std::string::npos ? "" : block.substr(peaks + 1);
        ++*blocks;
        p = end;
    }
    return byScan;
}

// The peak lines of each spectrum as the MGF writer gives them, by scan number.
std::map<int, std::string> mgfPeakLines(const Scratch& sc, std::vector<Spectrum>& spectra) {
    MSObject all;
    for (Spectrum& s : spectra) all.add(s);
    std::string f = sc.path("reference.mgf");
    MSReader w;
    w.writeFile(f.c_str(), mgf, all);
    int n = 0;
    return mgfBlocks(robust::readBytes(f), &n);
}

const char* kOutput[] = {"ms2", "bms2", "cms2", "mgf"};

// Checks one output file against the input spectra routed to it.
void checkOutput(const std::string& file, int fmt, std::vector<Spectrum>& input,
                 std::vector<Spectrum>& textRef, std::map<int, std::string>& mgfRef,
                 std::vector<int>& seen, const std::string& where) {
    if (std::string(kOutput[fmt]) == "mgf") {
        // Pos blocks come one per charge state; each scan counts once.
        int blocks = 0;
        auto byScan = mgfBlocks(robust::readBytes(file), &blocks);
        for (auto& [scan, peaks] : byScan) {
            size_t i = 0;
            while (i < input.size() && input[i].getScanNumber() != scan) i++;
            ASSERT_LT(i, input.size()) << where << ": MGF block of scan " << scan;
            seen[i]++;
            EXPECT_EQ(peaks, mgfRef[scan]) << where << ": peaks of scan " << scan;
        }
        return;
    }
    std::vector<Spectrum> out = readSpectra(file);
    size_t from = 0;  // reading order: each file is a subsequence of the input
    for (Spectrum& s : out) {
        size_t i = from;
        while (i < input.size() && input[i].getScanNumber() != s.getScanNumber()) i++;
        ASSERT_LT(i, input.size()) << where << ": scan " << s.getScanNumber() << " out of order";
        seen[i]++;
        from = i + 1;
        Spectrum& ref = fmt == 0 ? textRef[i] : input[i];
        ASSERT_EQ(s.size(), ref.size()) << where << ": peaks of scan " << s.getScanNumber();
        for (int k = 0; k < s.size(); k++) {
            EXPECT_EQ(std::memcmp(&s[k].mz, &ref[k].mz, 8), 0) << where << " scan "
                                                               << s.getScanNumber();
            EXPECT_EQ(std::memcmp(&s[k].intensity, &ref[k].intensity, 4), 0)
                << where << " scan " << s.getScanNumber();
        }
    }
}

}  // namespace

class NothingLost : public ::testing::TestWithParam<const char*> {};

TEST_P(NothingLost, EverySpectrumOnceWithItsPeaks) {
    const char* in = GetParam();
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    struct Run {
        const char* args;
    };
    // A tiny run, and one long enough that both sets are flushed in batches.
    const Run runs[] = {{"--size tiny --seed 3"}, {"--size tiny --seed 11 --spectra 1300 --peaks 4"}};
    // Pos and Neg format pairs: each format once on each side.
    const int pairs[][2] = {{0, 3}, {1, 2}, {2, 1}, {3, 0}};
    for (const Run& run : runs) {
        std::string prefix = sc.path("sim");
        ASSERT_EQ(runCommand(std::string("'") + TARVEX_SIM + "' " + run.args +
                             " --format ms2,bms2,cms2 --out '" + prefix + "' 2>/dev/null"),
                  0)
            << run.args;
        std::vector<Spectrum> fromText = readSpectra(prefix + ".ms2");
        ASSERT_GT(fromText.size(), 10u) << run.args;
        robust::writeBytes(prefix + ".mzXML", toMzXML(fromText));
        robust::writeBytes(prefix + ".mzData", toMzData(fromText));

        {
            std::string data = prefix + "." + in;
            std::vector<Spectrum> input = readSpectra(data);
            ASSERT_EQ(input.size(), fromText.size()) << in;
            // The text outputs hold the values to the written decimals: the
            // reference is the input written as ms2 and read back.
            MSObject all;
            for (Spectrum& s : input) all.add(s);
            std::string textCopy = sc.path("copy.ms2");
            MSReader w;
            w.writeFile(textCopy.c_str(), ms2, all);
            std::vector<Spectrum> textRef = readSpectra(textCopy);
            ASSERT_EQ(textRef.size(), input.size());
            std::map<int, std::string> mgfRef = mgfPeakLines(sc, input);
            ASSERT_EQ(mgfRef.size(), input.size()) << "scan numbers repeat in " << in;

            for (const auto& pr : pairs) {
                std::string pos = sc.path(std::string("pos.") + kOutput[pr[0]]);
                std::string neg = sc.path(std::string("neg.") + kOutput[pr[1]]);
                std::string where = std::string(run.args) + ", " + in + " -> " + kOutput[pr[0]] +
                                    "/" + kOutput[pr[1]];
                ASSERT_EQ(runCommand(std::string("'") + TARVEX_PROGRAM + "' '" + prefix + ".zv' '" +
                                     data + "' '" + pos + "' '" + neg + "' >/dev/null 2>&1"),
                          0)
                    << where;
                std::vector<int> seen(input.size(), 0);
                checkOutput(pos, pr[0], input, textRef, mgfRef, seen, where + " (Pos)");
                checkOutput(neg, pr[1], input, textRef, mgfRef, seen, where + " (Neg)");
                for (size_t i = 0; i < input.size(); i++)
                    ASSERT_EQ(seen[i], 1) << where << ": scan " << input[i].getScanNumber();
                // Both sides take part: the simulated runs match part of their spectra.
                std::vector<int> posOnly(input.size(), 0);
                checkOutput(pos, pr[0], input, textRef, mgfRef, posOnly, where + " (Pos)");
                int matched = 0;
                for (int v : posOnly) matched += v;
                EXPECT_GT(matched, 0) << where;
                EXPECT_LT(matched, static_cast<int>(input.size())) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryInput, NothingLost,
                         ::testing::Values("ms2", "bms2", "cms2", "mzXML", "mzData"));
