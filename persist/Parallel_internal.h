#pragma once
// Independent work split into parts on the shared worker pool. The finder's
// passes over a large store (indexing each scan, building the records,
// thinning the lists) touch hundreds of megabytes once each and are bound by
// memory and page faults, which a few cores get through several times faster
// than one. Every part writes only its own ranges, and all parts have finished
// before `run` returns, so the results do not depend on the number of parts,
// which the size of the work alone decides; the pool decides how many threads
// take them.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "WorkerPool.h"

namespace parallel {

// More parts than this would only cost their bookkeeping.
constexpr size_t kMaxParts = 256;

// How many parts to split work on `items` items into: one for about every
// `perPart` items (at least one, at most kMaxParts).
inline size_t partsFor(size_t items, size_t perPart) {
    const size_t each = std::max<size_t>(perPart, 1);
    return std::clamp<size_t>(items / each + (items % each != 0), 1, kMaxParts);
}

// Calls part(t) for every t in [0, parts) and returns when all have finished;
// the caller takes part, and parts no pool thread is free for run on it.
template <class F>
void run(size_t parts, const F& part) {
    workers::forEach(parts, [&part](size_t t) { part(t); });
}

// Start of part t of [0, n) in `parts` parts of about equal length.
inline size_t cut(size_t n, size_t parts, size_t t) {
    return t >= parts ? n : n / parts * t + n % parts * t / parts;
}

// Start of part t of the items [0, n) in `parts` parts of about equal weight,
// where start (n + 1 entries, ascending) holds the weight before each item.
inline size_t weightedCut(const std::vector<size_t>& start, size_t parts, size_t t) {
    const size_t n = start.size() - 1;
    if (t >= parts) return n;
    const size_t target = cut(start.back(), parts, t);
    return static_cast<size_t>(std::lower_bound(start.begin(), start.end() - 1, target) -
                               start.begin());
}

}  // namespace parallel
