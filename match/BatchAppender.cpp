#include <utility>

#include "BatchAppender_internal.h"
#include "StagedOutputs.h"

namespace {

// What a piece in hand holds per peak, at most about: the peak itself (16
// bytes) and its formatted text (some 20 to 30 bytes as a text or mzML peak,
// once per charge state in high-resolution MGF, twice that while the buffer
// grows).
constexpr size_t kBytesPerPeak = 48;

size_t depthFor(const AppendOptions& o) {
    return o.depth > 0 ? o.depth : workers::aheadDepth(o.maxFormattedPeaks * kBytesPerPeak);
}

}  // namespace

BatchAppender::BatchAppender(AppendOptions options)
    : opt(std::move(options)), queue(depthFor(opt), [this](Piece& p) { return write(p); }) {}

BatchAppender::~BatchAppender() {
    try {
        queue.finish();
    } catch (...) {
    }
}

std::unique_ptr<FormattedBatch> BatchAppender::takeBuffer() {
    {
        std::lock_guard<std::mutex> lk(spareMu);
        if (!spare.empty()) {
            std::unique_ptr<FormattedBatch> b = std::move(spare.back());
            spare.pop_back();
            return b;
        }
    }
    return std::make_unique<FormattedBatch>();
}

void BatchAppender::giveBack(std::unique_ptr<FormattedBatch> b) {
    std::lock_guard<std::mutex> lk(spareMu);
    spare.push_back(std::move(b));
}

bool BatchAppender::write(Piece& p) {
    if (opt.beforeWrite) opt.beforeWrite(p.number);
    const bool ok = p.writer->appendFormatted(p.name, *p.formatted);
    giveBack(std::move(p.formatted));
    if (ok) staged::writeBehind(p.name);
    return ok;
}

bool BatchAppender::append(MSReader& w, const char* name, MSObject& set) {
    if (queue.failed()) {
        queue.finish();
        return false;
    }
    const MSFileFormat format = w.appendFormat(name);
    auto spectra = std::make_shared<MSObject>();
    const size_t n = static_cast<size_t>(set.size());
    for (size_t i = 0; i < n; ++i) spectra->add(std::move(set.at(static_cast<unsigned>(i))));
    size_t begin = 0;
    do {
        size_t end = begin;
        size_t peaks = 0;
        while (end < n) {
            const size_t more = spectra->at(static_cast<unsigned>(end)).getPeaks().size();
            if (end > begin && peaks + more > opt.maxFormattedPeaks) break;
            peaks += more;
            ++end;
        }
        // The job holds the spectra until they are formatted, the last of the
        // batch's pieces letting them go.
        auto job = [this, &w, name, format, spectra, begin, end,
                    number = handedOver](Piece& p) mutable {
            p = {&w, name, number, takeBuffer()};
            w.formatAppend(format, *spectra, begin, end, *p.formatted);
            spectra.reset();
        };
        if (!queue.submit(std::move(job))) {
            // Refused: a batch failed meanwhile. None of this one taken yet,
            // it is put back as it was.
            if (begin == 0)
                for (size_t i = 0; i < n; ++i)
                    set.at(static_cast<unsigned>(i)) =
                        std::move(spectra->at(static_cast<unsigned>(i)));
            return false;
        }
        ++handedOver;
        if (begin == 0) set.clear();
        begin = end;
    } while (begin < n);
    return !queue.failed();
}

bool BatchAppender::wait() {
    return queue.finish();
}

bool BatchAppender::failed() {
    return queue.failed();
}
