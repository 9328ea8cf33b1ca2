// The ZV reader: field conversions against the C library, and whole files.
// (Its lines are InFile's, tested in tests/io/InFile_test.cpp.)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ZVReader_internal.h"
#include "cPersistPep.h"
#include "persist/PersistTestUtil.h"
#include "persist/StoreGen.h"

namespace {

// Tokens with whether they convert as double and as float. Where they do, the
// value must be exactly what strtod / strtof give for the same text.
struct NumCase {
    const char* tok;
    bool asDouble;
    // Kept apart from asDouble because float has the narrower range: "1e39" is a fine double but
    // overflows a float, while "1e-400" underflows to 0 and converts as both.
    bool asFloat;
};

// Rows fall into three groups: text that converts, including underflow to 0; text whose value
// overflows one or both types; and text that is not wholly a plain decimal. The last group holds
// forms strtod itself would accept, such as "0x10", "inf" and " 1", so for those the expected
// answer is set here and not by the C library.
const NumCase kNumCases[] = {
    {"1", true, true},
    {"+1", true, true},
    {"-1", true, true},
    {".5", true, true},
    {"-.5", true, true},
    {"+.5", true, true},
    {"1.", true, true},
    {"1e5", true, true},
    {"1E5", true, true},
    {"1e+5", true, true},
    {"1.5e-3", true, true},
    {"-0", true, true},
    {"+0", true, true},
    {"00012.50", true, true},
    {"1500.123456789012345678", true, true},
    {"0.1", true, true},
    {"16777217", true, true},  // rounds straight to float, not through double
    {"1.00000005960464477539062500001", true, true},
    {"123456789012345678901234567890", true, true},
    {"1e-400", true, true},  // underflow reads as 0
    {"-1e-400", true, true},
    {"1e-99999999999999999999", true, true},
    {"1e-310", true, true},  // subnormal double, 0 as float
    {"4.9e-324", true, true},
    {"1e-40", true, true},  // subnormal float
    {"1e-46", true, true},
    {"0.0000000000000000000000000000000000000000000000000000001", true, true},
    {"1.7976931348623157e308", true, false},
    {"3.4028234e38", true, true},
    {"3.5e38", true, false},
    {"1e39", true, false},
    {"1e999", false, false},
    {"-1e999", false, false},
    {"1e99999999999999999999", false, false},
    {"1.8e308", false, false},
    {"", false, false},
    {"+", false, false},
    {"-", false, false},
    {".", false, false},
    {"e5", false, false},
    {"1e", false, false},
    {"1e+", false, false},
    {"1.5.2", false, false},
    {"0x10", false, false},
    {"0X1p3", false, false},
    {"inf", false, false},
    {"-inf", false, false},
    {"+inf", false, false},
    {"infinity", false, false},
    {"nan", false, false},
    {"NaN", false, false},
    {"-nan", false, false},
    {"nan(1)", false, false},
    {"+-1", false, false},
    {"-+1", false, false},
    {"--1", false, false},
    {"++1", false, false},
    {"1,5", false, false},
    {" 1", false, false},
    {"1 ", false, false},
    {"5abc", false, false},
    {"1e5x", false, false},
    {"1-2", false, false},
};

TEST(ZVFields, DecimalsMatchTheCLibrary) {
    for (const auto& c : kNumCases) {
        std::string_view tok(c.tok);
        // No row has the value -7, so a target still holding it after a refused token shows that
        // the conversion left it alone.
        double d = -7.0;
        float f = -7.0f;
        EXPECT_EQ(zv::toDouble(tok, d), c.asDouble) << c.tok;
        EXPECT_EQ(zv::toFloat(tok, f), c.asFloat) << c.tok;
        if (c.asDouble) {
            double want = std::strtod(c.tok, nullptr);
            // Plain == holds 0 and -0 equal, so it could not check the sign in rows such as "-0"
            // and "-1e-400".
            EXPECT_TRUE(sameBits(d, want)) << c.tok << ": " << d << " vs " << want;
        } else {
            EXPECT_EQ(d, -7.0) << c.tok << " wrote its target";
        }
        if (c.asFloat) {
            // The expected float comes from strtof on the text, not from narrowing the double,
            // since rounding twice can land on a neighbouring float.
            float want = std::strtof(c.tok, nullptr);
            EXPECT_TRUE(sameBits(f, want)) << c.tok << ": " << f << " vs " << want;
        }
    }
}

// Generated plain decimals of every length and shape, as the ZV writer and
// others might print them.
TEST(ZVFields, GeneratedDecimalsMatchTheCLibrary) {
    Rng rng(5);
    // The longest token is a sign, 11 digits, a point, 11 digits and an exponent such as "e-45":
    // 28 characters and the terminator. The exponent starts at offset 24 at the latest, so the 16
    // bytes given to snprintf also stay inside the array.
    char tok[64];
    for (int n = 0; n < 50000; ++n) {
        int len = 0;
        // Values 0 and 3 add no sign, so about half of the tokens are unsigned.
        int lead = rng.below(4);
        if (lead == 1) tok[len++] = '-';
        if (lead == 2) tok[len++] = '+';
        int intDigits = rng.below(12), fracDigits = rng.below(12);
        // A token needs at least one digit. Without this, "+", "." or an empty token could come
        // out, and the assertion below that each token converts would fail.
        if (intDigits + fracDigits == 0) intDigits = 1;
        for (int i = 0; i < intDigits; ++i) tok[len++] = static_cast<char>('0' + rng.below(10));
        // With no fraction digits the point is still added now and then, which gives tokens like
        // "12." beside the plain "12".
        if (fracDigits > 0 || rng.chance(0.1)) tok[len++] = '.';
        for (int i = 0; i < fracDigits; ++i) tok[len++] = static_cast<char>('0' + rng.below(10));
        // The exponent runs from -45 to 44. With at most 11 integer digits the value stays below
        // 1e55, well inside double, but it can pass the float limit of about 3.4e38.
        if (rng.chance(0.1)) len += std::snprintf(tok + len, 16, "e%d", rng.below(90) - 45);
        tok[len] = '\0';
        double d = 0;
        float f = 0;
        ASSERT_TRUE(zv::toDouble(tok, d)) << tok;
        EXPECT_TRUE(sameBits(d, std::strtod(tok, nullptr))) << tok;
        if (zv::toFloat(tok, f)) {
            EXPECT_TRUE(sameBits(f, std::strtof(tok, nullptr))) << tok;
        } else {
            // A refusal by toFloat is right only where strtof overflows to infinity, as for
            // "5e44". A value too small for float gives a finite 0 or subnormal, so it has to
            // convert.
            EXPECT_FALSE(std::isfinite(std::strtof(tok, nullptr))) << tok;
        }
    }
}

// The whole token must be a decimal integer that fits an int: 2147483647 passes and 2147483648 is
// refused rather than wrapped. A number with a point or exponent is refused even when its value is
// whole, as "5.0" is.
TEST(ZVFields, Integers) {
    const struct {
        const char* tok;
        bool ok;
        int value;
    } cases[] = {
        {"5", true, 5},
        {"+5", true, 5},
        {"-5", true, -5},
        {"007", true, 7},
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"99999999999", false, 0},
        {"5.0", false, 0},
        {"5e0", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"+-5", false, 0},
        {"0x5", false, 0},
        {"5 ", false, 0},
        {"five", false, 0},
    };
    for (const auto& c : cases) {
        int v = -99;
        EXPECT_EQ(zv::toInt(c.tok, v), c.ok) << c.tok;
        // One check covers both outcomes: the converted value on success, and the untouched -99 on
        // failure. The value column of the refused rows is never read.
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.tok;
    }
}

