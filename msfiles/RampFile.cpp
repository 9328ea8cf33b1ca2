// Reader layer for mzXML and mzData (see RampFile_internal.h).
//
// Layout of the inputs, as far as this reader cares:
//   mzXML  <mzXML><msRun> <scan num msLevel peaksCount retentionTime>
//            <precursorMz precursorCharge activationMethod>m/z</precursorMz>*
//            <peaks precision byteOrder compressionType contentType>base64</peaks>
//            <scan ...>...</scan>*          (MS2 scans may nest inside MS1)
//          </scan> ... </msRun> <index><offset id>pos</offset>*</index>
//          <indexOffset>pos</indexOffset> </mzXML>
//   mzData <mzData> ... <spectrumList> <spectrum id>
//            <spectrumDesc> <spectrumSettings> <spectrumInstrument msLevel>
//              <cvParam name="TimeInSeconds|TimeInMinutes" value/> ...
//            <precursorList> <precursor> <ionSelection> <cvParam .../>*
//              <activation> <cvParam name="Method" value/> ... </precursor>*
//            <mzArrayBinary><data precision endian length>base64</data>
//            <intenArrayBinary><data ...>base64</data> </spectrum>*
//
// State: the open file (one buffered InFile that owns the position), the
// input's encoding for expat, one expat parser reset for every scan, and
// scratch buffers that grow to the largest scan read and are then reused.
// A scan is read by seeking to its start tag and feeding expat from there in
// growing chunks until the handlers have what they need; the handlers then
// stop the parser, so nothing beyond that scan is read.
//
// Opening tells the formats apart by the root element; an mzML file goes to
// MzmlFile.cpp, and every later operation reaches the reader that opened the
// file through the table of its handle (XmlFile_internal.h).

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "InFile.h"
#include "MzmlFile_internal.h"
#include "RampFile_internal.h"
#include "XmlText_internal.h"

struct MzxmlFile;

namespace {

constexpr int64_t kHeadProbe = 1 << 20;   // bytes searched for the root element
constexpr int kMinSparseScans = 1 << 22;  // index entries allowed whatever the file size
constexpr int kMaxDepth = 32;

using namespace xmltext;

// ---------- small text helpers ----------

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// ---------- expat-driven reading of one element ----------

enum class Want { Header, Peaks, Index };

enum Elem : unsigned char {
    kOther,
    kScan,
    kPrecursorMz,
    kPeaks,
    kSpectrum,
    kSpectrumInstrument,
    kPrecursor,
    kIonSelection,
    kActivation,
    kMzArray,
    kIntenArray,
    kData,
    kIndex,
    kOffset
};

enum Capture : unsigned char { kNone, kText, kText2, kSmall };

struct ArrayInfo {
    int precision = 32;
    bool bigEndian = false;
    int length = -1;  // mzData: values in the array; -1 when not given
    bool seen = false;
};

struct ParseCtx {
    MzxmlFile* f = nullptr;
    Want want = Want::Header;
    bool done = false;
    bool failed = false;
    std::string err;
    int depth = 0;
    Elem stack[kMaxDepth] = {};
    Capture capture = kNone;
    ScanHeaderStruct* h = nullptr;
    // mzXML peaks
    bool sawPeaks = false;
    bool zlib = false;
    ArrayInfo peaks;
    // mzData arrays
    ArrayInfo mzArr, inArr;
    int precursors = 0;
    bool chargeSeen = false;
    // index
    std::vector<std::pair<int, int64_t>>* entries = nullptr;
    int offsetId = 0;
};

}  // namespace

// An mzXML or mzData file.
struct MzxmlFile : RAMPFILE {
    bool isMzData = false;
    // Scratch, reused from scan to scan.
    std::string text;   // base64 of the peaks (mzXML) or of the m/z array (mzData)
    std::string text2;  // base64 of the intensity array (mzData)
    std::string small;  // text of a short element (precursorMz, an index offset)
    std::string decoded, decoded2, inflated;
    std::string tag;
    std::vector<char> chunk;
    // The parse in progress: readHeader may leave an mzXML scan's parse
    // waiting at the start of its peaks text, for readPeaks to go on with.
    ParseCtx ctx;
    ScanHeaderStruct scanHeader;
    int64_t pendingOffset = -1;
    size_t chunkHead = 0;  // end of the <peaks> start tag in chunk
    size_t chunkHave = 0;  // bytes of the scan held in chunk
};

