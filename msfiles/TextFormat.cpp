// Number formatting and parsing for the text-based formats.
//
// formatFixed gives printf's "%.*f" text without going through printf. A finite
// double is m * 2^e exactly (m below 2^53). For e < 0 the value scaled by 10^prec
// is m * 10^prec / 2^-e; with prec at most 19 the product m * 10^prec is below
// 2^117, so one 128-bit product, a shift and a look at the remainder give the
// correctly rounded scaled integer (ties to even, as glibc rounds the exact binary
// value). Integers below 2^63 are written directly. Everything else (more than 19
// decimals, integers of 2^63 and above) goes to snprintf.
//
// The parsers run std::from_chars and cover where it differs from strtod and
// friends: a leading '+', the "0x" prefix of hex numbers, and out-of-range values
// (from_chars leaves those unset; the C conversion is asked instead).

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DecimalText.h"
#include "TextFormat_internal.h"

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr uint64_t kPow10[20] = {1ULL,
                                 10ULL,
                                 100ULL,
                                 1000ULL,
                                 10000ULL,
                                 100000ULL,
                                 1000000ULL,
                                 10000000ULL,
                                 100000000ULL,
                                 1000000000ULL,
                                 10000000000ULL,
                                 100000000000ULL,
                                 1000000000000ULL,
                                 10000000000000ULL,
                                 100000000000000ULL,
                                 1000000000000000ULL,
                                 10000000000000000ULL,
                                 100000000000000000ULL,
                                 1000000000000000000ULL,
                                 10000000000000000000ULL};

constexpr int kFastPrecMax = 19;

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int countDigits(uint64_t v) {
    int n = 1;
    while (v >= 10000) {
        v /= 10000;
        n += 4;
    }
    return n + (v >= 10) + (v >= 100) + (v >= 1000);
}

// Writes the decimal digits of v; returns the end.
char* putUnsigned(char* p, uint64_t v) {
    char* const end = p + countDigits(v);
    char* t = end;
    while (v >= 100) {
        unsigned r = static_cast<unsigned>(v % 100);
        v /= 100;
        t -= 2;
        std::memcpy(t, kDigitPairs + 2 * r, 2);
    }
    if (v >= 10) {
        t -= 2;
        std::memcpy(t, kDigitPairs + 2 * v, 2);
    } else {
        *--t = static_cast<char>('0' + v);
    }
    return end;
}

// Writes exactly n digits of v (v below 10^n), zero-padded on the left.
char* putPadded(char* p, uint64_t v, int n) {
    char* end = p + n;
    char* t = end;
    while (t - p >= 2) {
        unsigned r = static_cast<unsigned>(v % 100);
        v /= 100;
        t -= 2;
        std::memcpy(t, kDigitPairs + 2 * r, 2);
    }
    if (t > p) *--t = static_cast<char>('0' + v % 10);
    return end;
}

constexpr uint64_t kZeros = 0x3030303030303030u;  // '0' in every byte

// Stores the eight bytes of w at p, the lowest first.
void store8(char* p, uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    std::memcpy(p, &w, sizeof w);
}

// The eight decimal digits of v (below 10^8) as the byte values 0 to 9, the
// first digit in the lowest byte. The halves, quarters and single digits are
// split in all lanes of the word at once: each lane's product stays inside
// the lane, so one multiplication divides them all.
uint64_t digitBytes(uint32_t v) {
    uint64_t x = (v / 10000) | static_cast<uint64_t>(v % 10000) << 32;
    const uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Fu;  // x / 100 below 10^4
    x = hundreds | (x - hundreds * 100) << 16;
    const uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Fu;  // x / 10 below 100
    return tens | (x - tens * 10) << 8;
}

// The digits of v (below 10^8) without leading zeros, without a loop or a
// branch: all eight digits are made, and the leading zeros shifted out. Writes
// 8 bytes at p whatever the length (the fast texts are at most some 45
// characters of their kFixedMax of room); returns the end of the digits.
char* putSmall(char* p, uint32_t v) {
    const uint64_t d = digitBytes(v);
    // The leading zero digits, the last digit always kept.
    const int lead = std::countr_zero(d | uint64_t{1} << 56) >> 3;
    store8(p, (d | kZeros) >> (8 * lead));
    return p + 8 - lead;
}

