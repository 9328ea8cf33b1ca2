#pragma once
// The fast path of decimal conversion that the text readers share. Peak and
// peptide fields are short plain decimals ("425.3034", "114.9", "97"): when
// the digits and the power of ten are both exact in T, one division rounds
// exactly as the C conversion rounds the text, so the library call is skipped.

#include <cstdint>

namespace decimal {

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Exact powers of ten: every double up to 1e15 and every float up to 1e10.
inline constexpr double kExact10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
inline constexpr float kExact10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                      1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Reads the digits at p (no sign) with an optional fraction; returns the end
// of the number, or nullptr when the text needs the general path (no digits,
// an exponent, or too many digits).
template <class T>
const char* quickUnsigned(const char* p, const char* e, T& out) {
    uint64_t m = 0;
    const char* const start = p;
    while (p < e && isDigit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    int digits = static_cast<int>(p - start);
    int frac = 0;
    if (p < e && *p == '.') {
        const char* const point = ++p;
        // m may wrap on a long run of digits; such a number is refused below.
        while (p < e && isDigit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
        frac = static_cast<int>(p - point);
        digits += frac;
    }
    if (digits == 0 || digits > 15) return nullptr;
    if (p < e && (*p == 'e' || *p == 'E')) return nullptr;
    if constexpr (sizeof(T) == sizeof(float)) {
        if (m > (uint64_t{1} << 24) || frac > 10) return nullptr;
        out = static_cast<float>(m) / kExact10f[frac];
    } else {
        out = static_cast<double>(m) / kExact10[frac];
    }
    return p;
}

}  // namespace decimal
