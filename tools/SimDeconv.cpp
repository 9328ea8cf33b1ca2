// The deconvolution mode of the simulator. The model:
// - Peptides are tryptic-like sequences (SimPeptides.h) of 500 to 9,200 Da;
//   their elemental composition gives their isotope distribution, of which
//   averagine is only an approximation. Each elutes once over 0.2 to 3 minutes
//   (contaminants 10 to 60), at a main charge rising with its mass and often a
//   neighbouring second charge at a tenth to two thirds of its intensity. A few
//   peptides have a twin: another peptide eluting with it, at another charge,
//   whose envelope overlaps theirs in m/z.
// - In every MS1 scan each charge of an eluting peptide is an isotope envelope:
//   peak k at m/z (M + k*1.00335483 + z*1.00727649)/z with a height of the
//   envelope's intensity (abundance, elution profile, a scan-to-scan
//   fluctuation) times the isotope's share, with multiplicative intensity
//   noise that grows at low heights. Peaks below the detection floor are lost,
//   so heavy peptides at low abundance lose their monoisotopic peak first.
//   Each peak's m/z errs by a few ppm: a shift common to the scan (its
//   calibration) and one of its own, larger for weak peaks. Single-scan noise
//   distributions (averagine compositions of random masses) and noise peaks
//   (a settable density per m/z unit) are added. The peaks are rendered as
//   Gaussians of the instrument's resolution (SimMs1.h) and written as that
//   profile or as the centroids picked from it.
// - After each MS1 scan a number of MS/MS scans, each picked on an envelope of
//   the MS1 scan before it (weighted by intensity, with dynamic exclusion of
//   the peptide for half a minute) at its base isotope peak, its first visible
//   (monoisotopic, when seen) peak or another visible isotope peak, as the
//   peak's m/z in that scan; or on no peptide at all. Fragments are b and y
//   ions of the sequence with noise peaks among them.
// - The ZV file lists what a deconvolution would report: every envelope of two
//   or more visible peaks, less a share that it misses.
//
// Scans are made and written one at a time: memory holds the peptides, one
// scan and the output batches, never the run.

#include "SimDeconv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Isotopes.h"
#include "MSReader.h"
#include "OutFile.h"
#include "SimMs1.h"
#include "SimPeptides.h"
#include "SimRandom.h"
#include "SimRun.h"
#include "SimText.h"

