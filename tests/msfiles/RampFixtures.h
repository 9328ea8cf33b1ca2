/*
 * Turns plain descriptions of scans into the complete text of mzXML or mzData files, and compares
 * spectra with printed reference values. For mzXML, scans are written recursively while the byte
 * offset of each start tag is collected, and the index is then built from those offsets, right or
 * damaged as asked. Peak values are packed to bytes, compressed if wanted and then base64 coded,
 * in that order. The builders keep no state between calls, so a test can change a field or edit
 * the returned text before it is written to disk.
 */
#pragma once
// Small mzXML and mzData files built in test code, with a choice of index
// damage, for the reader layer and MSReader tests; and the steps that hold a
// file of the real-data corpus against its reference dump.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "MSReader.h"
#include "TestFiles.h"

namespace fx {

inline std::string base64(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Takes three bytes at a time as four 6-bit digits: "foo" is 0x666f6f, or 25, 38, 61, 47,
    // which is "Zm9v". Comparing i + 2 with the size, rather than i with size - 2, avoids unsigned
    // wrap-around for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The cast to uint8_t comes first, since a negative char would otherwise spread its sign
        // over the upper bits and index outside the alphabet.
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                     uint8_t(bytes[i + 2]);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    // One byte left gives two digits and "==": "f" is 25 and 32, or "Zg==". Two bytes left give
    // three digits and one '='. With none left, nothing is added.
    if (i + 1 == bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

inline std::string zlibCompress(const std::string& raw) {
    // compressBound gives the largest size the result can have. compress then sets n to the real
    // length, and the string is cut to it.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    out.resize(n);
    return out;
}

// Values as bytes: precision 32 or 64, big-endian (network) or little-endian.
inline std::string packValues(const std::vector<double>& values, int precision, bool big) {
    std::string out;
    for (double v : values) {
        unsigned char b[8];
        // Bytes per value. The buffer above holds eight, so precision must not exceed 64. Any
        // value other than 32 takes the double branch; 16, which a test uses to be refused, writes
        // the low two bytes of the double.
        int w = precision / 8;
        uint64_t u = 0;
        if (precision == 32) {
            float f = static_cast<float>(v);
            uint32_t x;
            // Copies the float's bit pattern instead of converting its value, so the shifts below
            // work on the stored form.
            std::memcpy(&x, &f, 4);
            u = x;
        } else {
            std::memcpy(&u, &v, 8);
        }
        for (int i = 0; i < w; ++i) {
            // For 32 bits the shifts run 24, 16, 8, 0 in big-endian order and 0, 8, 16, 24 in
            // little-endian order. 1.0f, which is 0x3f800000, gives 3f 80 00 00 in the first.
            // Shifting makes the result independent of the machine's own byte order.
            int shift = big ? 8 * (w - 1 - i) : 8 * i;
            b[i] = static_cast<unsigned char>(u >> shift);
        }
        out.append(reinterpret_cast<char*>(b), static_cast<size_t>(w));
    }
    return out;
}

// Values are kept as text, so a test can write a malformed number just as it stands.
struct Precursor {
    std::string mz;          // element text
    std::string charge;      // attribute, omitted when empty
    std::string activation;  // attribute, omitted when empty
};

struct Scan {
    int num = 1;
    int msLevel = 2;
    std::string rt = "PT1S";  // attribute text; omitted when empty
    std::vector<Precursor> precursors;
    std::vector<std::pair<double, double>> peaks;
    int precision = 32;
    bool zlib = false;
    std::string peaksCount;  // overrides the real count when set
    std::string peaksText;   // overrides the encoded peaks when set
    // Nested scans, written inside this scan's element after its peaks.
    std::vector<Scan> children;
};

// None leaves out both the index and its offset. OffsetZero and OffsetPastEnd keep right entries
// but state a wrong place for the index, while OffByOne shifts the entries themselves.
// ExtraEntries adds scan 999, and LacksLast drops the entry of the scan written last.
enum class Index { Right, None, OffsetZero, OffsetPastEnd, OffByOne, ExtraEntries, LacksLast };

inline void writeScan(std::string& out, const Scan& s, std::vector<std::pair<int, size_t>>& offsets,
                      int depth) {
    std::string ind(static_cast<size_t>(depth) * 2, ' ');
    // Recorded before anything is appended: the current length plus the indentation is where the
    // '<' of this scan will stand.
    offsets.emplace_back(s.num, out.size() + ind.size());
    out += ind + "<scan num=\"" + std::to_string(s.num) + "\" msLevel=\"" +
           std::to_string(s.msLevel) + "\" peaksCount=\"" +
           (s.peaksCount.empty() ? std::to_string(s.peaks.size()) : s.peaksCount) +
           "\" polarity=\"+\"";
    if (!s.rt.empty()) out += " retentionTime=\"" + s.rt + "\"";
    out += ">\n";
    for (const Precursor& p : s.precursors) {
        out += ind + "  <precursorMz precursorIntensity=\"100\"";
        if (!p.charge.empty()) out += " precursorCharge=\"" + p.charge + "\"";
        if (!p.activation.empty()) out += " activationMethod=\"" + p.activation + "\"";
        out += ">" + p.mz + "</precursorMz>\n";
    }
    std::string text = s.peaksText;
    // Empty peaksText means the peaks are encoded. An empty element therefore comes from an empty
    // peaks list, not from this override.
    if (text.empty()) {
        std::vector<double> v;
        for (auto& p : s.peaks) {
            v.push_back(p.first);
            v.push_back(p.second);
        }
        // mzXML holds m/z and intensity in turn in one array, in the network order that the
        // byteOrder attribute below states, hence big-endian here.
        std::string raw = packValues(v, s.precision, true);
        text = base64(s.zlib ? zlibCompress(raw) : raw);
    }
    out += ind + "  <peaks precision=\"" + std::to_string(s.precision) +
           "\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"" +
           (s.zlib ? "zlib" : "none") + "\">" + text + "</peaks>\n";
    // Children share the offsets list, so a parent's entry stands before those of its children, in
    // the order of the text.
    for (const Scan& c : s.children) writeScan(out, c, offsets, depth + 1);
    out += ind + "</scan>\n";
}

inline std::string mzXML(const std::vector<Scan>& scans, Index index = Index::Right) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.2\">\n"
        " <msRun scanCount=\"" +
        std::to_string(scans.size()) + "\">\n";
    std::vector<std::pair<int, size_t>> offsets;
    for (const Scan& s : scans) writeScan(out, s, offsets, 1);
    out += " </msRun>\n";
    if (index == Index::None) return out + "</mzXML>\n";
    // Taken before the index is appended, so it marks the end of the run and the start of the
    // index line.
    size_t indexAt = out.size();
    out += " <index name=\"scan\">\n";
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (index == Index::LacksLast && i + 1 == offsets.size()) break;
        // One byte further lands on the 's' after the '<' of the scan tag.
        size_t off = offsets[i].second + (index == Index::OffByOne ? 1 : 0);
        out += "  <offset id=\"" + std::to_string(offsets[i].first) + "\">" + std::to_string(off) +
               "</offset>\n";
    }
    if (index == Index::ExtraEntries)
        out += "  <offset id=\"999\">" + std::to_string(indexAt) + "</offset>\n";
    out += " </index>\n";
    // Zero and a place far past the end of a small test file are the two wrong statements. The
    // other kinds state the true position, even when the entries are damaged.
    size_t stated = index == Index::OffsetZero      ? 0
                    : index == Index::OffsetPastEnd ? 987654321
                                                    : indexAt;
    out += " <indexOffset>" + std::to_string(stated) + "</indexOffset>\n</mzXML>\n";
    return out;
}

struct Spec {
    int id = 1;
    int msLevel = 2;
    std::string timeName = "TimeInSeconds";  // cvParam name; omitted when empty
    std::string time = "1";
    std::string precursorMz;           // omitted when empty
    std::vector<std::string> charges;  // ChargeState cvParams
    std::string method;                // activation Method cvParam, omitted when empty
    std::vector<std::pair<double, double>> peaks;
    int precision = 32;
    bool big = false;
};

inline std::string mzData(const std::vector<Spec>& spectra) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mzData version=\"1.05\" accessionNumber=\"x\">\n"
        " <description><admin><sampleName>s</sampleName></admin></description>\n"
        " <spectrumList count=\"" +
        std::to_string(spectra.size()) + "\">\n";
    for (const Spec& s : spectra) {
        out += "  <spectrum id=\"" + std::to_string(s.id) +
               "\">\n   <spectrumDesc>\n    <spectrumSettings>\n"
               "     <spectrumInstrument msLevel=\"" +
               std::to_string(s.msLevel) + "\">\n";
        // A name other than TimeInMinutes gets the accession for seconds, so the name and the
        // accession agree for the two units in use.
        if (!s.timeName.empty())
            out += std::string("      <cvParam cvLabel=\"psi\" accession=\"") +
                   (s.timeName == "TimeInMinutes" ? "PSI:1000038" : "PSI:1000039") + "\" name=\"" +
                   s.timeName + "\" value=\"" + s.time + "\"/>\n";
        out += "     </spectrumInstrument>\n    </spectrumSettings>\n";
        // Any one of the three fields brings in the precursor block, and the others are then left
        // out on their own if empty.
        if (!s.precursorMz.empty() || !s.charges.empty() || !s.method.empty()) {
            out +=
                "    <precursorList count=\"1\">\n     <precursor msLevel=\"1\" "
                "spectrumRef=\"1\">\n"
                "      <ionSelection>\n";
            if (!s.precursorMz.empty())
                out +=
                    "       <cvParam cvLabel=\"psi\" accession=\"PSI:1000040\" "
                    "name=\"MassToChargeRatio\" value=\"" +
                    s.precursorMz + "\"/>\n";
            // One entry per charge, so several values state several possible charges for the same
            // precursor.
            for (const std::string& z : s.charges)
                out +=
                    "       <cvParam cvLabel=\"psi\" accession=\"PSI:1000041\" "
                    "name=\"ChargeState\" "
                    "value=\"" +
                    z + "\"/>\n";
            out += "      </ionSelection>\n      <activation>\n";
            if (!s.method.empty())
                out +=
                    "       <cvParam cvLabel=\"psi\" accession=\"PSI:1000044\" name=\"Method\" "
                    "value=\"" +
                    s.method + "\"/>\n";
            out += "      </activation>\n     </precursor>\n    </precursorList>\n";
        }
        out += "   </spectrumDesc>\n";
        // Unlike mzXML, m/z and intensity go into separate arrays. The length attribute counts
        // values, not bytes.
        std::vector<double> mz, in;
        for (auto& p : s.peaks) {
            mz.push_back(p.first);
            in.push_back(p.second);
        }
        // Must agree with the flag passed to packValues, so both are taken from s.big.
        const char* endian = s.big ? "big" : "little";
        out += "   <mzArrayBinary><data precision=\"" + std::to_string(s.precision) +
               "\" endian=\"" + endian + "\" length=\"" + std::to_string(mz.size()) + "\">" +
               base64(packValues(mz, s.precision, s.big)) + "</data></mzArrayBinary>\n";
        out += "   <intenArrayBinary><data precision=\"" + std::to_string(s.precision) +
               "\" endian=\"" + endian + "\" length=\"" + std::to_string(in.size()) + "\">" +
               base64(packValues(in, s.precision, s.big)) + "</data></intenArrayBinary>\n";
        out += "  </spectrum>\n";
    }
    return out + " </spectrumList>\n</mzData>\n";
}

