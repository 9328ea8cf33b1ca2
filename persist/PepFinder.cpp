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

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <span>
#include <vector>

#include "HugePages_internal.h"
#include "Messages.h"
#include "Parallel_internal.h"
#include "PepFinder_internal.h"
#include "StagedOutputs.h"
#include "cPersistPep.h"

namespace finder {

const char kReportHeader[] =
    "File\tFirst Scan\tLast Scan\tNum of Scans\tBestScan\tCharge\tMonoisotopic Mass\tBase "
    "Isotope Peak\tBest Intensity\tSummed Intensity\tFirst RTime\tLast RTime\tBest "
    "RTime\tBest Correlation\tModifications\n";

namespace {

char* putText(char* out, const char (&text)[256]) {
    size_t n = strnlen(text, sizeof text);
    std::memcpy(out, text, n);
    return out + n;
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

// One occurrence of a persistent peptide: where it is, with the two values of
// its sPep that the records need most, so that building a record reads the
// scans' large peptide records only for its first and its best occurrence.
struct Occurrence {
    iTwo at;
    float intensity;
    double monoMass;
};

class Search {
  public:
    // Builds the index in `parts` parts (see parallel::run).
    Search(std::vector<sScan>& scans, double ppm, size_t parts) : scans_(scans), ppm_(ppm) {
        const size_t n = scans.size();
        pepStart_.resize(n + 1);
        bucketStart_.resize(n + 1);
        index_.resize(n);
        size_t total = 0, buckets = 0;
        for (size_t k = 0; k < n; ++k) {
            pepStart_[k] = total;
            bucketStart_[k] = buckets;
            total += scans[k].peps.size();
            buckets += std::bit_ceil(scans[k].peps.size() | 1);
        }
        pepStart_[n] = total;
        bucketStart_[n] = buckets;
        removed_.assign(total, 0);
        // Every element of these is written before it is read.
        peps_.reset(new Pep[total]);
        entries_.reset(new Entry[total]);
        bucketEnd_.reset(new uint32_t[buckets]);
        memadvice::hugePages(peps_.get(), total * sizeof(Pep));
        memadvice::hugePages(entries_.get(), total * sizeof(Entry));
        memadvice::hugePages(bucketEnd_.get(), buckets * sizeof(uint32_t));
        parallel::run(parts, [&](size_t t) {
            const size_t b = parallel::weightedCut(pepStart_, parts, t);
            const size_t e = parallel::weightedCut(pepStart_, parts, t + 1);
            const size_t p0 = pepStart_[b], p1 = pepStart_[e];
            memadvice::populate(peps_.get() + p0, (p1 - p0) * sizeof(Pep));
            memadvice::populate(entries_.get() + p0, (p1 - p0) * sizeof(Entry));
            memadvice::populate(bucketEnd_.get() + bucketStart_[b],
                                (bucketStart_[e] - bucketStart_[b]) * sizeof(uint32_t));
            for (size_t k = b; k < e; ++k) indexScan(k);
        });
    }

    // The values of a peptide the search reads, 16 bytes a peptide in list
    // order: the seeds are read one after another from here rather than from
    // the scans' large peptide records, which would miss the cache every time.
    struct Pep {
        double mass;
        float intensity;
        int charge;
    };

    size_t totalPeps() const { return pepStart_.back(); }
    size_t pepsIn(size_t k) const { return pepStart_[k + 1] - pepStart_[k]; }
    const Pep& pep(size_t k, size_t j) const { return peps_[pepStart_[k] + j]; }
    bool isRemoved(size_t k, size_t j) const { return removed_[pepStart_[k] + j] != 0; }
    void remove(size_t k, size_t j) { removed_[pepStart_[k] + j] = 1; }

    // Peptide j of scan k as an occurrence.
    Occurrence occurrence(size_t k, size_t j) const {
        const Pep& p = pep(k, j);
        return {{static_cast<int>(k), static_cast<int>(j)}, p.intensity, p.mass};
    }

    // Sets how the next lookups for this seed mass are made.
    void setSeed(double seedMass) {
        seed_ = seedMass;
        // No error is below a NaN tolerance, and with a positive seed the error is
        // never negative, so nothing is below a tolerance of 0 or less.
        never_ = std::isnan(ppm_) || (ppm_ <= 0.0 && seedMass > 0.0);
        windowed_ = !never_ && seedMass >= kMinWindowMass && seedMass <= kMaxWindowMass &&
                    ppm_ <= kMaxWindowPPM;
        if (windowed_) {
            double w = seedMass * ppm_ * 1e-6 * kWindowWidening;
            lo_ = seedMass - w;
            hi_ = seedMass + w;
        }
    }

    // The first peptide of scan k in list order, not removed, with this charge,
    // that passes withinPPM against the seed mass, as an occurrence whose
    // intensity is left 0 (see fillIntensities); false when there is none.
    bool findFirst(size_t k, int charge, Occurrence& hit) const {
        if (never_) return false;
        if (!windowed_) return walkList(k, charge, hit);
        const ScanIndex& ix = index_[k];
        const uint32_t* ends = bucketEnd_.get() + ix.bucketBase;
        const Entry* base = entries_.get() + ix.entryBase;
        uint32_t b0 = bucketOf(ix, lo_), b1 = bucketOf(ix, hi_);
        const Entry* it = base + (b0 == 0 ? 0 : ends[b0 - 1]);
        const Entry* last = base + ends[b1];
        const Entry* best = nullptr;
        const uint8_t* gone = removed_.data() + pepStart_[k];
        for (; it != last; ++it) {
            if (it->charge == charge && (!best || it->pos < best->pos) && it->mass >= lo_ &&
                it->mass <= hi_ && !gone[it->pos] && withinPPM(seed_, it->mass, ppm_)) {
                best = it;
            }
        }
        if (!best) return false;
        hit = {{static_cast<int>(k), best->pos}, 0.0f, best->mass};
        return true;
    }

    // Sets the intensities of the occurrences findFirst gave; in `parts` parts.
    // Reading them there would miss the cache once for every hit, with the
    // search waiting on it.
    void fillIntensities(std::span<Occurrence> occ, size_t parts) const {
        parallel::run(parts, [&](size_t t) {
            const size_t e = parallel::cut(occ.size(), parts, t + 1);
            for (size_t f = parallel::cut(occ.size(), parts, t); f < e; ++f) {
                const iTwo& at = occ[f].at;
                occ[f].intensity =
                    pep(static_cast<size_t>(at.scan), static_cast<size_t>(at.pep)).intensity;
            }
        });
    }

    // Drops the removed peptides from every list, keeping the others in order;
    // in `parts` parts, each thinning its own scans.
    void thinScans(size_t parts) {
        parallel::run(parts, [&](size_t t) {
            const size_t e = parallel::weightedCut(pepStart_, parts, t + 1);
            for (size_t k = parallel::weightedCut(pepStart_, parts, t); k < e; ++k) {
                auto& peps = scans_[k].peps;
                const uint8_t* gone = removed_.data() + pepStart_[k];
                size_t w = 0;
                for (size_t r = 0; r < peps.size(); ++r) {
                    if (gone[r]) continue;
                    if (w != r) peps[w] = peps[r];
                    ++w;
                }
                peps.resize(w);
            }
        });
    }

  private:
    struct Entry {
        double mass;
        int charge;
        int pos;
    };

    // One scan's finite masses in `buckets` buckets of equal width between its
    // smallest and largest mass (all in the first when they are equal).
    struct ScanIndex {
        size_t entryBase;
        size_t bucketBase;
        double minMass;
        double scale;  // buckets per dalton
        uint32_t buckets;
    };

    // Monotone in m (every step rounds monotonically), so the buckets of lo_
    // and hi_ bound those of every mass between them.
    static uint32_t bucketOf(const ScanIndex& ix, double m) {
        double x = (m - ix.minMass) * ix.scale;
        if (!(x > 0.0)) return 0;
        if (x >= static_cast<double>(ix.buckets)) return ix.buckets - 1;
        return static_cast<uint32_t>(x);
    }

    // Fills scan k's part of peps_ and its index. Each scan has room for as
    // many entries and buckets as it has peptides; it uses those of its finite
    // masses. Masses that are not finite never pass withinPPM against a
    // windowed seed (the error is infinite or NaN); seeds that are not
    // windowed walk the list.
    void indexScan(size_t k) {
        const auto& peps = scans_[k].peps;
        Pep* list = peps_.get() + pepStart_[k];
        size_t finite = 0;
        double lo = 0.0, hi = 0.0;
        for (size_t j = 0; j < peps.size(); ++j) {
            const sPep& p = peps[j];
            const double m = p.monoMass;
            list[j] = {m, p.intensity, p.charge};
            if (!std::isfinite(m)) continue;
            if (finite == 0 || m < lo) lo = m;
            if (finite == 0 || m > hi) hi = m;
            ++finite;
        }
        ScanIndex& ix = index_[k];
        ix.entryBase = pepStart_[k];
        ix.bucketBase = bucketStart_[k];
        ix.buckets = static_cast<uint32_t>(std::bit_ceil(finite | 1));
        ix.minMass = lo;
        double scale = static_cast<double>(ix.buckets) / (hi - lo);
        ix.scale = std::isfinite(scale) && scale > 0.0 ? scale : 0.0;
        // A counting sort into the buckets; within a bucket the order does not
        // matter to findFirst.
        uint32_t* ends = bucketEnd_.get() + ix.bucketBase;
        std::fill(ends, ends + ix.buckets, 0u);
        for (size_t j = 0; j < peps.size(); ++j) {
            if (std::isfinite(list[j].mass)) ++ends[bucketOf(ix, list[j].mass)];
        }
        uint32_t sum = 0;
        for (uint32_t b = 0; b < ix.buckets; ++b) {
            sum += ends[b];
            ends[b] = sum - ends[b];  // start for now, the end once filled
        }
        Entry* dst = entries_.get() + ix.entryBase;
        for (size_t j = 0; j < peps.size(); ++j) {
            const Pep& p = list[j];
            if (!std::isfinite(p.mass)) continue;
            dst[ends[bucketOf(ix, p.mass)]++] = {p.mass, p.charge, static_cast<int>(j)};
        }
    }

    bool walkList(size_t k, int charge, Occurrence& hit) const {
        for (size_t j = 0; j < pepsIn(k); ++j) {
            if (isRemoved(k, j)) continue;
            const Pep& p = pep(k, j);
            if (p.charge == charge && withinPPM(seed_, p.mass, ppm_)) {
                hit = {{static_cast<int>(k), static_cast<int>(j)}, 0.0f, p.mass};
                return true;
            }
        }
        return false;
    }

    std::vector<sScan>& scans_;
    double ppm_;
    std::vector<size_t> pepStart_;     // offset of each scan's peptides in peps_ and removed_
    std::vector<size_t> bucketStart_;  // offset of each scan's room in bucketEnd_
    std::vector<uint8_t> removed_;
    std::vector<ScanIndex> index_;
    std::unique_ptr<Pep[]> peps_;
    std::unique_ptr<Entry[]> entries_;       // each scan's entries, bucket by bucket
    std::unique_ptr<uint32_t[]> bucketEnd_;  // end of each bucket within its scan's entries
    double seed_ = 0.0;
    double lo_ = 0.0;
    double hi_ = 0.0;
    bool never_ = false;
    bool windowed_ = false;
};

template <size_t N>
void copyText(char (&dst)[N], const char (&src)[N]) {
    std::memcpy(dst, src, N);
    dst[N - 1] = '\0';
}

const sPep& pepAt(const std::vector<sScan>& scans, const iTwo& o) {
    return scans[static_cast<size_t>(o.scan)].peps[static_cast<size_t>(o.pep)];
}

struct Best {
    size_t index;     // in the occurrence list
    float intensity;  // 0 when no intensity is above 0
};

// The best occurrence: the first of the greatest intensity above 0, else the seed.
Best bestOccurrence(std::span<const Occurrence> occ) {
    Best best{0, 0.0f};
    for (size_t t = 0; t < occ.size(); ++t) {
        if (occ[t].intensity > best.intensity) best = {t, occ[t].intensity};
    }
    return best;
}

// Fills r, which is all zeros, from the occurrences (the seed first).
void buildRealPep(const std::vector<sScan>& scans, std::span<const Occurrence> occ, realPep& r) {
    const size_t n = occ.size();
    auto scanAt = [&](const Occurrence& o) -> const sScan& {
        return scans[static_cast<size_t>(o.at.scan)];
    };

    const Best found = bestOccurrence(occ);
    float sumIntensity = 0.0f;
    double sumMass = 0.0;
    for (const Occurrence& o : occ) {
        sumIntensity += o.intensity;
        sumMass += o.monoMass;
    }
    const Occurrence& first = occ.front();
    const Occurrence& last = occ.back();
    const Occurrence& best = occ[found.index];
    const sPep& firstPep = pepAt(scans, first.at);
    const sPep& bestPep = pepAt(scans, best.at);

    copyText(r.fileName, scanAt(first).fileName);
    r.firstScan = scanAt(first).scanNum;
    r.lastScan = scanAt(last).scanNum;
    r.numScans = static_cast<int>(n);
    r.charge = firstPep.charge;
    r.monoMass = best.monoMass;
    r.basePeak = bestPep.basePeak;
    r.bestIntensity = found.intensity;
    r.sumIntensity = sumIntensity;
    r.bestRTime = scanAt(best).rTime;
    r.firstRTime = scanAt(first).rTime;
    r.lastRTime = scanAt(last).rTime;
    r.bestCorr = bestPep.corr;
    copyText(r.mods, firstPep.mods);
    r.bestScan = scanAt(best).scanNum;
    r.firstMass = first.monoMass;
    r.lastMass = last.monoMass;
    r.avgMass = sumMass / static_cast<double>(n);
    r.firstIntensity = first.intensity;
    r.lastIntensity = last.intensity;
    if (n <= 199) {
        r.traceCount = static_cast<int>(n);
        for (size_t t = 0; t < n; ++t) {
            r.trace[t].scanNum = scanAt(occ[t]).scanNum;
            r.trace[t].intensity = occ[t].intensity;
            r.trace[t].monoMass = occ[t].monoMass;
        }
    }
}

// Resizes the empty lists a and b to na and nb records. A record takes some 4 KB,
// so mapping the pages and writing the zeros of the records cost more than all
// else: this thread resizes a block at a time, while the other parts map the
// pages of the blocks ahead of it.
void growRecords(std::vector<realPep>& a, size_t na, std::vector<realPep>& b, size_t nb,
                 size_t parts) {
    constexpr size_t kBlock = 1024;  // records, about 4 MB
    memadvice::reserve(a, na, false);
    memadvice::reserve(b, nb, false);
    const size_t blocksA = (na + kBlock - 1) / kBlock;
    const size_t blocks = blocksA + (nb + kBlock - 1) / kBlock;
    const realPep* baseA = a.data();
    const realPep* baseB = b.data();
    std::atomic<size_t> next{0}, done{0};
    parallel::run(parts, [&](size_t t) {
        if (t == 0) {
            for (size_t c = 0; c < blocks; ++c) {
                if (c < blocksA) {
                    a.resize(std::min(na, (c + 1) * kBlock));
                } else {
                    b.resize(std::min(nb, (c - blocksA + 1) * kBlock));
                }
                done.store(c + 1, std::memory_order_relaxed);
            }
            return;
        }
        for (size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
            if (c < done.load(std::memory_order_relaxed)) continue;
            const bool inA = c < blocksA;
            const size_t first = (inA ? c : c - blocksA) * kBlock;
            const size_t n = std::min(inA ? na : nb, first + kBlock) - first;
            memadvice::populate((inA ? baseA : baseB) + first, n * sizeof(realPep));
        }
    });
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

bool cPersistPep::findPeps(const char* reportFile) {
    std::vector<realPep>().swap(realPeps);
    std::vector<realPep>().swap(rejected);

    std::FILE* report = nullptr;
    if (reportFile && reportFile[0] != '\0') {
        report = std::fopen(reportFile, "w");
        if (!report) {
            std::cout << "Cannot write to " << staged::shownName(reportFile) << std::endl;
            return false;
        }
    }

    // Occurrence lists of the persistent peptides, end to end; the records are
    // built once their number and fate are known, each straight into its place
    // (a record is some 4 KB, so copies and regrowth would cost more than the
    // search).
    std::vector<finder::Occurrence> found;
    std::vector<size_t> foundStart;
    {
        size_t total = 0;
        for (const sScan& sc : scans) total += sc.peps.size();
        const size_t parts = parallel::partsFor(total);
        finder::Search search(scans, ppm, parts);
        // No peptide is an occurrence twice, so this is room enough.
        memadvice::reserve(found, total, false);
        std::vector<finder::Occurrence> occ;
        for (size_t i = 0; i < scans.size(); ++i) {
            // Only the seed itself is ever removed from the seed's own scan, so
            // walking the original positions and passing over removed ones visits
            // the peptides exactly as the shrinking list would.
            for (size_t j = 0; j < search.pepsIn(i); ++j) {
                if (search.isRemoved(i, j)) continue;
                occ.clear();
                occ.push_back(search.occurrence(i, j));
                const int charge = search.pep(i, j).charge;
                search.setSeed(occ.front().monoMass);
                int misses = 0;
                finder::Occurrence hit;
                for (size_t k = i + 1; k < scans.size(); ++k) {
                    if (search.findFirst(k, charge, hit)) {
                        occ.push_back(hit);
                        misses = 0;
                    } else if (++misses == 2) {
                        break;
                    }
                }
                if (occ.size() < 3) continue;
                foundStart.push_back(found.size());
                found.insert(found.end(), occ.begin(), occ.end());
                for (const finder::Occurrence& o : occ) {
                    search.remove(static_cast<size_t>(o.at.scan), static_cast<size_t>(o.at.pep));
                }
            }
        }
        foundStart.push_back(found.size());
        search.fillIntensities(found, parts);
        const size_t persistent = foundStart.size() - 1;
        std::cout << "Persistent PIDs: " << persistent << std::endl;

        // Each record's fate is known from its occurrences, so every record is
        // built once, straight into its place in the list it ends in: the
        // contaminants first, then those out of the mass range, as two filtering
        // passes would leave them.
        auto occurrences = [&](size_t f) {
            return std::span<const finder::Occurrence>(found.data() + foundStart[f],
                                                       foundStart[f + 1] - foundStart[f]);
        };
        enum Fate : uint8_t { kKept, kContaminant, kOutOfRange };
        std::vector<uint8_t> fate(persistent);
        size_t contaminants = 0, outOfRange = 0;
        for (size_t f = 0; f < persistent; ++f) {
            std::span<const finder::Occurrence> these = occurrences(f);
            const float firstRTime = scans[static_cast<size_t>(these.front().at.scan)].rTime;
            const float lastRTime = scans[static_cast<size_t>(these.back().at.scan)].rTime;
            const float span = lastRTime - firstRTime;
            if (span > contam) {
                fate[f] = kContaminant;
                ++contaminants;
                continue;
            }
            const double mass = these[finder::bestOccurrence(these).index].monoMass;
            if (mass < minMass || mass > maxMass) {
                fate[f] = kOutOfRange;
                ++outOfRange;
            }
        }
        std::vector<realPep*> place(persistent);
        finder::growRecords(realPeps, persistent - contaminants - outOfRange, rejected,
                            contaminants + outOfRange, parts);
        {
            size_t kept = 0, contaminant = 0, out = contaminants;
            for (size_t f = 0; f < persistent; ++f) {
                if (fate[f] == kKept) place[f] = &realPeps[kept++];
                if (fate[f] == kContaminant) place[f] = &rejected[contaminant++];
                if (fate[f] == kOutOfRange) place[f] = &rejected[out++];
            }
        }
        parallel::run(parts, [&](size_t t) {
            const size_t e = parallel::cut(persistent, parts, t + 1);
            for (size_t f = parallel::cut(persistent, parts, t); f < e; ++f) {
                finder::buildRealPep(scans, occurrences(f), *place[f]);
            }
        });
        search.thinScans(parts);
        std::cout << "After removing contaminants: " << persistent - contaminants << std::endl;
        std::cout << "From range " << minMass << " to " << maxMass << ": " << realPeps.size()
                  << std::endl;
        recordFigure("persistent", static_cast<long long>(persistent));
        recordFigure("after_contaminants", static_cast<long long>(persistent - contaminants));
        recordFigure("in_mass_range", static_cast<long long>(realPeps.size()));
    }

    if (report) {
        bool ok = finder::writeReport(report, realPeps);
        if (std::fclose(report) != 0) ok = false;
        // The results stand, but the report that was asked for is incomplete.
        if (!ok) {
            std::cout << "Cannot write to " << staged::shownName(reportFile) << std::endl;
            return false;
        }
    }
    return true;
}