// prod / 2^s rounded to the nearest integer, ties to even; s from 1 to 63 and
// prod below 2^63. Adding half less one, and one more when the quotient is
// odd, carries into the quotient exactly when it rounds up.
uint64_t roundShift(uint64_t prod, int s) {
    const uint64_t half = uint64_t{1} << (s - 1);
    return (prod + (half - 1) + ((prod >> s) & 1)) >> s;
}

// The digit texts of a peak line's two scaled integers (each below 10^8),
// eight characters each, first digit in the lowest byte: dm of the m/z, di of
// the intensity; lm the count of leading zeros of the m/z's four integer
// digits (at most 3), li that of the intensity's seven (at most 6).
#if defined(__SSE2__)
void peakDigits(uint32_t mz, uint32_t in, uint64_t& dm, uint64_t& di, int& lm, int& li) {
    // The four halves, times 4, in 16-bit lanes, each spread over four lanes
    // that divide it by 1000, 100, 10 and 1 (a multiply-high by a constant and
    // one by a power of two, exact below 10^4); ten times each quotient, moved
    // one lane up, taken from the next leaves the digits.
    const uint32_t m1 = mz / 10000;
    const uint32_t m2 = mz - m1 * 10000;
    const uint32_t i1 = in / 10000;
    const uint32_t i2 = in - i1 * 10000;
    const uint64_t halves =
        (uint64_t{m1} | uint64_t{m2} << 16 | uint64_t{i1} << 32 | uint64_t{i2} << 48) << 2;
    const __m128i pairs = _mm_unpacklo_epi16(_mm_cvtsi64_si128(static_cast<long long>(halves)),
                                             _mm_cvtsi64_si128(static_cast<long long>(halves)));
    const __m128i kDiv = _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768);
    const __m128i kShift = _mm_setr_epi16(128, 2048, 8192, -32768, 128, 2048, 8192, -32768);
    auto digits = [&](__m128i v) {
        const __m128i q = _mm_mulhi_epu16(_mm_mulhi_epu16(v, kDiv), kShift);
        return _mm_sub_epi16(q, _mm_slli_epi64(_mm_mullo_epi16(q, _mm_set1_epi16(10)), 16));
    };
    const __m128i d = _mm_packus_epi16(digits(_mm_unpacklo_epi32(pairs, pairs)),
                                       digits(_mm_unpackhi_epi32(pairs, pairs)));
    const unsigned nonzero =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())));
    const __m128i text = _mm_add_epi8(d, _mm_set1_epi8('0'));
    dm = static_cast<uint64_t>(_mm_cvtsi128_si64(text));
    di = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(text, text)));
    lm = std::countr_zero(nonzero | 0x8u);
    li = std::countr_zero((nonzero >> 8) | 0x40u);
}
#else
void peakDigits(uint32_t mz, uint32_t in, uint64_t& dm, uint64_t& di, int& lm, int& li) {
    const uint64_t m = digitBytes(mz);
    const uint64_t i = digitBytes(in);
    lm = std::countr_zero(m | uint64_t{1} << 24) >> 3;
    li = std::countr_zero(i | uint64_t{1} << 48) >> 3;
    dm = m | kZeros;
    di = i | kZeros;
}
#endif

// The longest line of putPeakLine41, and how far past its start it may write:
// the word stores end at most 8 bytes past an m/z of 4 integer digits and its
// point and blank (18), the decimal and the line end at 20.
constexpr size_t kLine41Max = 20;
constexpr size_t kLine41Room = 20;

