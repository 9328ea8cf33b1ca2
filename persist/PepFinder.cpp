// The persistent-peptide finder.
//
// The search must give exactly what walking every later scan's peptide list
// from its start would give: for each seed, in each later scan, the first
// peptide in list order with the seed's charge that passes withinPPM. Walking
// the lists makes the cost of a seed grow with the size of a scan, so each scan
// gets an index of its peptides in buckets of equal mass width, about one
// peptide to a bucket. A seed looks up the buckets of a mass window slightly
// wider than the tolerance, tests each candidate with withinPPM, and takes the
// one with the lowest list position. Found peptides are only marked removed
// while the search runs; the scans' lists are thinned once at the end, which
// keeps list positions stable meanwhile. Seeds or tolerances for which no safe
// window exists (masses not positive or out of a sane range, tolerances that
// are huge or not finite) walk the list instead.
//
// Real scans spread their masses evenly enough for the buckets; a scan with a
// few masses far from the rest puts the others in few buckets and is searched
// more slowly, never wrongly.
//
// Peptides of one scan with the same mass and charge pass or fail every test
// of a lookup alike, so only the first of them still there can be a lookup's
// answer. Where a bucket holds many (a file that repeats a line thousands of
// times in a scan), they stand in it as one entry, a run, whose positions are
// kept in order beside the buckets with the number of those known to be
// removed: a lookup passes each removed peptide of a run once in all, not
// once for every seed that comes by.

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "MemAdvice_internal.h"
#include "Messages.h"
#include "Parallel_internal.h"
#include "PepFinder_internal.h"
#include "StagedOutputs.h"
#include "WorkerPool.h"
#include "cPersistPep.h"

namespace finder {

const char kReportHeader[] =
    "File\tFirst Scan\tLast Scan\tNum of Scans\tBestScan\tCharge\tMonoisotopic Mass\tBase "
    "Isotope Peak\tBest Intensity\tSummed Intensity\tFirst RTime\tLast RTime\tBest "
    "RTime\tBest Correlation\tModifications\n";

namespace {

char* putText(char* out, const PepText& text) {
    std::memcpy(out, text.c_str(), text.size());
    return out + text.size();
}

char* putInt(char* out, int v) {
    return std::to_chars(out, out + 16, v).ptr;
}

char* putFixed(char* out, double v) {
    return std::to_chars(out, out + 400, v, std::chars_format::fixed, 6).ptr;
}

}  // namespace

size_t formatReportRow(char* out, const realPep& p) {
    char* o = out;
    o = putText(o, p.fileName);
    for (int v : {p.firstScan, p.lastScan, p.numScans, p.bestScan, p.charge}) {
        *o++ = '\t';
        o = putInt(o, v);
    }
    for (double v : {p.monoMass, p.basePeak, double(p.bestIntensity), double(p.sumIntensity),
                     double(p.firstRTime), double(p.lastRTime), double(p.bestRTime), p.bestCorr}) {
        *o++ = '\t';
        o = putFixed(o, v);
    }
    *o++ = '\t';
    o = putText(o, p.mods);
    *o++ = '\n';
    return static_cast<size_t>(o - out);
}

namespace {

// Windows are built only for seed masses and tolerances in these ranges, where
// seed * ppm * 1e-6 can neither overflow nor lose its relative precision.
constexpr double kMinWindowMass = 1e-200;
constexpr double kMaxWindowMass = 1e200;
constexpr double kMaxWindowPPM = 1e50;
// withinPPM rounds three times (at most 2^-53 each); a relative widening of
// 1e-9 covers that many times over. The window bounds themselves round
// monotonically, so no double inside the exact interval falls outside them.
constexpr double kWindowWidening = 1.0 + 1e-9;

// Memory one step of the finder hands to the next.
struct Room {
    std::shared_ptr<std::byte> at;  // keeps the block it points into
    size_t bytes = 0;
};

class Search {
  public:
    // Builds the index in `parts` parts (see parallel::run); the lookups are
    // counted in `cost` when it is set.
    Search(std::vector<sScan>& scans, double ppm, size_t parts, LookupCost* cost)
        : searchedScans(scans), tolerancePPM(ppm), lookupCost(cost) {
        const size_t n = scans.size();
        pepStart.resize(n + 1);
        bucketStart.resize(n + 1);
        indexes.resize(n);
        size_t total = 0, buckets = 0;
        for (size_t k = 0; k < n; ++k) {
            pepStart[k] = total;
            bucketStart[k] = buckets;
            total += scans[k].peps.size();
            buckets += std::bit_ceil(scans[k].peps.size() | 1);
        }
        pepStart[n] = total;
        bucketStart[n] = buckets;
        removed = std::make_unique<std::atomic<uint8_t>[]>(total);
        // Every element of these is written before it is read.
        entries = std::make_shared_for_overwrite<Entry[]>(total);
        bucketEnd.reset(new uint32_t[buckets]);
        parallel::run(parts, [&](size_t t) {
            const size_t b = parallel::weightedCut(pepStart, parts, t);
            const size_t e = parallel::weightedCut(pepStart, parts, t + 1);
            const size_t p0 = pepStart[b], p1 = pepStart[e];
            memadvice::populate(entries.get() + p0, (p1 - p0) * sizeof(Entry));
            memadvice::populate(bucketEnd.get() + bucketStart[b],
                                (bucketStart[e] - bucketStart[b]) * sizeof(uint32_t));
            std::vector<int> runInts;
            for (size_t k = b; k < e; ++k) indexScan(k, runInts);
        });
    }

