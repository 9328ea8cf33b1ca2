// ZV results reader and the persistent-peptide finder behind it.
//
// Properties: reading terminates, stores at most one scan per "S" byte, keeps
// every text field terminated within its width (an overflow inside the record
// would escape the address sanitizer), the same content gzip-compressed (two
// members) reads to the same scans, and the finder runs on whatever was stored.

#include <cstring>

#include "cPersistPep.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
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
        fuzz::check(strnlen(sc.fileName, sizeof sc.fileName) < sizeof sc.fileName,
                    "file name field without terminator");
        for (sPep& p : sc.peps)
            fuzz::check(strnlen(p.mods, sizeof p.mods) < sizeof p.mods,
                        "modifications field without terminator");
        peps += sc.peps.size();
    }
    fuzz::check(peps <= size, "more peptide lines than bytes");

    cPersistPep viaGzip;
    viaGzip.readZV(packed.c_str());
    fuzz::check(viaGzip.scans.size() == store.scans.size(), "gzip copy reads to other scans");
    for (size_t i = 0; i < store.scans.size(); i++) {
        sScan& a = store.scans[i];
        sScan& b = viaGzip.scans[i];
        fuzz::check(a.scanNum == b.scanNum && std::strcmp(a.fileName, b.fileName) == 0 &&
                        a.peps.size() == b.peps.size(),
                    "gzip copy reads to another scan");
        for (size_t j = 0; j < a.peps.size(); j++)
            fuzz::check(std::memcmp(&a.peps[j].monoMass, &b.peps[j].monoMass, 8) == 0 &&
                            a.peps[j].charge == b.peps[j].charge &&
                            std::strcmp(a.peps[j].mods, b.peps[j].mods) == 0,
                        "gzip copy reads to another peptide");
    }

    store.findPeps("");
    for (int i = 0; i < store.size(); i++) {
        realPep& p = store.at(static_cast<unsigned>(i));
        fuzz::check(p.traceCount >= 0 && p.traceCount <= 200, "trace count out of range");
    }
    return 0;
}
