#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Messages.h"
#include "ThreadBudget.h"

namespace workers {

namespace detail {

enum Phase { Queued = 0, Running = 1, Done = 2 };

struct ItemAccess {
    static int& phase(Item& i) { return i.phase; }
};

}  // namespace detail

namespace {

using detail::Item;
using detail::ItemAccess;

unsigned helperCount() {
    return threads::budget() - 1;
}

// The queue of items no thread has begun, and the threads that take them.
class Pool {
  public:
    void submit(const std::shared_ptr<Item>& item) {
        {
            std::lock_guard<std::mutex> lk(mu);
            queue.push_back(item);
            if (idle < queue.size() && workers.size() < helperCount()) {
                try {
                    auto stop = std::make_shared<bool>(false);
                    std::thread th([this, stop] { work(*stop); });
                    workers.push_back({std::move(th), std::move(stop)});
                } catch (...) {
                    // No thread to be had: the owner runs the item itself.
                }
            }
        }
        todo.notify_one();
    }

    // Takes the item for this thread if no thread has begun it.
    bool claim(Item& item) {
        std::lock_guard<std::mutex> lk(mu);
        if (ItemAccess::phase(item) != detail::Queued) return false;
        ItemAccess::phase(item) = detail::Running;
        unqueue(item);
        return true;
    }

    bool dropIfQueued(Item& item) {
        std::lock_guard<std::mutex> lk(mu);
        if (ItemAccess::phase(item) != detail::Queued) return false;
        ItemAccess::phase(item) = detail::Done;
        unqueue(item);
        return true;
    }

    void ran(Item& item) {
        {
            std::lock_guard<std::mutex> lk(mu);
            ItemAccess::phase(item) = detail::Done;
        }
        done.notify_all();
    }

    void awaitDone(Item& item) {
        std::unique_lock<std::mutex> lk(mu);
        done.wait(lk, [&] { return ItemAccess::phase(item) == detail::Done; });
    }

    bool isDone(Item& item) {
        std::lock_guard<std::mutex> lk(mu);
        return ItemAccess::phase(item) == detail::Done;
    }

    unsigned threads() {
        std::lock_guard<std::mutex> lk(mu);
        return static_cast<unsigned>(workers.size());
    }

    void fit() {
        const size_t keep = helperCount();
        std::vector<std::thread> leaving;
        {
            std::lock_guard<std::mutex> lk(mu);
            while (workers.size() > keep) {
                *workers.back().stop = true;
                leaving.push_back(std::move(workers.back().thread));
                workers.pop_back();
            }
        }
        todo.notify_all();
        for (std::thread& t : leaving) t.join();
    }

  private:
    // With the lock held: an item its owner runs or drops leaves the queue
    // (where it is, if it was ever handed to the pool).
    void unqueue(const Item& item) {
        for (auto it = queue.end(); it != queue.begin();) {
            --it;
            if (it->get() == &item) {
                queue.erase(it);
                return;
            }
        }
    }

    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> stop;  // under the lock; shared with the thread
    };

    void work(const bool& stop) {
        std::unique_lock<std::mutex> lk(mu);
        for (;;) {
            ++idle;
            todo.wait(lk, [&] { return stop || !queue.empty(); });
            --idle;
            if (stop) return;
            std::shared_ptr<Item> item = std::move(queue.front());
            queue.pop_front();
            ItemAccess::phase(*item) = detail::Running;
            lk.unlock();
            item->execute();
            lk.lock();
            ItemAccess::phase(*item) = detail::Done;
            done.notify_all();
        }
    }

    std::mutex mu;
    std::condition_variable todo;
    std::condition_variable done;
    std::deque<std::shared_ptr<Item>> queue;
    size_t idle = 0;  // workers waiting for an item
    std::vector<Worker> workers;
};

// Never destroyed: a thread still waiting at exit holds nothing.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

namespace detail {

void submit(const std::shared_ptr<Item>& item) {
    if (helperCount() > 0) pool().submit(item);
}

bool runHere(const std::shared_ptr<Item>& item) {
    if (!pool().claim(*item)) return false;
    item->execute();
    pool().ran(*item);
    return true;
}

void finish(const std::shared_ptr<Item>& item) {
    if (!runHere(item)) pool().awaitDone(*item);
}

void drop(const std::shared_ptr<Item>& item) {
    if (!pool().dropIfQueued(*item)) pool().awaitDone(*item);
}

bool isDone(const Item& item) {
    return pool().isDone(const_cast<Item&>(item));
}

bool threaded() {
    return helperCount() > 0;
}

}  // namespace detail

size_t aheadDepth(size_t pieceBytes) {
    // Without pool threads a piece is made the moment it is asked for: one in
    // hand is all there is to hold.
    if (helperCount() == 0) return 1;
    constexpr size_t kAheadBytes = size_t{48} << 20;
    const size_t byThreads = 2 * static_cast<size_t>(threads::budget());
    const size_t byMemory = kAheadBytes / (pieceBytes > 0 ? pieceBytes : 1);
    return std::max<size_t>(2, std::min(byThreads, byMemory));
}

unsigned poolThreads() {
    return pool().threads();
}

void fitToBudget() {
    pool().fit();
}

// ---- forEach ----

namespace {

struct Loop {
    Loop(size_t count, const std::function<void(size_t)>& fn) : n(count), job(fn) {}

