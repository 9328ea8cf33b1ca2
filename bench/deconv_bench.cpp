// The MS1 isotope-distribution finder on generated scans of about 1,000 and
// 50,000 peaks (the larger with 1,000 or 2,000 distributions among the noise
// peaks), one core, one reused workspace. Besides the time per scan each run
// reports how the distributions found compare with the truth of the scans:
// recall of those at S/N >= 10 with >= 3 visible peaks, precision, and the
// share found one isotope off.
//
//   build/release/bench/deconv_bench --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/deconv/ScanGen.h"
#include "Deconvolver.h"

namespace {

constexpr int kScans = 4;

// Arguments: distributions and noise peaks of a scan.
void BM_Deconvolve(benchmark::State& state) {
    std::vector<scangen::Scan> scans;
    for (int s = 0; s < kScans; ++s) {
        scangen::ScanSpec spec;
        spec.envelopes = static_cast<int>(state.range(0));
        spec.noisePeaks = static_cast<int>(state.range(1));
        spec.seed = 500 + static_cast<uint64_t>(s);
        scans.push_back(scangen::makeScan(spec));
    }
    const deconv::Deconvolver finder;
    deconv::DeconvWorkspace work;
    std::vector<deconv::IsotopeEnvelope> out;
    std::size_t peaks = 0;
    int next = 0;
    for (auto _ : state) {
        finder.deconvolve(scans[static_cast<std::size_t>(next)].peaks, work, out);
        benchmark::DoNotOptimize(out.data());
        peaks += scans[static_cast<std::size_t>(next)].peaks.size();
        next = (next + 1) % kScans;
    }
    scangen::Tally all;
    std::size_t scanPeaks = 0;
    for (const scangen::Scan& scan : scans) {
        finder.deconvolve(scan.peaks, work, out);
        all += scangen::tally(scan, out);
        scanPeaks += scan.peaks.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(peaks));
    state.counters["peaks"] = static_cast<double>(scanPeaks) / kScans;
    state.counters["found"] = static_cast<double>(all.found) / kScans;
    state.counters["recall"] = all.recall();
    state.counters["precision"] = all.precision();
    state.counters["wrongMono"] = all.wrongMonoShare();
}

BENCHMARK(BM_Deconvolve)
    ->Args({40, 700})
    ->Args({1000, 45000})
    ->Args({2000, 40000})
    ->Unit(benchmark::kMillisecond);

// Building the averagine table once per finder, up to 10,000 and 20,000 Da.
void BM_AveragineTable(benchmark::State& state) {
    for (auto _ : state) {
        deconv::AveragineTable table(static_cast<double>(state.range(0)));
        benchmark::DoNotOptimize(table.at(1000.0).abundance);
    }
}

BENCHMARK(BM_AveragineTable)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
