/*
 * Input for the code under test is assembled in memory as one string, written with writeBytes and
 * read back through readAll, which gathers the spectra, the reader's end state and the captured
 * output in a ReadOutcome. The builders note the string's length before appending a part and use
 * that length as the part's file offset, so an offset holds as long as nothing is inserted before
 * it. BinBuilder hands its offsets back in a BinLayout for later patching, while the XML builders
 * write theirs into the index at the end of the text. Captures redirect process-wide descriptors,
 * so they affect the whole test process until they are restored.
 */
#pragma once
// Helpers of the robustness tests: a scratch folder, capturing what the code
// under test prints on standard output, reading a whole file the way the matcher
// does, and building binary spectrum files from values.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "MSObject.h"
#include "MSReader.h"
#include "Spectrum.h"
#include "TestFiles.h"

namespace robust {

// A ZV file of one peptide persisting over three scans (charge 2, m/z
// 500.7673), for runs in which a spectrum can match it.
inline constexpr char kZV[] =
    "S\t1\t10.0\trun.raw\n"
    "P\t999.5200\t2\t5000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.95\n"
    "S\t2\t10.5\trun.raw\n"
    "P\t999.5201\t2\t7000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.96\n"
    "S\t3\t11.0\trun.raw\n"
    "P\t999.5199\t2\t6000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.94\n";

// A fresh folder under the system's temporary folder, removed with its contents.
using Scratch = testsupport::ScratchDir;

inline void writeBytes(const std::string& file, const std::string& bytes) {
    // Binary mode and the explicit length keep NUL bytes and line ends exactly as given; earlier
    // content of the file is replaced.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Names in a folder, sorted.
inline std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    // The iteration order of a folder is unspecified, so sorting makes the result comparable
    // between runs.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
inline std::string readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sends standard output (or with fd 2 standard error), the C++ and the C
// stream, to a file while alive; text() gives what was written so far.
class StdoutCapture {
  public:
    explicit StdoutCapture(std::string file, int fd = STDOUT_FILENO)
        : captureFile(std::move(file)), capturedFd(fd) {
        // Text still in the buffers belongs to the old destination. Without this flush it would
        // come out later, in the capture file.
        flushAll();
        // The duplicate keeps the original destination open once dup2 has replaced the descriptor;
        // restore() needs it to switch back.
        savedFd = dup(capturedFd);
        int out = ::open(captureFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, capturedFd);
            ::close(out);
        }
    }
    // Does nothing more if text() has already restored the descriptor.
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture as well: the descriptor is restored before the file is read, so later
    // output goes to the original destination and a second call reads the same file again.
    std::string text() {
        restore();
        return readBytes(captureFile);
    }

  private:
    static void flushAll() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    void restore() {
        // A negative savedFd means there is nothing to put back, which lets text() and the
        // destructor both call this.
        if (savedFd < 0) return;
        // Must come before dup2, while the descriptor still leads to the file; otherwise buffered
        // text would reach the original destination and be absent from text().
        flushAll();
        dup2(savedFd, capturedFd);
        ::close(savedFd);
        savedFd = -1;
    }
    std::string captureFile;
    int capturedFd;
    int savedFd = -1;
};

// Lines of text that contain needle.
inline int linesContaining(const std::string& text, const std::string& needle) {
    // A line counts once however often needle occurs in it. For "a\nb" and needle "b", the first
    // pass covers 0 to 1 without a hit, the second covers 2 to 3 and counts one, and start becomes
    // 4, past the size of 3, which ends the loop.
    int n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline; it then reaches to the end of the text.
        if (end == std::string::npos) end = text.size();
        if (std::string_view(text).substr(start, end - start).find(needle) !=
            std::string_view::npos)
            n++;
        start = end + 1;
    }
    return n;
}

inline int lineCount(const std::string& text) {
    int n = 0;
    for (char c : text)
        if (c == '\n') n++;
    // An unfinished last line counts too: "a\nb" gives 2, "a\n" gives 1 and an empty text gives 0.
    if (!text.empty() && text.back() != '\n') n++;
    return n;
}

struct ReadOutcome {
    std::vector<Spectrum> spectra;
    ReadEnd end = ReadEnd::None;
    std::string printed;  // standard output during the reads
    std::string errors;   // standard error during the reads
    MSHeader header{};
    // Taken from the reader's counter after the last read.
    uint64_t piecesReadAhead = 0;
};

