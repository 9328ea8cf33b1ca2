#pragma once
// The state of an mzML output between the calls that write it (MzmlWriter.cpp):
// where each spectrum starts, for the index written when the file is finished,
// and where the spectrum count goes.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "WorkerPool.h"

// What formatting one spectrum needs: one per lane, and one per batch
// formatted apart.
struct MzmlScratch {
    std::vector<unsigned char> raw;
    std::vector<unsigned char> packed;
    // The compressor of the zlib streams, made when first needed.
    void* compressor = nullptr;
    MzmlScratch() = default;
    MzmlScratch(MzmlScratch&& o) noexcept
        : raw(std::move(o.raw)), packed(std::move(o.packed)), compressor(o.compressor) {
        o.compressor = nullptr;
    }
    MzmlScratch(const MzmlScratch&) = delete;
    MzmlScratch& operator=(const MzmlScratch&) = delete;
    ~MzmlScratch();
};

struct MzmlOutput {
    std::string fileName;
    int64_t size = 0;     // bytes in the file so far
    int64_t countAt = 0;  // offset of the spectrum count's room in <spectrumList>
    struct Entry {
        int scan;
        int64_t offset;
    };
    std::vector<Entry> index;
    bool failed = false;  // a write went wrong: the file is never finished
    // The source file's SHA-1 goes into the room at sourceHashAt; it is worked
    // out in the background while the run goes on (when handed over without
    // pool threads, at once), empty when the source cannot be read.
    int64_t sourceHashAt = -1;
    std::string sourcePath;
    int64_t sourceSize = -1;  // when the output was started: the hash must cover as much
    std::string sourceHash;
    workers::Background hasher;  // after what it uses: waited for before those go
    // Kept from batch to batch: the text of the header or the end, the
    // records of a batch (each from its id on), their scan numbers and
    // openings, and one scratch per lane formatting them.
    std::string record;
    std::vector<std::string> records;
    std::vector<int> scans;
    std::string heads;
    std::vector<size_t> headEnds;
    std::vector<MzmlScratch> scratch;
};
