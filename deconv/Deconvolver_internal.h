#pragma once
// Steps of the isotope-distribution finder, for the tests.

#include <span>
#include <vector>

#include "Deconvolver.h"
#include "Spectrum.h"

namespace deconv::detail {

// Windows of fewer peaks than this take the median of the whole scan.
inline constexpr int kMinNoisePeaks = 10;
// At most this many noise windows, however wide the scan's m/z range.
inline constexpr int kMaxNoiseWindows = 1 << 16;

// The noise windows of peaks (in m/z order, intensities above 0), each
// width wide from the first peak's m/z (wider when there would be more than
// kMaxNoiseWindows), empty ones left out. A window's noise is the median
// intensity of its peaks, leaving out those over four times the plain median
// (mostly signal); a window of fewer than kMinNoisePeaks peaks, whose median
// would be that of its signal, takes the same of the whole scan. scratch is
// working room.
void noiseWindows(std::span<const Peak_T> peaks, double width, std::vector<NoiseWindow>& windows,
                  std::vector<float>& scratch);

// The apex (m/z, height) of the parabola through three points with xl < x0 <
// xr and y0 above yl and not below yr, its m/z kept within [xl, xr].
struct Apex {
    double mz;
    double height;
};
Apex parabolaApex(double xl, double yl, double x0, double y0, double xr, double yr);

}  // namespace deconv::detail
