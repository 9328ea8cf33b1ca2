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
    ok_ = false;
    memory_ = false;
    if (name == nullptr) return false;
    f_ = std::fopen(name, append ? "ab" : "wb");
    if (f_ == nullptr) return false;
    ok_ = true;
    if (buf_.size() != kBufferSize) buf_.resize(kBufferSize);
    len_ = 0;
    return true;
}

void OutFile::openMemory() {
    close();
    memory_ = true;
    ok_ = true;
    if (buf_.size() < kMemoryStart) buf_.resize(kMemoryStart);
    len_ = 0;
}

void OutFile::grow(size_t n) {
    buf_.resize(std::max(len_ + n, 2 * buf_.size()));
}

void OutFile::spill() {
    if (memory_)
        grow(1);
    else
        flush();
}

void OutFile::flush() {
    if (len_ == 0) return;
    if (f_ != nullptr && ok_ && std::fwrite(buf_.data(), 1, len_, f_) != len_) ok_ = false;
    len_ = 0;
}

bool OutFile::close() {
    if (f_ == nullptr) return ok_;
    flush();
    if (std::fflush(f_) != 0) ok_ = false;
    if (std::fclose(f_) != 0) ok_ = false;
    f_ = nullptr;
    return ok_;
}

void OutFile::write(const void* data, size_t n) {
    if (n > buf_.size() - len_) {
        if (memory_) {
            grow(n);
            std::memcpy(buf_.data() + len_, data, n);
            len_ += n;
            return;
        }
        flush();
        if (n >= buf_.size()) {
            if (f_ != nullptr && ok_ && std::fwrite(data, 1, n, f_) != n) ok_ = false;
            return;
        }
    }
    std::memcpy(buf_.data() + len_, data, n);
    len_ += n;
}

char* OutFile::reserve(size_t n) {
    if (n > buf_.size() - len_) {
        if (memory_) {
            grow(n);
            return buf_.data() + len_;
        }
        flush();
        if (n > buf_.size()) buf_.resize(n);
    }
    return buf_.data() + len_;
}
