// The MS1 stage: read the MS1 scans in file order on this thread, gather them
// into jobs of a few scans (a job owns a copy of its scans' peaks), deconvolve
// the jobs on the worker pool, and take the jobs back in the order they were
// handed over, turning each scan into an sScan (and ZV lines). A job's buffers
// are reused once its scans are taken.

#include "Ms1Stage.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "MSReader.h"
#include "Messages.h"
#include "OutFile.h"
#include "WorkerPool.h"

namespace deconv {

namespace {

// A job: the peaks of a few consecutive scans, and what was found in them.
struct Batch {
    struct Scan {
        int scanNum = 0;
        float minutes = 0;
        std::size_t peakEnd = 0;      // the scan's peaks end here in peaks
        std::size_t envelopeEnd = 0;  // its distributions end here in envelopes
        bool profile = false;
    };
    std::vector<Peak_T> peaks;
    std::vector<Scan> scans;
    std::vector<IsotopeEnvelope> envelopes;

    void clear() {
        peaks.clear();
        scans.clear();
        envelopes.clear();
    }
};

// The finder of each kind of scan. Auto is decided here, scan by scan, so that
// the stage knows which scans were profile samples. The profile finder is
// made when the first profile scan needs it (its averagine table takes a
// noticeable part of a small run).
class Finders {
  public:
    explicit Finders(const DeconvSettings& s)
        : settings(s), centroids(with(s, PeakMode::Centroid)) {}

    bool isProfile(std::span<const Peak_T> peaks) const {
        return settings.mode == PeakMode::Profile ||
               (settings.mode == PeakMode::Auto && looksLikeProfile(peaks));
    }
    // Any thread may ask.
    const Deconvolver& of(bool profile) const {
        if (!profile) return centroids;
        std::call_once(made, [this] { profiles.emplace(with(settings, PeakMode::Profile)); });
        return *profiles;
    }

