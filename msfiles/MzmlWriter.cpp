// mzML output: indexed mzML 1.1, written in the same calls as the other formats.
//
// writeFile starts the file (everything up to the spectra, then those of the
// collection), appendFile adds spectra, finishFile completes it: the spectrum
// count, the closing tags, the index of every spectrum's offset, the index's
// offset and the SHA-1 of the file up to the checksum. Until then the file
// ends inside <spectrumList>, so no reader takes a file of a run that failed
// for a complete one. One writer writes one mzML file at a time and keeps what
// the index needs (an offset and the makings of an id per spectrum written).
//
// Per spectrum: MS level, centroid (or profile, for MS1 spectra when the
// writer is told so), the scan start time (in seconds, or in minutes when the
// writer is told its spectra's times are minutes), EZ states as user
// parameters "EZ state" with the value "<charge> <M+H> <best retention time>
// <summed intensity>", and the peaks: m/z as 64-bit and intensities as 32-bit
// floats, zlib-compressed or not. An MS/MS spectrum's charge states (those
// above 0) are precursors, each with the isolation target (the precursor m/z),
// one selected ion (the state's m/z at its charge, and its charge) and the
// activation: in the Precursors layout one spectrum holds them all, in the
// Spectra layout each state is a spectrum of its own with the one precursor,
// and the spectrum's peaks are written once per state. A spectrum without a
// state has one precursor without charge.
//
// Ids (addSpectrumId): the source spectrum's native id "controllerType=0
// controllerNumber=1 scan=<n>", then " repeat=<o>" for the o-th repeat of a
// scan number in the file, then " charge=<z> state=<j>" for a spectrum of one
// state (j its index in the spectrum's list). The repeats are known only in
// file order, so the records are formatted without index and id (on any
// thread), which are put before each as it goes to the file.
//
// Read back through our reader, such a file gives the spectrum's fields except
// that the precursor m/z of a spectrum with charge states is that of its first
// state, and only the first state is read.

#include <fcntl.h>
#include <libdeflate.h>
#include <nettle/sha1.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "MSReader.h"
#include "MSReader_write_internal.h"
#include "Messages.h"
#include "MzmlWriter_internal.h"
#include "StagedOutputs.h"
#include "WorkerPool.h"

void MzmlOutputDeleter::operator()(MzmlOutput* p) const {
    delete p;
}

MzmlScratch::~MzmlScratch() {
    if (compressor != nullptr)
        libdeflate_free_compressor(static_cast<libdeflate_compressor*>(compressor));
}

bool MSReader::finishFile(const char* fileName) {
    if (fileName == nullptr || !mzmlOut || mzmlOut->fileName != fileName) return true;
    return finishMzml(fileName);
}

namespace {

constexpr int kZlibLevel = 1;
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// The root of a file with spectra: the index that follows its mzML must list
// at least one, so a file without any is left a plain mzML document, this tag
// turned into spaces.
constexpr std::string_view kIndexedStart =
    "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml "
    "http://psidev.info/files/ms/mzML/xsd/mzML1.1.2_idx.xsd\">";
// Room for the digits of the spectrum count (filled with spaces until finished).
constexpr size_t kCountRoom = 12;
// What opens a spectrum's record, before its index.
constexpr std::string_view kSpectrumOpening = "      <spectrum index=\"";
// The most lanes that format one batch.
constexpr size_t kMaxLanes = 64;
// The most buffers handed to one writev.
constexpr size_t kPartsPerWrite = 256;

void add(std::string& out, std::string_view s) {
    out.append(s.data(), s.size());
}

void addInt(std::string& out, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The shortest text that reads back as the same value; NaN and the infinities
// as xs:double spells them.
void addNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        add(out, std::isnan(v) ? "NaN" : v > 0 ? "INF" : "-INF");
        return;
    }
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}
void addNumber(std::string& out, float v) {
    if (!std::isfinite(v)) {
        add(out, std::isnan(v) ? "NaN" : v > 0 ? "INF" : "-INF");
        return;
    }
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The length of the UTF-8 sequence at s[i] of a character XML may hold, or 0
// when none starts there: no overlong form, no surrogate, nothing past
// U+10FFFF, and neither U+FFFE nor U+FFFF.
size_t utf8Length(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c >= 0xF5 || n == 0 || i + n > s.size()) return 0;
    uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
        cp == 0xFFFF)
        return 0;
    return n;
}

