#pragma once
// The one set of worker threads every part of a run shares.
//
// The pool holds at most threads::budget() - 1 threads, started when work is
// first handed to it; the thread that hands work over is the remaining one and
// always takes part. So a run never has more live threads than the budget, and
// with a budget of 1 everything runs on the calling thread and no thread is
// ever started. Only the pool looks at the budget: its users hand work over
// the same way whatever it is.
//
// Work reaches the pool in two shapes:
//   - forEach: a loop over [0, n) spread over the caller and the free threads.
//   - OrderedQueue: jobs that run on any thread and whose results come out in
//     the order the jobs were handed over, either taken one by one by the
//     thread that hands them over (a read-ahead) or given to a consumer that
//     handles them in that order on whichever thread (a write-behind).
// and a background(fn) for a one-off piece of work waited for later.
// No result may depend on which thread ran what; every user keeps its pieces
// apart, so the output is the same for every budget. A waiter never waits for
// work that no thread has begun: it runs such work itself, so nothing waits on
// a busy pool, and work handed over from inside a job cannot hang.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace workers {

// How many pieces of about pieceBytes a stage reading ahead may hold at once:
// two for each thread of the budget, but never more than some 48 MiB of them,
// so that what a run holds does not grow with the number of CPUs; one without
// pool threads, where each piece is made when it is asked for.
size_t aheadDepth(size_t pieceBytes);

// How many pool threads are alive now (for tests).
unsigned poolThreads();

// Ends the pool threads above the current budget; called when the budget is
// set (not while work runs).
void fitToBudget();

// Calls job(i) for every i in [0, n) and returns when all calls have returned.
// The caller and up to min(n, budget) - 1 pool threads take indices in turn.
// When a call throws, the calls not yet begun are skipped and the first
// exception is thrown again here once the rest have returned.
void forEach(size_t n, const std::function<void(size_t)>& job);

namespace detail {

// One piece of work on the pool's queue. Its phase is the pool's: queued (no
// thread has it), running, done.
class Item {
  public:
    virtual ~Item() = default;
    virtual void execute() noexcept = 0;

  private:
    friend struct ItemAccess;
    int phase = 0;
};

// Hands the item to the pool threads; without any, it stays with its owner,
// who runs it (runHere) when it needs it.
void submit(const std::shared_ptr<Item>& item);
// Runs the item on this thread if no thread has begun it; false otherwise.
bool runHere(const std::shared_ptr<Item>& item);
// Returns when the item has run, running it here if no thread has begun it.
void finish(const std::shared_ptr<Item>& item);
// Drops the item if no thread has begun it, else waits until it has run.
void drop(const std::shared_ptr<Item>& item);
bool isDone(const Item& item);
// Whether the pool has threads to hand work to (else work runs where it is
// handed over).
bool threaded();

class OrderedCore;

// A job of an ordered queue: what it said, what it threw, and whether it has
// run, kept for the results' turn.
class OrderedSlot : public Item {
  public:
    void execute() noexcept override;
    virtual void runJob() = 0;
    virtual bool runConsumer() = 0;

  private:
    friend class OrderedCore;
    OrderedCore* owner = nullptr;
    std::string said;
    std::exception_ptr thrown;
    bool ran = false;  // under the owner's lock
};

// What OrderedQueue does, apart from the type of its results.
class OrderedCore {
  public:
    OrderedCore(size_t depth, bool consumes);
    OrderedCore(const OrderedCore&) = delete;
    OrderedCore& operator=(const OrderedCore&) = delete;
    ~OrderedCore();

    bool submit(std::shared_ptr<OrderedSlot> slot);
    OrderedSlot* next();
    bool finish();
    bool failed();
    size_t size();
    size_t depth() const { return maxDepth; }

  private:
    friend class OrderedSlot;
    void jobRan(OrderedSlot& slot);
    void consumeReady(std::unique_lock<std::mutex>& lk);
    bool runOneQueued();
    void sayPending();
    void stop() noexcept;

    struct State;
    std::unique_ptr<State> st;
    const size_t maxDepth;
    const bool consumes;
};

}  // namespace detail

// Results of jobs in the order the jobs were handed over, with at most
// `depth` results in hand at once (handed over and not yet taken or
// consumed). Each job fills a result of its own; what a job says (sayLine and
// the like) is kept with its result and said on the thread that takes the
// results, in their order, so threads never cut into each other's lines.
//
// Two ways to take the results:
//   - next(): the thread that hands the jobs over takes them one by one; it
//     must take one (next) before handing over more once full().
//   - a consumer given to the constructor: called once per result, in order,
//     one call at a time, on whichever thread finished the result's turn;
//     submit() then waits while the queue is full. A consumer answering false
//     (or a job or consumer throwing) is a failure that sticks: later results
//     are dropped unconsumed and submit() refuses further jobs.
// Without pool threads every job runs (and is consumed) the moment it is
// handed over.
template <class R>
class OrderedQueue {
  public:
    using Job = std::function<void(R&)>;
    using Consumer = std::function<bool(R&)>;

    explicit OrderedQueue(size_t depth) : core(depth, false) {}
    OrderedQueue(size_t depth, Consumer consumer)
        : core(depth, true), consume(std::make_shared<Consumer>(std::move(consumer))) {}
    OrderedQueue(const OrderedQueue&) = delete;
    OrderedQueue& operator=(const OrderedQueue&) = delete;
    // Jobs no thread has begun are dropped; those running are waited for.
    ~OrderedQueue() = default;

    // Hands a job over. With a consumer: waits while the queue is full
    // (running queued jobs meanwhile), says what earlier jobs said, throws
    // what one threw, and answers false, taking nothing, after a failure.
    bool submit(Job job) {
        auto s = std::make_shared<Slot>();
        s->job = std::move(job);
        s->consumer = consume;
        return core.submit(std::move(s));
    }

    // The oldest result not yet taken, waiting for it (or running its job
    // here); its job's lines are said first, and what the job threw is
    // thrown here. nullptr when no job is in hand. The result stays valid
    // until the next call.
    R* next() {
        auto* s = static_cast<Slot*>(core.next());
        return s != nullptr ? &s->result : nullptr;
    }

    // With a consumer: waits until every result handed over is consumed or
    // dropped, says their lines, throws what a job or the consumer threw, and
    // answers whether no failure happened.
    bool finish() { return core.finish(); }
    // Whether a failure has stuck (does not wait).
    bool failed() { return core.failed(); }

    // Results in hand: handed over and not yet taken or consumed.
    size_t size() { return core.size(); }
    bool full() { return core.size() >= core.depth(); }
    size_t depth() const { return core.depth(); }

  private:
    struct Slot : detail::OrderedSlot {
        void runJob() override { job(result); }
        bool runConsumer() override { return (*consumer)(result); }
        Job job;
        std::shared_ptr<Consumer> consumer;
        R result{};
    };

    detail::OrderedCore core;
    std::shared_ptr<Consumer> consume;
};

// A one-off piece of work that runs in the background and is waited for later
// (without pool threads, it runs when handed over).
class Background {
  public:
    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    Background(Background&&) noexcept = default;
    Background& operator=(Background&& o) noexcept;
    // Waits (see wait); what the work threw is dropped.
    ~Background();

    // Returns when the work has run (running it here if no thread has begun
    // it) and throws again what it threw; at once when there is none.
    void wait();
    bool pending() const { return item != nullptr; }

  private:
    friend Background background(std::function<void()> fn);
    std::shared_ptr<detail::Item> item;
};

Background background(std::function<void()> fn);

}  // namespace workers
