#pragma once
// Appends the matcher's full Pos and Neg batches as tasks on the worker pool,
// so that reading and matching go on while a batch is formatted and written.
//
// A batch is formatted in memory as a task while the batches before it are
// still being written; one writing task at a time writes the formatted
// batches in the order they were handed over, so each file sees the same
// bytes, in the same order, as when the caller appends them itself. One batch
// is formatted at a time, and at most kBuffers formatted batches wait to be
// written. What the writers say (a file that cannot be written) is kept and
// printed on the caller's thread when it next waits, so it never cuts into the
// caller's own lines. With a thread budget of 1, every batch is appended at
// once on the caller's thread.

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "MSObject.h"
#include "MSReader.h"
#include "OutFile.h"
#include "WorkerPool.h"

class BatchAppender {
  public:
    BatchAppender();
    BatchAppender(const BatchAppender&) = delete;
    BatchAppender& operator=(const BatchAppender&) = delete;
    // Waits for the batches in hand, printing what the writers said.
    ~BatchAppender();

    // Waits until the batch being formatted is done (and, when kBuffers
    // batches wait to be written, until they are), then has writer append set
    // to fileName and empty it. writer, fileName and set must stay as they
    // are until the next append or wait has returned. False when a batch
    // before failed (this one is then not taken), or when this one failed
    // being appended at once.
    bool append(MSReader& writer, const char* fileName, MSObject& set);

    // Waits for every batch in hand, written; false when one failed.
    bool wait();

    // Whether a batch in hand has failed already; does not wait.
    bool failed();

    // A batch of more peaks than this is appended by the writer in its own
    // rounds, after the batches before it, rather than formatted whole in
    // memory (set it only while no batch is in hand).
    size_t maxFormattedPeaks = size_t{1} << 20;

    static constexpr size_t kBuffers = 3;

  private:
    struct Formatted {
        const char* name = nullptr;
        OutFile bytes;
    };

    // Prints what the tasks said and answers for the batches done; the caller
    // must not be waiting on a format task.
    bool settle();
    // Waits until nothing is being written (the writer's queue is empty).
    void drained();
    // Formats (or appends whole) one batch; on the formatting task.
    bool appendOne(MSReader& writer, const char* fileName, MSObject& set, Formatted& into);
    // Writes the queued batches in order until none is left; the writing task.
    void writeQueued();

    workers::Task task;     // formatting the batch in hand
    workers::Task writing;  // writing the queued batches
    std::vector<Formatted> buffers;
    bool ok = true;                    // of the batches formatted
    std::atomic<bool> failing{false};  // a batch has failed
    std::string said;                  // what the formatting tasks said
    std::exception_ptr thrown;         // to be thrown again on the caller's thread

    std::mutex mu;  // guards the members below
    std::vector<Formatted*> unused;
    std::deque<Formatted*> queued;
    bool writerRunning = false;
    bool writesFailed = false;
    std::string writeSaid;
    std::exception_ptr writeThrown;
};