    size_t totalPeps() const { return pepStart.back(); }
    size_t pepsIn(size_t k) const { return pepStart[k + 1] - pepStart[k]; }
    // Where scan k's peptides start among all (k up to the number of scans).
    size_t firstPep(size_t k) const { return pepStart[k]; }
    // The scan of peptide p among all (below totalPeps()).
    size_t scanOf(size_t p) const {
        return static_cast<size_t>(std::upper_bound(pepStart.begin(), pepStart.end(), p) -
                                   pepStart.begin()) -
               1;
    }
    const sPep& pep(size_t k, size_t j) const { return searchedScans[k].peps[j]; }
    // Whether the lookups are counted; findFirst<true> counts them, and a
    // seed's are added to the count with tellCost.
    bool counted() const { return lookupCost != nullptr; }
    void tellCost(size_t lookups, size_t visited) const {
        lookupCost->lookups.fetch_add(lookups, std::memory_order_relaxed);
        lookupCost->visited.fetch_add(visited, std::memory_order_relaxed);
    }
    // Removals may be read while another thread makes them (see SeedsAhead);
    // a removal is never undone.
    bool isRemoved(size_t k, size_t j) const {
        return removed[pepStart[k] + j].load(std::memory_order_relaxed) != 0;
    }
    // Released, for the lookups that move a run's count of removed peptides on
    // (see firstLiveOfRun).
    void remove(size_t k, size_t j) {
        removed[pepStart[k] + j].store(1, std::memory_order_release);
    }
    bool isRemoved(const iTwo& o) const {
        return isRemoved(static_cast<size_t>(o.scan), static_cast<size_t>(o.pep));
    }

    // Marks beside the removals, for searches ahead of their turn (see
    // SeedsAhead), set and read by any thread; each window (newMarks) starts
    // with none. Never read by findFirst.
    void newMarks() {
        if (!marks) marks = std::make_unique<std::atomic<uint8_t>[]>(totalPeps());
        // Marks of the window 255 windows back count again: a seed left to its
        // turn for nothing now and then.
        markValue = static_cast<uint8_t>(markValue % 255 + 1);
    }
    bool isMarked(const iTwo& o) const {
        return markOf(o).load(std::memory_order_relaxed) == markValue;
    }
    void mark(const iTwo& o) { markOf(o).store(markValue, std::memory_order_relaxed); }

    // How the lookups for one seed mass are made; each searching thread has
    // its own.
    struct Probe {
        double seed = 0.0;
        double windowLo = 0.0;
        double windowHi = 0.0;
        bool never = false;
        bool windowed = false;
    };

    Probe probeFor(double seedMass) const {
        Probe p;
        p.seed = seedMass;
        // No error is below a NaN tolerance, and with a positive seed the error is
        // never negative, so nothing is below a tolerance of 0 or less.
        p.never = std::isnan(tolerancePPM) || (tolerancePPM <= 0.0 && seedMass > 0.0);
        p.windowed = !p.never && seedMass >= kMinWindowMass && seedMass <= kMaxWindowMass &&
                     tolerancePPM <= kMaxWindowPPM;
        if (p.windowed) {
            double w = seedMass * tolerancePPM * 1e-6 * kWindowWidening;
            p.windowLo = seedMass - w;
            p.windowHi = seedMass + w;
        }
        return p;
    }

    // The position of the first peptide of scan k in list order, not removed,
    // with this charge, that passes withinPPM against the probe's seed mass;
    // -1 when there is none. Counted, it adds the entries and positions it
    // looked at to `visited`.
    template <bool kCounted>
    int findFirst(const Probe& p, size_t k, int charge, size_t& visited) const {
        if (p.never) return -1;
        if (!p.windowed) return walkList<kCounted>(p, k, charge, visited);
        const ScanIndex& ix = indexes[k];
        const uint32_t* ends = bucketEnd.get() + ix.bucketBase;
        const Entry* base = entries.get() + ix.entryBase;
        uint32_t b0 = bucketOf(ix, p.windowLo), b1 = bucketOf(ix, p.windowHi);
        const Entry* it = base + (b0 == 0 ? 0 : ends[b0 - 1]);
        const Entry* last = base + ends[b1];
        if constexpr (kCounted) visited += static_cast<size_t>(last - it);
        const Entry* best = nullptr;
        const std::atomic<uint8_t>* gone = removed.get() + pepStart[k];
        for (; it != last; ++it) {
            if (it->charge == charge && (!best || it->pos < best->pos) && it->mass >= p.windowLo &&
                it->mass <= p.windowHi) {
                // Runs are rare: a lookup that meets one is made again where
                // they are taken care of (apart, so that the probe stays in
                // registers here).
                if (it->pos < 0) [[unlikely]]
                    return findAmongRuns<kCounted>(p, k, charge, visited);
                if (gone[it->pos].load(std::memory_order_relaxed) == 0 &&
                    withinPPM(p.seed, it->mass, tolerancePPM)) {
                    best = it;
                }
            }
        }
        return best ? best->pos : -1;
    }

    // findFirst for a window that holds a run's entry, a negative pos (below
    // every best). Counted, it adds the run positions it looked at to
    // `visited`.
    template <bool kCounted>
    [[gnu::noinline]] int findAmongRuns(Probe p, size_t k, int charge, size_t& visited) const {
        const ScanIndex& ix = indexes[k];
        const uint32_t* ends = bucketEnd.get() + ix.bucketBase;
        Entry* base = entries.get() + ix.entryBase;
        uint32_t b0 = bucketOf(ix, p.windowLo), b1 = bucketOf(ix, p.windowHi);
        const Entry* it = base + (b0 == 0 ? 0 : ends[b0 - 1]);
        const Entry* last = base + ends[b1];
        int best = INT_MAX;
        const std::atomic<uint8_t>* gone = removed.get() + pepStart[k];
        for (; it != last; ++it) {
            if (it->charge != charge || it->pos >= best || !(it->mass >= p.windowLo) ||
                !(it->mass <= p.windowHi) || !withinPPM(p.seed, it->mass, tolerancePPM)) {
                continue;
            }
            if (it->pos >= 0) {
                if (gone[it->pos].load(std::memory_order_relaxed) == 0) best = it->pos;
            } else {
                Entry* run = base + ends[ix.buckets - 1] + (-1 - it->pos);
                size_t uncounted = 0;
                const int pos = firstLiveOfRun(run, gone, best, kCounted ? visited : uncounted);
                if (pos >= 0) best = pos;
            }
        }
        return best == INT_MAX ? -1 : best;
    }