// The usual peak line, "%.4f %.1f" of m/z and intensity with the intensity
// rules of writePeakLine, for a positive m/z from 2^-15 to below 10^4 and an
// intensity from 0 to below 10^7 (positive zero or above): written at p (at
// most kLine41Max bytes, but any of the kLine41Room bytes at p may be
// written). Returns the end of the line, or nullptr when the values are not of
// that kind.
char* putPeakLine41(char* p, double mz, float intensity) {
    // m/z = m * 2^(bexp - 1075), so m/z * 10^4 = m * 625 / 2^(1071 - bexp); the
    // sign bit is kept in bexp, which sends negative values out of range.
    uint64_t bits;
    std::memcpy(&bits, &mz, sizeof bits);
    const int bexp = static_cast<int>(bits >> 52);
    const int s = 1071 - bexp;
    // intensity = m * 2^(fexp - 150), so intensity * 10 = m * 1280 / 2^(157 - fexp);
    // from a shift of 36 on, the quotient is below one half: a shift of 63
    // gives the same 0 (and covers zero and the subnormals, whose m is
    // smaller still).
    uint32_t fbits;
    std::memcpy(&fbits, &intensity, sizeof fbits);
    const int fexp = static_cast<int>(fbits >> 23);
    const int t = std::min(157 - fexp, 63);
    if (static_cast<unsigned>(s - 1) > 62u || t < 1) return nullptr;
    const uint64_t qm =
        roundShift(((bits & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52) * 625, s);
    const uint64_t qi = roundShift(((fbits & ((1u << 23) - 1)) | 1u << 23) * uint64_t{1280}, t);
    if ((qm | qi) >= 100000000) return nullptr;

    // m/z: the integer part is the first four digits, the decimals the last four.
    uint64_t dm;
    uint64_t di;
    int lm;
    int li;
    peakDigits(static_cast<uint32_t>(qm), static_cast<uint32_t>(qi), dm, di, lm, li);
    store8(p, dm >> (8 * lm));
    p += 4 - lm;
    store8(p, '.' | (dm >> 32) << 8 | uint64_t{' '} << 40);
    p += 6;

    // Intensity: seven digits of integer part and the decimal. Below 1 it is
    // written as "0" (its text begins with 0), and a decimal 0 is dropped with
    // its point (the text ends in 0).
    store8(p, di >> (8 * li));
    p += 7 - li;
    p[0] = '.';
    p[1] = static_cast<char>(di >> 56);
    const bool keepDecimal = (di >> 56) != '0' && qi >= 10;
    p += keepDecimal ? 2 : 0;
    *p++ = '\n';
    return p;
}

// Exactly P digits of v (below 10^P).
template <int P>
char* putPaddedFixed(char* p, uint64_t v) {
    if constexpr (P == 1) {
        *p = static_cast<char>('0' + v);
    } else if constexpr (P == 2) {
        std::memcpy(p, kDigitPairs + 2 * v, 2);
    } else if constexpr (P == 4) {
        std::memcpy(p, kDigitPairs + 2 * (v / 100), 2);
        std::memcpy(p + 2, kDigitPairs + 2 * (v % 100), 2);
    } else {
        putPadded(p, v, P);
    }
    return p + P;
}

template <int P>
char* putScaled64(char* p, uint64_t q) {
    if (q <= UINT32_MAX) {
        const uint32_t q32 = static_cast<uint32_t>(q);
        const uint32_t ip = divPow10<P>(q32);
        p = ip < 100000000 ? putSmall(p, ip) : putUnsigned(p, ip);
        *p++ = '.';
        return putPaddedFixed<P>(p, q32 - ip * static_cast<uint32_t>(kPow10[P]));
    }
    const uint64_t ip = q / kPow10[P];
    p = ip < 100000000 ? putSmall(p, static_cast<uint32_t>(ip)) : putUnsigned(p, ip);
    *p++ = '.';
    return putPaddedFixed<P>(p, q % kPow10[P]);
}

// Writes q / 10^prec, '.', q % 10^prec (prec digits).
char* putScaled(char* p, u128 q, int prec) {
    if (prec == 0) {
        if (q < 100000000) return putSmall(p, static_cast<uint32_t>(q));
        if (q <= UINT64_MAX) return putUnsigned(p, static_cast<uint64_t>(q));
        // q < 2^64 always holds here (integers of 2^63 and above go to snprintf),
        // but stay correct if that ever changes.
        uint64_t hi = static_cast<uint64_t>(q / kPow10[19]);
        p = putUnsigned(p, hi);
        return putPadded(p, static_cast<uint64_t>(q % kPow10[19]), 19);
    }
    uint64_t ip;
    uint64_t fp;
    if (q <= UINT64_MAX) {
        uint64_t q64 = static_cast<uint64_t>(q);
        switch (prec) {
            case 1:
                return putScaled64<1>(p, q64);
            case 2:
                return putScaled64<2>(p, q64);
            case 4:
                return putScaled64<4>(p, q64);
            default:
                break;
        }
        ip = q64 / kPow10[prec];
        fp = q64 % kPow10[prec];
    } else {
        ip = static_cast<uint64_t>(q / kPow10[prec]);
        fp = static_cast<uint64_t>(q % kPow10[prec]);
    }
    p = putUnsigned(p, ip);
    *p++ = '.';
    return putPadded(p, fp, prec);
}

size_t formatSlow(char* out, double v, int prec) {
    char buf[kFixedMax + 1];
    int n = std::snprintf(buf, sizeof buf, "%.*f", prec, v);
    if (n < 0) return 0;
    size_t len = static_cast<size_t>(n) < kFixedMax ? static_cast<size_t>(n) : kFixedMax;
    std::memcpy(out, buf, len);
    return len;
}

bool isCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

double cConvert(const std::string& t, double*) {
    return std::strtod(t.c_str(), nullptr);
}
float cConvert(const std::string& t, float*) {
    return std::strtof(t.c_str(), nullptr);
}

// Bytes from lo to e may be read (lo at most b), to read digits a word at a time.
template <class T>
[[gnu::noinline]] const char* scanRealFull(const char* b, const char* e, T& v, const char* lo) {
    v = 0;
    const char* p = b;
    bool neg = false;
    if (p < e && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    if (p == e) return b;
    T x{};
    std::from_chars_result r;
    char c = *p;
    const bool hexPrefix = c == '0' && e - p >= 2 && (p[1] == 'x' || p[1] == 'X');
    if (!hexPrefix && (isDigit(c) || c == '.')) {
        if (const char* end = decimal::quickUnsigned(p, e, x, lo)) {
            v = neg ? -x : x;
            return end;
        }
    }
    if (c == '0' && e - p >= 3 && (p[1] == 'x' || p[1] == 'X') &&
        (isHexDigit(p[2]) || (p[2] == '.' && e - p >= 4 && isHexDigit(p[3])))) {
        r = std::from_chars(p + 2, e, x, std::chars_format::hex);
    } else if (isDigit(c) || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N') {
        // from_chars would take a second sign; the C conversions do not.
        r = std::from_chars(p, e, x, std::chars_format::general);
    } else {
        return b;
    }
    if (r.ec == std::errc::invalid_argument) return b;
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: rare, so the C conversion settles it on a copy.
        std::string t(b, r.ptr);
        int saved = errno;
        v = cConvert(t, static_cast<T*>(nullptr));
        errno = saved;
        return r.ptr;
    }
    v = neg ? -x : x;
    return r.ptr;
}

// The top bit of every byte of w equal to '.' (exact for every byte).
uint64_t markPoints(uint64_t w) {
    const uint64_t x = w ^ 0x2E2E2E2E2E2E2E2Eu;
    return ~(((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | x) & 0x8080808080808080u;
}

// The usual peak line, as the writers of text spectra write it: "d.d d" or
// "d.d d.d" in [b, e), at least 9 bytes, one blank, an m/z of at most 8
// digits with its point in the first 8 bytes, an intensity of at most 8 bytes
// ending the line. Gives what the general scan gives (both numbers are then
// correctly rounded from the same digits) and true, or false for any other
// line. Both numbers are found from whole words: the m/z from the line's
// first 16 bytes, the intensity from its last 8, each without waiting for the
// other.
bool quickPeakLine(const char* b, const char* e, double& mz, float& intensity) {
    const ptrdiff_t len = e - b;
    if (len < 9) return false;
    // The first 16 bytes, zeros past e.
    const uint64_t w0 = decimal::load8(b);
    const uint64_t w1 =
        len >= 16 ? decimal::load8(b + 8) : decimal::load8(e - 8) >> (8 * (16 - len));
    const uint64_t points = markPoints(w0);
    if (points == 0) return false;
    const int point = std::countr_zero(points) >> 3;  // 0 to 7
    // The digits with the point taken out: the bytes before it, then those
    // after it moved down by one.
    const uint64_t below = (uint64_t{1} << (8 * point)) - 1;
    const uint64_t mzDigits = (w0 & below) | (((w0 >> 8) | (w1 << 56)) & ~below);
    const uint64_t mzMarks = decimal::markNonDigits(mzDigits);
    const int n = mzMarks == 0 ? 8 : std::countr_zero(mzMarks) >> 3;
    if (n <= point) return false;  // a non-digit before the point, or no decimal
    // The m/z text is n digits and the point; a blank must follow it.
    const int blank = n + 1;
    const unsigned after =
        static_cast<unsigned>((blank < 8 ? w0 >> (8 * blank) : w1 >> (8 * (blank - 8))) & 0xff);
    if (after != ' ') return false;

    // The intensity: the rest of the line.
    const int k = static_cast<int>(len) - blank - 1;
    if (k < 1 || k > 8) return false;
    const uint64_t t = decimal::load8(e - 8) >> (8 * (8 - k));  // zeros past e
    uint64_t inDigits = t;
    int digits = k;
    int frac = 0;
    if (const uint64_t inPoints = markPoints(t)) {
        const int at = std::countr_zero(inPoints) >> 3;
        const uint64_t before = (uint64_t{1} << (8 * at)) - 1;
        inDigits = (t & before) | ((t >> 8) & ~before);
        digits = k - 1;
        frac = k - 1 - at;
        if (digits == 0) return false;
    }
    const uint64_t kept = digits == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * digits)) - 1;
    if ((decimal::markNonDigits(inDigits) & kept) != 0) return false;
    float in;
    if (!decimal::quotientToFloat(decimal::digitsValue(inDigits, digits), frac, in)) return false;
    mz = static_cast<double>(decimal::digitsValue(mzDigits, n)) / decimal::kExact10[n - point];
    intensity = in;
    return true;
}

// The usual number, an unsigned plain decimal, inline; everything else
// (signs, hex, "inf", exponents, long texts) out of line.
template <class T>
const char* scanReal(const char* b, const char* e, T& v, const char* lo) {
    if (b < e && isDigit(*b) && !(*b == '0' && e - b >= 2 && (b[1] == 'x' || b[1] == 'X'))) {
        T x;
        if (const char* end = decimal::quickUnsigned(b, e, x, lo)) {
            v = x;
            return end;
        }
    }
    return scanRealFull(b, e, v, lo);
}

template <class T>
T parseReal(std::string_view s, size_t* used) {
    const char* b = s.data();
    const char* e = b + s.size();
    const char* p = b;
    while (p < e && isCSpace(*p)) ++p;
    T v;
    const char* end = scanReal(p, e, v, p);
    if (used != nullptr) *used = end == p ? 0 : static_cast<size_t>(end - b);
    return v;
}

}  // namespace