// The separator is the hyphen that follows a complete first number, not simply the first hyphen.
// "1e-5-2" therefore splits into 1e-5 and 2, and "-1--2" into -1 and -2, while "5e-3" and "-503"
// are single numbers with no upper end. The ends need not be in order: "1.-.5" gives 1 and 0.5.
TEST(ZVFields, Ranges) {
    const struct {
        const char* tok;
        bool ok;
        double lo, hi;
    } cases[] = {
        {"500.25-503.75", true, 500.25, 503.75},
        {"-1--2", true, -1, -2},
        {"+1-+2", true, 1, 2},
        {"1e-5-2", true, 1e-5, 2},
        {"1.-.5", true, 1, 0.5},
        {"500.25", false, 0, 0},
        {"500.25-", false, 0, 0},
        {"-503", false, 0, 0},
        {"5e-3", false, 0, 0},
        {"1-2-3", false, 0, 0},
        {"1_2", false, 0, 0},
        {"inf-1", false, 0, 0},
        {"1-nan", false, 0, 0},
        {"1-1e999", false, 0, 0},
    };
    for (const auto& c : cases) {
        // The targets are compared only for rows that convert, so this test fixes nothing about
        // what a refused range leaves in them.
        double lo = 0, hi = 0;
        EXPECT_EQ(zv::toRange(c.tok, lo, hi), c.ok) << c.tok;
        if (c.ok) {
            EXPECT_EQ(lo, c.lo) << c.tok;
            EXPECT_EQ(hi, c.hi) << c.tok;
        }
    }
}

