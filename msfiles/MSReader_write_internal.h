#pragma once
// When the writers spread the records of one write or append over threads.
//
// A batch big enough is formatted in shares on the worker pool, each into its
// own memory buffer, and the buffers then go to the file in order; anything
// smaller, or anything written with a thread budget of 1, is written straight
// through. The bytes are the same either way. Tests change these limits and
// the budget to write the same batches both ways.

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "OutFile.h"

struct BatchWriteLimits {
    // A batch of at least this many spectra, or with at least this many peaks
    // (about 1 MB), is spread; a single spectrum never is.
    size_t minSpectra = 64;
    size_t minPeaks = size_t{1} << 16;
    // A spread batch is formatted in rounds of at most this many peaks, so that
    // the formatted records of a large MSObject are never all held at once.
    size_t roundPeaks = size_t{1} << 22;
    // Plain binary records are little more than a copy of the peaks: spread,
    // the extra pass through memory costs more than the threads save.
    bool spreadBinary = false;
};

// The limits every writer uses; not to be changed while a write runs.
BatchWriteLimits& batchWriteLimits();

// How many rounds have been spread over threads so far, for tests to see that
// a batch really took that way.
size_t spreadRounds();

// The buffers a writer formats its spread batches into, kept from one write to
// the next: growing fresh buffers for every batch of a few MB would cost as
// much as the formatting.
// One share of a spread batch: its records [begin, end) formatted into out,
// with compression scratch of its own.
struct WriteShare {
    size_t begin = 0;
    size_t end = 0;
    OutFile out;
    std::vector<unsigned char> raw;
    std::vector<unsigned char> packed;
    bool failed = false;  // a record could not be formatted, or formatting threw
};

class WriteWorkers {
  public:
    WriteWorkers() = default;
    WriteWorkers(const WriteWorkers&) = delete;
    WriteWorkers& operator=(const WriteWorkers&) = delete;

    // Runs job(0) ... job(n - 1) on the worker pool (the caller taking part)
    // and returns when all have returned. job must not throw.
    void run(size_t n, const std::function<void(size_t)>& job);

    // Share i, made when first asked for; during run() only shares made before
    // it may be asked for.
    WriteShare& share(size_t i);

  private:
    std::deque<WriteShare> shares;  // a deque never moves what it holds
};
