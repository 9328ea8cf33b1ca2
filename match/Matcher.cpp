// Precursor tests: the lookup table, the exact test, the wide test (indexed and
// full walk), merging of duplicate passes and the charge states of a match.

#include <algorithm>
#include <charconv>
#include <cmath>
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

PrecursorIndex::PrecursorIndex(cPersistPep& s, double rtTol)
    : store(s), rtTolerance(rtTol), widestWindow(0.0) {
    int n = store.size();
    if (n == 0) return;

    lookup.resize(kTableTop + 1);
    int p = 0;
    for (int m = 0; m <= kTableTop; ++m) {
        while (static_cast<double>(m) > store.at(p).basePeak && p < n - 1) ++p;
        lookup[m] = p;
    }

    exact.reserve(n);
    windows.reserve(n);
    for (int i = 0; i < n; ++i) {
        const realPep& pep = store.at(i);
        exact.push_back({pep.basePeak, static_cast<double>(pep.firstRTime) - rtTolerance,
                         static_cast<double>(pep.lastRTime) + rtTolerance, pep.charge});
        Window w;
        if (!wideWindow(pep, w.lower, w.upper)) continue;
        // A window with a NaN or infinite edge holds no finite m/z; NaN would
        // also break the ordering below.
        if (!std::isfinite(w.lower) || !std::isfinite(w.upper)) continue;
        w.rtLow = static_cast<double>(pep.firstRTime) - rtTolerance;
        w.rtHigh = static_cast<double>(pep.lastRTime) + rtTolerance;
        w.pos = i;
        widestWindow = std::max(widestWindow, w.upper - w.lower);
        windows.push_back(w);
    }
    std::sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) {
        return a.lower < b.lower || (a.lower == b.lower && a.pos < b.pos);
    });
}

bool PrecursorIndex::rtPasses(const realPep& p, double rt) const {
    return rt > static_cast<double>(p.firstRTime) - rtTolerance &&
           rt < static_cast<double>(p.lastRTime) + rtTolerance;
}

void PrecursorIndex::exactTest(double mz, double rt, double ppmTol, std::vector<int>& out) {
    if (lookup.empty()) return;
    // The test reads the table entries k-1 and k+1; other precursors (including
    // NaN and infinite m/z) are left to the wide test.
    double kd = mz + 0.5;
    if (!(kd >= 1.0 && kd < static_cast<double>(kTableTop))) return;
    int k = static_cast<int>(kd);
    for (int p = lookup[k - 1]; p <= lookup[k + 1]; ++p) {
        const Exact& pep = exact[static_cast<size_t>(p)];
        if (pep.charge < 1) continue;
        double d = (pep.basePeak - mz) / mz * 1000000.0;
        if (std::fabs(d) < ppmTol && rt > pep.rtLow && rt < pep.rtHigh) out.push_back(p);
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

void PrecursorIndex::wideTest(double mz, double rt, std::vector<int>& out) {
    if (windows.empty() || !std::isfinite(mz)) return;
    // Every window that can hold mz has its lower edge below mz and no further
    // below it than the widest window; the margin covers the rounding of the
    // edges, so no window that holds mz lies before the start.
    double from = mz - widestWindow - 0.01 - 1e-9 * std::fabs(mz);
    auto first = std::lower_bound(windows.begin(), windows.end(), from,
                                  [](const Window& w, double v) { return w.lower < v; });
    // Most candidates fail on their retention time, unpredictably: the verdict
    // is added up rather than branched on.
    const auto last = std::lower_bound(first, windows.end(), mz,
                                       [](const Window& w, double v) { return w.lower < v; });
    scratch.resize(static_cast<size_t>(last - first));
    size_t passed = 0;
    for (auto it = first; it != last; ++it) {
        scratch[passed] = it->pos;
        passed += static_cast<size_t>(mz < it->upper) & static_cast<size_t>(rt > it->rtLow) &
                  static_cast<size_t>(rt < it->rtHigh);
    }
    scratch.resize(passed);
    // Passes are reported in store order, as the walk over the whole store gives them.
    std::sort(scratch.begin(), scratch.end());
    out.insert(out.end(), scratch.begin(), scratch.end());
}

int PrecursorIndex::match(double mz, double rt, double ppmTol, bool precursorOnly,
                          std::vector<int>& matches) {
    matches.clear();
    exactTest(mz, rt, ppmTol, matches);
    if (!precursorOnly) wideTest(mz, rt, matches);
    return static_cast<int>(matches.size());
}

void mergeMatchesPairwise(cPersistPep& store, std::vector<int>& matches) {
    char a[400];
    char b[400];
    for (size_t i = 0; i + 1 < matches.size(); ++i) {
        size_t j = i + 1;
        while (j < matches.size()) {
            const realPep& pi = store.at(matches[i]);
            const realPep& pj = store.at(matches[j]);
            bool duplicate = false;
            if (pi.charge == pj.charge) {
                size_t la = twoDecimals(pi.monoMass + kProtonMass, a, sizeof a);
                size_t lb = twoDecimals(pj.monoMass + kProtonMass, b, sizeof b);
                duplicate = la == lb && std::memcmp(a, b, la) == 0;
            }
            if (!duplicate) {
                ++j;
                continue;
            }
            if (pj.bestIntensity > pi.bestIntensity) matches[i] = matches[j];
            matches.erase(matches.begin() + static_cast<std::ptrdiff_t>(j));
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

}  // namespace matching