TEST(ZVFields, SplitAtRunsOfAsciiWhiteSpace) {
    std::string_view f[4];
    // The literal is broken after \xa0 because a hex escape takes every hex digit that follows it,
    // and the next letter, d, is one.
    ASSERT_EQ(zv::splitFields(" \ta\v\fb  \r c\xa0"
                              "d\n",
                              f, 4),
              3);
    EXPECT_EQ(f[0], "a");
    EXPECT_EQ(f[1], "b");
    EXPECT_EQ(f[2],
              "c\xa0"
              "d");  // a non-ASCII byte is not a separator
    // The limit caps the count: five tokens with room for two return 2, and nothing reports the
    // other three. A caller that gets back its limit knows only that there were at least that
    // many.
    EXPECT_EQ(zv::splitFields("a b c d e", f, 2), 2);
    EXPECT_EQ(zv::splitFields("   ", f, 4), 0);
}

// Reads the text as a ZV file into the store; returns what went to stdout.
std::string readText(cPersistPep& s, const std::string& text, bool expectOk = true) {
    std::string path = writeScratch("in.zv", text);
    CaptureStdout out;
    // This has to be EXPECT and not ASSERT, because a fatal gtest assertion returns without a
    // value and so cannot be used in a function that returns a string.
    EXPECT_EQ(s.readZV(path.c_str()), expectOk);
    return out.text();
}

// One scan line and three peptide lines, the last separated by single blanks and carrying three
// fields beyond the eight that are needed. In order the eight are mass, charge, intensity, base
// peak, a range, a further number, modifications and correlation.
const char kThreePeps[] =
    "S\t17\t10.25\tsample_01.raw\n"
    "P\t1500.7512\t2\t12345.6\t751.3829\t750.88-753.39\t0.42\tnone\t0.9731\n"
    "X\t2001.0\t3\t100\t668.0\t667.5-670.0\t1\tOxidation(M)\t0.5\n"
    "P 999.5 1 7.5e3 1000.50727 1000.25-1003.75 2 - 1e-2 extra fields here\n";

TEST(ZVReader, OneScanThreePeptides) {
    cPersistPep s;
    EXPECT_EQ(readText(s, kThreePeps), "");
    ASSERT_EQ(s.scans.size(), 1u);
    const sScan& sc = s.scans[0];
    EXPECT_EQ(sc.scanNum, 17);
    EXPECT_EQ(sc.rTime, 10.25f);
    EXPECT_EQ(sc.fileName.view(), "sample_01.raw");
    ASSERT_EQ(sc.peps.size(), 3u);
    const sPep& a = sc.peps[0];
    EXPECT_EQ(a.monoMass, 1500.7512);
    EXPECT_EQ(a.charge, 2);
    // The f suffix matters: intensity is compared as a float, and 12345.6 has no exact binary
    // form, so the double literal would not equal it.
    EXPECT_EQ(a.intensity, 12345.6f);
    EXPECT_EQ(a.basePeak, 751.3829);
    EXPECT_EQ(a.mods.view(), "none");
    EXPECT_EQ(a.corr, 0.9731);
    EXPECT_EQ(sc.peps[1].charge, 3);  // an X line reads like a P line
    EXPECT_EQ(sc.peps[1].mods.view(), "Oxidation(M)");
    EXPECT_EQ(sc.peps[2].monoMass, 999.5);
    EXPECT_EQ(sc.peps[2].intensity, 7500.0f);
    EXPECT_EQ(sc.peps[2].mods.view(), "-");
    EXPECT_EQ(sc.peps[2].corr, 0.01);
    // Nothing else of the store changes.
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.ppm, 5.0);
}