// Text as an attribute value: markup characters as entities, tabs and line
// ends as character references, and anything XML cannot hold (other control
// characters, bytes that are no UTF-8) as '_'.
void addEscaped(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                add(out, "&amp;");
                break;
            case '<':
                add(out, "&lt;");
                break;
            case '>':
                add(out, "&gt;");
                break;
            case '"':
                add(out, "&quot;");
                break;
            case '\t':
                add(out, "&#9;");
                break;
            case '\n':
                add(out, "&#10;");
                break;
            case '\r':
                add(out, "&#13;");
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    out.push_back('_');
                } else if (u < 0x80) {
                    out.push_back(c);
                } else if (size_t n = utf8Length(s, i); n > 0) {
                    out.append(s.data() + i, n);
                    i += n - 1;
                } else {
                    out.push_back('_');
                }
        }
    }
}

// Text as an identifier (an XML NCName, as the run's id must be): letters,
// digits, '.', '-' and '_', every other byte as '_', and "run_" before a text
// that does not start with a letter or '_' (most lab names start with a date).
void addNCName(std::string& out, std::string_view s) {
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (s.empty() || !(isLetter(s[0]) || s[0] == '_')) add(out, "run_");
    for (char c : s) {
        const bool keep = isLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        out.push_back(keep ? c : '_');
    }
}

void cv(std::string& out, const char* indent, const char* acc, const char* name,
        std::string_view value = {}) {
    add(out, indent);
    add(out, "<cvParam cvRef=\"MS\" accession=\"");
    add(out, acc);
    add(out, "\" name=\"");
    add(out, name);
    add(out, "\" value=\"");
    add(out, value);
    add(out, "\"/>\n");
}

void cvMz(std::string& out, const char* indent, const char* acc, const char* name, double mz) {
    add(out, indent);
    add(out, "<cvParam cvRef=\"MS\" accession=\"");
    add(out, acc);
    add(out, "\" name=\"");
    add(out, name);
    add(out, "\" value=\"");
    addNumber(out, mz);
    add(out, "\" unitCvRef=\"MS\" unitAccession=\"MS:1000040\" unitName=\"m/z\"/>\n");
}

const char* formatTerm(MSFileFormat f, const char*& name) {
    switch (f) {
        case ms1:
        case bms1:
        case cms1:
            name = "MS1 format";
            return "MS:1002597";
        case mzXML:
            name = "ISB mzXML format";
            return "MS:1000566";
        case mzData:
            name = "PSI mzData format";
            return "MS:1000564";
        case mzML:
            name = "mzML format";
            return "MS:1000584";
        case raw:
            name = "Thermo RAW format";
            return "MS:1000563";
        default:
            name = "MS2 format";
            return "MS:1001466";
    }
}

void activation(std::string& out, MSActivation a) {
    const char* in = "            ";
    switch (a) {
        case CID:
            cv(out, in, "MS:1000133", "collision-induced dissociation");
            break;
        case HCD:
            cv(out, in, "MS:1000422", "beam-type collision-induced dissociation");
            break;
        case ETD:
            cv(out, in, "MS:1000598", "electron transfer dissociation");
            break;
        case ECD:
            cv(out, in, "MS:1000250", "electron capture dissociation");
            break;
        case PQD:
            cv(out, in, "MS:1000599", "pulsed q dissociation");
            break;
        default:
            cv(out, in, "MS:1000044", "dissociation method");
            break;
    }
}

// One binary array: the bytes of n values, compressed or not, in base64.
bool addArray(std::string& out, MzmlScratch& st, bool compress, bool mz) {
    const size_t rawSize = st.raw.size();
    const unsigned char* bytes = st.raw.data();
    size_t size = rawSize;
    if (compress) {
        // A zlib stream made by libdeflate: the same format zlib writes and
        // reads, in about half of zlib's time on peak arrays.
        if (st.compressor == nullptr) {
            st.compressor = libdeflate_alloc_compressor(kZlibLevel);
            if (st.compressor == nullptr) return false;
        }
        auto* c = static_cast<libdeflate_compressor*>(st.compressor);
        const size_t bound = libdeflate_zlib_compress_bound(c, rawSize);
        if (st.packed.size() < bound) st.packed.resize(bound);
        size = libdeflate_zlib_compress(c, bytes, rawSize, st.packed.data(), st.packed.size());
        if (size == 0) return false;
        bytes = st.packed.data();
    }
    const size_t encLen = base64Length(static_cast<size_t>(size));
    add(out, "          <binaryDataArray encodedLength=\"");
    addInt(out, static_cast<long long>(encLen));
    add(out, "\">\n");
    const char* in = "            ";
    if (mz)
        cv(out, in, "MS:1000523", "64-bit float");
    else
        cv(out, in, "MS:1000521", "32-bit float");
    if (compress)
        cv(out, in, "MS:1000574", "zlib compression");
    else
        cv(out, in, "MS:1000576", "no compression");
    if (mz) {
        add(out, in);
        add(out,
            "<cvParam cvRef=\"MS\" accession=\"MS:1000514\" name=\"m/z array\" value=\"\" "
            "unitCvRef=\"MS\" unitAccession=\"MS:1000040\" unitName=\"m/z\"/>\n");
    } else {
        add(out, in);
        add(out,
            "<cvParam cvRef=\"MS\" accession=\"MS:1000515\" name=\"intensity array\" "
            "value=\"\" unitCvRef=\"MS\" unitAccession=\"MS:1000131\" "
            "unitName=\"number of detector counts\"/>\n");
    }
    add(out, in);
    add(out, "<binary>");
    const size_t at = out.size();
    out.resize(at + encLen);
    encodeBase64(out.data() + at, bytes, static_cast<size_t>(size));
    add(out, "</binary>\n          </binaryDataArray>\n");
    return true;
}