    void run() {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n) return;
            try {
                job(i);
            } catch (...) {
                std::lock_guard<std::mutex> lk(thrownMu);
                if (!thrown) thrown = std::current_exception();
                stop.store(true, std::memory_order_relaxed);
            }
        }
    }

    const size_t n;
    const std::function<void(size_t)>& job;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex thrownMu;
    std::exception_ptr thrown;
};

struct LoopPart : Item {
    explicit LoopPart(Loop& l) : loop(l) {}
    void execute() noexcept override { loop.run(); }
    Loop& loop;
};

}  // namespace

void forEach(size_t n, const std::function<void(size_t)>& job) {
    if (n == 0) return;
    Loop loop(n, job);
    const size_t extra = std::min<size_t>(n - 1, helperCount());
    std::vector<std::shared_ptr<Item>> parts;
    try {
        for (size_t k = 0; k < extra; ++k) {
            parts.push_back(std::make_shared<LoopPart>(loop));
            pool().submit(parts.back());
        }
    } catch (...) {
        // Fewer parts: the caller takes what they would have.
    }
    loop.run();
    // A part no thread has begun has nothing left to do.
    for (const auto& p : parts) detail::drop(p);
    if (loop.thrown) std::rethrow_exception(loop.thrown);
}

// ---- ordered queues ----

