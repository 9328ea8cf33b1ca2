// Precursor tests: the lookup table, the exact test, the wide test (indexed and
// full walk), merging of duplicate passes and the charge states of a match.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Matcher_internal.h"

namespace matching {

namespace {

// The "%.2f" text of a mass, as the duplicate rule compares it.
size_t twoDecimals(double v, char* out, size_t room) {
    auto r = std::to_chars(out, out + room, v, std::chars_format::fixed, 2);
    return static_cast<size_t>(r.ptr - out);
}

}  // namespace

bool wideWindow(const realPep& p, double& lower, double& upper) {
    int z = p.charge;
    if (z < 1) return false;
    double t = (p.monoMass + z * kProtonMass) / z;
    lower = t - 0.05;
    if (z == 1) {
        upper = t + 3.1;
    } else if (z == 2) {
        upper = t + 2.1;
    } else {
        int q = 4 / z;  // whole-number quotient: 1 for charges 3 and 4, 0 above
        upper = t + q + 0.05;
    }
    return true;
}

bool onIsotopeLattice(const realPep& p, double mz, double ppmTol) {
    double lower, upper;
    if (!wideWindow(p, lower, upper) || !(mz > lower && mz < upper)) return false;
    const int z = p.charge;
    const double mono = (p.monoMass + z * kProtonMass) / z;
    const double step = kIsotopeStep / z;
    // The nearest peak, and its neighbours where rounding puts mz between two.
    const double k0 = std::floor((mz - mono) / step);
    for (double k = std::max(0.0, k0); k <= k0 + 1.0; k += 1.0) {
        const double peak = mono + k * step;
        if (!(peak > lower && peak < upper)) continue;
        if (std::fabs(peak - mz) / mz * 1000000.0 < ppmTol) return true;
    }
    return false;
}

PrecursorIndex::PrecursorIndex(cPersistPep& s, double rtTol, WideTest wide)
    : store(s), rtTolerance(rtTol) {
    wideTest_ = wide;
    int n = store.size();
    if (n == 0) return;

    lookup.resize(kTableTop + 1);
    int p = 0;
    for (int m = 0; m <= kTableTop; ++m) {
        while (static_cast<double>(m) > store.at(p).basePeak && p < n - 1) ++p;
        lookup[m] = p;
    }

    exact.reserve(n);
    std::vector<Window> all;
    all.reserve(n);
    exactOrdered = true;
    for (int i = 0; i < n; ++i) {
        const realPep& pep = store.at(i);
        double rtLow = static_cast<double>(pep.firstRTime) - rtTolerance;
        double rtHigh = static_cast<double>(pep.lastRTime) + rtTolerance;
        exact.push_back({pep.basePeak, rtLow, rtHigh, pep.charge});
        if (std::isnan(pep.basePeak) || (i > 0 && pep.basePeak < exact[i - 1].basePeak))
            exactOrdered = false;
        Window w;
        if (!wideWindow(pep, w.lower, w.upper)) continue;
        // A window with a NaN or infinite edge holds no finite m/z, and one whose
        // open time range is empty (or NaN) no retention time; NaN would also
        // break the orderings below.
        if (!std::isfinite(w.lower) || !std::isfinite(w.upper) || !(rtLow < rtHigh)) continue;
        w.rtLow = rtLow;
        w.rtHigh = rtHigh;
        w.pos = i;
        all.push_back(w);
    }
    std::sort(all.begin(), all.end(), [](const Window& a, const Window& b) {
        return a.lower < b.lower || (a.lower == b.lower && a.pos < b.pos);
    });
    layOut(all);
}

size_t PrecursorIndex::binOf(double rt) const {
    // Nondecreasing in rt, so rtLow < rt < rtHigh puts rt's bin between those of
    // the window's edges.
    double f = std::floor((rt - binBase) / binStep);
    if (!(f > 0.0)) return 0;
    if (f >= static_cast<double>(binCount - 1)) return binCount - 1;
    return static_cast<size_t>(f);
}

void PrecursorIndex::layOut(std::vector<Window>& all) {
    constexpr size_t kMaxBins = size_t{1} << 16;
    constexpr size_t kMaxCover = 16;  // bins a window may cover before it is kept apart

    // The bin width is the median time span of the windows: a typical window
    // covers two bins, and a bin holds about twice the windows that can pass.
    std::vector<double> spans;
    double lo = 0.0;
    double hi = 0.0;
    for (const Window& w : all) {
        if (!std::isfinite(w.rtLow) || !std::isfinite(w.rtHigh)) continue;
        lo = spans.empty() ? w.rtLow : std::min(lo, w.rtLow);
        hi = spans.empty() ? w.rtHigh : std::max(hi, w.rtHigh);
        spans.push_back(w.rtHigh - w.rtLow);
    }
    double step = 0.0;
    if (!spans.empty()) {
        auto mid = spans.begin() + static_cast<std::ptrdiff_t>(spans.size() / 2);
        std::nth_element(spans.begin(), mid, spans.end());
        step = *mid;
    }
    double range = hi - lo;
    if (spans.empty() || !(step > 0.0) || !std::isfinite(step) || !std::isfinite(range)) {
        spread.swap(all);
    } else {
        if (range / step > static_cast<double>(kMaxBins))
            step = range / static_cast<double>(kMaxBins);
        binBase = lo;
        binTop = hi;
        binStep = step;
        binCount = static_cast<size_t>(std::clamp(std::ceil(range / step), 1.0, double(kMaxBins)));

        auto covered = [&](const Window& w, size_t& first, size_t& last) {
            if (!std::isfinite(w.rtLow) || !std::isfinite(w.rtHigh)) return false;
            first = binOf(w.rtLow);
            last = binOf(w.rtHigh);
            return last - first < kMaxCover;
        };
        binStart.assign(binCount + 1, 0);
        for (const Window& w : all) {
            size_t first, last;
            if (!covered(w, first, last)) continue;
            for (size_t b = first; b <= last; ++b) ++binStart[b + 1];
        }
        for (size_t b = 0; b < binCount; ++b) binStart[b + 1] += binStart[b];
        binned.resize(binStart[binCount]);
        binWidest.assign(binCount, 0.0);
        // Filled in the windows' order, so every bin stays sorted by lower edge.
        std::vector<size_t> fill(binStart.begin(), binStart.end() - 1);
        for (const Window& w : all) {
            size_t first, last;
            if (!covered(w, first, last)) {
                spread.push_back(w);
                continue;
            }
            for (size_t b = first; b <= last; ++b) {
                binned[fill[b]++] = w;
                binWidest[b] = std::max(binWidest[b], w.upper - w.lower);
            }
        }
    }
    for (const Window& w : spread) spreadWidest = std::max(spreadWidest, w.upper - w.lower);
}

void PrecursorIndex::exactTest(double mz, double rt, double ppmTol, std::vector<int>& out) {
    if (lookup.empty()) return;
    // The test reads the table entries k-1 and k+1; other precursors (including
    // NaN and infinite m/z) are left to the wide test.
    double kd = mz + 0.5;
    if (!(kd >= 1.0 && kd < static_cast<double>(kTableTop))) return;
    int k = static_cast<int>(kd);
    auto from = exact.begin() + lookup[k - 1];
    auto to = exact.begin() + lookup[k + 1] + 1;
    auto ppm = [mz](const Exact& e) { return (e.basePeak - mz) / mz * 1000000.0; };
    if (exactOrdered) {
        // With mz > 0 and the base peaks in order, the error grows along the
        // range: those within the tolerance are one stretch of it.
        from = std::partition_point(from, to, [&](const Exact& e) { return !(ppm(e) > -ppmTol); });
    }
    for (auto it = from; it != to; ++it) {
        double d = ppm(*it);
        if (exactOrdered && !(d < ppmTol)) break;
        if (it->charge < 1) continue;
        if (std::fabs(d) < ppmTol && rt > it->rtLow && rt < it->rtHigh)
            out.push_back(static_cast<int>(it - exact.begin()));
    }
}

bool PrecursorIndex::rtPasses(const realPep& p, double rt) const {
    return rt > static_cast<double>(p.firstRTime) - rtTolerance &&
           rt < static_cast<double>(p.lastRTime) + rtTolerance;
}

void PrecursorIndex::exactTestFull(double mz, double rt, double ppmTol, std::vector<int>& out) {
    if (lookup.empty()) return;
    double kd = mz + 0.5;
    if (!(kd >= 1.0 && kd < static_cast<double>(kTableTop))) return;
    int k = static_cast<int>(kd);
    for (int p = lookup[k - 1]; p <= lookup[k + 1]; ++p) {
        const realPep& pep = store.at(p);
        if (pep.charge < 1) continue;
        double d = (pep.basePeak - mz) / mz * 1000000.0;
        if (std::fabs(d) < ppmTol && rtPasses(pep, rt)) out.push_back(p);
    }
}

void PrecursorIndex::wideTestFull(double mz, double rt, std::vector<int>& out) {
    int n = store.size();
    for (int p = 0; p < n; ++p) {
        const realPep& pep = store.at(p);
        double lower, upper;
        if (!wideWindow(pep, lower, upper)) continue;
        if (mz > lower && mz < upper && rtPasses(pep, rt)) out.push_back(p);
    }
}

void PrecursorIndex::collect(const WindowList& list, double mz, double rt) {
    // Every window that can hold mz has its lower edge below mz and no further
    // below it than the widest window; the margin covers the rounding of the
    // edges, so no window that holds mz lies before the start.
    double from = mz - list.widest - 0.01 - 1e-9 * std::fabs(mz);
    const Window* first = std::lower_bound(list.begin, list.end, from,
                                           [](const Window& w, double v) { return w.lower < v; });
    const Window* last = std::lower_bound(first, list.end, mz,
                                          [](const Window& w, double v) { return w.lower < v; });
    // Many candidates fail on their retention time, unpredictably: the verdict
    // is added up rather than branched on.
    size_t passed = scratch.size();
    scratch.resize(passed + static_cast<size_t>(last - first));
    for (const Window* it = first; it != last; ++it) {
        scratch[passed] = it->pos;
        passed += static_cast<size_t>(mz < it->upper) & static_cast<size_t>(rt > it->rtLow) &
                  static_cast<size_t>(rt < it->rtHigh);
    }
    scratch.resize(passed);
}

void PrecursorIndex::wideTest(double mz, double rt, std::vector<int>& out) {
    if (!std::isfinite(mz)) return;
    scratch.clear();
    if (!spread.empty())
        collect({spread.data(), spread.data() + spread.size(), spreadWidest}, mz, rt);
    // Every binned window's time range lies within (binBase, binTop).
    if (binCount > 0 && rt > binBase && rt < binTop) {
        size_t b = binOf(rt);
        const Window* base = binned.data();
        collect({base + binStart[b], base + binStart[b + 1], binWidest[b]}, mz, rt);
    }
    // Passes are reported in store order, as the walk over the whole store gives them.
    std::sort(scratch.begin(), scratch.end());
    out.insert(out.end(), scratch.begin(), scratch.end());
}

int PrecursorIndex::match(double mz, double rt, double ppmTol, bool precursorOnly,
                          std::vector<int>& matches, size_t* exactPasses) {
    matches.clear();
    exactTest(mz, rt, ppmTol, matches);
    const size_t exactCount = matches.size();
    if (exactPasses != nullptr) *exactPasses = exactCount;
    if (!precursorOnly) {
        wideTest(mz, rt, matches);
        if (wideTest_ == WideTest::Lattice) latticeFilter(mz, ppmTol, matches, exactCount);
    }
    return static_cast<int>(matches.size());
}

void PrecursorIndex::latticeFilter(double mz, double ppmTol, std::vector<int>& positions,
                                   size_t from) const {
    size_t kept = from;
    for (size_t i = from; i < positions.size(); ++i)
        if (onIsotopeLattice(store.at(positions[i]), mz, ppmTol)) positions[kept++] = positions[i];
    positions.resize(kept);
}

void mergeMatchesPairwise(cPersistPep& store, std::vector<int>& matches) {
    // What the rule compares of each entry, read once: an entry that takes a
    // later one's place has the same charge and text.
    struct Key {
        int charge;
        float intensity;
        std::string text;
    };
    std::vector<Key> keys(matches.size());
    char text[400];
    for (size_t k = 0; k < matches.size(); ++k) {
        const realPep& p = store.at(matches[k]);
        keys[k].charge = p.charge;
        keys[k].intensity = p.bestIntensity;
        keys[k].text.assign(text, twoDecimals(p.monoMass + kProtonMass, text, sizeof text));
    }
    for (size_t i = 0; i + 1 < matches.size(); ++i) {
        size_t j = i + 1;
        while (j < matches.size()) {
            if (keys[i].charge != keys[j].charge || keys[i].text != keys[j].text) {
                ++j;
                continue;
            }
            if (keys[j].intensity > keys[i].intensity) {
                matches[i] = matches[j];
                keys[i].intensity = keys[j].intensity;
            }
            matches.erase(matches.begin() + static_cast<std::ptrdiff_t>(j));
            keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
}

void mergeMatchesGrouped(cPersistPep& store, std::vector<int>& matches) {
    // Being a duplicate is sameness of (charge, text), so the pairwise folding
    // keeps the first entry of each group in its place and folds the group's
    // later entries into it in list order; one pass over the list does the same.
    std::vector<std::string> keys(matches.size());
    char text[400];
    for (size_t k = 0; k < matches.size(); ++k) {
        const realPep& p = store.at(matches[k]);
        size_t len = twoDecimals(p.monoMass + kProtonMass, text, sizeof text);
        keys[k] = std::to_string(p.charge);
        keys[k].push_back(' ');
        keys[k].append(text, len);
    }
    std::unordered_map<std::string_view, size_t> slot;
    std::vector<int> out;
    out.reserve(matches.size());
    for (size_t k = 0; k < matches.size(); ++k) {
        auto [it, fresh] = slot.try_emplace(keys[k], out.size());
        if (fresh) {
            out.push_back(matches[k]);
            continue;
        }
        int& survivor = out[it->second];
        if (store.at(matches[k]).bestIntensity > store.at(survivor).bestIntensity)
            survivor = matches[k];
    }
    matches.swap(out);
}

void mergeMatches(cPersistPep& store, std::vector<int>& matches) {
    // The pairwise folding costs the square of the list; long lists (a crowd of
    // peptides at one m/z and time) take the grouped pass.
    if (matches.size() <= 32) {
        mergeMatchesPairwise(store, matches);
    } else {
        mergeMatchesGrouped(store, matches);
    }
}

void setChargeStates(Spectrum& s, cPersistPep& store, const std::vector<int>& matches, bool mgf) {
    while (s.sizeZ() > 0) s.eraseZ(0);
    for (int p : matches) {
        const realPep& pep = store.at(p);
        int z = pep.charge;
        if (mgf) {
            s.addZState(z, (pep.monoMass + z * kProtonMass) / z);
        } else {
            double mh = pep.monoMass + kProtonMass;
            s.addZState(z, mh);
            s.addEZState(z, mh, pep.bestRTime, pep.sumIntensity);
        }
    }
}

void keepDataStates(Spectrum& s, cPersistPep& store, const std::vector<int>& matches,
                    const std::vector<ZState>& data, bool mgf, std::vector<ZState>* kept) {
    if (kept != nullptr) kept->clear();
    char a[64];
    char b[64];
    for (const ZState& d : data) {
        if (d.z <= 0) continue;  // no charge to search at
        std::snprintf(a, sizeof a, "%.2f\n", d.mh);
        bool duplicate = false;
        for (int p : matches) {
            const realPep& pep = store.at(p);
            if (pep.charge != d.z) continue;
            std::snprintf(b, sizeof b, "%.2f\n", pep.monoMass + kProtonMass);
            if (std::strcmp(a, b) == 0) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) continue;
        s.addZState(d.z, mgf ? (d.mh + (d.z - 1) * kProtonMass) / d.z : d.mh);
        if (kept != nullptr) kept->push_back(d);
    }
}

}  // namespace matching
