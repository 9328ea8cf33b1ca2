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
    : fileDesc(fd),
      fileSize(size),
      spectrumKind(kind),
      parseFn(parse),
      chunkSize(std::max<size_t>(opt.chunkSize, 1)),
      maxChunkSize(std::max(opt.maxChunkSize, chunkSize)),
      nextChunk(from),
      chunks(
          workers::aheadDepth(chunkSize), [this](Chunk& c) { return cut(c); },
          [this](Chunk& c) {
              try {
                  parseChunk(c);
              } catch (const std::exception&) {
                  c.failed = true;
              }
          }) {}

Reader::~Reader() {
    chunks.stop();
    ::close(fileDesc);
}

namespace {

// How much cut() reads at a time, searching back from a chunk's end (a few
// spectra's worth: the cut is almost always in the first window).
constexpr int64_t kWindow = int64_t{1} << 13;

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
    const int64_t begin = nextChunk;
    if (begin >= fileSize) return false;
    int64_t want = static_cast<int64_t>(chunkSize);
    int64_t searchedTo = begin;  // a cut is a "\nS" with both bytes at or after this
    int64_t end = -1;
    while (end < 0) {
        if (begin + want >= fileSize) {
            end = fileSize;  // the rest of the file
            break;
        }
        // The last "\nS" before begin + want, searched back a window at a time
        // (windows overlap by a byte, so that no pair is missed).
        const int64_t stop = begin + want;
        for (int64_t hi = stop; end < 0 && hi > searchedTo + 1;) {
            const int64_t lo = std::max(searchedTo, hi - kWindow);
            window.resize(static_cast<size_t>(hi - lo));
            if (!readAt(fileDesc, window.data(), window.size(), lo)) {
                return false;  // the caller's own reading meets the trouble
            }
            const size_t j = window.rfind("\nS");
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
        want += std::max(static_cast<int64_t>(chunkSize), want);
        if (want > static_cast<int64_t>(maxChunkSize)) return false;
    }
    c.begin = begin;
    c.end = end;
    nextChunk = end;
    return true;
}

std::string Reader::takeRoom() const {
    std::lock_guard<std::mutex> lk(roomMutex);
    if (rooms.empty()) return std::string();
    std::string room = std::move(rooms.back());
    rooms.pop_back();
    return room;
}

void Reader::giveRoom(std::string room) const {
    std::lock_guard<std::mutex> lk(roomMutex);
    // As many as chunks are ever in hand at once.
    if (rooms.size() <= chunks.depth()) rooms.push_back(std::move(room));
}

void Reader::parseChunk(Chunk& c) const {
    std::string data = takeRoom();
    data.resize(static_cast<size_t>(c.end - c.begin));
    if (!readAt(fileDesc, data.data(), data.size(), c.begin)) {
        c.failed = true;  // the caller reads on by itself and meets the trouble
        giveRoom(std::move(data));
        return;
    }
    InFile in;
    in.openMemory(std::move(data), c.begin);
    while (in.tell() < c.end) {
        Spectrum& s = c.spectra.emplace_back();
        s.setFileType(spectrumKind);
        parseFn(in, s);
        c.ends.push_back(in.tell());
    }
    giveRoom(in.releaseMemory());
    parsedCount.fetch_add(1);
}

bool Reader::next(Spectrum& s, int64_t& end) {
    if (done) return false;
    if (front == nullptr) {
        Chunk* c = nullptr;
        try {
            c = chunks.next();
        } catch (const std::exception&) {
            c = nullptr;  // no memory for a chunk: nothing more is read ahead
        }
        if (c == nullptr || c->failed || c->spectra.empty()) {
            done = true;
            chunks.stop();
            return false;
        }
        front = c;
    }
    Chunk* c = front;
    // A read keeps what the parser does not set: the scan id and raw filter.
    const int id = s.getScanID();
    char filter[257];
    s.getRawFilter(filter, sizeof filter);
    s = std::move(c->spectra[c->taken]);
    s.setScanID(id);
    s.setRawFilter(filter);
    end = c->ends[c->taken];
    if (++c->taken == c->spectra.size()) front = nullptr;
    return true;
}

}  // namespace textahead