// Reads a file by name to its end like the matcher (stops at a first scan number
// of 0 or less), with every MS level admitted for mzXML and mzData.
inline ReadOutcome readAll(const Scratch& scratch, const std::string& file,
                           const MSReadOptions& opt = MSReadOptions()) {
    ReadOutcome o;
    // Both captures start before the reader exists, so what its construction and setup print is
    // included. They need separate files because each one truncates its own.
    StdoutCapture cap(scratch.path("stdout.txt"));
    StdoutCapture err(scratch.path("stderr.txt"), STDERR_FILENO);
    MSReader r;
    r.setReadOptions(opt);
    std::vector<MSSpectrumType> kinds = {MS1, MS2, MS3};
    r.setFilter(kinds);
    Spectrum s;
    const char* name = file.c_str();
    // The bound keeps a reader that does not reach an end from hanging the test; at most 100000
    // spectra are collected.
    for (int guard = 0; guard < 100000; guard++) {
        r.readFile(name, s, 0);
        // The name goes in with the first call only; the later calls pass null and are relied on
        // to go on in the same file.
        name = nullptr;
        if (s.getScanNumber() <= 0) break;
        // Stores a copy, since s is filled again by the next read.
        o.spectra.push_back(s);
    }
    // The reader is queried before text() ends the captures, so output from these calls would be
    // captured as well.
    o.end = r.lastReadEnd();
    o.header = r.getHeader();
    o.piecesReadAhead = r.piecesReadAhead();
    o.printed = cap.text();
    o.errors = err.text();
    return o;
}

// ---- binary spectrum files built from values ----

struct BinRecord {
    // Written twice in a row at the start of the record.
    int scan;
    double mz;
    float rTime;
    std::vector<ZState> z;
    // Left out of the file, count included, for versions 1 and 2.
    std::vector<EZState> ez;
    std::vector<Peak_T> peaks;
};

// Byte offsets of the count fields and lengths of one built record.
struct BinLayout {
    size_t start = 0;    // first byte of the record
    size_t nZ = 0;       // offset of nZ
    size_t nEZ = 0;      // offset of nEZ (versions 3 and above)
    size_t nP = 0;       // offset of nP
    size_t lengths = 0;  // offset of L1 (compressed kinds)
    size_t streams = 0;  // first byte of the two zlib streams (compressed kinds)
    size_t end = 0;      // one past the last byte
};

// Grows one string that starts with the file header; each add() appends a record and returns where
// its fields lie. Earlier layouts stay valid because records are appended at the end, so a test
// can build several and then overwrite a count or length with set32 on bytes().
class BinBuilder {
  public:
    BinBuilder(int kind, int version) : fileKind(kind), fileVersion(version) {
        put32(kind);
        put32(version);
        // The text block has a fixed size, with zeros after each text. With the two numbers before
        // it the header takes 4 + 4 + 2048 = 2056 bytes, which is where the first record starts.
        std::string block(2048, '\0');
        std::memcpy(&block[0], "CreationDate\tnow\n", 17);
        std::memcpy(&block[128], "Built by a test\n", 16);
        builtBytes += block;
    }

    bool compressed() const { return fileKind == 2 || fileKind == 4; }