const char kHex[] = "0123456789abcdef";

std::string hexOf(const unsigned char* d, size_t n) {
    std::string h;
    for (size_t i = 0; i < n; ++i) {
        h.push_back(kHex[d[i] >> 4]);
        h.push_back(kHex[d[i] & 15]);
    }
    return h;
}

// A file that ended before the size it had when it was opened for hashing.
struct SourceShrank {};

// The SHA-1 of the first len bytes of a regular file (all of it for len < 0)
// in hexadecimal, or empty when they cannot be read; throws SourceShrank when
// the file ends before them.
std::string sha1Of(int fd, int64_t len) {
    struct stat sb;
    if (::fstat(fd, &sb) != 0) return "";
    if (len < 0) len = static_cast<int64_t>(sb.st_size);
    if (!S_ISREG(sb.st_mode)) return "";
    if (len > static_cast<int64_t>(sb.st_size)) throw SourceShrank();
    sha1_ctx ctx;
    sha1_init(&ctx);
    // Read rather than mapped: a file that another program shortens meanwhile
    // then reads short, where a mapping would end the process (SIGBUS).
    std::vector<unsigned char> buf(size_t{1} << 20);
    for (int64_t at = 0; at < len;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(len - at, buf.size()));
        const ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "";
        if (got == 0) throw SourceShrank();
        sha1_update(&ctx, static_cast<size_t>(got), buf.data());
        at += got;
    }
    unsigned char digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, SHA1_DIGEST_SIZE, digest);
    return hexOf(digest, SHA1_DIGEST_SIZE);
}

// The SHA-1 of a whole file of the given size (its present size when
// negative) in hexadecimal, or empty when it cannot be read; throws
// SourceShrank when it ends before that size.
std::string fileSha1(const std::string& path, int64_t size) {
    // Only a regular file: a pipe, FIFO or terminal (a data file read as a
    // stream) must be neither waited for nor read from here.
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return "";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "";
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return sha1Of(fd, size);
}

// The id of the source spectrum numbered scan, as the source file's format
// declaration (Thermo nativeID format) says ids are made.
void addSourceId(std::string& out, int scan) {
    add(out, "controllerType=0 controllerNumber=1 scan=");
    addInt(out, scan);
}

// The first n spectra of records at the stream's position, which is st.size:
// each record the opening of its <spectrum> with its index and id, then its
// text, straight to the file's descriptor; their offsets and ids go into the
// index.
bool writeMzmlRecords(MzmlOutput& st, std::FILE* f, const std::vector<MzmlRecords>& records,
                      size_t n) {
    if (std::fflush(f) != 0) return false;
    const int fd = fileno(f);
    // The openings first, all of them, so that the text holding them stays
    // put; the entries of the index with them, their offsets below.
    std::string& heads = st.heads;
    heads.clear();
    st.headEnds.clear();
    const size_t first = st.index.size();
    for (size_t i = 0; i < n; ++i) {
        const MzmlRecords& r = records[i];
        const int repeat = st.repeats.next(r.scan);
        for (const MzmlState& state : r.states) {
            const MzmlOutput::Entry e{0, r.scan, repeat, state};
            add(heads, kSpectrumOpening);
            addInt(heads, static_cast<long long>(st.index.size()));
            add(heads, "\" id=\"");
            addSpectrumId(heads, e);
            st.headEnds.push_back(heads.size());
            st.index.push_back(e);
        }
    }
    std::vector<iovec> parts;
    parts.reserve(kPartsPerWrite);
    size_t headAt = 0;
    size_t k = 0;  // records so far
    int64_t at = st.size;
    auto put = [&parts](const char* p, size_t len) {
        if (len > 0) parts.push_back({const_cast<char*>(p), len});
    };
    auto flush = [&parts, fd]() {
        size_t done = 0;
        while (done < parts.size()) {
            ssize_t wrote =
                ::writev(fd, parts.data() + done, static_cast<int>(parts.size() - done));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            size_t left = static_cast<size_t>(wrote);
            while (done < parts.size() && left >= parts[done].iov_len)
                left -= parts[done++].iov_len;
            if (left > 0) {
                parts[done].iov_base = static_cast<char*>(parts[done].iov_base) + left;
                parts[done].iov_len -= left;
            }
        }
        parts.clear();
        return true;
    };
    for (size_t i = 0; i < n; ++i) {
        const MzmlRecords& r = records[i];
        const char* text = r.text.data();
        const size_t tail = r.partEnds.back();
        for (size_t j = 0; j < r.states.size(); ++j, ++k) {
            if (parts.size() + 4 > kPartsPerWrite && !flush()) return false;
            const size_t from = j == 0 ? r.headEnd : r.partEnds[j - 1];
            const size_t headLen = st.headEnds[k] - headAt;
            put(heads.data() + headAt, headLen);
            put(text, r.headEnd);
            put(text + from, r.partEnds[j] - from);
            put(text + tail, r.text.size() - tail);
            headAt = st.headEnds[k];
            // The offset of "<spectrum", past the indentation.
            st.index[first + k].offset = at + 6;
            at += static_cast<int64_t>(headLen + r.headEnd + (r.partEnds[j] - from) +
                                       (r.text.size() - tail));
        }
    }
    if (!flush()) return false;
    st.size = at;
    return true;
}

}  // namespace

