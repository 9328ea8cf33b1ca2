// featureXML reading on a generated feature map of about 1 GB (set
// TARVEX_FEATUREXML_BENCH_MB for another size), written once to a temporary
// file: features as FeatureFinderMetabo writes them with hulls (three mass
// traces of 12 hull points each, per-trace intensities and centroids, a few
// UserParams), one in fifty of charge 0. Next to `cp` of the same file.
//
//   build/release/bench/featurexml_bench --benchmark_repetitions=3
//
// BM_ParseFeatures hands every feature to a handler that keeps nothing: the
// reader alone, whose memory must not grow with the file. BM_ReadFeatureXML is
// the store's whole reading (records, contaminants, mass range). Both run on
// the calling thread only. The counters give the peak resident memory the
// reading added (VmHWM, reset before each read) and, for the store, the
// bytes of the records it keeps.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "CopyBench.h"
#include "FeatureXml_internal.h"
#include "InFile.h"
#include "Messages.h"
#include "cPersistPep.h"

namespace {

int64_t targetBytes() {
    const char* mb = std::getenv("TARVEX_FEATUREXML_BENCH_MB");
    const long v = mb != nullptr ? std::atol(mb) : 1024;
    return int64_t{v > 0 ? v : 1024} << 20;
}

void put(std::string& out, double v) {
    char b[32];
    out.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// A run's features, deterministic: masses and times from a linear
// congruential generator.
struct Generator {
    uint64_t state = 1;
    size_t features = 0;
    size_t charged = 0;

    double next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }

    void feature(std::string& out) {
        const int z = features % 50 == 7 ? 0 : 1 + static_cast<int>(next() * 4);
        const double mz = 350.0 + 1200.0 * next();
        const double rt = 60.0 + 5400.0 * next();
        const double width = 5.0 + 60.0 * next();
        out += "\t\t<feature id=\"f_";
        out += std::to_string(1000000000000ull + features);
        out += "\">\n\t\t\t<position dim=\"0\">";
        put(out, rt);
        out += "</position>\n\t\t\t<position dim=\"1\">";
        put(out, mz);
        out += "</position>\n\t\t\t<intensity>";
        put(out, 1e4 + 1e6 * next());
        out +=
            "</intensity>\n\t\t\t<quality dim=\"0\">0.0</quality>\n\t\t\t<quality "
            "dim=\"1\">0.0</quality>\n\t\t\t<overallquality>";
        put(out, next());
        out += "</overallquality>\n\t\t\t<charge>";
        out += std::to_string(z);
        out += "</charge>\n";
        double trace[3];
        for (int t = 0; t < 3; ++t) {
            out += "\t\t\t<convexhull nr=\"";
            out += std::to_string(t);
            out += "\">\n";
            trace[t] = mz + t * 1.0033548 / (z > 0 ? z : 1);
            for (int p = 0; p < 12; ++p) {
                out += "\t\t\t\t<pt x=\"";
                put(out, rt - width / 2 + width * p / 11);
                out += "\" y=\"";
                put(out, trace[t] + 0.004 * (next() - 0.5));
                out += "\" />\n";
            }
            out += "\t\t\t</convexhull>\n";
        }
        out += "\t\t\t<UserParam type=\"string\" name=\"label\" value=\"T";
        out += std::to_string(features);
        out += "\"/>\n\t\t\t<UserParam type=\"float\" name=\"FWHM\" value=\"";
        put(out, width / 3);
        out +=
            "\"/>\n\t\t\t<UserParam type=\"int\" name=\"num_of_masstraces\" value=\"3\"/>\n"
            "\t\t\t<UserParam type=\"floatList\" name=\"masstrace_intensity\" value=\"[";
        for (int t = 0; t < 3; ++t) {
            if (t > 0) out += ", ";
            put(out, 1e4 + 1e6 * next());
        }
        out +=
            "]\"/>\n\t\t\t<UserParam type=\"floatList\" name=\"masstrace_centroid_mz\" "
            "value=\"[";
        for (int t = 0; t < 3; ++t) {
            if (t > 0) out += ", ";
            put(out, trace[t]);
        }
        out += "]\"/>\n\t\t</feature>\n";
        ++features;
        if (z > 0) ++charged;
    }
};

constexpr size_t kCountDigits = 12;

struct BenchFile {
    std::string data;
    std::string copy;
    Generator gen;
    int64_t bytes = 0;