    // Asks for what findFirst(k, ...) for this probe reads, so that a seed's
    // lookups, one scan after another, wait on memory together rather than in
    // turn: the bucket bounds of scan `later`, and the first entries of scan
    // `next` (whose bounds were asked for before).
    void prefetch(const Probe& p, size_t next, size_t later) const {
        if (!p.windowed) return;
        if (later < indexes.size()) {
            const ScanIndex& ix = indexes[later];
            const uint32_t b0 = bucketOf(ix, p.windowLo);
            __builtin_prefetch(bucketEnd.get() + ix.bucketBase + (b0 == 0 ? 0 : b0 - 1));
        }
        if (next < indexes.size()) {
            const ScanIndex& ix = indexes[next];
            const uint32_t b0 = bucketOf(ix, p.windowLo);
            const uint32_t from = b0 == 0 ? 0 : bucketEnd[ix.bucketBase + b0 - 1];
            __builtin_prefetch(entries.get() + ix.entryBase + from);
        }
    }

    // Frees the index but for the room of its entries, which is handed over
    // (its pages are mapped already); after it only isRemoved, pep and
    // thinScans may be used.
    Room dropIndex() {
        Room room{std::shared_ptr<std::byte>(entries, reinterpret_cast<std::byte*>(entries.get())),
                  totalPeps() * sizeof(Entry)};
        entries.reset();
        bucketEnd.reset();
        std::vector<ScanIndex>().swap(indexes);
        return room;
    }

    // Drops the removed peptides from every list, keeping the others in order;
    // in `parts` parts, each thinning its own scans.
    void thinScans(size_t parts) {
        parallel::run(parts, [&](size_t t) {
            const size_t e = parallel::weightedCut(pepStart, parts, t + 1);
            for (size_t k = parallel::weightedCut(pepStart, parts, t); k < e; ++k) {
                auto& peps = searchedScans[k].peps;
                const std::atomic<uint8_t>* gone = removed.get() + pepStart[k];
                size_t w = 0;
                for (size_t r = 0; r < peps.size(); ++r) {
                    if (gone[r].load(std::memory_order_relaxed) != 0) continue;
                    if (w != r) peps[w] = std::move(peps[r]);
                    ++w;
                }
                peps.resize(w);
            }
        });
    }

  private:
    std::atomic<uint8_t>& markOf(const iTwo& o) const {
        return marks[pepStart[static_cast<size_t>(o.scan)] + static_cast<size_t>(o.pep)];
    }

    // A peptide's values the lookups test, 16 bytes in bucket order, so that a
    // lookup reads the scan's peptide records only for its hit. An entry with
    // a negative pos stands for a run (see indexScan).
    struct Entry {
        double mass;
        int charge;
        int pos;
    };

    // The ints of a run's record, two to an entry (charge, then pos): its
    // length n, the count of its first positions known to be removed, then
    // its n positions in increasing order. A run is at least kRunFrom long,
    // so its n - 1 entries beside the buckets have room for the n + 2.
    static constexpr uint32_t kRunFrom = 8;
    static_assert(2 * (kRunFrom - 1) >= kRunFrom + 2 && std::has_single_bit(kRunFrom));
    static int& runInt(Entry* run, size_t q) {
        return q % 2 == 0 ? run[q / 2].charge : run[q / 2].pos;
    }
    static std::atomic_ref<int> knownRemoved(Entry* run) {
        static_assert(std::atomic_ref<int>::required_alignment <= alignof(int));
        static_assert(std::atomic_ref<int>::is_always_lock_free);
        return std::atomic_ref<int>(run[0].pos);
    }

    // The first position of the run, in order, not removed and below `below`;
    // -1 when there is none. The positions before the run's count of removed
    // ones are removed, so the walk starts there, and moves the count on over
    // the removed ones it meets: a removal is never undone, so the count is
    // true whenever any thread reads it, and it only moves forward.
    // A search ahead of its turn must also not be told by the count of a
    // removal made after its turn (its finds would then stand wrongly): such
    // a removal comes after the whole search, whose run is kept only once it
    // is searched. A thread that moves the count on over a removal has
    // acquired it (remove() releases), so the new count is stored after the
    // removal, and so after the search: no load of the search can read it.
    int firstLiveOfRun(Entry* run, const std::atomic<uint8_t>* gone, int below,
                       size_t& visited) const {
        const int n = run[0].charge;
        std::atomic_ref<int> known = knownRemoved(run);
        int from = known.load(std::memory_order_relaxed);
        int i = from;
        int found = -1;
        for (; i < n; ++i) {
            const int pos = runInt(run, 2 + static_cast<size_t>(i));
            if (pos >= below) break;
            if (gone[pos].load(std::memory_order_acquire) == 0) {
                found = pos;
                break;
            }
        }
        visited += static_cast<size_t>(i - from) + 1;
        while (from < i && !known.compare_exchange_weak(from, i, std::memory_order_relaxed)) {
        }
        return found;
    }

    // One scan's finite masses in `buckets` buckets of equal width between its
    // smallest and largest mass (all in the first when they are equal).
    struct ScanIndex {
        size_t entryBase;
        size_t bucketBase;
        double minMass;
        double scale;  // buckets per dalton
        uint32_t buckets;
    };

    // Monotone in m (every step rounds monotonically), so the buckets of windowLo
    // and windowHi bound those of every mass between them.
    static uint32_t bucketOf(const ScanIndex& ix, double m) {
        double x = (m - ix.minMass) * ix.scale;
        if (!(x > 0.0)) return 0;
        if (x >= static_cast<double>(ix.buckets)) return ix.buckets - 1;
        return static_cast<uint32_t>(x);
    }