size_t formatFixed(char* out, double v, int prec) {
    if (prec < 0) prec = 6;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool neg = (bits >> 63) != 0;
    const int bexp = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t frac = bits & ((1ULL << 52) - 1);
    char* p = out;
    if (bexp == 0x7ff) {
        if (neg) *p++ = '-';
        std::memcpy(p, frac != 0 ? "nan" : "inf", 3);
        return static_cast<size_t>(p + 3 - out);
    }
    if (prec > kFastPrecMax) return formatSlow(out, v, prec);
    uint64_t m = bexp == 0 ? frac : frac | (1ULL << 52);
    int e = bexp == 0 ? -1074 : bexp - 1075;
    if (m != 0 && e > 10) return formatSlow(out, v, prec);  // 2^63 and above
    if (neg) *p++ = '-';
    u128 q;
    if (m == 0) {
        q = 0;
    } else if (e >= 0) {
        q = static_cast<u128>(m << e) * kPow10[prec];
    } else {
        const int k = -e;
        const u128 prod = static_cast<u128>(m) * kPow10[prec];
        const uint64_t lo = static_cast<uint64_t>(prod);
        const uint64_t hi = static_cast<uint64_t>(prod >> 64);
        if (k < 64 && (hi >> (k - 1)) == 0) {
            // The usual values (not below 2^-11, scaled below 2^63): the same
            // rounding in 64-bit halves, far fewer instructions than in 128 bits.
            uint64_t q64 = (hi << (64 - k)) | (lo >> k);
            const uint64_t rem = lo & ((uint64_t{1} << k) - 1);
            const uint64_t half = uint64_t{1} << (k - 1);
            // Rounding up is a coin toss for real data: no branch for it.
            q64 +=
                static_cast<uint64_t>(rem > half) | (static_cast<uint64_t>(rem == half) & q64 & 1);
            switch (prec) {
                case 1:
                    return static_cast<size_t>(putScaled64<1>(p, q64) - out);
                case 2:
                    return static_cast<size_t>(putScaled64<2>(p, q64) - out);
                case 4:
                    return static_cast<size_t>(putScaled64<4>(p, q64) - out);
                default:
                    return static_cast<size_t>(putScaled(p, q64, prec) - out);
            }
        }
        if (k >= 118) {
            q = 0;  // prod < 2^117 <= half of 2^k: rounds to 0
        } else {
            q = prod >> k;
            const u128 rem = prod & ((static_cast<u128>(1) << k) - 1);
            const u128 half = static_cast<u128>(1) << (k - 1);
            if (rem > half || (rem == half && (q & 1) != 0)) ++q;
        }
    }
    p = putScaled(p, q, prec);
    return static_cast<size_t>(p - out);
}

