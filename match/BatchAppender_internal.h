#pragma once
// Appends the matcher's full Pos and Neg batches as a task on the worker pool,
// so that reading and matching go on while a batch is formatted and written.
//
// One batch is in hand at a time and batches are appended in the order they
// were handed over, so each file sees the same appends, in the same order, as
// when the caller appends them itself. What the writer says (a file that
// cannot be written) is kept and printed on the caller's thread when it next
// waits, so it never cuts into the caller's own lines. With a thread budget of
// 1, every batch is appended at once on the caller's thread.

#include <atomic>
#include <exception>
#include <string>

#include "MSObject.h"
#include "MSReader.h"
#include "WorkerPool.h"

class BatchAppender {
  public:
    BatchAppender() = default;
    BatchAppender(const BatchAppender&) = delete;
    BatchAppender& operator=(const BatchAppender&) = delete;
    // Waits for the batch in hand, printing what the writer said.
    ~BatchAppender();

    // Waits for the batch in hand, then has writer append set to fileName and
    // empty it. writer, fileName and set must stay as they are until the next
    // append or wait has returned. False when the batch waited for failed (this
    // one is then not taken), or when this one failed being appended at once.
    bool append(MSReader& writer, const char* fileName, MSObject& set);

    // Waits for the batch in hand; false when it failed.
    bool wait();

    // Whether the batch in hand has failed already; does not wait.
    bool failed();

  private:
    // Prints what the writer said and answers for the batch done.
    bool settle();

    workers::Task task;                // the batch in hand
    bool ok = true;                    // of the last batch done
    std::atomic<bool> failing{false};  // a batch has failed
    std::string said;                  // what the writer said doing it
    std::exception_ptr thrown;         // what it threw, to be thrown again on the caller's thread
};
