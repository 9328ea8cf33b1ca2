// ZV results reader and the persistent-peptide finder behind it.
//
// Properties: reading terminates, stores at most one scan per "S" byte, keeps
// every text field terminated within its width (an overflow inside the record
// would escape the address sanitizer), the same content gzip-compressed (two
// members) reads to the same scans, cutting the file into small chunks for
// worker threads reads to exactly the scans of reading it line by line (also
// with a small line capacity), and the finder runs on whatever was stored.

#include <cstdint>
#include <cstring>
#include <vector>

#include "ThreadBudget.h"
#include "ZVReader_internal.h"
#include "cPersistPep.h"
#include "fuzz_support.h"

namespace {

bool sameScans(const std::vector<sScan>& a, const std::vector<sScan>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].scanNum != b[i].scanNum ||
            std::memcmp(&a[i].rTime, &b[i].rTime, sizeof a[i].rTime) != 0 ||
            a[i].fileName != b[i].fileName || a[i].peps.size() != b[i].peps.size())
            return false;
        for (size_t j = 0; j < a[i].peps.size(); j++) {
            const sPep& p = a[i].peps[j];
            const sPep& q = b[i].peps[j];
            if (p.charge != q.charge || std::memcmp(&p.monoMass, &q.monoMass, 8) != 0 ||
                std::memcmp(&p.basePeak, &q.basePeak, 8) != 0 ||
                std::memcmp(&p.intensity, &q.intensity, 4) != 0 || p.mods != q.mods ||
                std::memcmp(&p.corr, &q.corr, 8) != 0)
                return false;
        }
    }
    return true;
}

// Reads the file into chunks of the given size on two workers.
std::vector<sScan> readInChunks(const std::string& file, size_t chunk, size_t capacity) {
    zv::ReadOptions opt;
    opt.chunkSize = chunk;
    opt.parallelFrom = 0;
    opt.lineCapacity = capacity;
    std::vector<sScan> scans;
    zv::readZVFile(file.c_str(), scans, opt);
    return scans;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    threads::setBudget(2);  // the chunked reads below on two threads
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = fuzz::path("in.zv");
    static const std::string packed = fuzz::path("in.zv.gz");
    fuzz::writeBytes(in, data, size);
    std::string gz;
    fuzz::gzipMember(data, size / 2, 6, gz);
    fuzz::gzipMember(data + size / 2, size - size / 2, 1, gz);
    fuzz::writeBytes(packed, reinterpret_cast<const uint8_t*>(gz.data()), gz.size());

    size_t scanLines = 0;
    for (size_t i = 0; i < size; i++)
        if (data[i] == 'S') scanLines++;

    cPersistPep store;
    store.readZV(in.c_str());
    fuzz::check(store.scans.size() <= scanLines, "more scans than scan lines");
    size_t peps = 0;
    for (sScan& sc : store.scans) {
        fuzz::check(sc.fileName.size() <= PepText::kMaxLength &&
                        std::strlen(sc.fileName.c_str()) == sc.fileName.size(),
                    "file name longer than its field");
        for (sPep& p : sc.peps)
            fuzz::check(p.mods.size() <= PepText::kMaxLength &&
                            std::strlen(p.mods.c_str()) == p.mods.size(),
                        "modifications longer than their field");
        peps += sc.peps.size();
    }
    fuzz::check(peps <= size, "more peptide lines than bytes");

    const size_t chunk = 1 + (size > 0 ? data[0] : 0) % 64;
    fuzz::check(sameScans(readInChunks(in, chunk, zv::kDefaultLineCapacity), store.scans),
                "chunks read to other scans");
    const size_t capacity = 2 + (size > 1 ? data[1] : 0) % 40;
    zv::ReadOptions lines;
    lines.lineCapacity = capacity;
    lines.parallelFrom = UINT64_MAX;
    std::vector<sScan> byLine;
    zv::readZVFile(in.c_str(), byLine, lines);
    fuzz::check(sameScans(readInChunks(in, chunk, capacity), byLine),
                "chunks read to other scans at a small line capacity");

    cPersistPep viaGzip;
    viaGzip.readZV(packed.c_str());
    fuzz::check(viaGzip.scans.size() == store.scans.size(), "gzip copy reads to other scans");
    for (size_t i = 0; i < store.scans.size(); i++) {
        sScan& a = store.scans[i];
        sScan& b = viaGzip.scans[i];
        fuzz::check(
            a.scanNum == b.scanNum && a.fileName == b.fileName && a.peps.size() == b.peps.size(),
            "gzip copy reads to another scan");
        for (size_t j = 0; j < a.peps.size(); j++)
            fuzz::check(std::memcmp(&a.peps[j].monoMass, &b.peps[j].monoMass, 8) == 0 &&
                            a.peps[j].charge == b.peps[j].charge &&
                            a.peps[j].mods == b.peps[j].mods,
                        "gzip copy reads to another peptide");
    }

    store.findPeps("");
    for (int i = 0; i < store.size(); i++) {
        realPep& p = store.at(static_cast<unsigned>(i));
        fuzz::check(p.traceCount >= 0 && p.traceCount <= 200, "trace count out of range");
    }
    return 0;
}