// Writes content to a fresh file under the temporary directory, its name
// prefixed by the running test's so that tests run in parallel do not meet.
inline std::string writeFile(const std::string& name, const std::string& content) {
    std::string path = testsupport::scratchPath(name);
    testsupport::writeBytes(path, content);
    return path;
}

// The whole of the file at path; "" when it cannot be read.
inline std::string slurp(const std::string& path) {
    return testsupport::readBytes(path);
}

// A scan with MS level level, number num and a few distinct peaks.
inline Scan simpleScan(int num, int level) {
    Scan s;
    s.num = num;
    s.msLevel = level;
    // Only levels above 1 get a precursor, so a test that changes precursors[0] must ask for such
    // a level.
    if (level > 1) s.precursors.push_back({"500.25", "2", "CID"});
    // Scan 10 has the peaks 110:100, 200.5:20 and 300.25:40. The m/z values rise only while num is
    // at most 100, as 101 would put the first peak at 201.
    s.peaks = {{100.0 + num, 10.0 * num}, {200.5, 20.0}, {300.25, 30.0 + num}};
    return s;
}

// ---------- the real-data corpus ----------

// The corpus folder beside the source tree, or "" when it is not there.
inline std::string corpusDir() {
    for (const char* rel : {"/../shared/corpus", "/../../shared/corpus"}) {
        std::string d = std::string(TARVEX_SOURCE_DIR) + rel;
        if (std::filesystem::is_directory(d)) return d;
    }
    return {};
}

