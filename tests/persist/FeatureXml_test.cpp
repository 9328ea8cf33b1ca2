// The featureXML reader: the fields of a feature as read, the persistent
// peptide made of it, damaged and cut files, and the store's reading with the
// finder's rules after it; and, where OpenMS is installed, its FileInfo on the
// fixture against what we read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../GzipBytes.h"
#include "FeatureXml_internal.h"
#include "cPersistPep.h"
#include "persist/PersistTestUtil.h"

namespace {

using featurexml::BaseFrom;
using featurexml::Feature;
using featurexml::Outcome;
using featurexml::Status;

// Wrapping the macro in std::string turns the joining of literals into a run-time addition. The
// tables below are filled the same way before main runs, in their order in this file, so a
// constant that a table uses must stand above that table.
const std::string kFixture =
    std::string(TARVEX_SOURCE_DIR) + "/tests/cli/inputs/features.featureXML";

// The head states a count of one, so it fits maps of a single feature. Head and tail are plain
// character arrays, set before the strings and tables built from them.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<featureMap version=\"1.9\">\n<featureList count=\"1\">\n";
const char kTail[] = "</featureList>\n</featureMap>\n";

// The sum works because `features` is a std::string: an array plus a std::string gives a
// std::string, while two arrays could not be added.
std::string mapOf(const std::string& features) {
    return kHead + features + kTail;
}

// A feature at RT 600 s and m/z 500.25 with `inner` after its charge.
std::string feature(const std::string& charge, const std::string& inner) {
    // The numbers here are the ones TableOfFeatures expects in each row, and with() finds them by
    // their text, so a change here has to be made there too. `charge` is a whole element and not a
    // number, which lets a row leave it out, misspell its end tag or put blanks inside.
    return "<feature id=\"f_1\"><position dim=\"0\">600.0</position>"
           "<position dim=\"1\">500.25</position><intensity>1.5e05</intensity>"
           "<overallquality>0.75</overallquality>" +
           charge + inner + "</feature>\n";
}

// Gathers the features handed to the callback and puts the outcome into `out`. After a failure the
// vector still holds what was handed out before the error, so callers check `out.status` before
// they trust the list.
std::vector<Feature> readAll(const std::string& content, Outcome& out,
                             const featurexml::ReadOptions& opt = {}) {
    std::vector<Feature> all;
    out = featurexml::readFeatures(
        content,
        [&](const Feature& f) {
            // Copied, so that the features can be looked at after the parse has ended.
            all.push_back(f);
            return true;
        },
        nullptr, opt);
    return all;
}

// The m/z of the isotope `k` steps above the position: at 500.25 with charge 4 and k = 1 it is
// 500.25 + 1.0033548 / 4 = 500.5008387. Results are compared exactly, so the order of the
// operations matters. `z` must not be 0; the rows with charge 0 write 500.25 instead.
double averagine(double mz, int z, int k) {
    return mz + k * 1.0033548 / z;
}

// Two hulls with five points, spanning RT 590 to 630 and m/z 500.249 to 500.755. The last point of
// the second hull goes back in RT and has that hull's lowest m/z, so a box made from first and
// last points alone would come out wrong.
const std::string kTwoHulls =
    "<convexhull nr=\"0\"><pt x=\"590\" y=\"500.249\"/><pt x=\"612\" y=\"500.252\"/></convexhull>"
    "<convexhull nr=\"1\"><pt x=\"595\" y=\"500.751\"/><pt x=\"630\" y=\"500.755\"/>"
    "<pt x=\"600\" y=\"500.749\"/></convexhull>";

// One feature as XML and what the reader should make of it. RT, m/z, intensity and quality are
// missing here because feature() writes the same ones for each row.
struct FieldCase {
    const char* name;
    std::string xml;  // one feature
    int charge;
    // Hulls and their points are counted over the whole feature, not for the brightest trace.
    size_t hulls;
    size_t points;
    // The box around the points of all hulls, RT in seconds. Without hulls both ends of each range
    // are the feature's own position.
    double rtLow, rtHigh, mzLow, mzHigh;
    double basePeak;
    // Which rule gave the base peak: the centroid of the brightest trace, the middle of that
    // trace's hull, or the averagine estimate when neither can be had.
    BaseFrom from;
    // Counted from 0: the index of the brightest trace or, under the averagine rule, the number of
    // isotope steps above the position.
    size_t trace;
};

// The middle between the lowest and highest m/z of the second hull, 500.752. It differs from the
// centroid 500.7517 given in the first row, so a mix-up of the two rules shows.
const double kMid1 = 500.749 / 2 + 500.755 / 2;

// With no usable trace the neutral mass picks the isotope: at m/z 500.25 charge 2 gives about 998
// and no step, charge 4 about 1997 and one step, charge 8 about 3994 and two. The list [1, 2, 3]
// has its maximum at index 2, where there is neither hull nor centroid, so that row falls back to
// averagine. Charges of 0 and below keep the position itself. In the row with a subordinate, the
// inner charge 5 and the m/z of 9000 would show at once if they leaked into the outer feature.
const FieldCase kFieldCases[] = {
    {"centroid of the brightest trace",
     feature("<charge>2</charge>",
             kTwoHulls +
                 "<UserParam type=\"floatList\" name=\"masstrace_intensity\" value=\"[1e5, 2e5]\"/>"
                 "<UserParam type=\"floatList\" name=\"masstrace_centroid_mz\" "
                 "value=\"[500.25, 500.7517]\"/>"),
     2, 2, 5, 590, 630, 500.249, 500.755, 500.7517, BaseFrom::centroid, 1},
    {"middle of its hull without centroids",
     feature(
         "<charge>2</charge>",
         kTwoHulls +
             "<UserParam type=\"floatList\" name=\"masstrace_intensity\" value=\"[1e5,2e5]\"/>"),
     2, 2, 5, 590, 630, 500.249, 500.755, kMid1, BaseFrom::hull, 1},
    {"equal trace intensities keep the first",
     feature("<charge>2</charge>",
             kTwoHulls +
                 "<UserParam type=\"floatList\" name=\"masstrace_intensity\" value=\"[3, 3]\"/>"),
     2, 2, 5, 590, 630, 500.249, 500.755, 500.249 / 2 + 500.252 / 2, BaseFrom::hull, 0},
    {"intensities after the centroids",
     feature("<charge>2</charge>",
             kTwoHulls +
                 "<UserParam type=\"floatList\" name=\"masstrace_centroid_mz\" value=\"[500.25, "
                 "500.7517]\"/><UserParam type=\"floatList\" name=\"masstrace_intensity\" "
                 "value=\"[9, 1]\"/>"),
     2, 2, 5, 590, 630, 500.249, 500.755, 500.25, BaseFrom::centroid, 0},
    {"no trace intensities: averagine, mass below 1750", feature("<charge>2</charge>", kTwoHulls),
     2, 2, 5, 590, 630, 500.249, 500.755, averagine(500.25, 2, 0), BaseFrom::averagine, 0},
    {"averagine, one isotope up", feature("<charge>4</charge>", kTwoHulls), 4, 2, 5, 590, 630,
     500.249, 500.755, averagine(500.25, 4, 1), BaseFrom::averagine, 1},
    {"averagine, two isotopes up", feature("<charge>8</charge>", kTwoHulls), 8, 2, 5, 590, 630,
     500.249, 500.755, averagine(500.25, 8, 2), BaseFrom::averagine, 2},
    {"an empty intensity list is no list",
     feature(
         "<charge>2</charge>",
         kTwoHulls + "<UserParam type=\"floatList\" name=\"masstrace_intensity\" value=\"[]\"/>"),
     2, 2, 5, 590, 630, 500.249, 500.755, averagine(500.25, 2, 0), BaseFrom::averagine, 0},
    {"brightest trace without hull or centroid: averagine",
     feature(
         "<charge>4</charge>",
         kTwoHulls +
             "<UserParam type=\"floatList\" name=\"masstrace_intensity\" value=\"[1, 2, 3]\"/>"),
     4, 2, 5, 590, 630, 500.249, 500.755, averagine(500.25, 4, 1), BaseFrom::averagine, 1},
    {"long hull form",
     feature("<charge>1</charge>",
             "<convexhull><hullpoint><hposition dim=\"0\">601.5</hposition><hposition "
             "dim=\"1\">500.2</hposition></hullpoint><hullpoint><hposition dim=\"1\">500.3</"
             "hposition><hposition dim=\"0\">580</hposition></hullpoint></convexhull>"),
     1, 1, 2, 580, 601.5, 500.2, 500.3, 500.25, BaseFrom::averagine, 0},
    {"no hulls: the position alone", feature("<charge>3</charge>", ""), 3, 0, 0, 600, 600, 500.25,
     500.25, averagine(500.25, 3, 0), BaseFrom::averagine, 0},
    {"no charge element: charge 0", feature("", kTwoHulls), 0, 2, 5, 590, 630, 500.249, 500.755,
     500.25, BaseFrom::averagine, 0},
    {"charge as a double, blanks and a plus sign", feature("<charge> +2.0\n</charge>", kTwoHulls),
     2, 2, 5, 590, 630, 500.249, 500.755, averagine(500.25, 2, 0), BaseFrom::averagine, 0},
    {"negative charge", feature("<charge>-2</charge>", ""), -2, 0, 0, 600, 600, 500.25, 500.25,
     500.25, BaseFrom::averagine, 0},
    {"subordinates and identifications are not the feature's",
     feature("<charge>2</charge>",
             kTwoHulls +
                 "<subordinate><feature id=\"f_2\"><position dim=\"0\">1</position><position "
                 "dim=\"1\">2</position><intensity>3</intensity><charge>5</charge><convexhull><pt "
                 "x=\"1\" y=\"9000\"/></convexhull><UserParam type=\"floatList\" "
                 "name=\"masstrace_intensity\" value=\"[1, 2]\"/></feature></subordinate>"
                 "<PeptideIdentification><UserParam type=\"floatList\" "
                 "name=\"masstrace_centroid_mz\" value=\"[1, 2]\"/></PeptideIdentification>"
                 "<UserParam type=\"floatList\" name=\"other\" value=\"x\"/>"),
     2, 2, 5, 590, 630, 500.249, 500.755, averagine(500.25, 2, 0), BaseFrom::averagine, 0},
};

TEST(FeatureXmlFields, TableOfFeatures) {
    for (const FieldCase& c : kFieldCases) {
        // Puts the row's name into each failure message of this pass.
        SCOPED_TRACE(c.name);
        Outcome out;
        const std::vector<Feature> got = readAll(mapOf(c.xml), out);
        ASSERT_EQ(out.status, Status::ok) << out.what;
        // Fatal, because got[0] below would read past the end of an empty vector.
        ASSERT_EQ(got.size(), 1u);
        const Feature& f = got[0];
        // These four values come from feature() and stay the same whatever the row adds, nested
        // features included.
        EXPECT_EQ(f.rt, 600.0);
        EXPECT_EQ(f.mz, 500.25);
        EXPECT_EQ(f.intensity, 1.5e05);
        EXPECT_EQ(f.quality, 0.75);
        EXPECT_EQ(f.charge, c.charge);
        EXPECT_EQ(f.hulls, c.hulls);
        EXPECT_EQ(f.hullPoints, c.points);
        EXPECT_EQ(f.rtLow, c.rtLow);
        EXPECT_EQ(f.rtHigh, c.rtHigh);
        EXPECT_EQ(f.mzLow, c.mzLow);
        EXPECT_EQ(f.mzHigh, c.mzHigh);
        // Exact equality with no tolerance, so an expected value has to be computed with
        // arithmetic that rounds as the reader's does.
        EXPECT_EQ(f.basePeak, c.basePeak);
        EXPECT_EQ(f.baseFrom, c.from);
        EXPECT_EQ(f.baseTrace, c.trace);
        // The offset is the byte where the start tag begins. The blank in the search text keeps it
        // from matching <featureMap or <featureList, and the first match is the outer feature, not
        // a subordinate.
        EXPECT_EQ(f.offset, static_cast<int64_t>(mapOf(c.xml).find("<feature ")));
    }
}

// Seconds become minutes, m/z and charge the neutral mass; one intensity
// stands for the best, the sum, the first and the last.
TEST(FeatureXmlFields, PersistentPeptideOfAFeature) {
    Feature f;
    f.rt = 630.0;
    f.mz = 1000.5;
    f.intensity = 2.5e5;
    f.charge = 3;
    f.quality = 0.5;
    f.rtLow = 600.0;
    f.rtHigh = 645.0;
    f.basePeak = 1000.8;
    realPep p;
    // A leftover value that the conversion must clear: traceCount is expected to be 0 below, so
    // toRealPep has to reset what it cannot fill from a feature.
    p.traceCount = 7;
    featurexml::toRealPep(f, PepText("run.mzML"), p);
    // Worked out: 999.49272351 * 3 = 2998.47817053. First, last, monoisotopic and average mass all
    // take this one value.
    const double mass = (1000.5 - 1.00727649) * 3;
    EXPECT_EQ(p.fileName.view(), "run.mzML");
    EXPECT_EQ(p.charge, 3);
    EXPECT_EQ(p.monoMass, mass);
    EXPECT_EQ(p.firstMass, mass);
    EXPECT_EQ(p.lastMass, mass);
    EXPECT_EQ(p.avgMass, mass);
    EXPECT_EQ(p.basePeak, 1000.8);
    // 600, 645 and 630 seconds are 10, 10.75 and 10.5 minutes, numbers a float holds exactly, so
    // the comparison needs no tolerance.
    EXPECT_EQ(p.firstRTime, 10.0f);
    EXPECT_EQ(p.lastRTime, 10.75f);
    EXPECT_EQ(p.bestRTime, 10.5f);
    for (float v : {p.bestIntensity, p.sumIntensity, p.firstIntensity, p.lastIntensity})
        EXPECT_EQ(v, 2.5e5f);
    // The feature's quality takes the place of the correlation.
    EXPECT_EQ(p.bestCorr, 0.5);
    // Nothing in the feature gives scan numbers, so these fields and the scan count are 0 and not
    // left unset.
    EXPECT_EQ(p.firstScan, 0);
    EXPECT_EQ(p.lastScan, 0);
    EXPECT_EQ(p.bestScan, 0);
    EXPECT_EQ(p.numScans, 0);
    EXPECT_EQ(p.traceCount, 0);
    EXPECT_TRUE(p.mods.empty());
}

// One damaged file with the status, byte offset and message that reading it should give.
struct BadCase {
    const char* name;
    std::string content;
    Status status;
    std::string at;  // the offset is where this text first starts; "" for the end
    // A part of the message, looked up anywhere in it, so a row can pin down just the words that
    // matter.
    const char* says;
};

// A sound feature but not yet a file: the rows wrap it with mapOf() and then cut it or add to it.
const std::string kOk = feature("<charge>2</charge>", kTwoHulls);

// A one-feature map with the first `what` of its feature replaced by `by`.
std::string with(const std::string& what, const std::string& by) {
    // The text must occur in the map: replace() throws at a position of npos, and since the table
    // below is built before main, that would end the program before any test ran. The first
    // occurrence counts, so "500.25" hits the m/z position.
    std::string s = mapOf(feature("<charge>2</charge>", ""));
    return s.replace(s.find(what), what.size(), by);
}

// Cut files are reported at their end, a value that cannot be used at the start tag of its
// element, and a missing part of a feature at the feature's own start tag. A hull point in the
// long form that lacks a position is reported at its closing tag, where the lack becomes known.
// The float limit of about 3.4e38 applies to RT after the change to minutes: 1e41 s is about
// 1.7e39 min and is refused. A line feed in a quoted value is shown as a question mark.
const BadCase kBadCases[] = {
    {"empty", "", Status::empty, "", "the file is empty"},
    {"cut in a tag", mapOf(kOk).substr(0, mapOf(kOk).find("y=\"500.751")), Status::cut, "",
     "cut short"},
    {"cut after a feature", mapOf(kOk).substr(0, mapOf(kOk).find("</featureList>")), Status::cut,
     "", "cut short"},
    {"cut before the root ends", mapOf(kOk).substr(0, mapOf(kOk).size() - 4), Status::cut, "",
     "cut short"},
    {"only the declaration", "<?xml version=\"1.0\"?>\n", Status::cut, "", "cut short"},
    {"mismatched tag", mapOf(feature("<charge>2</chrge>", "")), Status::malformed, "chrge>",
     "malformed XML (mismatched tag)"},
    {"junk after the root", mapOf(kOk) + "<featureMap/>", Status::malformed, "<featureMap/>",
     "malformed XML (junk after document element)"},
    {"another format", "<?xml version=\"1.0\"?>\n<mzML><run/></mzML>", Status::notFeatureXml,
     "<mzML>", "not a featureXML file (its root element is <mzML>)"},
    {"entity declaration",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE featureMap [<!ENTITY a \"aaaa\">]>\n<featureMap/>",
     Status::refused, "\"aaaa\"", "an entity declaration"},
    {"intensity not a number", with("1.5e05", "abc"), Status::badValue, "<intensity>",
     "<intensity> \"abc\" is no number here"},
    {"intensity NaN", with("1.5e05", "NaN"), Status::badValue, "<intensity>", "is no number"},
    {"intensity INF", with("1.5e05", "-INF"), Status::badValue, "<intensity>", "is no number"},
    {"intensity beyond a float", with("1.5e05", "1e39"), Status::badValue, "<intensity>",
     "is no number"},
    {"intensity hexadecimal", with("1.5e05", "0x10"), Status::badValue, "<intensity>",
     "is no number"},
    {"two signs", with("1.5e05", "+-1"), Status::badValue, "<intensity>", "is no number"},
    {"RT beyond a float in minutes", with("600.0", "1e41"), Status::badValue,
     "<position dim=\"0\">", "<position dim=\"0\"> \"1e41\""},
    {"m/z two points", with("500.25", "5.0.2"), Status::badValue, "<position dim=\"1\">",
     "\"5.0.2\" is no number"},
    {"m/z empty", with("500.25", ""), Status::badValue, "<position dim=\"1\">",
     "\"\" is no number"},
    {"charge with a fraction", mapOf(feature("<charge>2.5</charge>", "")), Status::badValue,
     "<charge>", "<charge> \"2.5\" is no number here"},
    {"charge text", mapOf(feature("<charge>two</charge>", "")), Status::badValue, "<charge>",
     "<charge> \"two\""},
    {"long text", mapOf(feature("<charge>" + std::string(300, '1') + "</charge>", "")),
     Status::badValue, "<charge>", "(too long)"},
    {"hull x", mapOf(feature("", "<convexhull><pt x=\"inf\" y=\"1\"/></convexhull>")),
     Status::badValue, "<pt", "hull point x=\"inf\" is no RT"},
    {"hull y", mapOf(feature("", "<convexhull><pt x=\"1\" y=\"\"/></convexhull>")),
     Status::badValue, "<pt", "hull point y=\"\" is no m/z"},
    {"hull point without y", mapOf(feature("", "<convexhull><pt x=\"1\"/></convexhull>")),
     Status::missingValue, "<pt", "without its x and y"},
    {"hullpoint with one position",
     mapOf(feature("",
                   "<convexhull><hullpoint><hposition dim=\"0\">1</hposition></hullpoint>"
                   "</convexhull>")),
     Status::missingValue, "</hullpoint>", "without both of its positions"},
    {"hposition not a number",
     mapOf(feature("",
                   "<convexhull><hullpoint><hposition dim=\"1\">x</hposition>"
                   "</hullpoint></convexhull>")),
     Status::badValue, "<hposition", "<hposition dim=\"1\"> \"x\""},
    {"trace list entry",
     mapOf(feature("",
                   "<UserParam type=\"floatList\" name=\"masstrace_intensity\" value=\"[1, "
                   "a]\"/>")),
     Status::badValue, "<UserParam", "UserParam masstrace_intensity is no list of numbers"},
    {"trace list unclosed",
     mapOf(feature("",
                   "<UserParam type=\"floatList\" name=\"masstrace_centroid_mz\" value=\"[1, "
                   "2\"/>")),
     Status::badValue, "<UserParam", "masstrace_centroid_mz is no list"},
    {"no intensity",
     mapOf("<feature id=\"f_9\"><position dim=\"0\">1</position><position "
           "dim=\"1\">2</position></feature>"),
     Status::missingValue, "<feature ", "a feature without its <intensity>"},
    {"no m/z",
     mapOf("<feature id=\"f_9\"><position dim=\"0\">1</position><intensity>2</intensity>"
           "</feature>"),
     Status::missingValue, "<feature ", "without its <position dim=\"1\">"},
    {"an invalid character reference", mapOf(feature("<charge>2&#1;</charge>", "")),
     Status::malformed, "&#1;", "malformed XML"},
    {"text with a line feed in it", mapOf(feature("<charge>2&#10;x</charge>", "")),
     Status::badValue, "<charge>", "<charge> \"2?x\" is no number here"},
};

TEST(FeatureXmlBadInput, TableOfDamage) {
    for (const BadCase& c : kBadCases) {
        SCOPED_TRACE(c.name);
        Outcome out;
        const std::vector<Feature> got = readAll(c.content, out);
        EXPECT_EQ(out.status, c.status) << out.what;
        // An empty `at` means the end of the content; for the empty file that is offset 0.
        const int64_t at = c.at.empty() ? static_cast<int64_t>(c.content.size())
                                        : static_cast<int64_t>(c.content.find(c.at));
        // Catches a mistake in the table itself: a row whose text does not occur in its content
        // would otherwise be compared with the offset -1.
        ASSERT_NE(at, static_cast<int64_t>(std::string::npos));
        EXPECT_EQ(out.offset, at);
        EXPECT_NE(out.what.find(c.says), std::string::npos) << out.what;
        // The message must stay on one line even when the quoted value has a line feed in it,
        // because the store prints it as a single line.
        EXPECT_EQ(out.what.find('\n'), std::string::npos);
    }
}

// A comment longer than the parser may hold is refused near where it starts
// (the start of the first block without a parse event); shorter ones are
// passed over.
TEST(FeatureXmlBadInput, MarkupLongerThanTheLimit) {
    featurexml::ReadOptions opt;
    // The limit is eight blocks long. The comment of 20000 characters goes well past it, while the
    // one of 2000 stays below it though it still spans several blocks.
    opt.maxMarkup = 4096;
    opt.blockSize = 512;
    // Ends right where the comment will begin, so before.size() is the comment's offset in the
    // checks below.
    const std::string before = std::string(kHead) + kOk;
    Outcome out;
    readAll(before + "<!--" + std::string(20000, 'x') + "-->" + kTail, out, opt);
    EXPECT_EQ(out.status, Status::refused);
    EXPECT_NE(out.what.find("markup longer than"), std::string::npos);
    // Within a block (the first one holds 1 KiB) after the comment's start.
    EXPECT_GE(out.offset, static_cast<int64_t>(before.size()));
    EXPECT_LE(out.offset, static_cast<int64_t>(before.size()) + 1024);
    // The feature before the comment is still read, and `out` now holds the outcome of this second
    // call, which the next check looks at.
    EXPECT_EQ(readAll(before + "<!--" + std::string(2000, 'x') + "-->" + kTail, out, opt).size(),
              1u);
    EXPECT_EQ(out.status, Status::ok) << out.what;
    // Long text is handed over in pieces and never held.
    EXPECT_EQ(
        readAll(before + "<note>" + std::string(20000, 'x') + "</note>" + kTail, out, opt).size(),
        1u);
    EXPECT_EQ(out.status, Status::ok) << out.what;
}

// Exact, with no tolerance, since the same bytes through the same arithmetic must give the same
// values. A field added to Feature is compared once it is added here as well.
bool sameFeature(const Feature& a, const Feature& b) {
    return a.offset == b.offset && a.rt == b.rt && a.mz == b.mz && a.intensity == b.intensity &&
           a.charge == b.charge && a.hulls == b.hulls && a.hullPoints == b.hullPoints &&
           a.rtLow == b.rtLow && a.rtHigh == b.rtHigh && a.mzLow == b.mzLow &&
           a.mzHigh == b.mzHigh && a.basePeak == b.basePeak && a.baseFrom == b.baseFrom;
}

// Where the blocks handed to the parser end changes nothing, nor does
// keeping fewer hulls than a feature has but for the base-peak rule.
TEST(FeatureXmlStreaming, BlockSizesReadAlike) {
    const std::string content = readWhole(kFixture);
    // An unreadable fixture stops the test here and does not turn up later as a puzzling count of
    // features.
    ASSERT_FALSE(content.empty());
    Outcome out;
    const std::vector<Feature> whole = readAll(content, out);
    ASSERT_EQ(out.status, Status::ok) << out.what;
    ASSERT_EQ(whole.size(), 7u);
    // Such small blocks end inside tags, attribute values and numbers, so the reader has to carry
    // unfinished text from one block to the next. The sizes 7 and 1000 put the cuts at other
    // places than the powers of two do.
    for (size_t block : {1, 2, 7, 64, 1000}) {
        SCOPED_TRACE(block);
        featurexml::ReadOptions opt;
        opt.blockSize = block;
        const std::vector<Feature> got = readAll(content, out, opt);
        ASSERT_EQ(out.status, Status::ok) << out.what;
        ASSERT_EQ(got.size(), whole.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(sameFeature(got[i], whole[i])) << i;
    }
    featurexml::ReadOptions few;
    // Keeps the data of one trace per feature, fewer than the first feature has.
    few.maxTraces = 1;
    const std::vector<Feature> got = readAll(content, out, few);
    ASSERT_EQ(got.size(), whole.size());
    // The first feature's base peak is its second trace's centroid, which is
    // not kept: the averagine rule stands in.
    EXPECT_EQ(got[0].baseFrom, BaseFrom::averagine);
    // The box still covers the hulls that were not kept: it grows with each point as it is read
    // and does not need the stored traces.
    EXPECT_EQ(got[0].rtHigh, whole[0].rtHigh);
    EXPECT_EQ(got[0].mzHigh, whole[0].mzHigh);
}

// expat tells the encoding by the first bytes when they come together: a
// first block of one byte once read "z\0" as another error at another offset.
TEST(FeatureXmlStreaming, FirstBytesTogetherWhateverTheBlockSize) {
    // The length is given because the constructor without it would stop at the zero byte and leave
    // just "z".
    const std::string content("z\0", 2);
    Outcome whole;
    // The reading in one piece sets the standard. Comparing with it, and not with a fixed text,
    // keeps the test independent of the wording of the error.
    readAll(content, whole);
    featurexml::ReadOptions opt;
    opt.blockSize = 1;
    Outcome bytewise;
    readAll(content, bytewise, opt);
    EXPECT_EQ(bytewise.status, whole.status);
    EXPECT_EQ(bytewise.offset, whole.offset);
    EXPECT_EQ(bytewise.what, whole.what);
}

// What the caller's handler throws comes out of readFeatures, past expat, and
// the parse stops there: no feature after it is handed out.
TEST(FeatureXmlStreaming, HandlerExceptionStopsTheReading) {
    const std::string content = readWhole(kFixture);
    ASSERT_FALSE(content.empty());
    // With 64 bytes a feature is spread over several calls of the parser. With 1 MiB the parser
    // may already hold later features when the handler throws, so the stop has to work within a
    // single call too.
    for (size_t block : {size_t{64}, size_t{1} << 20}) {
        SCOPED_TRACE(block);
        featurexml::ReadOptions opt;
        opt.blockSize = block;
        int seen = 0;
        EXPECT_THROW(featurexml::readFeatures(
                         content,
                         [&](const Feature&) {
                             // The second of the seven features throws, so there is one good
                             // feature before it and several after it that must not arrive.
                             if (++seen == 2) throw std::runtime_error("handler");
                             return true;
                         },
                         nullptr, opt),
                     std::runtime_error);
        // A count above 2 would mean that the handler was called again after it had thrown.
        EXPECT_EQ(seen, 2);
    }
}

// The file name's forms that are featureXML.
TEST(FeatureXmlNames, TableOfNames) {
    // The ending may be spelled featureXML, all in small letters or all in capitals, but not in
    // other mixtures, and .gz may follow it. There must be a name before the dot, so ".featureXML"
    // alone does not count.
    const std::pair<const char*, bool> cases[] = {
        {"run.featureXML", true},     {"dir/run.featureXML.gz", true},
        {"run.featurexml", true},     {"RUN.FEATUREXML", true},
        {"run.FeatureXML", false},    {".featureXML", false},
        {"run.featureXML.zv", false}, {"run.zv", false},
        {"run.featureXMLgz", false},  {"run.gz", false},
        {"featureXML", false},        {"", false},
    };
    for (const auto& [name, is] : cases) EXPECT_EQ(namesFeatureXML(name), is) << name;
    // A null pointer is an accepted argument and names no featureXML file.
    EXPECT_FALSE(namesFeatureXML(nullptr));
}

// What one call of the store returned and what it wrote to standard output and standard error.
struct StoreRun {
    bool ok;
    std::string out;
    std::string err;
};

// Both streams are captured for the length of the call, so the tests can compare the printed lines
// exactly. The store belongs to the caller, which can set it up before the call and look into it
// afterwards.
StoreRun readIntoStore(cPersistPep& store, const std::string& path, const char* report = "") {
    CaptureStdout out;
    CaptureStderr err;
    const bool ok = store.readFeatureXML(path.c_str(), report);
    return {ok, out.text(), err.text()};
}

// The fixture through the store: the charged features are the persistent
// peptides, the contaminant and the one below the mass range are set aside,
// and the one of charge 0 is named on standard error.
TEST(FeatureXmlStore, FixtureThroughTheFinderRules) {
    cPersistPep store;
    // Scans from an earlier use, which must be gone after the reading.
    store.scans.resize(3);  // replaced
    const std::string report = scratchPath("report.tsv");
    const StoreRun r = readIntoStore(store, kFixture, report.c_str());
    ASSERT_TRUE(r.ok) << r.out;
    // Of the seven features one has charge 0, which leaves 6; the contaminant goes next and leaves
    // 5, then the one below mass 600, which leaves 4.
    EXPECT_EQ(r.out,
              "Persistent PIDs: 6\nAfter removing contaminants: 5\nFrom range 600 to 8000: 4\n");
    EXPECT_EQ(r.err, "tarvex: warning: " + kFixture +
                         ": 1 of 7 features have charge 0 and are not used\n");
    EXPECT_TRUE(store.scans.empty());
    // Fatal, since the lines below index into the store and into the rejected list.
    ASSERT_EQ(store.size(), 4);
    ASSERT_EQ(store.rejected.size(), 2u);
    EXPECT_EQ(store.rejected[0].charge, 2);  // the contaminant first
    EXPECT_EQ(store.rejected[1].charge, 1);  // then the small one
    const int charges[] = {2, 3, 1, 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(store.at(i).charge, charges[i]);
    const realPep& first = store.at(0);
    EXPECT_EQ(first.fileName.view(), "tiny.mzML");  // the run named by spectra_data
    EXPECT_EQ(first.basePeak, 1133.485);
    // The division is done in double and rounded once to float, as exact equality calls for.
    EXPECT_EQ(first.firstRTime, static_cast<float>(80.0 / 60.0));
    EXPECT_EQ(first.lastRTime, static_cast<float>(130.0 / 60.0));
    EXPECT_EQ(first.bestRTime, static_cast<float>(100.5 / 60.0));
    // The neutral mass is about 4265.7, which puts the estimate two isotopes up: 1422.9129 + 2 *
    // 1.0033548 / 3 = 1423.5818.
    EXPECT_EQ(store.at(1).basePeak, averagine(1422.9129, 3, 2));
    EXPECT_EQ(store.at(3).firstRTime, 2.5f);  // no hulls: its position
    EXPECT_EQ(store.at(3).lastRTime, 2.5f);

    const std::string rows = readWhole(report);
    // Five line ends for four peptides kept: one line more than there are peptides.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 5);
    // The four zeros are the scan fields that a feature cannot fill. The retention times are in
    // minutes, so 100.5 s appears as 1.675, and the row ends with a tab and an empty column
    // because there are no modifications.
    EXPECT_NE(rows.find("tiny.mzML\t0\t0\t0\t0\t2\t2263.953047\t1133.485000\t750000.000000\t"
                        "750000.000000\t1.333333\t2.166667\t1.675000\t0.910000\t\n"),
              std::string::npos)
        << rows;
}

// The finder's settings apply as to ZV peptides: a wider contaminant span
// keeps the long one, a lower mass bound the small one.
TEST(FeatureXmlStore, SettingsApply) {
    cPersistPep store;
    // Set before the reading, because the rules are applied inside readFeatureXML and not when the
    // results are fetched.
    store.setCONTAM(6.0);
    store.setMINMASS(400.0);
    const StoreRun r = readIntoStore(store, kFixture);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out,
              "Persistent PIDs: 6\nAfter removing contaminants: 6\nFrom range 400 to 8000: 6\n");
    // Peptides that pass both rules are not listed here, so an empty list agrees with the
    // unchanged count of 6.
    EXPECT_TRUE(store.rejected.empty());
}

// A file named by no feature: the name of the file itself; gzip reads alike.
TEST(FeatureXmlStore, GzipAndTheFileName) {
    std::string content = readWhole(kFixture);
    const size_t from = content.find("\t<UserParam type=\"stringList\"");
    // Removes the whole line, from its tab to its line feed. It is the parameter that names the
    // run, and without it the store has to fall back on the name of the file.
    content.erase(from, content.find('\n', from) + 1 - from);
    const std::string plain = writeScratch("plain.featureXML", content);
    const std::string packed = writeScratch("packed.featureXML.gz", gzipped(content));
    cPersistPep a;
    cPersistPep b;
    ASSERT_TRUE(readIntoStore(a, plain).ok);
    ASSERT_TRUE(readIntoStore(b, packed).ok);
    // Just the part after the last slash, without the folder.
    EXPECT_EQ(a.at(0).fileName.view(), plain.substr(plain.rfind('/') + 1));
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i) {
        // The two files have different names, so the name is made equal first; whatever
        // diffRealPep still reports is a real difference between plain and packed.
        b.at(i).fileName = a.at(i).fileName;
        EXPECT_EQ(diffRealPep(a.at(i), b.at(i)), "") << i;
    }
}

// Failures: one line naming the file and the offset, false, nothing kept.
TEST(FeatureXmlStore, FailuresLeaveNothing) {
    const std::string content = readWhole(kFixture);
    // The start tag is 18 bytes long, so the cut falls 12 bytes after it, inside the feature. The
    // features before it are complete and have been read by then, which makes the empty store
    // below a real check.
    const size_t cutAt = content.find("<feature id=\"f_5\">") + 30;
    const std::string cut = writeScratch("cut.featureXML", content.substr(0, cutAt));
    std::string gz = gzipped(content);
    // Flips bits in the middle of the file, so the start still looks like gzip and the damage
    // comes to light while unpacking. XOR with a value other than zero is sure to change the byte.
    gz[gz.size() / 2] ^= 0x55;
    const std::string damaged = writeScratch("damaged.featureXML.gz", gz);
    const std::string missing = scratchPath("absent.featureXML");

    // One store serves all three failures, so each reading also starts from what the failed one
    // before it left behind.
    cPersistPep store;
    StoreRun r = readIntoStore(store, cut);
    EXPECT_FALSE(r.ok);
    // The offset named is the length of the cut file, since the end is where the XML breaks off.
    EXPECT_EQ(r.out, "Cannot read " + cut + ": cut short: the XML ends unfinished at byte " +
                         std::to_string(cutAt) + "\n");
    EXPECT_EQ(store.size(), 0);
    EXPECT_TRUE(store.rejected.empty());

    r = readIntoStore(store, damaged);
    EXPECT_FALSE(r.ok);
    // rfind() with position 0 can match at the very start and nowhere else, so this asks whether
    // the output begins with the text. The rest of the line is left open because it depends on
    // where the damage is noticed.
    EXPECT_EQ(r.out.rfind("Cannot read " + damaged + ": damaged gzip data", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" at byte "), std::string::npos);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_EQ(store.size(), 0);

    r = readIntoStore(store, missing);
    EXPECT_FALSE(r.ok);
    // A file that cannot be opened gets a fixed line with neither a name nor an offset, unlike the
    // two cases above.
    EXPECT_EQ(r.out, "Problem reading file.\n");
}

// The report that cannot be created: as findPeps, false with its line and
// nothing kept.
TEST(FeatureXmlStore, ReportCannotBeCreated) {
    cPersistPep store;
    const StoreRun r = readIntoStore(store, kFixture, "/nonexistent-folder/report.tsv");
    EXPECT_FALSE(r.ok);
    // The whole output is this one line: the counts printed by a successful reading must not
    // appear before it.
    EXPECT_EQ(r.out, "Cannot write to /nonexistent-folder/report.tsv\n");
    EXPECT_EQ(store.size(), 0);
}

// OpenMS's FileInfo on the fixture: it is schema-valid, and its feature count,
// charges and the ranges of the feature positions are ours.
std::string runTool(const std::string& command) {
    // Returns what the command wrote to standard output; callers add 2>&1 to get its errors as
    // well. The exit status is not passed on, so the caller has to judge by the text.
    std::string out;
    // The pointer closes the pipe with pclose on each way out, which also waits for the command to
    // end.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

bool haveOpenMS() {
    // The shell's own lookup decides, so the tool counts as present when it is on the PATH; the
    // output is thrown away and the exit status is the answer.
    return std::system("command -v FileInfo >/dev/null 2>&1") == 0;
}

// Skipped without OpenMS, unless the ecosystem check (which installs it)
// runs the test.
#define TARVEX_NEED_OPENMS()                                                   \
    if (!haveOpenMS()) {                                                       \
        if (std::getenv("TARVEX_REQUIRE_ECOSYSTEM") != nullptr)                \
            FAIL() << "OpenMS FileInfo not installed (Debian package topp)";   \
        GTEST_SKIP() << "OpenMS FileInfo not installed (Debian package topp)"; \
    }

// FileInfo's feature count, charges and position ranges of the file against
// ours; and, for a file we did not write, that it reads as valid.
void expectFileInfoAgrees(const std::string& path) {
    // Single quotes keep blanks and other special characters from the shell, so the path itself
    // must not contain a single quote.
    const std::string quoted = "'" + path + "'";
    const std::string valid = runTool("FileInfo -no_progress -v -in " + quoted + " 2>&1");
    EXPECT_NE(valid.find("Success - the file is valid"), std::string::npos) << valid;

    const std::string info = runTool("FileInfo -no_progress -in " + quoted + " 2>&1");
    // Its lines "Number of features: 7", "charge 2: 2x", "retention time: 85.00 ..
    // 162.00 sec (1.3 min)" and "mass-to-charge: 459.20 .. 1422.91".
    size_t count = 0;
    // Charge to number of features, so "charge 2: 2x" is stored as charges[2] = 2.
    std::map<int, int> charges;
    // Room for 31 characters and the closing zero, matching the width in the %31s of the formats
    // below. The ranges are kept as text because they are compared as printed.
    char rt[2][32] = {};
    char mz[2][32] = {};
    bool haveCount = false, haveRt = false, haveMz = false;
    size_t from = 0;
    for (size_t to; from < info.size(); from = to + 1) {
        to = info.find('\n', from);
        // A last line without a line feed ends at the end of the text; `from` then becomes size +
        // 1 and the loop stops.
        if (to == std::string::npos) to = info.size();
        const std::string line = info.substr(from, to - from);
        int a = 0, b = 0;
        // sscanf returns how many values it read, so a line that does not fit leaves the flag as
        // it was. In the formats below the leading blank skips any indentation.
        if (std::sscanf(line.c_str(), "Number of features: %zu", &count) == 1) haveCount = true;
        if (std::sscanf(line.c_str(), " charge %d: %dx", &a, &b) == 2) charges[a] = b;
        if (std::sscanf(line.c_str(), " retention time: %31s .. %31s sec", rt[0], rt[1]) == 2)
            haveRt = true;
        if (std::sscanf(line.c_str(), " mass-to-charge: %31s .. %31s", mz[0], mz[1]) == 2)
            haveMz = true;
    }
    // Without this check a change in FileInfo's wording would show up as wrong numbers and not as
    // lines that were not found.
    ASSERT_TRUE(haveCount && haveRt && haveMz) << info;
    const std::string rtRange = std::string(rt[0]) + " " + rt[1];
    const std::string mzRange = std::string(mz[0]) + " " + mz[1];

    Outcome out;
    const std::vector<Feature> ours = readAll(readWhole(path), out);
    ASSERT_EQ(out.status, Status::ok) << out.what;
    EXPECT_EQ(ours.size(), count);
    std::map<int, int> ourCharges;
    // Starting from the infinities, the first feature sets both ends of each range.
    double rtLo = INFINITY, rtHi = -INFINITY, mzLo = INFINITY, mzHi = -INFINITY;
    for (const Feature& f : ours) {
        ++ourCharges[f.charge];
        rtLo = std::min(rtLo, f.rt);
        rtHi = std::max(rtHi, f.rt);
        mzLo = std::min(mzLo, f.mz);
        mzHi = std::max(mzHi, f.mz);
    }
    // Whole maps are compared, so a charge that just one side knows fails as surely as a different
    // count.
    EXPECT_EQ(ourCharges, charges);
    char buf[128];
    // Two decimals with a blank between, the form in which FileInfo's numbers were put together
    // above. These are ranges of the feature positions, not of the hull boxes.
    std::snprintf(buf, sizeof buf, "%.2f %.2f", rtLo, rtHi);
    EXPECT_EQ(rtRange, buf);
    std::snprintf(buf, sizeof buf, "%.2f %.2f", mzLo, mzHi);
    EXPECT_EQ(mzRange, buf);
}

TEST(FeatureXmlOpenMS, FileInfoAgreesOnTheFixture) {
    // Has to stand in the test body itself, because skipping and failing return from the function
    // they are in.
    TARVEX_NEED_OPENMS();
    expectFileInfoAgrees(kFixture);
}

// Tries two places relative to the source folder and returns the first that exists, or an empty
// string, which the caller takes as a reason to skip.
std::string corpusDir() {
    for (const char* rel : {"/../shared/corpus", "/../../shared/corpus"}) {
        const std::string d = std::string(TARVEX_SOURCE_DIR) + rel;
        if (std::system(("test -d '" + d + "'").c_str()) == 0) return d;
    }
    return {};
}

// What OpenMS's feature finders write, from the centroided MS1 scans of a real
// run: FeatureFinderCentroided (bounding-box hulls, no per-trace intensities)
// and FeatureFinderMetabo (a hull per scan point, per-trace intensities and
// centroids, mostly charge 0). FileInfo agrees with us on both, and every
// charged feature of the second takes its base peak from its brightest trace.
TEST(FeatureXmlOpenMS, FeatureFindersOnARealRun) {
    TARVEX_NEED_OPENMS();
    const std::string corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "corpus not present";
    testsupport::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Opens a quote that it does not close: each use adds the file name and the closing quote, as
    // in q + "picked.mzML'".
    const std::string q = "'" + dir.dir() + "/";
    // Both finders below read the picked file, so this step comes first, and a failure ends the
    // test.
    ASSERT_EQ(std::system(("PeakPickerHiRes -no_progress -algorithm:ms_levels 1 -in '" + corpus +
                           "/mzdata-rs/small.mzML' -out " + q + "picked.mzML' >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(
        std::system(("FeatureFinderCentroided -no_progress -in " + q + "picked.mzML' -out " + q +
                     "ffc.featureXML' -algorithm:mass_trace:min_spectra 3 "
                     "-algorithm:seed:min_score 0.3 -algorithm:feature:min_score 0.3 "
                     "-algorithm:feature:min_isotope_fit 0.3 "
                     "-algorithm:feature:min_trace_score 0.1 >/dev/null 2>&1")
                        .c_str()),
        0);
    // The hulls have to be asked for here, since the checks at the end count them and use the box
    // they make.
    ASSERT_EQ(std::system(("FeatureFinderMetabo -no_progress -in " + q + "picked.mzML' -out " + q +
                           "ffm.featureXML' -algorithm:common:noise_threshold_int 1000 "
                           "-algorithm:mtd:min_trace_length 1 "
                           "-algorithm:ffm:report_convex_hulls true >/dev/null 2>&1")
                              .c_str()),
              0);
    {
        SCOPED_TRACE("FeatureFinderCentroided");
        // A fatal check inside the helper leaves just the helper, so the second finder's file is
        // still compared when the first one fails.
        expectFileInfoAgrees(dir("ffc.featureXML"));
    }
    {
        SCOPED_TRACE("FeatureFinderMetabo");
        expectFileInfoAgrees(dir("ffm.featureXML"));
    }
    Outcome out;
    size_t charged = 0;
    for (const Feature& f : readAll(readWhole(dir("ffm.featureXML")), out)) {
        // Features without a charge are passed over, as the centroid rule checked here is claimed
        // for the charged ones.
        if (f.charge < 1) continue;
        ++charged;
        EXPECT_EQ(f.baseFrom, BaseFrom::centroid) << f.offset;
        EXPECT_GE(f.hulls, 2u) << f.offset;
        EXPECT_LT(f.rtLow, f.rtHigh) << f.offset;
    }
    // Makes sure that the loop checked something: with no charged features all the checks above
    // would pass without having run.
    EXPECT_GT(charged, 10u);
}

}  // namespace
