// The isotope-distribution finder. Per scan: clean and order the peaks,
// centroid them when they are profile samples, estimate the noise, index the
// peaks by m/z bucket, then take the candidate base peaks from the most
// intense down and fit the averagine pattern around each (see Deconvolver.h).
//
// Positions are counted in isotope steps: j relative to the seed peak while
// the peaks are looked up, k relative to the monoisotopic position once an
// alignment s (the seed being isotope s) is chosen, so that k = j + s.

#include "Deconvolver.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "Deconvolver_internal.h"

namespace deconv {

namespace {

constexpr int kMaxCharge = 30;
constexpr double kMaxMassLimit = 50000.0;
constexpr int kMaxMonoShift = 8;
// Isotope positions one hypothesis looks at, the one below the monoisotopic
// peak included; the averagine table keeps fewer peaks than this.
constexpr int kMaxPositions = 64;
constexpr int kTablePeaks = 48;
// A peak of which an accepted distribution has taken more than this share
// seeds no distribution of its own.
constexpr float kTakenShare = 0.5f;
// The stronger neighbour of a seed has at least this share of its height.
constexpr float kNeighbourShare = 0.1f;
// A missing isotope peak counts against a hypothesis only when the fitted
// pattern puts it this many times over the noise: smaller ones may well be lost.
constexpr double kVisibleOverNoise = 2.0;
// Isotope peaks of peptides lie closer together than 13C and 12C: 15N, 34S
// and 18O make steps of 0.997 to 1.002 Da, and an isotope peak is the mean of
// all of them, so each step looked for may fall this much short (daltons, over
// the charge) beyond the tolerance.
constexpr double kSpacingSlack = 0.006;
// A distribution is accepted only when the peaks it has beside its seed, or
// peaks at least kChanceHeightShare of their heights, would be found at their
// places by chance with odds below kChanceChains over all the charges tried.
constexpr double kChanceChains = 0.01;
constexpr float kChanceHeightShare = 0.5f;
// Heights over the noise counted per window, in quarter octaves: the bin of a
// positive float is its exponent and first two mantissa bits.
constexpr int kHeightBins = 32;
int heightBin(float height, float noise) {
    if (!(height > noise)) return 0;
    const int d = static_cast<int>(std::bit_cast<uint32_t>(height) >> 21) -
                  static_cast<int>(std::bit_cast<uint32_t>(noise) >> 21);
    return std::clamp(d, 0, kHeightBins);
}

bool validPoint(const Peak_T& p) {
    return std::isfinite(p.mz) && p.mz > 0 && std::isfinite(p.intensity) && p.intensity >= 0;
}

bool byMz(const Peak_T& a, const Peak_T& b) {
    if (a.mz != b.mz) return a.mz < b.mz;
    return a.intensity < b.intensity;
}

DeconvSettings sane(DeconvSettings s) {
    s.minCharge = std::clamp(s.minCharge, 1, kMaxCharge);
    s.maxCharge = std::clamp(s.maxCharge, s.minCharge, kMaxCharge);
    if (!(s.ppmTolerance > 0) || !std::isfinite(s.ppmTolerance)) s.ppmTolerance = 10.0;
    s.ppmTolerance = std::min(s.ppmTolerance, 1000.0);
    if (!(s.minMass >= 0)) s.minMass = 0;
    if (!(s.maxMass <= kMaxMassLimit)) s.maxMass = kMaxMassLimit;
    s.minMass = std::min(s.minMass, kMaxMassLimit);
    s.maxMass = std::max(s.maxMass, s.minMass);
    if (!std::isfinite(s.minSignalToNoise) || s.minSignalToNoise < 0) s.minSignalToNoise = 0;
    if (!(s.noiseWindow > 0) || !std::isfinite(s.noiseWindow)) s.noiseWindow = 100.0;
    s.minPeaks = std::clamp(s.minPeaks, 2, kMaxPositions);
    s.maxMonoShift = std::clamp(s.maxMonoShift, 0, kMaxMonoShift);
    if (std::isnan(s.maxFit)) s.maxFit = 0.2;
    if (std::isnan(s.minCorrelation)) s.minCorrelation = 0.9;
    return s;
}

using Candidate = DeconvWorkspace::Candidate;

// The candidates by m/z bucket: bucket b holds the m/z values from lo + b *
// width, start[b] the first candidate at or above that.
class PeakIndex {
  public:
    PeakIndex(const std::vector<Candidate>& c, std::vector<int>& start, double ppm)
        : cand(c), bucketStart(start), tolerance(ppm * 1e-6) {
        const std::size_t n = cand.size();
        lo = cand.front().mz;
        hi = cand.back().mz;
        buckets = static_cast<int>(std::min<std::size_t>(2 * n + 1, std::size_t{1} << 22));
        width = hi > lo ? (hi - lo) / buckets : 1.0;
        start.assign(static_cast<std::size_t>(buckets) + 1, static_cast<int>(n));
        std::size_t i = 0;
        for (int b = 0; b <= buckets; ++b) {
            const double edge = lo + b * width;
            while (i < n && cand[i].mz < edge) ++i;
            start[static_cast<std::size_t>(b)] = static_cast<int>(i);
        }
        start[0] = 0;
    }