namespace {

constexpr double kIsotopeStep = deconv::kIsotopeSpacing;
// The noise level is a third of the floor: a peak is recorded from a signal
// to noise of 3.
constexpr double kFloorOverNoise = 3.0;
// MS/MS scans are triggered on base peaks of at least this many floors.
constexpr double kTriggerFloors = 3.0;
// A batch of spectra goes to its file at this many spectra or peaks.
constexpr int kBatchSpectra = 500;
constexpr size_t kBatchPeaks = size_t{1} << 20;
// Sequences drawn for a twin, of which the one nearest the mass wanted is kept.
constexpr int kTwinTries = 256;

double mzOf(double mono, int z, int isotope) {
    return (mono + isotope * kIsotopeStep + z * kProtonMass) / z;
}

struct Envelope {
    std::vector<double> share;  // of all molecules, at M, M+1, ...
    int base = 0;               // the most abundant one
};

void envelopeOf(const deconv::Composition& c, Envelope& e) {
    deconv::IsotopeDistribution d = deconv::isotopeDistribution(c, 1e-3, 64);
    e.share = std::move(d.abundance);
    e.base = 0;
    for (size_t k = 1; k < e.share.size(); ++k)
        if (e.share[k] > e.share[static_cast<size_t>(e.base)]) e.base = static_cast<int>(k);
}

struct Peptide : sim::ElutingPeptide {
    std::string sequence;
    deconv::Composition composition;
    int charge2 = 0;    // a second charge state, 0 when none
    double share2 = 0;  // its intensity relative to the main charge's
    Envelope envelope;
};

void finishPeptide(Peptide& p) {
    deconv::peptideComposition(p.sequence, p.composition);
    p.mono = deconv::monoisotopicMass(p.composition);
    envelopeOf(p.composition, p.envelope);
}

std::vector<Peptide> makePeptides(Rng& rng, const SimOptions& o) {
    std::vector<Peptide> peps;
    peps.reserve(static_cast<size_t>(o.peptides));
    while (static_cast<int>(peps.size()) < o.peptides) {
        Peptide p;
        // Tryptic peptides cluster around 1-3 kDa; a tail reaches 9 kDa.
        const double target =
            rng.chance(0.85) ? rng.logUniform(500, 4000) : rng.logUniform(3000, 9000);
        sim::buildSequence(rng, target, p.sequence);
        finishPeptide(p);
        p.charge = sim::chargeFor(rng, p.mono);
        if (rng.chance(0.6)) {
            const bool up = p.charge == 1 || (p.charge < 6 && rng.chance(0.5));
            p.charge2 = up ? p.charge + 1 : p.charge - 1;
            p.share2 = rng.uniform(0.1, 0.67);
        }
        sim::drawElution(rng, o, p);
        p.id = static_cast<int>(peps.size()) + 1;
        peps.push_back(p);
        if (p.contaminant || static_cast<int>(peps.size()) >= o.peptides ||
            !rng.chance(o.twinShare))
            continue;
        // The twin: its base peak within 1.2 m/z units of this one's, at a
        // neighbouring charge, eluting at nearly the same time.
        Peptide q;
        q.charge = p.charge == 1 ? 2 : p.charge == 6 ? 5 : p.charge + (rng.chance(0.5) ? 1 : -1);
        const double mz = mzOf(p.mono, p.charge, p.envelope.base) + rng.uniform(-1.2, 1.2);
        const double neutral = mz * q.charge - q.charge * kProtonMass;
        // The base isotope of a peptide of that mass, by the averagine rule of thumb.
        const double qTarget = neutral - std::floor(neutral / 1750.0) * kIsotopeStep;
        if (qTarget < 500 || qTarget > 9000) continue;
        sim::nearSequence(rng, qTarget, kTwinTries, q.sequence);
        finishPeptide(q);
        q.width = p.width * rng.uniform(0.7, 1.3);
        q.apex = p.apex + 0.1 * p.width * rng.normal();
        q.abundance = p.abundance * rng.logUniform(0.3, 3.0);
        q.id = static_cast<int>(peps.size()) + 1;
        peps.push_back(q);
    }
    std::sort(peps.begin(), peps.end(), [](const Peptide& a, const Peptide& b) {
        const double sa = a.apex - a.width / 2;
        const double sb = b.apex - b.width / 2;
        return sa != sb ? sa < sb : a.id < b.id;
    });
    return peps;
}

// One envelope placed in a scan.
struct Placed {
    Peptide* source;  // null for a noise distribution
    int charge;
    double mono;
    int base;
    double intensity;   // of the whole distribution
    double baseHeight;  // of the base isotope peak, before intensity noise
    size_t firstPeak;   // its visible peaks in the scan's list
    size_t peaks;
    // What other peaks add near its base peak, relative to that peak's height
    // (Ms1Renderer::crowding); -1 when the base peak is not visible.
    double overlap;
};

struct PlacedPeak {
    int isotope;
    double mz;
    double height;
};

class ScanMaker {
  public:
    ScanMaker(const SimOptions& o) : opt(o), renderer(o.ms1) {
        noiseLevel = o.ms1.floor / kFloorOverNoise;
    }

    void begin(Rng& rng) {
        placed.clear();
        peaks.clear();
        renderer.clear();
        calibration = 0.4 * opt.ppmError * rng.normal();
    }