void addSpectrumId(std::string& out, const MzmlOutput::Entry& e) {
    addSourceId(out, e.scan);
    if (e.repeat > 0) {
        add(out, " repeat=");
        addInt(out, e.repeat);
    }
    if (e.state.state >= 0) {
        add(out, " charge=");
        addInt(out, e.state.charge);
        add(out, " state=");
        addInt(out, e.state.state);
    }
}

bool SourceDigest::start() {
    struct stat sb;
    const int64_t now = ::stat(path.c_str(), &sb) == 0 ? static_cast<int64_t>(sb.st_size) : -1;
    std::lock_guard<std::mutex> lk(mu);
    if (started) return now == size;
    started = true;
    size = now;
    work = workers::background([this] {
        try {
            hash = fileSha1(path, size);
        } catch (const SourceShrank&) {
            shrank = true;
        }
    });
    return true;
}

bool SourceDigest::wait(std::string& out) {
    std::lock_guard<std::mutex> lk(mu);
    try {
        // Run here if no thread has begun it.
        work.wait();
    } catch (...) {
        hash.clear();
    }
    out = hash;
    return !shrank;
}

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits, the first in the low byte.
constexpr std::array<uint16_t, 4096> kBase64Pairs = [] {
    std::array<uint16_t, 4096> t{};
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<uint16_t>(static_cast<unsigned char>(kBase64[i >> 6]) |
                                     static_cast<unsigned char>(kBase64[i & 63]) << 8);
    return t;
}();

// The four characters of three bytes.
inline void putBase64Quad(char* out, const unsigned char* in) {
    const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    const uint32_t w = kBase64Pairs[v >> 12] | uint32_t{kBase64Pairs[v & 0xfff]} << 16;
    std::memcpy(out, &w, 4);
}

}  // namespace

void encodeBase64(char* out, const unsigned char* in, size_t n) {
    // Twelve bytes a turn: the loop the compiler keeps in registers.
    size_t i = 0;
    for (; i + 12 <= n; i += 12, out += 16) {
        putBase64Quad(out, in + i);
        putBase64Quad(out + 4, in + i + 3);
        putBase64Quad(out + 8, in + i + 6);
        putBase64Quad(out + 12, in + i + 9);
    }
    for (; i + 3 <= n; i += 3, out += 4) putBase64Quad(out, in + i);
    if (i < n) {
        const bool two = i + 1 < n;
        const uint32_t v = uint32_t{in[i]} << 16 | (two ? uint32_t{in[i + 1]} << 8 : 0);
        out[0] = kBase64[v >> 18];
        out[1] = kBase64[(v >> 12) & 63];
        out[2] = two ? kBase64[(v >> 6) & 63] : '=';
        out[3] = '=';
    }
}

void MSReader::shareSourceFile(const MSReader& other) {
    runName = other.runName;
    sourceName = other.sourceName;
    sourcePath = other.sourcePath;
    sourceFormat = other.sourceFormat;
    sourceDigest = other.sourceDigest;
}

void MSReader::setSourceFile(const char* dataName) {
    runName = runNameOf(dataName);
    sourceName.clear();
    sourcePath.clear();
    sourceFormat = unknown;
    sourceDigest.reset();
    if (dataName == nullptr) return;
    sourcePath = dataName;
    sourceDigest = std::make_shared<SourceDigest>(sourcePath);
    std::string n = dataName;
    size_t slash = n.find_last_of('/');
    if (slash != std::string::npos) n.erase(0, slash + 1);
    sourceName = n;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".gz") == 0) n.resize(n.size() - 3);
    size_t dot = n.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : n.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* ext;
        MSFileFormat f;
    } exts[] = {{"ms1", ms1},   {"bms1", bms1}, {"cms1", cms1},   {"ms2", ms2},
                {"bms2", bms2}, {"cms2", cms2}, {"mzxml", mzXML}, {"mzdata", mzData},
                {"mzml", mzML}, {"raw", raw}};
    for (const auto& e : exts)
        if (ext == e.ext) sourceFormat = e.f;
}

