/*
 * Gives the fuzz targets their files, read loops and comparisons. The first init() or path() call
 * creates one temporary folder; path() then records each name it hands out, so that the exit
 * handler can delete the files and the emptied folder. Both read functions share one loop that
 * collects spectra until the reader runs out or passes its limit. Broken properties and failed
 * file or compression steps end in abort(), which skips exit handlers and so leaves the folder's
 * files behind.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "SpectrumDiff.h"

namespace fuzz {
namespace {

std::string scratch;
std::vector<std::string> made;  // files to remove at exit

// Files go first because rmdir removes only an empty folder.
void cleanUp() {
    for (const std::string& f : made) std::remove(f.c_str());
    if (!scratch.empty()) rmdir(scratch.c_str());
}

// Infinity is rejected, since its magnitude is not below the limit; NaN needs its own test because
// any comparison with it is false.
bool tame(double d) {
    return std::isnan(d) || std::fabs(d) < 1e100;
}

}  // namespace

void init() {
    if (!scratch.empty()) return;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tarvex-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratch = buf.data();
    std::atexit(cleanUp);

    // Output still buffered must leave before descriptor 1 is redirected, or it would end up in
    // /dev/null too.
    std::cout.flush();
    std::fflush(stdout);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        ::close(devnull);
    }
}

std::string path(const char* name) {
    init();
    std::string p = scratch + "/" + name;
    for (const std::string& f : made)
        if (f == p) return p;
    made.push_back(p);
    return p;
}

void writeBytes(const std::string& file, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(file.c_str(), "wb");
    // The fclose result counts as well, because buffered bytes may fail to reach the file only
    // then.
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) ||
        std::fclose(f) != 0) {
        std::perror(file.c_str());
        std::abort();
    }
}

std::string readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

namespace {

int collect(MSReader& r, const char* file, const MSFileFormat* fmt, MSObject& m,
            size_t maxSpectra) {
    Spectrum s;
    size_t n = 0;
    const char* name = file;
    for (;;) {
        if (fmt != nullptr)
            r.readFile(name, *fmt, s, 0);
        else
            r.readFile(name, s, 0);
        // The name is passed on the first call only; a null name continues in the file already
        // open.
        name = nullptr;
        if (s.getScanNumber() <= 0) break;
        m.add(s);
        check(++n <= maxSpectra, "reader delivers more spectra than the file can hold");
    }
    m.setHeader(r.getHeader());
    return static_cast<int>(n);
}

}  // namespace

int readAll(MSReader& r, const char* file, MSObject& m, size_t maxSpectra) {
    return collect(r, file, nullptr, m, maxSpectra);
}

int readAllAs(MSReader& r, const char* file, MSFileFormat fmt, MSObject& m, size_t maxSpectra) {
    return collect(r, file, &fmt, m, maxSpectra);
}

const char* binaryDifference(Spectrum& a, Spectrum& b) {
    // The returned pointer refers to this string, so it holds only until the next call on the same
    // thread.
    thread_local std::string field;
    field = testsupport::firstDifference(a, b, false);
    return field.empty() ? nullptr : field.c_str();
}

bool textTame(Spectrum& s) {
    if (!tame(s.getMZ()) || !tame(s.getBPM()) || !tame(s.getConversionA()) ||
        !tame(s.getConversionB()) || !tame(s.getTIC()))
        return false;
    for (int i = 0; i < s.sizeZ(); i++)
        if (!tame(s.atZ(i).mh)) return false;
    for (int i = 0; i < s.sizeEZ(); i++)
        if (!tame(s.atEZ(i).mh)) return false;
    for (int i = 0; i < s.size(); i++)
        if (!tame(s[i].mz)) return false;
    return true;
}

bool headerTerminated(const MSHeader& h) {
    for (const auto& line : h.header)
        if (strnlen(line, sizeof line) == sizeof line) return false;
    return true;
}

void gzipMember(const uint8_t* p, size_t n, int level, std::string& out) {
    z_stream z{};
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its
    // own.
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("deflateInit2");
    // Room for the whole result lets a single deflate call with Z_FINISH complete the member.
    std::string buf(deflateBound(&z, static_cast<uLong>(n)) + 32, '\0');
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(&buf[0]);
    z.avail_out = static_cast<uInt>(buf.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
    out.append(buf.data(), z.total_out);
    deflateEnd(&z);
}

int32_t le32(const uint8_t* p) {
    // Widening to unsigned before shifting keeps a high top byte from overflowing int; FF FF FF FF
    // gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace fuzz
