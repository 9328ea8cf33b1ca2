// mzML input (see MzmlFile_internal.h).
//
// Layout, as far as this reader cares:
//   [<indexedmzML>] <mzML> ... <referenceableParamGroupList>
//       <referenceableParamGroup id> <cvParam .../>* </referenceableParamGroup>*
//     ... <run> <spectrumList count>
//       <spectrum index id defaultArrayLength>
//         <cvParam ms level/> <referenceableParamGroupRef ref/>
//         <scanList> <scan> <cvParam scan start time value unitAccession/> </scan>
//         <precursorList> <precursor> <selectedIonList> <selectedIon>
//             <cvParam selected ion m/z/> <cvParam charge state/>
//           <activation> <cvParam CID|HCD|ETD|ECD|PQD/> </precursor>*
//         <binaryDataArrayList> <binaryDataArray [arrayLength]>
//           <cvParam precision/> <cvParam compression/> <cvParam m/z|intensity array/>
//           <binary>base64</binary> </binaryDataArray>*
//       </spectrum>* </spectrumList> <chromatogramList> ... </run> </mzML>
//   [<indexList> <index name="spectrum"> <offset idRef>pos</offset>* </index>
//    ... </indexList> <indexListOffset>pos</indexListOffset> </indexedmzML>]
//
// State: the open file (one InFile that owns the position, gzip or not), the
// parameter groups read from the head at opening, the spectra by offset with
// the scan numbers given to them, one expat parser reset for every spectrum,
// and the spectrum element last read (its bytes and what was found in them),
// so that a header read and the peak read that follows parse it once.
//
// A spectrum is read by taking its bytes from its start tag to its end tag
// (never past the next spectrum's offset) and handing them to expat without
// the base64 texts and without the cvParams of terms that nothing here reads:
// each text between "<binary>" and the next '<' is cut out and kept as a span
// of the bytes, each such empty <cvParam .../> is left out, so expat checks
// the element's structure but never tokenizes the peak data or the terms
// passed over.

#include <expat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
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
#include "XmlText_internal.h"

namespace {

using namespace xmltext;

// The scan index is an array with an entry for every number up to the highest, so that number has
// to be bounded. Up to 64 MiB of file this floor holds; beyond that the bound is the size divided
// by 16.
constexpr int kMinSparseScans = 1 << 22;  // scan numbers allowed whatever the file size
// Elements nested deeper than this are still counted but no longer recorded; they are taken as
// kOther.
constexpr int kMaxDepth = 64;

// Replaces the predefined entities and character references of an attribute
// value as written (ids are compared as expat would report them).
std::string unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '&') {
            out += v[i];
            continue;
        }
        size_t semi = v.find(';', i);
        // An '&' with no ';' after it cannot be a reference, so the rest of the value is copied as
        // written.
        if (semi == std::string_view::npos) {
            out += v.substr(i);
            break;
        }
        std::string_view ent = v.substr(i + 1, semi - i - 1);
        if (ent == "amp")
            out += '&';
        else if (ent == "lt")
            out += '<';
        else if (ent == "gt")
            out += '>';
        else if (ent == "quot")
            out += '"';
        else if (ent == "apos")
            out += '\'';
        else if (!ent.empty() && ent[0] == '#') {
            // Example: "&#xE9;" gives code 0xE9, which is below 0x800 and so becomes the two UTF-8
            // bytes 0xC3 0xA9.
            unsigned code = 0;
            bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
            std::string_view digits = ent.substr(hex ? 2 : 1);
            auto r =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // No digits, a number that overflows, zero and anything past the last Unicode code
            // point stay in the text as written.
            if (r.ec != std::errc() || code == 0 || code > 0x10FFFF) {
                out += v.substr(i, semi - i + 1);
            } else if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (code >> 18));
                out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            out += v.substr(i, semi - i + 1);
        }
        // Continue after the ';'. The text put out is not looked at again, so "&amp;lt;" becomes
        // "&lt;" and not "<".
        i = semi;
    }
    return out;
}

// A missing attribute and an empty one both give an empty view. The view points into expat's
// memory and holds only until the handler returns, so whoever keeps the text has to copy it.
std::string_view attrView(const XML_Char** atts, const char* name) {
    const char* v = attr(atts, name);
    return v != nullptr ? std::string_view(v) : std::string_view();
}

// ---------- what a spectrum holds ----------

enum class Num { Unknown, F32, F64, I32, I64 };
// The three names ending in Zlib stand for a numpress encoding that was deflated afterwards:
// decodeArray inflates first and then decodes the numbers.
enum class Comp { Unknown, None, Zlib, Linear, Pic, Slof, LinearZlib, PicZlib, SlofZlib };
enum class ArrayKind { Other, Mz, Intensity };

// One binaryDataArray. Objects are reused from spectrum to spectrum to keep the buffer of own, so
// onStart has to reset every field; a field added here must be added there too.
struct Array {
    ArrayKind kind = ArrayKind::Other;
    Num num = Num::Unknown;
    Comp comp = Comp::Unknown;
    int64_t length = -1;  // arrayLength, or -1 for the spectrum's default
    size_t textAt = 0;    // span of the base64 text in the element's bytes
    size_t textLen = 0;
    bool ownText = false;  // the text was collected by expat into own
    std::string own;
};

// A cvParam of a parameter group, copied out of expat's memory because it is applied long after
// the head was parsed.
struct Cv {
    std::string acc, value, unitAcc, unitName;
};

// The cvParams of a referenceableParamGroup. onStart applies them at each reference as if they
// stood there themselves.
struct Group {
    std::string id;
    std::vector<Cv> params;
};

// What an open element means to the cvParams directly inside it. An element of no interest is
// kOther, where applyCv ignores every term.
enum Elem : unsigned char {
    kOther,
    kSpectrum,
    kScan,
    kPrecursor,
    kSelectedIon,
    kActivation,
    kArray,
    kBinary
};

// The findings of one spectrum element. A freshly built one stands for "nothing given", and
// parseElement goes back to that before each parse.
struct Parsed {
    int msLevel = 0;
    // Used by mzmlReadHeader as level 1 when no ms level is given.
    bool ms1Term = false;
    // Stays -1 when the attribute is missing, which parseElement reports as damage.
    int64_t defaultLength = -1;
    // In seconds, whatever unit the file uses.
    double rt = 0;
    bool rtSeen = false;
    double precursorMz = 0;
    bool mzSeen = false;
    double oldMz = 0;  // the "m/z" term of old files, used when no selected ion m/z is given
    bool oldMzSeen = false;
    int charge = 0;
    // Points at a string literal, never null, so it needs no freeing and can be copied with the
    // struct.
    const char* activation = "";
    std::vector<Array> arrays;
    size_t arrayCount = 0;  // arrays in use (the vector keeps its strings)
};

}  // namespace

// An open mzML file. The operations get it as a RAMPFILE and cast it back unchecked, so kOps may
// be set only on objects created as MzmlFile, as mzmlOpen and mzmlClone do.
struct MzmlFile : RAMPFILE {
    bool streamOpen = false;     // the parser is inside the wrapper that spectra are fed into
    int64_t declaredCount = -1;  // <spectrumList count>, -1 when not given
    std::vector<Group> groups;
    // The spectra: (offset, scan number) by increasing offset. A clone reads
    // those of the file it was made from.
    std::vector<std::pair<int64_t, int>> spectra;
    // Every lookup goes through this pointer, not through spectra. In a clone it points into the
    // file cloned from, which must therefore outlive the clone and must not have its index read
    // again while the clone is in use.
    const std::vector<std::pair<int64_t, int>>* index = &spectra;

    // The element last read.
    std::string elem;
    // Key of the one-element cache; -1 means nothing is held. The status is kept with it, so a
    // damaged spectrum is not read and parsed a second time.
    int64_t elemOffset = -1;
    RampStatus elemStatus = RampStatus::Damaged;
    Parsed parsed;
    std::vector<std::pair<size_t, size_t>> spans;  // cut-out base64 texts, in order
    std::vector<std::pair<size_t, size_t>> cuts;   // every part not given to expat, in order
    // Work buffers of the peak decoding, members so that their memory is reused from one spectrum
    // to the next.
    std::string decoded, inflated;
    std::vector<double> first, second;
};

