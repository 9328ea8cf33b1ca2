#pragma once
// Appends the matcher's full Pos and Neg batches as tasks on the worker pool,
// so that reading and matching go on while a batch is formatted and written.
//
// A batch is formatted in memory while the batch before it is still being
// written, and the batches are written in the order they were handed over, so
// each file sees the same bytes, in the same order, as when the caller appends
// them itself. One batch is formatted at a time and at most one is being
// written. What the writers say (a file that cannot be written) is kept and
// printed on the caller's thread when it next waits, so it never cuts into the
// caller's own lines. With a thread budget of 1, every batch is appended at
// once on the caller's thread.

#include <atomic>
#include <cstddef>
#include <exception>
#include <string>

#include "MSObject.h"
#include "MSReader.h"
#include "OutFile.h"
#include "WorkerPool.h"

class BatchAppender {
  public:
    BatchAppender() = default;
    BatchAppender(const BatchAppender&) = delete;
    BatchAppender& operator=(const BatchAppender&) = delete;
    // Waits for the batches in hand, printing what the writers said.
    ~BatchAppender();

    // Waits until the batch being formatted is done, then has writer append
    // set to fileName and empty it. writer, fileName and set must stay as they
    // are until the next append or wait has returned. False when a batch
    // before failed (this one is then not taken), or when this one failed
    // being appended at once.
    bool append(MSReader& writer, const char* fileName, MSObject& set);

    // Waits for every batch in hand, written; false when one failed.
    bool wait();

    // Whether a batch in hand has failed already; does not wait.
    bool failed();

    // A batch of more peaks than this is appended by the writer in its own
    // rounds rather than formatted whole in memory (set it only while no batch
    // is in hand).
    size_t maxFormattedPeaks = size_t{1} << 22;

  private:
    // The batch formatted last: its bytes while they are written.
    struct Formatted {
        const char* name = nullptr;
        OutFile bytes;
    };

    // Prints what the writers said and answers for the batches done.
    bool settle();
    // On the formatting task: waits for the batch being written and takes
    // what its writer said; false when it failed.
    bool written();
    // Formats (or appends whole) one batch; on the formatting task.
    bool appendOne(MSReader& writer, const char* fileName, MSObject& set);

    workers::Task task;      // formatting the batch in hand
    workers::Task writing;   // writing the batch before it
    Formatted formatted[2];  // in turn: one written while the other fills
    int nextFormatted = 0;
    bool ok = true;                    // of the batches done
    std::atomic<bool> failing{false};  // a batch has failed
    std::string said;                  // what the writers said
    std::string writeSaid;             // what the batch being written said
    bool writeOk = true;               // of the batch being written
    std::exception_ptr thrown;         // to be thrown again on the caller's thread
};