size_t formatInt(char* out, int v) {
    auto r = std::to_chars(out, out + 12, v);
    return static_cast<size_t>(r.ptr - out);
}

void writeFixed(OutFile& f, double v, int prec) {
    if (prec > 20) {
        // Long texts only come with many decimals; size the room from printf itself.
        int n = std::snprintf(nullptr, 0, "%.*f", prec, v);
        if (n <= 0) return;
        char* p = f.reserve(static_cast<size_t>(n) + 1);
        std::snprintf(p, static_cast<size_t>(n) + 1, "%.*f", prec, v);
        f.commit(static_cast<size_t>(n));
        return;
    }
    char* p = f.reserve(kFixedMax);
    f.commit(formatFixed(p, v, prec));
}

void writeInt(OutFile& f, int v) {
    char* p = f.reserve(16);
    f.commit(formatInt(p, v));
}

void writePeakLine(OutFile& f, double mz, float intensity, int mzPrec, int intPrec) {
    if (mzPrec == 4 && intPrec == 1) {
        char* const start = f.reserve(kLine41Room);
        if (char* end = putPeakLine41(start, mz, intensity)) {
            f.commit(static_cast<size_t>(end - start));
            return;
        }
    }
    if (mzPrec > 20 || intPrec > 20) {
        char t[kFixedMax];
        size_t tl = formatFixed(t, intensity, intPrec);
        writeFixed(f, mz, mzPrec);
        f.put(' ');
        if (tl > 2 && intPrec > 0 && t[0] == '0')
            f.put('0');
        else if (tl > 2 && intPrec > 0 && t[tl - 1] == '0')
            writeFixed(f, intensity, intPrec - 1);
        else
            writeFixed(f, intensity, intPrec);
        f.put('\n');
        return;
    }
    // Both numbers straight into the output buffer.
    char* const start = f.reserve(2 * kFixedMax + 2);
    char* p = start + formatFixed(start, mz, mzPrec);
    *p++ = ' ';
    size_t tl = formatFixed(p, intensity, intPrec);
    if (tl > 2 && intPrec > 0) {
        if (p[0] == '0') {
            tl = 1;
        } else if (p[tl - 1] == '0') {
            // The text with one decimal fewer is this one without its last
            // digit (and without the point when no decimal is left): the value
            // scaled by 10^intPrec lies within 0.5 of 10j, so scaled by one
            // power less it lies within 0.05 of j and rounds to j.
            --tl;
            if (intPrec == 1) --tl;
        }
    }
    p += tl;
    *p++ = '\n';
    f.commit(static_cast<size_t>(p - start));
}