namespace {

// ---------- expat on one spectrum ----------

struct SpectrumCtx {
    // State of one parse, passed to the handlers as expat's user data. It lives on the stack of
    // parseElement, while what it finds goes into the Parsed it points to.
    MzmlFile* f = nullptr;
    Parsed* p = nullptr;
    bool failed = false;
    std::string err;
    int depth = 0;
    Elem stack[kMaxDepth] = {};
    // Counted so that applyCv can take the first scan and the first selected ion of the first
    // precursor; selectedIons starts again with each precursor.
    int scans = 0, precursors = 0, selectedIons = 0;
    // Points into p->arrays. That vector grows only when a binaryDataArray starts, and one inside
    // another is refused, so the pointer is null whenever the elements may move.
    Array* array = nullptr;  // the binaryDataArray open now
    bool capture = false;    // collecting a <binary> text into array->own
    // Pairs the binary elements expat reports with the texts cut out: both come in file order, so
    // the next span belongs to the next element.
    size_t nextSpan = 0;
    bool cut = false;  // the texts were cut out (spans hold them)
};

// Ends the parse with the first fault found; later ones do not replace its message. Expat may
// still call a handler after being stopped, for example the end of an empty element, which is why
// the handlers look at failed.
void fail(SpectrumCtx& c, std::string why) {
    if (c.failed) return;
    c.failed = true;
    c.err = std::move(why);
    XML_StopParser(c.f->parser, XML_FALSE);
}

// The depth is counted even when the stack is full, so that onEnd stays in step with the start
// tags.
void push(SpectrumCtx& c, Elem e) {
    if (c.depth < kMaxDepth) c.stack[c.depth] = e;
    ++c.depth;
}

// The handlers ask this before they push the element just started, so the top of the stack is its
// parent.
Elem parentOf(const SpectrumCtx& c) {
    return c.depth >= 1 && c.depth - 1 < kMaxDepth ? c.stack[c.depth - 1] : kOther;
}

// Null means the term names none of the methods known here; applyCv then leaves the activation
// open for a later term.
const char* activationName(std::string_view acc) {
    if (acc == "MS:1000133") return "CID";
    if (acc == "MS:1000422") return "HCD";
    if (acc == "MS:1000598") return "ETD";
    if (acc == "MS:1000250") return "ECD";
    if (acc == "MS:1000599") return "PQD";
    return nullptr;
}

// Seconds per unit of a time cvParam; 0 for a unit not known.
double secondsPer(std::string_view unitAcc, std::string_view unitName) {
    // Either the accession or the name is enough. A scan time of 2.5 in minutes becomes 2.5 * 60 =
    // 150 seconds.
    if (unitAcc == "UO:0000010" || unitName == "second") return 1;
    if (unitAcc == "UO:0000031" || unitName == "minute") return 60;
    if (unitAcc == "UO:0000032" || unitName == "hour") return 3600;
    if (unitAcc == "UO:0000028" || unitName == "millisecond") return 0.001;
    return 0;
}

// Takes one term into the result according to the element it stands in. Cut terms never get here,
// so an accession handled in this function or in activationName has to be listed in termRead as
// well.
void applyCv(SpectrumCtx& c, Elem where, std::string_view acc, std::string_view value,
             std::string_view unitAcc, std::string_view unitName) {
    Parsed& p = *c.p;
    switch (where) {
        case kSpectrum:
            if (acc == "MS:1000511") {
                if (!parseNumber(value, p.msLevel))
                    fail(c, "bad ms level \"" + std::string(value) + "\"");
            } else if (acc == "MS:1000579") {
                p.ms1Term = true;
            }
            return;
        case kScan:
            // A spectrum combined from several scans takes the start time of the first one.
            if (acc != "MS:1000016" || c.scans != 1) return;
            {
                double t;
                if (!parseNumber(value, t)) {
                    fail(c, "bad scan start time \"" + std::string(value) + "\"");
                    return;
                }
                double scale = secondsPer(unitAcc, unitName);
                // Taking the number as it stands would put the time wrong by a factor such as 60,
                // so an unknown unit makes the spectrum fail.
                if (scale == 0) {
                    fail(c, "scan start time in an unknown unit \"" +
                                std::string(unitName.empty() ? unitAcc : unitName) + "\"");
                    return;
                }
                p.rt = t * scale;
                p.rtSeen = true;
            }
            return;
        case kSelectedIon:
            // A header has room for one precursor, so terms of further precursors or of further
            // ions in the first are ignored.
            if (c.precursors != 1 || c.selectedIons != 1) return;
            if (acc == "MS:1000744") {
                if (!parseNumber(value, p.precursorMz))
                    fail(c, "bad selected ion m/z \"" + std::string(value) + "\"");
                p.mzSeen = true;
            } else if (acc == "MS:1000040") {
                // A value that is no number is passed over here without failing the spectrum,
                // because this term is a fallback.
                if (parseNumber(value, p.oldMz)) p.oldMzSeen = true;
            } else if (acc == "MS:1000041") {
                if (!parseNumber(value, p.charge))
                    fail(c, "bad charge state \"" + std::string(value) + "\"");
            }
            return;
        case kActivation:
            // The first method recognized stays: with HCD followed by ETD the result is HCD.
            if (c.precursors != 1 || p.activation[0] != '\0') return;
            if (const char* a = activationName(acc)) p.activation = a;
            return;
        case kArray: {
            if (c.array == nullptr) return;  // after a failure: nothing more is taken
            Array& a = *c.array;
            // Kind, number type and compression come as separate terms in any order. What no term
            // sets stays at its default, and decodeArray refuses an unknown compression, or an
            // unknown number type where the bytes are plain numbers.
            if (acc == "MS:1000514")
                a.kind = ArrayKind::Mz;
            else if (acc == "MS:1000515")
                a.kind = ArrayKind::Intensity;
            else if (acc == "MS:1000521")
                a.num = Num::F32;
            else if (acc == "MS:1000523")
                a.num = Num::F64;
            else if (acc == "MS:1000519")
                a.num = Num::I32;
            else if (acc == "MS:1000522")
                a.num = Num::I64;
            else if (acc == "MS:1000576")
                a.comp = Comp::None;
            else if (acc == "MS:1000574")
                a.comp = Comp::Zlib;
            else if (acc == "MS:1002312")
                a.comp = Comp::Linear;
            else if (acc == "MS:1002313")
                a.comp = Comp::Pic;
            else if (acc == "MS:1002314")
                a.comp = Comp::Slof;
            else if (acc == "MS:1002746")
                a.comp = Comp::LinearZlib;
            else if (acc == "MS:1002747")
                a.comp = Comp::PicZlib;
            else if (acc == "MS:1002748")
                a.comp = Comp::SlofZlib;
            return;
        }
        default:
            return;
    }
}

// Whether applyCv takes any notice of the term.
bool termRead(std::string_view acc) {
    // Accessions looked for are "MS:" and seven digits, ten characters in all. Comparing them as
    // numbers lets one switch decide, which matters because this runs for the empty cvParams of
    // every spectrum read.
    if (acc.size() != 10 || acc.substr(0, 3) != "MS:") return false;
    int n;
    if (std::from_chars(acc.data() + 3, acc.data() + 10, n).ec != std::errc()) return false;
    // This list has to hold every accession tested in applyCv and activationName. One left out
    // would be cut from the bytes before expat sees it, yet would still work from a parameter
    // group, which is not filtered.
    switch (n) {
        case 1000511:
        case 1000579:
        case 1000016:
        case 1000744:
        case 1000040:
        case 1000041:
        case 1000133:
        case 1000422:
        case 1000598:
        case 1000250:
        case 1000599:
        case 1000514:
        case 1000515:
        case 1000521:
        case 1000523:
        case 1000519:
        case 1000522:
        case 1000576:
        case 1000574:
        case 1002312:
        case 1002313:
        case 1002314:
        case 1002746:
        case 1002747:
        case 1002748:
            return true;
        default:
            return false;
    }
}

// Terms inside a binary element say nothing about the array around it, so they are given a context
// that takes none.
Elem cvContext(const SpectrumCtx& c) {
    Elem parent = parentOf(c);
    return parent == kBinary ? kOther : parent;
}

// Sorts each start tag into the stack and picks up its attributes. Every path that does not fail
// pushes exactly one entry, because onEnd takes one off for each end tag.
void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    SpectrumCtx& c = *static_cast<SpectrumCtx*>(ud);
    if (c.failed) return;
    Parsed& p = *c.p;
    if (c.depth == 0) {
        // The bytes start at a <spectrum> start tag (checked when they were read).
        push(c, kSpectrum);
        if (const char* v = attr(atts, "defaultArrayLength")) {
            if (!parseNumber(std::string_view(v), p.defaultLength) || p.defaultLength < 0)
                fail(c, std::string("bad defaultArrayLength \"") + v + "\"");
        }
        return;
    }
    std::string_view n(name);
    if (n == "cvParam") {
        applyCv(c, cvContext(c), attrView(atts, "accession"), attrView(atts, "value"),
                attrView(atts, "unitAccession"), attrView(atts, "unitName"));
        // Even an empty cvParam is pushed, since expat reports an end for it as well.
        push(c, kOther);
    } else if (n == "referenceableParamGroupRef") {
        // Taken before the push, so the terms of the group land in the element that holds the
        // reference.
        Elem where = cvContext(c);
        std::string_view ref = attrView(atts, "ref");
        const Group* g = nullptr;
        // The search runs to the end of the list, so if two groups share an id the later one is
        // used.
        for (const Group& x : c.f->groups)
            if (x.id == ref) g = &x;
        if (g == nullptr) {
            fail(c, "reference to an unknown parameter group \"" + std::string(ref) + "\"");
            return;
        }
        for (const Cv& cv : g->params) applyCv(c, where, cv.acc, cv.value, cv.unitAcc, cv.unitName);
        push(c, kOther);
    } else if (n == "scan") {
        ++c.scans;
        push(c, kScan);
    } else if (n == "precursor") {
        ++c.precursors;
        // Without this the first ion of the next precursor would carry on the count of the one
        // before.
        c.selectedIons = 0;
        push(c, kPrecursor);
    } else if (n == "selectedIon" || n == "ionSelection") {
        ++c.selectedIons;
        push(c, kSelectedIon);
    } else if (n == "activation") {
        push(c, kActivation);
    } else if (n == "spectrumDescription") {
        // Files of the first mzML version keep spectrum terms here.
        push(c, kSpectrum);
    } else if (n == "binaryDataArray") {
        // Refusing this keeps array pointing at the one open element; a second one could also make
        // the vector move the first.
        if (c.array != nullptr) {
            fail(c, "a binaryDataArray inside another");
            return;
        }
        // Entries beyond arrayCount are left from earlier spectra and are taken again with their
        // buffers; the vector grows only when none is left.
        if (p.arrayCount == p.arrays.size()) p.arrays.emplace_back();
        Array& a = p.arrays[p.arrayCount++];
        a.kind = ArrayKind::Other;
        a.num = Num::Unknown;
        a.comp = Comp::Unknown;
        a.length = -1;
        a.textAt = a.textLen = 0;
        a.ownText = false;
        a.own.clear();
        if (const char* v = attr(atts, "arrayLength")) {
            if (!parseNumber(std::string_view(v), a.length) || a.length < 0) {
                fail(c, std::string("bad arrayLength \"") + v + "\"");
                return;
            }
        }
        c.array = &a;
        push(c, kArray);
    } else if (n == "binary" && parentOf(c) == kArray && c.array != nullptr) {
        Array& a = *c.array;
        // Eight bytes is the length of "<binary>" written plainly, the one form parseElement cuts.
        // A tag with a blank or an attribute is longer; its text was left in place and is
        // collected through onText instead.
        if (c.cut && XML_GetCurrentByteCount(c.f->parser) == 8 && c.nextSpan < c.f->spans.size()) {
            a.textAt = c.f->spans[c.nextSpan].first;
            a.textLen = c.f->spans[c.nextSpan].second;
            ++c.nextSpan;
        } else {
            a.ownText = true;
            c.capture = true;
        }
        push(c, kBinary);
    } else {
        push(c, kOther);
    }
}