TEST(ZVReader, LineEndsAndBlanksDoNotMatter) {
    cPersistPep lf, crlf, loose;
    readText(lf, kThreePeps);
    std::string text;
    for (char c : std::string(kThreePeps)) {
        // Puts a carriage return before each line feed, so the text differs from the first one in
        // its line ends alone.
        if (c == '\n') text += '\r';
        text += c;
    }
    readText(crlf, text);
    EXPECT_EQ(diffScans(lf.scans, crlf.scans), "");
    // Leading blanks, blank lines, a first field glued to the kind, no final line end.
    readText(loose,
             "\n  \r\n\t S17 10.25\t\tsample_01.raw   \n"
             "   P1500.7512 2 12345.6 751.3829 750.88-753.39 0.42 none 0.9731\n\n\n"
             "X 2001.0\t\t3 100 668.0 667.5-670.0 1 Oxidation(M) 0.5\f\n"
             "P 999.5 1 7.5e3 1000.50727 1000.25-1003.75 2 - 1e-2");
    EXPECT_EQ(diffScans(lf.scans, loose.scans), "");
}

// A line whose first non-blank character is a capital S opens a block, and other non-blank lines
// are tried as peptides of the current block. Peptides are dropped when no block is open, which is
// so at the start of the file and after a scan line that does not convert.
TEST(ZVReader, BlocksAndWhatFallsOutsideThem) {
    const struct {
        const char* name;
        const char* text;
        // One entry for each stored scan: {} means that no scan was kept, {0} that one was kept
        // without peptides.
        std::vector<size_t> pepsPerScan;
    } cases[] = {
        {"two scans, no peptides", "S\t1\t1.0\ta\nS\t2\t2.0\ta\n", {0, 0}},
        {"peptides before the first scan line",
         "P 1500 2 1 1 1-2 1 m 1\nP 1500 2 1 1 1-2 1 m 1\nS 1 1 a\nP 1500 2 1 1 1-2 1 m 1\n",
         {1}},
        {"no scan line", "P 1500 2 1 1 1-2 1 m 1\n", {}},
        {"empty file", "", {}},
        {"only blank lines", "\n\n \r\n", {}},
        {"lower-case s is a peptide line", "S 1 1 a\ns 1500 2 1 1 1-2 1 m 1\n", {1}},
        // The bad scan line's peptides must not join the scan before it.
        {"bad scan line drops its block",
         "S 1 1 a\nP 1500 2 1 1 1-2 1 m 1\nS x 2 a\nP 1500 2 1 1 1-2 1 m 1\n"
         "P 1500 2 1 1 1-2 1 m 1\nS 3 3 a\nP 1500 2 1 1 1-2 1 m 1\n",
         {1, 1}},
        {"scan line missing its file name", "S 1 1\nP 1500 2 1 1 1-2 1 m 1\n", {}},
        {"bad scan line first", "S 1 x a\nP 1500 2 1 1 1-2 1 m 1\nS 2 2 b\n", {0}},
        {"bad last scan line", "S 1 1 a\nS 2 2.0.0 b\nP 1500 2 1 1 1-2 1 m 1\n", {0}},
    };
    for (const auto& c : cases) {
        cPersistPep s;
        EXPECT_EQ(readText(s, c.text), "") << c.name;
        std::vector<size_t> got;
        for (const auto& sc : s.scans) got.push_back(sc.peps.size());
        EXPECT_EQ(got, c.pepsPerScan) << c.name;
    }
}

