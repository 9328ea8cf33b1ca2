// The formatters against snprintf and the parsers against strtod, strtof and
// atoi: tables of the tricky cases, then many generated values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TextFormat_internal.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 20;  // sanitizer builds run a twentieth of the values
#else
// Divides the loop counts: 700000 rounds stay as they are here and become 35000 under the
// sanitizer.
constexpr int kScale = 1;
#endif

// Calls snprintf twice: with no buffer it only returns the length, then it writes. The string gets
// one extra character for the terminator, which the resize drops. A negative precision counts as
// omitted, so -1 prints six decimals, and the tests expect formatFixed to do the same.
std::string printfFixed(double v, int prec) {
    int n = std::snprintf(nullptr, 0, "%.*f", prec, v);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), "%.*f", prec, v);
    s.resize(static_cast<size_t>(n));
    return s;
}

std::string fastFixed(double v, int prec) {
    char buf[kFixedMax];
    return std::string(buf, formatFixed(buf, v, prec));
}

// Counts mismatches and reports the first few.
struct Checker {
    long checked = 0;
    int failures = 0;
    void check(double v, int prec) {
        ++checked;
        std::string want = printfFixed(v, prec);
        std::string got = fastFixed(v, prec);
        // The increment sits behind the comparison, so failures counts mismatches alone, and it
        // goes on counting after the tenth, when reporting stops. Hexfloat shows the exact value,
        // where a short decimal print could hide the last bits.
        if (want != got && ++failures <= 10) {
            ADD_FAILURE() << "formatFixed(" << std::hexfloat << v << std::defaultfloat << ", "
                          << prec << ") gave \"" << got << "\", printf gives \"" << want << "\"";
        }
    }
};

double fromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

TEST(FormatFixed, SpecialAndBoundaryValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Among the large values are 2^53, 2^63 with the double just below it, and 2^64, the edges of
    // what a double's fraction and 64-bit integers hold. 9007199254740993 has no double of its own
    // and becomes 2^53.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  inf,
                                  -inf,
                                  nan,
                                  -nan,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  std::numeric_limits<double>::denorm_min(),
                                  0.5,
                                  1.5,
                                  2.5,
                                  -0.5,
                                  0.125,
                                  0.375,
                                  1e15,
                                  1e16,
                                  9007199254740992.0,
                                  9007199254740993.0,
                                  9223372036854775808.0,
                                  9223372036854774784.0,
                                  18446744073709551616.0,
                                  1e300,
                                  -1e300,
                                  99.96,
                                  0.7,
                                  12.34,
                                  500.25,
                                  0.05,
                                  0.15,
                                  0.25,
                                  0.35,
                                  1e-5,
                                  4.99999e-5,
                                  5e-5,
                                  5.00001e-5,
                                  123456789.987654321};
    // Powers of ten and their neighbours, and the rounding boundaries next to them.
    for (int k = -22; k <= 22; k++) {
        double p = std::pow(10.0, k);
        values.push_back(p);
        values.push_back(std::nextafter(p, 0.0));
        values.push_back(std::nextafter(p, inf));
        for (int d = 0; d <= 6; d++) {
            // Half a unit of the last printed digit at d decimals. With p = 1 and d = 2 the values
            // 0.995 and 1.005 and their neighbours lie right where printing two decimals switches
            // from one result to the next.
            double half = 0.5 * std::pow(10.0, -d);
            values.push_back(p - half);
            values.push_back(p + half);
            values.push_back(std::nextafter(p - half, 0.0));
            values.push_back(std::nextafter(p + half, inf));
        }
    }
    Checker c;
    for (double v : values) {
        for (int prec = -1; prec <= 20; prec++) {
            c.check(v, prec);
            c.check(-v, prec);
        }
    }
    EXPECT_EQ(c.failures, 0);
}

