// The read-ahead's source for text files (see TextAhead_internal.h).

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "InFile.h"
#include "TextAhead_internal.h"

namespace lookahead {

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

class TextSource : public Source {
  public:
    TextSource(int fd, int64_t from, int64_t size, MSSpectrumType kind, TextParseFn parse,
               const MSReadOptions& opt, size_t depth)
        : fileDesc(fd),
          fileSize(size),
          spectrumKind(kind),
          parseFn(parse),
          chunkSize(std::max<size_t>(opt.textChunk, 1)),
          maxChunkSize(std::max(opt.textMaxChunk, chunkSize)),
          peakLimit(opt.peakLimit),
          roomsKept(depth),
          nextChunk(from) {}
    ~TextSource() override { ::close(fileDesc); }

    bool cut(int64_t& begin, int64_t& end) override;
    void read(Piece& p) override;

  private:
    // The room of chunks read before, for the next ones: a run reads the same
    // few megabytes again and again rather than asking for fresh ones, which
    // also keeps the parsed spectra from scattering over the freed room.
    std::string takeRoom();
    void giveRoom(std::string room);

    const int fileDesc;
    const int64_t fileSize;
    const MSSpectrumType spectrumKind;
    const TextParseFn parseFn;
    const size_t chunkSize;
    const size_t maxChunkSize;  // a spectrum longer than this is left to the caller
    const int64_t peakLimit;
    const size_t roomsKept;

    int64_t nextChunk;   // where the next chunk begins
    std::string window;  // the bytes cut() searches
    std::mutex roomMutex;
    std::vector<std::string> rooms;
};

// Finds where the next chunk ends, reading only a little around the cut.
bool TextSource::cut(int64_t& begin, int64_t& end) {
    begin = nextChunk;
    if (begin >= fileSize) return false;
    int64_t want = static_cast<int64_t>(chunkSize);
    int64_t searchedTo = begin;  // a cut is a "\nS" with both bytes at or after this
    end = -1;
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
    nextChunk = end;
    return true;
}

std::string TextSource::takeRoom() {
    std::lock_guard<std::mutex> lk(roomMutex);
    if (rooms.empty()) return std::string();
    std::string room = std::move(rooms.back());
    rooms.pop_back();
    return room;
}

void TextSource::giveRoom(std::string room) {
    std::lock_guard<std::mutex> lk(roomMutex);
    // As many as chunks are ever in hand at once.
    if (rooms.size() <= roomsKept) rooms.push_back(std::move(room));
}

void TextSource::read(Piece& p) {
    p.reached = p.begin;
    std::string data = takeRoom();
    data.resize(static_cast<size_t>(p.end - p.begin));
    if (!readAt(fileDesc, data.data(), data.size(), p.begin)) {
        giveRoom(std::move(data));
        return;  // the caller reads on by itself and meets the trouble
    }
    InFile in;
    in.openMemory(std::move(data), p.begin);
    while (in.tell() < p.end) {
        Spectrum& s = p.add();
        s.setFileType(spectrumKind);
        if (!parseFn(in, s, peakLimit)) {
            --p.count;  // the caller reads this one itself and says so
            break;
        }
        p.reached = in.tell();
        p.after.push_back(p.reached);
    }
    p.whole = p.reached == p.end;
    giveRoom(in.releaseMemory());
}

}  // namespace

std::unique_ptr<Source> textSource(int fd, int64_t from, int64_t size, MSSpectrumType kind,
                                   TextParseFn parse, const MSReadOptions& opt, size_t depth) {
    return std::make_unique<TextSource>(fd, from, size, kind, parse, opt, depth);
}

}  // namespace lookahead
