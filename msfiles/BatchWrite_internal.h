#pragma once
// When the writers spread the records of one write or append over threads.
//
// A batch big enough is formatted in shares, each on its own thread into its own
// memory buffer, and the buffers then go to the file in order; anything smaller
// is written straight through. The bytes are the same either way. Tests change
// these limits to write the same batches both ways.

#include <cstddef>

struct BatchWriteLimits {
    // A batch of at least this many spectra, or with at least this many peaks
    // (about 1 MB), is spread; a single spectrum never is.
    size_t minSpectra = 64;
    size_t minPeaks = size_t{1} << 16;
    // Threads for a spread batch; 0 is the hardware's count, at most 8.
    unsigned threads = 0;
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