// Each bad line has a fault in one of its fields or too few of them, and must cost only itself:
// the scan stays open and the next line is read as usual.
TEST(ZVReader, MalformedPeptideLinesAreSkipped) {
    const char* bad[] = {
        "P 1500 2 1 1 1-2 1 m",      // seven fields
        "P",                         // none
        "P abc 2 1 1 1-2 1 m 1",     // mass not a number
        "P 1500 2.0 1 1 1-2 1 m 1",  // charge not an integer
        "P 1500 0 1 1 1-2 1 m 1",    // charge 0
        "P 1500 -2 1 1 1-2 1 m 1",   // negative charge
        "P 0 2 1 1 1-2 1 m 1",       // mass 0
        "P -0 2 1 1 1-2 1 m 1",
        "P -1500 2 1 1 1-2 1 m 1",
        "P 1e-400 2 1 1 1-2 1 m 1",  // mass underflows to 0
        "P nan 2 1 1 1-2 1 m 1",
        "P 1e999 2 1 1 1-2 1 m 1",
        "P 1500 2 inf 1 1-2 1 m 1",
        "P 1500 2 1e39 1 1-2 1 m 1",  // intensity beyond float
        "P 1500 2 1 0x1 1-2 1 m 1",
        "P 1500 2 1 1 1- 2 1 m 1",  // hyphen then a blank
        "P 1500 2 1 1 1 -2 1 m 1",
        "P 1500 2 1 1 1-2 x m 1",
        "P 1500 2 1 1 1-2 1 m 1x",
        "P 1500 2 1 1 1-2 1 m",
        "P1500,0 2 1 1 1-2 1 m 1",
    };
    for (const char* line : bad) {
        cPersistPep s;
        // The bad line stands between two good ones. Two peptides with 1700 as the second mass
        // show both that it was skipped and that reading went on after it.
        readText(s, std::string("S 1 1 a\nP 1600 2 1 1 1-2 1 m 1\n") + line +
                        "\nP 1700 2 1 1 1-2 1 m 1\n");
        ASSERT_EQ(s.scans.size(), 1u) << line;
        ASSERT_EQ(s.scans[0].peps.size(), 2u) << line;
        EXPECT_EQ(s.scans[0].peps[1].monoMass, 1700.0) << line;
    }
    // Values that do convert, at their limits.
    cPersistPep s;
    // Signs are allowed on integers and decimals, and underflow is accepted where no positive
    // value is required: the intensity 1e-50 becomes 0 as a float, and the correlation -1e-400
    // becomes -0. The mass 1e-300 is tiny but still above 0, so the line is kept.
    readText(s, "S +1 -0 a\nP 1e-300 +2 1e-50 -1 -1--2 1e-400 m -1e-400\n");
    ASSERT_EQ(s.scans.size(), 1u);
    ASSERT_EQ(s.scans[0].peps.size(), 1u);
    const sPep& p = s.scans[0].peps[0];
    EXPECT_EQ(s.scans[0].scanNum, 1);
    // -0.0 compares equal to 0.0, so only signbit can show that the sign was kept.
    EXPECT_TRUE(std::signbit(s.scans[0].rTime));
    EXPECT_EQ(p.monoMass, 1e-300);
    EXPECT_EQ(p.charge, 2);
    EXPECT_EQ(p.intensity, 0.0f);
    EXPECT_EQ(p.basePeak, -1.0);
    EXPECT_TRUE(std::signbit(p.corr) && p.corr == 0.0);
}

// The peptide line parsed the straightforward way: split into tokens, then
// each whole token converted. The reader's one-pass parser must agree with it.
bool plainParsePepFields(std::string_view rest, sPep& pep, bool tailCut) {
    std::string_view f[8];
    // Splitting stops at eight tokens, so fewer is a refusal and further ones are ignored.
    if (zv::splitFields(rest, f, 8) < 8) return false;
    // With tailCut set, the text may go on beyond what is held. If the eighth token touches the
    // end, "0.5" could be the start of "0.57", so the line is refused. A blank after the token
    // proves it complete, and the line is then accepted.
    if (tailCut && f[7].data() + f[7].size() == rest.data() + rest.size()) return false;
    double lo = 0.0, hi = 0.0, further = 0.0;
    // The range and the sixth field are converted only to check them, and their values are
    // dropped. Conversion stops at the first bad field, so a refused line can leave pep partly
    // filled, and callers must not use it then.
    if (!zv::toDouble(f[0], pep.monoMass) || !zv::toInt(f[1], pep.charge) ||
        !zv::toFloat(f[2], pep.intensity) || !zv::toDouble(f[3], pep.basePeak) ||
        !zv::toRange(f[4], lo, hi) || !zv::toDouble(f[5], further) ||
        !zv::toDouble(f[7], pep.corr)) {
        return false;
    }
    // A mass can convert and still be refused here: "1e-400" reads as 0, which is not above 0.
    if (pep.charge < 1 || !(pep.monoMass > 0.0)) return false;
    pep.mods = std::string(f[6].substr(0, 255));
    return true;
}