    // Fills scan k's index. Each scan has room for as many entries and buckets
    // as it has peptides; it uses those of its finite masses. Masses that are
    // not finite never pass withinPPM against a windowed seed (the error is
    // infinite or NaN); seeds that are not windowed walk the list. `runInts`
    // is room for gatherRuns.
    void indexScan(size_t k, std::vector<int>& runInts) {
        const auto& peps = searchedScans[k].peps;
        size_t finite = 0;
        double lo = 0.0, hi = 0.0;
        for (const sPep& p : peps) {
            const double m = p.monoMass;
            if (!std::isfinite(m)) continue;
            if (finite == 0 || m < lo) lo = m;
            if (finite == 0 || m > hi) hi = m;
            ++finite;
        }
        // Built here and stored once filled, so that the stores into the
        // buckets cannot be taken for changes to it.
        ScanIndex ix;
        ix.entryBase = pepStart[k];
        ix.bucketBase = bucketStart[k];
        ix.buckets = static_cast<uint32_t>(std::bit_ceil(finite | 1));
        ix.minMass = lo;
        double scale = static_cast<double>(ix.buckets) / (hi - lo);
        ix.scale = std::isfinite(scale) && scale > 0.0 ? scale : 0.0;
        // A counting sort into the buckets; within a bucket the order does not
        // matter to findFirst.
        uint32_t* ends = bucketEnd.get() + ix.bucketBase;
        std::fill(ends, ends + ix.buckets, 0u);
        for (const sPep& p : peps) {
            if (std::isfinite(p.monoMass)) ++ends[bucketOf(ix, p.monoMass)];
        }
        // A bucket holds kRunFrom (a power of two) or more entries when the
        // counts or-ed together have a bit from that one up.
        uint32_t sum = 0, counts = 0;
        for (uint32_t b = 0; b < ix.buckets; ++b) {
            counts |= ends[b];
            sum += ends[b];
            ends[b] = sum - ends[b];  // start for now, the end once filled
        }
        Entry* dst = entries.get() + ix.entryBase;
        for (size_t j = 0; j < peps.size(); ++j) {
            const sPep& p = peps[j];
            if (!std::isfinite(p.monoMass)) continue;
            dst[ends[bucketOf(ix, p.monoMass)]++] = {p.monoMass, p.charge, static_cast<int>(j)};
        }
        indexes[k] = ix;
        if (counts >= kRunFrom) gatherRuns(ix, runInts);
    }

    static bool sameMassAndCharge(const Entry& a, const Entry& b) {
        return std::bit_cast<uint64_t>(a.mass) == std::bit_cast<uint64_t>(b.mass) &&
               a.charge == b.charge;
    }

    // Makes every kRunFrom or more entries of a bucket with the same mass (the
    // same double) and charge one entry of that mass and charge whose pos is
    // -1 - r: its run's record (see runInt) is the r-th entry on from the end
    // of the scan's buckets. Each run takes as many entries as it has
    // positions; the buckets shrink by what their runs' records take.
    [[gnu::noinline]] void gatherRuns(const ScanIndex& ix, std::vector<int>& runInts) {
        uint32_t* ends = bucketEnd.get() + ix.bucketBase;
        Entry* dst = entries.get() + ix.entryBase;
        runInts.clear();
        uint32_t w = 0, from = 0;
        for (uint32_t b = 0; b < ix.buckets; ++b) {
            const uint32_t to = ends[b];
            if (to - from >= kRunFrom) {
                std::sort(dst + from, dst + to, [](const Entry& x, const Entry& y) {
                    const uint64_t mx = std::bit_cast<uint64_t>(x.mass);
                    const uint64_t my = std::bit_cast<uint64_t>(y.mass);
                    if (mx != my) return mx < my;
                    if (x.charge != y.charge) return x.charge < y.charge;
                    return x.pos < y.pos;
                });
            }
            for (uint32_t r = from; r < to;) {
                uint32_t e = r + 1;
                while (e < to && sameMassAndCharge(dst[e], dst[r])) ++e;
                if (e - r < kRunFrom) {
                    for (; r < e; ++r) dst[w++] = dst[r];
                    continue;
                }
                const size_t n = e - r;
                const int record = static_cast<int>(runInts.size() / 2);
                runInts.push_back(static_cast<int>(n));
                runInts.push_back(0);
                for (uint32_t q = r; q < e; ++q) runInts.push_back(dst[q].pos);
                runInts.resize(runInts.size() + 2 * (n - 1) - (n + 2), 0);
                dst[w++] = {dst[r].mass, dst[r].charge, -1 - record};
                r = e;
            }
            from = to;
            ends[b] = w;
        }
        for (size_t q = 0; q < runInts.size(); q += 2) {
            dst[w + q / 2] = {0.0, runInts[q], runInts[q + 1]};
        }
    }

    template <bool kCounted>
    int walkList(const Probe& probe, size_t k, int charge, size_t& visited) const {
        for (size_t j = 0; j < pepsIn(k); ++j) {
            if constexpr (kCounted) ++visited;
            if (isRemoved(k, j)) continue;
            const sPep& p = pep(k, j);
            if (p.charge == charge && withinPPM(probe.seed, p.monoMass, tolerancePPM))
                return static_cast<int>(j);
        }
        return -1;
    }

    std::vector<sScan>& searchedScans;
    double tolerancePPM;
    LookupCost* lookupCost;
    std::vector<size_t> pepStart;     // offset of each scan's peptides in removed and entries
    std::vector<size_t> bucketStart;  // offset of each scan's room in bucketEnd
    std::unique_ptr<std::atomic<uint8_t>[]> removed;
    std::vector<ScanIndex> indexes;
    std::shared_ptr<Entry[]> entries;       // each scan's entries, bucket by bucket
    std::unique_ptr<uint32_t[]> bucketEnd;  // end of each bucket within its scan's entries
    std::unique_ptr<std::atomic<uint8_t>[]> marks;
    uint8_t markValue = 0;  // of this window's marks
};

// The occurrence lists of the persistent peptides, end to end in the order
// they were found: list f is at[start[f]] up to at[start[f + 1]].
struct Found {
    std::vector<iTwo> at;
    std::vector<size_t> start{0};

