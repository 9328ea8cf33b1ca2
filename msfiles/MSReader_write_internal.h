#pragma once
// How the writers spread the records of one write or append over threads, and
// what a batch formatted apart from its file holds.
//
// A whole-file write or append of a large enough collection is formatted in
// shares on the worker pool, each into its own memory buffer, and the buffers
// then go to the file in order; anything smaller is written straight through.
// The bytes are the same either way. The limits that decide are an argument of
// BatchWrites, which tests call with limits of their own to write the same
// batches both ways; the public members use the usual ones.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "MSReader.h"
#include "MzmlWriter_internal.h"
#include "OutFile.h"

class ScanRepeats;

// Where the search-style titles of MGF text formatted apart take the mark of a
// repeated scan number: per spectrum, in order, its scan number and how many
// titles it has, and the offset in the text of every title's mark.
struct MgfMarks {
    struct Entry {
        int scan;
        unsigned titles;
    };
    std::vector<Entry> spectra;
    std::vector<size_t> offsets;
    void clear() {
        spectra.clear();
        offsets.clear();
    }
};

// Writes text to f with the mark put into the titles of each spectrum that
// repeats a scan number, counted by repeats in file order (none when null)
// (MSReader_mgf.cpp).
void writeMarked(OutFile& f, std::string_view text, const MgfMarks& marks, ScanRepeats* repeats);

struct BatchWriteLimits {
    // A batch of at least this many spectra, or with at least this many peaks
    // (about 1 MB), is spread; a single spectrum never is.
    size_t minSpectra = 64;
    size_t minPeaks = size_t{1} << 16;
    // A spread batch is formatted in rounds of at most this many peaks, so that
    // the formatted records of a large MSObject are never all held at once.
    size_t roundPeaks = size_t{1} << 22;
    // Each round in this many shares of about equal peak counts (fewer for a
    // round of fewer spectra): more than there are threads, taken as they
    // come free, so that a thread the system holds back delays the round by a
    // small share only.
    size_t shares = 64;
    // Plain binary records are little more than a copy of the peaks: spread,
    // the extra pass through memory costs more than the threads save.
    bool spreadBinary = false;
    // When set, counts the rounds spread (for tests to see that a batch really
    // took that way).
    size_t* spreadRounds = nullptr;
};

// MSReader::writeFile(fileName, mff, m) and the appends of a collection, with
// the limits given.
struct BatchWrites {
    static bool writeFile(MSReader& w, const char* fileName, MSFileFormat mff, MSObject& m,
                          const BatchWriteLimits& limits);
    static bool writeFile(MSReader& w, const char* fileName, bool text, MSObject& m,
                          const BatchWriteLimits& limits);
    static bool appendFile(MSReader& w, const char* fileName, MSObject& m,
                           const BatchWriteLimits& limits);
    static bool appendFile(MSReader& w, const char* fileName, bool text, MSObject& m,
                           const BatchWriteLimits& limits);
    // MSReader::writeMgfSpec, for the record writers.
    static void writeMgf(MSReader& w, OutFile& f, Spectrum& s, int repeat, MgfMarks* marks) {
        w.writeMgfSpec(f, s, repeat, marks);
    }
};

// One share of a spread batch: its records [begin, end) formatted into out,
// with compression scratch of its own.
struct WriteShare {
    size_t begin = 0;
    size_t end = 0;
    OutFile out;
    std::vector<unsigned char> raw;
    std::vector<unsigned char> packed;
    MgfMarks marks;       // search-style MGF
    bool failed = false;  // a record could not be formatted, or formatting threw
};

// The buffers a writer formats its spread batches into, kept from one write to
// the next: growing fresh buffers for every batch of a few MB would cost as
// much as the formatting.
class WriteWorkers {
  public:
    WriteWorkers() = default;
    WriteWorkers(const WriteWorkers&) = delete;
    WriteWorkers& operator=(const WriteWorkers&) = delete;

    // Share i, made when first asked for; while shares are at work only those
    // made before may be asked for.
    WriteShare& share(size_t i);

  private:
    std::deque<WriteShare> shares;  // a deque never moves what it holds
};

struct FormattedBatch::Parts {
    MSFileFormat format = unknown;
    OutFile bytes;        // the records, in every format but mzML
    MgfMarks marks;       // search-style MGF
    MzmlScratch scratch;  // for compressed peaks (cms and mzML)
    // mzML: the spectra formatted, each as one record or several, without
    // what depends on where they land (their indexes and ids).
    std::vector<MzmlRecords> records;
    size_t count = 0;
    bool failed = false;  // mzML: a record could not be made
};