// Takes back what onStart pushed. The end of a binaryDataArray clears array, so the next one can
// open.
void XMLCALL onEnd(void* ud, const XML_Char*) {
    SpectrumCtx& c = *static_cast<SpectrumCtx*>(ud);
    // After a failure the stack is no longer kept up; parseElement then drops the parser state and
    // starts a new wrapper.
    if (c.failed) return;
    --c.depth;
    Elem e = c.depth < kMaxDepth ? c.stack[c.depth] : kOther;
    if (e == kBinary) c.capture = false;
    if (e == kArray) c.array = nullptr;
}

void XMLCALL onText(void* ud, const XML_Char* s, int len) {
    SpectrumCtx& c = *static_cast<SpectrumCtx*>(ud);
    // Expat may hand over one text in several pieces, so they are appended.
    if (c.capture && c.array != nullptr) c.array->own.append(s, static_cast<size_t>(len));
}

// Puts the parser back to its beginning with ud as its user data. The reset also drops the
// handlers, so each caller sets its own afterwards, and the wrapper is gone, so streamOpen is
// cleared.
void resetParser(MzmlFile* f, void* ud) {
    f->streamOpen = false;
    XML_ParserReset(f->parser, f->encoding);
    // A salt of our own spares expat gathering entropy for every spectrum.
    XML_SetHashSalt(f->parser, f->hashSalt);
    XML_SetUserData(f->parser, ud);
}

// The offset at which the spectrum at offset must have ended: the next one's,
// or the end of the file.
int64_t limitAfter(MzmlFile* f, int64_t offset) {
    // INT32_MAX is the highest scan number a pair can have, so the search passes any entry at this
    // offset and stops at the first one behind it.
    const auto& all = *f->index;
    auto it = std::upper_bound(all.begin(), all.end(), std::make_pair(offset, INT32_MAX));
    return it != all.end() ? it->first : f->in.size();
}

// Reads the bytes of the spectrum element at offset into f->elem.
bool loadElement(MzmlFile* f, int64_t offset) {
    std::string& e = f->elem;
    // Only the contents go; the string keeps its memory for the next spectrum.
    e.clear();
    int64_t limit = limitAfter(f, offset);
    if (offset < 0 || offset >= limit || !f->in.seek(offset)) {
        f->error = "offset " + std::to_string(offset) + " lies outside the file";
        return false;
    }
    // Without the '>' because blanks may stand before it. The text also matches the start of
    // "</spectrumList>", which is passed over below because neither a blank nor '>' follows it.
    static constexpr std::string_view kEnd = "</spectrum";
    size_t searched = 0;
    // Reads start at 16 KiB and double up to 4 MiB: a small spectrum costs one short read, a large
    // one few reads.
    size_t want = 1 << 14;
    for (;;) {
        // Each step is clipped to what is left before the limit, so bytes of the next spectrum are
        // never taken in.
        int64_t left = limit - (offset + static_cast<int64_t>(e.size()));
        size_t step = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), left));
        size_t old = e.size();
        e.resize(old + step);
        size_t got = f->in.read(e.data() + old, step);
        // A read may deliver less than asked for; the string must end with the bytes that really
        // came.
        e.resize(old + got);
        for (size_t at = e.find(kEnd, searched); at != std::string::npos;
             at = e.find(kEnd, at + 1)) {
            size_t i = at + kEnd.size();
            while (i < e.size() && isSpace(e[i])) ++i;
            if (i >= e.size()) break;  // read on to see how the tag goes on
            if (e[i] == '>') {
                // Drops what was read behind the end tag, then checks that the bytes begin with a
                // spectrum start tag, since the offset may have come from elsewhere.
                e.resize(i + 1);
                if (!opensElement(e.data(), e.size(), "spectrum")) {
                    f->error = "offset " + std::to_string(offset) + " points at no spectrum";
                    return false;
                }
                return true;
            }
        }
        // An end tag may be split between two reads, so the next search starts 74 bytes before the
        // end: the 10 of "</spectrum" and 64 for blanks behind it.
        searched = e.size() > kEnd.size() + 64 ? e.size() - kEnd.size() - 64 : 0;
        // A short read or nothing left before the limit means no end tag will come. A read error
        // is reported first, then a wrong offset, then an unclosed element.
        if (got < step || step == 0) {
            if (f->in.failed())
                f->error = f->in.errorText();
            else if (!opensElement(e.data(), e.size(), "spectrum"))
                f->error = "offset " + std::to_string(offset) + " points at no spectrum";
            else
                f->error = "the spectrum is not closed before the next one or the end of the file";
            return false;
        }
        if (want < (1 << 22)) want *= 2;
    }
}