    // The candidate with most intensity left within the tolerance of mz
    // (widened by below and above) whose intensity left is at least its
    // noise; -1 when there is none.
    int find(double mz, double below = 0, double above = 0) const {
        const double tol = mz * tolerance;
        const double from = mz - tol - below;
        const double to = mz + tol + above;
        if (!(to >= lo) || !(from <= hi)) return -1;
        const double pos = (from - lo) / width;
        const int b = pos > 0 ? static_cast<int>(std::min(pos, static_cast<double>(buckets))) : 0;
        const int n = static_cast<int>(cand.size());
        int best = -1;
        float bestLeft = 0;
        for (int i = bucketStart[static_cast<std::size_t>(b)]; i < n; ++i) {
            const Candidate& c = cand[static_cast<std::size_t>(i)];
            if (c.mz > to) break;
            if (c.mz < from) continue;
            if (c.left >= c.noise && c.left > bestLeft) {
                best = i;
                bestLeft = c.left;
            }
        }
        return best;
    }

    double tol(double mz) const { return mz * tolerance; }

  private:
    const std::vector<Candidate>& cand;
    const std::vector<int>& bucketStart;
    double tolerance;
    double lo = 0;
    double hi = 0;
    double width = 1;
    int buckets = 1;
};

// What one alignment of one charge makes of the peaks around a seed.
struct Hypothesis {
    int charge = 0;
    int shift = 0;     // the seed is isotope `shift`
    double scale = 0;  // fitted height of the pattern's apex
    double score = -DBL_MAX;
    double fit = 0;
    double corr = 0;
    int matched = 0;
    IsotopePattern pattern;
};

// Observed peaks at positions j = first ... first + count - 1 around a seed.
struct Observed {
    int first = 0;
    int count = 0;
    std::array<int, kMaxPositions> index;
    std::array<double, kMaxPositions> intensity;

