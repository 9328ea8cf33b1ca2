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
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <span>
#include <vector>

#include "PepFinder_internal.h"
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

char* putInt(char* out, int v) { return std::to_chars(out, out + 16, v).ptr; }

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

class Search {
public:
    explicit Search(std::vector<sScan>& scans, double ppm) : scans_(scans), ppm_(ppm) {
        const size_t n = scans.size();
        pepStart_.resize(n + 1);
        index_.resize(n);
        size_t total = 0;
        for (size_t k = 0; k < n; ++k) {
            pepStart_[k] = total;
            total += scans[k].peps.size();
        }
        pepStart_[n] = total;
        removed_.assign(total, 0);
        entries_.resize(total);
        bucketEnd_.reserve(2 * total + n);
        std::vector<Entry> tmp;
        size_t used = 0;
        for (size_t k = 0; k < n; ++k) {
            // Masses that are not finite never pass withinPPM against a windowed
            // seed (the error is infinite or NaN); seeds that are not windowed
            // walk the list.
            tmp.clear();
            double lo = 0.0, hi = 0.0;
            const auto& peps = scans[k].peps;
            for (size_t j = 0; j < peps.size(); ++j) {
                double m = peps[j].monoMass;
                if (!std::isfinite(m)) continue;
                if (tmp.empty() || m < lo) lo = m;
                if (tmp.empty() || m > hi) hi = m;
                tmp.push_back({m, peps[j].charge, static_cast<int>(j)});
            }
            ScanIndex& ix = index_[k];
            ix.entryBase = used;
            ix.bucketBase = bucketEnd_.size();
            ix.buckets = static_cast<uint32_t>(std::bit_ceil(tmp.size() | 1));
            ix.minMass = lo;
            double scale = static_cast<double>(ix.buckets) / (hi - lo);
            ix.scale = std::isfinite(scale) && scale > 0.0 ? scale : 0.0;
            // A counting sort into the buckets; within a bucket the order does
            // not matter to findFirst.
            bucketEnd_.resize(ix.bucketBase + ix.buckets, 0);
            uint32_t* ends = bucketEnd_.data() + ix.bucketBase;
            for (const Entry& e : tmp) ++ends[bucketOf(ix, e.mass)];
            uint32_t sum = 0;
            for (uint32_t b = 0; b < ix.buckets; ++b) {
                sum += ends[b];
                ends[b] = sum - ends[b];  // start for now, the end once filled
            }
            Entry* dst = entries_.data() + used;
            for (const Entry& e : tmp) dst[ends[bucketOf(ix, e.mass)]++] = e;
            used += tmp.size();
        }
    }

    bool isRemoved(size_t k, size_t j) const { return removed_[pepStart_[k] + j] != 0; }
    void remove(size_t k, size_t j) { removed_[pepStart_[k] + j] = 1; }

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

    // Position in scan k's list of the first peptide not removed with this
    // charge that passes withinPPM against the seed mass; -1 when there is none.
    int findFirst(size_t k, int charge) const {
        if (never_) return -1;
        if (!windowed_) return walkList(k, charge);
        const ScanIndex& ix = index_[k];
        const uint32_t* ends = bucketEnd_.data() + ix.bucketBase;
        const Entry* base = entries_.data() + ix.entryBase;
        uint32_t b0 = bucketOf(ix, lo_), b1 = bucketOf(ix, hi_);
        const Entry* it = base + (b0 == 0 ? 0 : ends[b0 - 1]);
        const Entry* last = base + ends[b1];
        int best = INT_MAX;
        const uint8_t* gone = removed_.data() + pepStart_[k];
        for (; it != last; ++it) {
            if (it->charge == charge && it->pos < best && it->mass >= lo_ && it->mass <= hi_ &&
                !gone[it->pos] && withinPPM(seed_, it->mass, ppm_)) {
                best = it->pos;
            }
        }
        return best == INT_MAX ? -1 : best;
    }

