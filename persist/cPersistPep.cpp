// The persistent-peptide store: settings, lists and the two sorts.
// The ZV reader lives in ZVReader.cpp and the finder in PepFinder.cpp.

#include "cPersistPep.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

int threeWay(double a, double b) {
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
}

// Ascending by key, NaN keys after all numbers, ties in list order: a strict
// weak order even with NaN, so the result is the same on every platform.
template <class Key>
void stableSortBy(std::vector<realPep>& peps, Key key) {
    if (peps.size() < 2) return;
    // Sort small (key, position) pairs and move each large record once.
    std::vector<std::pair<double, uint32_t>> order(peps.size());
    for (size_t i = 0; i < peps.size(); ++i) {
        order[i] = {key(peps[i]), static_cast<uint32_t>(i)};
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        bool an = std::isnan(a.first), bn = std::isnan(b.first);
        if (an != bn) return bn;
        if (!an && a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    // Position i takes the record now at order[i].second. Following each cycle
    // of that permutation moves every record once, within the list: a sorted
    // copy would cost as much memory again, all of it fresh pages.
    std::vector<bool> placed(peps.size());
    std::unique_ptr<realPep> held(new realPep);
    for (size_t i = 0; i < peps.size(); ++i) {
        if (placed[i] || order[i].second == i) continue;
        *held = peps[i];
        size_t to = i;
        for (;;) {
            placed[to] = true;
            const size_t from = order[to].second;
            if (from == i) break;
            peps[to] = peps[from];
            to = from;
        }
        peps[to] = *held;
    }
}

}  // namespace

cPersistPep::cPersistPep() : ppm(5.0), contam(2.0), maxMass(8000.0), minMass(600.0) {}
cPersistPep::cPersistPep(const cPersistPep& c) = default;
cPersistPep& cPersistPep::operator=(const cPersistPep& c) = default;
cPersistPep::~cPersistPep() = default;

int cPersistPep::size() { return static_cast<int>(realPeps.size()); }

realPep& cPersistPep::at(const unsigned int& i) { return realPeps.at(i); }

void cPersistPep::add(realPep& p) { realPeps.push_back(p); }

void cPersistPep::clear() {
    scans.clear();
    realPeps.clear();
}

void cPersistPep::setPPM(double d) { ppm = d; }
void cPersistPep::setCONTAM(double d) { contam = d; }
void cPersistPep::setMAXMASS(double d) { maxMass = d; }
void cPersistPep::setMINMASS(double d) { minMass = d; }

void cPersistPep::sortBasePeak() {
    stableSortBy(realPeps, [](const realPep& p) { return p.basePeak; });
}

void cPersistPep::sortMonoMass() {
    stableSortBy(realPeps, [](const realPep& p) { return p.monoMass; });
}

int cPersistPep::compareBP(const void* p1, const void* p2) {
    return threeWay(static_cast<const realPep*>(p1)->basePeak,
                    static_cast<const realPep*>(p2)->basePeak);
}

int cPersistPep::compareMM(const void* p1, const void* p2) {
    return threeWay(static_cast<const realPep*>(p1)->monoMass,
                    static_cast<const realPep*>(p2)->monoMass);
}
