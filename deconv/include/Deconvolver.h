#pragma once
// Finds the peptide isotope distributions of one MS1 scan.
//
// The model is averagine: at every candidate monoisotopic mass the expected
// distribution comes from an AveragineTable. The search is greedy, most
// intense peak first: each peak strong enough to be a base peak (the seed) is
// tried as a member of a distribution of every charge, with the averagine
// pattern aligned so that the seed is isotope A-k ... A+k (A the pattern's
// most abundant isotope, k = maxMonoShift). The isotope peaks at the pattern's
// positions are looked up within the m/z tolerance (each step may also fall
// up to 0.006 Da / z short of the 13C spacing, as 15N, 34S and 18O make it),
// the pattern is scaled to them by least squares, and the alignment and
// charge that explain most of the observed intensity while leaving least
// unexplained win: a peak just below the monoisotopic position, an expected
// peak that is missing, and peaks between the isotope positions that a
// multiple of the charge would explain all count against a hypothesis. So the
// monoisotopic peak comes from the fit of the shifted patterns, never from the
// lowest peak seen, and may be missing altogether. A hypothesis must fit
// (maxFit, minCorrelation), show minPeaks peaks, and its peaks must be more
// than chance: in a crowded scan the odds that peaks of their heights sit at
// their places by chance are counted from the scan itself, and a few weak
// peaks in a row do not make a distribution.
//
// An accepted distribution takes its fitted share of each of its peaks'
// intensity; what is left of a peak can still belong to another distribution
// of any charge, which is how overlapping distributions come apart. Two found
// at the same charge and mass (within the tolerance) are one, the more
// intense.
//
// Noise is the median peak intensity in m/z windows (without the peaks over
// four times the plain median, mostly signal), signal to noise a peak's
// intensity over its window's noise. Peaks below the noise take no part.
//
// A Deconvolver is immutable after construction and may be shared by threads;
// each thread brings its own DeconvWorkspace, which holds every buffer a scan
// needs and grows only when a scan is larger than any before it.

#include <cstddef>
#include <span>
#include <vector>

#include "Isotopes.h"
#include "Spectrum.h"

namespace deconv {

namespace detail {
// The peaks [begin, end) of a scan in m/z order and their noise level.
struct NoiseWindow {
    std::size_t begin;
    std::size_t end;
    float noise;
    double width;  // m/z
};
}  // namespace detail

// Whether the peaks of a scan are centroids or profile samples.
enum class PeakMode { Auto, Centroid, Profile };

// The modifications token of every distribution found (no modifications).
inline constexpr const char* kNoMods = "none";

struct DeconvSettings {
    int minCharge = 1;
    int maxCharge = 8;
    double ppmTolerance = 10.0;  // m/z tolerance of each isotope peak
    double minMass = 400.0;      // monoisotopic mass range, daltons, both ends kept
    double maxMass = 10000.0;
    double minSignalToNoise = 3.0;   // of the base isotope peak
    double noiseWindow = 100.0;      // m/z width of the noise windows
    int minPeaks = 2;                // isotope peaks seen, at least
    int maxMonoShift = 2;            // alignments tried either side of the pattern's apex
    double maxFit = 0.2;             // largest least-squares misfit accepted
    double minCorrelation = 0.9;     // smallest observed-to-model cosine accepted
    PeakMode mode = PeakMode::Auto;  // Auto: looksLikeProfile decides
};

// One isotope distribution, with the fields of a ZV peptide line.
struct IsotopeEnvelope {
    double monoMass = 0;  // neutral monoisotopic mass, daltons
    int charge = 0;
    float intensity = 0;  // the fitted pattern's total: the sum over all its isotopes
    double basePeak = 0;  // m/z of the most intense isotope peak seen
    double mzLow = 0;     // m/z range covered: from the monoisotopic position
    double mzHigh = 0;    // to the last isotope peak seen, widened by the tolerance
    double fit = 0;       // sum of squared residuals over sum of squared observed, 0 best
    const char* mods = kNoMods;
    double corr = 0;  // cosine of observed and model intensities, 1 best
};

// Buffers of one thread's scans; nothing in it outlives a call.
class DeconvWorkspace {
  public:
    DeconvWorkspace() = default;

    // A peak at or above the noise, as the search reads it.
    struct Candidate {
        double mz;
        float intensity;
        float left;   // what no distribution has taken yet
        float noise;  // of its window
        int window;   // its noise window
    };

  private:
    friend class Deconvolver;
    std::vector<Peak_T> sorted;                // the valid peaks in m/z order
    std::vector<Peak_T> peaks;                 // the same as centroids
    std::vector<detail::NoiseWindow> windows;  // noise windows in m/z order
    std::vector<float> scratch;                // intensities of one window, for its median
    std::vector<int> overNoise;                // per window: candidates by height over the noise
    std::vector<Candidate> candidates;         // the peaks at or above the noise
    std::vector<int> bucketStart;              // m/z bucket -> first candidate at or above it
    std::vector<int> seeds;                    // candidate base peaks, most intense first
};

class Deconvolver {
  public:
    // Settings out of range are brought into it: charges to 1..30 with min at
    // most max, a tolerance that is not positive to 10 ppm and one over 1000 to
    // 1000, masses to 0..50,000 with min at most max, a window that is not
    // positive to 100, minPeaks to at least 2, maxMonoShift to 0..8.
    // settings() gives what is used. Builds the averagine table up to maxMass
    // (about 30 ms and 2.5 MB at 20,000 Da).
    explicit Deconvolver(const DeconvSettings& settings = {});

    // The distributions of a scan, in order of monoisotopic mass (then
    // charge), replace out. Peaks with an m/z or intensity that is not finite,
    // an m/z that is not above 0 or an intensity below 0 are passed over; the
    // others are sorted by m/z when they are not in order (the caller's array
    // is never changed). Zero intensities serve only as the edges of profile
    // peaks. Same peaks and settings, same result, whatever workspace is used.
    void deconvolve(std::span<const Peak_T> peaks, DeconvWorkspace& work,
                    std::vector<IsotopeEnvelope>& out) const;

    const DeconvSettings& settings() const { return config; }
    const AveragineTable& averagine() const { return table; }

  private:
    DeconvSettings config;
    AveragineTable table;
};

// True when the points look like profile samples rather than centroids: at
// least 16 valid points, and at least half of the consecutive gaps in m/z are
// within 25 % of the gap before them, at a median of at most 50 ppm of the m/z
// (profile sampling is regular and fine; centroids of peptide peaks are
// neither). A centroid list of nothing but a few isotope distributions of high
// charge can look like a low-resolution profile: give such scans their mode.
bool looksLikeProfile(std::span<const Peak_T> points);

// The centroids of a profile scan, in m/z order, replace out: one per local
// maximum (a point above its left neighbour and not below its right one),
// its apex placed by a Gaussian through it and its two neighbours (a parabola
// when a neighbour is zero), the apex height as intensity. Points are taken
// in the order given; a point whose m/z does not increase or whose values are
// not finite and above zero ends the peak before it. A neighbour more than
// three times as far as the other gives no interpolation.
void centroidProfile(std::span<const Peak_T> points, std::vector<Peak_T>& out);

}  // namespace deconv