// Parses the bytes in f->elem into f->parsed. With cut set, base64 texts and unread terms are kept
// from expat; if that cannot work, the function calls itself once with cut off, and a fault found
// then is final.
RampStatus parseElement(MzmlFile* f, bool cut) {
    Parsed& p = f->parsed;
    // The assignment below would destroy the array buffers, so they are moved aside and put back;
    // arrayCount is 0 again, which marks all of them as free.
    std::vector<Array> arrays = std::move(p.arrays);  // kept with their buffers
    p = Parsed();
    p.arrays = std::move(arrays);
    const std::string& e = f->elem;

    f->spans.clear();
    f->cuts.clear();
    if (cut) {
        const char* b = e.data();
        const char* end = b + e.size();
        // Jumps from one '<' to the next. Base64 contains none, so a peak text is crossed in a
        // single memchr.
        for (const char* q = b; (q = static_cast<const char*>(std::memchr(
                                     q, '<', static_cast<size_t>(end - q)))) != nullptr;) {
            size_t avail = static_cast<size_t>(end - q);
            if (avail >= 8 && std::memcmp(q, "<binary>", 8) == 0) {
                const char* from = q + 8;
                const char* to = static_cast<const char*>(
                    std::memchr(from, '<', static_cast<size_t>(end - from)));
                // Nothing closes this text. The rest stays uncut and expat reports the fault.
                if (to == nullptr) break;
                if (std::memchr(from, '&', static_cast<size_t>(to - from)) != nullptr) {
                    // References in the text: let expat resolve it all.
                    return parseElement(f, false);
                }
                f->spans.emplace_back(static_cast<size_t>(from - b),
                                      static_cast<size_t>(to - from));
                f->cuts.push_back(f->spans.back());
                // Goes on at the '<' that ends the text, normally that of "</binary>".
                q = to;
            } else if (opensElement(q, avail, "cvParam")) {
                // A term that nothing here reads is passed over whole.
                const char* close = findTagEnd(q, end);
                if (close == nullptr) break;
                std::string_view acc;
                std::string_view tag(q, static_cast<size_t>(close + 1 - q));
                // Only a tag that closes itself can be left out whole; with a separate end tag,
                // that tag would remain and upset the structure. A cvParam without an accession is
                // left to expat too.
                if (close[-1] == '/' && tagAttribute(tag, "accession", acc) && !termRead(acc))
                    f->cuts.emplace_back(static_cast<size_t>(q - b), tag.size());
                q = close + 1;
            } else {
                ++q;
            }
        }
    }

    // Spectra are fed one after another into one parser, as children of a
    // wrapper element that never ends: resetting expat for every spectrum would
    // cost more than parsing it. Any fault starts a new wrapper.
    if (!f->streamOpen) {
        // Stands in while the wrapper's tag is parsed. With failed set, onStart returns at once,
        // so the depth of the next context still starts at 0 with the spectrum itself.
        SpectrumCtx quiet;
        quiet.f = f;
        quiet.failed = true;  // the wrapper's own start tag is no spectrum
        resetParser(f, &quiet);
        // Needed after each reset, which removed the handlers.
        XML_SetElementHandler(f->parser, onStart, onEnd);
        XML_SetCharacterDataHandler(f->parser, onText);
        f->streamOpen = XML_Parse(f->parser, "<spectra>", 9, XML_FALSE) == XML_STATUS_OK;
    }
    SpectrumCtx c;
    c.f = f;
    c.p = &p;
    c.cut = cut;
    // The context of the spectrum before went away with its call, so the parser must be given the
    // new one before it gets any bytes.
    XML_SetUserData(f->parser, &c);
    size_t from = 0;
    XML_Status st = XML_STATUS_OK;
    // Feeds the parts between the cuts; the extra round takes what follows the last one. For 1000
    // bytes with cuts of 50 at 200 and 300 at 600, expat gets [0, 200), [250, 600) and [900,
    // 1000).
    for (size_t k = 0; k <= f->cuts.size() && st == XML_STATUS_OK && !c.failed; ++k) {
        size_t to = k < f->cuts.size() ? f->cuts[k].first : e.size();
        st = XML_Parse(f->parser, e.data() + from, static_cast<int>(to - from), XML_FALSE);
        if (k < f->cuts.size()) from = to + f->cuts[k].second;
    }
    // The wrapper can go on only if this spectrum was closed properly; otherwise the next one
    // would start inside its remains.
    if (c.failed || st != XML_STATUS_OK || c.depth != 0) f->streamOpen = false;
    if (c.failed) {
        f->error = c.err;
        return RampStatus::Damaged;
    }
    if (st != XML_STATUS_OK || c.depth != 0) {
        // Something in the way of the cut (a "<binary>" in a comment, say): once more whole.
        if (cut) return parseElement(f, false);
        f->error =
            st != XML_STATUS_OK
                ? std::string("malformed XML (") + XML_ErrorString(XML_GetErrorCode(f->parser)) +
                      ")"
                : std::string("malformed XML (the spectrum does not end where its end tag is)");
        return RampStatus::Damaged;
    }
    // Required even when every array has a length of its own, because lengthOf falls back on it.
    if (p.defaultLength < 0) {
        f->error = "spectrum without defaultArrayLength";
        return RampStatus::Damaged;
    }
    return RampStatus::Ok;
}

// Gives -1 for an offset at which no spectrum of the index starts. INT32_MIN sorts before any scan
// number, so the search lands on the first entry at the offset.
int scanNumberAt(const MzmlFile* f, int64_t offset) {
    const auto& all = *f->index;
    auto it = std::lower_bound(all.begin(), all.end(), std::make_pair(offset, INT32_MIN));
    return it != all.end() && it->first == offset ? it->second : -1;
}

// Makes the element at offset the current one. Headers and peaks both come through here, so asking
// for both in turn reads and parses once.
RampStatus readElement(MzmlFile* f, int64_t offset) {
    if (f->elemOffset == offset) return f->elemStatus;
    // Offset and failure are recorded before the work starts, so that every early return below
    // leaves a remembered failure and not the result of another spectrum.
    f->elemOffset = offset;
    f->elemStatus = RampStatus::Damaged;
    // Offsets that are not in the index are refused before anything is read.
    if (scanNumberAt(f, offset) < 0) {
        f->error = "no spectrum at offset " + std::to_string(offset);
        return f->elemStatus;
    }
    if (!loadElement(f, offset)) return f->elemStatus;
    f->elemStatus = parseElement(f, true);
    return f->elemStatus;
}

// The first array of the kind counts if there are several. Entries beyond arrayCount are leftovers
// of earlier spectra and must not be searched.
const Array* findArray(const Parsed& p, ArrayKind kind) {
    for (size_t i = 0; i < p.arrayCount; ++i)
        if (p.arrays[i].kind == kind) return &p.arrays[i];
    return nullptr;
}

// The array's own arrayLength comes before the spectrum's default; a missing array gets the
// default too.
int64_t lengthOf(const Parsed& p, const Array* a) {
    return a != nullptr && a->length >= 0 ? a->length : p.defaultLength;
}

// ---------- peak arrays ----------

// Inflates src into f->inflated; false when it is damaged or would exceed cap bytes.
bool inflateInto(MzmlFile* f, const std::string& src, uint64_t cap, bool exact) {
    // zlib never expands data more than about 1032 times: a larger claim is
    // refused before anything is allocated for it.
    uint64_t bound = static_cast<uint64_t>(src.size()) * 1032 + 64;
    // Example: 100 compressed bytes can give at most 100 * 1032 + 64 = 103264 bytes, so a claim of
    // 20000 doubles, 160000 bytes, ends here.
    if (exact && cap > bound) {
        f->error = "peak count larger than the compressed data can hold";
        return false;
    }
    cap = std::min(cap, bound);
    // When cap is only an upper limit, one more byte is provided, so that a result one byte too
    // long shows as got > cap.
    f->inflated.resize(static_cast<size_t>(cap) + (exact ? 0 : 1));
    uLongf got = static_cast<uLongf>(f->inflated.size());
    int rc = uncompress(reinterpret_cast<Bytef*>(f->inflated.data()), &got,
                        reinterpret_cast<const Bytef*>(src.data()), static_cast<uLong>(src.size()));
    // Plain numbers must fill the buffer exactly, so too few bytes are refused as well as too
    // many. Numpress data may be shorter than the cap.
    if (rc == Z_OK && (exact ? got == cap : got <= cap)) {
        f->inflated.resize(got);
        return true;
    }
    f->error = rc == Z_OK || rc == Z_BUF_ERROR ? "zlib peak data does not hold the peak count"
                                               : "bad zlib peak data";
    return false;
}