    int at(int j) const {
        const int p = j - first;
        return p >= 0 && p < count ? index[static_cast<std::size_t>(p)] : -1;
    }
    double height(int j) const {
        const int p = j - first;
        return p >= 0 && p < count ? intensity[static_cast<std::size_t>(p)] : 0.0;
    }
};

}  // namespace

namespace detail {

namespace {
constexpr float kSignalOverMedian = 4.0f;
}

void noiseWindows(std::span<const Peak_T> peaks, double width, std::vector<NoiseWindow>& windows,
                  std::vector<float>& scratch) {
    windows.clear();
    const std::size_t n = peaks.size();
    if (n == 0) return;
    auto median = [&scratch](std::size_t count) {
        auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(count / 2);
        std::nth_element(scratch.begin(), mid,
                         scratch.begin() + static_cast<std::ptrdiff_t>(count));
        float m = *mid;
        if (count % 2 == 0) {
            const float below = *std::max_element(scratch.begin(), mid);
            m = below + (m - below) / 2;
        }
        // Strong peaks are mostly signal: the median of the others is the
        // noise, less pulled up by the signal of a crowded window.
        const auto weak =
            std::partition(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(count),
                           [m](float v) { return v <= kSignalOverMedian * m; });
        const std::size_t kept = static_cast<std::size_t>(weak - scratch.begin());
        if (kept == count || kept == 0) return m;
        mid = scratch.begin() + static_cast<std::ptrdiff_t>(kept / 2);
        std::nth_element(scratch.begin(), mid, weak);
        m = *mid;
        if (kept % 2 == 0) {
            const float below = *std::max_element(scratch.begin(), mid);
            m = below + (m - below) / 2;
        }
        return m;
    };
    scratch.resize(n);
    // The whole scan's median only when a window needs it.
    float whole = -1;
    auto wholeMedian = [&]() {
        if (whole < 0) {
            for (std::size_t i = 0; i < n; ++i) scratch[i] = peaks[i].intensity;
            whole = median(n);
        }
        return whole;
    };

    const double lo = peaks.front().mz;
    const double span = peaks.back().mz - lo;
    if (!(width > 0) || span / width >= kMaxNoiseWindows) width = span / (kMaxNoiseWindows - 1);
    std::size_t begin = 0;
    while (begin < n) {
        const double w = width > 0 ? std::floor((peaks[begin].mz - lo) / width) : 0.0;
        const double edge = lo + (w + 1) * width;
        std::size_t end = begin + 1;
        while (end < n && !(peaks[end].mz >= edge)) ++end;
        float level;
        const std::size_t count = end - begin;
        if (count >= static_cast<std::size_t>(kMinNoisePeaks)) {
            for (std::size_t i = 0; i < count; ++i) scratch[i] = peaks[begin + i].intensity;
            level = median(count);
        } else {
            level = wholeMedian();
        }
        windows.push_back({begin, end, level, width > 0 ? width : 1.0});
        begin = end;
    }
}

Apex parabolaApex(double xl, double yl, double x0, double y0, double xr, double yr) {
    // Newton's form through the three points: y = yl + d1 (x - xl) + c (x - xl)(x - x0).
    const double d1 = (y0 - yl) / (x0 - xl);
    const double d2 = (yr - y0) / (xr - x0);
    const double c = (d2 - d1) / (xr - xl);
    if (!(c < 0)) return {x0, y0};
    double x = (xl + x0) / 2 - d1 / (2 * c);
    x = std::clamp(x, xl, xr);
    return {x, yl + d1 * (x - xl) + c * (x - xl) * (x - x0)};
}

}  // namespace detail

bool looksLikeProfile(std::span<const Peak_T> points) {
    std::size_t valid = 0;
    std::size_t triples = 0;
    std::size_t regular = 0;
    double prevMz = 0;
    double prevGap = 0;
    for (const Peak_T& p : points) {
        if (!validPoint(p)) continue;
        ++valid;
        if (valid >= 2) {
            const double gap = p.mz - prevMz;
            if (valid >= 3) {
                ++triples;
                if (gap > 0 && prevGap > 0 && gap <= 1.25 * prevGap && prevGap <= 1.25 * gap &&
                    gap <= 50e-6 * p.mz)
                    ++regular;
            }
            prevGap = gap;
        }
        prevMz = p.mz;
    }
    return valid >= 16 && 2 * regular >= triples;
}

void centroidProfile(std::span<const Peak_T> points, std::vector<Peak_T>& out) {
    out.clear();
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Peak_T& p = points[i];
        if (!validPoint(p) || !(p.intensity > 0)) continue;
        // A neighbour out of order or invalid is no neighbour: the peak ends there.
        const bool hasL = i > 0 && validPoint(points[i - 1]) && points[i - 1].mz < p.mz;
        const bool hasR = i + 1 < n && validPoint(points[i + 1]) && points[i + 1].mz > p.mz;
        const float yl = hasL ? points[i - 1].intensity : 0.0f;
        const float yr = hasR ? points[i + 1].intensity : 0.0f;
        if (!(p.intensity > yl) || p.intensity < yr) continue;
        Peak_T c = p;
        if (hasL && hasR) {
            const double xl = points[i - 1].mz;
            const double xr = points[i + 1].mz;
            const double gl = p.mz - xl;
            const double gr = xr - p.mz;
            if (gl <= 3 * gr && gr <= 3 * gl) {
                detail::Apex a;
                if (yl > 0 && yr > 0) {
                    a = detail::parabolaApex(xl, std::log(yl), p.mz, std::log(p.intensity), xr,
                                             std::log(yr));
                    a.height = std::exp(a.height);
                } else {
                    a = detail::parabolaApex(xl, yl, p.mz, p.intensity, xr, yr);
                }
                if (std::isfinite(a.mz) && std::isfinite(a.height) && a.height > 0) {
                    c.mz = a.mz;
                    c.intensity = static_cast<float>(std::min(a.height, double{FLT_MAX}));
                }
            }
        }
        out.push_back(c);
    }
}

