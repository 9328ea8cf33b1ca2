// Decoding the base64 of peak arrays (mzXML, mzData, mzML), as the XML readers
// do it for every spectrum: an array of 250 peaks (4 KB of base64 for 64-bit
// pairs) and a long one of 1 MiB, without line breaks as writers give them,
// and with a line break every 76 characters.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "RampFile_internal.h"

namespace {

std::string encoded(size_t bytes, bool lines) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(5);
    std::string out;
    for (size_t i = 0; i < bytes / 3 * 4; i++) {
        out += a[rng() % 64];
        if (lines && i % 76 == 75) out += '\n';
    }
    return out;
}

// The decoder as it was before its table of shifted values, for comparison.
bool previousDecode(std::string_view text, std::string& out) {
    static const signed char* table = [] {
        static signed char t[256];
        std::memset(t, -1, sizeof t);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(a[i])] = static_cast<signed char>(i);
        t[static_cast<unsigned char>(' ')] = t[static_cast<unsigned char>('\t')] = -2;
        t[static_cast<unsigned char>('\n')] = t[static_cast<unsigned char>('\r')] = -2;
        t[static_cast<unsigned char>('=')] = -3;
        return t;
    }();
    out.resize(text.size() / 4 * 3 + 3);
    unsigned char* start = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* o = start;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    uint32_t acc = 0;
    int bits = 0;     // valid bits in acc
    int chars = 0;    // alphabet characters in the current quantum
    int padding = 0;  // '=' seen
    while (p < end) {
        if (chars == 0 && padding == 0) {
            // Whole quanta without whitespace, the usual case, four at a time.
            while (end - p >= 4) {
                int a = table[p[0]], b = table[p[1]], c = table[p[2]], d = table[p[3]];
                if ((a | b | c | d) < 0) break;
                uint32_t v = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                             (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
                o[0] = static_cast<unsigned char>(v >> 16);
                o[1] = static_cast<unsigned char>(v >> 8);
                o[2] = static_cast<unsigned char>(v);
                o += 3;
                p += 4;
            }
            if (p == end) break;
        }
        int v = table[*p++];
        if (v >= 0) {
            if (padding != 0) return false;  // data after padding
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            chars = (chars + 1) & 3;
            if (bits >= 8) {
                bits -= 8;
                *o++ = static_cast<unsigned char>((acc >> bits) & 0xFF);
            }
        } else if (v == -2) {
            continue;
        } else if (v == -3) {
            ++padding;
            if (padding > 2) return false;
        } else {
            return false;
        }
    }
    out.resize(static_cast<size_t>(o - start));
    // A lone final character holds only 6 bits: not a byte.
    if (chars == 1) return false;
    if (padding != 0 && (chars + padding) % 4 != 0) return false;
    return true;
}

template <bool (*decode)(std::string_view, std::string&)>
void BM_Base64(benchmark::State& state) {
    const std::string text = encoded(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    std::string out;
    for (auto _ : state) {
        bool ok = decode(text, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64<decodeBase64>)->Args({4000, 0})->Args({1 << 20, 0})->Args({1 << 20, 1});
BENCHMARK(BM_Base64<previousDecode>)->Args({4000, 0})->Args({1 << 20, 0})->Args({1 << 20, 1});

}  // namespace
