// Isotope distributions as truncated polynomials: coefficient k of an
// element's polynomial is the share of its atoms k neutrons above the lightest
// isotope. A composition's distribution is the product of its atoms'
// polynomials; every product is cut to a length L, which leaves its first L
// coefficients exact because no term of a product lands below the sum of its
// factors' degrees. Beside each coefficient the polynomial carries the
// abundance-weighted mass offset of that aggregated peak from the lightest
// one, so the mean mass of each peak comes out of the same products.

#include "Isotopes.h"

#include <algorithm>
#include <cmath>

#include "Isotopes_internal.h"

namespace deconv {

Composition& Composition::operator+=(const Composition& b) {
    c += b.c;
    h += b.h;
    n += b.n;
    o += b.o;
    s += b.s;
    return *this;
}

bool residueComposition(char aminoAcid, Composition& out) {
    Composition r;
    switch (aminoAcid) {
        case 'G':
            r = {2, 3, 1, 1, 0};
            break;
        case 'A':
            r = {3, 5, 1, 1, 0};
            break;
        case 'S':
            r = {3, 5, 1, 2, 0};
            break;
        case 'P':
            r = {5, 7, 1, 1, 0};
            break;
        case 'V':
            r = {5, 9, 1, 1, 0};
            break;
        case 'T':
            r = {4, 7, 1, 2, 0};
            break;
        case 'C':
            r = {3, 5, 1, 1, 1};
            break;
        case 'L':
        case 'I':
            r = {6, 11, 1, 1, 0};
            break;
        case 'N':
            r = {4, 6, 2, 2, 0};
            break;
        case 'D':
            r = {4, 5, 1, 3, 0};
            break;
        case 'Q':
            r = {5, 8, 2, 2, 0};
            break;
        case 'K':
            r = {6, 12, 2, 1, 0};
            break;
        case 'E':
            r = {5, 7, 1, 3, 0};
            break;
        case 'M':
            r = {5, 9, 1, 1, 1};
            break;
        case 'H':
            r = {6, 7, 3, 1, 0};
            break;
        case 'F':
            r = {9, 9, 1, 1, 0};
            break;
        case 'R':
            r = {6, 12, 4, 1, 0};
            break;
        case 'Y':
            r = {9, 9, 1, 2, 0};
            break;
        case 'W':
            r = {11, 10, 2, 1, 0};
            break;
        default:
            return false;
    }
    out = r;
    return true;
}

// Starts from one water for the two chain ends and adds the residues: "GG" is twice C2H3NO plus
// H2O, C4H8N2O3. The sum is built in a local, so out keeps its old value when a letter is unknown
// or the sequence is empty.
bool peptideComposition(std::string_view sequence, Composition& out) {
    if (sequence.empty()) return false;
    Composition sum = kWater;
    for (char aa : sequence) {
        Composition r;
        if (!residueComposition(aa, r)) return false;
        sum += r;
    }
    out = sum;
    return true;
}

double monoisotopicMass(const Composition& comp) {
    return comp.c * kMassC + comp.h * kMassH + comp.n * kMassN + comp.o * kMassO + comp.s * kMassS;
}

namespace {

// Atoms of each element in one averagine unit, the average residue; the fractions are scaled up to
// a mass before they are rounded to whole atoms.
constexpr double kAveragineC = 4.9384;
constexpr double kAveragineH = 7.7583;
constexpr double kAveragineN = 1.3577;
constexpr double kAveragineO = 1.4773;
constexpr double kAveragineS = 0.0417;

}  // namespace

// Scales the averagine unit to the mass, rounds each element to whole atoms, then lets hydrogen
// absorb the rounding error. For 1000 Da there are about 9.005 units, giving C44 H70 N12 O13 S0 at
// 974.52 Da; the missing 25.48 Da become 25 more hydrogens, so H95 and 999.71 Da.
Composition averagineComposition(double monoMass) {
    // Written as a negated comparison so that NaN also ends here.
    if (!(monoMass > 0) || !std::isfinite(monoMass)) return {};
    const double unitMass = kAveragineC * kMassC + kAveragineH * kMassH + kAveragineN * kMassN +
                            kAveragineO * kMassO + kAveragineS * kMassS;
    const double units = monoMass / unitMass;
    Composition comp;
    comp.c = static_cast<int>(std::lround(units * kAveragineC));
    comp.h = static_cast<int>(std::lround(units * kAveragineH));
    comp.n = static_cast<int>(std::lround(units * kAveragineN));
    comp.o = static_cast<int>(std::lround(units * kAveragineO));
    comp.s = static_cast<int>(std::lround(units * kAveragineS));
    const double missing = monoMass - monoisotopicMass(comp);
    // The correction can be negative when other elements were rounded up. At 11.3 Da the rounding
    // gives C1 H1, 1.71 Da too heavy, which asks for two hydrogens fewer than the one there is;
    // the clamp keeps the count at 0.
    comp.h = std::max(0, comp.h + static_cast<int>(std::lround(missing / kMassH)));
    return comp;
}

namespace isotopes {

// Natural abundances (IUPAC representative values) and exact masses of the
// stable isotopes, lightest first, by neutron offset from the lightest.
ElementIsotopes elementIsotopes(Element e) {
    switch (e) {
        case Element::C:
            return {{0.9893, 0.0107}, {12.0, 13.00335483507}};
        case Element::H:
            return {{0.999885, 0.000115}, {1.00782503207, 2.0141017778}};
        case Element::N:
            return {{0.99636, 0.00364}, {14.0030740048, 15.0001088982}};
        case Element::O:
            return {{0.99757, 0.00038, 0.00205}, {15.99491461956, 16.99913170, 17.9991610}};
        case Element::S:
            // The zero at offset 3 holds the place of the missing isotope, so that an index stays
            // equal to the neutron offset and 36S lands at 4.
            return {{0.9499, 0.0075, 0.0425, 0.0, 0.0001},
                    {31.97207100, 32.97145876, 33.96786690, 0.0, 35.96708076}};
    }
    return {};
}

Poly elementPoly(Element e) {
    ElementIsotopes iso = elementIsotopes(e);
    Poly p;
    p.p = iso.abundance;
    p.w.resize(p.p.size());
    // The gap in sulfur has mass 0, which would give a meaningless offset, but its zero abundance
    // cancels it.
    for (std::size_t k = 0; k < p.p.size(); ++k) p.w[k] = p.p[k] * (iso.mass[k] - iso.mass[0]);
    return p;
}

// Mass offsets add when atoms combine, so a pair of terms contributes pa * pb * (ma + mb) to w,
// which is aw * pb + ap * wb. out is cleared before the factors are read, which is why it must not
// be one of them.
void multiply(const Poly& a, const Poly& b, std::size_t length, Poly& out) {
    const std::size_t n = std::min(length, a.p.size() + b.p.size() - 1);
    out.p.assign(n, 0.0);
    out.w.assign(n, 0.0);
    for (std::size_t i = 0; i < a.p.size() && i < n; ++i) {
        const double ap = a.p[i];
        const double aw = a.w[i];
        if (ap == 0.0 && aw == 0.0) continue;
        // Keeps i + j below n; n - i cannot wrap because the outer loop stops at n.
        const std::size_t jEnd = std::min(b.p.size(), n - i);
        for (std::size_t j = 0; j < jEnd; ++j) {
            out.p[i + j] += ap * b.p[j];
            out.w[i + j] += aw * b.p[j] + ap * b.w[j];
        }
    }
}

// Walks the bits of count from the lowest, squaring the base between them: for 5 (binary 101) it
// multiplies in base, passes over base^2 and multiplies in base^4. A count of 0 or less gives the
// constant 1.
Poly power(const Poly& base, int count, std::size_t length) {
    Poly result{{1.0}, {0.0}};
    if (count <= 0 || length == 0) return result;
    Poly square = base;
    Poly scratch;
    for (unsigned k = static_cast<unsigned>(count);;) {
        if (k & 1u) {
            multiply(result, square, length, scratch);
            std::swap(result, scratch);
        }
        k >>= 1;
        // Leaves before a last squaring that no remaining bit would use.
        if (k == 0) break;
        multiply(square, square, length, scratch);
        std::swap(square, scratch);
    }
    return result;
}

Poly compositionPoly(const Composition& comp, std::size_t length) {
    const int counts[] = {comp.c, comp.h, comp.n, comp.o, comp.s};
    const Element elements[] = {Element::C, Element::H, Element::N, Element::O, Element::S};
    Poly result{{1.0}, {0.0}};
    Poly scratch;
    for (int e = 0; e < 5; ++e) {
        if (counts[e] <= 0) continue;
        multiply(result, power(elementPoly(elements[e]), counts[e], length), length, scratch);
        std::swap(result, scratch);
    }
    return result;
}

// Trims from the high end and stops at the first coefficient that reaches the floor, so weak ones
// before it stay and indices remain neutron offsets. With a floor of 0.005, {0.5, 1, 0.002, 0.01,
// 0.001} keeps four.
std::size_t keptPeaks(const std::vector<double>& p, double relativeFloor) {
    if (p.empty()) return 0;
    const double top = *std::max_element(p.begin(), p.end());
    std::size_t kept = p.size();
    while (kept > 1 && !(p[kept - 1] >= relativeFloor * top)) --kept;
    return kept;
}

}  // namespace isotopes

IsotopeDistribution isotopeDistribution(const Composition& comp, double relativeFloor,
                                        std::size_t maxPeaks) {
    IsotopeDistribution d;
    if (maxPeaks == 0) return d;
    // A negative count has no distribution; compositionPoly would pass over it as if it were zero.
    if (comp.c < 0 || comp.h < 0 || comp.n < 0 || comp.o < 0 || comp.s < 0) return d;
    isotopes::Poly poly = isotopes::compositionPoly(comp, maxPeaks);
    const std::size_t kept = isotopes::keptPeaks(poly.p, relativeFloor);
    const double mono = monoisotopicMass(comp);
    d.abundance.assign(poly.p.begin(), poly.p.begin() + static_cast<std::ptrdiff_t>(kept));
    d.mass.resize(kept);
    // w / p is the mean offset of the peak from the lightest one. A peak of zero abundance has no
    // mean, such as offset 3 of a lone sulfur atom, and takes the nominal spacing instead.
    for (std::size_t k = 0; k < kept; ++k)
        d.mass[k] = poly.p[k] > 0 ? mono + poly.w[k] / poly.p[k] : mono + k * kIsotopeSpacing;
    return d;
}

// Stores one pattern for each grid mass 0, step, 2 * step and so on, end to end in values, with
// first marking where each begins and apexes its strongest peak. Patterns are scaled to an apex of
// 1.
AveragineTable::AveragineTable(double maxMass, double step, double relativeFloor, int maxPeaks)
    : gridMaxMass(maxMass > 0 && std::isfinite(maxMass) ? maxMass : 0.0),
      gridStep(step > 0 && std::isfinite(step) ? step : 1.0) {
    const int points = static_cast<int>(gridMaxMass / gridStep) + 1;
    const std::size_t limit = static_cast<std::size_t>(std::max(1, maxPeaks));
    first.reserve(static_cast<std::size_t>(points) + 1);
    apexes.reserve(static_cast<std::size_t>(points));
    // The atoms of each element are multiplied in one at a time as the grid
    // goes up (averagine counts only grow with the mass, hydrogen aside), so
    // every power of every element is one short product away.
    const isotopes::Element elements[] = {isotopes::Element::C, isotopes::Element::H,
                                          isotopes::Element::N, isotopes::Element::O,
                                          isotopes::Element::S};
    // powers[e][n] is element e's polynomial to the power n, cut to limit; entry 0 is the constant
    // 1.
    std::vector<isotopes::Poly> powers[5];
    isotopes::Poly atom[5];
    for (int e = 0; e < 5; ++e) {
        atom[e] = isotopes::elementPoly(elements[e]);
        powers[e].push_back({{1.0}, {0.0}});
    }
    isotopes::Poly acc;
    isotopes::Poly scratch;
    for (int g = 0; g < points; ++g) {
        const double mass = g * gridStep;
        const Composition comp = averagineComposition(mass);
        const int counts[] = {comp.c, comp.h, comp.n, comp.o, comp.s};
        for (int e = 0; e < 5; ++e) {
            // Earlier powers are kept, so a hydrogen count that drops from one grid mass to the
            // next still finds its entry.
            while (static_cast<int>(powers[e].size()) <= counts[e]) {
                isotopes::Poly next;
                isotopes::multiply(powers[e].back(), atom[e], limit, next);
                powers[e].push_back(std::move(next));
            }
        }
        // A guess at the length the floor leaves, well above the width of the
        // distribution (its standard deviation grows as the root of the mass);
        // when the floor is not reached within it, the full length is taken.
        std::size_t length = std::min(limit, static_cast<std::size_t>(10.0 + mass / 700.0));
        std::size_t kept = 0;
        for (;;) {
            acc = {{1.0}, {0.0}};
            for (int e = 0; e < 5; ++e) {
                isotopes::multiply(acc, powers[e][static_cast<std::size_t>(counts[e])], length,
                                   scratch);
                std::swap(acc, scratch);
            }
            kept = isotopes::keptPeaks(acc.p, relativeFloor);
            // kept below length means the tail was reached within the cut. Otherwise peaks above
            // the floor may lie beyond it, and one more pass at limit settles it. At 7000 Da the
            // first try is 20 coefficients, if limit allows.
            if (kept < length || length == limit) break;
            length = limit;
        }
        const auto top = std::max_element(acc.p.begin(), acc.p.begin() + kept);
        first.push_back(static_cast<int>(values.size()));
        apexes.push_back(static_cast<int>(top - acc.p.begin()));
        for (std::size_t k = 0; k < kept; ++k)
            values.push_back(static_cast<float>(acc.p[k] / *top));
    }
    // A closing end mark, so that at() can take first[g + 1] for the last pattern too.
    first.push_back(static_cast<int>(values.size()));
}

// Picks the nearest grid mass: with a step of 50, 1030 Da gives 21.1, so entry 21 at 1050 Da.
// Masses beyond the grid take its last pattern, and negative ones or NaN the first. The bounds are
// tested as doubles, before the cast to int could overflow. The pattern points into the table's
// own storage and must not outlive it.
IsotopePattern AveragineTable::at(double monoMass) const {
    const int points = static_cast<int>(apexes.size());
    double pos = monoMass / gridStep + 0.5;
    int g = 0;
    if (pos >= points) {
        g = points - 1;
    } else if (pos > 0) {
        g = static_cast<int>(pos);
    }
    IsotopePattern pat;
    pat.abundance = values.data() + first[static_cast<std::size_t>(g)];
    pat.count = first[static_cast<std::size_t>(g) + 1] - first[static_cast<std::size_t>(g)];
    pat.apex = apexes[static_cast<std::size_t>(g)];
    return pat;
}

}  // namespace deconv