    size_t count() const { return start.size() - 1; }
    std::span<const iTwo> list(size_t f) const {
        return {at.data() + start[f], start[f + 1] - start[f]};
    }
};

// Appends the occurrences of the peptide (i, j) as a seed to occ: itself,
// then in each later scan the first peptide findFirst gives, until two scans
// in a row give none.
template <bool kCounted>
void occurrencesIn(const Search& search, size_t i, size_t j, size_t scanCount,
                   std::vector<iTwo>& occ) {
    const sPep& seed = search.pep(i, j);
    occ.push_back(iTwo{static_cast<int>(i), static_cast<int>(j)});
    const Search::Probe probe = search.probeFor(seed.monoMass);
    int misses = 0;
    size_t k = i + 1, visited = 0;
    search.prefetch(probe, i + 1, i + 2);
    for (; k < scanCount; ++k) {
        search.prefetch(probe, k + 1, k + 2);
        const int pos = search.findFirst<kCounted>(probe, k, seed.charge, visited);
        if (pos >= 0) {
            occ.push_back({static_cast<int>(k), pos});
            misses = 0;
        } else if (++misses == 2) {
            ++k;
            break;
        }
    }
    if constexpr (kCounted) search.tellCost(k - (i + 1), visited);
}

void occurrencesOf(const Search& search, size_t i, size_t j, size_t scanCount,
                   std::vector<iTwo>& occ) {
    if (search.counted()) {
        occurrencesIn<true>(search, i, j, scanCount, occ);
    } else {
        occurrencesIn<false>(search, i, j, scanCount, occ);
    }
}

// A seed's occurrences, if they make a persistent peptide: kept, and marked removed.
void keep(Search& search, Found& found, std::span<const iTwo> occ) {
    if (occ.size() < 3) return;
    found.at.insert(found.at.end(), occ.begin(), occ.end());
    found.start.push_back(found.at.size());
    for (const iTwo& o : occ)
        search.remove(static_cast<size_t>(o.scan), static_cast<size_t>(o.pep));
}

// Searches from every seed in turn on this thread: in list order, scan by
// scan, each seed's search seeing the removals of every seed before it (the
// seeds of one scan never remove one another: a search looks at later scans
// only).
void searchInTurn(Search& search, Found& found, size_t scanCount) {
    std::vector<iTwo> occ;
    for (size_t i = 0; i < scanCount; ++i) {
        const size_t n = search.pepsIn(i);
        for (size_t j = 0; j < n; ++j) {
            // The seeds are read in list order, with lookups in between.
            if (j + 4 < n) __builtin_prefetch(&search.pep(i, j + 4));
            if (search.isRemoved(i, j)) continue;
            occ.clear();
            occurrencesOf(search, i, j, scanCount, occ);
            keep(search, found, occ);
        }
    }
}

// The same result, with the seeds of a window of consecutive scans searched
// ahead of their turn on the pool, a run of consecutive list positions at a
// time, and kept in turn: each run, once searched, is kept by whichever thread
// finds the runs before it kept, one thread at a time, while other threads
// search later runs. A position taken by the time its run is searched is no
// seed; the others are searched. A seed's search made ahead stands when none
// of its finds has been taken by the time its turn comes: removals only take
// candidates away (the search may have seen some of those made meanwhile,
// never one made after its turn), and its finds, still there, still come first
// in their scans. A seed whose finds were taken meanwhile by a seed before it
// (of its scan or an earlier one) is searched again then, and a seed taken
// itself is no seed any more. So the result is the one of searchInTurn for
// every window, run and number of threads.
//
// Many peptides of a window's later scans will be taken by seeds of its
// earlier scans; the peptides a search ahead finds for a persistent peptide
// are marked, and a marked peptide is not searched ahead: it is left to its
// turn, when it is most likely gone (and else searched then). The lists of
// runs searched and not yet kept are held; when a scan repeats a peptide many
// times, its copies in the window's later scans are not marked and are
// searched ahead to lists as long as the run, which the seeds before take. So
// once the held lists reach FindOptions::aheadHeld occurrences, seeds are
// left to their turn too, until the keeping catches up.
class SeedsAhead {
  public:
    SeedsAhead(Search& s, Found& f, size_t scans, const FindOptions& o, SeedTally& t)
        : search(s), found(f), scanCount(scans), opt(o), tally(t) {}

    void run() {
        for (size_t a = 0; a < scanCount;) a = searchWindow(a);
    }

  private:
    // The searches ahead of one run of positions, made on one thread: its
    // positions not taken by then, in order, and the occurrences of seeds[q]
    // at[start[q] .. start[q + 1]), none when it was not searched. Handed from
    // a kept run to the next one searched, so that a thread keeping up with
    // its searches works in the same memory; on cache lines of its own, as
    // threads fill them side by side.
    struct alignas(64) Lists {
        std::vector<iTwo> seeds;
        std::vector<iTwo> at;
        std::vector<size_t> start;
    };
    struct Run {
        std::unique_ptr<Lists> lists;  // the searching thread's, then (searched) the keeper's
        std::atomic<bool> searched{false};
    };

    // Searches and keeps the seeds of the window that starts at scan a (the
    // fewest scans holding windowPeps peptides); returns the next window's
    // start.
    size_t searchWindow(size_t a) {
        size_t b = a + 1;
        while (b < scanCount && search.firstPep(b) - search.firstPep(a) < opt.windowPeps) ++b;
        windowEnd = b;
        windowFirst = search.firstPep(a);
        windowSize = search.firstPep(b) - windowFirst;
        search.newMarks();
        runCount = windowSize / each + (windowSize % each != 0);
        if (runRoom < runCount) {
            runs = std::make_unique<Run[]>(runCount);
            runRoom = runCount;
        }
        for (size_t r = 0; r < runCount; ++r) runs[r].searched.store(false);
        kept.store(0);
        workers::forEach(runCount, [&](size_t r) {
            runs[r].lists = searchRun(r);
            runs[r].searched.store(true, std::memory_order_release);
            keepReady();
        });
        // Runs searched while their keeper was leaving.
        std::lock_guard<std::mutex> lk(keeping);
        keepSearched();
        return b;
    }