    // Drops the removed peptides from every list, keeping the others in order.
    void thinScans() {
        for (size_t k = 0; k < scans_.size(); ++k) {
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

    int walkList(size_t k, int charge) const {
        const auto& peps = scans_[k].peps;
        for (size_t j = 0; j < peps.size(); ++j) {
            if (isRemoved(k, j)) continue;
            if (peps[j].charge == charge && withinPPM(seed_, peps[j].monoMass, ppm_)) {
                return static_cast<int>(j);
            }
        }
        return -1;
    }

    std::vector<sScan>& scans_;
    double ppm_;
    std::vector<size_t> pepStart_;  // offset of each scan's marks in removed_
    std::vector<uint8_t> removed_;
    std::vector<ScanIndex> index_;
    std::vector<Entry> entries_;       // each scan's entries, bucket by bucket
    std::vector<uint32_t> bucketEnd_;  // end of each bucket within its scan's entries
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

// Fills r, which is all zeros, from the occurrences (the seed first).
void buildRealPep(const std::vector<sScan>& scans, std::span<const iTwo> occ, realPep& r) {
    const size_t n = occ.size();
    auto pepAt = [&](const iTwo& o) -> const sPep& {
        return scans[static_cast<size_t>(o.scan)].peps[static_cast<size_t>(o.pep)];
    };
    auto scanAt = [&](const iTwo& o) -> const sScan& { return scans[static_cast<size_t>(o.scan)]; };

    size_t best = 0;
    float bestIntensity = 0.0f;
    float sumIntensity = 0.0f;
    double sumMass = 0.0;
    for (size_t t = 0; t < n; ++t) {
        const sPep& p = pepAt(occ[t]);
        if (p.intensity > bestIntensity) {
            best = t;
            bestIntensity = p.intensity;
        }
        sumIntensity += p.intensity;
        sumMass += p.monoMass;
    }
    const sPep& first = pepAt(occ.front());
    const sPep& last = pepAt(occ.back());
    const sPep& top = pepAt(occ[best]);

    copyText(r.fileName, scanAt(occ.front()).fileName);
    r.firstScan = scanAt(occ.front()).scanNum;
    r.lastScan = scanAt(occ.back()).scanNum;
    r.numScans = static_cast<int>(n);
    r.charge = first.charge;
    r.monoMass = top.monoMass;
    r.basePeak = top.basePeak;
    r.bestIntensity = bestIntensity;
    r.sumIntensity = sumIntensity;
    r.bestRTime = scanAt(occ[best]).rTime;
    r.firstRTime = scanAt(occ.front()).rTime;
    r.lastRTime = scanAt(occ.back()).rTime;
    r.bestCorr = top.corr;
    copyText(r.mods, first.mods);
    r.bestScan = scanAt(occ[best]).scanNum;
    r.firstMass = first.monoMass;
    r.lastMass = last.monoMass;
    r.avgMass = sumMass / static_cast<double>(n);
    r.firstIntensity = first.intensity;
    r.lastIntensity = last.intensity;
    if (n <= 199) {
        r.traceCount = static_cast<int>(n);
        for (size_t t = 0; t < n; ++t) {
            r.trace[t].scanNum = scanAt(occ[t]).scanNum;
            r.trace[t].intensity = pepAt(occ[t]).intensity;
            r.trace[t].monoMass = pepAt(occ[t]).monoMass;
        }
    }
}

// Moves the records that `out` picks to the end of `to`, in order, and closes
// the gap they leave in `from`.
template <class Pred>
size_t moveOut(std::vector<realPep>& from, std::vector<realPep>& to, Pred out) {
    size_t w = 0;
    for (size_t r = 0; r < from.size(); ++r) {
        if (out(from[r])) {
            to.push_back(from[r]);
        } else {
            if (w != r) from[w] = from[r];
            ++w;
        }
    }
    from.resize(w);
    return w;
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
            std::cout << "Cannot write to " << reportFile << std::endl;
            return false;
        }
    }

    // Occurrence lists of the persistent peptides, end to end; the records are
    // built once their number is known, each straight into its place (a record
    // is some 4 KB, so copies and regrowth would cost more than the search).
    std::vector<iTwo> found;
    std::vector<size_t> foundStart;
    {
        finder::Search search(scans, ppm);
        std::vector<iTwo> occ;
        for (size_t i = 0; i < scans.size(); ++i) {
            // Only the seed itself is ever removed from the seed's own scan, so
            // walking the original positions and passing over removed ones visits
            // the peptides exactly as the shrinking list would.
            for (size_t j = 0; j < scans[i].peps.size(); ++j) {
                if (search.isRemoved(i, j)) continue;
                const sPep& seed = scans[i].peps[j];
                search.setSeed(seed.monoMass);
                occ.clear();
                occ.push_back({static_cast<int>(i), static_cast<int>(j)});
                int misses = 0;
                for (size_t k = i + 1; k < scans.size(); ++k) {
                    int pos = search.findFirst(k, seed.charge);
                    if (pos >= 0) {
                        occ.push_back({static_cast<int>(k), pos});
                        misses = 0;
                    } else if (++misses == 2) {
                        break;
                    }
                }
                if (occ.size() < 3) continue;
                foundStart.push_back(found.size());
                found.insert(found.end(), occ.begin(), occ.end());
                for (const iTwo& o : occ) {
                    search.remove(static_cast<size_t>(o.scan), static_cast<size_t>(o.pep));
                }
            }
        }
        foundStart.push_back(found.size());
        const size_t persistent = foundStart.size() - 1;
        realPeps.reserve(persistent);
        for (size_t f = 0; f < persistent; ++f) {
            std::span<const iTwo> occs(found.data() + foundStart[f],
                                       foundStart[f + 1] - foundStart[f]);
            finder::buildRealPep(scans, occs, realPeps.emplace_back());
        }
        search.thinScans();
    }
    std::cout << "Persistent PIDs: " << realPeps.size() << std::endl;

    auto contaminant = [this](const realPep& p) {
        float span = p.lastRTime - p.firstRTime;
        return span > contam;
    };
    auto outOfRange = [this](const realPep& p) {
        return p.monoMass < minMass || p.monoMass > maxMass;
    };
    size_t leaving = 0;
    for (const realPep& p : realPeps) leaving += contaminant(p) || outOfRange(p);
    rejected.reserve(leaving);
    std::cout << "After removing contaminants: " << finder::moveOut(realPeps, rejected, contaminant)
              << std::endl;
    size_t inRange = finder::moveOut(realPeps, rejected, outOfRange);
    std::cout << "From range " << minMass << " to " << maxMass << ": " << inRange << std::endl;

    if (report) {
        bool ok = finder::writeReport(report, realPeps);
        if (std::fclose(report) != 0) ok = false;
        // The results stand; only the report is incomplete.
        if (!ok) std::cout << "Cannot write to " << reportFile << std::endl;
    }
    return true;
}