// Exact binary ties at the printed precision: (2n+1) / 2^(p+1) scaled by 10^p is
// an odd multiple of one half.
TEST(FormatFixed, ExactTiesRoundToEven) {
    std::mt19937_64 rng(7);
    Checker c;
    for (int p = 0; p <= 19; p++) {
        for (int i = 0; i < 2000 / kScale + 20; i++) {
            // Below 2^40, so 2n+1 fits well within the 53 bits of a double and the tie stays
            // exact.
            uint64_t n = rng() % (1ULL << 40);
            // For p = 1, n = 0 gives 0.25, which must print as 0.2, and n = 1 gives 0.75, which
            // must print as 0.8: each goes to the even digit.
            double v = std::ldexp(static_cast<double>(2 * n + 1), -(p + 1));
            c.check(v, p);
            c.check(-v, p);
        }
    }
    EXPECT_EQ(c.failures, 0);
}

TEST(FormatFixed, ManyGeneratedValuesMatchPrintf) {
    std::mt19937_64 rng(12345);
    Checker c;
    const int rounds = 700000 / kScale;
    for (int i = 0; i < rounds; i++) {
        // Any bit pattern (every exponent, subnormals, NaN and infinity) now and
        // then; mostly magnitudes where the scaled integer route is taken.
        if (i % 16 == 0) c.check(fromBits(rng()), static_cast<int>(rng() % 22));
        double any =
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 110);
        c.check(rng() & 1 ? -any : any, static_cast<int>(rng() % 20));
        // Decimal-looking values as the files hold them, a few ulps either side.
        uint64_t digits = rng() % 100000000000ULL;
        // With digits 12345 and scale 3 the value is 12.345, which the loops below move by up to
        // three doubles down or up.
        int scale = static_cast<int>(rng() % 12);
        double v = static_cast<double>(digits) / std::pow(10.0, scale);
        int ulps = static_cast<int>(rng() % 7) - 3;
        for (; ulps < 0; ulps++) v = std::nextafter(v, 0.0);
        for (; ulps > 0; ulps--) v = std::nextafter(v, 1e300);
        // One decimal fewer than the value holds puts it next to a tie whenever its last digit is
        // 5, as 12.345 at two decimals. The other choices print it in full or with one digit more.
        // Scale 0 can give -1, which becomes 0.
        int prec = scale + static_cast<int>(rng() % 3) - 1;
        c.check(v, prec < 0 ? 0 : prec);
        // Typical m/z, intensities (as floats) and retention times.
        std::uniform_real_distribution<double> mz(50.0, 5000.0);
        c.check(mz(rng), 4);
        // A 24-bit integer fits a float exactly, and so does its scaling by these powers of two;
        // widening to double in check changes nothing.
        float inten = static_cast<float>(
            std::ldexp(static_cast<double>(rng() % (1u << 24)), static_cast<int>(rng() % 40) - 24));
        c.check(inten, 1);
        c.check(inten, 0);
    }
    // Each round makes five checks, plus one more in every sixteenth, so the bound shows that the
    // loop ran in full.
    EXPECT_GE(c.checked, 5L * rounds);
    EXPECT_EQ(c.failures, 0);
}

TEST(FormatFixed, WriteFixedAndIntOfAnyPrecision) {
    // More decimals than formatFixed promises: writeFixed sizes its room itself.
    const std::string path = std::string(TARVEX_BINARY_DIR) + "/textformat_writefixed.txt";
    OutFile f;
    ASSERT_TRUE(f.open(path.c_str(), false));
    std::string want;
    // 1e308 has 309 digits before the point, so with 40 decimals its text is 350 characters long.
    const std::vector<std::pair<double, int>> cases = {{1e308, 40},   {-1.0 / 3, 60}, {0.1, 25},
                                                       {123.456, 20}, {2.5, 0},       {-0.0, 3}};
    for (auto [v, prec] : cases) {
        writeFixed(f, v, prec);
        f.put('|');
        want += printfFixed(v, prec) + "|";
    }
    for (int v : {0, -1, 42, INT_MAX, INT_MIN}) {
        writeInt(f, v);
        f.put('|');
        want += std::to_string(v) + "|";
    }
    ASSERT_TRUE(f.close());
    FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::string got(4096, '\0');
    got.resize(std::fread(got.data(), 1, got.size(), in));
    std::fclose(in);
    std::remove(path.c_str());
    EXPECT_EQ(got, want);
}

