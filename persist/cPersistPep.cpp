// The persistent-peptide store: settings, lists and the two sorts, and the
// shared texts and traces of its records.
// The ZV reader lives in ZVReader.cpp and the finder in PepFinder.cpp.

#include "cPersistPep.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

PepText::PepText(std::string_view text) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (text.size() > kMaxLength) text = text.substr(0, kMaxLength);
    if (text.empty()) return;
    void* mem = ::operator new(offsetof(Rep, text) + text.size() + 1);
    Rep* r = static_cast<Rep*>(mem);
    new (&r->refs) std::atomic<uint32_t>(1);
    r->size = static_cast<uint32_t>(text.size());
    std::memcpy(r->text, text.data(), text.size());
    r->text[text.size()] = '\0';
    rep = r;
}

void PepText::release() noexcept {
    if (rep && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        rep->refs.~atomic();
        ::operator delete(rep);
    }
    rep = nullptr;
}

PepTextCache::PepTextCache() : slots(new PepText[kSlots]) {}

PepText PepTextCache::get(std::string_view text) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (text.size() > PepText::kMaxLength) text = text.substr(0, PepText::kMaxLength);
    if (text.empty()) return PepText();
    // Lines in a row mostly repeat a token.
    if (lastText.view() == text) return lastText;
    // FNV-1a over the text picks the one slot it may sit in; a different text
    // there is replaced.
    uint64_t h = 14695981039346656037ull;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    PepText& slot = slots[(h ^ (h >> 32)) % kSlots];
    if (slot.view() != text) slot = PepText(text);
    lastText = slot;
    return slot;
}

const sTrace TraceList::kZero{0, 0.0f, 0.0};

namespace {

// Room for n entries of a list's own.
std::shared_ptr<sTrace> ownTraces(size_t n) {
    std::shared_ptr<sTrace[]> room = std::make_shared_for_overwrite<sTrace[]>(n);
    sTrace* first = room.get();
    return std::shared_ptr<sTrace>(std::move(room), first);
}

}  // namespace

sTrace& TraceList::operator[](size_t t) {
    if (t >= count) {
        std::shared_ptr<sTrace> grown = ownTraces(t + 1);
        if (count > 0) std::memcpy(grown.get(), traces.get(), count * sizeof(sTrace));
        for (size_t k = count; k <= t; ++k) grown.get()[k] = kZero;
        traces = std::move(grown);
        count = static_cast<uint32_t>(t + 1);
    }
    return traces.get()[t];
}

void TraceList::assign(const sTrace* p, size_t n) {
    if (n == 0) {
        clear();
        return;
    }
    // Entries in a shared block are this list's own too, so those can be
    // written over when there are as many.
    if (n != count) {
        traces = ownTraces(n);
        count = static_cast<uint32_t>(n);
    }
    std::memcpy(traces.get(), p, n * sizeof(sTrace));
}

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
    // Sort small (key, position) pairs, then move each record once.
    std::vector<std::pair<double, uint32_t>> order(peps.size());
    for (size_t i = 0; i < peps.size(); ++i) order[i] = {key(peps[i]), static_cast<uint32_t>(i)};
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        bool an = std::isnan(a.first), bn = std::isnan(b.first);
        if (an != bn) return bn;
        if (!an && a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    // Position i takes the record now at order[i].second: following each cycle
    // of that permutation moves every record once, within the list.
    std::vector<bool> placed(peps.size());
    for (size_t i = 0; i < peps.size(); ++i) {
        if (placed[i] || order[i].second == i) continue;
        realPep held = std::move(peps[i]);
        size_t to = i;
        for (;;) {
            placed[to] = true;
            const size_t from = order[to].second;
            if (from == i) break;
            peps[to] = std::move(peps[from]);
            to = from;
        }
        peps[to] = std::move(held);
    }
}

}  // namespace

cPersistPep::cPersistPep() : ppm(5.0), contam(2.0), maxMass(8000.0), minMass(600.0) {}
cPersistPep::cPersistPep(const cPersistPep& c) = default;
cPersistPep& cPersistPep::operator=(const cPersistPep& c) = default;
cPersistPep::~cPersistPep() = default;

int cPersistPep::size() {
    return static_cast<int>(realPeps.size());
}

realPep& cPersistPep::at(const unsigned int& i) {
    return realPeps.at(i);
}

void cPersistPep::add(realPep& p) {
    realPeps.push_back(p);
}

void cPersistPep::clear() {
    scans.clear();
    realPeps.clear();
}

void cPersistPep::setPPM(double d) {
    ppm = d;
}
void cPersistPep::setCONTAM(double d) {
    contam = d;
}
void cPersistPep::setMAXMASS(double d) {
    maxMass = d;
}
void cPersistPep::setMINMASS(double d) {
    minMass = d;
}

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
