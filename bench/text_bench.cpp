// Text MS2 reading and writing on a generated file of 80 000 spectra of 300 peaks
// (about 430 MB, written with our own writer), next to `cp` of the same file.
// Compare the medians: read / cp and write / cp. The append run writes the same
// file the way the matcher does: the header by a whole-file write, then the
// spectra by appends of 500. The peak-line runs time the two steps of every
// peak alone, in memory: writing a line (m/z with 4 decimals, intensity with 1)
// and reading one back, in lines per second.
//
//   build/release/bench/text_bench --benchmark_repetitions=3

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CopyBench.h"
#include "MSReader.h"
#include "OutFile.h"
#include "TextFormat_internal.h"

namespace {

constexpr int kSpectra = 80000;
constexpr int kPeaks = 300;
constexpr int kPool = 1000;  // distinct spectra, written over and over
constexpr int kBatch = 500;

struct BenchFiles {
    std::string data;
    std::string copy;
    std::string written;
    std::vector<Spectrum> pool;
    MSHeader header{};

    BenchFiles() {
        std::string base = std::filesystem::temp_directory_path().string() + "/tarvex_text_bench_" +
                           std::to_string(getpid());
        data = base + ".ms2";
        copy = base + "_copy.ms2";
        written = base + "_written.ms2";
        std::snprintf(header.header[0], 128, "CreationDate\tbenchmark\n");
        std::snprintf(header.header[1], 128, "Extractor\ttext_bench\n");
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> u(0, 1);
        pool.resize(kPool);
        for (Spectrum& s : pool) {
            s.setFileType(MS2);
            s.setMZ(400 + 1200 * u(rng));
            s.setRTime(static_cast<float>(120 * u(rng)));
            s.setBPI(static_cast<float>(1e6 * u(rng)));
            s.setTIC(static_cast<float>(1e7 * u(rng)));
            s.addZState(2, 800 + 2400 * u(rng));
            s.addZState(3, 1200 + 3600 * u(rng));
            for (int p = 0; p < kPeaks; p++)
                s.add(100 + 1900 * u(rng), static_cast<float>(1e5 * u(rng) * u(rng)));
            s.sortMZ();
        }
        writeAll(data);
    }
    ~BenchFiles() {
        std::remove(data.c_str());
        std::remove(copy.c_str());
        std::remove(written.c_str());
    }

    void writeAll(const std::string& path) {
        // The H lines by a whole-file write of no spectra, then every spectrum
        // through one output opened at the end: the writer's own formatting,
        // with no batching around it.
        MSReader w;
        MSObject head;
        head.setHeader(header);
        if (!w.writeFile(path.c_str(), ms2, head)) std::abort();
        OutFile f;
        if (!f.open(path.c_str(), true)) std::abort();
        for (int i = 0; i < kSpectra; i++) {
            Spectrum& s = pool[static_cast<size_t>(i % kPool)];
            s.setScanNumber(i + 1);
            s.setScanNumber(i + 1, true);
            w.writeSpecHeader(f, true, s);
            w.writeTextSpec(f, s);
        }
        if (!f.close()) std::abort();
    }

    void appendAll(const std::string& path) {
        MSReader w;
        MSObject batch;
        batch.setHeader(header);
        if (!w.writeFile(path.c_str(), ms2, batch)) std::abort();
        for (int i = 0; i < kSpectra; i++) {
            Spectrum& s = pool[static_cast<size_t>(i % kPool)];
            s.setScanNumber(i + 1);
            s.setScanNumber(i + 1, true);
            batch.add(s);
            if (batch.size() == kBatch || i + 1 == kSpectra) {
                if (!w.appendFile(path.c_str(), batch)) std::abort();
                batch.clear();
            }
        }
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

void BM_ReadText(benchmark::State& state) {
    BenchFiles& f = files();
    int64_t peaks = 0;
    for (auto _ : state) {
        MSReader r;
        Spectrum s;
        peaks = 0;
        r.readFile(f.data.c_str(), s);
        while (s.getScanNumber() > 0) {
            peaks += s.size();
            r.readFile(nullptr, s);
        }
        benchmark::DoNotOptimize(peaks);
    }
    if (peaks != static_cast<int64_t>(kSpectra) * kPeaks) state.SkipWithError("wrong peak count");
    state.SetBytesProcessed(state.iterations() * sizeOf(f.data));
}

void BM_WriteText(benchmark::State& state) {
    BenchFiles& f = files();
    for (auto _ : state) f.writeAll(f.written);
    state.SetBytesProcessed(state.iterations() * sizeOf(f.written));
}

void BM_AppendText(benchmark::State& state) {
    BenchFiles& f = files();
    for (auto _ : state) f.appendAll(f.written);
    state.SetBytesProcessed(state.iterations() * sizeOf(f.written));
}

// The peaks of the whole pool, as the writer writes them.
const std::string& poolLines() {
    static const std::string text = [] {
        OutFile out;
        out.openMemory();
        for (Spectrum& s : files().pool)
            for (const Peak_T& p : s.getPeaks()) writePeakLine(out, p.mz, p.intensity, 4, 1);
        return std::string(out.contents());
    }();
    return text;
}

void BM_WritePeakLines(benchmark::State& state) {
    std::vector<Spectrum>& pool = files().pool;
    OutFile out;
    for (auto _ : state) {
        out.openMemory();
        for (Spectrum& s : pool)
            writePeakLines(out, s.getPeaks().data(), s.getPeaks().size(), 4, 1);
        benchmark::DoNotOptimize(out.contents().data());
    }
    if (out.contents() != poolLines()) state.SkipWithError("lines differ between runs");
    state.SetItemsProcessed(state.iterations() * kPool * kPeaks);
}

void BM_ReadPeakLines(benchmark::State& state) {
    const std::string& text = poolLines();
    double sum = 0;
    for (auto _ : state) {
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            double mz;
            float intensity;
            scanPeakLine(p, nl, mz, intensity);
            sum += mz + intensity;
            p = nl + 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPool * kPeaks);
}

// Wall-clock time: cp spends its time in a child process.
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteText)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AppendText)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WritePeakLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPeakLines)->Unit(benchmark::kMillisecond);

}  // namespace
