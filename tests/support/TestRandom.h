#pragma once
// The random numbers of the tests' generators: splitmix64 with our own uniform
// and normal draws, so that a seed gives the same data on every platform (the
// standard distributions differ between libraries). Header-only, for the
// benchmarks that build the same data.

#include <cmath>
#include <cstdint>

namespace testsupport {

class SplitMix {
  public:
    explicit SplitMix(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    // Uniform in [lo, hi).
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1.0p-53);
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    // Standard normal: Box-Muller, one value of the pair (two draws each).
    double normal() {
        const double u = uniform(0x1.0p-53, 1.0);
        const double v = uniform(0.0, 1.0);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

  private:
    uint64_t state;
};

}  // namespace testsupport
