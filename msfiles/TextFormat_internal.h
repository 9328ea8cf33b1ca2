#pragma once
// Number parsing and formatting shared by the text, MGF and binary writers.
// Every formatter gives exactly the text of the printf format it names.

#include <cstddef>

#include "OutFile.h"

// Longest text formatFixed can produce for a finite double with up to 20 decimals,
// or for "inf"/"nan" and their signs.
constexpr size_t kFixedMax = 350;

// printf("%.*f", prec, v) into out (room for kFixedMax); returns its length. No NUL.
size_t formatFixed(char* out, double v, int prec);
// printf("%d", v).
size_t formatInt(char* out, int v);

void writeFixed(OutFile& f, double v, int prec);
void writeInt(OutFile& f, int v);

// One peak line of the text and MGF formats, "%.*f %.*f\n" with the intensity rules:
// an intensity text longer than 2 characters (with intPrec above 0) that begins
// with '0' is written as the digit 0; one that ends with '0' is written with one
// decimal fewer.
void writePeakLine(OutFile& f, double mz, float intensity, int mzPrec, int intPrec);