  private:
    static DeconvSettings with(DeconvSettings s, PeakMode m) {
        s.mode = m;
        return s;
    }
    DeconvSettings settings;
    Deconvolver centroids;
    mutable std::once_flag made;
    mutable std::optional<Deconvolver> profiles;
};

// Runs on any thread; the workspace is that thread's, kept for its next scans.
void deconvolveBatch(const Finders& finders, Batch& b) {
    thread_local DeconvWorkspace work;
    thread_local std::vector<IsotopeEnvelope> found;
    b.envelopes.clear();
    std::size_t begin = 0;
    for (Batch::Scan& sc : b.scans) {
        const std::span<const Peak_T> peaks(b.peaks.data() + begin, sc.peakEnd - begin);
        sc.profile = finders.isProfile(peaks);
        finders.of(sc.profile).deconvolve(peaks, work, found);
        for (const IsotopeEnvelope& e : found)
            if (fitsZvLine(e)) b.envelopes.push_back(e);
        sc.envelopeEnd = b.envelopes.size();
        begin = sc.peakEnd;
    }
}

// What the reader takes the file for: MS1 scans among others (the XML
// formats, whose times are seconds), MS1 scans alone, none at all, or no
// format it reads.
enum class Source { Mixed, Ms1Only, NoMs1, Unreadable };

Source sourceOf(MSFileFormat f) {
    switch (f) {
        case mzXML:
        case mzData:
        case mzML:
            return Source::Mixed;
        case ms1:
        case bms1:
        case cms1:
            return Source::Ms1Only;
        case ms2:
        case bms2:
        case cms2:
        case zs:
        case uzs:
            return Source::NoMs1;
        default:
            return Source::Unreadable;
    }
}

template <class T>
void appendNumber(std::string& out, T v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Hands the scans of a job, in order, to the store and the ZV text.
class Taker {
  public:
    Taker(std::string_view token, std::vector<sScan>& out, OutFile* zv, Ms1Counts& c)
        : fileName(token), mods(kNoMods), scans(out), zvOut(zv), counts(c) {}

    void take(const Batch& b) {
        std::size_t e = 0;
        for (const Batch::Scan& sc : b.scans) {
            sScan& scan = scans.emplace_back();
            scan.scanNum = sc.scanNum;
            scan.rTime = sc.minutes;
            scan.fileName = fileName;
            scan.peps.reserve(sc.envelopeEnd - e);
            if (zvOut != nullptr) {
                text.clear();
                appendZvScanLine(text, sc.scanNum, sc.minutes, fileName.view());
            }
            for (; e < sc.envelopeEnd; ++e) {
                const IsotopeEnvelope& env = b.envelopes[e];
                sPep& p = scan.peps.emplace_back();
                p.charge = env.charge;
                p.intensity = env.intensity;
                p.monoMass = env.monoMass;
                p.basePeak = env.basePeak;
                p.mods = mods;
                p.corr = env.corr;
                if (zvOut != nullptr) appendZvPeptideLine(text, env);
            }
            if (zvOut != nullptr) zvOut->write(text);
            counts.envelopes += scan.peps.size();
            ++counts.scans;
            if (sc.profile) ++counts.profileScans;
        }
    }

  private:
    PepText fileName;
    PepText mods;
    std::vector<sScan>& scans;
    OutFile* zvOut;
    Ms1Counts& counts;
    std::string text;  // one scan's ZV lines
};

}  // namespace

bool fitsZvLine(const IsotopeEnvelope& e) {
    return e.charge >= 1 && e.monoMass > 0 && std::isfinite(e.monoMass) &&
           std::isfinite(e.intensity) && std::isfinite(e.basePeak) && std::isfinite(e.mzLow) &&
           std::isfinite(e.mzHigh) && std::isfinite(e.fit) && std::isfinite(e.corr);
}

std::string zvFileToken(std::string_view dataFile) {
    const std::size_t slash = dataFile.rfind('/');
    std::string_view name = slash == std::string_view::npos ? dataFile : dataFile.substr(slash + 1);
    if (name.empty()) name = "_";
    std::string token(name.substr(0, PepText::kMaxLength));
    for (char& c : token)
        if (c == ' ' || (c >= '\t' && c <= '\r') || c == '\0') c = '_';
    return token;
}

void appendZvScanLine(std::string& out, int scanNum, float minutes, std::string_view fileToken) {
    out += "S\t";
    appendNumber(out, scanNum);
    out += '\t';
    appendNumber(out, minutes);
    out += '\t';
    out += fileToken;
    out += '\n';
}

void appendZvPeptideLine(std::string& out, const IsotopeEnvelope& e) {
    out += "P\t";
    appendNumber(out, e.monoMass);
    out += '\t';
    appendNumber(out, e.charge);
    out += '\t';
    appendNumber(out, e.intensity);
    out += '\t';
    appendNumber(out, e.basePeak);
    out += '\t';
    appendNumber(out, e.mzLow);
    out += '-';
    appendNumber(out, e.mzHigh);
    out += '\t';
    appendNumber(out, e.fit);
    out += '\t';
    out += e.mods != nullptr ? e.mods : kNoMods;
    out += '\t';
    appendNumber(out, e.corr);
    out += '\n';
}

Ms1Result readMs1Scans(const char* fileName, std::string_view fileToken,
                       const Ms1StageOptions& options, std::vector<sScan>& scans, OutFile* zvOut,
                       Ms1Counts& counts) {
    counts = Ms1Counts{};
    MSReader reader;
    if (!reader.openInput(fileName)) {
        sayFailure(std::string("Cannot open data file ") + fileName);
        return Ms1Result::Failed;
    }
    const Source source = sourceOf(reader.checkFileFormat(fileName));
    if (source == Source::NoMs1) return Ms1Result::NoScans;
    if (source == Source::Unreadable) {
        const char* damage = reader.inputDamage();
        sayFailure(std::string("Cannot read data file ") + fileName + ": " +
                   (damage != nullptr ? damage : "unsupported format"));
        return Ms1Result::Failed;
    }
    const bool seconds = source == Source::Mixed;
    reader.setFilter(MS1);

    const Finders finders(options.settings);
    const std::size_t perJob = options.peaksPerJob > 0 ? options.peaksPerJob : 1;
    Taker taker(fileToken, scans, zvOut, counts);
    // Declared before the queue, which goes first and so is done with them.
    std::deque<std::unique_ptr<Batch>> inFlight;
    std::vector<std::unique_ptr<Batch>> spare;
    workers::OrderedQueue<Batch*> queue(workers::aheadDepth(perJob * sizeof(Peak_T)));
    auto fresh = [&spare] {
        if (spare.empty()) return std::make_unique<Batch>();
        std::unique_ptr<Batch> b = std::move(spare.back());
        spare.pop_back();
        b->clear();
        return b;
    };
    auto takeOldest = [&] {
        Batch* done = *queue.next();
        taker.take(*done);
        spare.push_back(std::move(inFlight.front()));
        inFlight.pop_front();
    };
    std::unique_ptr<Batch> filling = fresh();
    auto handOver = [&] {
        if (filling->scans.empty()) return;
        if (queue.full()) takeOldest();
        Batch* b = filling.get();
        inFlight.push_back(std::move(filling));
        queue.submit([&finders, b](Batch*& result) {
            deconvolveBatch(finders, *b);
            result = b;
        });
        filling = fresh();
    };

    Spectrum s;
    reader.readFile(fileName, s, 0);
    if (reader.lastReadEnd() == ReadEnd::NotOpen) return Ms1Result::Failed;  // said why
    while (s.getScanNumber() > 0) {
        const std::vector<Peak_T>& peaks = s.getPeaks();
        Batch::Scan& sc = filling->scans.emplace_back();
        sc.scanNum = s.getScanNumber();
        sc.minutes = seconds ? s.getRTime() / 60.0f : s.getRTime();
        filling->peaks.insert(filling->peaks.end(), peaks.begin(), peaks.end());
        sc.peakEnd = filling->peaks.size();
        if (filling->peaks.size() >= perJob) handOver();
        reader.readFile(nullptr, s, 0);
    }
    handOver();
    while (!inFlight.empty()) takeOldest();

    // A scan numbered 0 or less, or damaged data, ends reading like the end of
    // the file would; the scans after it would be missing.
    const ReadEnd end = reader.lastReadEnd();
    if (end == ReadEnd::Damaged || end == ReadEnd::None) {
        sayFailure(std::string("Reading stopped before the end of ") + fileName);
        return Ms1Result::Failed;
    }
    if (counts.profileScans > 0)
        sayWarning(streamed("tarvex: warning: ", counts.profileScans, " of the ", counts.scans,
                            " MS1 scans of ", fileName,
                            " look like profile data and were centroided first (judged by "
                            "their peaks: the file's own mark is not read)"));
    if (counts.scans == 0) return Ms1Result::NoScans;
    if (counts.envelopes == 0) return Ms1Result::Nothing;
    return Ms1Result::Read;
}

}  // namespace deconv