// The rows of a tab-separated reference dump, each by column name; the first
// line that is neither empty nor a '#' comment names the columns. A row with
// fewer fields gives "" for the rest.
inline std::vector<std::map<std::string, std::string>> readRefTable(const std::string& path) {
    // A file that cannot be opened yields no lines, so the result is an empty table and not an
    // error.
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> names;
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        size_t from = 0;
        // Takes the text before each tab, and what follows the last tab is added after the loop.
        // Two tabs thus make three fields, and a line ending in a tab has an empty last field.
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(line.substr(from, tab - from));
        fields.push_back(line.substr(from));
        if (names.empty()) {
            names = fields;
            continue;
        }
        std::map<std::string, std::string> row;
        // Goes by the column names, so fields beyond the last named column are dropped.
        for (size_t i = 0; i < names.size(); ++i)
            row[names[i]] = i < fields.size() ? fields[i] : "";
        rows.push_back(row);
    }
    return rows;
}

// Within half a unit of the last printed digit of ref, or a float's precision.
inline bool closeToPrinted(double ours, const std::string& ref) {
    // An empty reference counts as 0.
    double v = ref.empty() ? 0 : std::stod(ref);
    size_t dot = ref.find('.');
    // "445.35" has 2 decimals and so allows 0.005. Text without a point or with an exponent counts
    // as 0 decimals and allows at least 0.5.
    int decimals = dot != std::string::npos && ref.find_first_of("eE") == std::string::npos
                       ? static_cast<int>(ref.size() - dot - 1)
                       : 0;
    // The larger allowance wins. For "2000.5" that is 0.05 from the printed digit; for
    // "16777216.25" it is about 2, since a float cannot hold that value more closely.
    return std::fabs(ours - v) <= std::max(0.5 * std::pow(10.0, -decimals), std::fabs(v) * 1.2e-7);
}