// The peak-line rules spelled out with printf, for comparison.
std::string referencePeakLine(double mz, float intensity, int mzPrec, int intPrec) {
    std::string t = printfFixed(intensity, intPrec);
    std::string line = printfFixed(mz, mzPrec) + " ";
    // Texts of one or two characters, or without decimals, stay as they are. Otherwise a leading 0
    // leaves just "0", so 0.7 becomes 0. A text ending in 0 is printed again with one decimal
    // fewer, and only once: 12 at two decimals is 12.00 and becomes 12.0. A negative value starts
    // with the minus sign, so -0.04 at one decimal is -0.0, ends in 0 and becomes -0.
    if (t.size() > 2 && intPrec > 0) {
        if (t[0] == '0')
            line += "0";
        else if (t.back() == '0')
            line += printfFixed(intensity, intPrec - 1);
        else
            line += t;
    } else {
        line += t;
    }
    return line + "\n";
}

TEST(PeakLine, RulesAndGeneratedValuesMatchPrintf) {
    struct Case {
        double mz;
        float intensity;
        int mzPrec, intPrec;
        const char* line;
    };
    // For 99.96f the rounding comes first: 100.0 ends in 0 and becomes 100. 2.25 is an exact tie
    // and goes to the even digit, 2.2, while 2.35f lies just below 2.35 and gives 2.3.
    const Case table[] = {
        {500.25, 1234.0f, 4, 1, "500.2500 1234\n"},  // 1234.0 ends in 0
        {500.25, 12.34f, 4, 1, "500.2500 12.3\n"},
        {500.25, 0.7f, 4, 1, "500.2500 0\n"},  // 0.7 begins with 0
        {500.25, 99.96f, 4, 1, "500.2500 100\n"},
        {500.25, 12.5f, 4, 2, "500.2500 12.5\n"},
        {500.25, 12.0f, 4, 2, "500.2500 12.0\n"},
        {500.25, 7.0f, 4, 0, "500.2500 7\n"},  // no decimals: written as it is
        {500.25, -0.04f, 2, 1, "500.25 -0\n"},
        {500.25, 3.25f, 0, 1, "500 3.2\n"},
        // The usual precisions at the edges of their shortcut.
        {9999.99994, 2.25f, 4, 1, "9999.9999 2.2\n"},  // tie: to even
        {9999.99996, 2.35f, 4, 1, "10000.0000 2.3\n"},
        {0.00005, 2.75f, 4, 1, "0.0001 2.8\n"},
        {0.000049, 0.96f, 4, 1, "0.0000 1\n"},
        {0x1p-15, 0.95f, 4, 1, "0.0000 0\n"},
        {0x1.fffffffffffffp-16, 1e-45f, 4, 1, "0.0000 0\n"},
        {1e-300, 0.05f, 4, 1, "0.0000 0\n"},
        {0.0, 0.0f, 4, 1, "0.0000 0\n"},
        {-0.0, -0.0f, 4, 1, "-0.0000 -0\n"},
        {-500.25, -12.34f, 4, 1, "-500.2500 -12.3\n"},
        {1004.5948, 7033.8f, 4, 1, "1004.5948 7033.8\n"},
        {500.03125, 0.25f, 4, 1, "500.0312 0\n"},  // exact ties both
        {500.09375, 2.75f, 4, 1, "500.0938 2.8\n"},
        {1e15, 9999999.0f, 4, 1, "1000000000000000.0000 9999999\n"},
        {123.4, 8388607.5f, 4, 1, "123.4000 8388607.5\n"},
        {123.4, 1e7f, 4, 1, "123.4000 10000000\n"},
        {123.4, 3e9f, 4, 1, "123.4000 3000000000\n"},
        {123.4, std::numeric_limits<float>::infinity(), 4, 1, "123.4000 inf\n"},
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 4, 1,
         "nan nan\n"},
    };
    const std::string path = std::string(TARVEX_BINARY_DIR) + "/textformat_peaklines.txt";
    std::string want;
    OutFile f;
    ASSERT_TRUE(f.open(path.c_str(), false));
    for (const Case& c : table) {
        // Holds the printf reference to the hand-written lines first, since it alone decides about
        // the generated peaks further down.
        EXPECT_EQ(referencePeakLine(c.mz, c.intensity, c.mzPrec, c.intPrec), c.line);
        writePeakLine(f, c.mz, c.intensity, c.mzPrec, c.intPrec);
        want += c.line;
    }
    // The same peaks again, as whole lists: every line as writePeakLine writes it.
    std::vector<Peak_T> list;
    std::string wantList;
    // Adds to both containers in one step, which keeps list and wantList in the same order. The
    // full list is later written with precisions 4 and 1, so the calls have to pass those.
    auto listed = [&list, &wantList](double m, float in, int mp, int ip) {
        list.push_back({m, in});
        wantList += referencePeakLine(m, in, mp, ip);
    };
    for (const Case& c : table)
        if (c.mzPrec == 4 && c.intPrec == 1) listed(c.mz, c.intensity, 4, 1);
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> mz(50.0, 3000.0);
    for (int i = 0; i < 200000 / kScale; i++) {
        double m = mz(rng);
        float in = static_cast<float>(
            std::ldexp(static_cast<double>(rng() % 100000), -static_cast<int>(rng() % 8)));
        if (i % 5 == 0)
            in = -in;  // the decimal dropped from a text ending in 0 works for both signs
        int mp = static_cast<int>(rng() % 7);
        int ip = static_cast<int>(rng() % 4);
        if (i % 1000 == 0) ip = 24;  // the long route
        writePeakLine(f, m, in, mp, ip);
        want += referencePeakLine(m, in, mp, ip);
        // The usual precisions over every magnitude, and near the ties of
        // the written decimals.
        double m4 = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 40) - 73);
        // An odd number of 32nds has five decimals and ends in 5: 1/32 is 0.03125, an exact tie at
        // four decimals.
        if (i % 4 == 1) m4 = static_cast<double>(2 * (rng() % 320000) + 1) / 32;  // x.xxxx5
        float in1 = static_cast<float>(
            std::ldexp(static_cast<double>(rng() >> 40), static_cast<int>(rng() % 50) - 45));
        if (i % 3 == 0) {
            // For a remainder of 123 this is 12.35, a tie at one decimal as near as a float can
            // hold it; the loop then steps up to two floats either way.
            in1 = static_cast<float>((static_cast<double>(rng() % 100000000) + 0.5) / 10);
            for (int u = static_cast<int>(rng() % 5) - 2; u != 0; u += u < 0 ? 1 : -1)
                in1 = std::nextafter(in1, u < 0 ? 0.0f : 1e30f);
        }
        writePeakLine(f, m4, in1, 4, 1);
        want += referencePeakLine(m4, in1, 4, 1);
        listed(m4, in1, 4, 1);
        if (i % 500 == 0) listed(-m4, in1, 4, 1);  // a line off the shortcut now and then
    }
    OutFile mem;
    mem.openMemory();
    writePeakLines(mem, list.data(), list.size(), 4, 1);
    // Compared as a plain bool: EXPECT_EQ would print both texts on a mismatch, and they hold over
    // 200000 lines in a full run.
    EXPECT_TRUE(mem.contents() == wantList);
    mem.openMemory();
    // The list holds far more than 300 peaks even in a sanitizer run, which makes 10000 rounds.
    // Reopening has to start with empty contents, or the comparison below fails.
    writePeakLines(mem, list.data(), 300, 2, 3);
    std::string want23;
    for (size_t i = 0; i < 300; i++)
        want23 += referencePeakLine(list[i].mz, list[i].intensity, 2, 3);
    EXPECT_EQ(mem.contents(), want23);
    ASSERT_TRUE(f.close());
    FILE* rf = std::fopen(path.c_str(), "rb");
    ASSERT_NE(rf, nullptr);
    // Sixteen characters more than expected, so a file that is too long fails the size check
    // instead of being cut to fit.
    std::string got(want.size() + 16, '\0');
    got.resize(std::fread(got.data(), 1, got.size(), rf));
    std::fclose(rf);
    std::remove(path.c_str());
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// --- Parsing --------------------------------------------------------------

