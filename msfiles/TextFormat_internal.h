#pragma once
// Number parsing and formatting shared by the text, MGF and binary writers.
// Every formatter gives exactly the text of the printf format it names; every
// parser gives exactly what the C conversion it names gives on the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MSObject.h"
#include "OutFile.h"

// Longest text formatFixed can produce for a finite double with up to 20 decimals,
// or for "inf"/"nan" and their signs.
constexpr size_t kFixedMax = 350;

// printf("%.*f", prec, v) into out (room for kFixedMax); returns its length. No NUL.
// A negative prec means 6, as in printf. Exact for prec up to 20; a longer text
// (only possible with more decimals) is cut to kFixedMax characters.
size_t formatFixed(char* out, double v, int prec);

// x / 10^P for a 32-bit x as a multiplication and a shift (the constants the
// compiler itself uses; exact for every x, which a test checks at the largest
// remainder of every quotient). Left to itself the compiler may use the
// divide instruction in the formatter, several times slower.
template <int P>
uint32_t divPow10(uint32_t x) {
    static_assert(P == 1 || P == 2 || P == 4);
    constexpr uint64_t kMagic = P == 1 ? 0xCCCCCCCDull : P == 2 ? 0x51EB851Full : 0xD1B71759ull;
    constexpr int kShift = P == 1 ? 35 : P == 2 ? 37 : 45;
    return static_cast<uint32_t>((x * kMagic) >> kShift);
}
// printf("%d", v).
size_t formatInt(char* out, int v);

// Both exact for any precision.
void writeFixed(OutFile& f, double v, int prec);
void writeInt(OutFile& f, int v);

// One peak line of the text and MGF formats, "%.*f %.*f\n" with the intensity rules:
// an intensity text longer than 2 characters (with intPrec above 0) that begins
// with '0' is written as the digit 0; one that ends with '0' is written with one
// decimal fewer.
void writePeakLine(OutFile& f, double mz, float intensity, int mzPrec, int intPrec);
// The lines of peaks[0, n), each as writePeakLine writes it.
void writePeakLines(OutFile& f, const Peak_T* peaks, size_t n, int mzPrec, int intPrec);
// The peak lines of search-style MGF blocks: the m/z as "%.*f" with mzPrec
// decimals, then the intensity as the shortest decimal text without exponent
// that reads back as the same float (std::to_chars, fixed): 0.4 stays 0.4, a
// weak peak is not written as 0.
void writeSearchPeakLines(OutFile& f, const Peak_T* peaks, size_t n, int mzPrec);

// The H lines of a whole-file text write: "H\t", the text and a newline (unless the
// text ends with one) for every header line that is not empty, in order.
void writeHeaderLines(OutFile& f, const MSHeader& h);

// The C conversions on text that need not end in a NUL: each skips leading white
// space (isspace in the C locale), reads the longest leading number and gives 0
// when there is none. *used (when given) receives the count of characters read,
// white space included, or 0 when no number was found.
//   parseDouble: strtod (decimal, hex "0x", "inf"/"infinity", "nan"/"nan(...)";
//                out-of-range values give +-HUGE_VAL or the underflowed result)
//   parseFloat:  strtof, rounded straight from the text to float
//   parseInt:    atoi as glibc does it: strtol base 10, clamped to the range of
//                long, then converted to int
double parseDouble(std::string_view s, size_t* used = nullptr);
float parseFloat(std::string_view s, size_t* used = nullptr);
int parseInt(std::string_view s, size_t* used = nullptr);

// The same, from b with no white space skipped; return the end of the number
// (b itself when there is none, v then 0).
const char* scanDouble(const char* b, const char* e, double& v);
const char* scanFloat(const char* b, const char* e, float& v);

// A peak line "m/z intensity" in [b, e): m/z by scanDouble at b, then, past
// blanks and tabs, the intensity by scanFloat (0 when there is none).
void scanPeakLine(const char* b, const char* e, double& mz, float& intensity);
