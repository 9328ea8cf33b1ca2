// The persistent-peptide store: settings, lists and the two sorts.
// The ZV reader lives in ZVReader.cpp and the finder in PepFinder.cpp.

#include "cPersistPep.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "Parallel_internal.h"

namespace {

constexpr size_t kTraceMax = sizeof(realPep::trace) / sizeof(sTrace);
constexpr size_t kTraceAt = offsetof(realPep, trace);
constexpr size_t kTraceEnd = kTraceAt + sizeof(realPep::trace);

// Whether the record's trace entries from traceCount on are all zero bytes, as
// the finder leaves them (with traceCount within the array).
bool traceTidy(const realPep& p) {
    if (p.traceCount < 0 || static_cast<size_t>(p.traceCount) > kTraceMax) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p.trace + p.traceCount);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(p.trace + kTraceMax);
    unsigned char any = 0;
    for (; b != end; ++b) any |= *b;
    return any == 0;
}

// The bytes of src that a tidy record's content depends on: all but the trace
// entries from traceCount on, which are zero.
void copyUsed(realPep& dst, const realPep& src) {
    const size_t used = kTraceAt + static_cast<size_t>(src.traceCount) * sizeof(sTrace);
    std::memcpy(static_cast<void*>(&dst), &src, used);
    std::memcpy(reinterpret_cast<char*>(&dst) + kTraceEnd,
                reinterpret_cast<const char*>(&src) + kTraceEnd, sizeof(realPep) - kTraceEnd);
}

// Moves tidy record src over the tidy record dst: the bytes of a whole copy.
void moveTidy(realPep& dst, const realPep& src) {
    const int had = dst.traceCount;
    copyUsed(dst, src);
    if (had > src.traceCount)
        std::memset(static_cast<void*>(dst.trace + src.traceCount), 0,
                    static_cast<size_t>(had - src.traceCount) * sizeof(sTrace));
}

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
    // Sort small (key, position) pairs and move each large record once. The
    // records are some 4 KB each: from a few thousand on, a few threads read them.
    std::vector<std::pair<double, uint32_t>> order(peps.size());
    const size_t parts = parallel::partsFor(peps.size() * 64);
    std::vector<char> tidyParts(parts, 1);
    parallel::run(parts, [&](size_t t) {
        const size_t e = parallel::cut(peps.size(), parts, t + 1);
        for (size_t i = parallel::cut(peps.size(), parts, t); i < e; ++i) {
            order[i] = {key(peps[i]), static_cast<uint32_t>(i)};
            if (tidyParts[t] != 0 && !traceTidy(peps[i])) tidyParts[t] = 0;
        }
    });
    const bool tidy =
        std::all_of(tidyParts.begin(), tidyParts.end(), [](char c) { return c != 0; });
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        bool an = std::isnan(a.first), bn = std::isnan(b.first);
        if (an != bn) return bn;
        if (!an && a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    // Position i takes the record now at order[i].second. Following each cycle
    // of that permutation moves every record once, within the list: a sorted
    // copy would cost as much memory again, all of it fresh pages. The trace
    // array is most of a record and mostly unused: when every record has zeros
    // past its traceCount (as the finder builds them), only the used part moves.
    std::vector<bool> placed(peps.size());
    std::unique_ptr<realPep> held(new realPep);
    for (size_t i = 0; i < peps.size(); ++i) {
        if (placed[i] || order[i].second == i) continue;
        if (tidy)
            copyUsed(*held, peps[i]);
        else
            *held = peps[i];
        size_t to = i;
        for (;;) {
            placed[to] = true;
            const size_t from = order[to].second;
            if (from == i) break;
            // The cycle's next records are known: ask for them early, as the
            // moves jump about a list of hundreds of MB.
            const realPep& soon = peps[order[order[order[from].second].second].second];
            for (size_t b = 0; b < (tidy ? kTraceAt + 16 * sizeof(sTrace) : sizeof(realPep));
                 b += 64)
                __builtin_prefetch(reinterpret_cast<const char*>(&soon) + b);
            if (tidy)
                moveTidy(peps[to], peps[from]);
            else
                peps[to] = peps[from];
            to = from;
        }
        if (tidy)
            moveTidy(peps[to], *held);
        else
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