bool sameDouble(double a, double b) {
    // NaNs agree when their signs agree, whatever their payload bits.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    // Compares bits, so 0.0 and -0.0 count as different. Floats arrive widened to double, which is
    // exact, so the same test serves them.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares all three parsers with the C conversions on one token; returns the
// number of mismatches (reported).
int compareWithC(const std::string& tok) {
    int bad = 0;
    char* end;
    double wd = std::strtod(tok.c_str(), &end);
    // strtod leaves end at the start when it finds no number, so the expected count is then 0;
    // leading whitespace counts as used when a number follows.
    size_t wused = static_cast<size_t>(end - tok.c_str());
    size_t used;
    double gd = parseDouble(tok, &used);
    if (!sameDouble(wd, gd) || used != wused) {
        ++bad;
        ADD_FAILURE() << "parseDouble(\"" << tok << "\") = " << gd << " using " << used
                      << ", strtod " << wd << " using " << wused;
    }
    // strtof is asked directly, because rounding to double and then to float can give another
    // result than rounding once.
    float wf = std::strtof(tok.c_str(), &end);
    wused = static_cast<size_t>(end - tok.c_str());
    float gf = parseFloat(tok, &used);
    if (!sameDouble(wf, gf) || used != wused) {
        ++bad;
        ADD_FAILURE() << "parseFloat(\"" << tok << "\") = " << gf << " using " << used
                      << ", strtof " << wf << " using " << wused;
    }
    // atoi gives the value but not where it stopped, so strtol supplies the used length.
    int wi = std::atoi(tok.c_str());
    long wl = std::strtol(tok.c_str(), &end, 10);
    (void)wl;
    wused = static_cast<size_t>(end - tok.c_str());
    int gi = parseInt(tok, &used);
    if (wi != gi || used != wused) {
        ++bad;
        ADD_FAILURE() << "parseInt(\"" << tok << "\") = " << gi << " using " << used << ", atoi "
                      << wi << " using " << wused;
    }
    return bad;
}

TEST(ParseNumber, TrickyTokensMatchTheCConversions) {
    // Many tokens have only a valid prefix: "1e+" is 1 with one character used, "0x" is 0 with one
    // used. Others sit at the limits: 1e-310 is a subnormal double and 0 as a float, and the long
    // token that starts 1.000 is 1 + 2^-53, a tie between two doubles.
    const char* tokens[] = {
        "+1",
        ".5",
        "1.",
        "1e5",
        "nan",
        "NaN",
        "-nan",
        "nan(123)",
        "nan(",
        "nanx",
        "inf",
        "-inf",
        "INF",
        "Infinity",
        "infin",
        "0x10",
        "0X1p4",
        "0x.8",
        "0x",
        "0xg",
        "0x-5",
        "-0x1A.8p-1",
        "-0",
        "  42",
        "\t\n 3.5",
        "\v\f\r7",
        "1e999",
        "-1e999",
        "1e-999",
        "1e-310",
        "1e-45",
        "1e-50",
        "3.4028235e38",
        "3.5e38",
        "1e",
        "1e+",
        "1e-",
        "1.5e+3x",
        "--1",
        "+-1",
        "-+1",
        "+",
        "-",
        ".",
        "",
        " ",
        ".e5",
        "e5",
        "abc",
        "12abc",
        "1,5",
        "007",
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "4294967296",
        "99999999999",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "0.000000000000000000000000000001",
        "1.00000000000000011102230246251565404236316680908203125",
        "500.2500",
        "1234.5",
        "1.17549435e-38",
        "1.4e-45",
        "0.1",
        "+.1",
        "-.1e-1",
        "1_000",
    };
    int bad = 0;
    for (const char* t : tokens) bad += compareWithC(t);
    EXPECT_EQ(bad, 0);
}

TEST(ParseNumber, GeneratedTokensMatchTheCConversions) {
    std::mt19937 rng(2024);
    // The digits fill 31 of the 55 places, so a bit more than half of the characters drawn are
    // digits and many tokens start as numbers.
    const std::string alphabet = "0123456789012345678901234567890+-..eExXpPinfaINFAty() \t";
    int bad = 0;
    for (int i = 0; i < 100000 / kScale && bad < 10; i++) {
        std::string t;
        int n = static_cast<int>(rng() % 14);
        for (int j = 0; j < n; j++) t += alphabet[rng() % alphabet.size()];
        bad += compareWithC(t);
    }
    EXPECT_EQ(bad, 0);
}

TEST(ParseNumber, PlainDecimalsMatchTheCConversions) {
    // Peak-line numbers take a shortcut past the library; around its limits (15
    // digits for doubles, 2^24 and 10 decimals for floats) both ways must agree.
    std::mt19937 rng(77);
    int bad = 0;
    for (int i = 0; i < 200000 / kScale && bad < 10; i++) {
        std::string t;
        if (rng() % 4 == 0) t += "+-"[rng() % 2];
        int digits = 1 + static_cast<int>(rng() % 18);
        // Runs from -1 to digits. With the digits 123, 0 gives .123, 2 gives 12.3, and 3 puts the
        // point at the end, which is done after the loop.
        int point = static_cast<int>(rng() % static_cast<unsigned>(digits + 2)) - 1;  // -1: none
        for (int d = 0; d < digits; d++) {
            if (d == point) t += '.';
            t += static_cast<char>('0' + (d == 0 && rng() % 3 == 0 ? 0 : rng() % 10));
        }
        if (point == digits) t += '.';
        // One token in five gets one more character, which may extend the number, as 9 does, or
        // has to stay unread, as x does.
        if (rng() % 5 == 0) t += " .e9x"[rng() % 5];
        bad += compareWithC(t);
    }
    EXPECT_EQ(bad, 0);
}

TEST(ParseNumber, ViewsNeedNoTerminator) {
    // The number ends where the view ends, even if more digits follow in memory.
    const std::string buf = "12345";
    size_t used;
    EXPECT_EQ(parseInt(std::string_view(buf.data(), 2), &used), 12);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(parseDouble(std::string_view(buf.data(), 3), &used), 123.0);
    EXPECT_EQ(parseFloat(std::string_view(buf.data(), 0), &used), 0.0f);
    EXPECT_EQ(used, 0u);
}

TEST(ParseNumber, PeakLinesMatchTheCConversions) {
    // Each line sits in a heap block of exactly its size: the words read at its
    // ends stay inside it (the address sanitizer would say otherwise).
    std::mt19937 rng(31);
    auto digits = [&rng](int n) {
        std::string t;
        for (int i = 0; i < n; i++) t += static_cast<char>('0' + rng() % 10);
        return t;
    };
    const char* seps[] = {" ", "\t", "  ", " \t "};
    const char* tails[] = {"", "", "\r", " ", " 12", "x"};
    const char* odd[] = {"", "1e5", "0x1p3", ".5", "1.", "inf", "-7.5", "+3", "12345678.87654321"};
    // Lines close to the usual one, then generated ones.
    std::vector<std::string> lines = {
        "1.5e12345",           "12.5x1234",           "1.25,1234",         "123.4567\t89.5",
        "123.4567 89.5.",      "123.4567 8.9.5",      "123.4567 ..5",      "1234.5678 12345678",
        "1234.5678 1234567.8", "1234.5678 123456789", "12345678.9 1",      ".5 123456",
        "5. 123456",           "1234567.8 12345",     "123.4567 .",        "103.7822 114.9",
        "1004.5948 7033.8",    "128.9142 97",         "123.4567 16777217", "123.4567 9.93975019",
    };
    for (int i = 0; i < 200000 / kScale; i++) {
        std::string mz =
            digits(static_cast<int>(rng() % 9)) + "." + digits(static_cast<int>(rng() % 11));
        std::string in = digits(1 + static_cast<int>(rng() % 9));
        if (rng() % 2) {
            in += '.';
            in += digits(static_cast<int>(rng() % 4));
        }
        if (i % 7 == 0) in = odd[rng() % std::size(odd)];
        // Skips the empty entry at index 0: with no m/z, strtod would pass over the separator and
        // take the intensity for it.
        if (i % 11 == 0) mz = odd[1 + rng() % (std::size(odd) - 1)];
        mz += seps[rng() % std::size(seps)];
        mz += in;
        mz += tails[rng() % std::size(tails)];
        lines.push_back(mz);
    }
    int bad = 0;
    for (const std::string& line : lines) {
        if (bad >= 10) break;
        // What the reader did with the C conversions: m/z at the start, the
        // intensity past blanks and tabs.
        const char* c = line.c_str();
        char* end;
        const double wantMz = std::strtod(c, &end);
        const char* q = end;
        while (*q == ' ' || *q == '\t') ++q;
        // strtof would skip a carriage return or other whitespace by itself. The rule here is that
        // whitespace after the blanks and tabs means no intensity, so 0. At the end of the text
        // strtof finds no number and gives 0 too.
        const float wantIn =
            std::isspace(static_cast<unsigned char>(*q)) ? 0.0f : std::strtof(q, nullptr);

        // No terminator is copied, so scanPeakLine has to work from the end pointer alone.
        std::unique_ptr<char[]> block(new char[line.size()]);
        std::memcpy(block.get(), line.data(), line.size());
        // Start values that show up as a mismatch if scanPeakLine leaves one of them unset.
        double gotMz = -1;
        float gotIn = -1;
        scanPeakLine(block.get(), block.get() + line.size(), gotMz, gotIn);
        if (!sameDouble(gotMz, wantMz) || !sameDouble(gotIn, wantIn)) {
            ++bad;
            ADD_FAILURE() << "\"" << line << "\" read as " << gotMz << " " << gotIn << ", want "
                          << wantMz << " " << wantIn;
        }
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace

// The multiply-and-shift quotient is never below x / 10^P (its constant is
// above 2^shift / 10^P) and grows with x, so it is exact for every 32-bit x
// when it is exact at the largest x of every quotient.
template <int P>
uint64_t wrongQuotients() {
    // P of 1, 2 and 4 gives 10, 100 and 10000. Another P would also get 10000, so only those three
    // make sense here.
    constexpr uint64_t d = P == 1 ? 10 : P == 2 ? 100 : 10000;
    uint64_t wrong = 0;
    // The 64-bit q keeps q * d from wrapping at 2^32, so the loop ends. For P = 1 it makes
    // 429496730 rounds instead of 2^32.
    for (uint64_t q = 0; q * d <= UINT32_MAX; ++q) {
        // The last quotient can have fewer values: for d = 10, 4294967290 + 9 is above UINT32_MAX,
        // so its largest x is 4294967295.
        const uint64_t top = std::min<uint64_t>(q * d + d - 1, UINT32_MAX);
        wrong += divPow10<P>(static_cast<uint32_t>(top)) != q;
        // With the smallest and the largest x of a quotient both right, the ones between are right
        // too, because the result grows with x.
        wrong += divPow10<P>(static_cast<uint32_t>(q * d)) != q;
    }
    return wrong;
}

TEST(FormatFixed, ConstantDivisionIsExactForEvery32BitValue) {
    EXPECT_EQ(wrongQuotients<1>(), 0u);
    EXPECT_EQ(wrongQuotients<2>(), 0u);
    EXPECT_EQ(wrongQuotients<4>(), 0u);
}
