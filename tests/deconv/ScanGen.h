#pragma once
// Deterministic MS1 scans with known isotope distributions, for the finder's
// tests, fuzz seeds and benchmark. Each distribution is a peptide: a random
// tryptic-like sequence (so averagine is only an approximation of it, as in
// real data) or, when asked, averagine itself at the chosen mass. Its peaks
// are the composition's aggregated isotope peaks at their mean masses, with a
// few ppm of m/z error and some intensity noise; peaks under half the noise
// level are lost, as are some monoisotopic peaks of low abundance. Noise
// peaks are spread over the m/z range with log-normal intensities whose
// median, the noise level, rises with m/z. Some distributions are laid over
// another one of another charge. Own random numbers keep the scans the same
// everywhere.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/TestRandom.h"
#include "Deconvolver.h"
#include "Isotopes.h"
#include "Spectrum.h"

namespace scangen {

using Random = testsupport::SplitMix;

struct ScanSpec {
    int envelopes = 60;
    int noisePeaks = 1000;
    double mzLo = 350.0;
    double mzHi = 1800.0;
    double noiseLevel = 100.0;  // median noise intensity at mzLo
    double noiseRise = 1.0;     // the noise level at mzHi is (1 + noiseRise) times that
    double ppmError = 2.0;      // standard deviation of each peak's m/z error
    double intensityError = 0.05;
    double snLo = 3.0;  // apex signal to noise, log-uniform between these
    double snHi = 300.0;
    int zLo = 1;
    int zHi = 6;
    double massLo = 600.0;
    double massHi = 6000.0;
    bool averagine = false;      // averagine compositions instead of peptide sequences
    double monoDropShare = 0.3;  // of monoisotopic peaks under 30 % of the apex, lost
    double overlapShare = 0.2;   // distributions laid over an earlier one of another charge
    uint64_t seed = 1;
};

struct TrueEnvelope {
    double monoMass = 0;
    int charge = 0;
    double apexMz = 0;
    double signalToNoise = 0;  // apex intensity over the noise level there
    int visible = 0;           // isotope peaks kept at or above the noise level
    bool monoLost = false;
};

struct Scan {
    std::vector<Peak_T> peaks;  // in m/z order
    std::vector<TrueEnvelope> truth;
    double noiseAt(double mz) const { return level * (1.0 + rise * (mz - lo) / (hi - lo)); }
    double level = 0, rise = 0, lo = 0, hi = 1;
};

// A tryptic-like sequence whose mass is about target: residues at roughly
// their frequencies in proteins, ending in K or R.
inline std::string peptideOfMass(Random& rng, double target) {
    static const char kCommon[] = "AAAAGGGGLLLLLLSSSSVVVVEEEEKKKTTTDDDIIIPPPRRNNQQFFYYHMCW";
    std::string seq;
    deconv::Composition comp = deconv::kWater;
    for (;;) {
        deconv::Composition r;
        deconv::residueComposition('K', r);
        if (deconv::monoisotopicMass(comp + r) >= target - 60.0) break;
        const char aa = kCommon[rng.below(static_cast<int>(sizeof kCommon - 1))];
        deconv::residueComposition(aa, r);
        comp += r;
        seq += aa;
    }
    seq += rng.chance(0.5) ? 'K' : 'R';
    return seq;
}

inline Scan makeScan(const ScanSpec& spec) {
    Random rng(spec.seed);
    Scan scan;
    scan.level = spec.noiseLevel;
    scan.rise = spec.noiseRise;
    scan.lo = spec.mzLo;
    scan.hi = spec.mzHi;
    for (int e = 0; e < spec.envelopes; ++e) {
        TrueEnvelope t;
        deconv::IsotopeDistribution dist;
        bool placed = false;
        for (int attempt = 0; attempt < 50 && !placed; ++attempt) {
            int z = spec.zLo + rng.below(spec.zHi - spec.zLo + 1);
            double target = std::exp(rng.uniform(std::log(spec.massLo), std::log(spec.massHi)));
            if (!scan.truth.empty() && rng.chance(spec.overlapShare)) {
                // Over an earlier distribution: near its apex m/z, another charge.
                const TrueEnvelope& under = scan.truth[static_cast<std::size_t>(
                    rng.below(static_cast<int>(scan.truth.size())))];
                if (spec.zHi == spec.zLo) continue;
                while (z == under.charge) z = spec.zLo + rng.below(spec.zHi - spec.zLo + 1);
                target = (under.apexMz + rng.uniform(-0.4, 0.4) - kProtonMass) * z - 1.5;
            }
            if (target < spec.massLo || target > spec.massHi) continue;
            deconv::Composition comp;
            if (spec.averagine) {
                comp = deconv::averagineComposition(target);
            } else {
                deconv::peptideComposition(peptideOfMass(rng, target), comp);
            }
            const double mass = deconv::monoisotopicMass(comp);
            const double monoMz = mass / z + kProtonMass;
            if (monoMz < spec.mzLo + 2 || monoMz > spec.mzHi - 12) continue;
            dist = deconv::isotopeDistribution(comp, 1e-4, 48);
            t.monoMass = mass;
            t.charge = z;
            placed = true;
        }
        if (!placed) continue;
        const auto apexIt = std::max_element(dist.abundance.begin(), dist.abundance.end());
        const std::size_t apex = static_cast<std::size_t>(apexIt - dist.abundance.begin());
        t.apexMz = dist.mass[apex] / t.charge + kProtonMass;
        t.signalToNoise = std::exp(rng.uniform(std::log(spec.snLo), std::log(spec.snHi)));
        const double apexHeight = t.signalToNoise * scan.noiseAt(t.apexMz);
        const bool dropMono = dist.abundance[0] < 0.3 * *apexIt && rng.chance(spec.monoDropShare);
        for (std::size_t k = 0; k < dist.abundance.size(); ++k) {
            const double mz = (dist.mass[k] / t.charge + kProtonMass) *
                              (1.0 + spec.ppmError * 1e-6 * rng.normal());
            const double height = apexHeight * dist.abundance[k] / *apexIt *
                                  std::max(0.0, 1.0 + spec.intensityError * rng.normal());
            const double level = scan.noiseAt(mz);
            if (height < 0.5 * level) continue;
            if (k == 0 && dropMono) {
                t.monoLost = true;
                continue;
            }
            if (height >= level) ++t.visible;
            scan.peaks.push_back({mz, static_cast<float>(height)});
        }
        scan.truth.push_back(t);
    }
    for (int i = 0; i < spec.noisePeaks; ++i) {
        const double mz = rng.uniform(spec.mzLo, spec.mzHi);
        const double height = scan.noiseAt(mz) * std::exp(0.6 * rng.normal());
        scan.peaks.push_back({mz, static_cast<float>(height)});
    }
    std::sort(scan.peaks.begin(), scan.peaks.end(),
              [](const Peak_T& a, const Peak_T& b) { return a.mz < b.mz; });
    return scan;
}

// The exact peaks of the averagine distribution at about mass: its mono-
// isotopic mass is returned in monoMass, its most abundant peak has height
// apex, the first `dropped` isotope peaks and any under floor are left out.
inline std::vector<Peak_T> averagineEnvelope(double mass, int z, double apex, double& monoMass,
                                             int dropped = 0, double floor = 0) {
    const deconv::Composition comp = deconv::averagineComposition(mass);
    monoMass = deconv::monoisotopicMass(comp);
    const deconv::IsotopeDistribution d = deconv::isotopeDistribution(comp, 1e-4, 48);
    const double top = *std::max_element(d.abundance.begin(), d.abundance.end());
    std::vector<Peak_T> peaks;
    for (std::size_t k = static_cast<std::size_t>(dropped); k < d.abundance.size(); ++k) {
        const double height = apex * d.abundance[k] / top;
        if (height >= floor)
            peaks.push_back({d.mass[k] / z + kProtonMass, static_cast<float>(height)});
    }
    return peaks;
}

// count noise peaks between lo and hi, log-normal about level.
inline void addNoise(std::vector<Peak_T>& peaks, Random& rng, int count, double lo, double hi,
                     double level) {
    for (int i = 0; i < count; ++i)
        peaks.push_back(
            {rng.uniform(lo, hi), static_cast<float>(level * std::exp(0.6 * rng.normal()))});
}

inline void sortByMz(std::vector<Peak_T>& peaks) {
    std::sort(peaks.begin(), peaks.end(),
              [](const Peak_T& a, const Peak_T& b) { return a.mz < b.mz; });
}

// Profile samples of centroids: a Gaussian of the given resolving power
// (m/z over full width at half maximum) per peak, sampled on a grid whose
// step is a fifth of that width, points under a thousandth of the largest
// left out as zeros are.
inline std::vector<Peak_T> renderProfile(const std::vector<Peak_T>& centroids, double resolution) {
    std::vector<std::pair<long, double>> points;
    const double ratio = 1.0 + 1.0 / (5.0 * resolution);
    const double logRatio = std::log(ratio);
    for (const Peak_T& c : centroids) {
        const double sigma = c.mz / resolution / 2.3548200450309493;
        const long mid = std::lround(std::log(c.mz) / logRatio);
        for (long g = mid - 12; g <= mid + 12; ++g) {
            const double x = std::exp(g * logRatio);
            const double d = (x - c.mz) / sigma;
            if (d * d > 40) continue;
            points.push_back({g, c.intensity * std::exp(-0.5 * d * d)});
        }
    }
    std::sort(points.begin(), points.end());
    std::vector<Peak_T> out;
    for (std::size_t i = 0; i < points.size();) {
        std::size_t j = i;
        double sum = 0;
        for (; j < points.size() && points[j].first == points[i].first; ++j)
            sum += points[j].second;
        out.push_back({std::exp(points[i].first * logRatio), static_cast<float>(sum)});
        i = j;
    }
    float top = 0;
    for (const Peak_T& p : out) top = std::max(top, p.intensity);
    std::vector<Peak_T> kept;
    for (const Peak_T& p : out)
        if (p.intensity >= top * 1e-3f) kept.push_back(p);
    return kept;
}

// How a finder's distributions compare with the truth of a scan.
struct Tally {
    int counted = 0;    // true distributions at S/N >= 10 with >= 3 visible peaks
    int recalled = 0;   // of those, found at the right charge within 10 ppm
    int found = 0;      // distributions found
    int correct = 0;    // found ones that are some true distribution (any S/N)
    int wrongMono = 0;  // found ones one isotope off a true distribution
    Tally& operator+=(const Tally& b) {
        counted += b.counted;
        recalled += b.recalled;
        found += b.found;
        correct += b.correct;
        wrongMono += b.wrongMono;
        return *this;
    }
    double recall() const { return counted ? static_cast<double>(recalled) / counted : 1.0; }
    double precision() const { return found ? static_cast<double>(correct) / found : 1.0; }
    double wrongMonoShare() const { return found ? static_cast<double>(wrongMono) / found : 0.0; }
};

inline bool sameMass(double found, double truth, double ppm) {
    return std::fabs(found - truth) < truth * ppm * 1e-6;
}

inline Tally tally(const Scan& scan, const std::vector<deconv::IsotopeEnvelope>& found,
                   double ppm = 10.0) {
    Tally t;
    t.found = static_cast<int>(found.size());
    for (const deconv::IsotopeEnvelope& e : found) {
        bool hit = false, off = false;
        for (const TrueEnvelope& tr : scan.truth) {
            if (tr.charge != e.charge) continue;
            if (sameMass(e.monoMass, tr.monoMass, ppm)) hit = true;
            for (double d : {-deconv::kIsotopeSpacing, deconv::kIsotopeSpacing})
                if (std::fabs(e.monoMass - tr.monoMass - d) < tr.monoMass * ppm * 1e-6 + 0.002)
                    off = true;
        }
        if (hit) {
            ++t.correct;
        } else if (off) {
            ++t.wrongMono;
        }
    }
    for (const TrueEnvelope& tr : scan.truth) {
        if (tr.signalToNoise < 10 || tr.visible < 3) continue;
        ++t.counted;
        for (const deconv::IsotopeEnvelope& e : found) {
            if (e.charge == tr.charge && sameMass(e.monoMass, tr.monoMass, ppm)) {
                ++t.recalled;
                break;
            }
        }
    }
    return t;
}

}  // namespace scangen
