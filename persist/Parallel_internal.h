#pragma once
// Independent work split over a few threads. The finder's passes over a large
// store (indexing each scan, building the records, thinning the lists) touch
// hundreds of megabytes once each and are bound by memory and page faults,
// which a few cores get through several times faster than one. Every part
// writes only its own ranges, and all threads are joined before `run` returns,
// so the results do not depend on the number of parts.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

#include "HugePages_internal.h"
#include "ThreadBudget.h"

namespace parallel {

// Below this many items starting threads costs more than it saves.
constexpr size_t kMinItems = 200000;
constexpr size_t kMaxParts = 8;

// How many parts to split work on `items` items into.
inline size_t partsFor(size_t items) {
    if (items < kMinItems) return 1;
    return std::clamp<size_t>(threads::budget(), 1, kMaxParts);
}

// Calls part(t) for every t in [0, parts), part 0 on this thread, and returns
// when all have finished. Parts that cannot be given a thread run on this one.
template <class F>
void run(size_t parts, const F& part) {
    std::vector<std::thread> pool;
    size_t t = 1;
    try {
        pool.reserve(parts > 0 ? parts - 1 : 0);
        for (; t < parts; ++t) pool.emplace_back(part, t);
    } catch (const std::exception&) {
    }
    part(size_t{0});
    for (; t < parts; ++t) part(t);
    for (std::thread& th : pool) th.join();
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

// Maps part t of the `bytes` bytes at p (see memadvice::populate).
inline void populatePart(const void* p, size_t bytes, size_t parts, size_t t) {
    const size_t b = cut(bytes, parts, t), e = cut(bytes, parts, t + 1);
    memadvice::populate(static_cast<const char*>(p) + b, e - b);
}

}  // namespace parallel