    std::unique_ptr<Lists> searchRun(size_t r) {
        std::unique_ptr<Lists> lists;
        {
            std::lock_guard<std::mutex> lk(sparing);
            if (!spare.empty()) {
                lists = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (!lists) lists = std::make_unique<Lists>();
        Lists& run = *lists;
        run.seeds.clear();
        run.at.clear();
        run.start.assign(1, 0);
        const size_t from = windowFirst + r * each;
        const size_t to = windowFirst + std::min(windowSize, (r + 1) * each);
        for (size_t k = search.scanOf(from); k < windowEnd && search.firstPep(k) < to; ++k) {
            const size_t n = std::min(search.pepsIn(k), to - search.firstPep(k));
            for (size_t j = from - std::min(from, search.firstPep(k)); j < n; ++j) {
                // The seeds are read in list order, with lookups in between.
                if (j + 4 < n) __builtin_prefetch(&search.pep(k, j + 4));
                if (search.isRemoved(k, j)) continue;
                const iTwo seed{static_cast<int>(k), static_cast<int>(j)};
                run.seeds.push_back(seed);
                if (!search.isMarked(seed) &&
                    held.occurrences.load(std::memory_order_relaxed) + run.at.size() <
                        opt.aheadHeld) {
                    const size_t first = run.at.size();
                    occurrencesOf(search, k, j, scanCount, run.at);
                    // Peptides of later windows are no seeds of this one.
                    if (run.at.size() - first >= 3) {
                        const int end = static_cast<int>(windowEnd);
                        const iTwo* last = run.at.data() + run.at.size();
                        for (const iTwo* o = run.at.data() + first + 1; o != last; ++o) {
                            if (o->scan < end) search.mark(*o);
                        }
                    }
                }
                run.start.push_back(run.at.size());
            }
        }
        held.occurrences.fetch_add(run.at.size(), std::memory_order_relaxed);
        return lists;
    }

    // Keeps the searched runs whose turn has come, unless another thread is
    // at it (or seems to be): that one looks again, once done, for runs
    // searched meanwhile, and after the window's searches every run left is
    // kept.
    void keepReady() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lk(keeping, std::try_to_lock);
                if (!lk.owns_lock()) return;
                keepSearched();
            }
            const size_t r = kept.load(std::memory_order_acquire);
            if (r >= runCount || !runs[r].searched.load(std::memory_order_acquire)) return;
        }
    }

    // With `keeping` held.
    void keepSearched() {
        size_t r = kept.load(std::memory_order_relaxed);
        for (; r < runCount && runs[r].searched.load(std::memory_order_acquire); ++r) keepRun(r);
        kept.store(r, std::memory_order_release);
    }

    // The seeds of run r in their turn (with `keeping` held).
    void keepRun(size_t r) {
        const Lists& run = *runs[r].lists;
        size_t ahead = 0, again = 0, inTurn = 0;
        for (size_t q = 0; q < run.seeds.size(); ++q) {
            const size_t k = static_cast<size_t>(run.seeds[q].scan);
            const size_t j = static_cast<size_t>(run.seeds[q].pep);
            std::span<const iTwo> o(run.at.data() + run.start[q], run.start[q + 1] - run.start[q]);
            const bool searched = !o.empty();
            bool taken = false;
            if (searched) {
                ++ahead;
                for (size_t t = 1; t < o.size() && !taken; ++t) taken = search.isRemoved(o[t]);
            }
            if (search.isRemoved(k, j)) continue;
            if (!searched || taken) {
                ++(searched ? again : inTurn);
                occ.clear();
                occurrencesOf(search, k, j, scanCount, occ);
                o = occ;
            }
            keep(search, found, o);
        }
        tally.ahead += ahead;
        tally.again += again;
        tally.inTurn += inTurn;
        held.occurrences.fetch_sub(run.at.size(), std::memory_order_relaxed);
        std::lock_guard<std::mutex> lk(sparing);
        spare.push_back(std::move(runs[r].lists));
    }