TEST(ZVFields, OnePassPeptideLinesMatchTokenByToken) {
    // Lines made of good fields, near misses and junk, with every kind of blank
    // between them, and a few fields too many or too few.
    const char* pieces[] = {
        "1500.25",     "2",
        "+3",          "-1",
        "0",           "1e5",
        "1.5e-3",      "7.",
        ".5",          "1e",
        "1e+",         "+-1",
        "0x1",         "inf",
        "nan",         "1e999",
        "1e-400",      "12abc",
        "501.5-504.5", "1-2",
        "1--2",        "1-",
        "-1-+2",       "5-x",
        "none",        "Oxidation(M)",
        "0.9732",      "123456789012345678901",
        "16777217",    ",",
        "-",           "1.5.2",
        "99999999999", "2147483648",
    };
    const char* blanks[] = {" ", "\t", "  ", "\t \v", "\f", "\r"};
    Rng rng(2024);
    int agreed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        if (rng.below(2)) line += blanks[rng.below(6)];
        // Between 6 and 10 fields: 6 and 7 are too few, 8 is exact, and 9 and 10 have extras that
        // must be ignored.
        const int fields = 6 + static_cast<int>(rng.below(5));
        for (int k = 0; k < fields; ++k) {
            if (k > 0) line += blanks[rng.below(6)];
            // Mostly well-formed lines, so that many of them convert.
            switch (rng.below(4) == 0 ? 8 : k) {
                case 0:
                    // One time in eight the good value gives way to a random piece. The bound 34
                    // is the number of entries in pieces and has to change with that array, as the
                    // 6 does with blanks.
                    line += rng.below(8) ? "1500.25" : pieces[rng.below(34)];
                    break;
                case 1:
                    line += rng.below(8) ? "2" : pieces[rng.below(34)];
                    break;
                case 4:
                    line += rng.below(8) ? "501.5-504.5" : pieces[rng.below(34)];
                    break;
                case 6:
                    line += rng.below(8) ? "none" : pieces[rng.below(34)];
                    break;
                // Takes the positions without a case of their own, and also the quarter of all
                // fields for which the switch value is forced to 8. Those put "0.9732" where a
                // charge or a range belongs, which makes near misses.
                default:
                    line += rng.below(8) ? "0.9732" : pieces[rng.below(34)];
                    break;
            }
        }
        // A trailing blank decides the outcome for a line of exactly eight fields when tailCut is
        // set: with it the last token is known to be whole, without it the line is refused.
        if (rng.below(3) == 0) line += blanks[rng.below(6)];
        const bool tailCut = rng.below(4) == 0;
        // Both start zeroed, so a member that neither parser writes cannot differ between them.
        sPep a{}, b{};
        const bool okA = zv::parsePepFields(line, a, tailCut);
        const bool okB = plainParsePepFields(line, b, tailCut);
        ASSERT_EQ(okA, okB) << "[" << line << "] cut " << tailCut;
        // Values are compared only after success, since the two parsers may have filled different
        // fields by the time they refuse a line.
        if (okA) {
            ASSERT_EQ(diffPep(a, b), "") << "[" << line << "]";
            ++agreed;
        }
    }
    EXPECT_GT(agreed, 2000);  // the lines that convert are many, not a handful
}

TEST(ZVReader, LongTokensAreCutTo255) {
    std::string longName(300, 'f');
    std::string longMods(1000, 'm');
    cPersistPep s;
    // The correlation stands after the overlong modifications. Reading it as 0.5 shows that the
    // excess of a long token is skipped and not taken for the next field.
    readText(s, "S 1 1 " + longName + "\nP 1500 2 1 1 1-2 1 " + longMods + " 0.5\n");
    ASSERT_EQ(s.scans.size(), 1u);
    EXPECT_EQ(std::string(s.scans[0].fileName), longName.substr(0, 255));
    ASSERT_EQ(s.scans[0].peps.size(), 1u);
    EXPECT_EQ(std::string(s.scans[0].peps[0].mods), longMods.substr(0, 255));
    EXPECT_EQ(s.scans[0].peps[0].corr, 0.5);
}

