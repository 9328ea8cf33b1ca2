#include "InFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {
constexpr size_t kBufferSize = 1 << 18;

// gzip input: each fill inflates kGzChunk bytes behind up to kGzHistory bytes
// kept from before, so short backward seeks (a parser going back to the start
// of the record it has just read ahead of) cost nothing.
constexpr size_t kGzHistory = 1 << 19;
constexpr size_t kGzChunk = 1 << 19;
constexpr size_t kGzInput = 1 << 18;
constexpr int64_t kGzPointStep = int64_t{1} << 24;

bool endsWithGz(const char* name) {
    size_t n = std::strlen(name);
    return n >= 3 && std::memcmp(name + n - 3, ".gz", 3) == 0;
}

ssize_t readAt(int fd, void* dst, size_t n, int64_t offset) {
    for (;;) {
        ssize_t r = ::pread(fd, dst, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}
ssize_t readStream(int fd, void* dst, size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, dst, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}
}  // namespace

// State of the gzip decoder. An access point is a copy of the inflate state
// taken in the middle of a member, with the offsets of input and output at that
// moment; inflating on from it with the input from that offset gives the same
// output as the first time.
struct InFile::Gz {
    struct Point {
        int64_t out = 0;
        int64_t in = 0;
        z_stream state{};
        ~Point() { inflateEnd(&state); }
    };

    z_stream strm{};
    bool live = false;
    int64_t inPos = 0;       // file offset of the next compressed byte to read
    bool memberEnd = false;  // a member has ended; more input starts another one
    bool ended = false;      // the data has ended cleanly
    std::vector<unsigned char> in = std::vector<unsigned char>(kGzInput);
    std::vector<std::unique_ptr<Point>> points;  // by increasing out
    std::string error;

    ~Gz() {
        if (live) inflateEnd(&strm);
    }
    bool restart() {
        if (live) inflateEnd(&strm);
        strm = z_stream{};
        live = inflateInit2(&strm, 15 + 16) == Z_OK;
        inPos = 0;
        memberEnd = ended = false;
        return live;
    }
    bool restore(const Point& p) {
        if (live) inflateEnd(&strm);
        strm = z_stream{};
        live = inflateCopy(&strm, const_cast<z_stream*>(&p.state)) == Z_OK;
        strm.next_in = in.data();
        strm.avail_in = 0;
        inPos = p.in;
        memberEnd = ended = false;
        return live;
    }
};

InFile::InFile() = default;

InFile::~InFile() {
    close();
}

bool InFile::open(const char* name) {
    close();
    if (name == nullptr) return false;
    // A FIFO without a writer does not hold the open up; reads wait as usual.
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // Pipes and other streams have no size; seek and progress then see 0.
    size_ = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    diskSize_ = size_;
    regular_ = S_ISREG(st.st_mode);
    seekPending_ = false;
    bufStart_ = 0;
    pos_ = len_ = 0;
    failed_ = false;
    shrank_ = false;
    crLines_ = false;
    lastByte_ = EOF;
    if (endsWithGz(name)) {
        gz_ = std::make_unique<Gz>();
        if (!gz_->restart()) {
            close();
            return false;
        }
        size_ = -1;
        if (buf_.size() != kGzHistory + kGzChunk) buf_.resize(kGzHistory + kGzChunk);
    } else if (buf_.size() != kBufferSize) {
        buf_.resize(kBufferSize);
    }
    return true;
}

void InFile::openMemory(std::string data, int64_t base) {
    close();
    buf_ = std::move(data);
    size_ = diskSize_ = base + static_cast<int64_t>(buf_.size());
    bufStart_ = base;
    pos_ = 0;
    len_ = buf_.size();
    failed_ = false;
}

void InFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    diskSize_ = 0;
    bufStart_ = 0;
    pos_ = len_ = 0;
    regular_ = seekPending_ = false;
    gz_.reset();
}

const char* InFile::errorText() const {
    if (gz_ != nullptr && !gz_->error.empty()) return gz_->error.c_str();
    if (shrank_) return "the file ended before the size it had when opened";
    return "read error";
}

void InFile::checkWholeAtEnd() {
    if (!regular_ || failed_) return;
    // The end came before the size seen at opening, or the file is smaller
    // now: it was cut while being read.
    struct stat st;
    bool smaller = ::fstat(fd_, &st) == 0 && static_cast<int64_t>(st.st_size) < diskSize_;
    if (bufStart_ + static_cast<int64_t>(len_) < diskSize_ || smaller) {
        shrank_ = true;
        failed_ = true;
    }
}

bool InFile::endsWithoutLineEnd() {
    if (fd_ < 0 || (diskSize_ == 0 && regular_)) return false;
    int last = lastByte_;
    if (regular_ && gz_ == nullptr) {
        unsigned char c = 0;
        if (readAt(fd_, &c, 1, diskSize_ - 1) != 1) return false;
        last = c;
    }
    if (last == EOF) return false;  // nothing was read
    return last != '\n' && !(crLines_ && last == '\r');
}

