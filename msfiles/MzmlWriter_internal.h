#pragma once
// The state of an mzML output between the calls that write it (MzmlWriter.cpp):
// where each spectrum starts, for the index written when the file is finished,
// and where the spectrum count goes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ScanRepeats_internal.h"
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

// Which charge state of its source spectrum an mzML spectrum holds: charge
// and index in the spectrum's list of states, or state -1 for a spectrum that
// stands for its whole source spectrum.
struct MzmlState {
    int charge = 0;
    int state = -1;
};

// One spectrum formatted for an mzML output, all but what depends on where it
// lands (its index and its id, which come before the text): one record, or in
// the Spectra layout one per charge state. Record r is the head
// text[0, headEnd), its precursor part text[r == 0 ? headEnd : partEnds[r - 1],
// partEnds[r]) and the tail text[partEnds.back(), end), which holds the peaks:
// the peaks are encoded once for all of a spectrum's records.
struct MzmlRecords {
    std::string text;
    size_t headEnd = 0;
    std::vector<size_t> partEnds;
    std::vector<MzmlState> states;  // per record
    int scan = 0;
};

// The SHA-1 of the source file of mzML outputs, worked out once, in the
// background while the run goes on (when handed over without pool threads, at
// once), for every output that shares it: the Pos and Neg files of a run read
// the data file once for it.
class SourceDigest {
  public:
    explicit SourceDigest(std::string fileName) : path(std::move(fileName)) {}
    SourceDigest(const SourceDigest&) = delete;
    SourceDigest& operator=(const SourceDigest&) = delete;
    const std::string& filePath() const { return path; }
    // Begins the work unless it has begun: the hash covers the size the file
    // has now. False, beginning nothing, when it began at another size (the
    // file changed since; the caller needs a digest of its own).
    bool start();
    // Waits for the work. False when the file ended before the size it had
    // when the work began; else the hash in hexadecimal, empty when the file
    // cannot be read (or is no regular file: a stream is never read here).
    bool wait(std::string& hash);

  private:
    const std::string path;
    std::mutex mu;  // guards what follows; the work itself writes only its results
    bool started = false;
    int64_t size = -1;
    bool shrank = false;
    std::string hash;
    workers::Background work;  // last: waited for before the rest goes
};

struct MzmlOutput {
    std::string fileName;
    int64_t size = 0;     // bytes in the file so far
    int64_t countAt = 0;  // offset of the spectrum count's room in <spectrumList>
    // What the index needs of each spectrum written: where it starts and what
    // its id is made of (see spectrumId).
    struct Entry {
        int64_t offset;
        int scan;
        int repeat;  // the repeat-th spectrum of that scan number in the file
        MzmlState state;
    };
    std::vector<Entry> index;
    ScanRepeats repeats;
    bool failed = false;  // a write went wrong: the file is never finished
    // The source file's SHA-1 goes into the room at sourceHashAt.
    int64_t sourceHashAt = -1;
    std::shared_ptr<SourceDigest> source;
    // Kept from batch to batch: the text of the header or the end, the
    // spectra of a batch, the openings of their records (index and id), and
    // one scratch per lane formatting them.
    std::string record;
    std::vector<MzmlRecords> records;
    std::string heads;
    std::vector<size_t> headEnds;
    std::vector<MzmlScratch> scratch;
};

// Base64 (RFC 4648, with '=' padding) of in[0, n) into out, which has room for
// base64Length(n) characters; no line breaks, no NUL.
void encodeBase64(char* out, const unsigned char* in, size_t n);
constexpr size_t base64Length(size_t n) {
    return (n + 2) / 3 * 4;
}

// The id of a spectrum written to an mzML output (the one place ids are made,
// for its record and its index entry alike): the source spectrum's id, then
// " repeat=<o>" when it is the o-th repeat of its scan number in the file, then
// " charge=<z> state=<j>" when it holds one charge state of its source.
void addSpectrumId(std::string& out, const MzmlOutput::Entry& e);
