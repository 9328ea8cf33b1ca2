#include "TextFormat_internal.h"

#include <cstdio>
#include <cstring>

size_t formatFixed(char* out, double v, int prec) {
    char buf[kFixedMax + 1];
    int n = std::snprintf(buf, sizeof buf, "%.*f", prec, v);
    if (n < 0) return 0;
    size_t len = static_cast<size_t>(n) < kFixedMax ? static_cast<size_t>(n) : kFixedMax;
    std::memcpy(out, buf, len);
    return len;
}

size_t formatInt(char* out, int v) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%d", v);
    std::memcpy(out, buf, static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

void writeFixed(OutFile& f, double v, int prec) {
    char* p = f.reserve(kFixedMax);
    f.commit(formatFixed(p, v, prec));
}

void writeInt(OutFile& f, int v) {
    char* p = f.reserve(16);
    f.commit(formatInt(p, v));
}

void writePeakLine(OutFile& f, double mz, float intensity, int mzPrec, int intPrec) {
    char t[kFixedMax];
    size_t tl = formatFixed(t, intensity, intPrec);
    writeFixed(f, mz, mzPrec);
    f.put(' ');
    if (tl > 2 && intPrec > 0) {
        if (t[0] == '0') {
            f.put('0');
        } else if (t[tl - 1] == '0') {
            writeFixed(f, intensity, intPrec - 1);
        } else {
            f.write(t, tl);
        }
    } else {
        f.write(t, tl);
    }
    f.put('\n');
}
