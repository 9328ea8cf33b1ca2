#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <string_view>
#include <utility>

#include "InFile.h"
#include "TextAhead_internal.h"
#include "ThreadBudget.h"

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
      pendingAt_(from),
      readPos_(from),
      chunks_(
          2 * static_cast<size_t>(threads::budget()), [this](Chunk& c) { return cut(c); },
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

bool Reader::cut(Chunk& c) {
    if (pending_.empty() && readPos_ >= size_) return false;
    std::string data = std::move(pending_);
    pending_ = std::string();
    size_t want = chunkSize_;
    size_t searched = 0;  // data before this holds no cut
    size_t at = 0;
    for (;;) {
        while (data.size() < want && readPos_ < size_) {
            const size_t old = data.size();
            const size_t n = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(want - old), size_ - readPos_));
            data.resize(old + n);
            ssize_t r = ::pread(fd_, data.data() + old, n, static_cast<off_t>(readPos_));
            if (r < 0 && errno == EINTR) {
                data.resize(old);
                continue;
            }
            if (r <= 0) return false;  // the caller's own reading meets the trouble
            data.resize(old + static_cast<size_t>(r));
            readPos_ += r;
        }
        if (readPos_ >= size_) {
            at = data.size();
            break;
        }
        size_t j = std::string_view(data).substr(searched).rfind("\nS");
        if (j != std::string_view::npos) {
            at = searched + j + 1;
            break;
        }
        // One spectrum longer than a chunk: take as much again, up to a bound
        // beyond which the caller reads it line by line.
        searched = data.size() - 1;
        want = data.size() + std::max(chunkSize_, data.size());
        if (want > maxChunkSize_) return false;
    }
    pending_.assign(data, at, std::string::npos);
    data.resize(at);
    c.begin = pendingAt_;
    pendingAt_ += static_cast<int64_t>(at);
    c.data = std::move(data);
    return true;
}

void Reader::parseChunk(Chunk& c) const {
    const int64_t end = c.begin + static_cast<int64_t>(c.data.size());
    InFile in;
    in.openMemory(std::move(c.data), c.begin);
    while (in.tell() < end) {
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
