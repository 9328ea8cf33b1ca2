// ZV reading on a generated file of 1 000 000 peptide lines (300 to a scan,
// about 100 MB), next to `cp` of the same file. Compare the medians: read / cp.
//
//   build/release/bench/zv_bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/persist/StoreGen.h"
#include "CopyBench.h"
#include "cPersistPep.h"

namespace {

constexpr int kLines = 1000000;
constexpr int kPerScan = 300;

struct BenchFiles {
    std::string data;
    std::string copy;

    BenchFiles() {
        std::string base = std::filesystem::temp_directory_path().string() + "/tarvex_zv_bench_" +
                           std::to_string(getpid());
        data = base + ".zv";
        copy = base + "_copy.zv";
        std::FILE* f = std::fopen(data.c_str(), "wb");
        if (!f) std::abort();
        std::string text;
        for (int done = 0; done < kLines; done += kPerScan * 100) {
            text.clear();
            int lines = kLines - done < kPerScan * 100 ? kLines - done : kPerScan * 100;
            appendZVLines(text, lines, kPerScan, static_cast<uint64_t>(done) + 1);
            if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
        }
        if (std::fclose(f) != 0) std::abort();
    }
    ~BenchFiles() {
        std::remove(data.c_str());
        std::remove(copy.c_str());
    }
};

BenchFiles& files() {
    static BenchFiles f;
    return f;
}

int64_t sizeOf(const std::string& path) {
    return static_cast<int64_t>(std::filesystem::file_size(path));
}

void BM_CopyWithCp(benchmark::State& state) {
    copyWithCp(state, files().data, files().copy);
}

void BM_ReadZV(benchmark::State& state) {
    BenchFiles& f = files();
    size_t peps = 0;
    for (auto _ : state) {
        cPersistPep store;
        if (!store.readZV(f.data.c_str())) state.SkipWithError("read failed");
        peps = 0;
        for (const sScan& s : store.scans) peps += s.peps.size();
        benchmark::DoNotOptimize(peps);
    }
    if (peps != kLines) state.SkipWithError("wrong peptide count");
    state.SetBytesProcessed(state.iterations() * sizeOf(f.data));
}

// Wall-clock time: cp spends its time in a child process. The store's
// destruction is part of each read.
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReadZV)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
