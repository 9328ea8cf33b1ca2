/*
 * Buffers a file descriptor so that each read, seek or skip moves one logical position, bufStart_
 * + pos_. The descriptor itself stands at bufStart_ + len_, the end of what is buffered, and every
 * method that touches it keeps that equation true. Data enters through fill(), except for large
 * reads, which go straight to the caller's memory. open() must succeed before anything can be
 * read.
 */
#include "InFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr size_t kBufferSize = 1 << 18;
}

InFile::~InFile() { close(); }

bool InFile::open(const char* name) {
    close();
    if (name == nullptr) return false;
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Opening a directory read-only succeeds, so it has to be turned away here. fd_ is still -1 at
    // this point, so a refused file leaves the object closed.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // Pipes and other streams have no size; seek and progress then see 0.
    size_ = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    bufStart_ = 0;
    pos_ = len_ = 0;
    failed_ = false;
    if (buf_.size() != kBufferSize) buf_.resize(kBufferSize);
    return true;
}

// failed_ is left as it was, so a read error can still be asked about after closing; the next
// successful open() clears it.
void InFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    bufStart_ = 0;
    pos_ = len_ = 0;
}

// Call only when pos_ == len_: whatever is still unread in the buffer is dropped. Adding len_ to
// bufStart_ before zeroing both leaves tell() unchanged.
bool InFile::fill() {
    if (fd_ < 0) return false;
    bufStart_ += static_cast<int64_t>(len_);
    pos_ = len_ = 0;
    for (;;) {
        ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n > 0) {
            len_ = static_cast<size_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        failed_ = true;
        return false;
    }
}

bool InFile::seek(int64_t offset) {
    if (fd_ < 0 || offset < 0 || offset > size_) return false;
    // The buffer's end counts as inside: pos_ becomes len_, and the next read refills from where
    // the descriptor already stands.
    if (offset >= bufStart_ && offset <= bufStart_ + static_cast<int64_t>(len_)) {
        pos_ = static_cast<size_t>(offset - bufStart_);
        return true;
    }
    if (::lseek(fd_, offset, SEEK_SET) < 0) {
        failed_ = true;
        return false;
    }
    bufStart_ = offset;
    pos_ = len_ = 0;
    return true;
}

bool InFile::skip(int64_t n) {
    if (n < 0) return false;
    if (n <= static_cast<int64_t>(len_ - pos_)) {
        pos_ += static_cast<size_t>(n);
        return true;
    }
    // With size 1000 and position 900, skipping 200 gives target 1100: the position stops at 1000
    // and the result is false.
    if (size_ > 0) {
        int64_t target = tell() + n;
        if (target > size_) {
            seek(size_);
            return false;
        }
        return seek(target);
    }
    // Unseekable stream: read through.
    while (n > 0) {
        if (pos_ == len_ && !fill()) return false;
        size_t step = std::min<size_t>(static_cast<size_t>(n), len_ - pos_);
        pos_ += step;
        n -= static_cast<int64_t>(step);
    }
    return true;
}

size_t InFile::read(void* dst, size_t n) {
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < n) {
        if (pos_ == len_) {
            // Large reads bypass the buffer.
            if (n - done >= buf_.size() && fd_ >= 0) {
                bufStart_ += static_cast<int64_t>(len_);
                pos_ = len_ = 0;
                ssize_t r = ::read(fd_, out + done, n - done);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) failed_ = true;
                if (r <= 0) break;
                done += static_cast<size_t>(r);
                bufStart_ += r;
                continue;
            }
            if (!fill()) break;
        }
        size_t step = std::min(n - done, len_ - pos_);
        std::memcpy(out + done, buf_.data() + pos_, step);
        pos_ += step;
        done += step;
    }
    return done;
}

bool InFile::readLine(std::string_view& line, size_t maxKeep) {
    if (pos_ == len_ && !fill()) return false;
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    if (nl != nullptr) {
        size_t n = static_cast<size_t>(static_cast<const char*>(nl) - start);
        line = std::string_view(start, std::min(n, maxKeep));
        pos_ += n + 1;
        return true;
    }
    // The line crosses the end of the buffer: gather what is kept of it, and
    // consume the rest.
    line_.assign(start, std::min(len_ - pos_, maxKeep));
    pos_ = len_;
    while (fill()) {
        start = buf_.data();
        nl = std::memchr(start, '\n', len_);
        size_t n = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - start) : len_;
        if (line_.size() < maxKeep) line_.append(start, std::min(n, maxKeep - line_.size()));
        if (nl != nullptr) {
            pos_ = n + 1;
            line = line_;
            return true;
        }
        pos_ = len_;
    }
    // The input ended without a '\n': what was gathered still counts as a line, also when a read
    // error ended it.
    line = line_;
    return true;
}

void InFile::skipLine() {
    for (;;) {
        if (pos_ == len_ && !fill()) return;
        const void* nl = std::memchr(buf_.data() + pos_, '\n', len_ - pos_);
        if (nl != nullptr) {
            pos_ = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
            return;
        }
        pos_ = len_;
    }
}