namespace {

void stopWith(ParseCtx& c, bool ok, const std::string& why = std::string()) {
    if (c.done || c.failed) return;
    if (ok) {
        c.done = true;
    } else {
        c.failed = true;
        c.err = why;
    }
    c.capture = kNone;
    XML_StopParser(c.f->parser, XML_FALSE);
}

Elem parentOf(const ParseCtx& c) {
    return c.depth >= 1 && c.depth - 1 < kMaxDepth ? c.stack[c.depth - 1] : kOther;
}

bool insideFirstPrecursor(const ParseCtx& c) {
    if (c.precursors != 1) return false;
    for (int i = 0; i < c.depth && i < kMaxDepth; ++i)
        if (c.stack[i] == kPrecursor) return true;
    return false;
}

// Reads precision/endian attributes of a peak array; false when unsupported.
bool arrayAttributes(ParseCtx& c, const XML_Char** atts, ArrayInfo& a, const char* orderAttr) {
    a.seen = true;
    if (const char* p = attr(atts, "precision")) {
        if (!parseNumber(p, a.precision) || (a.precision != 32 && a.precision != 64)) {
            stopWith(c, false, std::string("unsupported peak precision \"") + p + "\"");
            return false;
        }
    }
    if (const char* o = attr(atts, orderAttr)) {
        std::string_view v = trim(o);
        if (equalsNoCase(v, "network") || equalsNoCase(v, "big")) {
            a.bigEndian = true;
        } else if (equalsNoCase(v, "little")) {
            a.bigEndian = false;
        } else {
            stopWith(c, false, std::string("unsupported byte order \"") + o + "\"");
            return false;
        }
    }
    return true;
}

void XMLCALL onText(void* ud, const XML_Char* s, int len) {
    ParseCtx& c = *static_cast<ParseCtx*>(ud);
    switch (c.capture) {
        case kNone:
            return;
        case kText:
            c.f->text.append(s, static_cast<size_t>(len));
            return;
        case kText2:
            c.f->text2.append(s, static_cast<size_t>(len));
            return;
        case kSmall:
            // A number never needs more; a longer text is damage, caught when parsed.
            if (c.f->small.size() < 256) c.f->small.append(s, static_cast<size_t>(len));
            return;
    }
}

void push(ParseCtx& c, Elem e) {
    if (c.depth < kMaxDepth) c.stack[c.depth] = e;
    ++c.depth;
}

Elem pop(ParseCtx& c) {
    --c.depth;
    return c.depth < kMaxDepth ? c.stack[c.depth] : kOther;
}

void XMLCALL onStartMzXML(void* ud, const XML_Char* name, const XML_Char** atts) {
    ParseCtx& c = *static_cast<ParseCtx*>(ud);
    if (c.done || c.failed) return;
    ScanHeaderStruct& h = *c.h;
    if (c.depth == 0) {
        if (std::strcmp(name, "scan") != 0) {
            stopWith(c, false, std::string("offset points at <") + name + ">, not at a scan");
            return;
        }
        push(c, kScan);
        const char* v = attr(atts, "num");
        if (v == nullptr || !parseNumber(v, h.scanNum)) {
            stopWith(c, false, "scan without a valid num");
            return;
        }
        if ((v = attr(atts, "msLevel")) != nullptr && !parseNumber(v, h.msLevel)) {
            stopWith(c, false, std::string("bad msLevel \"") + v + "\"");
            return;
        }
        if ((v = attr(atts, "peaksCount")) != nullptr &&
            (!parseNumber(v, h.peaksCount) || h.peaksCount < 0)) {
            stopWith(c, false, std::string("bad peaksCount \"") + v + "\"");
            return;
        }
        if ((v = attr(atts, "retentionTime")) != nullptr && !parseDuration(v, h.retentionTime)) {
            stopWith(c, false, std::string("bad retentionTime \"") + v + "\"");
            return;
        }
        return;
    }
    if (c.depth != 1) {
        push(c, kOther);
        return;
    }
    if (std::strcmp(name, "precursorMz") == 0) {
        push(c, kPrecursorMz);
        if (++c.precursors != 1) return;
        const char* v = attr(atts, "precursorCharge");
        if (v != nullptr && !trim(v).empty() && !parseNumber(v, h.precursorCharge)) {
            stopWith(c, false, std::string("bad precursorCharge \"") + v + "\"");
            return;
        }
        if ((v = attr(atts, "activationMethod")) != nullptr)
            std::snprintf(h.activationMethod, sizeof h.activationMethod, "%s", v);
        c.f->small.clear();
        c.capture = kSmall;
    } else if (std::strcmp(name, "peaks") == 0) {
        push(c, kPeaks);
        if (c.want == Want::Header || c.sawPeaks) {
            // Header: everything needed precedes the peaks. A second <peaks>
            // (never seen in practice) is left alone.
            if (c.want == Want::Header) stopWith(c, true);
            return;
        }
        c.sawPeaks = true;
        if (!arrayAttributes(c, atts, c.peaks, "byteOrder")) return;
        if (const char* v = attr(atts, "compressionType")) {
            std::string_view t = trim(v);
            if (t == "zlib") {
                c.zlib = true;
            } else if (!(t.empty() || t == "none")) {
                stopWith(c, false, std::string("unsupported compressionType \"") + v + "\"");
                return;
            }
        }
        const char* order = attr(atts, "contentType");
        if (order == nullptr) order = attr(atts, "pairOrder");
        if (order != nullptr && trim(order) != "m/z-int") {
            stopWith(c, false, std::string("unsupported peaks content \"") + order + "\"");
            return;
        }
        c.f->text.clear();
        c.capture = kText;
    } else if (std::strcmp(name, "scan") == 0) {
        // Nested scans come after everything of the enclosing one.
        stopWith(c, true);
    } else {
        push(c, kOther);
    }
}

void XMLCALL onEndMzXML(void* ud, const XML_Char*) {
    ParseCtx& c = *static_cast<ParseCtx*>(ud);
    if (c.done || c.failed) return;
    Elem e = pop(c);
    if (e == kPrecursorMz && c.capture == kSmall) {
        c.capture = kNone;
        std::string_view t = trim(c.f->small);
        if (!t.empty() && !parseNumber(t, c.h->precursorMz))
            stopWith(c, false, "bad precursorMz \"" + std::string(t) + "\"");
    } else if (e == kPeaks && c.capture == kText) {
        // The rest of the scan (name-values, comments) is read to its end tag
        // or to a nested scan, so that a file cut short here is seen.
        c.capture = kNone;
    } else if (c.depth == 0) {
        stopWith(c, true);
    }
}

void mzDataCvParam(ParseCtx& c, const XML_Char** atts) {
    ScanHeaderStruct& h = *c.h;
    const char* name = attr(atts, "name");
    const char* acc = attr(atts, "accession");
    const char* value = attr(atts, "value");
    std::string_view n = name != nullptr ? std::string_view(name) : std::string_view();
    std::string_view a = acc != nullptr ? std::string_view(acc) : std::string_view();
    Elem parent = parentOf(c);
    if (parent == kSpectrumInstrument) {
        // The name decides; the accession only when the name is neither.
        double scale = 0;
        if (equalsNoCase(n, "TimeInSeconds"))
            scale = 1;
        else if (equalsNoCase(n, "TimeInMinutes"))
            scale = 60;
        else if (a == "PSI:1000039")
            scale = 1;
        else if (a == "PSI:1000038")
            scale = 60;
        if (scale == 0) return;
        double t;
        if (value == nullptr || !parseNumber(value, t)) {
            stopWith(c, false, "bad retention time value");
            return;
        }
        h.retentionTime = t * scale;
        return;
    }
    if (!insideFirstPrecursor(c)) return;
    if (parent == kIonSelection) {
        if (equalsNoCase(n, "MassToChargeRatio") || a == "PSI:1000040") {
            if (value == nullptr || !parseNumber(value, h.precursorMz))
                stopWith(c, false, "bad precursor MassToChargeRatio");
        } else if (equalsNoCase(n, "ChargeState") || a == "PSI:1000041") {
            int z;
            if (value == nullptr || !parseNumber(value, z)) {
                stopWith(c, false, "bad precursor ChargeState");
                return;
            }
            // Several different charge states leave the charge undetermined.
            if (c.chargeSeen && z != h.precursorCharge) z = 0;
            h.precursorCharge = z;
            c.chargeSeen = true;
        }
    } else if (parent == kActivation) {
        if (equalsNoCase(n, "Method") || equalsNoCase(n, "ActivationMethod") ||
            a == "PSI:1000044") {
            if (value != nullptr)
                std::snprintf(h.activationMethod, sizeof h.activationMethod, "%s",
                              std::string(trim(value)).c_str());
        }
    }
}

void XMLCALL onStartMzData(void* ud, const XML_Char* name, const XML_Char** atts) {
    ParseCtx& c = *static_cast<ParseCtx*>(ud);
    if (c.done || c.failed) return;
    ScanHeaderStruct& h = *c.h;
    if (c.depth == 0) {
        if (std::strcmp(name, "spectrum") != 0) {
            stopWith(c, false, std::string("offset points at <") + name + ">, not at a spectrum");
            return;
        }
        push(c, kSpectrum);
        const char* v = attr(atts, "id");
        if (v == nullptr || !parseNumber(v, h.scanNum))
            stopWith(c, false, "spectrum without a valid id");
        return;
    }
    Elem parent = parentOf(c);
    if (std::strcmp(name, "cvParam") == 0) {
        mzDataCvParam(c, atts);
        push(c, kOther);
    } else if (std::strcmp(name, "spectrumInstrument") == 0) {
        push(c, kSpectrumInstrument);
        const char* v = attr(atts, "msLevel");
        if (v != nullptr && !parseNumber(v, h.msLevel))
            stopWith(c, false, std::string("bad msLevel \"") + v + "\"");
    } else if (std::strcmp(name, "precursor") == 0) {
        push(c, kPrecursor);
        ++c.precursors;
    } else if (std::strcmp(name, "ionSelection") == 0) {
        push(c, kIonSelection);
    } else if (std::strcmp(name, "activation") == 0) {
        push(c, kActivation);
    } else if (std::strcmp(name, "mzArrayBinary") == 0 && c.depth == 1) {
        push(c, kMzArray);
    } else if (std::strcmp(name, "intenArrayBinary") == 0 && c.depth == 1) {
        push(c, kIntenArray);
    } else if (std::strcmp(name, "data") == 0 && (parent == kMzArray || parent == kIntenArray)) {
        push(c, kData);
        ArrayInfo& a = parent == kMzArray ? c.mzArr : c.inArr;
        if (a.seen) return;  // a second <data> in one array: ignored
        if (!arrayAttributes(c, atts, a, "endian")) return;
        const char* v = attr(atts, "length");
        if (v == nullptr || !parseNumber(v, a.length) || a.length < 0) {
            stopWith(c, false, "peak array without a valid length");
            return;
        }
        if (parent == kMzArray) {
            h.peaksCount = a.length;
            if (c.want == Want::Header) {
                stopWith(c, true);
                return;
            }
            c.f->text.clear();
            c.capture = kText;
        } else {
            c.f->text2.clear();
            c.capture = kText2;
        }
    } else {
        push(c, kOther);
    }
}

void XMLCALL onEndMzData(void* ud, const XML_Char*) {
    ParseCtx& c = *static_cast<ParseCtx*>(ud);
    if (c.done || c.failed) return;
    Elem e = pop(c);
    if (e == kData) {
        // Read on to the spectrum's end tag, as for mzXML scans.
        c.capture = kNone;
    } else if (c.depth == 0) {
        stopWith(c, true);
    }
}

void XMLCALL onStartIndex(void* ud, const XML_Char* name, const XML_Char** atts) {
    ParseCtx& c = *static_cast<ParseCtx*>(ud);
    if (c.done || c.failed) return;
    if (c.depth == 0) {
        if (std::strcmp(name, "index") != 0) stopWith(c, false, "no <index> at indexOffset");
        push(c, kIndex);
        return;
    }
    if (c.depth == 1 && std::strcmp(name, "offset") == 0) {
        push(c, kOffset);
        const char* v = attr(atts, "id");
        if (v == nullptr || !parseNumber(v, c.offsetId) || c.offsetId < 1) {
            stopWith(c, false, "index entry without a valid id");
            return;
        }
        c.f->small.clear();
        c.capture = kSmall;
        return;
    }
    push(c, kOther);
}

void XMLCALL onEndIndex(void* ud, const XML_Char*) {
    ParseCtx& c = *static_cast<ParseCtx*>(ud);
    if (c.done || c.failed) return;
    Elem e = pop(c);
    if (e == kOffset) {
        c.capture = kNone;
        int64_t off;
        if (!parseNumber(c.f->small, off) || off < 1) {
            stopWith(c, false, "index entry with a bad offset");
            return;
        }
        c.entries->emplace_back(c.offsetId, off);
    } else if (c.depth == 0) {
        stopWith(c, true);
    }
}

void startParse(MzxmlFile* f, ParseCtx& c) {
    XML_Parser p = f->parser;
    XML_ParserReset(p, f->encoding);
    // A salt of our own spares expat gathering entropy for every scan.
    XML_SetHashSalt(p, f->hashSalt);
    XML_SetUserData(p, &c);
    XML_SetCharacterDataHandler(p, onText);
    if (c.want == Want::Index)
        XML_SetElementHandler(p, onStartIndex, onEndIndex);
    else if (f->isMzData)
        XML_SetElementHandler(p, onStartMzData, onEndMzData);
    else
        XML_SetElementHandler(p, onStartMzXML, onEndMzXML);
}

RampStatus parseError(MzxmlFile* f, int64_t at) {
    f->error = std::string("malformed XML (") + XML_ErrorString(XML_GetErrorCode(f->parser)) +
               ") at byte " + std::to_string(at);
    return RampStatus::Damaged;
}

// Feeds expat from the file's current position until the handlers stop.
// base maps expat's byte count to file offsets for messages.
RampStatus feed(MzxmlFile* f, ParseCtx& c, int64_t base) {
    XML_Parser p = f->parser;
    // Most headers fit in the first small chunk; big peak lists grow it.
    int chunk = 4096;
    for (;;) {
        void* buf = XML_GetBuffer(p, chunk);
        if (buf == nullptr) {
            f->error = "out of memory";
            return RampStatus::Damaged;
        }
        size_t n = f->in.read(buf, static_cast<size_t>(chunk));
        bool last = n < static_cast<size_t>(chunk);
        XML_Status st = XML_ParseBuffer(p, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
        if (c.done) return RampStatus::Ok;
        if (c.failed) {
            f->error = c.err;
            return RampStatus::Damaged;
        }
        if (st == XML_STATUS_ERROR) return parseError(f, base + XML_GetCurrentByteIndex(p));
        if (last) {
            f->error = f->in.failed() ? "read error" : "file ends inside the element";
            return RampStatus::Damaged;
        }
        if (chunk < (1 << 18)) chunk *= 2;
    }
}

enum class Fast { Done, AtText, Fallback };

// mzXML scans are given to expat in two parts around the peaks text, so that
// expat never tokenizes the base64: first the scan up to the end of its
// <peaks> start tag, then, after the text has been taken as it stands up to
// the next '<', the rest of the element. Expat still checks the whole
// element. Anything unusual (no <peaks> near the start, an empty element, a
// comment in the way, entities in the text) falls back to the plain parse.

// The first part. AtText: expat has seen the <peaks> start tag and waits.
Fast toPeaksText(MzxmlFile* f, int64_t offset, ParseCtx& c, RampStatus& status) {
    std::vector<char>& buf = f->chunk;
    size_t have = 0;
    const char* tagEnd = nullptr;
    for (size_t want = 4096;; want *= 4) {
        if (buf.size() < want) buf.resize(want);
        size_t n = f->in.read(buf.data() + have, want - have);
        bool eof = n < want - have;
        have += n;
        const char* end = buf.data() + have;
        const char* open = nullptr;
        for (const char* q = buf.data();
             (q = static_cast<const char*>(std::memchr(q, '<', static_cast<size_t>(end - q)))) !=
             nullptr;
             ++q) {
            if (opensElement(q, static_cast<size_t>(end - q), "peaks")) {
                open = q;
                break;
            }
        }
        if (open != nullptr) tagEnd = findTagEnd(open, end);
        if (tagEnd != nullptr || eof || want >= kMaxStartTag) break;
    }
    if (tagEnd == nullptr || tagEnd[-1] == '/') return Fast::Fallback;

    size_t head = static_cast<size_t>(tagEnd + 1 - buf.data());
    XML_Status st = XML_Parse(f->parser, buf.data(), static_cast<int>(head), XML_FALSE);
    if (c.done) {
        status = RampStatus::Ok;
        return Fast::Done;
    }
    if (c.failed) {
        f->error = c.err;
        status = RampStatus::Damaged;
        return Fast::Done;
    }
    if (st == XML_STATUS_ERROR) {
        status = parseError(f, offset + XML_GetCurrentByteIndex(f->parser));
        return Fast::Done;
    }
    if (c.capture != kText) return Fast::Fallback;  // that "<peaks" was not the scan's own
    f->chunkHead = head;
    f->chunkHave = have;
    return Fast::AtText;
}

// The second part, after toPeaksText answered AtText.
Fast fromPeaksText(MzxmlFile* f, int64_t offset, ParseCtx& c, RampStatus& status) {
    std::string& text = f->text;
    const char* rest = f->chunk.data() + f->chunkHead;
    size_t restLen = f->chunkHave - f->chunkHead;
    const char* lt = static_cast<const char*>(std::memchr(rest, '<', restLen));
    if (lt != nullptr) {
        text.assign(rest, static_cast<size_t>(lt - rest));
    } else {
        text.assign(rest, restLen);
        if (!f->in.seek(offset + static_cast<int64_t>(f->chunkHave))) return Fast::Fallback;
        for (;;) {
            size_t old = text.size();
            text.resize(old + (1 << 16));
            size_t n = f->in.read(text.data() + old, 1 << 16);
            text.resize(old + n);
            const void* q = std::memchr(text.data() + old, '<', n);
            if (q != nullptr) {
                text.resize(static_cast<size_t>(static_cast<const char*>(q) - text.data()));
                break;
            }
            if (n == 0) {
                f->error = f->in.failed() ? "read error" : "file ends inside the element";
                status = RampStatus::Damaged;
                return Fast::Done;
            }
        }
    }
    if (std::memchr(text.data(), '&', text.size()) != nullptr) return Fast::Fallback;
    int64_t textEnd = offset + static_cast<int64_t>(f->chunkHead + text.size());
    if (!f->in.seek(textEnd)) return Fast::Fallback;
    status = feed(f, c, offset + static_cast<int64_t>(text.size()));
    return Fast::Done;
}

// Starts a parse of the scan at offset with a fresh context.
bool beginScan(MzxmlFile* f, int64_t offset, Want want) {
    f->pendingOffset = -1;
    f->ctx = ParseCtx();
    f->ctx.f = f;
    f->ctx.want = want;
    clearScanHeader(f->scanHeader);
    f->scanHeader.scanNum = 0;
    f->ctx.h = &f->scanHeader;
    if (offset < 1 || offset >= f->in.size() || !f->in.seek(offset)) {
        f->error = "offset " + std::to_string(offset) + " lies outside the file";
        return false;
    }
    startParse(f, f->ctx);
    return true;
}

// Parses the index element at offset.
RampStatus runParse(MzxmlFile* f, int64_t offset, ParseCtx& c) {
    if (offset < 0 || offset >= f->in.size() || !f->in.seek(offset)) {
        f->error = "offset " + std::to_string(offset) + " lies outside the file";
        return RampStatus::Damaged;
    }
    startParse(f, c);
    return feed(f, c, offset);
}

// ---------- peak decoding ----------

uint32_t load32(const unsigned char* b, bool big) {
    return big ? loadBE32(b) : loadLE32(b);
}

double loadValue(const unsigned char* b, int precision, bool big) {
    if (precision == 32) {
        uint32_t u = load32(b, big);
        float v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
    uint64_t u = big ? loadBE64(b) : loadLE64(b);
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Decodes one base64 array that must hold exactly count values of stride
// numbers each; the bytes are left in bytes (or f->inflated, returned). Null
// (and f->error) when they do not. Checked before anything is allocated for
// the peaks, so a false count costs nothing.
const std::string* checkedArray(MzxmlFile* f, const std::string& text, std::string& bytes,
                                const ArrayInfo& a, bool zlib, int64_t count, int stride) {
    if (!decodeBase64(text, bytes)) {
        f->error = "bad base64 in the peak data";
        return nullptr;
    }
    uint64_t expected = static_cast<uint64_t>(count) * static_cast<uint64_t>(a.precision / 8) *
                        static_cast<uint64_t>(stride);
    if (!zlib) {
        if (bytes.size() == expected) return &bytes;
        f->error = "peak data holds " + std::to_string(bytes.size()) +
                   " bytes, the peak count needs " + std::to_string(expected);
        return nullptr;
    }
    // zlib never expands data more than about 1032 times: a larger claim is
    // refused before anything is allocated for it.
    if (expected > static_cast<uint64_t>(bytes.size()) * 1032 + 64) {
        f->error = "peak count larger than the compressed data can hold";
        return nullptr;
    }
    f->inflated.resize(expected);
    uLongf got = static_cast<uLongf>(expected);
    int rc =
        uncompress(reinterpret_cast<Bytef*>(f->inflated.data()), &got,
                   reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
    if (rc == Z_OK && got == expected) return &f->inflated;
    f->error = rc == Z_OK || rc == Z_BUF_ERROR
                   ? "zlib peak data does not hold exactly the peak count"
                   : "bad zlib peak data";
    return nullptr;
}

// Converts values of raw into out[first + step * i].
void storeValues(const std::string& raw, const ArrayInfo& a, size_t values, double* out,
                 size_t first, size_t step) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(raw.data());
    size_t w = static_cast<size_t>(a.precision / 8);
    for (size_t i = 0; i < values; ++i)
        out[first + step * i] = loadValue(b + i * w, a.precision, a.bigEndian);
}

// ---------- index ----------

// Reads the start tag at offset into f->tag; false when there is none.
bool readStartTag(MzxmlFile* f, int64_t offset) {
    f->tag.clear();
    if (offset < 1 || offset >= f->in.size() || !f->in.seek(offset)) return false;
    char quote = 0;
    for (size_t n = 0; n < kMaxStartTag; ++n) {
        int c = f->in.get();
        if (c == EOF) return false;
        f->tag.push_back(static_cast<char>(c));
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = static_cast<char>(c);
        } else if (c == '>') {
            return true;
        }
    }
    return false;
}

// Scan number in a start tag of this file's scan element, or -1.
int tagScanNumber(const MzxmlFile* f, std::string_view tag) {
    std::string_view elem = f->isMzData ? "spectrum" : "scan";
    if (!opensElement(tag.data(), tag.size(), elem)) return -1;
    std::string_view v;
    int n;
    if (!tagAttribute(tag, f->isMzData ? "id" : "num", v) || !parseNumber(v, n) || n < 1) return -1;
    return n;
}

bool fileIndexIsRight(MzxmlFile* f, int64_t indexOffset,
                      std::vector<std::pair<int, int64_t>>& entries) {
    entries.clear();
    // An offset that does not lead to the index's start tag is stale: parsing on
    // from there (through a large comment, say) would cost more than one pass.
    if (!f->in.seek(indexOffset)) return false;
    int64_t at = indexOffset;
    for (int skipped = 0; skipped < 4096 && xmltext::isSpace(static_cast<char>(f->in.peek()));
         ++skipped, ++at)
        f->in.get();
    if (!readStartTag(f, at) || !opensElement(f->tag.data(), f->tag.size(), "index")) return false;
    ScanHeaderStruct unused;
    ParseCtx c;
    c.f = f;
    c.want = Want::Index;
    c.h = &unused;
    c.entries = &entries;
    if (runParse(f, indexOffset, c) != RampStatus::Ok) return false;
    for (const auto& e : entries)
        if (!readStartTag(f, e.second) || tagScanNumber(f, f->tag) != e.first) return false;
    return true;
}

// One pass over the file collecting the start tags of all scans.
bool buildIndex(MzxmlFile* f, std::vector<std::pair<int, int64_t>>& entries) {
    entries.clear();
    std::string_view elem = f->isMzData ? "spectrum" : "scan";
    int64_t tooLongAt = 0;
    xmltext::TagPass r = xmltext::forEachStartTag(
        f->in, f->chunk, elem,
        [&](int64_t at, std::string_view tag) {
            int num = tagScanNumber(f, tag);
            // A scan without a positive number that fits an int cannot be indexed;
            // leaving it out would lose it without a word.
            if (num < 1) {
                f->error = f->isMzData ? "spectrum without a valid id" : "scan without a valid num";
                return false;
            }
            entries.emplace_back(num, at);
            return true;
        },
        &tooLongAt);
    if (r == xmltext::TagPass::SeekFailed) f->error = "read error while indexing the scans";
    if (r == xmltext::TagPass::TagTooLong)
        f->error = std::string("the ") + (f->isMzData ? "spectrum" : "scan") +
                   " start tag at byte " + std::to_string(tooLongAt) + " is longer than " +
                   std::to_string(xmltext::kMaxLongStartTag >> 20) + " MiB";
    return r == xmltext::TagPass::Done;
}

// Builds the dense array from (scan number, offset) pairs; the first of
// duplicate numbers wins.
ramp_fileoffset_t* denseIndex(MzxmlFile* f, const std::vector<std::pair<int, int64_t>>& entries,
                              int* lastScan) {
    int last = 0;
    for (const auto& e : entries) last = std::max(last, e.first);
    int64_t cap = std::max<int64_t>(f->in.size() / 16, kMinSparseScans);
    if (last > cap) {
        f->error = "scan number " + std::to_string(last) + " is too large for a file of this size";
        return nullptr;
    }
    auto* index = static_cast<ramp_fileoffset_t*>(
        std::calloc(static_cast<size_t>(last) + 1, sizeof(ramp_fileoffset_t)));
    if (index == nullptr) {
        f->error = "out of memory for the scan index";
        return nullptr;
    }
    for (const auto& e : entries)
        if (index[e.first] == 0) index[e.first] = e.second;
    *lastScan = last;
    return index;
}

// Whether the file ends with its root element's end tag (or, for mzXML, the
// run's): a file cut short after its last complete scan does not.
void checkEnd(MzxmlFile* f) {
    std::string tail = xmltext::fileTail(f->in);
    f->endsWell = tail.find(f->isMzData ? "</mzData>" : "</mzXML>") != std::string::npos ||
                  (!f->isMzData && tail.find("</msRun>") != std::string::npos);
}

// ---------- the operations of mzXML and mzData ----------

RAMPFILE* mzxmlClone(const RAMPFILE* file);
void mzxmlClose(RAMPFILE* file);

ramp_fileoffset_t mzxmlIndexOffset(RAMPFILE* file) {
    auto* f = static_cast<MzxmlFile*>(file);
    // A gzip file is indexed by one pass: checking its own index would inflate
    // it from the start for every entry.
    if (f->isMzData || f->in.isGzip()) return -1;
    f->pendingOffset = -1;
    return xmltext::tailNumber(f->in, "<indexOffset>");
}

ramp_fileoffset_t* mzxmlReadIndex(RAMPFILE* file, ramp_fileoffset_t indexOffset, int* lastScan) {
    auto* f = static_cast<MzxmlFile*>(file);
    f->pendingOffset = -1;
    std::vector<std::pair<int, int64_t>> entries;
    bool trusted = !f->isMzData && !f->in.isGzip() && indexOffset > 0 &&
                   indexOffset < f->in.size() && fileIndexIsRight(f, indexOffset, entries);
    if (!trusted && !buildIndex(f, entries)) {
        if (f->in.failed())
            f->error = f->in.isGzip() ? f->in.errorText() : "read error while indexing the scans";
        return nullptr;
    }
    if (f->in.isGzip()) checkEnd(f);
    // Every scan once, in file order, whatever numbers they carry.
    f->order.clear();
    f->order.reserve(entries.size());
    for (const auto& e : entries) f->order.emplace_back(e.second, e.first);
    std::sort(f->order.begin(), f->order.end());
    f->order.erase(std::unique(f->order.begin(), f->order.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   f->order.end());
    return denseIndex(f, entries, lastScan);
}

RampStatus mzxmlReadHeader(RAMPFILE* file, ramp_fileoffset_t offset, ScanHeaderStruct* h) {
    auto* f = static_cast<MzxmlFile*>(file);
    clearScanHeader(*h);
    if (offset < 1) return RampStatus::Ok;
    RampStatus status = RampStatus::Damaged;
    if (!f->isMzData) {
        // Parsed up to the peaks text, where readPeaks can take it up.
        if (!beginScan(f, offset, Want::Peaks)) return RampStatus::Damaged;
        Fast r = toPeaksText(f, offset, f->ctx, status);
        if (r != Fast::Fallback) {
            if (r == Fast::AtText) {
                status = RampStatus::Ok;
                f->pendingOffset = offset;
            }
            *h = f->scanHeader;
            return status;
        }
    }
    if (!beginScan(f, offset, Want::Header)) return RampStatus::Damaged;
    status = feed(f, f->ctx, offset);
    *h = f->scanHeader;
    return status;
}

// Parses the scan at offset to its end, collecting the peak texts.
RampStatus parseWithPeaks(MzxmlFile* f, int64_t offset) {
    RampStatus status = RampStatus::Damaged;
    if (!f->isMzData) {
        Fast r = Fast::Fallback;
        if (f->pendingOffset == offset) {
            f->pendingOffset = -1;
            r = fromPeaksText(f, offset, f->ctx, status);
        } else {
            if (!beginScan(f, offset, Want::Peaks)) return RampStatus::Damaged;
            r = toPeaksText(f, offset, f->ctx, status);
            if (r == Fast::AtText) r = fromPeaksText(f, offset, f->ctx, status);
        }
        if (r == Fast::Done) return status;
    }
    if (!beginScan(f, offset, Want::Peaks)) return RampStatus::Damaged;
    f->text.clear();
    f->text2.clear();
    return feed(f, f->ctx, offset);
}

double* mzxmlReadPeaks(RAMPFILE* file, ramp_fileoffset_t offset, int* count) {
    auto* f = static_cast<MzxmlFile*>(file);
    *count = 0;
    if (offset < 1) {
        f->error = "no scan at this index entry";
        return nullptr;
    }
    if (parseWithPeaks(f, offset) != RampStatus::Ok) return nullptr;
    const ParseCtx& c = f->ctx;
    const ScanHeaderStruct& h = f->scanHeader;

    int64_t n = h.peaksCount;
    if (f->isMzData && c.inArr.length != c.mzArr.length && c.mzArr.seen && c.inArr.seen) {
        f->error = "m/z and intensity arrays differ in length";
        return nullptr;
    }
    if (n > 0 && (f->isMzData ? !(c.mzArr.seen && c.inArr.seen) : !c.sawPeaks)) {
        f->error = "scan without its peak data";
        return nullptr;
    }
    const std::string* raw = nullptr;
    const std::string* raw2 = nullptr;
    if (n > 0) {
        if (f->isMzData) {
            raw = checkedArray(f, f->text, f->decoded, c.mzArr, false, n, 1);
            if (raw != nullptr) raw2 = checkedArray(f, f->text2, f->decoded2, c.inArr, false, n, 1);
            if (raw2 == nullptr) return nullptr;
        } else {
            raw = checkedArray(f, f->text, f->decoded, c.peaks, c.zlib, n, 2);
            if (raw == nullptr) return nullptr;
        }
    }
    size_t values = static_cast<size_t>(n) * 2;
    auto* out = static_cast<double*>(std::malloc((values + 1) * sizeof(double)));
    if (out == nullptr) {
        f->error = "out of memory for the peaks";
        return nullptr;
    }
    if (n > 0) {
        if (f->isMzData) {
            storeValues(*raw, c.mzArr, values / 2, out, 0, 2);
            storeValues(*raw2, c.inArr, values / 2, out, 1, 2);
        } else {
            // mzXML interleaves the pairs in the data itself.
            storeValues(*raw, c.peaks, values, out, 0, 1);
        }
    }
    out[2 * n] = -1;
    *count = static_cast<int>(n);
    return out;
}

const XmlReaderOps kOps = {&mzxmlClone,      &mzxmlIndexOffset, &mzxmlReadIndex,
                           &mzxmlReadHeader, &mzxmlReadPeaks,   &mzxmlClose};

RAMPFILE* mzxmlClone(const RAMPFILE* file) {
    const auto* f = static_cast<const MzxmlFile*>(file);
    auto* c = new MzxmlFile;
    c->ops = &kOps;
    // The same open file, read at offsets through a descriptor of its own.
    if (f->in.isGzip() || !c->in.openDuplicate(f->in)) {
        delete c;
        return nullptr;
    }
    c->name = f->name;
    c->isMzData = f->isMzData;
    c->endsWell = f->endsWell;
    c->encoding = f->encoding;
    c->hashSalt = f->hashSalt;
    c->parser = XML_ParserCreate(c->encoding);
    if (c->parser == nullptr) {
        delete c;
        return nullptr;
    }
    return c;
}

void mzxmlClose(RAMPFILE* file) {
    auto* f = static_cast<MzxmlFile*>(file);
    if (f->parser != nullptr) XML_ParserFree(f->parser);
    delete f;
}

}  // namespace

// ---------- public operations ----------

RAMPFILE* rampOpenFile(const char* fileName, InFile* opened) {
    if (fileName == nullptr) return nullptr;
    auto* f = new MzxmlFile;
    f->ops = &kOps;
    if (opened != nullptr && opened->isOpen() && opened->tell() == 0) {
        f->in.swap(*opened);
        opened->close();
    } else if (!f->in.open(fileName)) {
        delete f;
        return nullptr;
    }
    f->name = fileName;
    std::string head(static_cast<size_t>(kHeadProbe), '\0');
    head.resize(f->in.read(head.data(), head.size()));

    // The root element comes first, after the declaration and perhaps comments:
    // whichever of the formats appears first names it.
    bool found = false;
    for (size_t pos = head.find('<'); pos != std::string::npos; pos = head.find('<', pos + 1)) {
        size_t avail = head.size() - pos;
        if (opensElement(head.data() + pos, avail, "mzML") ||
            opensElement(head.data() + pos, avail, "indexedmzML")) {
            RAMPFILE* mzml = mzmlOpen(fileName, &f->in);
            delete f;
            return mzml;
        }
        if (opensElement(head.data() + pos, avail, "msRun")) {
            found = true;
            f->isMzData = false;
            break;
        }
        if (opensElement(head.data() + pos, avail, "mzData")) {
            found = true;
            f->isMzData = true;
            break;
        }
    }
    if (!found) {
        delete f;
        return nullptr;
    }
    // Scans are parsed as fragments without the declaration, so expat is told
    // the declared encoding; anything but UTF-8 is read byte for byte as Latin-1.
    std::string_view decl(head);
    if (decl.substr(0, 3) == "\xEF\xBB\xBF") decl.remove_prefix(3);
    if (decl.substr(0, 5) == "<?xml") {
        size_t close = decl.find("?>");
        std::string_view v;
        if (close != std::string_view::npos && tagAttribute(decl.substr(0, close), "encoding", v) &&
            !equalsNoCase(trim(v), "UTF-8") && !equalsNoCase(trim(v), "UTF8"))
            f->encoding = "ISO-8859-1";
    }
    // A gzip file's end is known only after the index pass (see readIndex).
    if (!f->in.isGzip()) checkEnd(f);
    std::random_device entropy;
    f->hashSalt = (static_cast<unsigned long>(entropy()) << 1) | 1;
    f->parser = XML_ParserCreate(f->encoding);
    if (f->parser == nullptr) {
        delete f;
        return nullptr;
    }
    return f;
}

// The rest go to the reader that opened the file, or use what both keep.

RAMPFILE* rampCloneFile(const RAMPFILE* f) {
    return f != nullptr ? f->ops->clone(f) : nullptr;
}

bool rampIsGzip(const RAMPFILE* f) {
    return f != nullptr && f->in.isGzip();
}

int64_t rampFileSize(RAMPFILE* f) {
    return f != nullptr ? f->in.size() : 0;
}

ramp_fileoffset_t getIndexOffset(RAMPFILE* f) {
    return f != nullptr ? f->ops->indexOffset(f) : -1;
}

ramp_fileoffset_t* readIndex(RAMPFILE* f, ramp_fileoffset_t indexOffset, int* lastScan) {
    if (lastScan != nullptr) *lastScan = 0;
    if (f == nullptr || lastScan == nullptr) return nullptr;
    return f->ops->readIndex(f, indexOffset, lastScan);
}

int rampScanCount(const RAMPFILE* f) {
    return f != nullptr ? static_cast<int>(std::min<size_t>(f->order.size(), INT32_MAX)) : 0;
}

ramp_fileoffset_t rampScanOffset(const RAMPFILE* f, int i, int* number) {
    if (f == nullptr || i < 1 || static_cast<size_t>(i) > f->order.size()) return 0;
    const auto& e = f->order[static_cast<size_t>(i) - 1];
    if (number != nullptr) *number = e.second;
    return e.first;
}

RampStatus readHeader(RAMPFILE* f, ramp_fileoffset_t offset, ScanHeaderStruct* h) {
    return f->ops->readHeader(f, offset, h);
}

double* readPeaks(RAMPFILE* f, ramp_fileoffset_t offset, int* count) {
    return f->ops->readPeaks(f, offset, count);
}

void rampCloseFile(RAMPFILE* f) {
    if (f != nullptr) f->ops->close(f);
}

bool rampFileEndsWell(const RAMPFILE* f) {
    return f != nullptr && f->endsWell;
}

const char* rampErrorText(const RAMPFILE* f) {
    return f != nullptr ? f->error.c_str() : "";
}

// ---------- pure helpers ----------

bool parseDuration(std::string_view text, double& seconds) {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    if (s.front() != 'P') {
        // Some writers give a plain number of seconds.
        double v;
        if (!parseNumber(s, v)) return false;
        seconds = negative ? -v : v;
        return true;
    }
    s.remove_prefix(1);
    double total = 0;
    bool inTime = false;
    bool any = false;
    while (!s.empty()) {
        if (s.front() == 'T') {
            if (inTime) return false;
            inTime = true;
            s.remove_prefix(1);
            continue;
        }
        size_t i = 0;
        while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
        if (i == 0 || i == s.size()) return false;
        double v;
        auto r = std::from_chars(s.data(), s.data() + i, v);
        if (r.ec != std::errc() || r.ptr != s.data() + i) return false;
        char unit = s[i];
        double scale;
        if (!inTime && unit == 'Y')
            scale = 365.0 * 86400;
        else if (!inTime && unit == 'M')
            scale = 30.0 * 86400;
        else if (!inTime && unit == 'D')
            scale = 86400;
        else if (inTime && unit == 'H')
            scale = 3600;
        else if (inTime && unit == 'M')
            scale = 60;
        else if (inTime && unit == 'S')
            scale = 1;
        else
            return false;
        total += v * scale;
        any = true;
        s.remove_prefix(i + 1);
    }
    if (!any) return false;
    seconds = negative ? -total : total;
    return true;
}
