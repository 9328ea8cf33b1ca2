// The featureXML reader: OpenMS feature maps in place of a ZV file.
//
// The parts of the file that are read (everything else is passed over):
//   <featureMap>                                      the root element
//     <UserParam name="spectra_data" value="[run.mzML]"/>
//     <featureList count="n">
//       <feature id="...">
//         <position dim="0">RT, seconds</position> <position dim="1">m/z</position>
//         <intensity>..</intensity> <overallquality>..</overallquality> <charge>..</charge>
//         <convexhull nr="0"> <pt x="RT" y="m/z"/>...  </convexhull>   one per mass trace,
//         <convexhull nr="1"> <hullpoint> <hposition dim="0">RT</hposition>
//                                         <hposition dim="1">m/z</hposition> </hullpoint>
//         <UserParam name="masstrace_intensity" value="[i0, i1, ...]"/>
//         <UserParam name="masstrace_centroid_mz" value="[mz0, mz1, ...]"/>
//         <subordinate> <feature>...</feature> </subordinate>   part of their feature
//       </feature>
// expat is fed the content a block at a time; the parser state is the element
// depth, which of the elements above is open, the text of the one whose text
// is wanted (a number), and the feature under construction, which is handed
// out when its end tag comes. Nothing of a feature outlives it but what the
// caller keeps.

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "FeatureXml_internal.h"
#include "InFile.h"
#include "Messages.h"
#include "PepFinder_internal.h"
#include "cPersistPep.h"