    // The envelope of a distribution of the given intensity; listed when at
    // least one of its peaks is visible.
    void place(Rng& rng, Peptide* source, const Envelope& env, double mono, int z,
               double intensity) {
        const double floor = opt.ms1.floor;
        const size_t first = peaks.size();
        for (size_t k = 0; k < env.share.size(); ++k) {
            const double h = intensity * env.share[k];
            // Even the largest intensity noise does not lift these to the floor.
            if (h < floor / 4) continue;
            const double mz = mzOf(mono, z, static_cast<int>(k));
            if (mz < opt.ms1.mzLow || mz > opt.ms1.mzHigh) continue;
            const double spread = std::min(0.5, 0.05 + 0.3 * std::sqrt(noiseLevel / h));
            const double seen = h * std::exp(spread * rng.normal());
            const double ppm =
                calibration + opt.ppmError *
                                  (0.5 + 0.5 * std::sqrt(floor / std::max(seen, floor))) *
                                  rng.normal();
            if (seen < floor) continue;
            const double at = mz * (1.0 + ppm * 1e-6);
            peaks.push_back({static_cast<int>(k), at, seen});
            renderer.add(at, seen);
        }
        if (peaks.size() == first) return;
        const double baseShare = env.share[static_cast<size_t>(env.base)];
        placed.push_back({source, z, mono, env.base, intensity, intensity * baseShare, first,
                          peaks.size() - first, -1.0});
    }

    void addNoisePeaks(Rng& rng) {
        const double range = opt.ms1.mzHigh - opt.ms1.mzLow;
        const long n = std::lround(opt.noiseDensity * range * rng.uniform(0.9, 1.1));
        for (long i = 0; i < n; ++i) {
            const double mz = rng.uniform(opt.ms1.mzLow, opt.ms1.mzHigh);
            double h = opt.ms1.floor * std::exp(0.5 * std::fabs(rng.normal()));
            if (rng.chance(0.02)) h *= rng.logUniform(2, 30);
            renderer.add(mz, h);
        }
    }

    // The overlap of every envelope's base peak, once every peak is rendered.
    void measureOverlaps() {
        for (Placed& p : placed) {
            for (size_t i = p.firstPeak; i < p.firstPeak + p.peaks; ++i)
                if (peaks[i].isotope == p.base)
                    p.overlap = renderer.crowding(peaks[i].mz, peaks[i].height);
        }
    }

    // The scan's peaks, as they are written.
    void finish(std::vector<Peak_T>& out) {
        if (opt.profile)
            renderer.profile(out);
        else
            renderer.centroids(out);
        for (Peak_T& p : out) {
            p.mz = viaText(p.mz, 4);
            p.intensity = viaTextF(p.intensity, 1);
        }
    }

    double noise() const { return noiseLevel; }

    std::vector<Placed> placed;
    std::vector<PlacedPeak> peaks;

