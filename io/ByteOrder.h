#pragma once
// Fixed byte-order loads and stores of the file formats' binary fields, the
// same whatever the host's byte order. The shifts are recognised by the
// compiler and become plain loads and stores (with a byte swap where needed).

#include <cstdint>
#include <cstring>

inline uint32_t loadLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t loadLE64(const unsigned char* p) {
    return static_cast<uint64_t>(loadLE32(p)) | (static_cast<uint64_t>(loadLE32(p + 4)) << 32);
}
inline uint32_t loadBE32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t loadBE64(const unsigned char* p) {
    return (static_cast<uint64_t>(loadBE32(p)) << 32) | static_cast<uint64_t>(loadBE32(p + 4));
}

inline void storeLE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline void storeLE64(unsigned char* p, uint64_t v) {
    storeLE32(p, static_cast<uint32_t>(v));
    storeLE32(p + 4, static_cast<uint32_t>(v >> 32));
}