const char* arrayName(ArrayKind k) {
    return k == ArrayKind::Mz ? "m/z array" : "intensity array";
}

// Decodes array a, which must hold n values, into out.
bool decodeArray(MzmlFile* f, const Array& a, size_t n, std::vector<double>& out) {
    std::string_view text =
        a.ownText ? std::string_view(a.own) : std::string_view(f->elem).substr(a.textAt, a.textLen);
    if (!decodeBase64(text, f->decoded)) {
        f->error = std::string("bad base64 in the ") + arrayName(a.kind);
        return false;
    }
    // Points at whichever buffer holds the encoded numbers: the decoded base64, or f->inflated
    // once zlib has been undone.
    const std::string* bytes = &f->decoded;
    auto unsupported = [&](const char* what) {
        f->error = std::string(arrayName(a.kind)) + " " + what;
        return false;
    };
    switch (a.comp) {
        case Comp::None:
        case Comp::Zlib: {
            size_t width = a.num == Num::F32 || a.num == Num::I32 ? 4
                           : a.num == Num::Unknown                ? 0
                                                                  : 8;
            if (width == 0) return unsupported("without a known number type");
            // In 64 bits, so the product cannot wrap: callers keep n within an int, and the width
            // is at most 8.
            uint64_t need = static_cast<uint64_t>(n) * width;
            if (a.comp == Comp::Zlib) {
                if (!inflateInto(f, f->decoded, need, true)) return false;
                bytes = &f->inflated;
            } else if (bytes->size() != need) {
                f->error = std::string(arrayName(a.kind)) + " holds " +
                           std::to_string(bytes->size()) + " bytes, the peak count needs " +
                           std::to_string(need);
                return false;
            }
            out.resize(n);
            const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes->data());
            // mzML stores numbers with the low byte first, so on such a machine floats can be
            // copied as they are. memcpy is used because the bytes need not be aligned for the
            // type.
            if constexpr (std::endian::native == std::endian::little) {
                if (a.num == Num::F64) {
                    std::memcpy(out.data(), b, n * 8);
                    return true;
                }
                if (a.num == Num::F32) {
                    for (size_t i = 0; i < n; ++i) {
                        float v;
                        std::memcpy(&v, b + 4 * i, 4);
                        out[i] = v;
                    }
                    return true;
                }
            }
            // Integers, and every type on a machine of other byte order. The value is put together
            // from the low byte up: 00 00 80 3F gives 0x3F800000, which is the float 1.
            for (size_t i = 0; i < n; ++i, b += width) {
                uint64_t u = 0;
                for (size_t k = 0; k < width; ++k) u |= static_cast<uint64_t>(b[k]) << (8 * k);
                switch (a.num) {
                    case Num::F32: {
                        uint32_t w = static_cast<uint32_t>(u);
                        float v;
                        std::memcpy(&v, &w, sizeof v);
                        out[i] = v;
                        break;
                    }
                    case Num::F64: {
                        double v;
                        std::memcpy(&v, &u, sizeof v);
                        out[i] = v;
                        break;
                    }
                    case Num::I32:
                        // Through 32 bits to restore the sign: 0xFFFFFFFF becomes -1 and not
                        // 4294967295.
                        out[i] = static_cast<int32_t>(static_cast<uint32_t>(u));
                        break;
                    default:
                        // Integers beyond 2^53 are rounded to the nearest double.
                        out[i] = static_cast<double>(static_cast<int64_t>(u));
                        break;
                }
            }
            return true;
        }
        case Comp::LinearZlib:
        case Comp::PicZlib:
        case Comp::SlofZlib: {
            // The most bytes n values can take in each numpress encoding.
            uint64_t most = a.comp == Comp::LinearZlib ? 16 + (9 * static_cast<uint64_t>(n) + 1) / 2
                            : a.comp == Comp::PicZlib  ? (9 * static_cast<uint64_t>(n) + 1) / 2
                                                       : 8 + 2 * static_cast<uint64_t>(n);
            // A value takes at most nine half bytes, a head and eight more, so three pic values
            // need up to 27, or 14 bytes. The real length varies with the values, hence the
            // inexact call.
            if (!inflateInto(f, f->decoded, most, false)) return false;
            bytes = &f->inflated;
            break;
        }
        case Comp::Linear:
        case Comp::Pic:
        case Comp::Slof:
            break;
        default:
            return unsupported("in a compression this reader does not know");
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes->data());
    bool ok = false;
    if (a.comp == Comp::Linear || a.comp == Comp::LinearZlib)
        ok = decodeNumpressLinear(b, bytes->size(), n, out);
    else if (a.comp == Comp::Pic || a.comp == Comp::PicZlib)
        ok = decodeNumpressPic(b, bytes->size(), n, out);
    else
        ok = decodeNumpressSlof(b, bytes->size(), n, out);
    // The decoders refuse more than n values but accept fewer, so the exact count is checked here.
    if (!ok || out.size() != n) {
        f->error =
            std::string("MS-Numpress ") + arrayName(a.kind) + " does not decode to the peak count";
        return false;
    }
    return true;
}

// ---------- head, index list and one-pass index ----------

struct HeadCtx {
    // State of the parse of the head. done and bad tell apart the two reasons for which a handler
    // stops expat, since XML_Parse reports an error for both.
    MzmlFile* f = nullptr;
    bool rootSeen = false;
    bool done = false;
    bool bad = false;
    Group* group = nullptr;
    // The depth at which the open group started, by which onHeadEnd recognizes its end tag.
    int groupDepth = -1;
    int depth = 0;
};

void XMLCALL onHeadStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    HeadCtx& c = *static_cast<HeadCtx*>(ud);
    std::string_view n(name);
    int depth = c.depth++;
    if (c.done || c.bad) return;
    if (depth == 0) {
        // Any other root element means the file is not mzML, and opening it fails.
        if (n != "mzML" && n != "indexedmzML") {
            c.bad = true;
            XML_StopParser(c.f->parser, XML_FALSE);
        }
        c.rootSeen = true;
        return;
    }
    if (n == "referenceableParamGroup") {
        c.f->groups.emplace_back();
        c.group = &c.f->groups.back();
        c.group->id = attrView(atts, "id");
        c.groupDepth = depth;
    } else if (n == "cvParam" && c.group != nullptr) {
        // The strings are copied, as expat's attributes are gone after the handler. cvParams
        // outside a group are not needed from the head.
        c.group->params.push_back({std::string(attrView(atts, "accession")),
                                   std::string(attrView(atts, "value")),
                                   std::string(attrView(atts, "unitAccession")),
                                   std::string(attrView(atts, "unitName"))});
    } else if (n == "spectrumList" || n == "chromatogramList") {
        // The first list ends the head. A chromatogramList met first means that the file has no
        // spectra, so 0 is expected; an unreadable count leaves -1, which skips the comparison in
        // indexIsRight.
        if (n == "spectrumList") {
            int64_t count;
            if (parseNumber(attrView(atts, "count"), count) && count >= 0)
                c.f->declaredCount = count;
        } else {
            c.f->declaredCount = 0;
        }
        c.done = true;
        XML_StopParser(c.f->parser, XML_FALSE);
    }
}

void XMLCALL onHeadEnd(void* ud, const XML_Char*) {
    HeadCtx& c = *static_cast<HeadCtx*>(ud);
    // After the decrement the depth is that of the element now closing, as onHeadStart saw it.
    --c.depth;
    if (c.group != nullptr && c.depth == c.groupDepth) c.group = nullptr;
}