std::string MSReader::runNameOf(const char* dataFileName) {
    if (dataFileName == nullptr) return "";
    std::string n = dataFileName;
    size_t slash = n.find_last_of('/');
    if (slash != std::string::npos) n.erase(0, slash + 1);
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".gz") == 0) n.resize(n.size() - 3);
    size_t dot = n.find_last_of('.');
    if (dot != std::string::npos && dot > 0) n.resize(dot);
    // The name goes into title lines: a line end or other control character in
    // it would start lines of its own (MGF blocks another program reads).
    for (char& c : n)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return n;
}

namespace {

// One <precursor>: isolated at the precursor m/z (its text given), its
// selected ion at mz with its charge (none when 0), the activation.
void addPrecursor(std::string& out, std::string_view isolation, double mz, int charge,
                  MSActivation a) {
    add(out,
        "          <precursor>\n            <isolationWindow>\n"
        "              <cvParam cvRef=\"MS\" accession=\"MS:1000827\" "
        "name=\"isolation window target m/z\" value=\"");
    add(out, isolation);
    add(out,
        "\" unitCvRef=\"MS\" unitAccession=\"MS:1000040\" unitName=\"m/z\"/>\n"
        "            </isolationWindow>\n            <selectedIonList count=\"1\">\n"
        "              <selectedIon>\n");
    cvMz(out, "                ", "MS:1000744", "selected ion m/z", mz);
    if (charge > 0) {
        add(out,
            "                <cvParam cvRef=\"MS\" accession=\"MS:1000041\" name=\"charge state\" "
            "value=\"");
        addInt(out, charge);
        add(out, "\"/>\n");
    }
    add(out,
        "              </selectedIon>\n            </selectedIonList>\n"
        "            <activation>\n");
    activation(out, a);
    add(out, "            </activation>\n          </precursor>\n");
}

// The selected ion m/z of a state: its M+H at its charge.
double stateMz(const ZState& z) {
    return (z.mh + (z.z - 1) * kProtonMass) / z.z;
}

}  // namespace

