// The read-ahead's source for XML files (see XmlAhead_internal.h).

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "RampFile_internal.h"
#include "XmlAhead_internal.h"

namespace lookahead {

namespace {

// Cuts a run of scan offsets into consecutive pieces and decodes the scans of a piece that pass
// the filter into spectra. cut moves nextCut without a lock, so calls to it must not overlap. read
// may run for several pieces at once: each call has a handle to itself, and the calls share only
// the locked list of free handles and members that stay const. How far a read got is told through
// the piece, not by a return value.
class XmlSource : public Source {
  public:
    XmlSource(const RAMPFILE* f, int first, std::vector<int64_t> offsets,
              std::vector<MSSpectrumType> filter, PassFn passes, FillFn fill,
              const MSReadOptions& opt)
        : file(f),
          firstPlace(first),
          scanOffsets(std::move(offsets)),
          scanFilter(std::move(filter)),
          passFn(passes),
          fillFn(fill),
          pieceScans(static_cast<size_t>(std::max(opt.xmlPieceScans, 1))),
          options(opt) {}
    ~XmlSource() override {
        // Only handles that were given back are in the list, so no read may still be running here.
        for (RAMPFILE* h : handles) rampCloseFile(h);
    }

    bool cut(int64_t& begin, int64_t& end) override;
    void read(Piece& p) override;

  private:
    // Reads the scans of p through h, up to the first it cannot read cleanly.
    void walk(Piece& p, RAMPFILE* h);
    RAMPFILE* takeHandle();
    void giveHandle(RAMPFILE* h);

    const RAMPFILE* const file;
    const int firstPlace;
    const std::vector<int64_t> scanOffsets;
    const std::vector<MSSpectrumType> scanFilter;
    const PassFn passFn;
    const FillFn fillFn;
    const size_t pieceScans;
    const MSReadOptions options;

    size_t nextCut = 0;  // index into scanOffsets of the next piece's first scan
    std::mutex handlesLock;
    std::vector<RAMPFILE*> handles;  // free handles of the pieces
};

// Gives the next piece as the half-open range of places [begin, end). With firstPlace 10, 150
// offsets close together and 64 scans a piece, the ranges are [10, 74), [74, 138) and [138, 160).
bool XmlSource::cut(int64_t& begin, int64_t& end) {
    const size_t n = scanOffsets.size();
    if (nextCut >= n) return false;
    const size_t from = nextCut;
    const int64_t start = scanOffsets[from];
    size_t to = from + 1;
    while (to < n && to - from < pieceScans) {
        // The distance runs from start to start: with a limit of 1000 and start 500, a scan at
        // 1500 still joins and one at 1501 opens the next piece. So does an offset that goes
        // backwards.
        const int64_t at = scanOffsets[to];
        // Entries the file lacks (offset 0) cost nothing to walk.
        if (at > 0 && start > 0 && (at < start || at - start > options.xmlPieceBytes)) break;
        ++to;
    }
    begin = firstPlace + static_cast<int64_t>(from);
    end = firstPlace + static_cast<int64_t>(to);
    nextCut = to;
    return true;
}

RAMPFILE* XmlSource::takeHandle() {
    {
        std::lock_guard<std::mutex> hold(handlesLock);
        if (!handles.empty()) {
            RAMPFILE* h = handles.back();
            handles.pop_back();
            return h;
        }
    }
    // Cloned after the lock is released, so other pieces need not wait for it.
    return rampCloneFile(file);
}

void XmlSource::giveHandle(RAMPFILE* h) {
    std::lock_guard<std::mutex> hold(handlesLock);
    try {
        handles.push_back(h);
    } catch (const std::bad_alloc&) {
        // Without room in the list the handle is closed rather than lost, and the read's result
        // stands.
        rampCloseFile(h);
    }
}

void XmlSource::read(Piece& p) {
    // Nothing is reached yet; a return without a handle leaves it so.
    p.reached = p.begin - 1;
    RAMPFILE* h = takeHandle();
    if (h == nullptr) return;  // the caller reads these scans itself
    try {
        walk(p, h);
    } catch (...) {
        giveHandle(h);
        throw;
    }
    giveHandle(h);
}

void XmlSource::walk(Piece& p, RAMPFILE* h) {
    int64_t peaks = 0;
    for (int64_t place = p.begin; place < p.end; ++place) {
        const int64_t offset = scanOffsets[static_cast<size_t>(place - firstPlace)];
        ScanHeaderStruct head;
        if (readHeader(h, offset, &head) != RampStatus::Ok) return;
        if (passFn(scanFilter, head.msLevel)) {
            if (head.peaksCount > options.peakLimit) return;
            // The first spectrum is exempt, so a scan over the piece's budget but within peakLimit
            // still gets through.
            if (p.count > 0 && peaks + head.peaksCount > options.xmlPiecePeaks) return;
            int count = 0;
            std::unique_ptr<double, decltype(&std::free)> values(readPeaks(h, offset, &count),
                                                                 &std::free);
            // Checked before p.add(), so a scan that fails to decode leaves no half-filled
            // spectrum.
            if (values == nullptr || count != head.peaksCount) return;
            Spectrum& s = p.add();
            fillFn(head, s);
            std::vector<Peak_T>& list = s.getPeaks();
            list.resize(static_cast<size_t>(count));
            const double* v = values.get();
            for (size_t k = 0; k < static_cast<size_t>(count); ++k)
                list[k] = {v[2 * k], static_cast<float>(v[2 * k + 1])};
            // One place for each spectrum added.
            p.after.push_back(place);
            peaks += count;
        }
        // Scans the filter drops count as reached too.
        p.reached = place;
    }
    p.whole = true;
}

}  // namespace

std::unique_ptr<Source> xmlSource(const RAMPFILE* f, int first, std::vector<int64_t> offsets,
                                  std::vector<MSSpectrumType> filter, PassFn passes, FillFn fill,
                                  const MSReadOptions& opt) {
    return std::make_unique<XmlSource>(f, first, std::move(offsets), std::move(filter), passes,
                                       fill, opt);
}

}  // namespace lookahead
