#pragma once
// The polynomial steps behind the isotope distributions, for the tests.

#include <cstddef>
#include <vector>

#include "Isotopes.h"

namespace deconv::isotopes {

enum class Element { C, H, N, O, S };

// Abundance and exact mass of each isotope by neutron offset from the
// lightest (a gap, such as 35S, has abundance 0).
struct ElementIsotopes {
    std::vector<double> abundance;
    std::vector<double> mass;
};
ElementIsotopes elementIsotopes(Element e);

// p[k]: share at offset k; w[k]: p[k] times the mean mass above the lightest
// peak of those at offset k.
struct Poly {
    std::vector<double> p;
    std::vector<double> w;
};

Poly elementPoly(Element e);
// out = a * b cut to at most length coefficients; out must be neither a nor b.
void multiply(const Poly& a, const Poly& b, std::size_t length, Poly& out);
// base to the power count (by squaring), cut to length coefficients.
Poly power(const Poly& base, int count, std::size_t length);
Poly compositionPoly(const Composition& comp, std::size_t length);
// How many leading coefficients to keep: up to the last one at least
// relativeFloor times the largest (at least one when p is not empty).
std::size_t keptPeaks(const std::vector<double>& p, double relativeFloor);

}  // namespace deconv::isotopes