    BinLayout add(const BinRecord& r) {
        // Offsets that do not apply to this kind or version stay 0, which cannot be a real one
        // because the header comes first.
        BinLayout l;
        l.start = builtBytes.size();
        put32(r.scan);
        put32(r.scan);
        putD(r.mz);
        putF(r.rTime);
        // Fixed values that do not come from r. They take 40 bytes, so nZ lies 20 bytes after the
        // record's start in version 1 and 60 bytes after it in later versions.
        if (fileVersion > 1) {
            putF(1000.5f);
            putD(300.25);
            putD(0.125);
            putD(-0.5);
            putD(98765.4321);
            putF(12.5f);
        }
        l.nZ = builtBytes.size();
        // The counts stand together ahead of the lists they describe. From version 3 on, nZ, nEZ
        // and nP lie at 60, 64 and 68 bytes from the start.
        put32(static_cast<int>(r.z.size()));
        if (fileVersion > 2) {
            l.nEZ = builtBytes.size();
            put32(static_cast<int>(r.ez.size()));
        }
        l.nP = builtBytes.size();
        put32(static_cast<int>(r.peaks.size()));
        for (const ZState& z : r.z) {
            put32(z.z);
            putD(z.mh);
        }
        if (fileVersion > 2) {
            for (const EZState& e : r.ez) {
                put32(e.z);
                putD(e.mh);
                putF(e.peakRTime);
                putF(e.peakArea);
            }
        }
        if (compressed()) {
            // The compressed kinds store all m/z values in one stream and all intensities in
            // another, instead of alternating pairs.
            std::string mz, in;
            for (const Peak_T& p : r.peaks) {
                // Copies the value's memory, so this needs mz to be 8 bytes wide and intensity 4.
                mz.append(reinterpret_cast<const char*>(&p.mz), 8);
                in.append(reinterpret_cast<const char*>(&p.intensity), 4);
            }
            std::string a = deflate(mz), b = deflate(in);
            l.lengths = builtBytes.size();
            // These are the compressed sizes. The second stream starts at streams plus the first
            // size. A record without peaks still gets two non-empty streams, as zlib adds its
            // header and checksum to empty input.
            put32(static_cast<int>(a.size()));
            put32(static_cast<int>(b.size()));
            l.streams = builtBytes.size();
            builtBytes += a;
            builtBytes += b;
        } else {
            for (const Peak_T& p : r.peaks) {
                putD(p.mz);
                putF(p.intensity);
            }
        }
        l.end = builtBytes.size();
        return l;
    }

    // Gives the live buffer, not a copy, so changes show up in what is written to disk. Changing
    // its length in the middle would invalidate the offsets already returned.
    std::string& bytes() { return builtBytes; }

    // Overwrites four bytes in place, lowest byte first like put32, so nothing after them moves.
    // For example 258 becomes 02 01 00 00 and -1 becomes FF FF FF FF. The bytes at to at + 3 must
    // lie within b.
    static void set32(std::string& b, size_t at, int32_t v) {
        auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    }

  private:
    static std::string deflate(const std::string& raw) {
        // n goes in as the room available, the worst case for this input, and comes back as the
        // size used, to which the string is then cut.
        uLongf n = compressBound(raw.size());
        std::string out(n, '\0');
        compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size());
        out.resize(n);
        return out;
    }
    void put32(int32_t v) {
        auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; i++) builtBytes.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    }
    // Appends the bytes as they lie in memory, so they match the byte order of put32 on
    // little-endian machines.
    void putD(double d) { builtBytes.append(reinterpret_cast<const char*>(&d), 8); }
    void putF(float f) { builtBytes.append(reinterpret_cast<const char*>(&f), 4); }

    int fileKind;
    int fileVersion;
    std::string builtBytes;
};

// ---- mzXML and mzData files built from values ----

