// The shortcut decimal reader against strtod and strtof: every value it gives
// must be the C conversion's to the bit, and it must end where the C conversion
// ends. Each text sits in a heap block of exactly its size, so that a read
// past either end of what it may read shows under the address sanitizer.

#include "DecimalText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 20;
#else
constexpr int kScale = 1;
#endif

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The text's digits (before an exponent) and whether one follows.
struct Shape {
    int digits = 0;
    bool exponent = false;
};
Shape shapeOf(const std::string& t) {
    Shape s;
    size_t i = 0;
    while (i < t.size() && decimal::isDigit(t[i])) ++i, ++s.digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && decimal::isDigit(t[i])) ++i, ++s.digits;
    }
    s.exponent = s.digits > 0 && i < t.size() && (t[i] == 'e' || t[i] == 'E');
    return s;
}

// A double half-way between two floats: rounding it to float is a tie.
bool floatTie(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return (bits & 0x1FFFFFFFu) == 0x10000000u;
}

// Reads `number` placed after `before` and followed by `after`, all in one
// exact block; the reader may look at the whole block but must stop at the
// end of `number` and take nothing after it. Returns the mismatches.
int check(const std::string& before, const std::string& number, const std::string& after) {
    const std::string all = before + number + after;
    std::unique_ptr<char[]> block(new char[all.size() == 0 ? 1 : all.size()]);
    std::memcpy(block.get(), all.data(), all.size());
    const char* lo = block.get();
    const char* p = lo + before.size();
    const char* e = p + number.size();

    // What the C conversions make of the number alone.
    const std::string alone(number);
    char* cEnd;
    const double wantD = std::strtod(alone.c_str(), &cEnd);
    const size_t usedD = static_cast<size_t>(cEnd - alone.c_str());
    const float wantF = std::strtof(alone.c_str(), &cEnd);
    const size_t usedF = static_cast<size_t>(cEnd - alone.c_str());
    const Shape shape = shapeOf(number);
    const bool mayRefuse = shape.digits == 0 || shape.digits > 15 || shape.exponent;

    int bad = 0;
    double d = -1;
    const char* endD = decimal::quickUnsigned(p, e, d, lo);
    if (endD == nullptr ? !mayRefuse
                        : !sameBits(d, wantD) || static_cast<size_t>(endD - p) != usedD) {
        ++bad;
        ADD_FAILURE() << "double \"" << number << "\" (after \"" << before << "\", before \""
                      << after << "\"): " << (endD ? "" : "refused, ") << d << " using "
                      << (endD ? endD - p : -1) << ", strtod " << wantD << " using " << usedD;
    }
    float f = -1;
    const char* endF = decimal::quickUnsigned(p, e, f, lo);
    if (endF == nullptr ? !mayRefuse && !floatTie(wantD)
                        : !sameBits(f, wantF) || static_cast<size_t>(endF - p) != usedF) {
        ++bad;
        ADD_FAILURE() << "float \"" << number << "\" (after \"" << before << "\", before \""
                      << after << "\"): " << (endF ? "" : "refused, ") << f << " using "
                      << (endF ? endF - p : -1) << ", strtof " << wantF << " using " << usedF;
    }
    // Without bytes before it, the same answers.
    if (!before.empty()) bad += check("", number, after);
    return bad;
}