void XMLCALL onXmlDecl(void* ud, const XML_Char*, const XML_Char* encoding, int) {
    HeadCtx& c = *static_cast<HeadCtx*>(ud);
    // Spectra are parsed as fragments without the declaration; anything but
    // UTF-8 is read byte for byte as Latin-1.
    if (encoding == nullptr) return;
    // The names for UTF-8 leave the encoding as it is. Any other sets what resetParser later
    // passes to expat, because the fragments parsed then carry no declaration.
    std::string_view e(encoding);
    if (e.size() == 5 && (e == "UTF-8" || e == "utf-8" || e == "Utf-8")) return;
    if (e == "UTF8" || e == "utf8") return;
    c.f->encoding = "ISO-8859-1";
}

// Parses from the start of the file up to its first list, in pieces of 64 KiB, so the cost does
// not depend on the number of spectra. It uses the parser as newly created, before any reset.
bool readHead(MzmlFile* f) {
    HeadCtx c;
    c.f = f;
    XML_SetUserData(f->parser, &c);
    XML_SetElementHandler(f->parser, onHeadStart, onHeadEnd);
    XML_SetXmlDeclHandler(f->parser, onXmlDecl);
    if (!f->in.seek(0)) return false;
    std::vector<char> buf(1 << 16);
    for (;;) {
        size_t n = f->in.read(buf.data(), buf.size());
        XML_Status st =
            XML_Parse(f->parser, buf.data(), static_cast<int>(n), n == 0 ? XML_TRUE : XML_FALSE);
        // Must come before the status test: stopping expat at the list makes XML_Parse return an
        // error although all went well.
        if (c.done) return true;
        if (c.bad || st != XML_STATUS_OK || f->in.failed()) return false;
        if (n == 0) return c.rootSeen;  // a file without spectra
    }
}

// State of the parse of an index list. Depth 0 is the indexList, 1 an index and 2 an offset.
struct IndexCtx {
    MzmlFile* f = nullptr;
    std::vector<std::pair<int64_t, std::string>>* entries = nullptr;
    int depth = 0;
    bool inSpectra = false;
    bool inOffset = false;
    bool bad = false;
    bool done = false;
    std::string id, text;
};

void XMLCALL onIndexStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    IndexCtx& c = *static_cast<IndexCtx*>(ud);
    int depth = c.depth++;
    if (c.bad || c.done) return;
    std::string_view n(name);
    if (depth == 0) {
        if (n != "indexList") {
            c.bad = true;
            XML_StopParser(c.f->parser, XML_FALSE);
        }
    } else if (depth == 1 && n == "index") {
        // The index of chromatograms has the same form; its offsets are not collected.
        c.inSpectra = attrView(atts, "name") == "spectrum";
    } else if (depth == 2 && c.inSpectra && n == "offset") {
        c.inOffset = true;
        c.id = attrView(atts, "idRef");
        c.text.clear();
    }
}

void XMLCALL onIndexEnd(void* ud, const XML_Char*) {
    IndexCtx& c = *static_cast<IndexCtx*>(ud);
    // The depth of the element now closing, matching the depth onIndexStart gave it.
    int depth = --c.depth;
    if (c.bad || c.done) return;
    if (depth == 2 && c.inOffset) {
        c.inOffset = false;
        int64_t off;
        // An offset below 1 cannot be a spectrum, and 0 marks an empty entry in the scan index.
        // One bad offset discards the whole list.
        if (!parseNumber(std::string_view(c.text), off) || off < 1) {
            c.bad = true;
            XML_StopParser(c.f->parser, XML_FALSE);
            return;
        }
        c.entries->emplace_back(off, c.id);
    } else if (depth == 1 && c.inSpectra) {
        c.done = true;  // the spectra are all there is to take
        XML_StopParser(c.f->parser, XML_FALSE);
    } else if (depth == 0) {
        // The list is complete without an index named "spectrum". What follows it in the file is a
        // second root to expat and gives an error, so done has to be set by then.
        c.done = true;
    }
}

void XMLCALL onIndexText(void* ud, const XML_Char* s, int len) {
    IndexCtx& c = *static_cast<IndexCtx*>(ud);
    // Stops collecting once 64 characters are held, well beyond the 19 digits a 64-bit offset can
    // have, so a damaged list cannot pile up text.
    if (c.inOffset && c.text.size() < 64) c.text.append(s, static_cast<size_t>(len));
}

// Collects the offsets and ids of the file's own index. After false, entries may hold part of a
// list; mzmlReadIndex then calls findSpectra, which clears it.
bool readIndexList(MzmlFile* f, int64_t offset,
                   std::vector<std::pair<int64_t, std::string>>& entries) {
    entries.clear();
    if (!f->in.seek(offset)) return false;
    IndexCtx c;
    c.f = f;
    c.entries = &entries;
    resetParser(f, &c);
    XML_SetElementHandler(f->parser, onIndexStart, onIndexEnd);
    XML_SetCharacterDataHandler(f->parser, onIndexText);
    std::vector<char> buf(1 << 16);
    for (;;) {
        size_t n = f->in.read(buf.data(), buf.size());
        XML_Status st = XML_Parse(f->parser, buf.data(), static_cast<int>(n), XML_FALSE);
        // Tested first because both ways to done can come with an error status from expat.
        if (c.done) return true;
        if (c.bad || st != XML_STATUS_OK || n == 0) return false;
    }
}

