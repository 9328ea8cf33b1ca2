#pragma once
// One MS1 scan as an instrument records it: peaks of given heights at given
// m/z rendered as Gaussians of the instrument's resolution onto a sampled m/z
// grid, then given out either as that profile or as centroids picked from it,
// so that peaks closer than the resolution merge in both.
//
// The resolution falls with the square root of m/z (an Orbitrap: R at m/z 400
// is the setting), so a peak's width grows as m/z^1.5. The grid has a fixed
// number of points per peak width: its points lie at equal steps of
// 1/sqrt(m/z), where every peak has the same width, and a peak is a Gaussian
// in that coordinate (within 1e-5 of its width of one in m/z).

#include <cmath>
#include <cstddef>
#include <vector>

#include "Spectrum.h"

namespace sim {

struct Ms1Settings {
    double mzLow = 300.0;
    double mzHigh = 2000.0;
    double resolution = 60000.0;  // m/z over the full width at half maximum, at m/z 400
    double pointsPerWidth = 8.0;  // grid points per full width at half maximum
    double floor = 500.0;         // lowest peak height recorded
    double profileCut = 0.05;     // profile points below this share of the floor are left out
};

class Ms1Renderer {
  public:
    explicit Ms1Renderer(const Ms1Settings& settings);

    // Full width at half maximum of a peak at mz.
    double width(double mz) const;
    // The m/z of grid point i (fractional points too).
    double gridMz(double i) const;
    size_t gridSize() const { return signal.size(); }

    // Empties the scan.
    void clear();
    // Adds a peak of the given height (apex) centred at mz; peaks outside the
    // m/z range, or not above 0, are left out.
    void add(double mz, double height);
    // The local maxima of the signal at or above the floor, each at the apex
    // of the Gaussian through it and its two neighbours, with that apex's
    // height; in m/z order (out is emptied first).
    void centroids(std::vector<Peak_T>& out) const;
    // The grid points whose signal reaches the profile cut; in m/z order.
    void profile(std::vector<Peak_T>& out) const;
    // How much other peaks add to the signal within one peak width either side
    // of a peak of this height rendered at mz: the largest excess over the
    // peak's own Gaussian there, relative to its height.
    double crowding(double mz, double height) const;

  private:
    Ms1Settings s;
    double u0;     // 1/sqrt(mzLow)
    double du;     // step of 1/sqrt(m/z) between grid points
    double sigma;  // Gaussian sigma in grid points
    // The fractional grid point of mz.
    double pointOf(double mz) const { return (u0 - 1.0 / std::sqrt(mz)) / du; }
    int reach;  // points rendered either side of a peak's centre
    std::vector<double> signal;
    size_t lo;  // the points touched since clear(): [lo, hi)
    size_t hi;
};

}  // namespace sim