namespace detail {

struct OrderedCore::State {
    std::mutex mu;
    std::condition_variable changed;                 // a result taken or consumed, a job run
    std::deque<std::shared_ptr<OrderedSlot>> slots;  // in hand, oldest first
    bool handedOut = false;                          // the front is the taker's (next)
    bool consuming = false;                          // a thread is at the consumer
    bool failed = false;
    bool closing = false;
    std::string said;  // of jobs and consumer calls done, not yet said
    std::exception_ptr thrown;
};

void OrderedSlot::execute() noexcept {
    {
        MessageSink sink;
        try {
            runJob();
        } catch (...) {
            thrown = std::current_exception();
        }
        said = sink.take();
    }
    owner->jobRan(*this);
}

OrderedCore::OrderedCore(size_t depth, bool consumer)
    : st(std::make_unique<State>()), maxDepth(depth < 1 ? 1 : depth), consumes(consumer) {}

OrderedCore::~OrderedCore() {
    stop();
}

void OrderedCore::stop() noexcept {
    std::vector<std::shared_ptr<OrderedSlot>> held;
    {
        std::lock_guard<std::mutex> lk(st->mu);
        st->closing = true;
        held.assign(st->slots.begin(), st->slots.end());
    }
    for (const auto& s : held) {
        try {
            drop(s);
        } catch (...) {
        }
    }
    std::unique_lock<std::mutex> lk(st->mu);
    st->changed.wait(lk, [&] { return !st->consuming; });
    st->slots.clear();
}

void OrderedCore::jobRan(OrderedSlot& slot) {
    std::unique_lock<std::mutex> lk(st->mu);
    slot.ran = true;
    if (consumes && !st->closing) consumeReady(lk);
    // Under the lock: once it is let go, a waiter may find the queue done and
    // destroy it.
    st->changed.notify_all();
}

// With the lock held: hands the results whose turn has come to the consumer,
// in order, unless another thread is at it already.
void OrderedCore::consumeReady(std::unique_lock<std::mutex>& lk) {
    if (st->consuming) return;
    st->consuming = true;
    while (!st->slots.empty() && st->slots.front()->ran && !st->closing) {
        std::shared_ptr<OrderedSlot> s = st->slots.front();
        std::string said = std::move(s->said);
        std::exception_ptr thrown = s->thrown;
        bool ok = thrown == nullptr;
        if (!st->failed && ok) {
            lk.unlock();
            {
                MessageSink sink;
                try {
                    ok = s->runConsumer();
                } catch (...) {
                    thrown = std::current_exception();
                    ok = false;
                }
                said += sink.take();
            }
            lk.lock();
        } else if (st->failed) {
            ok = true;  // dropped behind the failure; not a failure of its own
        }
        st->said += said;
        if (!ok) st->failed = true;
        if (thrown && !st->thrown) st->thrown = thrown;
        st->slots.pop_front();
        st->changed.notify_all();
    }
    st->consuming = false;
    st->changed.notify_all();
}

bool OrderedCore::runOneQueued() {
    // The jobs in hand, oldest first, one at a time: the first that no thread
    // has begun runs here. Nothing is copied but the one tried, as this is
    // asked again and again while a feeder or taker waits.
    for (size_t i = 0;; ++i) {
        std::shared_ptr<OrderedSlot> s;
        {
            std::lock_guard<std::mutex> lk(st->mu);
            while (i < st->slots.size() && st->slots[i]->ran) ++i;
            if (i >= st->slots.size()) return false;
            s = st->slots[i];
        }
        if (runHere(s)) return true;
    }
}

void OrderedCore::sayPending() {
    std::string text;
    std::exception_ptr thrown;
    {
        std::lock_guard<std::mutex> lk(st->mu);
        text = std::exchange(st->said, std::string());
        thrown = std::exchange(st->thrown, nullptr);
    }
    if (!text.empty()) sayText(text);
    if (thrown) std::rethrow_exception(thrown);
}

bool OrderedCore::submit(std::shared_ptr<OrderedSlot> slot) {
    slot->owner = this;
    if (consumes) {
        sayPending();
        std::unique_lock<std::mutex> lk(st->mu);
        while (!st->failed && st->slots.size() >= maxDepth) {
            lk.unlock();
            const bool ran = runOneQueued();
            lk.lock();
            if (!ran)
                st->changed.wait(lk, [&] { return st->failed || st->slots.size() < maxDepth; });
        }
        if (st->failed) {
            lk.unlock();
            sayPending();
            return false;
        }
        st->slots.push_back(slot);
    } else {
        std::lock_guard<std::mutex> lk(st->mu);
        st->slots.push_back(slot);
    }
    if (threaded())
        detail::submit(slot);
    else
        runHere(slot);
    if (consumes) sayPending();
    return true;
}

OrderedSlot* OrderedCore::next() {
    std::shared_ptr<OrderedSlot> front;
    {
        std::lock_guard<std::mutex> lk(st->mu);
        if (st->handedOut) {
            st->slots.pop_front();
            st->handedOut = false;
        }
        if (st->slots.empty()) return nullptr;
        front = st->slots.front();
    }
    // While a thread is at the oldest job, this one takes on the later jobs
    // no thread has begun.
    if (!runHere(front)) {
        while (!isDone(*front) && runOneQueued()) {
        }
        detail::finish(front);
    }
    std::string said;
    std::exception_ptr thrown;
    {
        std::lock_guard<std::mutex> lk(st->mu);
        st->handedOut = true;
        said = std::move(front->said);
        thrown = front->thrown;
    }
    if (!said.empty()) sayText(said);
    if (thrown) std::rethrow_exception(thrown);
    return front.get();
}

bool OrderedCore::finish() {
    std::unique_lock<std::mutex> lk(st->mu);
    while (!st->slots.empty() || st->consuming) {
        lk.unlock();
        const bool ran = runOneQueued();
        lk.lock();
        if (!ran)
            st->changed.wait(lk, [&] {
                if (st->slots.empty() && !st->consuming) return true;
                for (const auto& s : st->slots)
                    if (!s->ran) return true;
                return false;
            });
    }
    const bool ok = !st->failed;
    lk.unlock();
    sayPending();
    return ok;
}

bool OrderedCore::failed() {
    std::lock_guard<std::mutex> lk(st->mu);
    return st->failed;
}

size_t OrderedCore::size() {
    std::lock_guard<std::mutex> lk(st->mu);
    return st->slots.size() - (st->handedOut ? 1 : 0);
}

}  // namespace detail

// ---- background work ----

namespace {

struct OneOff : Item {
    void execute() noexcept override {
        try {
            fn();
        } catch (...) {
            thrown = std::current_exception();
        }
        fn = nullptr;  // what it holds goes before the waiter goes on
    }
    std::function<void()> fn;
    std::exception_ptr thrown;
};

}  // namespace

Background background(std::function<void()> fn) {
    auto item = std::make_shared<OneOff>();
    item->fn = std::move(fn);
    Background b;
    b.item = item;
    if (detail::threaded())
        pool().submit(b.item);
    else
        detail::runHere(b.item);
    return b;
}

Background& Background::operator=(Background&& o) noexcept {
    if (this != &o) {
        try {
            wait();
        } catch (...) {
        }
        item = std::move(o.item);
    }
    return *this;
}

Background::~Background() {
    try {
        wait();
    } catch (...) {
    }
}

void Background::wait() {
    if (item == nullptr) return;
    std::shared_ptr<Item> i = std::move(item);
    detail::finish(i);
    if (auto& t = static_cast<OneOff&>(*i).thrown) std::rethrow_exception(t);
}

}  // namespace workers
