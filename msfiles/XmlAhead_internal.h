#pragma once
// Read-ahead for mzXML, mzData and mzML files read in file order. The scan
// index gives every scan's offset, so the scans to come are cut into pieces
// of a few dozen on the consumer's thread; the worker pool reads each piece
// through a handle of its own on the same file (the layer's own readHeader
// and readPeaks, so every value is what the caller's own read would give),
// decodes the peaks of the scans that pass the filter, and next() hands them
// out in file order. At most two pieces for every thread of the budget are
// held at a time, and a piece holds a bounded number of peaks.
//
// Anything a piece cannot read cleanly (damage, a cut file, a scan of too
// many peaks, no memory) is left to the caller: the read-ahead ends before
// that scan and the caller reads on by itself from there, so every message
// comes from the caller's own read at the same point.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "RampFile_internal.h"
#include "Spectrum.h"
#include "WorkerPool.h"

namespace xmlahead {

struct Options {
    int pieceScans = 64;  // scans in a piece at most
    int64_t pieceBytes = int64_t{4}
                         << 20;  // file bytes a piece spans at most (beyond its first scan)
    int64_t piecePeaks = int64_t{1} << 21;  // peaks a piece decodes at most (beyond its first scan)
    int64_t parallelFrom = int64_t{4} << 20;  // smaller files are read without threads
};

// The options readers take when they start reading ahead (for tests; set them
// while no reader is reading). With a budget of 1 nothing is read ahead.
Options& options();
// How many pieces readers have read ahead so far (for tests).
uint64_t piecesRead();

// Whether a scan of this MS level passes the filter.
using PassFn = bool (*)(const std::vector<MSSpectrumType>& filter, int msLevel);

struct Scan {
    int cursor = 0;  // its place among the scans walked, from 1
    ScanHeaderStruct header{};
    std::vector<Peak_T> peaks;
};

class Reader {
  public:
    // Reads the scans at cursors first, first + 1, ... whose offsets are
    // `offsets` (in that order), through handles cloned from f.
    Reader(const RAMPFILE* f, int first, std::vector<int64_t> offsets,
           std::vector<MSSpectrumType> filter, PassFn passes, int64_t peakLimit,
           const Options& opt);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    // The next scan that passes the filter (the caller's until the next call);
    // null when the read-ahead is over, with *resumeAfter the cursor the caller
    // goes on after (the last one walked cleanly: the end, or right before a
    // scan the caller must read itself).
    Scan* next(int* resumeAfter);
    const std::vector<MSSpectrumType>& filter() const { return scanFilter; }

  private:
    struct Piece {
        int first = 0;  // cursors [first, first + count)
        int count = 0;
        std::vector<Scan> scans;
        int stopAt = 0;  // a cursor the caller must read itself; 0 when none
    };
    bool cut(Piece& p);
    void readPiece(Piece& p);
    RAMPFILE* takeHandle();
    void giveHandle(RAMPFILE* h);

    const RAMPFILE* const file;
    const int firstCursor;
    const std::vector<int64_t> scanOffsets;
    const std::vector<MSSpectrumType> scanFilter;
    const PassFn passFn;
    const int64_t scanPeakLimit;
    const Options readOptions;

    size_t nextCut = 0;  // index into scanOffsets of the next piece's first scan
    Piece* front = nullptr;
    size_t taken = 0;
    int walked;  // the last cursor walked cleanly
    bool done = false;

    std::mutex handlesLock;
    std::vector<RAMPFILE*> handles;  // free handles of the pieces
    // Last, so that it goes first: its pieces use the members above.
    workers::Pipeline<Piece> pieces;
};

}  // namespace xmlahead