namespace featurexml {

namespace {

// Tests for the four characters XML counts as white space, independent of the locale, unlike
// std::isspace.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The result points into the caller's storage, so it lives no longer than that does. Text that is
// all white space comes back empty, which the callers test for separately.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// An xs:double as the file writes it: optional sign, digits, fraction,
// exponent, surrounded by whitespace; false for anything else, and (unless
// `anyValue`) for INF, NaN and values beyond a double.
bool readDouble(std::string_view s, double& v, bool anyValue = false) {
    s = trim(s);
    // std::from_chars takes a leading '-' but no '+', so the plus is taken off here. The second
    // sign check is needed because "+-5" would otherwise be left as "-5" and pass.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return false;
    }
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must have been used up: "12.5abc" stops at the 'a' and is refused.
    if (r.ptr != s.data() + s.size()) return false;
    // An out-of-range text such as "1e999" passes here, but from_chars leaves v as it was, so the
    // caller must have set it beforehand.
    if (anyValue) return r.ec == std::errc() || r.ec == std::errc::result_out_of_range;
    return r.ec == std::errc() && std::isfinite(v);
}

// Guards the later narrowing to float, which is undefined for a value beyond float's range. NaN
// gives false too, since the comparison fails.
bool fitsFloat(double v) {
    return std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

// The entries of a list value "[a, b, c]" (OpenMS's list form; the brackets
// may be missing), each handed to onEntry; false when an entry is empty.
template <class F>
bool forEachEntry(std::string_view list, const F& onEntry) {
    // Numbers the entries from 0 and stops at the first one that onEntry refuses. "[1, 2]" gives
    // (0, "1") and (1, "2"), while "[1,,2]" and "[1,2,]" fail at their empty entry.
    list = trim(list);
    if (!list.empty() && list.front() == '[') {
        // Also catches a lone "[", whose last character is the bracket itself, so the substr below
        // has at least two characters to work with.
        if (list.back() != ']') return false;
        list = trim(list.substr(1, list.size() - 2));
    }
    // "[]" and a blank value are valid lists without entries: the result is true and onEntry is
    // not called.
    if (list.empty()) return true;
    for (size_t i = 0;; ++i) {
        const size_t comma = list.find(',');
        const std::string_view entry = trim(list.substr(0, comma));
        if (entry.empty() || !onEntry(i, entry)) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// A text from the file as a message shows it: at most 40 characters, control
// characters as '?', so that the message stays one line.
std::string shown(std::string_view s) {
    std::string out;
    // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 text, would be
    // negative and turn into '?'.
    for (char c : s.substr(0, 40)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    if (s.size() > 40) out += "...";
    return out;
}

// expat passes attributes as name, value, name, value and a closing null pointer. The value
// returned belongs to expat and is valid only during the start handler, so whatever is to be kept
// must be copied or converted there.
const char* attr(const XML_Char** atts, const char* name) {
    for (int i = 0; atts[i] != nullptr; i += 2)
        if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
    return nullptr;
}

// The element whose text is being gathered.
enum class Text : uint8_t { none, rt, mz, intensity, charge, quality, hullRt, hullMz };

// Names the element for the message endText() builds when its text is refused.
const char* textElement(Text t) {
    switch (t) {
        case Text::rt:
            return "<position dim=\"0\">";
        case Text::mz:
            return "<position dim=\"1\">";
        case Text::intensity:
            return "<intensity>";
        case Text::charge:
            return "<charge>";
        case Text::quality:
            return "<overallquality>";
        case Text::hullRt:
            return "<hposition dim=\"0\">";
        case Text::hullMz:
            return "<hposition dim=\"1\">";
        case Text::none:
            break;
    }
    return "";
}

// Depths of the elements read (the root is 1).
constexpr int kListDepth = 2;
// Depth, not the name alone, tells a feature from one inside <subordinate>: the outer <feature> is
// at 3, <subordinate> at 4 and the inner <feature> at 5, so its own positions and hulls at 6 match
// none of the tests made there.
constexpr int kFeatureDepth = 3;
constexpr int kInFeature = 4;
constexpr int kInHull = 5;
constexpr int kInHullPoint = 6;

// The shortest <feature> element with the two positions and the intensity.
constexpr uint64_t kLeastFeatureBytes = 100;

// The least the first block holds.
constexpr size_t kFirstBlock = 1024;

// Longer texts are no number this reader takes.
constexpr size_t kMaxText = 256;

// The m/z range of one convex hull. Both ends are NaN for a hull that had no points, and
// finishFeature() tests for that.
struct TraceRange {
    double low;
    double high;
};

// Reads one document. run() feeds expat, whose callbacks reach start(), end() and onText() through
// the user data pointer; these fill cur and the flags around it, and finishFeature() passes cur to
// the caller. Errors do not return through the handlers: fail() or keep() records them and stops
// the parser, and run() picks them up after the block. run() creates the parser anew without
// freeing an earlier one, so it is to be called once per object.
class Reader {
  public:
    // fn is kept by reference and must outlive the Reader, whereas the options are copied. mapInfo
    // may be null, in which case the map's own data is not collected.
    Reader(const FeatureFn& fn, MapInfo* mapInfo, const ReadOptions& options)
        : onFeature(fn), info(mapInfo), opt(options) {}
    // A copy would free the same parser a second time, and the parser's user data would still
    // point at the first object.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Frees the parser for every way out of run(), early returns and rethrown exceptions included.
    ~Reader() {
        if (xp != nullptr) XML_ParserFree(xp);
    }

    Outcome run(InFile& in);

  private:
    // What the handlers throw (no memory, from the caller's handler) must not
    // cross expat's C frames: it is kept, the parse stopped, and it is thrown
    // again once expat has returned.
    template <class F>
    static void guarded(void* ud, const F& handle) {
        Reader& r = *static_cast<Reader*>(ud);
        try {
            handle(r);
        } catch (...) {
            r.keep(std::current_exception());
        }
    }
    static void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** atts) {
        guarded(ud, [&](Reader& r) { r.start(name, atts); });
    }
    static void XMLCALL onEnd(void* ud, const XML_Char* name) {
        guarded(ud, [&](Reader& r) { r.end(name); });
    }
    // expat may deliver one text in several pieces, for instance where a block ends, so pieces are
    // appended until the end tag comes. Nothing here can throw, hence no guarded().
    static void XMLCALL onText(void* ud, const XML_Char* s, int len) {
        Reader& r = *static_cast<Reader*>(ud);
        // Counted even when the text is not wanted: run() takes any event as proof that the parser
        // is not stuck in one piece of markup.
        ++r.events;
        if (r.text == Text::none) return;
        const size_t n = static_cast<size_t>(len);
        // With 200 bytes held, a piece of 60 would make 260 and is dropped. The flag stays set
        // until the next gather(), so endText() refuses the text even if later, shorter pieces
        // still fit.
        if (r.textLength + n > kMaxText) {
            r.textTooLong = true;
            return;
        }
        std::memcpy(r.textBuf + r.textLength, s, n);
        r.textLength += n;
    }
    // Stops at the declaration itself, before the content could refer to the entity and have it
    // expanded.
    static void XMLCALL onEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
        guarded(ud, [](Reader& r) {
            r.fail(Status::refused, r.here(), "an entity declaration (not read in featureXML)");
        });
    }

    // Only the first exception is kept. XML_FALSE ends the parse for good instead of suspending
    // it.
    void keep(std::exception_ptr e) {
        if (!thrown) thrown = e;
        XML_StopParser(xp, XML_FALSE);
    }

    // The byte offset of the event being handled, as expat counts it over the bytes fed to it.
    // Inside a start handler that is the start of the tag.
    int64_t here() const { return static_cast<int64_t>(XML_GetCurrentByteIndex(xp)); }

    // The first failure wins. expat may still make a callback after being stopped, such as the end
    // of an empty element stopped in its start handler, and a failure reported from there must not
    // replace the cause.
    void fail(Status s, int64_t offset, std::string what) {
        if (result.status == Status::ok) result = {s, offset, std::move(what)};
        XML_StopParser(xp, XML_FALSE);
    }

    // Begins collecting the text of the element just opened. start() has already raised depth, so
    // textDepth is that element's own depth, and end() compares the two before lowering it. A
    // child's end tag is one deeper and does not finish the text.
    void gather(Text t) {
        text = t;
        textDepth = depth;
        textLength = 0;
        textTooLong = false;
        textStart = here();
    }

    void start(const char* name, const XML_Char** atts);
    void end(const char* name);
    void startInFeature(const char* name, const XML_Char** atts);
    void endText();
    void userParam(const XML_Char** atts);
    void addPoint(double rt, double mz);
    void finishFeature();

    const FeatureFn& onFeature;
    MapInfo* info;
    const ReadOptions opt;
    XML_Parser xp = nullptr;
    Outcome result;
    std::exception_ptr thrown;
    // Starts, ends and texts reported so far. run() looks only at whether it changed during a
    // block.
    uint64_t events = 0;

    // Raised first in start() and lowered last in end(), so both see the depth of the element they
    // are handling.
    int depth = 0;
    bool inList = false;
    bool inFeature = false;
    bool inHull = false;
    bool inHullPoint = false;

    Text text = Text::none;
    int textDepth = 0;  // of the element whose text is gathered
    // Not null-terminated; textLength says how much of it counts.
    char textBuf[kMaxText];
    size_t textLength = 0;
    bool textTooLong = false;
    int64_t textStart = 0;

    Feature cur;
    bool haveRt = false;
    bool haveMz = false;
    bool haveIntensity = false;
    bool havePoint = false;          // some hull point seen
    std::vector<TraceRange> traces;  // the first maxTraces hulls' m/z ranges
    bool haveTrace = false;          // the current hull has a point
    TraceRange trace{};
    double pointRt = 0.0;
    double pointMz = 0.0;
    bool havePointRt = false;
    bool havePointMz = false;
    // masstrace_intensity: the first greatest entry, if the list has any.
    bool haveTraceIntensities = false;
    // Means something only while haveTraceIntensities is set, and may lie beyond the entries kept
    // in centroids or traces.
    size_t brightest = 0;
    std::vector<double> centroids;  // masstrace_centroid_mz, its first maxTraces entries
};

// Sorts a start tag by depth: the root is checked, anything inside a feature goes to
// startInFeature(), and otherwise only the map's UserParam, the <featureList> and its features
// matter.
void Reader::start(const char* name, const XML_Char** atts) {
    ++events;
    ++depth;
    if (depth == 1) {
        if (std::strcmp(name, "featureMap") != 0)
            fail(Status::notFeatureXml, here(),
                 "not a featureXML file (its root element is <" + shown(name) + ">)");
        return;
    }
    // Comes before the other depth tests, so that no element inside a feature can begin another
    // one.
    if (inFeature) {
        startInFeature(name, atts);
        return;
    }
    if (depth == kListDepth) {
        if (std::strcmp(name, "featureList") == 0) {
            inList = true;
            if (info != nullptr) {
                const char* count = attr(atts, "count");
                int64_t n = -1;
                if (count != nullptr) {
                    const std::string_view c = trim(count);
                    const auto r = std::from_chars(c.data(), c.data() + c.size(), n);
                    // A count that is not a plain non-negative integer, such as "12x", "-3" or one
                    // too large for 64 bits, becomes -1 and means "not known". It is not an error,
                    // since the count only serves to reserve room.
                    if (r.ec != std::errc() || r.ptr != c.data() + c.size() || n < 0) n = -1;
                }
                info->listedCount = n;
            }
        } else if (std::strcmp(name, "UserParam") == 0 && info != nullptr) {
            const char* param = attr(atts, "name");
            const char* value = attr(atts, "value");
            if (param != nullptr && value != nullptr && std::strcmp(param, "spectra_data") == 0 &&
                info->spectraData.empty()) {
                // The first run named; the list form without its brackets.
                std::string_view v = trim(value);
                // "[a.mzML, b.mzML]" becomes "a.mzML". Each bracket is removed if present, and
                // without a comma find() gives npos, so the whole text is kept.
                if (!v.empty() && v.front() == '[') v.remove_prefix(1);
                if (!v.empty() && v.back() == ']') v.remove_suffix(1);
                info->spectraData = std::string(trim(v.substr(0, v.find(','))));
            }
        }
        return;
    }
    // Everything gathered for the feature before is reset here. inHull and inHullPoint need no
    // reset, as their own end tags have cleared them, and haveTrace is reset at each <convexhull>.
    if (depth == kFeatureDepth && inList && std::strcmp(name, "feature") == 0) {
        inFeature = true;
        cur = Feature{};
        cur.offset = here();
        haveRt = haveMz = haveIntensity = havePoint = false;
        traces.clear();
        haveTraceIntensities = false;
        brightest = 0;
        centroids.clear();
    }
}

void Reader::startInFeature(const char* name, const XML_Char** atts) {
    if (depth == kInFeature) {
        // The first letter picks the few names worth comparing. An XML name has at least one
        // character, so name[0] is always there to read.
        switch (name[0]) {
            case 'p':
                if (std::strcmp(name, "position") == 0) {
                    const char* dim = attr(atts, "dim");
                    if (dim != nullptr && std::strcmp(dim, "0") == 0) gather(Text::rt);
                    if (dim != nullptr && std::strcmp(dim, "1") == 0) gather(Text::mz);
                }
                return;
            case 'i':
                if (std::strcmp(name, "intensity") == 0) gather(Text::intensity);
                return;
            case 'c':
                if (std::strcmp(name, "charge") == 0) {
                    gather(Text::charge);
                } else if (std::strcmp(name, "convexhull") == 0) {
                    inHull = true;
                    haveTrace = false;
                    // Counts each hull, also those without points and those past maxTraces, for
                    // which no range is kept.
                    ++cur.hulls;
                }
                return;
            case 'o':
                if (std::strcmp(name, "overallquality") == 0) gather(Text::quality);
                return;
            case 'U':
                if (std::strcmp(name, "UserParam") == 0) userParam(atts);
                return;
            default:
                return;
        }
    }
    // inHull is needed besides the depth, because children of other elements, such as
    // <subordinate>, are at this depth too.
    if (depth == kInHull && inHull) {
        if (std::strcmp(name, "pt") == 0) {
            const char* x = attr(atts, "x");
            const char* y = attr(atts, "y");
            double rt = 0.0;
            double mz = 0.0;
            if (x == nullptr || y == nullptr) {
                fail(Status::missingValue, here(), "a hull point <pt> without its x and y");
            } else if (!readDouble(x, rt) || !fitsFloat(rt / 60.0)) {
                fail(Status::badValue, here(), "hull point x=\"" + shown(x) + "\" is no RT");
            } else if (!readDouble(y, mz)) {
                fail(Status::badValue, here(), "hull point y=\"" + shown(y) + "\" is no m/z");
            } else {
                addPoint(rt, mz);
            }
        } else if (std::strcmp(name, "hullpoint") == 0) {
            inHullPoint = true;
            // Both flags start afresh for each point, so a coordinate missing here is not filled
            // in from the point before.
            havePointRt = havePointMz = false;
        }
        return;
    }
    if (depth == kInHullPoint && inHullPoint && std::strcmp(name, "hposition") == 0) {
        const char* dim = attr(atts, "dim");
        if (dim != nullptr && std::strcmp(dim, "0") == 0) gather(Text::hullRt);
        if (dim != nullptr && std::strcmp(dim, "1") == 0) gather(Text::hullMz);
    }
}

// Takes the two mass trace lists from a feature's own UserParams. Other names, and a parameter
// without a value, are passed over; a list that does not parse fails the whole read.
void Reader::userParam(const XML_Char** atts) {
    const char* param = attr(atts, "name");
    if (param == nullptr || param[0] != 'm') return;
    const bool intensities = std::strcmp(param, "masstrace_intensity") == 0;
    if (!intensities && std::strcmp(param, "masstrace_centroid_mz") != 0) return;
    const char* value = attr(atts, "value");
    if (value == nullptr) return;
    bool ok;
    if (intensities) {
        double best = 0.0;
        // A repeated parameter replaces the earlier one instead of adding to it.
        haveTraceIntensities = false;
        brightest = 0;
        ok = forEachEntry(value, [&](size_t i, std::string_view e) {
            double v = 0.0;
            if (!readDouble(e, v)) return false;
            // The first entry is taken whatever its value, so a list of zeros or negatives still
            // has a brightest trace. After that only a strictly greater one counts: "[3, 7, 7]"
            // gives index 1.
            if (!haveTraceIntensities || v > best) {
                best = v;
                brightest = i;
                haveTraceIntensities = true;
            }
            return true;
        });
    } else {
        centroids.clear();
        ok = forEachEntry(value, [&](size_t i, std::string_view e) {
            double v = 0.0;
            if (!readDouble(e, v)) return false;
            // Entries past maxTraces are dropped but still have to be numbers.
            if (i < opt.maxTraces) centroids.push_back(v);
            return true;
        });
    }
    if (!ok)
        fail(Status::badValue, here(),
             std::string("UserParam ") + param + " is no list of numbers");
}

// Takes the points of both hull forms, <pt> and <hullpoint>. Each widens two things: the feature's
// RT and m/z box over all its hulls, and the m/z range of the current hull. The first point sets
// the limits, since starting from 0 would leave 0 as the lower one.
void Reader::addPoint(double rt, double mz) {
    if (!havePoint) {
        cur.rtLow = cur.rtHigh = rt;
        cur.mzLow = cur.mzHigh = mz;
        havePoint = true;
    } else {
        cur.rtLow = std::min(cur.rtLow, rt);
        cur.rtHigh = std::max(cur.rtHigh, rt);
        cur.mzLow = std::min(cur.mzLow, mz);
        cur.mzHigh = std::max(cur.mzHigh, mz);
    }
    ++cur.hullPoints;
    if (!haveTrace) {
        trace = {mz, mz};
        haveTrace = true;
    } else {
        trace.low = std::min(trace.low, mz);
        trace.high = std::max(trace.high, mz);
    }
}

void Reader::end(const char* name) {
    ++events;
    // Has to come first: the end of an <hposition> stores pointRt or pointMz here, which the end
    // of its <hullpoint> then uses. depth is still that of the closing element.
    if (text != Text::none && depth == textDepth) endText();
    if (inFeature) {
        if (depth == kInHullPoint && inHullPoint) {
            // The end of an <hposition>: its text was taken above.
        } else if (depth == kInHull && inHullPoint) {
            inHullPoint = false;
            if (!havePointRt || !havePointMz)
                fail(Status::missingValue, here(),
                     "a hull point <hullpoint> without both of its positions");
            else
                addPoint(pointRt, pointMz);
        } else if (depth == kInFeature && inHull) {
            inHull = false;
            // Hulls without points keep their place among the traces.
            if (traces.size() < opt.maxTraces)
                traces.push_back(haveTrace ? trace
                                           : TraceRange{std::numeric_limits<double>::quiet_NaN(),
                                                        std::numeric_limits<double>::quiet_NaN()});
        } else if (depth == kFeatureDepth) {
            inFeature = false;
            finishFeature();
        }
    } else if (depth == kListDepth && inList && std::strcmp(name, "featureList") == 0) {
        inList = false;
    }
    --depth;
}

// Converts the gathered text, checks it against the range its target needs, and only then stores
// it. If an element occurs twice in a feature, the later value stands.
void Reader::endText() {
    const Text t = text;
    // Cleared before any check, so that text after this end tag is ignored whatever the outcome.
    text = Text::none;
    const std::string_view s(textBuf, textLength);
    double v = 0.0;
    // Only the quality may be INF, NaN or out of range; for the last of these v stays at the 0.0
    // set above.
    bool ok = !textTooLong && readDouble(s, v, t == Text::quality);
    switch (t) {
        case Text::rt:
        case Text::hullRt:
            ok = ok && fitsFloat(v / 60.0);
            break;
        case Text::intensity:
            ok = ok && fitsFloat(v);
            break;
        case Text::charge:
            // "2" and "2.0" pass, "2.5" does not. The limit keeps the cast to int below defined.
            // Zero and negative charges are accepted here and left to the caller.
            ok = ok && v == std::floor(v) && std::fabs(v) <= 1e6;
            break;
        default:
            break;
    }
    if (!ok) {
        fail(Status::badValue, textStart,
             std::string(textElement(t)) + " \"" + (textTooLong ? "(too long)" : shown(trim(s))) +
                 "\" is no number here");
        return;
    }
    switch (t) {
        case Text::rt:
            cur.rt = v;
            haveRt = true;
            break;
        case Text::mz:
            cur.mz = v;
            haveMz = true;
            break;
        case Text::intensity:
            cur.intensity = v;
            haveIntensity = true;
            break;
        case Text::charge:
            cur.charge = static_cast<int>(v);
            break;
        case Text::quality:
            cur.quality = v;
            break;
        case Text::hullRt:
            pointRt = v;
            havePointRt = true;
            break;
        case Text::hullMz:
            pointMz = v;
            havePointMz = true;
            break;
        case Text::none:
            break;
    }
}

// Completes the feature and hands it out. Both positions and the intensity are required, while a
// missing charge or quality keeps the value cur was reset to. The base peak comes from the best
// source at hand: the centroid of the brightest trace, else the middle of that trace's hull, else
// an estimate from the mass.
void Reader::finishFeature() {
    if (!haveRt || !haveMz || !haveIntensity) {
        fail(Status::missingValue, cur.offset,
             std::string("a feature without its ") + (!haveRt   ? "<position dim=\"0\">"
                                                      : !haveMz ? "<position dim=\"1\">"
                                                                : "<intensity>"));
        return;
    }
    if (!havePoint) {
        // Without hull points the box shrinks to the feature's own position, so the RT and m/z
        // limits are set in either case.
        cur.rtLow = cur.rtHigh = cur.rt;
        cur.mzLow = cur.mzHigh = cur.mz;
    }
    cur.baseFrom = BaseFrom::averagine;
    // The two lists need not be equally long. With intensities [10, 50, 20] and centroids [500.0,
    // 500.5, 501.0], brightest is 1 and the base peak 500.5; with a single centroid, index 1 is
    // out of reach and the hull is tried.
    if (haveTraceIntensities && brightest < centroids.size()) {
        cur.baseFrom = BaseFrom::centroid;
        cur.baseTrace = brightest;
        cur.basePeak = centroids[brightest];
    } else if (haveTraceIntensities && brightest < traces.size() &&
               !std::isnan(traces[brightest].low)) {
        cur.baseFrom = BaseFrom::hull;
        cur.baseTrace = brightest;
        // Each end is halved before adding because the m/z values are only known to be finite, and
        // the sum of two huge ones could overflow.
        cur.basePeak = traces[brightest].low / 2 + traces[brightest].high / 2;
    }
    if (cur.baseFrom == BaseFrom::averagine) {
        // averagineBasePeak() divides by the charge, so a charge below 1 must not reach it. Such a
        // feature keeps its own m/z as base peak, with trace 0.
        cur.basePeak =
            cur.charge >= 1 ? averagineBasePeak(cur.mz, cur.charge, &cur.baseTrace) : cur.mz;
        if (cur.charge < 1) cur.baseTrace = 0;
    }
    // A false from the caller ends the read. It goes through fail() like an error but has its own
    // status, which readFeatures() tells apart.
    if (!onFeature(cur)) fail(Status::stopped, cur.offset, "stopped");
}

// Reads a block, lets expat parse it, then looks for what the handlers left behind. The end of
// input is a read of 0 bytes, which is still passed on as the final call so that expat can report
// an unfinished document.
Outcome Reader::run(InFile& in) {
    xp = XML_ParserCreate(nullptr);
    if (xp == nullptr) return {Status::refused, 0, "no memory for the XML parser"};
    XML_SetUserData(xp, this);
    XML_SetElementHandler(xp, onStart, onEnd);
    XML_SetCharacterDataHandler(xp, onText);
    XML_SetEntityDeclHandler(xp, onEntityDecl);

    // expat takes sizes as int, hence the upper limit of 2^30. A block size of 0 becomes 1, since
    // a request for 0 bytes would look like the end of the input.
    const size_t block = std::clamp<size_t>(opt.blockSize, 1, size_t{1} << 30);
    int64_t fed = 0;
    // Bytes fed since the last block in which the parser reported anything:
    // what it may be holding of one unfinished piece of markup.
    uint64_t quiet = 0;
    for (;;) {
        // expat tells the encoding by the first bytes, which must come together.
        const size_t want = fed == 0 ? std::max(block, kFirstBlock) : block;
        void* buf = XML_GetBuffer(xp, static_cast<int>(want));
        if (buf == nullptr) return {Status::refused, fed, "no memory for the XML parser"};
        const size_t n = in.read(buf, want);
        // A read of 0 bytes means either the end or an error, and failed() tells which. Without
        // this test a read error would be reported as an XML file cut short.
        if (n == 0 && in.failed()) return {Status::readFailed, fed, std::string(in.errorText())};
        if (n == 0 && fed == 0) return {Status::empty, 0, "the file is empty"};
        const uint64_t before = events;
        const XML_Status st =
            XML_ParseBuffer(xp, static_cast<int>(n), n == 0 ? XML_TRUE : XML_FALSE);
        fed += static_cast<int64_t>(n);
        // The order matters: a stopped parser also makes st an error, so the exception and the
        // recorded result have to be looked at before expat's own code, which would only say that
        // the parse was aborted.
        if (thrown) std::rethrow_exception(thrown);
        if (result.status != Status::ok) return result;
        if (st != XML_STATUS_OK) {
            const XML_Error code = XML_GetErrorCode(xp);
            // These codes in the final call mean that the input ended too early.
            // XML_ERROR_NO_ELEMENTS is what expat gives there when elements are still open. Any
            // other error counts as malformed XML.
            const bool atEnd =
                n == 0 &&
                (code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
                 code == XML_ERROR_PARTIAL_CHAR || code == XML_ERROR_UNCLOSED_CDATA_SECTION);
            if (atEnd) return {Status::cut, fed, "cut short: the XML ends unfinished"};
            return {Status::malformed, here(),
                    std::string("malformed XML (") + XML_ErrorString(code) + ")"};
        }
        if (n == 0) return result;
        // A tag of 10 blocks gives no event until its end, so quiet grows by a block each time and
        // goes back to 0 once something is reported. Comments and processing instructions have no
        // handler here, so long ones count as quiet too.
        quiet = events != before ? 0 : quiet + n;
        if (quiet > opt.maxMarkup)
            return {Status::refused, fed - static_cast<int64_t>(quiet),
                    "markup longer than " + std::to_string(opt.maxMarkup >> 20) + " MiB"};
    }
}

}  // namespace

Outcome readFeatures(InFile& in, const FeatureFn& onFeature, MapInfo* info,
                     const ReadOptions& opt) {
    Reader r(onFeature, info, opt);
    Outcome o = r.run(in);
    // Damaged gzip data may inflate to bytes that fail as XML before the
    // damage itself is found: the damage is the cause then.
    if (in.isGzip() && o.status != Status::ok && o.status != Status::stopped &&
        o.status != Status::readFailed) {
        // The remaining data is read and thrown away only to reach the damage, if there is any. If
        // the input reads through to its end, the XML failure stands.
        std::vector<char> rest(size_t{1} << 16);
        while (!in.failed() && in.read(rest.data(), rest.size()) > 0) {
        }
        if (in.failed()) o = {Status::readFailed, in.tell(), std::string(in.errorText())};
    }
    return o;
}

Outcome readFeatures(std::string_view content, const FeatureFn& onFeature, MapInfo* info,
                     const ReadOptions& opt) {
    InFile in;
    in.openMemory(std::string(content), 0);
    return readFeatures(in, onFeature, info, opt);
}

// Estimates which isotope peak is the highest from the neutral mass, one isotope further for each
// full kAveragineStep. A mass of 2.7 steps gives k = 2, so the result is mz plus 2 * kIsotopeStep
// / z. z must not be 0.
double averagineBasePeak(double mz, int z, size_t* isotope) {
    const double mass = neutralMass(mz, z);
    // Masses below one step (or not finite) stay at the monoisotopic peak.
    const double steps = mass / kAveragineStep;
    // The bounds keep the cast to size_t defined: NaN fails both comparisons and gives 0, as does
    // a value of a million steps or more.
    const size_t k = steps >= 1.0 && steps < 1e6 ? static_cast<size_t>(steps) : 0;
    if (isotope != nullptr) *isotope = k;
    return mz + static_cast<double>(k) * kIsotopeStep / z;
}

// Overwrites the whole record. A feature has a single intensity and a single mass, so the best,
// first, last, sum and average fields all repeat them. Times go from seconds to minutes, 90 s
// becoming 1.5. The casts to float rely on the range checks made while reading.
void toRealPep(const Feature& f, const PepText& fileName, realPep& out) {
    out = realPep{};
    out.fileName = fileName;
    out.charge = f.charge;
    out.monoMass = neutralMass(f.mz, f.charge);
    out.basePeak = f.basePeak;
    out.bestIntensity = static_cast<float>(f.intensity);
    out.sumIntensity = out.bestIntensity;
    out.firstIntensity = out.bestIntensity;
    out.lastIntensity = out.bestIntensity;
    out.bestRTime = static_cast<float>(f.rt / 60.0);
    out.firstRTime = static_cast<float>(f.rtLow / 60.0);
    out.lastRTime = static_cast<float>(f.rtHigh / 60.0);
    out.bestCorr = f.quality;
    out.firstMass = out.monoMass;
    out.lastMass = out.monoMass;
    out.avgMass = out.monoMass;
}

std::string failureLine(const char* fileName, const Outcome& o) {
    return std::string("Cannot read ") + fileName + ": " + o.what + " at byte " +
           std::to_string(o.offset);
}

// Empty when nothing was skipped. Otherwise it says, for example, "3 of 120 features have charge
// 0", with "or below" added if at least one charge was negative.
std::string skippedLine(const char* fileName, const FeatureCounts& counts) {
    if (counts.skipped == 0) return "";
    return std::string("tarvex: warning: ") + fileName + ": " + std::to_string(counts.skipped) +
           " of " + std::to_string(counts.total) + " features have charge 0" +
           (counts.negative > 0 ? " or below" : "") + " and are not used";
}

// All or nothing for the records: after a failure found is empty, even if many features had been
// read by then, while counts keeps what was counted up to that point.
bool readFeatureFile(const char* fileName, std::vector<realPep>& found, FeatureCounts& counts,
                     const ReadOptions& opt) {
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<realPep>().swap(found);
    counts = FeatureCounts{};
    InFile in;
    if (!in.open(fileName)) {
        sayFailure("Problem reading file.");
        return false;
    }
    MapInfo info;
    PepText source;
    bool named = false;
    const Outcome o = readFeatures(
        in,
        [&](const Feature& f) {
            ++counts.total;
            if (f.charge < 1) {
                ++counts.skipped;
                if (f.charge < 0) ++counts.negative;
                // Returning true carries on with the next feature; false would end the read as
                // stopped.
                return true;
            }
            // Done at the first usable feature, not before the read, because info is filled by the
            // same parse and is known only once the tags ahead of the features have gone by.
            if (!named) {
                // The run the features come from, else the file itself.
                std::string_view name = info.spectraData;
                if (name.empty()) {
                    name = fileName;
                    const size_t slash = name.rfind('/');
                    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
                }
                source = PepText(name);
                named = true;
                // Room for the features the list says it holds, as many as
                // the file's bytes can hold: growing by doubling would need
                // twice the room of the records at the end.
                if (info.listedCount > 0 && in.isRegular() && !in.isGzip()) {
                    // The count is only a claim by the file, so the file's size limits it: a count
                    // of 1000000 in a file of 5000 bytes reserves room for 50 records. Compressed
                    // files are left out because their size does not bound the content.
                    const uint64_t fit = static_cast<uint64_t>(in.size()) / kLeastFeatureBytes;
                    found.reserve(static_cast<size_t>(
                        std::min(static_cast<uint64_t>(info.listedCount), fit)));
                }
            }
            found.emplace_back();
            toRealPep(f, source, found.back());
            return true;
        },
        &info, opt);
    if (o.status == Status::ok) return true;
    std::vector<realPep>().swap(found);
    sayFailure(failureLine(fileName, o));
    return false;
}

}  // namespace featurexml

// Goes by the name alone, without opening the file. "a.featureXML.gz" matches, a bare
// ".featureXML" does not because something must precede the suffix, and null gives false. Only the
// three spellings listed are known.
bool namesFeatureXML(const char* fileName) {
    std::string_view name = fileName != nullptr ? fileName : "";
    if (name.size() > 3 && name.substr(name.size() - 3) == ".gz") name.remove_suffix(3);
    for (std::string_view suffix : {".featureXML", ".featurexml", ".FEATUREXML"}) {
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            return true;
    }
    return false;
}

bool cPersistPep::readFeatureXML(const char* fileName, const char* reportFile) {
    FinderCounts unused;
    return readFeatureXML(fileName, reportFile, unused);
}

// Earlier scans and peptides are released before the file is opened, so a failed read leaves them
// empty instead of keeping old results. The warning about skipped features comes only after a
// successful read, and the records are then moved into keepFound(), whose result is returned.
bool cPersistPep::readFeatureXML(const char* fileName, const char* reportFile,
                                 FinderCounts& finderCounts) {
    std::vector<sScan>().swap(scans);
    std::vector<realPep>().swap(realPeps);
    std::vector<realPep>().swap(rejected);
    zvContentBytes = 0;
    std::vector<realPep> found;
    featurexml::FeatureCounts counts;
    if (!featurexml::readFeatureFile(fileName, found, counts)) return false;
    if (counts.skipped > 0) sayWarning(featurexml::skippedLine(fileName, counts));
    return finder::keepFound(*this, std::move(found), reportFile, finderCounts);
}
