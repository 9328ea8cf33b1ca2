#pragma once
// The one set of worker threads every part of a run shares.
//
// The pool holds at most threads::budget() - 1 threads, started when work is
// first handed to it; the thread that hands work over is the remaining one and
// always takes part. So a run never has more live threads than the budget, and
// with a budget of 1 everything runs on the calling thread and no thread is
// ever started.
//
// Work reaches the pool in three shapes:
//   - Task: one piece of work run in the background; waiting for a task that
//     no thread has taken yet runs it on the waiting thread, so a wait never
//     hangs on work queued behind a busy pool. While another thread is at it,
//     the waiting thread takes on the urgent tasks no thread has taken (the
//     parts of parallel loops), never those that work ahead.
//   - forEach: a loop over [0, n) spread over the caller and the free threads.
//   - Pipeline: pieces cut in order on the consumer's thread, processed on any
//     thread and handed back in the order they were cut.
// No result may depend on which thread ran what; every user keeps its pieces
// apart, so the output is the same for every budget.

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace workers {

// How many threads besides the caller's may work at once: budget() - 1.
unsigned helpers();

// How many pieces of about pieceBytes a stage reading ahead may hold at once:
// two for each thread of the budget, but never more than some 48 MiB of them,
// so that what a run holds does not grow with the number of CPUs.
size_t aheadDepth(size_t pieceBytes);

// How many pool threads are alive now (for tests).
unsigned poolThreads();

// Ends the pool threads above the current budget; called when the budget is
// set (not while work runs).
void fitToBudget();

namespace detail {
struct TaskState;
}

class Task {
  public:
    Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    Task(Task&& o) noexcept : state(std::move(o.state)) {}
    Task& operator=(Task&& o) noexcept;
    // Waits for the task (see wait); what it threw is dropped.
    ~Task();

    // Hands fn to the pool. A task already started must be waited for first.
    void start(std::function<void()> fn);
    // The same for work the caller waits for soon and that holds up the run
    // meanwhile: it goes before every task handed over with start().
    void startUrgent(std::function<void()> fn);
    // Returns when fn has run: at once if it is done, on this thread if no
    // pool thread has taken it, else when its thread is done. Throws again what
    // fn threw. Without a started task, returns at once.
    void wait();
    // Drops the task when no thread has taken it yet, else waits for it; what
    // it threw is dropped.
    void cancel() noexcept;
    // Runs the task on this thread if no thread has taken it yet (what it
    // throws comes out of wait()); false when it was taken already.
    bool runHere();
    // Whether the task has run (or none was started); does not wait.
    bool done() const;
    // Whether a task was started and not waited for.
    bool pending() const { return state != nullptr; }

  private:
    void begin(std::function<void()> fn, bool urgent);

    std::shared_ptr<detail::TaskState> state;
};

// Calls job(i) for every i in [0, n) and returns when all calls have returned.
// The caller and up to min(n, helpers() + 1) - 1 pool threads take indices in
// turn. When a call throws, the calls not yet begun are skipped and the first
// exception is thrown again here once the rest have returned.
void forEach(size_t n, const std::function<void(size_t)>& job);

// Pieces of a stream processed ahead of the consumer, at most `depth` at a
// time. cut(piece) fills the next piece on the consumer's thread and answers
// false when there is none (the piece is then dropped); work(piece) processes
// one on any thread and must not throw. next() hands the pieces out in the
// order they were cut.
template <class Piece>
class Pipeline {
  public:
    using Cut = std::function<bool(Piece&)>;
    using Work = std::function<void(Piece&)>;

    Pipeline(size_t depth, Cut cut, Work work)
        : maxDepth(depth < 1 ? 1 : depth), cutStep(std::move(cut)), workStep(std::move(work)) {}
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    // Waits for every piece still being processed.
    ~Pipeline() { stop(); }

    // The next processed piece, the consumer's until the next call; nullptr
    // when cut has answered false and every piece has been handed out. A cut
    // that throws ends the stream there: the pieces cut before it still come
    // out, then what it threw.
    Piece* next() {
        if (handedOut) {
            slots.pop_front();
            handedOut = false;
        }
        fill();
        if (slots.empty()) {
            if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
            return nullptr;
        }
        Slot& s = *slots.front();
        // While a pool thread is still at the first piece, the consumer takes
        // on the later pieces no thread has taken.
        for (size_t i = 1; i < slots.size() && !s.task.done(); ++i) slots[i]->task.runHere();
        s.task.wait();
        handedOut = true;
        return &s.piece;
    }

    // The most pieces held at once.
    size_t depth() const { return maxDepth; }

    // No more pieces are cut; those in hand are dropped (waited for where a
    // thread is at them).
    void stop() {
        ended = true;
        for (auto& s : slots) s->task.cancel();
        slots.clear();
        handedOut = false;
    }

  private:
    struct Slot {
        Piece piece;
        Task task;
    };

    void fill() {
        while (!ended && slots.size() < maxDepth + (handedOut ? 1 : 0)) {
            auto s = std::make_unique<Slot>();
            bool more = false;
            try {
                more = cutStep(s->piece);
            } catch (...) {
                ended = true;
                thrown = std::current_exception();
                return;
            }
            if (!more) {
                ended = true;
                return;
            }
            Piece* p = &s->piece;
            s->task.start([this, p] { workStep(*p); });
            slots.push_back(std::move(s));
        }
    }

    const size_t maxDepth;
    Cut cutStep;
    Work workStep;
    std::deque<std::unique_ptr<Slot>> slots;
    bool handedOut = false;  // the front slot is the consumer's
    bool ended = false;
    std::exception_ptr thrown;  // by cut, for next() once the pieces in hand are out
};

}  // namespace workers
