// Reading an mzXML file whose index has a stale entry: the entry of the scan
// after a large comment still points where that scan was before the comment
// was put in, at the comment's start. The reader must then index the file by
// one pass, in time linear in the file's size: the two sizes below should
// take times in the ratio of their sizes (4), not of their squares (16).
//
//   stale_index_bench          Google Benchmark runs on files of 16 and 64 MB,
//                              with a stale scan entry and with a stale index
//                              offset (bytes_per_second should be about equal
//                              for the two sizes)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "MSReader.h"

namespace {

std::string scanElement(int num) {
    // One MS/MS scan with one peak (m/z 100, intensity 1, 32-bit network order).
    return "  <scan num=\"" + std::to_string(num) +
           "\" msLevel=\"2\" peaksCount=\"1\" retentionTime=\"PT60S\">\n"
           "   <precursorMz precursorIntensity=\"1\">500.5</precursorMz>\n"
           "   <peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
           "compressionType=\"none\">QsgAAD+AAAA=</peaks>\n  </scan>\n";
}

// staleEntry: the entry of scan 3 is stale; otherwise the index offset is,
// pointing at the comment too.
std::string staleIndexFile(size_t commentBytes, bool staleEntry) {
    std::string b =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<mzXML>\n <msRun scanCount=\"3\">\n";
    size_t off1 = b.size();
    b += scanElement(1);
    size_t off2 = b.size();
    b += scanElement(2);
    size_t stale = b.size();  // where scan 3 was
    b += "  <!-- ";
    b.append(commentBytes, 'x');
    b += " -->\n";
    size_t scan3 = b.size();
    b += scanElement(3);
    b += " </msRun>\n";
    size_t idx = b.size();
    b += " <index name=\"scan\">\n  <offset id=\"1\">" + std::to_string(off1) +
         "</offset>\n  <offset id=\"2\">" + std::to_string(off2) +
         "</offset>\n  <offset id=\"3\">" + std::to_string(staleEntry ? stale : scan3) +
         "</offset>\n </index>\n <indexOffset>" + std::to_string(staleEntry ? idx : stale) +
         "</indexOffset>\n</mzXML>\n";
    return b;
}

void BM_StaleIndexBeforeLargeComment(benchmark::State& state) {
    const size_t mb = static_cast<size_t>(state.range(0));
    std::string path =
        (std::filesystem::temp_directory_path() /
         ("stale_index_" + std::to_string(mb) + "_" + std::to_string(state.range(1)) + ".mzXML"))
            .string();
    {
        std::string bytes = staleIndexFile(mb << 20, state.range(1) == 0);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            state.SkipWithError("cannot write the file");
            return;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    int read = 0;
    for (auto _ : state) {
        MSReader r;
        r.setFilter(MS2);
        Spectrum s;
        read = 0;
        const char* name = path.c_str();
        while (r.readFile(name, s, 0) && s.getScanNumber() > 0) {
            name = nullptr;
            ++read;
        }
    }
    std::filesystem::remove(path);
    if (read != 3) state.SkipWithError("not every scan was read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(mb << 20));
}

// Second argument: 0 a stale entry, 1 a stale index offset.
BENCHMARK(BM_StaleIndexBeforeLargeComment)
    ->Args({16, 0})
    ->Args({64, 0})
    ->Args({16, 1})
    ->Args({64, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
