// The MS1 isotope-distribution finder, and the profile detection and
// centroiding in front of it.
//
// Input: byte 0 maxCharge - 1 (bits 0-2), peak mode (bits 3-4: auto, centroid,
// profile, auto), minPeaks 2 or 3 (bit 5), maxMonoShift (bits 6-7); byte 1 the
// tolerance in ppm less 1; byte 2 sixteen times the minimum signal to noise;
// then peaks of 6 bytes: a little-endian 32-bit m/z code (50 to 4000; codes
// with the top byte 0xff give NaN, infinities, 0, negative and huge m/z) and a
// 16-bit intensity code (2 to the code / 2048; codes from 0xfff0 give NaN,
// infinities, 0, negative, the smallest and the largest floats).
//
// Properties: the finder terminates; every distribution has a charge and mass
// within the settings, finite fields, a base peak inside its m/z range, a fit
// and correlation within the limits, and they come in order of mass, no more
// of them than peaks; in centroid mode each base peak is a peak of the input;
// the same peaks again with the same workspace, or reversed, give the same
// distributions; centroids lie within the valid points' m/z range.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "Deconvolver.h"
#include "fuzz_support.h"

namespace {

double mzOf(uint32_t code) {
    if ((code >> 24) == 0xff) {
        const double special[] = {std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  0.0,
                                  -500.0,
                                  1e300,
                                  5e-324,
                                  1e-3};
        return special[code % 8];
    }
    return 50.0 + code * (3950.0 / 4294967296.0);
}

float intensityOf(uint16_t code) {
    if (code >= 0xfff0) {
        const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 0.0f,
                                 -1.0f,
                                 FLT_MIN,
                                 FLT_MAX,
                                 1e-40f};
        return special[code % 8];
    }
    return std::exp2(code / 2048.0f);
}

bool same(const std::vector<deconv::IsotopeEnvelope>& a,
          const std::vector<deconv::IsotopeEnvelope>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i].monoMass, &b[i].monoMass, sizeof(double)) != 0 ||
            a[i].charge != b[i].charge ||
            std::memcmp(&a[i].intensity, &b[i].intensity, sizeof(float)) != 0 ||
            std::memcmp(&a[i].basePeak, &b[i].basePeak, sizeof(double)) != 0 ||
            std::memcmp(&a[i].fit, &b[i].fit, sizeof(double)) != 0 ||
            std::memcmp(&a[i].corr, &b[i].corr, sizeof(double)) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    deconv::DeconvSettings settings;
    settings.maxCharge = 1 + (data[0] & 7);
    const deconv::PeakMode modes[] = {deconv::PeakMode::Auto, deconv::PeakMode::Centroid,
                                      deconv::PeakMode::Profile, deconv::PeakMode::Auto};
    settings.mode = modes[(data[0] >> 3) & 3];
    settings.minPeaks = 2 + ((data[0] >> 5) & 1);
    settings.maxMonoShift = data[0] >> 6;
    settings.ppmTolerance = 1.0 + data[1];
    settings.minSignalToNoise = data[2] / 16.0;
    settings.maxMass = 8000.0;

    std::vector<Peak_T> peaks;
    for (size_t p = 3; p + 6 <= size; p += 6) {
        uint32_t mz;
        uint16_t in;
        std::memcpy(&mz, data + p, 4);
        std::memcpy(&in, data + p + 4, 2);
        peaks.push_back({mzOf(mz), intensityOf(in)});
    }

    // Building a finder builds its averagine table: keep a few, by the
    // bytes that chose their settings.
    static std::map<uint32_t, std::unique_ptr<deconv::Deconvolver>> finders;
    const uint32_t key = data[0] | (data[1] << 8) | (data[2] << 16);
    auto it = finders.find(key);
    if (it == finders.end()) {
        if (finders.size() >= 16) finders.clear();
        it = finders.emplace(key, std::make_unique<deconv::Deconvolver>(settings)).first;
    }
    const deconv::Deconvolver* finder = it->second.get();
    const deconv::DeconvSettings& used = finder->settings();

    deconv::DeconvWorkspace work;
    std::vector<deconv::IsotopeEnvelope> out;
    finder->deconvolve(peaks, work, out);
    fuzz::check(out.size() <= peaks.size(), "more distributions than peaks");
    for (std::size_t i = 0; i < out.size(); ++i) {
        const deconv::IsotopeEnvelope& e = out[i];
        fuzz::check(e.charge >= used.minCharge && e.charge <= used.maxCharge,
                    "charge out of range");
        fuzz::check(e.monoMass >= used.minMass && e.monoMass <= used.maxMass, "mass out of range");
        fuzz::check(std::isfinite(e.basePeak) && std::isfinite(e.mzLow) &&
                        std::isfinite(e.mzHigh) && std::isfinite(e.intensity) && e.intensity > 0,
                    "field not finite");
        fuzz::check(e.mzLow <= e.basePeak && e.basePeak <= e.mzHigh, "base peak outside range");
        fuzz::check(e.fit >= 0 && e.fit <= used.maxFit, "fit out of range");
        fuzz::check(e.corr >= used.minCorrelation && e.corr <= 1.0 + 1e-9,
                    "correlation out of range");
        fuzz::check(std::strcmp(e.mods, deconv::kNoMods) == 0, "modifications token");
        fuzz::check(i == 0 || out[i - 1].monoMass <= e.monoMass, "not in order of mass");
        if (used.mode == deconv::PeakMode::Centroid) {
            bool found = false;
            for (const Peak_T& p : peaks) found |= p.mz == e.basePeak;
            fuzz::check(found, "base peak not a peak of the scan");
        }
    }

    std::vector<deconv::IsotopeEnvelope> again;
    finder->deconvolve(peaks, work, again);
    fuzz::check(same(out, again), "same peaks, other distributions");
    std::vector<Peak_T> reversed(peaks.rbegin(), peaks.rend());
    finder->deconvolve(reversed, work, again);
    fuzz::check(same(out, again), "reversed peaks, other distributions");

    std::vector<Peak_T> centroids;
    deconv::centroidProfile(peaks, centroids);
    double lo = INFINITY, hi = -INFINITY;
    for (const Peak_T& p : peaks) {
        if (std::isfinite(p.mz) && p.mz > 0 && std::isfinite(p.intensity) && p.intensity >= 0) {
            lo = std::fmin(lo, p.mz);
            hi = std::fmax(hi, p.mz);
        }
    }
    fuzz::check(centroids.size() <= peaks.size(), "more centroids than points");
    for (const Peak_T& c : centroids)
        fuzz::check(c.mz >= lo && c.mz <= hi && c.intensity > 0 && std::isfinite(c.intensity),
                    "centroid outside the points");
    (void)deconv::looksLikeProfile(peaks);
    return 0;
}