  private:
    const SimOptions& opt;
    sim::Ms1Renderer renderer;
    double noiseLevel;
    double calibration = 0;
};

struct Outputs {
    OutFile zv;
    OutFile truth;
    OutFile peptides;
    OutFile envelopes;
    OutFile ms2;
    bool ms2Open = false;
    // Files written through the library, a batch at a time.
    struct Batched {
        std::string name;
        MSFileFormat format;
        MSReader writer;
        MSObject batch;
        size_t batchPeaks = 0;
        bool ms1 = false;  // takes the MS1 scans (else the MS/MS scans)
        bool ms2 = false;
    };
    std::vector<std::unique_ptr<Batched>> batched;
};

bool flush(Outputs::Batched& b) {
    const bool ok = b.writer.appendFile(b.name.c_str(), b.batch);
    b.batch.clear();
    b.batchPeaks = 0;
    return ok;
}

bool hand(Outputs& out, Spectrum& s, bool isMs1) {
    for (auto& b : out.batched) {
        if (!(isMs1 ? b->ms1 : b->ms2)) continue;
        b->batch.add(s);
        b->batchPeaks += s.getPeaks().size();
        if ((b->batch.size() >= kBatchSpectra || b->batchPeaks >= kBatchPeaks) && !flush(*b))
            return false;
    }
    return true;
}

void writePeptideTable(OutFile& f, const std::vector<Peptide>& peps) {
    f.write(sim::kPeptideColumns);
    f.write("\tsequence\tformula\tbase_isotope\tsecond_charge\tsecond_share\n");
    std::vector<const Peptide*> byId(peps.size() + 1, nullptr);
    for (const Peptide& p : peps) byId[static_cast<size_t>(p.id)] = &p;
    for (size_t i = 1; i < byId.size(); ++i) {
        const Peptide& p = *byId[i];
        sim::putPeptideColumns(f, p, mzOf(p.mono, p.charge, 0),
                               mzOf(p.mono, p.charge, p.envelope.base));
        f.put('\t');
        f.write(p.sequence);
        f.put('\t');
        f.write(sim::formulaOf(p.composition));
        f.put('\t');
        putInt(f, p.envelope.base);
        f.put('\t');
        putInt(f, p.charge2);
        f.put('\t');
        putFixed(f, p.share2, 3);
        f.put('\n');
    }
}

// The envelopes table: one line per envelope placed in an MS1 scan.
void writeEnvelopes(OutFile& f, int scan, float rt, const ScanMaker& m) {
    for (const Placed& p : m.placed) {
        putInt(f, scan);
        f.put('\t');
        putFixed(f, rt, 4);
        if (p.source == nullptr) {
            f.write("\tnoise\t0\t-\t");
        } else {
            f.write(p.source->contaminant ? "\tcontaminant\t" : "\tpeptide\t");
            putInt(f, p.source->id);
            f.put('\t');
            f.write(p.source->sequence);
            f.put('\t');
        }
        putInt(f, p.charge);
        f.put('\t');
        putFixed(f, p.mono, 4);
        f.put('\t');
        putInt(f, p.base);
        f.put('\t');
        putFixed(f, mzOf(p.mono, p.charge, p.base), 5);
        f.put('\t');
        putFixed(f, p.intensity, 1);
        f.put('\t');
        putFixed(f, p.baseHeight, 1);
        f.put('\t');
        putInt(f, static_cast<long long>(p.peaks));
        f.put('\t');
        for (size_t i = p.firstPeak; i < p.firstPeak + p.peaks; ++i) {
            if (i > p.firstPeak) f.put(',');
            putInt(f, m.peaks[i].isotope);
        }
        f.write(m.peaks[p.firstPeak].isotope == 0 ? "\tyes\t" : "\tno\t");
        putFixed(f, p.baseHeight / m.noise(), 1);
        f.put('\t');
        if (p.overlap < 0)
            f.put('-');
        else
            putFixed(f, p.overlap, 3);
        f.put('\n');
    }
}

// The precursor peak picked on an envelope: its base isotope peak, its first
// visible one or any other visible one.
const PlacedPeak& pickPeak(Rng& rng, const Placed& p, const std::vector<PlacedPeak>& peaks) {
    const PlacedPeak* first = &peaks[p.firstPeak];
    const PlacedPeak* tallest = first;
    const PlacedPeak* base = nullptr;
    for (size_t i = p.firstPeak; i < p.firstPeak + p.peaks; ++i) {
        if (peaks[i].height > tallest->height) tallest = &peaks[i];
        if (peaks[i].isotope == p.base) base = &peaks[i];
    }
    const double u = rng.uniform();
    if (u < 0.55) return base != nullptr ? *base : *tallest;
    if (u < 0.8) return *first;
    return peaks[p.firstPeak + static_cast<size_t>(rng.below(static_cast<int>(p.peaks)))];
}

void addFragments(Rng& rng, const SimOptions& o, const Peptide* src, int z, double top,
                  std::vector<sim::FragmentIon>& ions, std::vector<Peak_T>& frags) {
    frags.clear();
    int np = std::max(1, static_cast<int>(o.meanPeaks * rng.uniform(0.3, 1.7)));
    if (src != nullptr) {
        sim::fragmentIons(src->sequence, std::clamp(z - 1, 1, 2), ions);
        for (const sim::FragmentIon& f : ions) {
            if (f.mz < 100 || f.mz > top) continue;
            if (!rng.chance(f.y ? 0.6 : 0.4) || (f.charge > 1 && !rng.chance(0.5))) continue;
            const double in = std::exp((f.y ? 8.0 : 7.4) + 1.0 * rng.normal()) + 1.0;
            frags.push_back({f.mz * (1.0 + 5e-6 * rng.normal()), static_cast<float>(in)});
        }
        np = std::max(np / 3, np - static_cast<int>(frags.size()));
    }
    for (int i = 0; i < np; ++i)
        frags.push_back(
            {rng.uniform(100, top), static_cast<float>(std::exp(6.0 + 1.3 * rng.normal()) + 1.0)});
    for (Peak_T& p : frags) {
        p.mz = viaText(p.mz, 4);
        p.intensity = viaTextF(p.intensity, 1);
    }
    std::sort(frags.begin(), frags.end(),
              [](const Peak_T& a, const Peak_T& b) { return a.mz < b.mz; });
}

bool openOutputs(const SimOptions& o, Outputs& out) {
    const MSHeader header = runHeader(o.seed);
    const std::string names[4] = {o.out + ".zv", o.out + ".truth.tsv", o.out + ".peptides.tsv",
                                  o.out + ".envelopes.tsv"};
    OutFile* files[4] = {&out.zv, &out.truth, &out.peptides, &out.envelopes};
    for (int i = 0; i < 4; ++i) {
        if (!files[i]->open(names[i].c_str(), false)) {
            std::fprintf(stderr, "tarvex-sim: cannot write %s\n", names[i].c_str());
            return false;
        }
    }
    for (const std::string& f : o.formats) {
        const std::string name = o.out + "." + f;
        if (f == "ms2") {
            if (!out.ms2.open(name.c_str(), false)) {
                std::fprintf(stderr, "tarvex-sim: cannot write %s\n", name.c_str());
                return false;
            }
            out.ms2Open = true;
            putHeaderLines(out.ms2, o.seed);
            continue;
        }
        auto b = std::make_unique<Outputs::Batched>();
        b->name = name;
        if (f == "mzML") {
            b->format = mzML;
            b->ms1 = b->ms2 = true;
            b->writer.setRunName(("sim" + std::to_string(o.seed)).c_str());
            b->writer.setMzmlMinutes(true);
            b->writer.setMzmlProfileMs1(o.profile);
        } else if (f == "ms1") {
            b->format = ms1;
            b->ms1 = true;
        } else {
            b->format = f == "bms2" ? bms2 : cms2;
            b->ms2 = true;
        }
        b->batch.setHeader(header);
        if (!b->writer.writeFile(name.c_str(), b->format, b->batch, nullptr)) return false;
        b->batch.clear();
        out.batched.push_back(std::move(b));
    }
    return true;
}

}  // namespace