// The activation a reference dump's text names.
inline MSActivation activationOf(const std::string& t) {
    static const std::map<std::string, MSActivation> kNamed = {
        {"CID", CID}, {"HCD", HCD}, {"ETD", ETD}, {"ECD", ECD}, {"PQD", PQD}};
    auto it = kNamed.find(t);
    // Text not in the table, the empty text included, gives UnknownActivation.
    return it != kNamed.end() ? it->second : UnknownActivation;
}

// Holds the first (or, with last, the final) peaks of s against ref, up to
// three "mz:intensity" pairs separated by blanks.
inline void comparePeaks(Spectrum& s, const std::string& ref, bool last, const std::string& where) {
    std::stringstream ss(ref);
    std::string pair;
    std::vector<std::pair<double, double>> want;
    while (ss >> pair) {
        size_t c = pair.find(':');
        want.emplace_back(std::stod(pair.substr(0, c)), std::stod(pair.substr(c + 1)));
    }
    int n = s.size();
    // The reference must list three pairs, or all peaks when there are fewer, so an empty
    // reference fits only a spectrum without peaks. A failed ASSERT leaves this helper but not the
    // calling test.
    ASSERT_EQ(static_cast<int>(want.size()), std::min(n, 3)) << where;
    for (size_t i = 0; i < want.size(); ++i) {
        // With 10 peaks and three pairs, last compares positions 7, 8 and 9, otherwise 0, 1 and 2.
        int at =
            last ? n - static_cast<int>(want.size()) + static_cast<int>(i) : static_cast<int>(i);
        EXPECT_EQ(s.at(at).mz, want[i].first) << where << " peak " << at;
        // The reference is narrowed to float before the comparison, as its double value may have
        // no exact float form. The m/z is compared as a double.
        EXPECT_EQ(s.at(at).intensity, static_cast<float>(want[i].second))
            << where << " peak " << at;
    }
}

}  // namespace fx
