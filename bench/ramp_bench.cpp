// mzXML reading speed, on generated runs (MS1 every tenth scan, the rest
// MS/MS), in 32- and 64-bit precision, zlib-compressed or not.
//
//   ramp_bench                         Google Benchmark runs on 8000-scan files
//   ramp_bench --generate DIR [N]      writes DIR/msms_{32,64}_{none,zlib}.mzXML
//                                      with N MS/MS scans (default 80000)
//   ramp_bench --read FILE             reads every MS/MS scan of FILE, as the
//                                      matcher does, and prints the counts
//
// The last two let whole-process timings compare our reader with other
// tools on the same large file.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MSReader.h"

namespace {

// Turns each 3 bytes into 4 characters of 6 bits: 4D 61 6E becomes the values 19, 22, 5 and 46, or
// "TWFu". The length is rounded up to a whole group, so 4 bytes reserve (4 + 2) / 3 * 4 = 8
// characters.
std::string base64(const unsigned char* p, size_t n) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < n rather than i < n - 2, which would wrap round for an unsigned n below
    // 2.
    for (; i + 2 < n; i += 3) {
        uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    // One byte left over fills two characters, the second padded with zero bits: 4D gives "TQ==".
    // Two bytes fill three, so 4D 61 gives "TWE=". When n divides by 3, neither branch runs.
    if (i + 1 == n) {
        uint32_t v = uint32_t{p[i]} << 16;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == n) {
        uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// A xorshift generator. The state must not be zero, or it would stay zero for good. As generate
// starts a new one with this fixed state and draws in the same order whatever the format, its
// files hold the same spectra, rounded to float in the 32-bit ones.
struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    double next() {  // uniform in [0, 1)
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Dropping 11 bits leaves 53, which a double holds exactly; dividing by 2^53 then keeps
        // the result below 1.
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    }
};

// Puts the most significant byte first whatever the machine's own order, as byteOrder="network"
// promises: 0x3F800000 in 4 bytes is written as 3F 80 00 00.
void putBig(std::vector<unsigned char>& out, uint64_t u, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

// Writes a run of msms MS/MS scans (and one MS1 before every nine) to path.
bool generate(const std::string& path, int msms, int precision, bool zlib) {
    // Binary mode keeps line ends as they are, so the offsets counted below equal the byte
    // positions in the file.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::string head =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.2\">\n"
        " <msRun scanCount=\"" +
        std::to_string(msms + msms / 9 + 1) + "\" startTime=\"PT0S\">\n";
    std::fwrite(head.data(), 1, head.size(), f);
    // The file position, kept by adding up what is written. Anything new written before the index
    // must be added here too, or the index entries will point to the wrong places.
    uint64_t offset = head.size();
    std::vector<uint64_t> offsets;
    Rng rng;
    std::vector<unsigned char> raw;
    std::vector<unsigned char> packed;
    std::string scan;
    int written = 0;
    double precursor = 400;
    for (int num = 1; written < msms; ++num) {
        bool ms1 = num % 10 == 1;
        int peaks = ms1 ? 300 : 100;
        raw.clear();
        double mz = ms1 ? 350 : 100;
        for (int i = 0; i < peaks; ++i) {
            mz += rng.next() * (ms1 ? 5.0 : 15.0);
            double in = rng.next() * 1e5;
            // The bits are copied into an integer so that putBig can order the bytes. Peaks go out
            // as m/z and intensity in turn, so a scan of 100 peaks takes 800 bytes at 32 bits and
            // 1600 at 64.
            if (precision == 32) {
                float a = static_cast<float>(mz), b = static_cast<float>(in);
                uint32_t ua, ub;
                std::memcpy(&ua, &a, 4);
                std::memcpy(&ub, &b, 4);
                putBig(raw, ua, 4);
                putBig(raw, ub, 4);
            } else {
                uint64_t ua, ub;
                std::memcpy(&ua, &mz, 8);
                std::memcpy(&ub, &in, 8);
                putBig(raw, ua, 8);
                putBig(raw, ub, 8);
            }
        }
        const unsigned char* data = raw.data();
        size_t size = raw.size();
        if (zlib) {
            uLongf n = compressBound(static_cast<uLong>(raw.size()));
            packed.resize(n);
            compress(packed.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
            data = packed.data();
            // packed keeps its worst-case length, so the real compressed length is carried in
            // size.
            size = n;
        }
        char attrs[512];
        double rt = num * 0.35;
        if (ms1) {
            std::snprintf(
                attrs, sizeof attrs,
                "  <scan num=\"%d\" scanType=\"Full\" centroided=\"1\" msLevel=\"1\" "
                "peaksCount=\"%d\" "
                "polarity=\"+\" retentionTime=\"PT%.4fS\" lowMz=\"350\" highMz=\"1800\">\n",
                num, peaks, rt);
            scan = attrs;
        } else {
            precursor = 400 + rng.next() * 1200;
            std::snprintf(attrs, sizeof attrs,
                          "  <scan num=\"%d\" scanType=\"Full\" centroided=\"1\" msLevel=\"2\" "
                          "peaksCount=\"%d\" "
                          "polarity=\"+\" retentionTime=\"PT%.4fS\" collisionEnergy=\"35\">\n"
                          "   <precursorMz precursorIntensity=\"12345.6\" precursorCharge=\"%d\" "
                          "activationMethod=\"CID\">%.6f</precursorMz>\n",
                          num, peaks, rt, 2 + num % 2, precursor);
            scan = attrs;
            ++written;
        }
        // compressedLen counts the zlib bytes before base64 encoding, and is 0 for uncompressed
        // peaks.
        scan += "   <peaks precision=\"" + std::to_string(precision) +
                "\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"" +
                (zlib ? "zlib" : "none") + "\" compressedLen=\"" + std::to_string(zlib ? size : 0) +
                "\">";
        scan += base64(data, size);
        scan += "</peaks>\n  </scan>\n";
        offsets.push_back(offset);
        std::fwrite(scan.data(), 1, scan.size(), f);
        offset += scan.size();
    }
    std::string tail = " </msRun>\n";
    // Taken while tail holds just the closing msRun line, so that it points to the start of the
    // index line added next.
    uint64_t indexOffset = offset + tail.size();
    tail += " <index name=\"scan\">\n";
    // The ids are i + 1 because scans are numbered from 1 without gaps, in the order their offsets
    // were stored.
    for (size_t i = 0; i < offsets.size(); ++i)
        tail += "  <offset id=\"" + std::to_string(i + 1) + "\">" + std::to_string(offsets[i]) +
                "</offset>\n";
    tail +=
        " </index>\n <indexOffset>" + std::to_string(indexOffset) + "</indexOffset>\n</mzXML>\n";
    std::fwrite(tail.data(), 1, tail.size(), f);
    // Closing writes out what is still buffered, so a failure at that point is reported to the
    // caller.
    return std::fclose(f) == 0;
}

struct Counts {
    long spectra = 0;
    long peaks = 0;
};

// Asks for MS2 scans and counts them with their peaks. The path is given once, then a null pointer
// continues in the same file until a call fails or the scan number is 0.
Counts readAll(const std::string& path) {
    MSReader r;
    r.setFilter(MS2);
    Spectrum s;
    Counts c;
    bool ok = r.readFile(path.c_str(), s);
    while (ok && s.getScanNumber() > 0) {
        ++c.spectra;
        c.peaks += s.size();
        ok = r.readFile(nullptr, s);
    }
    return c;
}

std::string benchFile(int precision, bool zlib) {
    std::string path =
        (std::filesystem::temp_directory_path() /
         ("tarvex_ramp_bench_" + std::to_string(precision) + (zlib ? "_zlib" : "_none") + ".mzXML"))
            .string();
    // The files stay in the temporary directory and later runs use them again, so after a change
    // to generate the old ones must be deleted for it to show.
    if (!std::filesystem::exists(path)) generate(path, 8000, precision, zlib);
    return path;
}

void BM_ReadMzXML(benchmark::State& state) {
    int precision = static_cast<int>(state.range(0));
    bool zlib = state.range(1) != 0;
    std::string path = benchFile(precision, zlib);
    // The rate is in bytes of the file on disk, which differ between the four variants for the
    // same spectra; compare times, not rates, across them.
    int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        Counts c = readAll(path);
        benchmark::DoNotOptimize(c.peaks);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ReadMzXML)
    ->ArgsProduct({{32, 64}, {0, 1}})
    ->ArgNames({"precision", "zlib"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The two file modes are handled before the benchmark library sees the arguments, as it would
    // reject their options as unrecognized.
    if (argc >= 3 && std::strcmp(argv[1], "--generate") == 0) {
        int msms = argc >= 4 ? std::atoi(argv[3]) : 80000;
        for (int precision : {32, 64}) {
            for (bool zlib : {false, true}) {
                std::string path = std::string(argv[2]) + "/msms_" + std::to_string(precision) +
                                   (zlib ? "_zlib" : "_none") + ".mzXML";
                if (!generate(path, msms, precision, zlib)) {
                    std::fprintf(stderr, "cannot write %s\n", path.c_str());
                    return 1;
                }
                std::printf("%s\n", path.c_str());
            }
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0) {
        Counts c = readAll(argv[2]);
        std::printf("%ld MS/MS spectra, %ld peaks\n", c.spectra, c.peaks);
        return 0;
    }
    // Initialize takes the flags it knows out of argv, so it has to run before the check, which
    // then reports whatever is left.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