int runDeconv(const SimOptions& o) {
    Rng rng(o.seed);
    std::vector<Peptide> peps = makePeptides(rng, o);
    Outputs out;
    if (!openOutputs(o, out)) return 1;
    writePeptideTable(out.peptides, peps);
    out.truth.write(sim::kTruthColumns);
    out.envelopes.write(
        "scan\trtime_min\tsource\tpeptide\tsequence\tcharge\tmono_mass\tbase_isotope\t"
        "base_peak_mz\tintensity\tbase_peak_height\tisotopes_visible\tvisible\tmono_visible\t"
        "s_n\tbase_overlap\n");

    const double cycle = o.minutes / o.ms1Scans;
    const std::string runName = rawFileName(o);
    ScanMaker maker(o);
    std::vector<Peptide*> active;
    std::vector<size_t> candidates;
    std::vector<ZvLine> lines;
    std::vector<sim::FragmentIon> ions;
    std::vector<Peak_T> frags;
    Envelope noiseEnvelope;
    Spectrum spectrum;
    size_t nextStart = 0;
    int scanNumber = 0;
    long long spectraLeft = o.spectra;
    long long zvLines = 0;
    long long ms1Peaks = 0;
    long long envelopes = 0;
    bool ok = true;

    for (int c = 0; c < o.ms1Scans && ok; ++c) {
        const double t = (c + 0.5) * cycle;
        sim::advanceElution(peps, nextStart, t, active);

        // The MS1 scan.
        ++scanNumber;
        const float rt = viaTextF(t, 4);
        maker.begin(rng);
        for (Peptide* p : active) {
            const double inten = p->abundance * sim::elution(*p, t) * std::exp(0.15 * rng.normal());
            maker.place(rng, p, p->envelope, p->mono, p->charge, inten);
            if (p->charge2 > 0)
                maker.place(rng, p, p->envelope, p->mono, p->charge2, inten * p->share2);
        }
        const size_t real = maker.placed.size();
        const double noiseWanted = o.noiseLines * static_cast<double>(real) + 0.5;
        const int noiseDists = static_cast<int>(noiseWanted * rng.uniform(0.5, 1.5));
        for (int i = 0; i < noiseDists; ++i) {
            const double mass = rng.logUniform(500, 6000);
            const deconv::Composition comp = deconv::averagineComposition(mass);
            envelopeOf(comp, noiseEnvelope);
            const int z = sim::chargeFor(rng, mass);
            const double inten = maker.noise() * rng.logUniform(20, 400);
            maker.place(rng, nullptr, noiseEnvelope, deconv::monoisotopicMass(comp), z, inten);
        }
        maker.addNoisePeaks(rng);
        maker.measureOverlaps();
        std::sort(maker.placed.begin(), maker.placed.end(), [](const Placed& a, const Placed& b) {
            return a.mono != b.mono ? a.mono < b.mono : a.charge < b.charge;
        });

        spectrum.clear();
        spectrum.setScanNumber(scanNumber);
        spectrum.setScanNumber(scanNumber, true);
        spectrum.setRTime(rt);
        spectrum.setFileType(MS1);
        spectrum.setMsLevel(1);
        maker.finish(spectrum.getPeaks());
        sim::setPeakSummary(spectrum);
        spectrum.setIonInjectionTime(viaTextF(rng.uniform(1, 100), 4));
        ms1Peaks += spectrum.size();
        envelopes += static_cast<long long>(maker.placed.size());
        ok = hand(out, spectrum, true);

        writeEnvelopes(out.envelopes, scanNumber, rt, maker);

        // The ZV block: what a deconvolution of this scan would report.
        lines.clear();
        for (const Placed& p : maker.placed) {
            if (p.peaks < 2 || rng.chance(o.missRate)) continue;
            const PlacedPeak* lo = &maker.peaks[p.firstPeak];
            const PlacedPeak* hi = lo;
            const PlacedPeak* top = lo;
            double sum = 0;
            for (size_t i = p.firstPeak; i < p.firstPeak + p.peaks; ++i) {
                const PlacedPeak& k = maker.peaks[i];
                if (k.isotope < lo->isotope) lo = &k;
                if (k.isotope > hi->isotope) hi = &k;
                if (k.height > top->height) top = &k;
                sum += k.height;
            }
            ZvLine l;
            l.mono = p.mono * (1.0 + 1.5e-6 * rng.normal());
            l.charge = p.charge;
            l.intensity = static_cast<float>(sum);
            l.basePeak = top->mz;
            l.rangeLo = lo->mz - 0.02;
            l.rangeHi = hi->mz + 0.02;
            l.fit = (p.source != nullptr ? 0.02 : 0.05) * rng.uniform();
            l.corr = p.source != nullptr ? 0.85 + 0.14 * rng.uniform() : 0.5 + 0.4 * rng.uniform();
            lines.push_back(l);
        }
        zvLines += putZvBlock(out.zv, scanNumber, rt, runName, lines);

        // The envelopes an MS/MS scan may be triggered on.
        candidates.clear();
        for (size_t i = 0; i < maker.placed.size(); ++i) {
            const Placed& p = maker.placed[i];
            if (p.source != nullptr && p.baseHeight >= kTriggerFloors * o.ms1.floor)
                candidates.push_back(i);
        }

        // MS/MS scans of this cycle: the remaining spectra spread over the remaining cycles.
        const int k = sim::spectraThisCycle(rng, spectraLeft, o.ms1Scans - c);
        const double msmsStep = cycle / (k + 1);
        for (int j = 0; j < k && ok; ++j) {
            ++scanNumber;
            const double tm = t + (j + 1) * msmsStep;
            const Placed* pick = nullptr;
            if (!rng.chance(o.noiseShare)) {
                auto candidate = [&](size_t e) -> const Placed& {
                    return maker.placed[candidates[e]];
                };
                const long i = sim::drawWeighted(
                    rng, candidates.size(),
                    [&](size_t e) { return !(candidate(e).source->lastPicked > tm - 0.5); },
                    [&](size_t e) { return std::sqrt(candidate(e).intensity); });
                if (i >= 0) pick = &candidate(static_cast<size_t>(i));
            }
            Peptide* src = pick != nullptr ? pick->source : nullptr;
            int isotope = 0;
            int z;
            double mz;
            if (pick != nullptr) {
                src->lastPicked = tm;
                const PlacedPeak& at = pickPeak(rng, *pick, maker.peaks);
                isotope = at.isotope;
                z = pick->charge;
                mz = at.mz;
            } else {
                z = 2 + rng.below(2);
                mz = rng.uniform(350, 1800);
            }
            mz = viaText(mz, 4);
            const float rtm = viaTextF(tm, 4);

            sim::putTruthLine(out.truth, scanNumber, rtm, mz, src, z, isotope);

            sim::startMs2Spectrum(rng, spectrum, scanNumber, mz, rtm, z);
            spectrum.setMsLevel(2);
            spectrum.setActivationMethod(HCD);
            addFragments(rng, o, src, z, sim::fragmentTop(mz, z), ions, frags);
            spectrum.getPeaks() = frags;
            sim::setPeakSummary(spectrum);
            spectrum.setIonInjectionTime(viaTextF(rng.uniform(1, 50), 4));
            if (out.ms2Open) putMs2Record(out.ms2, spectrum);
            ok = hand(out, spectrum, false);
        }
    }
    for (auto& b : out.batched) {
        if (!ok) break;
        ok = flush(*b) && b->writer.finishFile(b->name.c_str());
    }
    // Every file is closed, whichever fails.
    const bool zvOk = out.zv.close();
    const bool truthOk = out.truth.close();
    const bool tableOk = out.peptides.close();
    const bool envOk = out.envelopes.close();
    ok = ok && zvOk && truthOk && tableOk && envOk;
    if (out.ms2Open) ok = out.ms2.close() && ok;
    if (!ok) {
        std::fprintf(stderr, "tarvex-sim: writing %s.* failed\n", o.out.c_str());
        return 1;
    }
    std::fprintf(stderr,
                 "tarvex-sim: %d peptides, %d MS1 scans (%lld peaks, %lld envelopes), %lld ZV "
                 "lines, %d MS/MS spectra\n",
                 o.peptides, o.ms1Scans, ms1Peaks, envelopes, zvLines, o.spectra);
    return 0;
}
