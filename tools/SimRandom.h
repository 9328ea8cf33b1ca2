#pragma once
// The simulator's random numbers: mt19937_64 with our own uniform and normal
// draws, so that a seed gives the same run on every platform (the standard
// distributions differ between libraries).

#include <cmath>
#include <cstdint>
#include <random>

class Rng {
  public:
    explicit Rng(uint64_t seed) : g(seed) {}
    double uniform() { return static_cast<double>(g() >> 11) * 0x1.0p-53; }
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    int below(int n) { return static_cast<int>(uniform() * n); }
    bool chance(double p) { return uniform() < p; }
    double normal() {
        if (haveSpare) {
            haveSpare = false;
            return spare;
        }
        double u1 = uniform();
        double u2 = uniform();
        if (u1 < 1e-300) u1 = 1e-300;
        double r = std::sqrt(-2.0 * std::log(u1));
        spare = r * std::sin(2 * M_PI * u2);
        haveSpare = true;
        return r * std::cos(2 * M_PI * u2);
    }
    double logUniform(double a, double b) { return std::exp(uniform(std::log(a), std::log(b))); }

  private:
    std::mt19937_64 g;
    bool haveSpare = false;
    double spare = 0.0;
};