// Whether every entry points at a <spectrum> start tag of its id. Read with
// small reads at each offset, so checking costs little beside reading.
bool indexIsRight(MzmlFile* f, const std::vector<std::pair<int64_t, std::string>>& entries) {
    // A list that is shorter or longer than the declared count would drop or invent spectra even
    // if each of its entries were right.
    if (f->declaredCount >= 0 && static_cast<int64_t>(entries.size()) != f->declaredCount)
        return false;
    // A descriptor of its own on the open file: pread leaves f->in where it is.
    int fd = f->in.duplicate();
    if (fd < 0) return false;
    std::string tag;
    bool ok = true;
    for (const auto& e : entries) {
        const char* close = nullptr;
        // Nearly any start tag fits into the first 1024 bytes; the size grows fourfold up to
        // kMaxStartTag for the rest.
        for (size_t want = 1024; close == nullptr && want <= kMaxStartTag; want *= 4) {
            tag.resize(want);
            ssize_t n = ::pread(fd, tag.data(), want, static_cast<off_t>(e.first));
            if (n <= 0) break;
            tag.resize(static_cast<size_t>(n));
            close = findTagEnd(tag.data(), tag.data() + tag.size());
            // A short read has reached the end of the file, so asking for more would bring nothing
            // new.
            if (static_cast<size_t>(n) < want) break;
        }
        std::string_view id;
        // The id of the entry came through expat with its references resolved, while the tag holds
        // the raw text, so that has to be unescaped before they are compared.
        if (close == nullptr || !opensElement(tag.data(), tag.size(), "spectrum") ||
            !tagAttribute(std::string_view(tag.data(), static_cast<size_t>(close - tag.data() + 1)),
                          "id", id) ||
            unescape(id) != e.second) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

// One pass over the file collecting the <spectrum> start tags.
bool findSpectra(MzmlFile* f, std::vector<std::pair<int64_t, std::string>>& entries) {
    entries.clear();
    std::vector<char> chunk;
    xmltext::TagPass r =
        xmltext::forEachStartTag(f->in, chunk, "spectrum", [&](int64_t at, std::string_view tag) {
            std::string_view id;
            // A spectrum without an id is kept with an empty one; it gets its position as scan
            // number.
            entries.emplace_back(at, tagAttribute(tag, "id", id) ? unescape(id) : std::string());
            return true;
        });
    // The reason is taken from the file here; mzmlReadIndex supplies a general text for the
    // failures that leave none.
    if (r == xmltext::TagPass::ReadFailed) f->error = f->in.errorText();
    return r == xmltext::TagPass::Done;
}

void checkEnd(MzmlFile* f) {
    std::string tail = xmltext::fileTail(f->in);
    // An index list after </mzML> can be longer than the tail looked at.
    f->endsWell = tail.find("</mzML>") != std::string::npos ||
                  tail.find("</indexedmzML>") != std::string::npos;
}

// ---------- the operations of mzML ----------

RAMPFILE* mzmlClone(const RAMPFILE* file);

// Also used on objects that were only partly set up, so the parser may still be null.
void mzmlClose(RAMPFILE* file) {
    auto* f = static_cast<MzmlFile*>(file);
    if (f->parser != nullptr) XML_ParserFree(f->parser);
    delete f;
}

ramp_fileoffset_t mzmlIndexOffset(RAMPFILE* f) {
    // Checking a gzip file's own index would inflate it from the start for
    // every entry: it is indexed by one pass.
    if (f->in.isGzip()) return -1;
    // The offset is only what the file claims; mzmlReadIndex checks it together with the list it
    // leads to.
    return xmltext::tailNumber(f->in, "<indexListOffset>");
}

// Returns an array from calloc, left to the caller, with the offset of each scan number from 0 to
// lastScan and 0 where there is no spectrum. Null means failure, with the reason in f->error. It
// also fills f->spectra, which the reading functions search, so it has to run before them.
ramp_fileoffset_t* mzmlReadIndex(RAMPFILE* file, ramp_fileoffset_t indexOffset, int* lastScan) {
    auto* f = static_cast<MzmlFile*>(file);
    // The element held was found through the index that is about to be replaced.
    f->elemOffset = -1;
    std::vector<std::pair<int64_t, std::string>> entries;
    // The tests go from cheap to costly, and the last needs the entries filled in by the one
    // before it. If any fails, the file is searched from end to end.
    bool trusted = !f->in.isGzip() && indexOffset > 0 && indexOffset < f->in.size() &&
                   readIndexList(f, indexOffset, entries) && indexIsRight(f, entries);
    if (!trusted && !findSpectra(f, entries)) {
        if (f->error.empty()) f->error = "read error while indexing the spectra";
        return nullptr;
    }
    if (f->in.isGzip()) checkEnd(f);
    // limitAfter and scanNumberAt search by halving, so the offsets must increase; an index list
    // need not be in that order.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    // Numbers from the ids where they have one, else positions; positions for
    // all when those collide or reach too far.
    int64_t cap = std::max<int64_t>(f->in.size() / 16, kMinSparseScans);
    f->spectra.clear();
    f->spectra.reserve(entries.size());
    std::vector<int> numbers;
    numbers.reserve(entries.size());
    int last = 0;
    bool byPosition = entries.size() > static_cast<size_t>(INT32_MAX - 1);
    for (size_t i = 0; i < entries.size() && !byPosition; ++i) {
        int n = mzmlScanNumber(entries[i].second);
        // Positions count from 1. The ids "scan=5", "x" and "scan=7" give 5, 2 and 7.
        if (n < 1) n = static_cast<int>(i + 1);
        if (n > cap) byPosition = true;
        numbers.push_back(n);
        last = std::max(last, n);
    }
    if (!byPosition) {
        // Sorted in a copy, because numbers has to stay in step with entries. With 1, 2 and 2 the
        // collision is found and the spectra become 1, 2 and 3.
        std::vector<int> sorted(numbers);
        std::sort(sorted.begin(), sorted.end());
        byPosition = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    }
    if (byPosition) {
        if (static_cast<int64_t>(entries.size()) > cap) {
            f->error = "more spectra than a file of this size can hold";
            return nullptr;
        }
        numbers.clear();
        for (size_t i = 0; i < entries.size(); ++i) numbers.push_back(static_cast<int>(i + 1));
        last = static_cast<int>(entries.size());
    }
    // calloc makes the gaps between scan numbers 0, which mzmlReadHeader and mzmlReadPeaks take as
    // no scan.
    auto* index = static_cast<ramp_fileoffset_t*>(
        std::calloc(static_cast<size_t>(last) + 1, sizeof(ramp_fileoffset_t)));
    if (index == nullptr) {
        f->error = "out of memory for the scan index";
        return nullptr;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        index[numbers[i]] = entries[i].first;
        f->spectra.emplace_back(entries[i].first, numbers[i]);
    }
    *lastScan = last;
    return index;
}

// Fills the header from the parsed element without decoding any peaks.
RampStatus mzmlReadHeader(RAMPFILE* file, ramp_fileoffset_t offset, ScanHeaderStruct* h) {
    auto* f = static_cast<MzmlFile*>(file);
    clearScanHeader(*h);
    // A number without a spectrum is no error here: the caller gets a cleared header.
    // mzmlReadPeaks reports the same case as a failure.
    if (offset < 1) return RampStatus::Ok;
    if (readElement(f, offset) != RampStatus::Ok) return RampStatus::Damaged;
    const Parsed& p = f->parsed;
    // The peak count is the declared length of the m/z array; whether the data really holds that
    // many is found out when the peaks are read.
    int64_t count = lengthOf(p, findArray(p, ArrayKind::Mz));
    if (count > INT32_MAX) {
        f->error = "peak count too large";
        return RampStatus::Damaged;
    }
    h->scanNum = scanNumberAt(f, offset);
    // A level given as a number comes first, then the MS1 term; 0 means that neither was there.
    h->msLevel = p.msLevel != 0 ? p.msLevel : (p.ms1Term ? 1 : 0);
    h->peaksCount = static_cast<int>(count);
    h->retentionTime = p.rt;
    // The selected ion m/z wins over the older term whichever came first in the file.
    h->precursorMz = p.mzSeen ? p.precursorMz : p.oldMzSeen ? p.oldMz : 0;
    h->precursorCharge = p.charge;
    std::snprintf(h->activationMethod, sizeof h->activationMethod, "%s", p.activation);
    return RampStatus::Ok;
}

// Returns the peaks as m/z and intensity in turn with -1 at the end, in memory from malloc left to
// the caller. On failure it returns null and the count is 0.
double* mzmlReadPeaks(RAMPFILE* file, ramp_fileoffset_t offset, int* count) {
    auto* f = static_cast<MzmlFile*>(file);
    *count = 0;
    if (offset < 1) {
        f->error = "no scan at this index entry";
        return nullptr;
    }
    if (readElement(f, offset) != RampStatus::Ok) return nullptr;
    const Parsed& p = f->parsed;
    const Array* mz = findArray(p, ArrayKind::Mz);
    const Array* in = findArray(p, ArrayKind::Intensity);
    int64_t n = lengthOf(p, mz);
    if (n > INT32_MAX) {
        f->error = "peak count too large";
        return nullptr;
    }
    // A spectrum of no peaks may leave out its arrays; it yields just the end mark.
    if (n > 0 && (mz == nullptr || in == nullptr)) {
        f->error = mz == nullptr ? "spectrum without its m/z array"
                                 : "spectrum without its intensity array";
        return nullptr;
    }
    if (n > 0 && lengthOf(p, in) != n) {
        f->error = "m/z and intensity arrays differ in length";
        return nullptr;
    }
    size_t values = static_cast<size_t>(n);
    if (values > 0 &&
        (!decodeArray(f, *mz, values, f->first) || !decodeArray(f, *in, values, f->second)))
        return nullptr;
    // Two peaks take five doubles: m/z, intensity, m/z, intensity and -1. The one extra also keeps
    // the size above zero for an empty spectrum.
    auto* out = static_cast<double*>(std::malloc((2 * values + 1) * sizeof(double)));
    if (out == nullptr) {
        f->error = "out of memory for the peaks";
        return nullptr;
    }
    for (size_t i = 0; i < values; ++i) {
        out[2 * i] = f->first[i];
        out[2 * i + 1] = f->second[i];
    }
    out[2 * values] = -1;
    *count = static_cast<int>(n);
    return out;
}

// The entries are matched to the members of XmlReaderOps by position. mzmlClone is declared ahead
// because it needs this table and the table needs its address.
const XmlReaderOps kOps = {&mzmlClone,      &mzmlIndexOffset, &mzmlReadIndex,
                           &mzmlReadHeader, &mzmlReadPeaks,   &mzmlClose};

// Makes a second reader on the same open file with its own parser, buffers and cached element. It
// can start reading spectra at once, since the scan numbers come from the original's index.
RAMPFILE* mzmlClone(const RAMPFILE* file) {
    const auto* f = static_cast<const MzmlFile*>(file);
    if (f->in.isGzip()) return nullptr;
    auto* c = new MzmlFile;
    c->ops = &kOps;
    c->name = f->name;
    c->encoding = f->encoding;
    c->hashSalt = f->hashSalt;
    c->endsWell = f->endsWell;
    c->declaredCount = f->declaredCount;
    // Shared, not copied. Cloning a clone passes on the same pointer, so it still leads to the
    // file whose index was read.
    c->index = f->index;
    c->parser = XML_ParserCreate(nullptr);
    // The same open file, read at offsets through a descriptor of its own.
    if (c->parser == nullptr || !c->in.openDuplicate(f->in)) {
        mzmlClose(c);
        return nullptr;
    }
    // Copying the groups may run out of memory; the half-made clone is then closed and null
    // returned instead of letting the exception out.
    try {
        c->groups = f->groups;
    } catch (const std::bad_alloc&) {
        mzmlClose(c);
        return nullptr;
    }
    return c;
}

}  // namespace

// ---------- opening ----------

RAMPFILE* mzmlOpen(const char* fileName, InFile* opened) {
    // Returns null when the file cannot be opened or its head is not mzML. The spectra are not
    // known yet; mzmlReadIndex has to follow.
    if (fileName == nullptr) return nullptr;
    auto* f = new MzmlFile;
    f->ops = &kOps;
    f->name = fileName;
    bool isOpen = false;
    // A file the caller has open already is taken over, and the caller's object is left closed
    // whether or not opening succeeds. Its position may be anywhere, so it is set back to the
    // start.
    if (opened != nullptr && opened->isOpen()) {
        f->in.swap(*opened);
        opened->close();
        isOpen = f->in.seek(0);
    } else {
        isOpen = f->in.open(fileName);
    }
    f->parser = XML_ParserCreate(nullptr);
    if (f->parser == nullptr || !isOpen || !readHead(f)) {
        mzmlClose(f);
        return nullptr;
    }
    std::random_device entropy;
    // The lowest bit is set because expat takes a salt of 0 as none given and would make its own.
    f->hashSalt = (static_cast<unsigned long>(entropy()) << 1) | 1;
    // A gzip file's end is known only after the index pass.
    if (!f->in.isGzip()) checkEnd(f);
    return f;
}

// ---------- pure helpers ----------

int mzmlScanNumber(std::string_view id) {
    // Fields are "key=value" separated by blanks.
    for (size_t at = id.find("scan="); at != std::string_view::npos;
         at = id.find("scan=", at + 1)) {
        // The key must begin a field: "prescan=3 scan=42" gives 42, since the first match has a
        // letter before it.
        if (at > 0 && !isSpace(id[at - 1])) continue;
        size_t from = at + 5, to = from;
        while (to < id.size() && !isSpace(id[to])) ++to;
        int n;
        std::string_view v = id.substr(from, to - from);
        auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        // The whole field has to be a positive number that fits an int. "scan=12a" and "scan=0"
        // give -1, and no later field is tried.
        if (!v.empty() && v[0] != '-' && r.ec == std::errc() && r.ptr == v.data() + v.size() &&
            n > 0)
            return n;
        return -1;
    }
    return -1;
}

namespace {

// The scale at the head of linear and slof data: a double stored with its high byte first, unlike
// the integers that follow it.
double fixedPoint(const unsigned char* d) {
    uint64_t u = loadBE64(d);
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Half-byte integers: a head nibble, then the integer's remaining nibbles from
// the lowest. A head h up to 8 says the h highest nibbles are 0; 9 to 15 that
// h - 8 highest nibbles are 0xf. Nibbles fill each byte high half first.
class Nibbles {
  public:
    // Positions are counted in half bytes, so the byte numbers given are doubled.
    Nibbles(const unsigned char* d, size_t size, size_t firstByte)
        : bytes(d), end(2 * size), at(2 * firstByte) {}
    // True while an integer (not the padding of the last half byte) follows.
    bool more() const { return at < end && !(at + 1 == end && (bytes[at / 2] & 0xf) == 0); }
    // Reads one integer; false means the data ends within it. 0x1A comes as 6, A, 1: six zero
    // digits, then the rest from the lowest. -2, or 0xFFFFFFFE, comes as F, E: seven digits f,
    // then E.
    bool next(uint32_t& v) {
        unsigned head;
        if (!nibble(head)) return false;
        v = 0;
        unsigned n = head;
        if (head > 8) {
            n = head - 8;
            // Sets the n highest digits to f, one for each turn, starting from the top.
            for (unsigned i = 0; i < n; ++i) v |= 0xf0000000u >> (4 * i);
        }
        for (unsigned i = n; i < 8; ++i) {
            unsigned h;
            if (!nibble(h)) return false;
            // The digits follow from the lowest up, so the first goes to bits 0 to 3; with a head
            // of 0 all eight are read.
            v |= static_cast<uint32_t>(h) << (4 * (i - n));
        }
        return true;
    }

  private:
    bool nibble(unsigned& h) {
        if (at >= end) return false;
        unsigned char b = bytes[at / 2];
        // An even position is the high half of its byte, an odd one the low half.
        h = (at & 1) != 0 ? (b & 0xf) : (b >> 4);
        ++at;
        return true;
    }
    const unsigned char* bytes;
    size_t end;
    size_t at;
};

// The decoders divide by this number, so zero, negative, infinite and NaN values are refused.
bool usableFixedPoint(double fp) {
    return std::isfinite(fp) && fp > 0;
}

}  // namespace

// Layout: the scale in 8 bytes, the first two values as 4-byte integers, then for each further
// value its difference from a straight line through the two before it. Data may end after the
// scale or after either value.
bool decodeNumpressLinear(const unsigned char* data, size_t size, size_t maxValues,
                          std::vector<double>& out) {
    out.clear();
    if (size < 8) return false;
    double fp = fixedPoint(data);
    if (!usableFixedPoint(fp)) return false;
    if (size == 8) return true;
    if (size < 12 || maxValues < 1) return false;
    // Kept in 64 bits because the steps below can leave the range of 32.
    int64_t prev = loadLE32(data + 8);
    // Each value takes at least half a byte, so twice the size is enough; a large maxValues alone
    // cannot make this allocate much.
    out.reserve(std::min(maxValues, 2 * size));
    out.push_back(static_cast<double>(prev) / fp);
    if (size == 12) return true;
    if (size < 16 || maxValues < 2) return false;
    int64_t cur = loadLE32(data + 12);
    out.push_back(static_cast<double>(cur) / fp);
    Nibbles nib(data, size, 16);
    while (nib.more()) {
        uint32_t u;
        if (out.size() >= maxValues || !nib.next(u)) return false;
        // Example with a scale of 1000: after 100000 and 100010 a difference of 3 gives 100010 +
        // 10 + 3 = 100023, which is 100.023.
        int64_t next = cur + (cur - prev) + static_cast<int32_t>(u);
        prev = cur;
        cur = next;
        out.push_back(static_cast<double>(cur) / fp);
    }
    return true;
}

// Every value stands alone as a whole number, with no scale in front. Empty data gives no values
// and is no error.
bool decodeNumpressPic(const unsigned char* data, size_t size, size_t maxValues,
                       std::vector<double>& out) {
    out.clear();
    out.reserve(std::min(maxValues, 2 * size));
    Nibbles nib(data, size, 0);
    while (nib.more()) {
        uint32_t u;
        if (out.size() >= maxValues || !nib.next(u)) return false;
        out.push_back(static_cast<double>(u));
    }
    return true;
}

bool decodeNumpressSlof(const unsigned char* data, size_t size, size_t maxValues,
                        std::vector<double>& out) {
    out.clear();
    // Behind the scale each value takes exactly two bytes, so an odd remainder is damage, and the
    // count is known before anything is decoded.
    if (size < 8 || (size - 8) % 2 != 0 || (size - 8) / 2 > maxValues) return false;
    double fp = fixedPoint(data);
    if (!usableFixedPoint(fp)) return false;
    out.resize((size - 8) / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned x = data[8 + 2 * i] | (static_cast<unsigned>(data[9 + 2 * i]) << 8);
        // Undoes a scaled logarithm of the value plus one: 0 gives 0, and with a scale of 1000 a
        // stored 6909 gives about 1000.
        out[i] = std::exp(x / fp) - 1;
    }
    return true;
}
