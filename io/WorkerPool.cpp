#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Messages.h"
#include "ThreadBudget.h"

namespace workers {

namespace detail {

struct TaskState {
    enum class Phase { Queued, Running, Done };
    std::function<void()> fn;
    Phase phase = Phase::Queued;  // under the pool's lock
    bool urgent = false;          // waited for soon (startUrgent)
    std::exception_ptr thrown;
};

}  // namespace detail

namespace {

using detail::TaskState;
using Phase = TaskState::Phase;

void runTask(TaskState& t) {
    try {
        t.fn();
    } catch (...) {
        t.thrown = std::current_exception();
    }
    t.fn = nullptr;  // what it holds goes before the waiter goes on
}

class Pool {
  public:
    // A task that is waited for at once goes before the tasks that work ahead.
    void submit(const std::shared_ptr<TaskState>& t, bool urgent) {
        bool wakeWaiters = false;
        {
            std::lock_guard<std::mutex> lk(mu);
            t->urgent = urgent;
            if (urgent)
                queue.push_front(t);
            else
                queue.push_back(t);
            wakeWaiters = urgent && waiting > 0;
            if (idle < queue.size() && workers.size() < helpers()) {
                try {
                    auto stop = std::make_shared<bool>(false);
                    std::thread th([this, stop] { work(*stop); });
                    workers.push_back({std::move(th), std::move(stop)});
                } catch (...) {
                    // No thread to be had: the waiter runs the task itself.
                }
            }
        }
        todo.notify_one();
        // A thread waiting for a task that another thread is at takes this on.
        if (wakeWaiters) done.notify_all();
    }

    // Returns when t is done: a task no thread has taken yet is run here
    // (rather than waited for behind the pool), or dropped when !run. While
    // another thread is at t, this one takes on the urgent tasks no thread has
    // taken (the parts of a parallel loop, most likely t's own), but never
    // the work that reads ahead, which could hold it up long after t is done.
    void finish(TaskState& t, bool run) {
        std::unique_lock<std::mutex> lk(mu);
        if (t.phase != Phase::Queued) {
            while (t.phase != Phase::Done) {
                if (queue.empty() || !queue.front()->urgent) {
                    ++waiting;
                    done.wait(lk, [&] {
                        return t.phase == Phase::Done || (!queue.empty() && queue.front()->urgent);
                    });
                    --waiting;
                    continue;
                }
                const MessageSinkPause asAnyThread;
                runFront(lk);
            }
            return;
        }
        t.phase = run ? Phase::Running : Phase::Done;
        unqueue(t);
        lk.unlock();
        if (run)
            runTask(t);
        else
            t.fn = nullptr;
    }

    bool runHere(TaskState& t) {
        {
            std::lock_guard<std::mutex> lk(mu);
            if (t.phase != Phase::Queued) return false;
            t.phase = Phase::Running;
            unqueue(t);
        }
        runTask(t);
        std::lock_guard<std::mutex> lk(mu);
        t.phase = Phase::Done;
        return true;
    }

    bool isDone(const TaskState& t) {
        std::lock_guard<std::mutex> lk(mu);
        return t.phase == Phase::Done;
    }

    unsigned threads() {
        std::lock_guard<std::mutex> lk(mu);
        return static_cast<unsigned>(workers.size());
    }

    void fit() {
        const size_t keep = helpers();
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
    // With the lock held: takes a task its waiter runs or drops off the queue
    // (where it is, if it was ever handed to the pool).
    void unqueue(const TaskState& t) {
        for (auto it = queue.end(); it != queue.begin();) {
            --it;
            if (it->get() == &t) {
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
            runFront(lk);
        }
    }

    // With the lock held (by lk) and a task queued: runs the first one, the
    // lock let go meanwhile.
    void runFront(std::unique_lock<std::mutex>& lk) {
        std::shared_ptr<TaskState> t = std::move(queue.front());
        queue.pop_front();
        t->phase = Phase::Running;
        lk.unlock();
        runTask(*t);
        lk.lock();
        t->phase = Phase::Done;
        done.notify_all();
    }

    std::mutex mu;
    std::condition_variable todo;
    std::condition_variable done;
    std::deque<std::shared_ptr<TaskState>> queue;  // the tasks no thread has taken
    size_t idle = 0;                               // workers waiting for a task
    size_t waiting = 0;                            // threads in finish() waiting for a task
    std::vector<Worker> workers;
};

// Never destroyed: a thread still waiting at exit holds nothing.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

size_t aheadDepth(size_t pieceBytes) {
    constexpr size_t kAheadBytes = size_t{48} << 20;
    const size_t byThreads = 2 * static_cast<size_t>(threads::budget());
    const size_t byMemory = kAheadBytes / (pieceBytes > 0 ? pieceBytes : 1);
    return std::max<size_t>(2, std::min(byThreads, byMemory));
}

unsigned helpers() {
    return threads::budget() - 1;
}

unsigned poolThreads() {
    return pool().threads();
}

void fitToBudget() {
    pool().fit();
}

Task& Task::operator=(Task&& o) noexcept {
    if (this != &o) {
        try {
            wait();
        } catch (...) {
        }
        state = std::move(o.state);
    }
    return *this;
}

Task::~Task() {
    try {
        wait();
    } catch (...) {
    }
}

void Task::start(std::function<void()> fn) {
    begin(std::move(fn), false);
}

void Task::startUrgent(std::function<void()> fn) {
    begin(std::move(fn), true);
}

void Task::begin(std::function<void()> fn, bool urgent) {
    auto s = std::make_shared<TaskState>();
    s->fn = std::move(fn);
    // Without helpers the task waits, queued nowhere, to be run by wait().
    if (helpers() > 0) pool().submit(s, urgent);
    state = std::move(s);
}

void Task::wait() {
    if (state == nullptr) return;
    std::shared_ptr<TaskState> s = std::move(state);
    pool().finish(*s, true);
    if (s->thrown) std::rethrow_exception(s->thrown);
}

void Task::cancel() noexcept {
    if (state == nullptr) return;
    std::shared_ptr<TaskState> s = std::move(state);
    pool().finish(*s, false);
}

bool Task::runHere() {
    return state != nullptr && pool().runHere(*state);
}

bool Task::done() const {
    return state == nullptr || pool().isDone(*state);
}

void forEach(size_t n, const std::function<void(size_t)>& job) {
    if (n == 0) return;
    const size_t extra = std::min<size_t>(n - 1, helpers());
    if (extra == 0) {
        for (size_t i = 0; i < n; ++i) job(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex thrownMu;
    std::exception_ptr thrown;
    const auto loop = [&] {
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
    };
    {
        std::vector<Task> tasks;
        try {
            tasks.resize(extra);
            for (Task& t : tasks) t.startUrgent(loop);
        } catch (...) {
            // Fewer helpers: the caller takes what they would have.
        }
        loop();
        for (Task& t : tasks) t.wait();
    }
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace workers
