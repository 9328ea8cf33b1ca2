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

Reader::Reader(const RAMPFILE* f, int first, std::vector<int64_t> offsets,
               std::vector<MSSpectrumType> filter, PassFn passes, int64_t peakLimit,
               const Options& opt)
    : file_(f),
      first_(first),
      offsets_(std::move(offsets)),
      filter_(std::move(filter)),
      passes_(passes),
      peakLimit_(peakLimit),
      opt_(opt),
      walked_(first - 1),
      pieces_(
          workers::aheadDepth(static_cast<size_t>(std::max<int64_t>(opt.pieceBytes, 1))),
          [this](Piece& p) { return cut(p); },
          [this](Piece& p) { readPiece(p); }) {}

Reader::~Reader() {
    pieces_.stop();
    for (RAMPFILE* h : handles_) rampCloseFile(h);
}

bool Reader::cut(Piece& p) {
    const size_t n = offsets_.size();
    if (nextCut_ >= n) return false;
    const size_t begin = nextCut_;
    const int64_t start = offsets_[begin];
    size_t end = begin + 1;
    const size_t most = static_cast<size_t>(std::max(opt_.pieceScans, 1));
    while (end < n && end - begin < most) {
        const int64_t at = offsets_[end];
        // Entries the file lacks (offset 0) cost nothing to walk.
        if (at > 0 && start > 0 && (at < start || at - start > opt_.pieceBytes)) break;
        ++end;
    }
    p.first = first_ + static_cast<int>(begin);
    p.count = static_cast<int>(end - begin);
    nextCut_ = end;
    return true;
}

RAMPFILE* Reader::takeHandle() {
    {
        std::lock_guard<std::mutex> hold(handlesLock_);
        if (!handles_.empty()) {
            RAMPFILE* h = handles_.back();
            handles_.pop_back();
            return h;
        }
    }
    return rampCloneFile(file_);
}

void Reader::giveHandle(RAMPFILE* h) {
    std::lock_guard<std::mutex> hold(handlesLock_);
    try {
        handles_.push_back(h);
    } catch (const std::bad_alloc&) {
        rampCloseFile(h);
    }
}

void Reader::readPiece(Piece& p) {
    RAMPFILE* h = takeHandle();
    if (h == nullptr) {
        p.stopAt = p.first;
        return;
    }
    int cursor = p.first;
    int64_t peaks = 0;
    try {
        for (int i = 0; i < p.count; ++i, ++cursor) {
            const int64_t offset = offsets_[static_cast<size_t>(cursor - first_)];
            ScanHeaderStruct head;
            if (readHeader(h, offset, &head) != RampStatus::Ok) break;
            if (!passes_(filter_, head.msLevel)) continue;
            if (head.peaksCount > peakLimit_) break;
            if (!p.scans.empty() && peaks + head.peaksCount > opt_.piecePeaks) break;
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
    if (cursor < p.first + p.count) p.stopAt = cursor;
    giveHandle(h);
    readCount.fetch_add(1);
}

Scan* Reader::next(int* resumeAfter) {
    for (;;) {
        if (done_) {
            *resumeAfter = walked_;
            return nullptr;
        }
        if (front_ == nullptr) {
            Piece* p = nullptr;
            try {
                p = pieces_.next();
            } catch (const std::exception&) {
                p = nullptr;
            }
            if (p == nullptr) {
                done_ = true;
                pieces_.stop();
                continue;
            }
            front_ = p;
            taken_ = 0;
        }
        Piece& p = *front_;
        if (taken_ < p.scans.size()) {
            Scan* s = &p.scans[taken_++];
            walked_ = s->cursor;
            return s;
        }
        if (p.stopAt > 0) {
            walked_ = p.stopAt - 1;
            done_ = true;
            front_ = nullptr;
            pieces_.stop();
            continue;
        }
        walked_ = p.first + p.count - 1;
        front_ = nullptr;
    }
}

}  // namespace xmlahead
