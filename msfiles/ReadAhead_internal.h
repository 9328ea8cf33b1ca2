#pragma once
// Reading ahead of a reader that reads a large input in file order: a source
// cuts the input into pieces on the reader's thread, the worker pool reads
// the pieces into spectra (several at once, on any thread; without pool
// threads each where it is handed over), and next() hands the spectra out in
// file order. At most `depth` pieces are held besides the one being handed
// out.
//
// Positions are the reader's own, and name where its plain reading goes on:
// for a text file the offset of the next byte, for an XML file the last scan
// walked among the scans in order. A piece that cannot be read cleanly to its
// end (damage, a spectrum too long to read ahead, no memory) ends the
// read-ahead after the spectra before the trouble; so does a piece whose
// reading throws (it is dropped whole). The reader then reads on by itself
// from the position stop() answers, and every message comes from its own
// reading at the same point: a source never says anything.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Spectrum.h"
#include "WorkerPool.h"

namespace lookahead {

struct Piece {
    int64_t begin = 0;  // the piece's bounds, in the source's terms, as cut
    int64_t end = 0;
    // spectra[0, count) are the piece's, each with the position right after
    // it in `after`; the rest, kept from earlier pieces, lend their buffers to
    // the next ones, so that reading ahead allocates no more per spectrum than
    // a plain read does.
    std::vector<Spectrum> spectra;
    size_t count = 0;
    std::vector<int64_t> after;
    int64_t reached = 0;  // the position after everything the piece read cleanly
    bool whole = false;   // read to its end: the read-ahead goes on after it

    // The piece's next spectrum, cleared.
    Spectrum& add();
};

class Source {
  public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    virtual ~Source() = default;
    // The bounds of the next piece, found on the reader's thread; false when
    // there is none left to read ahead.
    virtual bool cut(int64_t& begin, int64_t& end) = 0;
    // Reads the piece of those bounds (set in p), on any thread while other
    // pieces are read.
    virtual void read(Piece& p) = 0;
};

class Reader {
  public:
    // Reads ahead from position `start`.
    Reader(std::unique_ptr<Source> source, int64_t start, size_t depth);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() = default;

    // The next spectrum, in s (which keeps its scan id and raw filter, as a
    // plain read does; what else it held goes to a piece to come), and the
    // position after it; false when the read-ahead is over.
    bool next(Spectrum& s, int64_t& at);
    // Ends reading ahead (pieces no thread has begun are dropped, those being
    // read waited for) and answers where the reader goes on by itself: after
    // the last spectrum handed out, or after what the pieces taken walked
    // cleanly past it.
    int64_t stop();
    // Pieces taken so far, their spectra handed out or passed over (for tests).
    uint64_t piecesTaken() const { return taken; }

  private:
    // Hands pieces over while there is room and input to cut.
    void fill();
    // The spectra of a piece handed out, for a piece to come (any thread).
    std::vector<Spectrum> takeSpares();
    void giveSpares(std::vector<Spectrum> spectra);

    std::unique_ptr<Source> source;
    const size_t sparesKept;
    int64_t reached;  // where the reader goes on, as far as handed out
    Piece* front = nullptr;
    size_t handed = 0;  // spectra of front handed out
    bool cutAll = false;
    bool over = false;
    uint64_t taken = 0;
    std::mutex sparesLock;
    std::vector<std::vector<Spectrum>> spares;
    // Last, so that it goes first: its jobs use source and the spares.
    std::optional<workers::OrderedQueue<Piece>> pieces;
};

}  // namespace lookahead
