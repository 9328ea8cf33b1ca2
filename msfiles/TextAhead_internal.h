#pragma once
// Read-ahead for text spectrum files read in file order: the file is cut into
// chunks of whole spectra (each cut lies right before an S line, which the
// parser always meets at a line start), the worker pool parses the chunks with
// the parser the reader uses, and next() hands the spectra out in file order.
// At most a few chunks, two for every thread of the budget, are held at a time.
//
// A chunk ends where an S line begins, and the parser ends a spectrum there
// whether the S line or the end of the data follows, so a chunk read as a file
// of its own gives the same spectra, each ending at the same offset, as the
// whole file read from the chunk's start.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Spectrum.h"
#include "WorkerPool.h"

class InFile;

namespace textahead {

struct Options {
    // Chunks of 1 MiB rather than more: each pool thread parses its chunks'
    // spectra into its own heap, and a larger chunk made each heap's high
    // mark, and so the run's memory, grow with the length of the file.
    size_t chunkSize = size_t{1} << 20;
    int64_t parallelFrom = int64_t{8} << 20;  // smaller files are read without threads
    // A spectrum longer than this (or than 16 chunks) is not read ahead: the
    // read-ahead ends before it and the caller reads on line by line, so that
    // a file without S lines is never read into memory whole.
    size_t maxChunkSize = size_t{64} << 20;
};

// The options readers take when they start reading ahead (for tests; set them
// while no reader is reading). How many threads parse is the thread budget's
// to say; with a budget of 1 nothing is read ahead.
Options& options();
// How many chunks readers have parsed ahead so far (for tests).
uint64_t chunksParsed();

// Reads one spectrum from `in`, which rests on its S line.
using ParseFn = void (*)(InFile& in, Spectrum& s);

class Reader {
  public:
    // Reads the file open as fd (closed by the destructor) from offset `from`
    // (the start of an S line) to `size`;
    // every spectrum starts with the file type `kind`.
    Reader(int fd, int64_t from, int64_t size, MSSpectrumType kind, ParseFn parse,
           const Options& opt);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    // The next spectrum and the offset where it ends; false when there are no
    // more (the end of the file, or the file could not be read on, a spectrum
    // too long to read ahead, no memory to be had: the caller reads on by
    // itself from the end of the last spectrum handed out).
    bool next(Spectrum& s, int64_t& end);
    MSSpectrumType kind() const { return spectrumKind; }

  private:
    struct Chunk {
        int64_t begin = 0;  // [begin, end) of the file
        int64_t end = 0;
        std::deque<Spectrum> spectra;
        std::vector<int64_t> ends;
        size_t taken = 0;
        bool failed = false;  // parsing it threw (out of memory): the caller reads it itself
    };
    // Finds where the next chunk ends (on the consumer's thread, reading only
    // a little around the cut); false when there is none to read ahead.
    bool cut(Chunk& c);
    // Reads and parses a chunk (on any thread).
    void parseChunk(Chunk& c) const;

    const int fileDesc;
    const int64_t fileSize;
    const MSSpectrumType spectrumKind;
    const ParseFn parseFn;
    const size_t chunkSize;
    const size_t maxChunkSize;  // a spectrum longer than this is left to the caller

    // The room of chunks read before, for the next ones: a run reads the same
    // few megabytes again and again rather than asking for fresh ones, which
    // also keeps the parsed spectra from scattering over the freed room.
    std::string takeRoom() const;
    void giveRoom(std::string room) const;

    int64_t nextChunk;   // where the next chunk begins
    std::string window;  // the bytes cut() searches
    mutable std::mutex roomMutex;
    mutable std::vector<std::string> rooms;
    Chunk* front = nullptr;  // the chunk next() takes from
    bool done = false;       // no more chunks
    // Last, so that it goes first: its parsing uses the members above.
    workers::Pipeline<Chunk> chunks;
};

}  // namespace textahead
