// What the XML readers share (see XmlFile_internal.h).

#include <bit>
#include <cstring>

#include "XmlFile_internal.h"
#include "XmlText_internal.h"

using xmltext::isSpace;

void clearScanHeader(ScanHeaderStruct& h) {
    h.scanNum = -1;
    h.msLevel = 0;
    h.peaksCount = 0;
    h.retentionTime = 0;
    h.precursorMz = 0;
    h.precursorCharge = 0;
    h.activationMethod[0] = '\0';
}

namespace {

// The value of each base64 character shifted to its place in a quantum, one
// table for each of the four places; any other byte has bit 31 set, so one
// test on the four values or-ed together finds it.
struct Base64Tables {
    uint32_t at[4][256];
    signed char value[256];  // 0..63, -2 whitespace, -3 '=', -1 anything else
    Base64Tables() {
        std::memset(value, -1, sizeof value);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(a[i])] = static_cast<signed char>(i);
        value[static_cast<unsigned char>(' ')] = value[static_cast<unsigned char>('\t')] = -2;
        value[static_cast<unsigned char>('\n')] = value[static_cast<unsigned char>('\r')] = -2;
        value[static_cast<unsigned char>('=')] = -3;
        for (int c = 0; c < 256; ++c) {
            const int v = value[c];
            for (int k = 0; k < 4; ++k)
                at[k][c] = v < 0 ? 0x80000000u : static_cast<uint32_t>(v) << (18 - 6 * k);
        }
    }
};

const Base64Tables& base64Tables() {
    static const Base64Tables t;
    return t;
}

inline uint32_t quantum(const Base64Tables& t, const unsigned char* p) {
    return t.at[0][p[0]] | t.at[1][p[1]] | t.at[2][p[2]] | t.at[3][p[3]];
}

// The 24 bits of a quantum as 3 bytes, written as 4 (the 4th is written over
// by the next quantum or cut off at the end).
inline void store3(unsigned char* o, uint32_t v) {
    uint32_t be = v << 8;
    if constexpr (std::endian::native == std::endian::little) be = __builtin_bswap32(be);
    std::memcpy(o, &be, 4);
}

}  // namespace

bool decodeBase64(std::string_view text, std::string& out) {
    const Base64Tables& t = base64Tables();
    const signed char* table = t.value;
    // Room for one byte more than the data can give: store3 writes 4.
    out.resize(text.size() / 4 * 3 + 4);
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
            // Whole quanta without whitespace, the usual case: two at a time,
            // then one.
            while (end - p >= 8) {
                const uint32_t a = quantum(t, p), b = quantum(t, p + 4);
                if (((a | b) & 0x80000000u) != 0) break;
                store3(o, a);
                store3(o + 3, b);
                o += 6;
                p += 8;
            }
            while (end - p >= 4) {
                const uint32_t a = quantum(t, p);
                if ((a & 0x80000000u) != 0) break;
                store3(o, a);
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

bool tagAttribute(std::string_view tag, std::string_view name, std::string_view& value) {
    size_t i = 0;
    // Skip "<name" (or "<?xml").
    while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
    while (i < tag.size()) {
        while (i < tag.size() && isSpace(tag[i])) ++i;
        size_t ns = i;
        while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '>' &&
               tag[i] != '/')
            ++i;
        std::string_view attrName = tag.substr(ns, i - ns);
        while (i < tag.size() && isSpace(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') {
            if (attrName.empty()) ++i;  // stray '/', '>' or '?'
            continue;
        }
        ++i;
        while (i < tag.size() && isSpace(tag[i])) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return false;
        char q = tag[i++];
        size_t vs = i;
        while (i < tag.size() && tag[i] != q) ++i;
        if (i >= tag.size()) return false;
        if (attrName == name) {
            value = tag.substr(vs, i - vs);
            return true;
        }
        ++i;
    }
    return false;
}
