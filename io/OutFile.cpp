#include "OutFile.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kBufferSize = 1 << 18;
constexpr size_t kMemoryStart = 1 << 16;
}  // namespace

OutFile::~OutFile() {
    close();
}

bool OutFile::open(const char* name, bool append) {
    close();
    good = false;
    memory = false;
    if (name == nullptr) return false;
    f = std::fopen(name, append ? "ab" : "wb");
    if (f == nullptr) return false;
    good = true;
    // The buffer is made at the first write that needs it: an output given
    // only blocks larger than it (formatted elsewhere) never makes one.
    if (buf.size() > kBufferSize) buf.resize(kBufferSize);
    len = 0;
    return true;
}

bool OutFile::makeRoom() {
    if (f == nullptr || buf.size() >= kBufferSize) return false;
    buf.resize(kBufferSize);
    return true;
}

void OutFile::openMemory() {
    close();
    memory = true;
    good = true;
    if (buf.size() < kMemoryStart) buf.resize(kMemoryStart);
    len = 0;
}

void OutFile::grow(size_t n) {
    buf.resize(std::max(len + n, 2 * buf.size()));
}

void OutFile::spill() {
    if (memory)
        grow(1);
    else if (!makeRoom())
        flush();
}

void OutFile::flush() {
    if (len == 0) return;
    if (f != nullptr && good && std::fwrite(buf.data(), 1, len, f) != len) good = false;
    len = 0;
}

bool OutFile::close() {
    if (f == nullptr) return good;
    flush();
    if (std::fflush(f) != 0) good = false;
    if (std::fclose(f) != 0) good = false;
    f = nullptr;
    return good;
}

void OutFile::write(const void* data, size_t n) {
    if (n > buf.size() - len) {
        if (memory) {
            grow(n);
            std::memcpy(buf.data() + len, data, n);
            len += n;
            return;
        }
        flush();
        if (n >= kBufferSize) {
            if (f != nullptr && good && std::fwrite(data, 1, n, f) != n) good = false;
            return;
        }
        makeRoom();
        if (n > buf.size() - len) return;  // not open
    }
    std::memcpy(buf.data() + len, data, n);
    len += n;
}

char* OutFile::reserve(size_t n) {
    if (n > buf.size() - len) {
        if (memory) {
            grow(n);
            return buf.data() + len;
        }
        flush();
        makeRoom();
        if (n > buf.size()) buf.resize(n);
    }
    return buf.data() + len;
}