void InFile::readCrAsLineEnd() {
    if (fd_ < 0 || bufStart_ != 0 || pos_ != 0) return;
    if (len_ == 0 && !fill()) return;
    std::string_view first(buf_.data(), len_);
    if (first.find('\n') != std::string_view::npos || first.find('\r') == std::string_view::npos)
        return;
    // Only a file without any line feed is read this way.
    if (regular_ && gz_ == nullptr) {
        std::vector<char> chunk(1 << 16);
        for (int64_t at = static_cast<int64_t>(len_); at < diskSize_;) {
            ssize_t n = readAt(fd_, chunk.data(), chunk.size(), at);
            if (n <= 0) break;
            if (std::memchr(chunk.data(), '\n', static_cast<size_t>(n)) != nullptr) return;
            at += n;
        }
    }
    crLines_ = true;
    std::replace(buf_.begin(), buf_.begin() + len_, '\r', '\n');
}

int64_t InFile::progressTell() const {
    if (gz_ == nullptr) return tell();
    // The compressed bytes inflated so far, scaled back from how far the
    // read-ahead got to what has been consumed.
    double in = static_cast<double>(gz_->inPos - static_cast<int64_t>(gz_->strm.avail_in));
    int64_t out = bufStart_ + static_cast<int64_t>(len_);
    if (out <= 0 || (gz_->ended && tell() == out)) return static_cast<int64_t>(in);
    return static_cast<int64_t>(in * static_cast<double>(tell()) / static_cast<double>(out));
}

int64_t InFile::size() {
    if (size_ < 0 && gz_ != nullptr) {
        // Inflate to the end once; the access points laid on the way make the
        // way back cheap.
        int64_t at = tell();
        seekGz(INT64_MAX);
        if (size_ < 0) size_ = bufStart_ + static_cast<int64_t>(len_);
        seekGz(at);
    }
    return size_;
}

bool InFile::fill() {
    if (fd_ < 0) return false;
    if (gz_ != nullptr) return fillGz();
    bufStart_ += static_cast<int64_t>(len_);
    pos_ = len_ = 0;
    if (!applySeek()) return false;
    for (;;) {
        ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n > 0) {
            len_ = static_cast<size_t>(n);
            if (crLines_) std::replace(buf_.begin(), buf_.begin() + n, '\r', '\n');
            lastByte_ = static_cast<unsigned char>(buf_[len_ - 1]);
            return true;
        }
        if (n == 0) {
            checkWholeAtEnd();
            return false;
        }
        if (errno == EINTR) continue;
        failed_ = true;
        return false;
    }
}

bool InFile::fillGz() {
    Gz& g = *gz_;
    if (g.ended || failed_) return false;
    // Keep the tail of what was read as history in front of the new data.
    size_t keep = std::min(len_, kGzHistory);
    if (keep < len_) std::memmove(buf_.data(), buf_.data() + (len_ - keep), keep);
    bufStart_ += static_cast<int64_t>(len_ - keep);
    pos_ = len_ = keep;

    z_stream& s = g.strm;
    s.next_out = reinterpret_cast<Bytef*>(buf_.data() + len_);
    s.avail_out = static_cast<uInt>(buf_.size() - len_);
    auto fail = [&](const std::string& why) {
        g.error = "damaged gzip data (" + why + ")";
        failed_ = true;
    };
    while (s.avail_out > 0 && !failed_) {
        if (s.avail_in == 0) {
            // A pipe is read as it comes; it has no offsets to read at.
            ssize_t n = regular_ ? readAt(fd_, g.in.data(), g.in.size(), g.inPos)
                                 : readStream(fd_, g.in.data(), g.in.size());
            if (n < 0) {
                g.error = "read error";
                failed_ = true;
                break;
            }
            if (n == 0) {
                if (g.memberEnd) {
                    g.ended = true;
                } else {
                    fail(g.inPos == 0 ? "empty file" : "cut short");
                }
                break;
            }
            g.inPos += n;
            s.next_in = g.in.data();
            s.avail_in = static_cast<uInt>(n);
        }
        if (g.memberEnd) {
            // Another member follows; anything else after a member is damage too.
            if (inflateReset(&s) != Z_OK) {
                fail("inflateReset");
                break;
            }
            g.memberEnd = false;
        }
        int rc = inflate(&s, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            g.memberEnd = true;
        } else if (rc == Z_BUF_ERROR && s.avail_in == 0) {
            continue;
        } else if (rc != Z_OK) {
            fail(s.msg != nullptr ? s.msg : "inflate error");
        }
    }
    size_t produced = buf_.size() - len_ - s.avail_out;
    if (crLines_) std::replace(buf_.begin() + len_, buf_.begin() + len_ + produced, '\r', '\n');
    len_ += produced;
    if (produced > 0) lastByte_ = static_cast<unsigned char>(buf_[len_ - 1]);
    int64_t out = bufStart_ + static_cast<int64_t>(len_);
    if (g.ended && !failed_) size_ = out;
    if (!g.memberEnd && !g.ended && !failed_ &&
        out >= (g.points.empty() ? 0 : g.points.back()->out) + kGzPointStep) {
        auto p = std::make_unique<Gz::Point>();
        if (inflateCopy(&p->state, &s) == Z_OK) {
            p->out = out;
            p->in = g.inPos - static_cast<int64_t>(s.avail_in);
            g.points.push_back(std::move(p));
        }
    }
    return produced > 0;
}