Deconvolver::Deconvolver(const DeconvSettings& settings)
    : config(sane(settings)), table(config.maxMass + 100.0, 1.0, 1e-3, kTablePeaks) {}

void Deconvolver::deconvolve(std::span<const Peak_T> input, DeconvWorkspace& work,
                             std::vector<IsotopeEnvelope>& out) const {
    out.clear();
    std::vector<Peak_T>& sorted = work.sorted;
    sorted.clear();
    bool inOrder = true;
    for (const Peak_T& p : input) {
        if (!validPoint(p)) continue;
        if (!sorted.empty() && p.mz < sorted.back().mz) inOrder = false;
        sorted.push_back(p);
    }
    if (!inOrder) std::sort(sorted.begin(), sorted.end(), byMz);
    const bool profile = config.mode == PeakMode::Profile ||
                         (config.mode == PeakMode::Auto && looksLikeProfile(sorted));
    std::vector<Peak_T>& peaks = work.peaks;
    if (profile) {
        centroidProfile(sorted, peaks);
    } else {
        peaks.clear();
        for (const Peak_T& p : sorted)
            if (p.intensity > 0) peaks.push_back(p);
    }
    if (peaks.empty()) return;

    detail::noiseWindows(peaks, config.noiseWindow, work.windows, work.scratch);
    // Peaks under the noise take no part: the search sees only the others,
    // packed with what it reads of them. Per window, how many of them are at
    // least so many quarter octaves over the noise, for the odds that chance
    // puts one of a given height at a given place.
    std::vector<Candidate>& cand = work.candidates;
    cand.clear();
    std::vector<int>& over = work.overNoise;
    over.assign(work.windows.size() * (kHeightBins + 1), 0);
    for (std::size_t w = 0; w < work.windows.size(); ++w) {
        const detail::NoiseWindow& win = work.windows[w];
        int* counts = over.data() + w * (kHeightBins + 1);
        for (std::size_t i = win.begin; i < win.end; ++i) {
            if (!(peaks[i].intensity >= win.noise)) continue;
            cand.push_back({peaks[i].mz, peaks[i].intensity, peaks[i].intensity, win.noise,
                            static_cast<int>(w)});
            ++counts[heightBin(peaks[i].intensity, win.noise)];
        }
    }
    if (cand.empty()) return;
    // The expected number of candidates with at least `height` left within
    // the reach of a lookup at mz in window w.
    auto byChance = [&](int w, double mz, float height, double slack) {
        const detail::NoiseWindow& win = work.windows[static_cast<std::size_t>(w)];
        const int* counts = over.data() + static_cast<std::size_t>(w) * (kHeightBins + 1);
        int count = 0;
        for (int b = heightBin(height, win.noise); b <= kHeightBins; ++b) count += counts[b];
        return std::min(1.0, count / win.width * (2 * mz * config.ppmTolerance * 1e-6 + slack));
    };
    // A candidate's intensity left goes down from `before`.
    auto lowered = [&](const Candidate& c, float before) {
        int* counts = over.data() + static_cast<std::size_t>(c.window) * (kHeightBins + 1);
        --counts[heightBin(before, c.noise)];
        if (c.left >= c.noise) ++counts[heightBin(c.left, c.noise)];
    };
    const PeakIndex index(cand, work.bucketStart, config.ppmTolerance);

    std::vector<int>& seeds = work.seeds;
    seeds.clear();
    for (std::size_t i = 0; i < cand.size(); ++i)
        if (cand[i].intensity >= config.minSignalToNoise * cand[i].noise)
            seeds.push_back(static_cast<int>(i));
    std::sort(seeds.begin(), seeds.end(), [&cand](int a, int b) {
        const float ia = cand[static_cast<std::size_t>(a)].intensity;
        const float ib = cand[static_cast<std::size_t>(b)].intensity;
        return ia != ib ? ia > ib : a < b;
    });

    Observed obs;
    Observed bestObs;
    for (int seed : seeds) {
        const std::size_t si = static_cast<std::size_t>(seed);
        const Candidate& sc = cand[si];
        if (sc.left < kTakenShare * sc.intensity || sc.left < sc.noise) continue;
        const double x0 = sc.mz;
        const double seedNoise = sc.noise;
        Hypothesis best;
        for (int z = config.minCharge; z <= config.maxCharge; ++z) {
            const double step = kIsotopeSpacing / z;
            const double slack = kSpacingSlack / z;
            const int up = index.find(x0 + step, slack, 0);
            const int down = index.find(x0 - step, 0, slack);
            // An isotope peak next to the most intense one of a distribution
            // has at least a fifth of its height (M+1 of the lightest peptides);
            // half that spares intensity errors.
            const float nextLeft =
                std::max(up >= 0 ? cand[static_cast<std::size_t>(up)].left : 0.0f,
                         down >= 0 ? cand[static_cast<std::size_t>(down)].left : 0.0f);
            if (nextLeft < kNeighbourShare * sc.left) continue;
            const double seedMass = (x0 - kProtonMass) * z;
            if (seedMass < config.minMass) continue;
            const IsotopePattern seedPat = table.at(seedMass);
            const int sLo = std::max(0, seedPat.apex - config.maxMonoShift);
            const int sHi = seedPat.apex + config.maxMonoShift;
            if (seedMass - sLo * kIsotopeSpacing * z > config.maxMass + kIsotopeSpacing * z)
                continue;

            // Walk out from the seed both ways, each step from the last peak
            // found; two misses in a row end a walk.
            obs.first = -(sHi + 1);
            // No alignment uses a position beyond the pattern's end (the pattern at
            // a lower mass is no longer).
            const int last = std::min(seedPat.count - 1 - sLo, obs.first + kMaxPositions - 1);
            obs.count = last - obs.first + 1;
            std::fill(obs.index.begin(), obs.index.begin() + obs.count, -1);
            std::fill(obs.intensity.begin(), obs.intensity.begin() + obs.count, 0.0);
            auto record = [&](int j, int i) {
                const std::size_t p = static_cast<std::size_t>(j - obs.first);
                obs.index[p] = i;
                obs.intensity[p] = cand[static_cast<std::size_t>(i)].left;
            };
            record(0, seed);
            for (int dir = -1; dir <= 1; dir += 2) {
                double anchor = x0;
                int anchorJ = 0;
                int misses = 0;
                for (int j = dir; j >= obs.first && j <= last; j += dir) {
                    int i;
                    if (j == dir) {
                        i = dir > 0 ? up : down;
                    } else {
                        const int steps = j - anchorJ;
                        i = steps > 0 ? index.find(anchor + steps * step, steps * slack, 0)
                                      : index.find(anchor + steps * step, 0, -steps * slack);
                    }
                    if (i >= 0) {
                        record(j, i);
                        anchor = cand[static_cast<std::size_t>(i)].mz;
                        anchorJ = j;
                        misses = 0;
                    } else if (++misses >= 2) {
                        break;
                    }
                }
            }

            Hypothesis zBest;
            for (int s = sLo; s <= sHi; ++s) {
                const double mass = (x0 - s * step - kProtonMass) * z;
                if (mass < config.minMass - kIsotopeSpacing * z ||
                    mass > config.maxMass + kIsotopeSpacing * z)
                    continue;
                const IsotopePattern pat = table.at(mass);
                // Positions k = -1 ... end - 1, all within the walk: I[k] is
                // the height seen at isotope k, P[k] the model's.
                const int end = std::min(pat.count, last + s + 1);
                if (s >= end) continue;
                const double* I = obs.intensity.data() + (-s - obs.first);
                const float* P = pat.abundance;
                double sumIP = 0, sumPP = 0;
                int matched = 0;
                for (int k = 0; k < end; ++k) {
                    if (I[k] > 0) {
                        sumIP += I[k] * P[k];
                        sumPP += static_cast<double>(P[k]) * P[k];
                        ++matched;
                    }
                }
                if (matched < config.minPeaks || !(sumPP > 0)) continue;
                const double a = sumIP / sumPP;
                const double visible = kVisibleOverNoise * seedNoise / a;
                // The position below the monoisotopic one, where the model has nothing.
                double explained = 0, unexplained = I[-1], res = I[-1] * I[-1], sumII = res;
                double dotIP = 0, modelPP = 0;
                for (int k = 0; k < end; ++k) {
                    const double Ik = I[k];
                    const double Pk = P[k];
                    if (!(Ik > 0) && Pk < visible) continue;
                    const double model = a * Pk;
                    explained += std::min(Ik, model);
                    unexplained += std::fabs(Ik - model);
                    res += (Ik - model) * (Ik - model);
                    sumII += Ik * Ik;
                    dotIP += Ik * Pk;
                    modelPP += Pk * Pk;
                }
                Hypothesis h;
                h.charge = z;
                h.shift = s;
                h.scale = a;
                h.score = explained - unexplained;
                h.fit = sumII > 0 ? res / sumII : DBL_MAX;
                h.corr = sumII > 0 && modelPP > 0 ? dotIP / std::sqrt(sumII * modelPP) : 0.0;
                h.matched = matched;
                h.pattern = pat;
                if (h.score > zBest.score) zBest = h;
            }
            if (zBest.charge == 0) continue;
            if (zBest.fit > config.maxFit || zBest.corr < config.minCorrelation) continue;
            // What follows only lowers the score.
            if (zBest.score <= best.score) continue;

            // How often would the charges tried find peaks as high as these
            // at these places by chance? Where the scan is crowded, a few
            // weak peaks in a row are no evidence of a distribution.
            double odds = config.maxCharge - config.minCharge + 1;
            for (int k = 0; k < zBest.pattern.count && odds > kChanceChains; ++k) {
                const int i = obs.at(k - zBest.shift);
                if (i < 0 || i == seed) continue;
                const Candidate& c = cand[static_cast<std::size_t>(i)];
                odds *= byChance(
                    c.window, c.mz,
                    kChanceHeightShare * static_cast<float>(obs.height(k - zBest.shift)), slack);
            }
            if (odds > kChanceChains) continue;

            // Peaks between neighbouring isotope peaks, where a distribution of
            // a multiple of the charge would have them, are intensity this
            // charge leaves unexplained. Prime multiples cover all the others.
            double between = 0;
            for (int mult : {2, 3, 5, 7, 11, 13}) {
                if (mult * z > config.maxCharge) break;
                for (int k = 0; k + 1 < zBest.pattern.count; ++k) {
                    const int ia = obs.at(k - zBest.shift);
                    const int ib = obs.at(k + 1 - zBest.shift);
                    if (ia < 0 || ib < 0) continue;
                    const double xa = cand[static_cast<std::size_t>(ia)].mz;
                    const double xb = cand[static_cast<std::size_t>(ib)].mz;
                    for (int q = 1; q < mult; ++q) {
                        const int im = index.find(xa + q * (xb - xa) / mult);
                        if (im >= 0) between += cand[static_cast<std::size_t>(im)].left;
                    }
                }
            }
            zBest.score -= between;
            if (zBest.score > best.score) {
                best = zBest;
                bestObs = obs;
            }
        }
        if (best.charge == 0 || !(best.score > 0)) continue;

        // The distribution: monoisotopic m/z from every peak seen, weighted by
        // its intensity, each taken back to the monoisotopic position.
        const int z = best.charge;
        const double step = kIsotopeSpacing / z;
        double sumW = 0, sumX = 0, baseI = -1, lastMz = 0;
        int baseIdx = -1;
        for (int k = 0; k < best.pattern.count; ++k) {
            const int i = bestObs.at(k - best.shift);
            if (i < 0) continue;
            const double I = bestObs.height(k - best.shift);
            const double x = cand[static_cast<std::size_t>(i)].mz;
            sumW += I;
            sumX += I * (x - k * step);
            if (I > baseI) {
                baseI = I;
                baseIdx = i;
            }
            lastMz = x;
        }
        const double monoMz = sumX / sumW;
        const double monoMass = (monoMz - kProtonMass) * z;
        if (!(monoMass >= config.minMass && monoMass <= config.maxMass)) continue;
        if (baseI < config.minSignalToNoise * cand[static_cast<std::size_t>(baseIdx)].noise)
            continue;
        double patternSum = 0;
        for (int k = 0; k < best.pattern.count; ++k) patternSum += best.pattern.abundance[k];

        IsotopeEnvelope e;
        e.monoMass = monoMass;
        e.charge = z;
        e.intensity = static_cast<float>(std::min(best.scale * patternSum, double{FLT_MAX}));
        e.basePeak = cand[static_cast<std::size_t>(baseIdx)].mz;
        e.mzLow = monoMz - index.tol(monoMz);
        e.mzHigh = lastMz + index.tol(lastMz);
        e.fit = best.fit;
        e.corr = best.corr;
        out.push_back(e);

        for (int k = 0; k < best.pattern.count; ++k) {
            const int i = bestObs.at(k - best.shift);
            if (i < 0) continue;
            Candidate& c = cand[static_cast<std::size_t>(i)];
            const float before = c.left;
            c.left =
                std::max(0.0f, c.left - static_cast<float>(best.scale * best.pattern.abundance[k]));
            if (before >= c.noise) lowered(c, before);
        }
    }
    // What an accepted distribution leaves of its peaks can, where another
    // lies over it, make up the same distribution again: of the same charge
    // and mass within the tolerance, the most intense stays.
    std::sort(out.begin(), out.end(), [](const IsotopeEnvelope& a, const IsotopeEnvelope& b) {
        return a.charge != b.charge ? a.charge < b.charge : a.monoMass < b.monoMass;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (kept > 0) {
            IsotopeEnvelope& prev = out[kept - 1];
            if (prev.charge == out[i].charge &&
                out[i].monoMass - prev.monoMass < index.tol(prev.monoMass)) {
                if (out[i].intensity > prev.intensity) prev = out[i];
                continue;
            }
        }
        out[kept++] = out[i];
    }
    out.resize(kept);
    std::sort(out.begin(), out.end(), [](const IsotopeEnvelope& a, const IsotopeEnvelope& b) {
        return a.monoMass != b.monoMass ? a.monoMass < b.monoMass : a.charge < b.charge;
    });
}

}  // namespace deconv
