/*
 * Compresses a string in memory with a single zlib deflate call and returns an empty string when
 * that fails.
 */
#pragma once
// Test inputs in gzip form: `content` as one gzip member, made in memory.

#include <zlib.h>

#include <string>

inline std::string gzipped(const std::string& content, int level = 6) {
    z_stream s{};
    // 15 selects the largest window, and the added 16 makes zlib write a gzip header and trailer.
    if (deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // Asked after deflateInit2 because the bound depends on its settings; this much room lets one
    // Z_FINISH call complete.
    std::string out(deflateBound(&s, static_cast<uLong>(content.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    s.avail_in = static_cast<uInt>(content.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&s, Z_FINISH);
    out.resize(done == Z_STREAM_END ? s.total_out : 0);
    deflateEnd(&s);
    return out;
}