bool InFile::seekGz(int64_t offset) {
    if (offset < 0) return false;
    if (offset >= bufStart_ && offset <= bufStart_ + static_cast<int64_t>(len_)) {
        pos_ = static_cast<size_t>(offset - bufStart_);
        return true;
    }
    Gz& g = *gz_;
    if (offset < bufStart_) {
        const Gz::Point* best = nullptr;
        for (const auto& p : g.points) {
            if (p->out > offset) break;
            best = p.get();
        }
        if (!(best != nullptr ? g.restore(*best) : g.restart())) {
            g.error = "out of memory";
            failed_ = true;
            return false;
        }
        // Damage found farther on is found again when reading gets there.
        failed_ = false;
        bufStart_ = best != nullptr ? best->out : 0;
        pos_ = len_ = 0;
    }
    while (bufStart_ + static_cast<int64_t>(len_) < offset) {
        pos_ = len_;
        if (!fill()) {
            pos_ = len_;
            return false;
        }
    }
    pos_ = static_cast<size_t>(offset - bufStart_);
    return true;
}

bool InFile::seek(int64_t offset) {
    if (fd_ < 0) return false;
    if (gz_ != nullptr) return seekGz(offset);
    if (offset < 0 || offset > size_) return false;
    if (offset >= bufStart_ && offset <= bufStart_ + static_cast<int64_t>(len_)) {
        pos_ = static_cast<size_t>(offset - bufStart_);
        return true;
    }
    if (regular_) {
        // A reader that moves on from spectrum to spectrum without reading
        // (the read-ahead hands them out) would otherwise make a system call
        // for each; the file offset is set when the next read needs it.
        seekPending_ = true;
    } else if (::lseek(fd_, offset, SEEK_SET) < 0) {
        failed_ = true;
        return false;
    }
    bufStart_ = offset;
    pos_ = len_ = 0;
    return true;
}

bool InFile::applySeek() {
    if (!seekPending_) return true;
    if (::lseek(fd_, bufStart_, SEEK_SET) < 0) {
        failed_ = true;
        return false;
    }
    seekPending_ = false;
    return true;
}

bool InFile::skip(int64_t n) {
    if (n < 0) return false;
    if (n <= static_cast<int64_t>(len_ - pos_)) {
        pos_ += static_cast<size_t>(n);
        return true;
    }
    if (gz_ != nullptr) return n <= INT64_MAX - tell() && seekGz(tell() + n);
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

std::string_view InFile::lookAhead(size_t n) {
    if (fd_ >= 0 && gz_ == nullptr && !regular_) {
        // A stream gives what it has: read on behind the buffered bytes.
        if (pos_ > 0 && len_ - pos_ < n) {
            std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
            bufStart_ += static_cast<int64_t>(pos_);
            len_ -= pos_;
            pos_ = 0;
        }
        n = std::min(n, buf_.size());
        while (len_ < n) {
            ssize_t r = ::read(fd_, buf_.data() + len_, buf_.size() - len_);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) failed_ = true;
            if (r <= 0) break;
            if (crLines_) std::replace(buf_.begin() + len_, buf_.begin() + len_ + r, '\r', '\n');
            len_ += static_cast<size_t>(r);
            lastByte_ = static_cast<unsigned char>(buf_[len_ - 1]);
        }
    } else if (pos_ == len_) {
        fill();
    }
    return {buf_.data() + pos_, std::min(n, len_ - pos_)};
}

size_t InFile::read(void* dst, size_t n) {
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < n) {
        if (pos_ == len_) {
            // Large reads bypass the buffer.
            if (n - done >= buf_.size() && fd_ >= 0 && gz_ == nullptr) {
                bufStart_ += static_cast<int64_t>(len_);
                pos_ = len_ = 0;
                if (!applySeek()) break;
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
        start = buf_.data() + pos_;
        size_t avail = len_ - pos_;
        nl = std::memchr(start, '\n', avail);
        size_t n =
            nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - start) : avail;
        if (line_.size() < maxKeep) line_.append(start, std::min(n, maxKeep - line_.size()));
        if (nl != nullptr) {
            pos_ += n + 1;
            line = line_;
            return true;
        }
        pos_ = len_;
    }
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