    Search& search;
    Found& found;
    const size_t scanCount;
    const FindOptions& opt;
    const size_t each = std::max<size_t>(opt.runPeps, 1);  // positions to a run
    SeedTally& tally;                                      // with `keeping` held
    size_t windowFirst = 0;                                // the window's first position
    size_t windowSize = 0;                                 // and how many it holds
    size_t windowEnd = 0;                                  // the scan after the window
    std::unique_ptr<Run[]> runs;
    size_t runRoom = 0;   // runs there is room for
    size_t runCount = 0;  // of the window
    std::mutex sparing;
    std::vector<std::unique_ptr<Lists>> spare;  // with `sparing` held
    std::mutex keeping;
    std::atomic<size_t> kept{0};  // runs of the window kept
    // Occurrences in the lists of runs searched, not yet kept: read for every
    // seed searched ahead, so on a cache line of its own.
    struct alignas(64) Held {
        std::atomic<size_t> occurrences{0};
    } held;
    std::vector<iTwo> occ;  // with `keeping` held
};

// Searches from every seed, marking the occurrences of each persistent peptide
// found removed, and returns their lists: ahead on the pool when `ahead`, else
// in turn (the same lists either way).
Found searchAll(Search& search, size_t scanCount, size_t parts, bool ahead, const FindOptions& opt,
                SeedTally& tally) {
    Found found;
    // No peptide is an occurrence twice, so this is room enough. Its pages
    // are mapped now, in parts, rather than one by one as the (sequential)
    // keeping fills them.
    found.at.reserve(search.totalPeps());
    const size_t room = found.at.capacity() * sizeof(iTwo);
    parallel::run(parts, [&](size_t t) {
        const size_t from = room / parts * t;
        const size_t to = t + 1 == parts ? room : room / parts * (t + 1);
        memadvice::populate(reinterpret_cast<const char*>(found.at.data()) + from, to - from);
    });
    if (ahead) {
        SeedsAhead(search, found, scanCount, opt, tally).run();
    } else {
        searchInTurn(search, found, scanCount);
    }
    return found;
}

const sPep& pepAt(const std::vector<sScan>& scans, const iTwo& o) {
    return scans[static_cast<size_t>(o.scan)].peps[static_cast<size_t>(o.pep)];
}

struct Best {
    size_t index;     // in the occurrence list
    float intensity;  // 0 when no intensity is above 0
};

// The best occurrence: the first of the greatest intensity above 0, else the seed.
Best bestOccurrence(const std::vector<sScan>& scans, std::span<const iTwo> occ) {
    Best best{0, 0.0f};
    for (size_t t = 0; t < occ.size(); ++t) {
        const float v = pepAt(scans, occ[t]).intensity;
        if (v > best.intensity) best = {t, v};
    }
    return best;
}

// The trace is kept for fewer occurrences than this.
constexpr size_t kTracedBelow = TraceList::kCapacity;

size_t tracedEntries(size_t occurrences) {
    return occurrences < kTracedBelow ? occurrences : 0;
}

// Fills r, a new record, from the occurrences (the seed first); its trace
// entries, if it keeps them, go to `slot`, room for them that `keeper` keeps.
void buildRealPep(const std::vector<sScan>& scans, std::span<const iTwo> occ, realPep& r,
                  const std::shared_ptr<const void>& keeper, sTrace* slot) {
    const size_t n = occ.size();
    auto scanAt = [&](const iTwo& o) -> const sScan& { return scans[static_cast<size_t>(o.scan)]; };

    const Best found = bestOccurrence(scans, occ);
    float sumIntensity = 0.0f;
    double sumMass = 0.0;
    for (const iTwo& o : occ) {
        const sPep& p = pepAt(scans, o);
        sumIntensity += p.intensity;
        sumMass += p.monoMass;
    }
    const iTwo& first = occ.front();
    const iTwo& last = occ.back();
    const iTwo& best = occ[found.index];
    const sPep& firstPep = pepAt(scans, first);
    const sPep& lastPep = pepAt(scans, last);
    const sPep& bestPep = pepAt(scans, best);

    r.fileName = scanAt(first).fileName;
    r.firstScan = scanAt(first).scanNum;
    r.lastScan = scanAt(last).scanNum;
    r.numScans = static_cast<int>(n);
    r.charge = firstPep.charge;
    r.monoMass = bestPep.monoMass;
    r.basePeak = bestPep.basePeak;
    r.bestIntensity = found.intensity;
    r.sumIntensity = sumIntensity;
    r.bestRTime = scanAt(best).rTime;
    r.firstRTime = scanAt(first).rTime;
    r.lastRTime = scanAt(last).rTime;
    r.bestCorr = bestPep.corr;
    r.mods = firstPep.mods;
    r.bestScan = scanAt(best).scanNum;
    r.firstMass = firstPep.monoMass;
    r.lastMass = lastPep.monoMass;
    r.avgMass = sumMass / static_cast<double>(n);
    r.firstIntensity = firstPep.intensity;
    r.lastIntensity = lastPep.intensity;
    r.traceCount = 0;
    if (tracedEntries(n) > 0) {
        for (size_t t = 0; t < n; ++t) {
            const sPep& p = pepAt(scans, occ[t]);
            new (slot + t) sTrace{scanAt(occ[t]).scanNum, p.intensity, p.monoMass};
        }
        r.traceCount = static_cast<int>(n);
        r.trace.share(std::shared_ptr<sTrace>(keeper, slot), n);
    }
}

enum Fate : uint8_t { kKept, kContaminant, kOutOfRange };

// Where each persistent peptide ends: a contaminant when it spans more than
// `contam` minutes, else out of range when its best mass is outside the
// bounds. Known from the occurrences alone; in `parts` parts.
std::vector<uint8_t> fatesOf(const std::vector<sScan>& scans, const Found& found, double contam,
                             double minMass, double maxMass, size_t parts) {
    std::vector<uint8_t> fate(found.count());
    parallel::run(parts, [&](size_t t) {
        const size_t e = parallel::cut(fate.size(), parts, t + 1);
        for (size_t f = parallel::cut(fate.size(), parts, t); f < e; ++f) {
            std::span<const iTwo> these = found.list(f);
            const float firstRTime = scans[static_cast<size_t>(these.front().scan)].rTime;
            const float lastRTime = scans[static_cast<size_t>(these.back().scan)].rTime;
            const float span = lastRTime - firstRTime;
            if (span > contam) {
                fate[f] = kContaminant;
                continue;
            }
            const double mass = pepAt(scans, these[bestOccurrence(scans, these).index]).monoMass;
            fate[f] = mass < minMass || mass > maxMass ? kOutOfRange : kKept;
        }
    });
    return fate;
}

// Builds every record once, straight into its place in the list it ends in:
// the contaminants first in `rejected`, then those out of the mass range, as
// two filtering passes would leave them. Returns the number of contaminants.
// The traces are stored end to end in `room` when they fit there (the index's
// room fits them: no peptide occurs twice), else in a block of their own.
size_t buildRecords(const std::vector<sScan>& scans, const Found& found, double contam,
                    double minMass, double maxMass, size_t parts, std::vector<realPep>& kept,
                    std::vector<realPep>& rejected, Room room) {
    const std::vector<uint8_t> fate = fatesOf(scans, found, contam, minMass, maxMass, parts);
    const size_t contaminants =
        static_cast<size_t>(std::count(fate.begin(), fate.end(), kContaminant));
    const size_t outOfRange =
        static_cast<size_t>(std::count(fate.begin(), fate.end(), kOutOfRange));
    kept.resize(fate.size() - contaminants - outOfRange);
    rejected.resize(contaminants + outOfRange);
    std::vector<realPep*> place(fate.size());
    size_t k = 0, c = 0, o = contaminants;
    for (size_t f = 0; f < fate.size(); ++f) {
        if (fate[f] == kKept) place[f] = &kept[k++];
        if (fate[f] == kContaminant) place[f] = &rejected[c++];
        if (fate[f] == kOutOfRange) place[f] = &rejected[o++];
    }
    // Where each part's traces start, and their end.
    std::vector<size_t> traceStart(parts + 1, 0);
    for (size_t t = 0; t < parts; ++t) {
        size_t sum = traceStart[t];
        const size_t e = parallel::cut(fate.size(), parts, t + 1);
        for (size_t f = parallel::cut(fate.size(), parts, t); f < e; ++f)
            sum += tracedEntries(found.list(f).size());
        traceStart[t + 1] = sum;
    }
    if (traceStart[parts] * sizeof(sTrace) > room.bytes) {
        std::shared_ptr<sTrace[]> own = std::make_shared_for_overwrite<sTrace[]>(traceStart[parts]);
        std::byte* first = reinterpret_cast<std::byte*>(own.get());
        room = {std::shared_ptr<std::byte>(std::move(own), first),
                traceStart[parts] * sizeof(sTrace)};
    }
    sTrace* const traces = reinterpret_cast<sTrace*>(room.at.get());
    parallel::run(parts, [&](size_t t) {
        // A keeper of the room for this part's lists alone, so that parts do
        // not count on one shared counter.
        const std::shared_ptr<const void> keeper =
            std::make_shared<const std::shared_ptr<std::byte>>(room.at);
        sTrace* slot = traces + traceStart[t];
        const size_t e = parallel::cut(fate.size(), parts, t + 1);
        for (size_t f = parallel::cut(fate.size(), parts, t); f < e; ++f) {
            const std::span<const iTwo> occ = found.list(f);
            buildRealPep(scans, occ, *place[f], keeper, slot);
            slot += tracedEntries(occ.size());
        }
    });
    return contaminants;
}

// Writes the header and the rows in large blocks; false when a write failed.
bool writeReport(std::FILE* f, const std::vector<realPep>& peps) {
    std::vector<char> buf(size_t{1} << 16);
    size_t used = 0;
    bool ok = true;
    auto flush = [&] {
        if (used > 0 && std::fwrite(buf.data(), 1, used, f) != used) ok = false;
        used = 0;
    };
    std::memcpy(buf.data(), kReportHeader, sizeof kReportHeader - 1);
    used = sizeof kReportHeader - 1;
    for (const realPep& p : peps) {
        if (buf.size() - used < kReportRowMax) flush();
        used += formatReportRow(buf.data() + used, p);
    }
    flush();
    return ok;
}

}  // namespace
}  // namespace finder