    BenchFile() {
        const std::string base = std::filesystem::temp_directory_path().string() +
                                 "/tarvex_featurexml_bench_" + std::to_string(getpid());
        data = base + ".featureXML";
        copy = base + "_copy.featureXML";
        std::FILE* f = std::fopen(data.c_str(), "wb");
        if (!f) std::abort();
        std::string text =
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<featureMap version=\"1.9\" "
            "id=\"fm_1\">\n\t<UserParam type=\"stringList\" name=\"spectra_data\" "
            "value=\"[bench.mzML]\"/>\n\t<featureList count=\"" +
            std::string(kCountDigits, '0') + "\">\n";
        const size_t countAt = text.rfind(std::string(kCountDigits, '0'));
        const int64_t target = targetBytes();
        while (bytes + static_cast<int64_t>(text.size()) < target) {
            gen.feature(text);
            if (text.size() >= (size_t{4} << 20)) {
                if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
                bytes += static_cast<int64_t>(text.size());
                text.clear();
            }
        }
        text += "\t</featureList>\n</featureMap>\n";
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
        bytes += static_cast<int64_t>(text.size());
        // The count, as OpenMS writes it, in the room left for it.
        std::string count = std::to_string(gen.features);
        count.insert(0, kCountDigits - count.size(), ' ');
        if (std::fseek(f, static_cast<long>(countAt), SEEK_SET) != 0 ||
            std::fwrite(count.data(), 1, count.size(), f) != count.size())
            std::abort();
        if (std::fclose(f) != 0) std::abort();
    }
    ~BenchFile() {
        std::remove(data.c_str());
        std::remove(copy.c_str());
    }
};

BenchFile& file() {
    static BenchFile f;
    return f;
}

// Peak resident memory from now on (kB), as the kernel counts it.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

int64_t peakKb(const char* field = "VmHWM:") {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
    return 0;
}

void BM_CopyWithCp(benchmark::State& state) {
    copyWithCp(state, file().data, file().copy);
}

void BM_ParseFeatures(benchmark::State& state) {
    BenchFile& f = file();
    size_t n = 0;
    int64_t added = 0;
    for (auto _ : state) {
        const int64_t before = peakKb("VmRSS:");
        resetPeak();
        InFile in;
        if (!in.open(f.data.c_str())) state.SkipWithError("open failed");
        n = 0;
        const featurexml::Outcome o =
            featurexml::readFeatures(in, [&](const featurexml::Feature& x) {
                n += x.charge > 0;
                return true;
            });
        if (o.status != featurexml::Status::ok) state.SkipWithError(o.what.c_str());
        added = peakKb() - before;
    }
    if (n != f.gen.charged) state.SkipWithError("wrong feature count");
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.counters["features"] = static_cast<double>(f.gen.features);
    state.counters["peak_rss_added_MB"] = static_cast<double>(added) / 1024.0;
}

void BM_ReadFeatureXML(benchmark::State& state) {
    BenchFile& f = file();
    int64_t added = 0;
    size_t kept = 0;
    for (auto _ : state) {
        const int64_t before = peakKb("VmRSS:");
        resetPeak();
        cPersistPep store;
        std::ostringstream warning;
        std::streambuf* err = std::cerr.rdbuf(warning.rdbuf());
        bool ok;
        {
            MessageSink lines;  // the three count lines
            ok = store.readFeatureXML(f.data.c_str(), "");
        }
        std::cerr.rdbuf(err);
        if (!ok) state.SkipWithError("read failed");
        kept = static_cast<size_t>(store.size()) + store.rejected.size();
        added = peakKb() - before;
    }
    if (kept != f.gen.charged) state.SkipWithError("wrong peptide count");
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.counters["features_kept"] = static_cast<double>(kept);
    state.counters["records_MB"] = static_cast<double>(kept * sizeof(realPep)) / 1048576.0;
    state.counters["peak_rss_added_MB"] = static_cast<double>(added) / 1024.0;
}

// Wall-clock time: cp spends its time in a child process. The store's
// destruction is part of each read.
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ParseFeatures)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadFeatureXML)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