void writeSearchPeakLines(OutFile& f, const Peak_T* peaks, size_t n, int mzPrec) {
    // The longest float in fixed notation (the least subnormal) has 45
    // decimals after "0.".
    constexpr size_t kIntensityMax = 64;
    for (size_t i = 0; i < n; ++i) {
        writeFixed(f, peaks[i].mz, mzPrec);
        char* const start = f.reserve(kIntensityMax + 2);
        char* p = start;
        *p++ = ' ';
        p = std::to_chars(p, p + kIntensityMax, peaks[i].intensity, std::chars_format::fixed).ptr;
        *p++ = '\n';
        f.commit(static_cast<size_t>(p - start));
    }
}

void writePeakLines(OutFile& f, const Peak_T* peaks, size_t n, int mzPrec, int intPrec) {
    size_t i = 0;
    if (mzPrec == 4 && intPrec == 1) {
        // Lines in batches, with one reservation of the output for each.
        constexpr size_t kBatch = 128;
        while (i < n) {
            const size_t stop = std::min(n, i + kBatch);
            char* const start = f.reserve(kBatch * kLine41Max + (kLine41Room - kLine41Max));
            char* p = start;
            for (; i < stop; i++) {
                char* const end = putPeakLine41(p, peaks[i].mz, peaks[i].intensity);
                if (end == nullptr) break;
                p = end;
            }
            f.commit(static_cast<size_t>(p - start));
            if (i < stop) {
                writePeakLine(f, peaks[i].mz, peaks[i].intensity, mzPrec, intPrec);
                ++i;
            }
        }
        return;
    }
    for (; i < n; i++) writePeakLine(f, peaks[i].mz, peaks[i].intensity, mzPrec, intPrec);
}

