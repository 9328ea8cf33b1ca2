#pragma once
// Appends the matcher's full Pos and Neg batches on a thread of its own, so that
// reading and matching go on while a batch is formatted and written.
//
// One batch is in hand at a time and batches are appended in the order they
// were handed over, so each file sees the same appends, in the same order, as
// when the caller appends them itself. What the writer says (a file that
// cannot be written) is kept and printed on the caller's thread when it next
// waits, so it never cuts into the caller's own lines. When no thread can be
// had, every batch is appended at once on the caller's thread.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "MSObject.h"
#include "MSReader.h"

class BatchAppender {
  public:
    BatchAppender();
    BatchAppender(const BatchAppender&) = delete;
    BatchAppender& operator=(const BatchAppender&) = delete;
    // Waits for the batch in hand (printing what the writer said) and ends the thread.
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
    void work();
    // With mu held: prints what the writer said and answers for the batch done.
    bool settle();

    std::mutex mu;
    std::condition_variable cv;
    std::thread thread;
    bool haveThread = false;
    bool stop = false;
    bool busy = false;  // a batch is in hand
    MSReader* writer = nullptr;
    const char* fileName = nullptr;
    MSObject* set = nullptr;
    bool ok = true;                    // of the last batch done
    std::atomic<bool> failing{false};  // a batch has failed
    std::string said;                  // what the writer said doing it
    std::exception_ptr thrown;         // what it threw, to be thrown again on the caller's thread
};