namespace finder {
namespace {

// Opens the report when one is named (`report` stays null otherwise); false
// after its line when it cannot be created.
bool openReport(const char* reportFile, std::FILE*& report) {
    report = nullptr;
    if (!reportFile || reportFile[0] == '\0') return true;
    report = staged::openFile(reportFile, "w");
    if (report) return true;
    sayFailure(texts::cannotWrite(staged::shownName(reportFile)));
    return false;
}

// Writes the rows and closes the report, if one is open; false after its line
// when the report could not be written whole.
bool closeReport(std::FILE* report, const char* reportFile, const std::vector<realPep>& peps) {
    if (!report) return true;
    bool ok = writeReport(report, peps);
    if (std::fclose(report) != 0) ok = false;
    // The results stand, but the report that was asked for is incomplete.
    if (!ok) sayFailure(texts::cannotWrite(staged::shownName(reportFile)));
    return ok;
}

void sayAfterContaminants(size_t persistent, size_t contaminants) {
    sayLine("After removing contaminants: " + std::to_string(persistent - contaminants));
}

void sayInRange(const cPersistPep& store, size_t persistent, size_t contaminants,
                FinderCounts& counts) {
    // The bounds as a stream shows a double (600, 8000, 1e+04).
    std::ostringstream range;
    range << "From range " << store.minMass << " to " << store.maxMass << ": "
          << store.realPeps.size();
    sayLine(range.str());
    counts.persistent = persistent;
    counts.afterContaminants = persistent - contaminants;
    counts.inMassRange = store.realPeps.size();
}

// Moves the records of `from` for which `out` holds to the end of `to`; the
// others stay, in their order.
template <class Test>
void moveOut(std::vector<realPep>& from, std::vector<realPep>& to, const Test& out) {
    size_t w = 0;
    for (size_t r = 0; r < from.size(); ++r) {
        if (out(from[r])) {
            to.push_back(std::move(from[r]));
        } else {
            if (w != r) from[w] = std::move(from[r]);
            ++w;
        }
    }
    from.resize(w);
}

}  // namespace

bool keepFound(cPersistPep& store, std::vector<realPep>&& found, const char* reportFile,
               FinderCounts& counts) {
    std::vector<realPep>().swap(store.realPeps);
    std::vector<realPep>().swap(store.rejected);
    std::FILE* report = nullptr;
    if (!openReport(reportFile, report)) return false;

    std::vector<realPep> kept = std::move(found);
    const size_t persistent = kept.size();
    sayLine("Persistent PIDs: " + std::to_string(persistent));
    moveOut(kept, store.rejected, [&](const realPep& p) {
        const float span = p.lastRTime - p.firstRTime;
        return span > store.contam;
    });
    const size_t contaminants = store.rejected.size();
    sayAfterContaminants(persistent, contaminants);
    moveOut(kept, store.rejected, [&](const realPep& p) {
        return p.monoMass < store.minMass || p.monoMass > store.maxMass;
    });
    store.realPeps = std::move(kept);
    sayInRange(store, persistent, contaminants, counts);
    return closeReport(report, reportFile, store.realPeps);
}

}  // namespace finder

bool cPersistPep::findPeps(const char* reportFile) {
    FinderCounts unused;
    return findPeps(reportFile, unused);
}

bool cPersistPep::findPeps(const char* reportFile, FinderCounts& counts) {
    return finder::findPeps(*this, reportFile, finder::FindOptions{}, counts);
}

bool finder::findPeps(cPersistPep& store, const char* reportFile, const FindOptions& opt) {
    FinderCounts unused;
    return findPeps(store, reportFile, opt, unused);
}

bool finder::findPeps(cPersistPep& store, const char* reportFile, const FindOptions& opt,
                      FinderCounts& counts) {
    std::vector<realPep>& realPeps = store.realPeps;
    std::vector<realPep>& rejected = store.rejected;
    std::vector<sScan>& scans = store.scans;
    std::vector<realPep>().swap(realPeps);
    std::vector<realPep>().swap(rejected);

    std::FILE* report = nullptr;
    if (!finder::openReport(reportFile, report)) return false;

    {
        size_t total = 0;
        for (const sScan& sc : scans) total += sc.peps.size();
        const bool split = total >= opt.parallelFrom;
        const size_t parts = split ? parallel::partsFor(total, opt.partPeps) : 1;
        Search search(scans, store.ppm, parts, opt.cost);
        SeedTally untold;
        const Found found = searchAll(search, scans.size(), parts, split, opt,
                                      opt.tally != nullptr ? *opt.tally : untold);
        // The records' traces take the index's room.
        Room room = search.dropIndex();
        const size_t persistent = found.count();
        sayLine("Persistent PIDs: " + std::to_string(persistent));
        const size_t contaminants =
            buildRecords(scans, found, store.contam, store.minMass, store.maxMass, parts, realPeps,
                         rejected, std::move(room));
        search.thinScans(parts);
        finder::sayAfterContaminants(persistent, contaminants);
        finder::sayInRange(store, persistent, contaminants, counts);
    }

    return finder::closeReport(report, reportFile, realPeps);
}
