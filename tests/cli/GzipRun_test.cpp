// Whole runs from gzip-compressed inputs: the ZV file and the data file in every
// input format, each from a .gz copy, give byte for byte the Pos and Neg files
// and the statistics of the plain run; the progress still reaches 100. A
// damaged .gz input ends the run with one line naming it and exit status 1.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../GzipBytes.h"
#include "MSReader.h"
#include "ReadAll.h"
#include "Shell.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

using testsupport::shellStatus;
using testsupport::shellWord;

// Each test works in a subfolder of its own here and empties it first, so files left by an earlier
// run cannot pass for fresh output.
const fs::path kWork = fs::path(TARVEX_BINARY_DIR) / "tests" / "cli" / "work" / "gzip";

std::string slurp(const fs::path& p) {
    return testsupport::readBytes(p.string());
}

// The stream is a temporary that is flushed and closed at the end of the statement, so a process
// started next finds the whole file. Binary mode keeps the bytes as given.
void spit(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

// Gives a zlib stream, not a gzip file. The length goes in as the room available, a bound for the
// worst case, and comes back as the bytes really written, to which the string is then trimmed.
std::string zlibbed(const std::string& raw) {
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    std::string c(len, '\0');
    compress(reinterpret_cast<Bytef*>(c.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    c.resize(len);
    return c;
}

// Turns three bytes at a time into four characters of six bits each: "Man" is 0x4D616E, which
// splits into 19, 22, 5 and 46 and gives "TWFu". Empty input gives an empty string.
std::string base64(const std::string& d) {
    static const char* tab = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The step through unsigned char matters where char is signed: a byte such as 0x80 would
    // otherwise widen to 0xFFFFFF80 and overwrite its neighbours in the 24-bit group.
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(d[k])); };
    // The sum stands on the left because size() is unsigned: size() - 2 would wrap round for
    // inputs shorter than two bytes.
    for (; i + 2 < d.size(); i += 3) {
        uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        for (int k = 3; k >= 0; --k) out += tab[(v >> (6 * k)) & 63];
    }
    // One or two bytes may be left over, and padding fills the group to four characters: "M" gives
    // "TQ==" and "Ma" gives "TWE=". The top index needs no mask, as v never has more than 24 bits.
    if (i + 1 == d.size()) {
        uint32_t v = at(i) << 16;
        out += std::string{tab[v >> 18], tab[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == d.size()) {
        uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out += std::string{tab[v >> 18], tab[(v >> 12) & 63], tab[(v >> 6) & 63], '='};
    }
    return out;
}

// Copies the value's bytes in the machine's own order, so the "little" declared in the XML holds
// on a little-endian host such as x86-64. The argument's type sets the width and must agree with
// the precision written beside the data.
template <typename T>
void putLE(std::string& d, T v) {
    unsigned char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    d.append(reinterpret_cast<char*>(b), sizeof v);
}

// Ten significant digits at most, with trailing zeros dropped, so 750.0 becomes "750". The longest
// such text fits easily in the buffer.
std::string num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// The twins of the run's MS2 spectra in the XML formats (times in seconds,
// minutes for mzML).
void writeXmlTwins(const fs::path& prefix, std::vector<Spectrum>& spectra) {
    // The three documents grow side by side in one pass, so they hold the same spectra in the same
    // order. Their closing tags are added only when they are written out.
    std::string x = "<?xml version=\"1.0\"?>\n<mzXML>\n <msRun>\n";
    std::string d = "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\">\n <spectrumList count=\"" +
                    std::to_string(spectra.size()) + "\">\n";
    std::string m = "<?xml version=\"1.0\"?>\n<mzML>\n <run>\n  <spectrumList count=\"" +
                    std::to_string(spectra.size()) + "\">\n";
    for (Spectrum& s : spectra) {
        std::string pairs, mz, in;
        for (int i = 0; i < s.size(); ++i) {
            uint32_t a, b;
            float fm = static_cast<float>(s.at(i).mz), fi = s.at(i).intensity;
            std::memcpy(&a, &fm, 4);
            std::memcpy(&b, &fi, 4);
            // Shifting from the top byte down gives network order on any host: 1.0f has the bits
            // 0x3F800000 and is stored as 3F 80 00 00. This format interleaves m/z and intensity,
            // while the other two keep separate arrays.
            for (int k = 3; k >= 0; --k) pairs += static_cast<char>(a >> (8 * k));
            for (int k = 3; k >= 0; --k) pairs += static_cast<char>(b >> (8 * k));
            putLE(mz, s.at(i).mz);
            putLE(in, fi);
        }
        std::string n = std::to_string(s.getScanNumber()), count = std::to_string(s.size());
        // Only the first charge is carried over, and a spectrum without one gets "0".
        std::string z = s.sizeZ() > 0 ? std::to_string(s.atZ(0).z) : "0";
        // The reader's minutes become seconds here: 2.5 gives "PT150S". The m/z values were
        // narrowed to 32 bits, which does no harm because each format is compared only with its
        // own plain run.
        x += "  <scan num=\"" + n + "\" msLevel=\"2\" peaksCount=\"" + count +
             "\" retentionTime=\"PT" + num(s.getRTime() * 60.0) +
             "S\">\n   <precursorMz precursorCharge=\"" + z + "\" activationMethod=\"CID\">" +
             num(s.getMZ()) + "</precursorMz>\n" +
             "   <peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\">" +
             base64(pairs) + "</peaks>\n  </scan>\n";
        d += "  <spectrum id=\"" + n +
             "\"><spectrumDesc><spectrumSettings><spectrumInstrument msLevel=\"2\">" +
             "<cvParam name=\"TimeInMinutes\" value=\"" + num(s.getRTime()) +
             "\"/></spectrumInstrument>" +
             "</spectrumSettings><precursorList count=\"1\"><precursor><ionSelection>" +
             "<cvParam name=\"MassToChargeRatio\" value=\"" + num(s.getMZ()) +
             "\"/><cvParam name=\"ChargeState\" value=\"" + z +
             "\"/></ionSelection><activation><cvParam name=\"Method\" "
             "value=\"CID\"/></activation></precursor>" +
             "</precursorList></spectrumDesc>\n   <mzArrayBinary><data precision=\"64\" "
             "endian=\"little\" length=\"" +
             count + "\">" + base64(mz) +
             "</data></mzArrayBinary>\n   <intenArrayBinary><data precision=\"32\" " +
             "endian=\"little\" length=\"" + count + "\">" + base64(in) +
             "</data></intenArrayBinary>\n  </spectrum>\n";
        // The m/z array is deflated before base64 and the intensity array is not, so each spectrum
        // takes the reader through both ways. In the .gz copy the m/z data are thus compressed
        // twice.
        m += "   <spectrum id=\"controllerType=0 controllerNumber=1 scan=" + n +
             "\" defaultArrayLength=\"" + count +
             "\">\n    <cvParam accession=\"MS:1000511\" value=\"2\"/>\n    "
             "<scanList><scan><cvParam " +
             "accession=\"MS:1000016\" value=\"" + num(s.getRTime()) +
             "\" unitAccession=\"UO:0000031\"/></scan>" +
             "</scanList>\n    <precursorList><precursor><selectedIonList><selectedIon><cvParam "
             "accession=\"MS:1000744\" " +
             "value=\"" + num(s.getMZ()) + "\"/><cvParam accession=\"MS:1000041\" value=\"" + z +
             "\"/></selectedIon>" +
             "</selectedIonList><activation><cvParam "
             "accession=\"MS:1000133\"/></activation></precursor></precursorList>\n" +
             "    <binaryDataArrayList><binaryDataArray><cvParam "
             "accession=\"MS:1000523\"/><cvParam accession=\"MS:1000574\"/>" +
             "<cvParam accession=\"MS:1000514\"/><binary>" + base64(zlibbed(mz)) +
             "</binary></binaryDataArray>\n     <binaryDataArray><cvParam "
             "accession=\"MS:1000521\"/><cvParam " +
             "accession=\"MS:1000576\"/><cvParam accession=\"MS:1000515\"/><binary>" + base64(in) +
             "</binary></binaryDataArray></binaryDataArrayList>\n   </spectrum>\n";
    }
    spit(prefix.string() + ".mzXML", x + " </msRun>\n</mzXML>\n");
    spit(prefix.string() + ".mzData", d + " </spectrumList>\n</mzData>\n");
    spit(prefix.string() + ".mzML", m + "  </spectrumList>\n </run>\n</mzML>\n");
}

struct RunResult {
    int status;
    std::string out, err, pos, neg;
};

// The tag starts all four output names, so runs sharing a folder need different tags. The files
// are read back only after the command has returned.
RunResult tarvex(const fs::path& dir, const fs::path& zv, const fs::path& data,
                 const std::string& tag) {
    fs::path pos = dir / (tag + ".pos.ms2"), neg = dir / (tag + ".neg.bms2");
    fs::path out = dir / (tag + ".stdout"), err = dir / (tag + ".stderr");
    RunResult r;
    r.status = shellStatus(std::string(TARVEX_EXE) + " " + shellWord(zv) + " " + shellWord(data) +
                           " " + shellWord(pos) + " " + shellWord(neg) + " >" + shellWord(out) +
                           " 2>" + shellWord(err));
    r.out = slurp(out);
    r.err = slurp(err);
    r.pos = slurp(pos);
    r.neg = slurp(neg);
    return r;
}

// The output without the progress display, which counts compressed bytes for
// a gzip file; and the last percentage it showed.
std::string withoutProgress(const std::string& out, int& last) {
    // If either marker is missing, the output comes back whole and last keeps the caller's value.
    // Otherwise the number after the final backspace is taken: "50%\b\b\b100%" gives 100. The 17
    // is the length of the first marker.
    size_t from = out.find("Matching MS/MS...");
    size_t to = out.find("Done!", from);
    if (from == std::string::npos || to == std::string::npos) return out;
    std::string shown = out.substr(from + 17, to - from - 17);
    size_t b = shown.find_last_of('\b');
    last = std::atoi(shown.c_str() + (b == std::string::npos ? 0 : b + 1));
    return out.substr(0, from + 17) + out.substr(to);
}

}  // namespace

TEST(GzipRun, EveryInputFormatFromAGzCopyGivesThePlainRun) {
    fs::path dir = kWork / "formats";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path prefix = dir / "run";
    ASSERT_EQ(
        shellStatus(std::string(TARVEX_SIM_EXE) +
                    " --seed 4 --peptides 150 --spectra 1200 --ms1 100 --minutes 10 " +
                    "--peaks 8 --format ms2,bms2,cms2 --out " + shellWord(prefix) + " 2>/dev/null"),
        0);
    std::vector<Spectrum> spectra = readAll(prefix.string() + ".ms2");
    // Without this check, a short read would give XML twins with too few spectra, and the
    // comparisons below could still agree.
    ASSERT_EQ(spectra.size(), 1200u);
    writeXmlTwins(prefix, spectra);
    fs::path zv = prefix.string() + ".zv";
    fs::path zvGz = zv.string() + ".gz";
    spit(zvGz, gzipped(slurp(zv)));

    for (const char* format : {"ms2", "bms2", "cms2", "mzXML", "mzData", "mzML"}) {
        SCOPED_TRACE(format);
        fs::path data = prefix.string() + "." + format;
        fs::path dataGz = data.string() + ".gz";
        spit(dataGz, gzipped(slurp(data)));
        RunResult plain = tarvex(dir, zv, data, std::string("plain.") + format);
        RunResult gz = tarvex(dir, zvGz, dataGz, std::string("gz.") + format);
        // Without a good plain run there is nothing to compare with, so this one stops the test;
        // the later checks let the remaining formats run.
        ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
        EXPECT_EQ(gz.status, 0) << gz.out << gz.err;
        EXPECT_EQ(plain.err, "");
        EXPECT_EQ(gz.err, "");
        // Two empty files would also be equal, so the plain result must first have real content.
        EXPECT_GT(plain.pos.size(), 1000u);
        // A plain truth check keeps a mismatch from printing both files, which are large, into the
        // log.
        EXPECT_TRUE(plain.pos == gz.pos);
        EXPECT_TRUE(plain.neg == gz.neg);
        // Starting from -1 makes the checks for 100 fail if no progress display was found.
        int lastPlain = -1, lastGz = -1;
        EXPECT_EQ(withoutProgress(plain.out, lastPlain), withoutProgress(gz.out, lastGz));
        EXPECT_EQ(lastPlain, 100);
        EXPECT_EQ(lastGz, 100);
        // Outputs are never compressed, whatever the inputs.
        EXPECT_NE(plain.neg.substr(0, 2), "\x1f\x8b");
    }
}

TEST(GzipRun, DamagedGzInputEndsWithOneLineAndStatus1) {
    fs::path dir = kWork / "damaged";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path prefix = dir / "run";
    ASSERT_EQ(
        shellStatus(std::string(TARVEX_SIM_EXE) +
                    " --seed 5 --peptides 100 --spectra 800 --ms1 80 --minutes 8 " +
                    "--peaks 8 --format ms2,cms2 --out " + shellWord(prefix) + " 2>/dev/null"),
        0);
    std::vector<Spectrum> spectra = readAll(prefix.string() + ".ms2");
    writeXmlTwins(prefix, spectra);
    fs::path zv = prefix.string() + ".zv";
    struct Case {
        const char* data;  // the damaged one, or the ZV file
        bool onStderr;     // the XML layer speaks on standard error
    } cases[] = {{"zv", false}, {"ms2", false}, {"cms2", false}, {"mzML", true}, {"mzXML", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        std::string name = std::string(c.data) == "zv" ? "ms2" : c.data;
        fs::path victim = prefix.string() + "." + c.data;
        fs::path cut = dir / (std::string("cut.") + c.data + ".gz");
        std::string gz = gzipped(slurp(victim));
        // Half the file keeps the gzip header whole and ends inside the compressed data, so the
        // error must be about the cut and not about the header.
        spit(cut, gz.substr(0, gz.size() / 2));
        bool zvCut = std::string(c.data) == "zv";
        // Only one input is damaged at a time: a cut ZV file goes with the whole ms2 file, and a
        // cut data file with the whole ZV file.
        RunResult r =
            tarvex(dir, zvCut ? cut : zv, zvCut ? fs::path(prefix.string() + ".ms2") : cut, c.data);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        std::string line = "Cannot read " + cut.string() + ": damaged gzip data (cut short)\n";
        if (c.onStderr)
            line = "ERROR: Failure reading input file " + cut.string() +
                   ": damaged gzip data (cut short)\n";
        const std::string& said = c.onStderr ? r.err : r.out;
        EXPECT_NE(said.find(line), std::string::npos) << said;
        // Equal first and last positions mean a single occurrence. They are also equal when the
        // line is absent, which the check before this one rules out.
        EXPECT_EQ(said.find(line), said.rfind(line)) << "said once";
        if (c.onStderr) {
            // Here standard error must hold nothing but the line, whereas standard output may
            // carry other text around it.
            EXPECT_EQ(r.err, line);
        }
    }

    // A binary kind is known only from the decompressed content: a .gz file
    // that is no gzip data at all says so.
    fs::path junk = dir / "junk.bms2.gz";
    // Uncompressed content under a .gz name fails at the header, unlike the cut files above.
    spit(junk, slurp(prefix.string() + ".cms2"));
    RunResult r = tarvex(dir, zv, junk, "junk");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot read data file " + junk.string() +
                         ": damaged gzip data (incorrect header check)\n"),
              std::string::npos)
        << r.out;
}
