/*
 * Reads the coming scans of a spectrum file on worker threads and hands them to one consumer in
 * file order. cut() divides the offset list into cursor ranges, readPiece() fills a range through
 * a borrowed file handle, and next() walks the finished pieces. A piece that breaks off records
 * the cursor in stopAt; next() hands out what came before it, then ends the read-ahead for good.
 * Workers share the constant members, the handle list under its lock and the atomic counter.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "XmlAhead_internal.h"

namespace xmlahead {

namespace {
std::atomic<uint64_t> readCount{0};
}

Options& options() {
    static Options o;
    return o;
}

uint64_t piecesRead() {
    return readCount.load();
}

// walked starts one before first, so a read-ahead that yields nothing sends the caller back to
// first itself.
Reader::Reader(const RAMPFILE* f, int first, std::vector<int64_t> offsets,
               std::vector<MSSpectrumType> filter, PassFn passes, int64_t peakLimit,
               const Options& opt)
    : file(f),
      firstCursor(first),
      scanOffsets(std::move(offsets)),
      scanFilter(std::move(filter)),
      passFn(passes),
      scanPeakLimit(peakLimit),
      readOptions(opt),
      walked(first - 1),
      pieces(
          workers::aheadDepth(static_cast<size_t>(std::max<int64_t>(opt.pieceBytes, 1))),
          [this](Piece& p) { return cut(p); }, [this](Piece& p) { readPiece(p); }) {}

Reader::~Reader() {
    // Stopped before the handles are closed, because a running piece still reads through one and
    // gives it back to the list.
    pieces.stop();
    for (RAMPFILE* h : handles) rampCloseFile(h);
}

// Takes one scan whatever its offset, so every cut advances. With 4 MiB pieces, offsets 1000,
// 3000000 and 5000000 give a piece of two: the third lies 4999000 bytes on, beyond 4194304.
bool Reader::cut(Piece& p) {
    const size_t n = scanOffsets.size();
    if (nextCut >= n) return false;
    const size_t begin = nextCut;
    const int64_t start = scanOffsets[begin];
    size_t end = begin + 1;
    const size_t most = static_cast<size_t>(std::max(readOptions.pieceScans, 1));
    while (end < n && end - begin < most) {
        const int64_t at = scanOffsets[end];
        // Entries the file lacks (offset 0) cost nothing to walk.
        if (at > 0 && start > 0 && (at < start || at - start > readOptions.pieceBytes)) break;
        ++end;
    }
    p.first = firstCursor + static_cast<int>(begin);
    p.count = static_cast<int>(end - begin);
    nextCut = end;
    return true;
}

RAMPFILE* Reader::takeHandle() {
    {
        std::lock_guard<std::mutex> hold(handlesLock);
        if (!handles.empty()) {
            RAMPFILE* h = handles.back();
            handles.pop_back();
            return h;
        }
    }
    // Cloned after the lock is released, so other workers need not wait for it.
    return rampCloneFile(file);
}

void Reader::giveHandle(RAMPFILE* h) {
    std::lock_guard<std::mutex> hold(handlesLock);
    try {
        handles.push_back(h);
    } catch (const std::bad_alloc&) {
        rampCloseFile(h);
    }
}

void Reader::readPiece(Piece& p) {
    RAMPFILE* h = takeHandle();
    // Without a handle the whole piece is left to the caller, from its first cursor.
    if (h == nullptr) {
        p.stopAt = p.first;
        return;
    }
    int cursor = p.first;
    int64_t peaks = 0;
    try {
        for (int i = 0; i < p.count; ++i, ++cursor) {
            const int64_t offset = scanOffsets[static_cast<size_t>(cursor - firstCursor)];
            ScanHeaderStruct head;
            if (readHeader(h, offset, &head) != RampStatus::Ok) break;
            if (!passFn(scanFilter, head.msLevel)) continue;
            if (head.peaksCount > scanPeakLimit) break;
            // The first kept scan is exempt from this budget. Like the other breaks, this one
            // leaves cursor on the scan not taken.
            if (!p.scans.empty() && peaks + head.peaksCount > readOptions.piecePeaks) break;
            int count = 0;
            std::unique_ptr<double, decltype(&std::free)> values(readPeaks(h, offset, &count),
                                                                 &std::free);
            if (values == nullptr || count != head.peaksCount) break;
            Scan& s = p.scans.emplace_back();
            s.cursor = cursor;
            s.header = head;
            s.peaks.resize(static_cast<size_t>(count));
            const double* v = values.get();
            for (size_t k = 0; k < static_cast<size_t>(count); ++k)
                s.peaks[k] = {v[2 * k], static_cast<float>(v[2 * k + 1])};
            peaks += count;
        }
    } catch (const std::exception&) {
        // No memory: the caller reads this scan itself.
        if (!p.scans.empty() && p.scans.back().cursor == cursor) p.scans.pop_back();
    }
    // A full loop leaves cursor at first + count and stopAt at 0. A break at 70 in cursors 65 to
    // 128 sets stopAt to 70, and the caller resumes after 69.
    if (cursor < p.first + p.count) p.stopAt = cursor;
    giveHandle(h);
    readCount.fetch_add(1);
}

Scan* Reader::next(int* resumeAfter) {
    for (;;) {
        if (done) {
            *resumeAfter = walked;
            return nullptr;
        }
        if (front == nullptr) {
            Piece* p = nullptr;
            try {
                p = pieces.next();
            } catch (const std::exception&) {
                p = nullptr;
            }
            // An exception from the pipeline ends reading just as running out does; walked still
            // marks the last cursor covered.
            if (p == nullptr) {
                done = true;
                pieces.stop();
                continue;
            }
            front = p;
            taken = 0;
        }
        Piece& p = *front;
        if (taken < p.scans.size()) {
            Scan* s = &p.scans[taken++];
            walked = s->cursor;
            return s;
        }
        if (p.stopAt > 0) {
            walked = p.stopAt - 1;
            done = true;
            front = nullptr;
            pieces.stop();
            continue;
        }
        // Counts the filtered-out scans at the piece's end too: if 60 is the last kept of cursors
        // 1 to 64, walked becomes 64.
        walked = p.first + p.count - 1;
        front = nullptr;
    }
}

}  // namespace xmlahead
