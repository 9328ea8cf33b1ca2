// The shared worker pool: every index of a loop exactly once, tasks and
// pipelines whose results do not depend on the budget, never more pool
// threads than the budget allows, and a budget of 1 that keeps everything on
// the calling thread.

#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BudgetScope.h"
#include "Messages.h"
#include "ThreadBudget.h"

using testsupport::BudgetScope;

TEST(WorkerPool, ForEachRunsEveryIndexOnceWithinTheBudget) {
    for (unsigned budget : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        BudgetScope b(budget);
        for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
            std::vector<std::atomic<int>> seen(n);
            std::mutex mu;
            std::set<std::thread::id> ids;
            workers::forEach(n, [&](size_t i) {
                seen[i].fetch_add(1);
                std::lock_guard<std::mutex> lk(mu);
                ids.insert(std::this_thread::get_id());
            });
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
            EXPECT_LE(ids.size(), budget);
            if (budget == 1 && n > 0) {
                EXPECT_EQ(*ids.begin(), std::this_thread::get_id());
            }
            EXPECT_LE(workers::poolThreads(), budget - 1);
        }
    }
}

TEST(WorkerPool, ABudgetOfOneStartsNoThread) {
    BudgetScope b(1);
    EXPECT_EQ(workers::poolThreads(), 0u);
    std::thread::id ran;
    workers::Background t = workers::background([&] { ran = std::this_thread::get_id(); });
    t.wait();
    EXPECT_EQ(ran, std::this_thread::get_id());
    workers::forEach(100, [](size_t) {});
    std::set<std::thread::id> jobs;
    workers::OrderedQueue<int> q(2, [&](int&) {
        jobs.insert(std::this_thread::get_id());
        return true;
    });
    for (int i = 0; i < 10; ++i) q.submit([&](int&) { jobs.insert(std::this_thread::get_id()); });
    EXPECT_TRUE(q.finish());
    EXPECT_EQ(jobs, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(workers::poolThreads(), 0u);
}

TEST(WorkerPool, LoweringTheBudgetEndsThreads) {
    {
        BudgetScope b(4);
        workers::forEach(64, [](size_t) { std::this_thread::yield(); });
        EXPECT_LE(workers::poolThreads(), 3u);
        threads::setBudget(2);
        EXPECT_LE(workers::poolThreads(), 1u);
    }
}

TEST(WorkerPool, WhatAJobThrowsComesBack) {
    for (unsigned budget : {1u, 3u}) {
        BudgetScope b(budget);
        EXPECT_THROW(workers::forEach(50,
                                      [](size_t i) {
                                          if (i == 17) throw std::runtime_error("job");
                                      }),
                     std::runtime_error);
        workers::Background t = workers::background([] { throw std::runtime_error("task"); });
        EXPECT_THROW(t.wait(), std::runtime_error);
        EXPECT_FALSE(t.pending());
    }
}

// Results come out in the order the jobs went in, whichever thread ran them,
// with each job's lines said as its result is taken; at most `depth` results
// are ever in hand.
TEST(WorkerPool, AnOrderedQueueHandsResultsOutInOrder) {
    for (unsigned budget : {1u, 2u, 4u}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        BudgetScope b(budget);
        workers::OrderedQueue<long> q(3);
        int taken = 0;
        std::string said;
        {
            MessageSink sink;
            for (int i = 0; i < 200; ++i) {
                if (q.full()) {
                    long* r = q.next();
                    ASSERT_NE(r, nullptr);
                    EXPECT_EQ(*r, static_cast<long>(taken) * taken);
                    ++taken;
                }
                EXPECT_LT(q.size(), q.depth());
                q.submit([i](long& r) {
                    if (i % 50 == 0) sayLine("job " + std::to_string(i));
                    r = static_cast<long>(i) * i;
                });
            }
            while (long* r = q.next()) {
                EXPECT_EQ(*r, static_cast<long>(taken) * taken);
                ++taken;
            }
            said = sink.take();
        }
        EXPECT_EQ(taken, 200);
        EXPECT_EQ(said, "job 0\njob 50\njob 100\njob 150\n");
    }
}

// A write-behind: the consumer sees every result once, in order, one call at
// a time; submit waits while the queue is full; the first failure sticks,
// drops what came after it and refuses further jobs; lines come out on the
// thread that hands the jobs over.
TEST(WorkerPool, AConsumedQueueKeepsOrderAndItsFirstFailure) {
    for (unsigned budget : {1u, 2u, 5u}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        BudgetScope b(budget);
        std::vector<int> seen;
        std::atomic<int> inConsumer{0};
        bool overlapped = false;
        const int failAt = 120;
        workers::OrderedQueue<int> q(4, [&](int& r) {
            if (inConsumer.fetch_add(1) != 0) overlapped = true;
            seen.push_back(r);
            if (r == failAt) sayLine("cannot take " + std::to_string(r));
            inConsumer.fetch_sub(1);
            return r != failAt;
        });
        std::string said;
        int refused = 0;
        {
            MessageSink sink;
            for (int i = 0; i < 300; ++i) {
                if (!q.submit([i](int& r) {
                        if (i % 7 == 0) std::this_thread::yield();
                        r = i;
                    }))
                    ++refused;
                EXPECT_LE(q.size(), q.depth());
            }
            EXPECT_FALSE(q.finish());
            said = sink.take();
        }
        EXPECT_FALSE(overlapped);
        EXPECT_TRUE(q.failed());
        ASSERT_EQ(seen.size(), static_cast<size_t>(failAt + 1));
        for (int i = 0; i <= failAt; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
        EXPECT_GE(refused, 300 - failAt - 1 - static_cast<int>(q.depth()));
        EXPECT_EQ(said, "cannot take 120\n");
    }
}

// A queue goes as soon as finish() has returned, while the threads whose
// results another thread consumed may still be on their way out of it:
// nothing of the queue may be touched then (the sanitizers see it).
TEST(WorkerPool, AConsumedQueueMayGoOnceFinished) {
    BudgetScope b(8);
    for (int round = 0; round < 4000; ++round) {
        auto q = std::make_unique<workers::OrderedQueue<int>>(8, [](int&) { return true; });
        for (int i = 0; i < 8; ++i) q->submit([i](int& r) { r = i; });
        EXPECT_TRUE(q->finish());
        q.reset();
    }
}

TEST(WorkerPool, WhatAQueuedJobThrowsComesBackInItsTurn) {
    for (unsigned budget : {1u, 3u}) {
        BudgetScope b(budget);
        workers::OrderedQueue<int> pulled(4);
        for (int i = 0; i < 4; ++i)
            pulled.submit([i](int& r) {
                if (i == 2) throw std::runtime_error("job");
                r = i;
            });
        EXPECT_EQ(*pulled.next(), 0);
        EXPECT_EQ(*pulled.next(), 1);
        EXPECT_THROW(pulled.next(), std::runtime_error);
        EXPECT_EQ(*pulled.next(), 3);
        EXPECT_EQ(pulled.next(), nullptr);

        int consumed = 0;
        workers::OrderedQueue<int> written(2, [&](int&) { return ++consumed > 0; });
        EXPECT_THROW(
            {
                written.submit([](int&) {});
                written.submit([](int&) { throw std::runtime_error("format"); });
                for (int i = 0; i < 10; ++i) written.submit([](int&) {});
                written.finish();
            },
            std::runtime_error);
        EXPECT_EQ(consumed, 1);
        EXPECT_TRUE(written.failed());
    }
}

// Jobs that hand work to the pool themselves, a queue dropped with jobs no
// thread has begun, and background work: nothing hangs, nothing runs twice.
TEST(WorkerPool, NestedQueuesAndDroppedJobsNeverHang) {
    BudgetScope b(2);
    std::atomic<int> sum{0};
    {
        workers::OrderedQueue<int> q(8, [&](int& r) {
            sum += r;
            return true;
        });
        for (int i = 0; i < 40; ++i)
            q.submit([&](int& r) {
                workers::forEach(10, [&](size_t k) { sum += static_cast<int>(k); });
                r = 1;
            });
        EXPECT_TRUE(q.finish());
    }
    EXPECT_EQ(sum.load(), 40 * (45 + 1));
    std::atomic<int> ran{0};
    {
        workers::OrderedQueue<int> dropped(50);
        for (int i = 0; i < 50; ++i) dropped.submit([&](int&) { ran++; });
    }
    const int after = ran.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ran.load(), after);
    std::atomic<bool> done{false};
    workers::Background bg = workers::background([&] { done = true; });
    bg.wait();
    EXPECT_TRUE(done.load());
    workers::Background bad = workers::background([] { throw std::runtime_error("bg"); });
    EXPECT_THROW(bad.wait(), std::runtime_error);
}