inline std::string base64(const std::string& raw) {
    static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < raw.size(); i += 3) {
        // The casts to unsigned keep bytes of 0x80 and above from being sign-extended over their
        // neighbours. Three bytes become four 6-bit indices: "Man" is 0x4D616E, which splits into
        // 19, 22, 5, 46 and gives "TWFu".
        uint32_t v = (static_cast<uint8_t>(raw[i]) << 16) |
                     (static_cast<uint8_t>(raw[i + 1]) << 8) | static_cast<uint8_t>(raw[i + 2]);
        for (int k = 3; k >= 0; k--) out += tbl[(v >> (6 * k)) & 63];
    }
    // One or two bytes can remain, and padding brings the last group to four characters: "M" gives
    // "TQ==" and "Ma" gives "TWE=". Empty input skips both branches and gives an empty string.
    if (i + 1 == raw.size()) {
        uint32_t v = static_cast<uint8_t>(raw[i]) << 16;
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == raw.size()) {
        uint32_t v = (static_cast<uint8_t>(raw[i]) << 16) | (static_cast<uint8_t>(raw[i + 1]) << 8);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Big-endian 32-bit m/z-intensity pairs, as mzXML stores them.
inline std::string mzxmlPeaks(const std::vector<std::pair<float, float>>& peaks) {
    std::string raw;
    for (auto [m, i] : peaks) {
        for (float v : {m, i}) {
            uint32_t u;
            // Takes the float's bit pattern; the loop below then emits its highest byte first
            // whatever the machine's order. 100.0f is 0x42C80000 and becomes 42 C8 00 00.
            std::memcpy(&u, &v, 4);
            for (int k = 3; k >= 0; k--) raw += static_cast<char>((u >> (8 * k)) & 0xFF);
        }
    }
    return base64(raw);
}

struct XmlScan {
    int num;
    int level;
    std::string rt;    // retentionTime attribute
    std::string prec;  // precursorMz text (MS2 and up)
    // Written as given and not derived from peaks, so a test can state a count that disagrees with
    // the data.
    std::string peaksCount;
    std::vector<std::pair<float, float>> peaks;
};

// Two MS1 and two MS2 scans whose stated counts agree with their peaks; the last one has none.
inline std::vector<XmlScan> sampleScans() {
    return {{1, 1, "PT600S", "", "2", {{100.0f, 5.0f}, {200.0f, 6.0f}}},
            {2, 2, "PT630.5S", "500.7673", "3", {{150.0f, 1.0f}, {250.5f, 2.0f}, {350.25f, 3.0f}}},
            {3, 2, "PT640S", "667.3605", "1", {{160.0f, 1.5f}}},
            {4, 1, "PT650S", "", "0", {}}};
}

// An indexed mzXML file; indexOffset < 0 writes the true offset of the index.
inline std::string mzxml(const std::vector<XmlScan>& scans, long indexOffset = -1,
                         long offsetShift = 0) {
    std::string b =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.2\">\n"
        " <msRun scanCount=\"" +
        std::to_string(scans.size()) + "\">\n";
    std::vector<std::pair<int, size_t>> offsets;
    for (const XmlScan& s : scans) {
        // Taken before the scan is appended, so it points at the line's indentation, two bytes
        // before the tag.
        offsets.emplace_back(s.num, b.size());
        b += "  <scan num=\"" + std::to_string(s.num) + "\" msLevel=\"" + std::to_string(s.level) +
             "\" peaksCount=\"" + s.peaksCount + "\" retentionTime=\"" + s.rt + "\">\n";
        // For level 1 no precursor element is written and prec is ignored.
        if (s.level > 1)
            b += "   <precursorMz precursorIntensity=\"1\" precursorCharge=\"2\" "
                 "activationMethod=\"CID\">" +
                 s.prec + "</precursorMz>\n";
        b += "   <peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
             "compressionType=\"none\">" +
             mzxmlPeaks(s.peaks) + "</peaks>\n  </scan>\n";
    }
    b += " </msRun>\n";
    size_t idx = b.size();
    b += " <index name=\"scan\">\n";
    // offsetShift moves each scan's offset but not the position of the index itself, so the two
    // can be made wrong independently.
    for (auto [num, off] : offsets)
        b += "  <offset id=\"" + std::to_string(num) + "\">" +
             std::to_string(static_cast<long>(off) + offsetShift) + "</offset>\n";
    // Any negative indexOffset selects the computed position; 0 is written as it stands.
    b += " </index>\n <indexOffset>" +
         std::to_string(indexOffset < 0 ? static_cast<long>(idx) : indexOffset) +
         "</indexOffset>\n</mzXML>\n";
    return b;
}

// An mzData file of MS2 spectra, each given by its id and its peaks.
inline std::string mzdata(const std::vector<std::pair<int, std::vector<Peak_T>>>& spectra) {
    std::string b = "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\">\n <spectrumList>\n";
    for (const auto& [id, peaks] : spectra) {
        std::string mz, in;
        for (const Peak_T& p : peaks) {
            mz.append(reinterpret_cast<const char*>(&p.mz), 8);
            in.append(reinterpret_cast<const char*>(&p.intensity), 4);
        }
        // The length attribute counts values, not bytes. prec has to agree with the width appended
        // above: 64 for the 8-byte m/z values, 32 for the 4-byte intensities.
        auto arr = [&](const char* tag, int prec, const std::string& raw) {
            return std::string("<") + tag + "><data precision=\"" + std::to_string(prec) +
                   "\" endian=\"little\" length=\"" + std::to_string(peaks.size()) + "\">" +
                   base64(raw) + "</data></" + tag + ">";
        };
        b += "  <spectrum id=\"" + std::to_string(id) +
             "\"><spectrumDesc><spectrumSettings><spectrumInstrument msLevel=\"2\"/>"
             "</spectrumSettings></spectrumDesc>" +
             arr("mzArrayBinary", 64, mz) + arr("intenArrayBinary", 32, in) + "</spectrum>\n";
    }
    return b + " </spectrumList>\n</mzData>\n";
}

// An indexed mzML file of `count` spectra (64-bit m/z, 32-bit intensities), the
// first MS1, the others MS2; the second states `arrayLength` as its array length.
inline std::string mzml(const std::string& arrayLength, long indexOffset = -1, int count = 3) {
    std::string b =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<indexedmzML>\n<mzML>\n <run id=\"r\">\n"
        "  <spectrumList count=\"" +
        std::to_string(count) + "\">\n";
    std::vector<std::pair<std::string, size_t>> offsets;
    for (int i = 1; i <= count; i++) {
        std::string id = "controllerType=0 controllerNumber=1 scan=" + std::to_string(i);
        offsets.emplace_back(id, b.size());
        // Each spectrum gets its own m/z values, such as 101 and 201 for the first, so spectra can
        // be told apart.
        double mz[2] = {100.0 + i, 200.0 + i};
        float in[2] = {1.0f, 2.0f};
        auto array = [](const std::string& raw, const char* prec, const char* kind) {
            return std::string("     <binaryDataArray><cvParam accession=\"") + prec +
                   "\"/><cvParam accession=\"MS:1000576\"/><cvParam accession=\"" + kind +
                   "\"/><binary>" + base64(raw) + "</binary></binaryDataArray>\n";
        };
        // The arrays below hold two values in each spectrum, so an arrayLength other than "2"
        // contradicts the data of the second. With a count of 1 the argument has no effect.
        b += "   <spectrum index=\"" + std::to_string(i - 1) + "\" id=\"" + id +
             "\" defaultArrayLength=\"" + (i == 2 ? arrayLength : std::string("2")) + "\">\n" +
             "    <cvParam accession=\"MS:1000511\" value=\"" + (i == 1 ? "1" : "2") + "\"/>\n" +
             "    <scanList><scan><cvParam accession=\"MS:1000016\" value=\"10.5\" "
             "unitAccession=\"UO:0000031\"/></scan></scanList>\n" +
             (i == 1 ? std::string()
                     : "    <precursorList><precursor><selectedIonList><selectedIon>"
                       "<cvParam accession=\"MS:1000744\" value=\"500.5\"/></selectedIon>"
                       "</selectedIonList></precursor></precursorList>\n") +
             "    <binaryDataArrayList count=\"2\">\n" +
             array(std::string(reinterpret_cast<char*>(mz), 16), "MS:1000523", "MS:1000514") +
             array(std::string(reinterpret_cast<char*>(in), 8), "MS:1000521", "MS:1000515") +
             "    </binaryDataArrayList>\n   </spectrum>\n";
    }
    b += "  </spectrumList>\n </run>\n</mzML>\n";
    // The position of the index list, measured before it is appended; written at the end unless
    // the caller gives an offset of 0 or more.
    size_t idx = b.size();
    b += "<indexList count=\"1\"><index name=\"spectrum\">\n";
    for (auto& [id, off] : offsets)
        b += "<offset idRef=\"" + id + "\">" + std::to_string(off) + "</offset>\n";
    b += "</index></indexList>\n<indexListOffset>" +
         std::to_string(indexOffset < 0 ? static_cast<long>(idx) : indexOffset) +
         "</indexListOffset>\n</indexedmzML>\n";
    return b;
}

// Three records of every shape: states of both kinds, no peaks, several peaks.
inline std::vector<BinRecord> sampleRecords() {
    // The scan numbers have gaps but stay above 0, since readAll stops at 0 or less. Uncompressed
    // in version 3, the records take 140, 108 and 72 bytes, so they start at 2056, 2196 and 2304
    // and the file ends at 2376.
    return {
        {1,
         500.77,
         10.25f,
         {{2, 1000.53}},
         {{2, 1000.53, 10.1f, 5000.0f}},
         {{100.05, 10.5f}, {200.1, 0.7f}, {300.1, 1234.5f}}},
        {3, 667.36, 10.75f, {{3, 2000.07}, {2, 1333.7}}, {}, {{150.0, 99.96f}}},
        {7, 0.0, 11.0f, {}, {}, {}},
    };
}

}  // namespace robust