bool MSReader::formatMzmlRecords(MzmlRecords& r, MzmlScratch& st, Spectrum& s) const {
    std::string& out = r.text;
    out.clear();
    r.partEnds.clear();
    r.states.clear();
    r.scan = s.getScanNumber(false);
    const std::vector<Peak_T>& peaks = s.getPeaks();
    int level = s.getMsLevel();
    if (level <= 0) level = s.getFileType() == MS1 ? 1 : 2;
    add(out, "\" defaultArrayLength=\"");
    addInt(out, static_cast<long long>(peaks.size()));
    add(out, "\">\n");
    const char* in = "        ";
    if (level == 1)
        cv(out, in, "MS:1000579", "MS1 spectrum");
    else
        cv(out, in, "MS:1000580", "MSn spectrum");
    {
        add(out,
            "        <cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"");
        addInt(out, level);
        add(out, "\"/>\n");
    }
    if (level == 1 && mzmlProfileMs1)
        cv(out, in, "MS:1000128", "profile spectrum");
    else
        cv(out, in, "MS:1000127", "centroid spectrum");
    for (int j = 0; j < s.sizeEZ(); ++j) {
        EZState& e = s.atEZ(j);
        add(out, "        <userParam name=\"EZ state\" value=\"");
        addInt(out, e.z);
        out.push_back(' ');
        addNumber(out, e.mh);
        out.push_back(' ');
        addNumber(out, e.peakRTime);
        out.push_back(' ');
        addNumber(out, e.peakArea);
        add(out, "\" type=\"xsd:string\"/>\n");
    }
    add(out, "        <scanList count=\"1\">\n");
    cv(out, "          ", "MS:1000795", "no combination");
    add(out,
        "          <scan>\n            <cvParam cvRef=\"MS\" accession=\"MS:1000016\" "
        "name=\"scan start time\" value=\"");
    addNumber(out, s.getRTime());
    add(out, mzmlMinutes
                 ? "\" unitCvRef=\"UO\" unitAccession=\"UO:0000031\" unitName=\"minute\"/>\n"
                 : "\" unitCvRef=\"UO\" unitAccession=\"UO:0000010\" unitName=\"second\"/>\n");
    add(out, "          </scan>\n        </scanList>\n");
    r.headEnd = out.size();
    if (level > 1) {
        // OpenMS keeps one selected ion per precursor, and search engines read
        // the first precursor only: each state is a precursor of its own, in
        // the Spectra layout in a spectrum of its own. All are isolated at the
        // precursor m/z; a spectrum without a state above 0 has one precursor
        // without charge.
        std::string iso;
        addNumber(iso, s.getMZ());
        const MSActivation act = s.getActivationMethod();
        int states = 0;
        for (int j = 0; j < s.sizeZ(); ++j) states += s.atZ(j).z > 0 ? 1 : 0;
        if (states == 0 || mzmlStates == MzmlStates::Precursors) {
            add(out, "        <precursorList count=\"");
            addInt(out, states > 0 ? states : 1);
            add(out, "\">\n");
            if (states == 0) addPrecursor(out, iso, s.getMZ(), 0, act);
            for (int j = 0; j < s.sizeZ(); ++j)
                if (const ZState& z = s.atZ(j); z.z > 0)
                    addPrecursor(out, iso, stateMz(z), z.z, act);
            add(out, "        </precursorList>\n");
            r.partEnds.push_back(out.size());
            r.states.push_back({});
        } else {
            for (int j = 0; j < s.sizeZ(); ++j) {
                const ZState& z = s.atZ(j);
                if (z.z <= 0) continue;
                add(out, "        <precursorList count=\"1\">\n");
                addPrecursor(out, iso, stateMz(z), z.z, act);
                add(out, "        </precursorList>\n");
                r.partEnds.push_back(out.size());
                r.states.push_back({z.z, j});
            }
        }
    } else {
        r.partEnds.push_back(out.size());
        r.states.push_back({});
    }
    add(out, "        <binaryDataArrayList count=\"2\">\n");
    const size_t n = peaks.size();
    st.raw.resize(n * sizeof(double));
    for (size_t i = 0; i < n; ++i)
        std::memcpy(st.raw.data() + i * sizeof(double), &peaks[i].mz, sizeof(double));
    if (!addArray(out, st, mzmlCompress, true)) return false;
    st.raw.resize(n * sizeof(float));
    for (size_t i = 0; i < n; ++i)
        std::memcpy(st.raw.data() + i * sizeof(float), &peaks[i].intensity, sizeof(float));
    if (!addArray(out, st, mzmlCompress, false)) return false;
    add(out, "        </binaryDataArrayList>\n      </spectrum>\n");
    return true;
}

bool MSReader::writeMzmlSpectra(MzmlOutput& st, std::FILE* f, MSObject* m, Spectrum* one) {
    const size_t n = m != nullptr ? static_cast<size_t>(m->size()) : 1;
    auto spectrum = [&](size_t i) -> Spectrum& {
        return m != nullptr ? m->at(static_cast<unsigned>(i)) : *one;
    };
    // The records of a batch are formatted on the pool (compressing the peaks
    // is most of the work) by lanes that take the spectra one by one, each
    // with scratch of its own: a lane begun once the spectra are all taken
    // finds none, so no more lanes work than the pool has threads for. The
    // bytes do not depend on which lane made a record.
    const size_t lanes = std::clamp<size_t>(n / 8, 1, kMaxLanes);
    if (st.records.size() < n) st.records.resize(n);
    if (st.scratch.size() < lanes) st.scratch.resize(lanes);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    workers::forEach(lanes, [&](size_t k) {
        try {
            for (size_t i = next++; i < n && !failed.load(std::memory_order_relaxed); i = next++)
                if (!formatMzmlRecords(st.records[i], st.scratch[k], spectrum(i))) failed = true;
        } catch (...) {
            failed = true;
        }
    });
    if (failed) return false;
    return writeMzmlRecords(st, f, st.records, n);
}

void MSReader::formatMzmlBatch(MSObject& m, size_t begin, size_t end,
                               FormattedBatch::Parts& into) const {
    const size_t n = end - begin;
    into.count = n;
    if (into.records.size() < n) into.records.resize(n);
    for (size_t i = 0; i < n; ++i) {
        Spectrum& s = m.at(static_cast<unsigned>(begin + i));
        if (!formatMzmlRecords(into.records[i], into.scratch, s)) {
            into.failed = true;
            return;
        }
    }
}

bool MSReader::startMzml(const char* fileName, MSObject& m) {
    mzmlOut.reset(new MzmlOutput);
    MzmlOutput& st = *mzmlOut;
    st.fileName = fileName;
    std::FILE* f = staged::openFile(fileName, "wb");
    if (f == nullptr) {
        st.failed = true;
        sayFailure(texts::cannotWrite(staged::shownName(fileName)));
        return false;
    }
    std::string& h = st.record;
    h.clear();
    const std::string run = runName.empty() ? std::string("run") : runName;
    add(h, kXmlDeclaration);
    add(h, kIndexedStart);
    add(h,
        "\n"
        "  <mzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml "
        "http://psidev.info/files/ms/mzML/xsd/mzML1.1.0.xsd\" id=\"");
    addEscaped(h, run);
    add(h,
        "\" version=\"1.1.0\">\n"
        "    <cvList count=\"2\">\n"
        "      <cv id=\"MS\" fullName=\"Proteomics Standards Initiative Mass Spectrometry "
        "Ontology\" "
        "URI=\"https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo\"/>\n"
        "      <cv id=\"UO\" fullName=\"Unit Ontology\" "
        "URI=\"https://raw.githubusercontent.com/bio-ontology-research-group/unit-ontology/master/"
        "unit.obo\"/>\n"
        "    </cvList>\n"
        "    <fileDescription>\n      <fileContent>\n");
    cv(h, "        ", "MS:1000580", "MSn spectrum");
    add(h, "      </fileContent>\n");
    if (!sourceName.empty()) {
        add(h, "      <sourceFileList count=\"1\">\n        <sourceFile id=\"SF1\" name=\"");
        addEscaped(h, sourceName);
        add(h, "\" location=\"file://\">\n");
        const char* fmtName = nullptr;
        const char* fmtAcc = formatTerm(sourceFormat, fmtName);
        cv(h, "          ", "MS:1000768", "Thermo nativeID format");
        cv(h, "          ", fmtAcc, fmtName);
        add(h, "          <cvParam cvRef=\"MS\" accession=\"MS:1000569\" name=\"SHA-1\" value=\"");
        st.sourceHashAt = static_cast<int64_t>(h.size());
        h.append(2 * SHA1_DIGEST_SIZE, ' ');
        add(h, "\"/>\n        </sourceFile>\n      </sourceFileList>\n");
        if (!sourceDigest || !sourceDigest->start()) {
            sourceDigest = std::make_shared<SourceDigest>(sourcePath);
            sourceDigest->start();
        }
        st.source = sourceDigest;
    }
    add(h, "    </fileDescription>\n");
    // The data file's header lines, as they would open a text file.
    MSHeader& hd = m.getHeader();
    bool anyHeader = false;
    for (int i = 0; i < 16; ++i) anyHeader = anyHeader || hd.header[i][0] != '\0';
    if (anyHeader) {
        add(h,
            "    <referenceableParamGroupList count=\"1\">\n"
            "      <referenceableParamGroup id=\"header\">\n");
        for (int i = 0; i < 16; ++i) {
            if (hd.header[i][0] == '\0') continue;
            std::string_view line(hd.header[i], strnlen(hd.header[i], sizeof hd.header[i]));
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.remove_suffix(1);
            add(h, "        <userParam name=\"header line\" value=\"");
            addEscaped(h, line);
            add(h, "\" type=\"xsd:string\"/>\n");
        }
        add(h, "      </referenceableParamGroup>\n    </referenceableParamGroupList>\n");
    }
    add(h, "    <softwareList count=\"1\">\n      <software id=\"tarvex\" version=\"1.23\">\n");
    cv(h, "        ", "MS:1000799", "custom unreleased software tool", "Tarvex");
    add(h,
        "      </software>\n    </softwareList>\n"
        "    <instrumentConfigurationList count=\"1\">\n"
        "      <instrumentConfiguration id=\"IC1\">\n");
    cv(h, "        ", "MS:1000031", "instrument model");
    add(h,
        "      </instrumentConfiguration>\n    </instrumentConfigurationList>\n"
        "    <dataProcessingList count=\"1\">\n      <dataProcessing id=\"tarvex_processing\">\n"
        "        <processingMethod order=\"0\" softwareRef=\"tarvex\">\n");
    cv(h, "          ", "MS:1000544", "Conversion to mzML");
    add(h,
        "        </processingMethod>\n      </dataProcessing>\n    </dataProcessingList>\n"
        "    <run id=\"");
    addNCName(h, run);
    add(h, sourceName.empty()
               ? "\" defaultInstrumentConfigurationRef=\"IC1\">\n"
               : "\" defaultInstrumentConfigurationRef=\"IC1\" defaultSourceFileRef=\"SF1\">\n");
    add(h, "      <spectrumList defaultDataProcessingRef=\"tarvex_processing\" count=\"");
    st.countAt = static_cast<int64_t>(h.size());
    h.append(kCountRoom, ' ');
    add(h, "\">\n");
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
    st.size = static_cast<int64_t>(h.size());
    ok = ok && writeMzmlSpectra(st, f, &m, nullptr);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        st.failed = true;
        sayFailure(texts::cannotWrite(staged::shownName(fileName)));
    }
    return ok;
}