// Lines longer than the reader's buffer: the fields within its first part
// are read, the rest of the line is passed over.
TEST(ZVReader, LinesLongerThanTheBuffer) {
    // Any run of this length overflows the line buffer by itself, wherever in the line it starts.
    const size_t big = zv::kDefaultLineCapacity + 1000;
    // The file name is cut by the buffer, yet the scan is kept: only the first 255 characters of a
    // name are stored, and those are all present.
    std::string text = "S 1 1 " + std::string(big, 'f') + "\n";
    text += "P 1500 2 1 1 1-2 1 m 0.5 " + std::string(big, 'x') + "\n";
    text += "P 1501 2 1 1 1-2 1 " + std::string(big, 'm') + " 0.5\n";  // corr lies beyond
    // More leading blanks than the buffer holds must not use up its room: the fields after them
    // are still read, as the mass 1502 below shows.
    text += std::string(big, ' ') + "P 1502 2 1 1 1-2 1 m 0.5\n";
    // "S 2 2 " takes 6 characters, so the run of g ends 100 short of the capacity. After the
    // blank, 99 characters of h still fit, and the cut falls in that fourth, unneeded token.
    text += "S 2 2 " + std::string(zv::kDefaultLineCapacity - 6 - 100, 'g') + " " +
            std::string(big, 'h') + "\n";             // cut inside a token not needed
    text += "S 3 " + std::string(big, '1') + " c\n";  // a number cut: the block is dropped
    text += "P 1503 2 1 1 1-2 1 m 0.5\n";
    cPersistPep s;
    readText(s, text);
    ASSERT_EQ(s.scans.size(), 2u);
    EXPECT_EQ(std::string(s.scans[0].fileName), std::string(255, 'f'));
    ASSERT_EQ(s.scans[0].peps.size(), 2u);
    EXPECT_EQ(s.scans[0].peps[0].monoMass, 1500.0);
    // 1501 is absent because its correlation lay beyond the buffer, and reading resumed at the
    // next real line, not in the middle of the long one.
    EXPECT_EQ(s.scans[0].peps[1].monoMass, 1502.0);
    EXPECT_EQ(s.scans[1].scanNum, 2);
    EXPECT_EQ(std::string(s.scans[1].fileName), std::string(255, 'g'));
    // The peptide 1503 follows the refused scan line, so it must not be added to scan 2.
    EXPECT_TRUE(s.scans[1].peps.empty());
}

TEST(ZVReader, ASecondFileReplacesTheFirst) {
    cPersistPep s;
    readText(s, kThreePeps);
    // Reading into a store that already holds a scan with three peptides must replace the list,
    // not append to it: two scans remain, and the first has no peptides.
    readText(s, "S 5 1 b\nS 6 2 b\n");
    ASSERT_EQ(s.scans.size(), 2u);
    EXPECT_EQ(s.scans[0].scanNum, 5);
    EXPECT_TRUE(s.scans[0].peps.empty());
}

TEST(ZVReader, FileThatCannotBeRead) {
    cPersistPep s;
    // The store is filled first so that the empty scan list after the first failure shows that a
    // failed read clears old scans and does not leave them in place.
    readText(s, kThreePeps);
    // Standard error (another file here) also names the file and the system's reason.
    const std::pair<std::string, const char*> cases[] = {
        {scratchPath("missing.zv"), "No such file or directory"},
        {::testing::TempDir(), "Is a directory"},
    };
    for (const auto& [name, why] : cases) {
        CaptureStdout out;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(s.readZV(name.c_str())) << name;
        // Ends the capture begun in this pass. gtest allows one stderr capture at a time, so the
        // next pass could not start its own without this.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.text(), "Problem reading file.\n") << name;
        EXPECT_EQ(err,
                  "Problem reading file.\ntarvex: cannot read ZV file " + name + ": " + why + "\n");
        EXPECT_TRUE(s.scans.empty()) << name;
    }
    // Root may read a file whatever its mode bits say, so the permission case can fail as expected
    // only for an ordinary user.
    if (::geteuid() != 0) {
        std::string path = writeScratch("locked.zv", kThreePeps);
        ::chmod(path.c_str(), 0);
        CaptureStdout out;
        EXPECT_FALSE(s.readZV(path.c_str()));
        EXPECT_EQ(out.text(), "Problem reading file.\n");
    }
}

}  // namespace
