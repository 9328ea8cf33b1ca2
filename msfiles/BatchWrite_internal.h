#pragma once
// When the writers spread the records of one write or append over threads.
//
// A batch big enough is formatted in shares, each on a worker thread of the
// writer into its own memory buffer, and the buffers then go to the file in
// order; anything smaller is written straight through. The bytes are the same
// either way. Tests change these limits to write the same batches both ways.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "OutFile.h"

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

// The threads a writer spreads its batches over, and the buffers they format
// into, kept from one write to the next: starting threads and growing fresh
// buffers for every batch of a few MB would cost as much as the formatting.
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
    ~WriteWorkers();

    // Runs job(0) ... job(n - 1) and returns when all have returned: on the
    // calling thread and on up to threads - 1 workers, started when first
    // needed (as many as the system gives), each taking the next job not yet
    // taken. job must not throw.
    void run(size_t n, unsigned threads, const std::function<void(size_t)>& job);

    // Share i, made when first asked for; during run() only shares made before
    // it may be asked for.
    WriteShare& share(size_t i);

  private:
    void work();

    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    std::deque<WriteShare> shares_;  // a deque never moves what it holds
    const std::function<void(size_t)>* job_ = nullptr;
    size_t next_ = 0;     // the next job not yet taken
    size_t count_ = 0;    // jobs in this round
    size_t running_ = 0;  // jobs taken, not yet returned
    bool stop_ = false;
};