bool MSReader::appendMzml(const char* fileName, MSObject* m, Spectrum* s,
                          FormattedBatch::Parts* formatted) {
    if (!mzmlOut || mzmlOut->fileName != fileName || mzmlOut->failed) {
        // Only the writer that started an mzML file knows where its spectra are.
        sayFailure(texts::cannotAppend());
        return false;
    }
    MzmlOutput& st = *mzmlOut;
    std::FILE* f = staged::openFile(fileName, "r+b");
    bool ok = f != nullptr && fseeko(f, static_cast<off_t>(st.size), SEEK_SET) == 0;
    if (formatted != nullptr)
        ok = ok && !formatted->failed &&
             writeMzmlRecords(st, f, formatted->records, formatted->count);
    else
        ok = ok && writeMzmlSpectra(st, f, m, s);
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        st.failed = true;
        sayFailure(texts::cannotWrite(staged::shownName(fileName)));
    }
    return ok;
}

bool MSReader::finishMzml(const char* fileName) {
    MzmlOutput& st = *mzmlOut;
    if (st.failed) {
        // Said when it failed; the file stays without its end.
        mzmlOut.reset();
        return false;
    }
    std::FILE* f = staged::openFile(fileName, "r+b");
    bool ok = f != nullptr;
    std::string& t = st.record;
    // The count, in the room kept for it.
    t.clear();
    addInt(t, static_cast<long long>(st.index.size()));
    t.push_back(' ');
    // The room is spaces before the closing quote: the digits and the quote go
    // first, the spaces after it.
    t.resize(t.find(' '));
    t.push_back('"');
    t.resize(kCountRoom + 1, ' ');
    ok = ok && fseeko(f, static_cast<off_t>(st.countAt), SEEK_SET) == 0 &&
         std::fwrite(t.data(), 1, t.size(), f) == t.size();
    if (st.sourceHashAt >= 0) {
        std::string hash;
        if (!st.source->wait(hash)) {
            // The checksum would claim a file that no longer is the one read.
            sayFailure(texts::cannotRead(st.source->filePath(),
                                         "the file ended before the size it had when opened"));
            if (f != nullptr) std::fclose(f);
            mzmlOut.reset();
            return false;
        }
        // A source that cannot be read keeps the spaces: no checksum is claimed.
        ok =
            ok && (hash.empty() || (fseeko(f, static_cast<off_t>(st.sourceHashAt), SEEK_SET) == 0 &&
                                    std::fwrite(hash.data(), 1, hash.size(), f) == hash.size()));
    }
    ok = ok && fseeko(f, static_cast<off_t>(st.size), SEEK_SET) == 0;
    t.clear();
    add(t, "      </spectrumList>\n    </run>\n  </mzML>\n");
    if (st.index.empty()) {
        ok = ok && std::fwrite(t.data(), 1, t.size(), f) == t.size();
        const std::string blank(kIndexedStart.size(), ' ');
        ok = ok && fseeko(f, static_cast<off_t>(kXmlDeclaration.size()), SEEK_SET) == 0 &&
             std::fwrite(blank.data(), 1, blank.size(), f) == blank.size();
        if (f != nullptr) ok = std::fclose(f) == 0 && ok;
        if (!ok) sayFailure(texts::cannotWrite(staged::shownName(fileName)));
        mzmlOut.reset();
        return ok;
    }
    const int64_t indexAt = st.size + static_cast<int64_t>(t.size()) + 2;
    add(t, "  <indexList count=\"1\">\n    <index name=\"spectrum\">\n");
    for (const MzmlOutput::Entry& e : st.index) {
        add(t, "      <offset idRef=\"");
        addSpectrumId(t, e);
        add(t, "\">");
        addInt(t, e.offset);
        add(t, "</offset>\n");
    }
    add(t, "    </index>\n  </indexList>\n  <indexListOffset>");
    addInt(t, indexAt);
    add(t, "</indexListOffset>\n  <fileChecksum>");
    ok = ok && std::fwrite(t.data(), 1, t.size(), f) == t.size();
    // The checksum covers every byte up to and including <fileChecksum>.
    const int64_t hashed = st.size + static_cast<int64_t>(t.size());
    ok = ok && std::fflush(f) == 0;
    if (ok) {
        try {
            t = sha1Of(fileno(f), hashed);
        } catch (const SourceShrank&) {
            t.clear();  // the output itself cut short meanwhile: not whole
        }
        ok = !t.empty();
        add(t, "</fileChecksum>\n</indexedmzML>\n");
        ok = ok && fseeko(f, static_cast<off_t>(hashed), SEEK_SET) == 0 &&
             std::fwrite(t.data(), 1, t.size(), f) == t.size();
    }
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok) sayFailure(texts::cannotWrite(staged::shownName(fileName)));
    mzmlOut.reset();
    return ok;
}
