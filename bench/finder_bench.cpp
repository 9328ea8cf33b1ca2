// The persistent-peptide finder, fast and straightforward, on generated runs
// of 0.2 M lines (30 distributions to a scan) and 3.5 M lines (500 to a scan),
// most distributions recurring over 3 to 30 scans. Compare the medians: plain /
// fast at each size, and fast 3.5 M / fast 0.2 M against the 17.5 times as
// many lines. The 3.5 M plain run takes a while. The fast finder runs at a
// thread budget of 1, 2 and 8 and at the default one (threads:0, the CPUs the
// process may run on, which taskset chooses). BM_FinderRepeated: 200 scans
// that each repeat one line 1,000 or 8,000 times (0.2 M and 1.6 M lines, both
// searched ahead); the time should grow with the lines (8 times as many), not
// with their square.
//
//   build/release/bench/finder_bench --benchmark_repetitions=3
//   taskset -c 0,1 build/release/bench/finder_bench --benchmark_filter='true.*threads:0'

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <sstream>
#include <utility>

#include "../tests/persist/PepFinder_plain.h"
#include "../tests/persist/StoreGen.h"
#include "ThreadBudget.h"
#include "cPersistPep.h"

namespace {

// Lines in thousands -> distributions to a scan.
int perScanFor(int64_t kLines) {
    return kLines >= 1000 ? 500 : 30;
}

const cPersistPep& storeFor(int64_t kLines) {
    static std::map<int64_t, cPersistPep> stores;
    auto it = stores.find(kLines);
    if (it == stores.end()) {
        int perScan = perScanFor(kLines);
        cPersistPep s;
        makeRealisticScans(s.scans, static_cast<int>(kLines * 1000 / perScan), perScan,
                           static_cast<uint64_t>(kLines));
        it = stores.emplace(kLines, std::move(s)).first;
    }
    return it->second;
}

template <bool kFast>
void BM_Finder(benchmark::State& state) {
    const cPersistPep& base = storeFor(state.range(0));
    threads::setBudget(static_cast<unsigned>(state.range(1)));
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cPersistPep s = base;
        state.ResumeTiming();
        if (kFast) {
            s.findPeps("");
        } else {
            plainFindPeps(s, "");
        }
        found = s.realPeps.size() + s.rejected.size();
        state.PauseTiming();
        s = cPersistPep();  // frees the copy outside the timing
        state.ResumeTiming();
    }
    std::cout.rdbuf(old);
    threads::setBudget(0);
    size_t lines = 0;
    for (const sScan& sc : base.scans) lines += sc.peps.size();
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines));
}

void BM_FinderRepeated(benchmark::State& state) {
    cPersistPep base;
    makeRepeatedScans(base.scans, 200, static_cast<int>(state.range(0)));
    threads::setBudget(static_cast<unsigned>(state.range(1)));
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        state.PauseTiming();
        cPersistPep s = base;
        state.ResumeTiming();
        s.findPeps("");
        state.PauseTiming();
        s = cPersistPep();
        state.ResumeTiming();
    }
    std::cout.rdbuf(old);
    threads::setBudget(0);
    const int64_t lines = 200 * state.range(0);
    state.counters["lines"] = static_cast<double>(lines);
    state.SetItemsProcessed(state.iterations() * lines);
}

BENCHMARK(BM_FinderRepeated)
    ->ArgsProduct({{1000, 8000}, {1, 8}})
    ->ArgNames({"copies", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_Finder, true)
    ->ArgsProduct({{200, 3500}, {1, 2, 8, 0}})
    ->ArgNames({"klines", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_Finder, false)
    ->Args({200, 0})
    ->ArgNames({"klines", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_Finder, false)
    ->Args({3500, 0})
    ->ArgNames({"klines", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