TEST(QuickDecimal, TableMatchesTheCConversions) {
    const char* numbers[] = {
        "0",
        "0.",
        ".5",
        "1.",
        "00",
        "0.0",
        "000000001.5",
        "1004.5948",
        "7033.8",
        "97",
        "114.9",
        // Around one word of digits, with and without the point.
        "1234567",
        "12345678",
        "123456789",
        "1234567.8",
        "12345678.9",
        ".12345678",
        "0.12345678",
        "1234.5678",
        "12345678.12345678",
        "99999999",
        "100000000",
        "99999999.9",
        // The limits of the shortcut: 15 digits and more.
        "123456789012345",
        "1234567890123456",
        "12345678901234567",
        "999999999999999",
        "0.00000000000001",
        "0.000000000000001",
        "0.0000000000000001",
        "9007199254740992",
        "9007199254740993",
        "4503599627370497.5",
        "1.00000000000000",
        "1.000000000000000",
        "100000000000000.",
        "99999999999999.9",
        "5e-324",
        "1e5",
        "1.5E3",
        "2.e",
        "12345678e1",
        // Floats: the 2^24 neighbourhood, ties between floats and texts beside them.
        "16777216",
        "16777217",
        "16777218",
        "16777219",
        "33554434",
        "33554435",
        "8388608.5",
        "8388609.5",
        "8388608.4999999",
        "8388608.5000001",
        "4194304.25",
        "4194304.75",
        "0.1",
        "0.2",
        "0.3",
        "3.4028235",
        "1.17549435",
        "340282346638528",
        "1.00000006",
        "1.00000018",
        "0.999999970",
        "7.0000005",
        "123456.789",
        "9999999.5",
        // Near a tie between floats, but not on it: the double quotient is the tie.
        "9.93975019454956",
        "8.44053030014038",
        // Trailing and leading zeros.
        "1.5000000",
        "1.50000000000000",
        "0000000000.5",
        "000000000000000",
        "0000000000000000",
        // Not numbers here.
        "",
        ".",
        "..5",
        "-1",
        "+1",
        "x1",
        " 1",
    };
    const char* afters[] = {"", " 55.5", "\t1", ".", "..5", "e5", "x", "\n", "12"};
    int bad = 0;
    for (const char* n : numbers)
        for (const char* a : afters) bad += check("1234.5678 ", n, a);
    EXPECT_EQ(bad, 0);
}

TEST(QuickDecimal, GeneratedTextsMatchTheCConversions) {
    std::mt19937_64 rng(15);
    int bad = 0;
    const std::string junk = " \t.e+-x0123456789";
    for (int i = 0; i < 300000 / kScale && bad < 10; i++) {
        std::string n;
        const int digits = static_cast<int>(rng() % 19);
        const int point = static_cast<int>(rng() % static_cast<uint64_t>(digits + 2)) - 1;
        for (int d = 0; d < digits; d++) {
            if (d == point) n += '.';
            // Runs of zeros and nines now and then: the carries and the ties.
            const uint64_t r = rng() % 16;
            n += static_cast<char>(r < 3 ? '0' : r < 5 ? '9' : '0' + rng() % 10);
        }
        if (point == digits) n += '.';
        // The number ends at its view's end, whatever follows in memory.
        std::string before(rng() % 12, '7');
        std::string after;
        for (int k = static_cast<int>(rng() % 4); k > 0; k--) after += junk[rng() % junk.size()];
        bad += check(before, n, after);
    }
    EXPECT_EQ(bad, 0);
}

TEST(QuickDecimal, FloatTiesAndTheirNeighbours) {
    // Texts of the points half-way between two floats, and of the doubles next
    // to them: the shortcut must round them as strtof does (or leave them).
    std::mt19937 rng(24);
    int bad = 0;
    for (int i = 0; i < 20000 / kScale && bad < 10; i++) {
        const int scale = static_cast<int>(rng() % 6);
        const float f = static_cast<float>(rng() % 100000000) / std::pow(10.0f, scale);
        const double mid = (static_cast<double>(f) + std::nextafter(f, 1e30f)) / 2;
        for (double v : {mid, std::nextafter(mid, 0.0), std::nextafter(mid, 1e300)}) {
            char t[64];
            std::snprintf(t, sizeof t, "%.*f", static_cast<int>(rng() % 10), v);
            bad += check("", t, "");
            std::snprintf(t, sizeof t, "%.15g", v);
            if (std::strchr(t, 'e') == nullptr) bad += check("", t, " 1");
        }
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace
