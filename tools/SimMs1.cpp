// A peak is rendered over kReach sigmas either side of its centre, by the
// recurrence of a sampled Gaussian (each point's value is the one before times
// a ratio that itself shrinks by a constant factor), so that a peak costs
// three exponentials whatever its number of points.

#include "SimMs1.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kReach = 4.5;                     // sigmas; the signal there is 4e-5 of the apex
constexpr double kFwhmSigma = 2.3548200450309493;  // 2 sqrt(2 ln 2)
// Samples this close to the floor may lie below an apex above it.
constexpr double kNearFloor = 0.9;

}  // namespace

Ms1Renderer::Ms1Renderer(const Ms1Settings& settings) : s(settings) {
    u0 = 1.0 / std::sqrt(s.mzLow);
    // width(m) = m^1.5 / (R sqrt(400)); d(1/sqrt m) = m^-1.5 dm / 2.
    du = 0.5 / (s.resolution * 20.0 * s.pointsPerWidth);
    sigma = s.pointsPerWidth / kFwhmSigma;
    reach = static_cast<int>(std::ceil(kReach * sigma));
    const double u1 = 1.0 / std::sqrt(s.mzHigh);
    signal.assign(static_cast<size_t>((u0 - u1) / du) + 1, 0.0);
    lo = signal.size();
    hi = 0;
}

double Ms1Renderer::width(double mz) const {
    return mz * std::sqrt(mz) / (s.resolution * 20.0);
}

double Ms1Renderer::gridMz(double i) const {
    const double u = u0 - i * du;
    return 1.0 / (u * u);
}

void Ms1Renderer::clear() {
    if (lo < hi)
        std::fill(signal.begin() + static_cast<std::ptrdiff_t>(lo),
                  signal.begin() + static_cast<std::ptrdiff_t>(hi), 0.0);
    lo = signal.size();
    hi = 0;
}

void Ms1Renderer::add(double mz, double height) {
    if (!(mz >= s.mzLow && mz <= s.mzHigh) || !(height > 0)) return;
    const double f = pointOf(mz);
    const long n = static_cast<long>(signal.size());
    long first = static_cast<long>(std::floor(f)) - reach + 1;
    long last = static_cast<long>(std::floor(f)) + reach;
    first = std::max(first, 0L);
    last = std::min(last, n - 1);
    if (first > last) return;
    // g(j) = h exp(-(j - f)^2 / (2 sigma^2)); g(j+1) = g(j) r(j), r(j+1) = r(j) c.
    const double k = 1.0 / (2 * sigma * sigma);
    const double d = static_cast<double>(first) - f;
    double g = height * std::exp(-d * d * k);
    double r = std::exp(-(2 * d + 1) * k);
    const double c = std::exp(-2 * k);
    for (long j = first; j <= last; ++j) {
        signal[static_cast<size_t>(j)] += g;
        g *= r;
        r *= c;
    }
    lo = std::min(lo, static_cast<size_t>(first));
    hi = std::max(hi, static_cast<size_t>(last) + 1);
}

void Ms1Renderer::centroids(std::vector<Peak_T>& out) const {
    out.clear();
    const size_t b = std::max<size_t>(lo, 1);
    const size_t e = std::min(hi, signal.size() - 1);
    for (size_t i = b; i < e; ++i) {
        const double y1 = signal[i];
        // A sample lies up to half a point from the apex, and so up to 1.1 %
        // below it at 8 points per width: the apex is held to the floor.
        if (y1 < kNearFloor * s.floor || !(y1 > signal[i - 1]) || y1 < signal[i + 1]) continue;
        // The parabola through the logarithms of three samples of a Gaussian
        // is that Gaussian's logarithm; its vertex is the apex.
        const double l0 = std::log(signal[i - 1]);
        const double l1 = std::log(y1);
        const double l2 = std::log(signal[i + 1]);
        const double a = 0.5 * (l0 + l2) - l1;
        double x = static_cast<double>(i);
        double top = l1;
        if (a < 0) {
            const double off = 0.25 * (l0 - l2) / a;
            x += off;
            top = l1 - 0.25 * (l0 - l2) * off;
        }
        const double apex = std::exp(top);
        if (apex >= s.floor) out.push_back({gridMz(x), static_cast<float>(apex)});
    }
}

void Ms1Renderer::profile(std::vector<Peak_T>& out) const {
    out.clear();
    const double cut = s.floor * s.profileCut;
    for (size_t i = lo; i < hi; ++i)
        if (signal[i] >= cut)
            out.push_back({gridMz(static_cast<double>(i)), static_cast<float>(signal[i])});
}

double Ms1Renderer::crowding(double mz, double height) const {
    if (!(height > 0)) return 0;
    const double f = pointOf(mz);
    const double k = 1.0 / (2 * sigma * sigma);
    const long n = static_cast<long>(signal.size());
    const long first = std::max(0L, static_cast<long>(std::ceil(f - s.pointsPerWidth)));
    const long last = std::min(n - 1, static_cast<long>(std::floor(f + s.pointsPerWidth)));
    double most = 0;
    for (long j = first; j <= last; ++j) {
        const double d = static_cast<double>(j) - f;
        most = std::max(most, signal[static_cast<size_t>(j)] - height * std::exp(-d * d * k));
    }
    return most / height;
}

}  // namespace sim
