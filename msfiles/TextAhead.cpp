#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <string_view>
#include <utility>

#include "InFile.h"
#include "TextAhead_internal.h"

namespace textahead {

namespace {
std::atomic<uint64_t> parsedCount{0};
}

Options& options() {
    static Options o;
    return o;
}

uint64_t chunksParsed() {
    return parsedCount.load();
}

Reader::Reader(int fd, int64_t from, int64_t size, MSSpectrumType kind, ParseFn parse,
               const Options& opt)
    : fd_(fd),
      size_(size),
      kind_(kind),
      parse_(parse),
      chunkSize_(std::max<size_t>(opt.chunkSize, 1)),
      maxChunkSize_(std::max(opt.maxChunkSize, chunkSize_)),
      next_(from),
      chunks_(
          workers::aheadDepth(chunkSize_), [this](Chunk& c) { return cut(c); },
          [this](Chunk& c) {
              try {
                  parseChunk(c);
              } catch (const std::exception&) {
                  c.failed = true;
              }
          }) {}

Reader::~Reader() {
    chunks_.stop();
    ::close(fd_);
}

namespace {

// How much cut() reads at a time, searching back from a chunk's end.
constexpr int64_t kWindow = int64_t{1} << 16;

// Reads n bytes at offset `at`; false on an error or an end before them.
bool readAt(int fd, char* dst, size_t n, int64_t at) {
    while (n > 0) {
        const ssize_t r = ::pread(fd, dst, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        dst += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

}  // namespace

bool Reader::cut(Chunk& c) {
    const int64_t begin = next_;
    if (begin >= size_) return false;
    int64_t want = static_cast<int64_t>(chunkSize_);
    int64_t searchedTo = begin;  // a cut is a "\nS" with both bytes at or after this
    int64_t end = -1;
    while (end < 0) {
        if (begin + want >= size_) {
            end = size_;  // the rest of the file
            break;
        }
        // The last "\nS" before begin + want, searched back a window at a time
        // (windows overlap by a byte, so that no pair is missed).
        const int64_t stop = begin + want;
        for (int64_t hi = stop; end < 0 && hi > searchedTo + 1;) {
            const int64_t lo = std::max(searchedTo, hi - kWindow);
            window_.resize(static_cast<size_t>(hi - lo));
            if (!readAt(fd_, window_.data(), window_.size(), lo)) {
                return false;  // the caller's own reading meets the trouble
            }
            const size_t j = window_.rfind("\nS");
            if (j != std::string::npos) {
                end = lo + static_cast<int64_t>(j) + 1;
            } else {
                hi = lo + 1;
            }
        }
        if (end >= 0) break;
        // One spectrum longer than a chunk: take as much again, up to a bound
        // beyond which the caller reads it line by line.
        searchedTo = stop - 1;
        want += std::max(static_cast<int64_t>(chunkSize_), want);
        if (want > static_cast<int64_t>(maxChunkSize_)) return false;
    }
    c.begin = begin;
    c.end = end;
    next_ = end;
    return true;
}

void Reader::parseChunk(Chunk& c) const {
    c.data.resize(static_cast<size_t>(c.end - c.begin));
    if (!readAt(fd_, c.data.data(), c.data.size(), c.begin)) {
        c.failed = true;  // the caller reads on by itself and meets the trouble
        return;
    }
    InFile in;
    in.openMemory(std::move(c.data), c.begin);
    while (in.tell() < c.end) {
        Spectrum& s = c.spectra.emplace_back();
        s.setFileType(kind_);
        parse_(in, s);
        c.ends.push_back(in.tell());
    }
    parsedCount.fetch_add(1);
}

bool Reader::next(Spectrum& s, int64_t& end) {
    if (done_) return false;
    if (front_ == nullptr) {
        Chunk* c = nullptr;
        try {
            c = chunks_.next();
        } catch (const std::exception&) {
            c = nullptr;  // no memory for a chunk: nothing more is read ahead
        }
        if (c == nullptr || c->failed || c->spectra.empty()) {
            done_ = true;
            chunks_.stop();
            return false;
        }
        front_ = c;
    }
    Chunk* c = front_;
    // A read keeps what the parser does not set: the scan id and raw filter.
    const int id = s.getScanID();
    char filter[257];
    s.getRawFilter(filter, sizeof filter);
    s = std::move(c->spectra[c->taken]);
    s.setScanID(id);
    s.setRawFilter(filter);
    end = c->ends[c->taken];
    if (++c->taken == c->spectra.size()) front_ = nullptr;
    return true;
}

}  // namespace textahead
