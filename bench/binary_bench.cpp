// Binary and compressed spectrum files against their yardsticks: 80 000
// spectra of 300 peaks, written the way the matcher writes (a header-only
// file, then appends of 500) and read back spectrum by spectrum.
//
//   bms2 write and read      vs  cp of the same file
//   cms2 write               vs  compress() alone on the same arrays
//   cms2 read                vs  uncompress() alone on the same arrays
//
// Compare medians: --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CopyBench.h"
#include "MSReader.h"

namespace {

// Times writing and reading of two binary spectrum formats through MSReader, and beside them the
// bare cost of copying the file or of running zlib on the same arrays. One batch of generated
// spectra, built on first use, feeds the writers and the zlib runs, so both sides work on
// identical peaks. The read and cp benchmarks share files that are written on first request and
// removed at exit. The bms2 and cp runs report bytes per second, the cms2 and zlib runs spectra
// per second, so rates compare within each pair.
constexpr int kSpectra = 80000;
constexpr int kPeaks = 300;
// Must divide kSpectra: the loops advance in whole batches, so 80000 / 500 gives 160 appends,
// while an uneven size would overshoot and fail the count check in readRun.
constexpr int kBatch = 500;

// One batch of distinct spectra; the files repeat it with new scan numbers.
MSObject& batch() {
    // Built once and handed out by reference; writeRun changes the scan numbers in place, but the
    // peaks stay as generated.
    static MSObject m = [] {
        MSObject b;
        // The fixed seed gives the same spectra in every process, so results of separate runs are
        // comparable.
        std::mt19937_64 rng(12345);
        std::uniform_real_distribution<double> step(0.01, 6.0);
        std::lognormal_distribution<float> height(8.0f, 2.0f);
        for (int i = 0; i < kBatch; ++i) {
            Spectrum s;
            s.setFileType(MS2);
            s.setMZ(400.0 + step(rng) * 100.0);
            s.setRTime(static_cast<float>(i) * 0.01f);
            s.setTIC(1e7 * step(rng));
            // Singly protonated mass for charge z is z * m/z - (z - 1) * proton: at m/z 500,
            // charge 2 gives 1000 less one proton mass and charge 3 gives 1500 less two.
            s.addZState(2, 2.0 * s.getMZ() - kProtonMass);
            s.addZState(3, 3.0 * s.getMZ() - 2.0 * kProtonMass);
            double mz = 100.0;
            for (int p = 0; p < kPeaks; ++p) {
                // Each step is at least 0.01, so the m/z values of a spectrum rise strictly.
                mz += step(rng);
                s.add(mz, height(rng));
            }
            b.add(s);
        }
        return b;
    }();
    return m;
}

// The process id keeps concurrent runs apart, and the same tag gives the same path throughout one
// process, which lets Cleanup rebuild the names.
std::string tempName(const char* tag) {
    return (std::filesystem::temp_directory_path() /
            ("tarvex_bench_" + std::to_string(::getpid()) + "_" + tag))
        .string();
}

void writeRun(const std::string& name, MSFileFormat mff) {
    MSReader w;
    MSObject head;
    head.addToHeader("benchmark");
    w.writeFile(name.c_str(), mff, head);
    MSObject& b = batch();
    for (int done = 0; done < kSpectra; done += kBatch) {
        // Numbers run on across batches: the first append holds scans 1 to 500, the last 79501 to
        // 80000. They start at 1 because readRun takes a scan number of 0 as the end.
        for (int i = 0; i < kBatch; ++i) b.at(static_cast<unsigned>(i)).setScanNumber(done + i + 1);
        if (!w.appendFile(name.c_str(), b)) std::abort();
    }
}

// Files written once, shared by the read benchmarks and the cp yardstick.
const std::string& fileOf(MSFileFormat mff) {
    // Both statics are initialised on the first call, so asking for either format writes both
    // files. Callers fetch the name before their timing loop, which keeps this work out of the
    // measurement.
    static std::string bms = [] {
        std::string n = tempName("read.bms2");
        writeRun(n, bms2);
        return n;
    }();
    static std::string cms = [] {
        std::string n = tempName("read.cms2");
        writeRun(n, cms2);
        return n;
    }();
    return mff == bms2 ? bms : cms;
}

struct Cleanup {
    ~Cleanup() {
        // Covers the files of both fileOf and the write benchmarks; those a filtered run never
        // created just make remove fail, and its result is ignored.
        for (const char* t : {"read.bms2", "read.cms2", "write.bms2", "write.cms2", "cp.bms2"})
            std::remove(tempName(t).c_str());
    }
} cleanup;

void BM_Bms2Write(benchmark::State& state) {
    std::string name = tempName("write.bms2");
    for (auto _ : state) writeRun(name, bms2);
    // The size is taken after the loop, since the file exists only once a run has been written.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(name)));
}

void readRun(const std::string& name, MSFileFormat mff, benchmark::State& state) {
    MSReader r;
    Spectrum s;
    int n = 0;
    // The name is passed only on the first call; the null pointer afterwards asks the reader to go
    // on to the next spectrum of the same file.
    const char* first = name.c_str();
    while (r.readFile(first, mff, s, 0) && s.getScanNumber() > 0) {
        first = nullptr;
        ++n;
    }
    // A reader that stops early would look fast, so a count other than kSpectra marks the
    // benchmark as failed.
    if (n != kSpectra) state.SkipWithError("wrong spectrum count");
    benchmark::DoNotOptimize(s.size());
}

void BM_Bms2Read(benchmark::State& state) {
    const std::string& name = fileOf(bms2);
    for (auto _ : state) readRun(name, bms2, state);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(name)));
}

