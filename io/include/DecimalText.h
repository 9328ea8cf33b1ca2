#pragma once
// The fast path of decimal conversion that the text readers share. Peak and
// peptide fields are short plain decimals ("425.3034", "114.9", "97"): when
// the digits are exact in a double (15 of them at most) and so is the power of
// ten, one division rounds exactly as strtod rounds the text, so the library
// call is skipped. A float is the product with the rounded inverse power,
// unless that lands so near a point half-way between two floats that it might
// round the other way than strtof (see quotientToFloat).
//
// Runs of digits are read eight bytes at a time: the bytes that are digits are
// found with a few word operations, and up to eight of them are turned into
// their value with three multiplications (no loop, no branch per digit).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace decimal {

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Powers of ten exact in a double, up to 1e15, and their inverses rounded.
inline constexpr double kExact10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
inline constexpr double kInverse10[] = {1e-0, 1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                        1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};
inline constexpr uint64_t kPow10u[] = {1,      10,      100,      1000,     10000,
                                       100000, 1000000, 10000000, 100000000};

// Eight bytes from p, the byte at p in the lowest eight bits whatever the
// machine's byte order.
inline uint64_t load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// The top bit of every byte of w that is not a digit, and perhaps of bytes
// above such a byte: the lowest mark, and whether there is any, are exact.
inline uint64_t markNonDigits(uint64_t w) {
    // A digit byte becomes 0..9; anything else 10 or more. Adding 0x76 sets the
    // top bit of the bytes from 10 to 0x7f, the "or" of the byte itself those
    // from 0x80. A carry out of a byte comes only from a marked byte and only
    // spoils the bytes above it.
    const uint64_t x = w ^ 0x3030303030303030u;
    return ((x + 0x7676767676767676u) | x) & 0x8080808080808080u;
}

// How many of the bytes of w (lowest first) are digits before the first one
// that is not: 0 to 8.
inline int digitRun(uint64_t w) {
    return std::countr_zero(markNonDigits(w)) >> 3;
}

// The value of the first n (1 to 8) bytes of w, all digits, read as a decimal
// number; the bytes after them are ignored.
inline uint32_t digitsValue(uint64_t w, int n) {
    // The digits are moved to the top so that the word holds eight digits, the
    // missing ones leading zeros; then neighbours are joined in pairs, pairs in
    // fours and fours in one number.
    uint64_t x = (w ^ 0x3030303030303030u) << (8 * (8 - n));
    x = x * 10 + (x >> 8);
    x = (((x & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((x >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
        32;
    return static_cast<uint32_t>(x);
}

// The low 29 bits of a double's fraction: what rounding it to float drops
// (for doubles in the range of normal floats). 2^28 there is a point half-way
// between two floats.
inline uint64_t belowFloat(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits & 0x1FFFFFFFu;
}

// m / 10^frac (m below 2^53, frac up to 15) rounded to float as strtof rounds
// the text; false for the rare quotient that is left to the general path.
inline bool quotientToFloat(uint64_t m, int frac, float& out) {
    // The product with 10^-frac rounded to double is within two units in the
    // last place (of a double) of the quotient: each of the two roundings errs
    // by at most one half of a unit relative to the value. Unless the product
    // is that close to a point half-way between two floats, the quotient lies
    // on the same side of it and rounds to the same float.
    const double approx = static_cast<double>(m) * kInverse10[frac];
    if (belowFloat(approx) - (0x10000000u - 3) > 6) {
        out = static_cast<float>(approx);
        return true;
    }
    // Close to the middle: the quotient rounded to double. Rounding never steps
    // over a double, and the middle is one (the quotient is at least 1e-15, far
    // from the float subnormals): unless it is the middle itself, the quotient
    // lies on its side. On the middle the rounding to double may have made the tie.
    const double d = static_cast<double>(m) / kExact10[frac];
    if (belowFloat(d) == 0x10000000u) return false;
    out = static_cast<float>(d);
    return true;
}

// Reads the run of digits at p (up to e) into m (m = m * 10^n + digits, modulo
// 2^64; a run that long is refused by the caller by its length). Bytes from lo
// to e may be read: when fewer than eight are left before e, the eight that end
// at e are read, if they start at lo or later.
inline const char* readRun(const char* p, const char* e, const char* lo, uint64_t& m) {
    for (;;) {
        const ptrdiff_t left = e - p;
        uint64_t w;
        if (left >= 8)
            w = load8(p);
        else if (left > 0 && e - lo >= 8)
            w = load8(e - 8) >> (8 * (8 - left));  // zero bytes past e: not digits
        else
            break;
        const int n = digitRun(w);
        if (n == 0) return p;
        m = m * kPow10u[n] + digitsValue(w, n);
        p += n;
        if (n < 8) return p;
    }
    while (p < e && isDigit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    return p;
}

// Reads the digits at p (no sign) with an optional fraction; returns the end
// of the number, or nullptr when the text needs the general path (no digits,
// an exponent, or too many digits). Reads nothing outside [lo, e); lo is at
// most p (bytes before p are only read to make a word, never taken).
template <class T>
const char* quickUnsigned(const char* p, const char* e, T& out, const char* lo) {
    uint64_t m = 0;
    const char* const start = p;
    p = readRun(p, e, lo, m);
    int digits = static_cast<int>(p - start);
    int frac = 0;
    if (p < e && *p == '.') {
        const char* const point = ++p;
        p = readRun(p, e, lo, m);
        frac = static_cast<int>(p - point);
        digits += frac;
    }
    // Up to 15 digits, m is below 10^15 < 2^53: exact in a double.
    if (digits == 0 || digits > 15) return nullptr;
    if (p < e && (*p == 'e' || *p == 'E')) return nullptr;
    if constexpr (sizeof(T) == sizeof(float)) {
        if (!quotientToFloat(m, frac, out)) return nullptr;
    } else {
        out = static_cast<double>(m) / kExact10[frac];
    }
    return p;
}

template <class T>
const char* quickUnsigned(const char* p, const char* e, T& out) {
    return quickUnsigned(p, e, out, p);
}

}  // namespace decimal