void writeHeaderLines(OutFile& f, const MSHeader& h) {
    for (const auto& text : h.header) {
        if (text[0] == '\0') continue;
        // A line read from a binary file may fill its slot without a terminator.
        const size_t n = strnlen(text, sizeof text);
        f.write("H\t", 2);
        f.write(text, n);
        if (text[n - 1] != '\n') f.put('\n');
    }
}

const char* scanDouble(const char* b, const char* e, double& v) {
    return scanReal(b, e, v, b);
}
const char* scanFloat(const char* b, const char* e, float& v) {
    return scanReal(b, e, v, b);
}

namespace {

[[gnu::noinline]] void scanPeakLineFull(const char* b, const char* e, double& mz,
                                        float& intensity) {
    // The whole line may be read: the intensity, usually the last few bytes,
    // is still read as one word.
    const char* p = scanReal(b, e, mz, b);
    while (p < e && (*p == ' ' || *p == '\t')) ++p;
    scanReal(p, e, intensity, b);
}

}  // namespace

void scanPeakLine(const char* b, const char* e, double& mz, float& intensity) {
    if (!quickPeakLine(b, e, mz, intensity)) scanPeakLineFull(b, e, mz, intensity);
}

double parseDouble(std::string_view s, size_t* used) {
    return parseReal<double>(s, used);
}
float parseFloat(std::string_view s, size_t* used) {
    return parseReal<float>(s, used);
}

int parseInt(std::string_view s, size_t* used) {
    const char* b = s.data();
    const char* e = b + s.size();
    const char* p = b;
    while (p < e && isCSpace(*p)) ++p;
    bool neg = false;
    if (p < e && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    if (p == e || !isDigit(*p)) {
        if (used != nullptr) *used = 0;
        return 0;
    }
    const unsigned long long limit = neg ? static_cast<unsigned long long>(LONG_MAX) + 1
                                         : static_cast<unsigned long long>(LONG_MAX);
    unsigned long long acc = 0;
    for (; p < e && isDigit(*p); ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (acc > (limit - d) / 10)
            acc = limit;  // strtol clamps
        else
            acc = acc * 10 + d;
    }
    if (used != nullptr) *used = static_cast<size_t>(p - b);
    long r;
    if (!neg)
        r = static_cast<long>(acc);
    else if (acc == static_cast<unsigned long long>(LONG_MAX) + 1)
        r = LONG_MIN;
    else
        r = -static_cast<long>(acc);
    return static_cast<int>(r);  // modular, as glibc's atoi
}