void BM_CpBms2File(benchmark::State& state) {
    copyWithCp(state, fileOf(bms2), tempName("cp.bms2"));
}

void BM_Cms2Write(benchmark::State& state) {
    std::string name = tempName("write.cms2");
    for (auto _ : state) writeRun(name, cms2);
    state.SetItemsProcessed(state.iterations() * kSpectra);
}

void BM_Cms2Read(benchmark::State& state) {
    const std::string& name = fileOf(cms2);
    for (auto _ : state) readRun(name, cms2, state);
    state.SetItemsProcessed(state.iterations() * kSpectra);
}

// The arrays of every spectrum of a run, as the compressed format holds them.
struct Arrays {
    // Holds one batch only; the zlib benchmarks go over it 160 times to match a full run. Per
    // spectrum that is 2400 bytes of m/z doubles and 1200 bytes of intensity floats, kept apart
    // because each array is compressed on its own.
    std::vector<std::vector<double>> mz;
    std::vector<std::vector<float>> in;
    Arrays() {
        MSObject& b = batch();
        for (int i = 0; i < kBatch; ++i) {
            Spectrum& s = b.at(static_cast<unsigned>(i));
            std::vector<double> m;
            std::vector<float> f;
            for (int p = 0; p < s.size(); ++p) {
                m.push_back(s.at(p).mz);
                f.push_back(s.at(p).intensity);
            }
            mz.push_back(m);
            in.push_back(f);
        }
    }
};

void BM_ZlibCompressOnly(benchmark::State& state) {
    Arrays a;
    // Sized for the larger m/z array, so it also has room for the intensities.
    std::vector<unsigned char> out(compressBound(8 * kPeaks));
    for (auto _ : state) {
        for (int done = 0; done < kSpectra; done += kBatch) {
            for (int i = 0; i < kBatch; ++i) {
                uLongf n = out.size();
                compress(out.data(), &n, reinterpret_cast<const Bytef*>(a.mz[i].data()),
                         8 * kPeaks);
                // compress takes the buffer's capacity in n and leaves the compressed length
                // there, so n has to be reset before each call.
                n = out.size();
                compress(out.data(), &n, reinterpret_cast<const Bytef*>(a.in[i].data()),
                         4 * kPeaks);
                benchmark::DoNotOptimize(n);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSpectra);
}

void BM_ZlibUncompressOnly(benchmark::State& state) {
    Arrays a;
    std::vector<std::vector<unsigned char>> zm, zi;
    // Compression happens here, ahead of the timing loop, so that only uncompress is measured.
    for (int i = 0; i < kBatch; ++i) {
        for (auto* z : {&zm, &zi}) {
            const void* src = z == &zm ? static_cast<const void*>(a.mz[i].data())
                                       : static_cast<const void*>(a.in[i].data());
            uLong len = z == &zm ? 8 * kPeaks : 4 * kPeaks;
            std::vector<unsigned char> c(compressBound(len));
            uLongf n = c.size();
            compress(c.data(), &n, static_cast<const Bytef*>(src), len);
            // Trimmed to the compressed length, because size() is later passed to uncompress as
            // the source length.
            c.resize(n);
            z->push_back(c);
        }
    }
    std::vector<unsigned char> out(8 * kPeaks);
    for (auto _ : state) {
        for (int done = 0; done < kSpectra; done += kBatch) {
            for (int i = 0; i < kBatch; ++i) {
                uLongf n = 8 * kPeaks;
                uncompress(out.data(), &n, zm[i].data(), zm[i].size());
                // Set again as the room available for output: the previous call left the 2400
                // bytes of the m/z array in n.
                n = 4 * kPeaks;
                uncompress(out.data(), &n, zi[i].data(), zi[i].size());
                benchmark::DoNotOptimize(out.data());
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSpectra);
}

}  // namespace

// Wall-clock time is used throughout, because cp works in a child process whose CPU time would not
// be counted here.
BENCHMARK(BM_Bms2Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bms2Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpBms2File)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cms2Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibCompressOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cms2Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibUncompressOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
