// The shared worker pool: every index of a loop exactly once, tasks and
// pipelines whose results do not depend on the budget, never more pool
// threads than the budget allows, and a budget of 1 that keeps everything on
// the calling thread.

#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BudgetScope.h"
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
    workers::Task t;
    t.start([&] { ran = std::this_thread::get_id(); });
    t.wait();
    EXPECT_EQ(ran, std::this_thread::get_id());
    workers::forEach(100, [](size_t) {});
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
        workers::Task t;
        t.start([] { throw std::runtime_error("task"); });
        EXPECT_THROW(t.wait(), std::runtime_error);
        EXPECT_FALSE(t.pending());
    }
}

// A task that loops over its own range while every pool thread is busy, and
// a wait on a task no thread has taken: neither may hang.
TEST(WorkerPool, NestedWorkAndQueuedTasksNeverHang) {
    BudgetScope b(2);
    std::atomic<int> sum{0};
    workers::Task outer;
    outer.start([&] { workers::forEach(100, [&](size_t i) { sum += static_cast<int>(i); }); });
    std::vector<workers::Task> many(20);
    for (auto& t : many) t.start([&] { workers::forEach(10, [&](size_t) { sum += 1; }); });
    for (auto& t : many) t.wait();
    outer.wait();
    EXPECT_EQ(sum.load(), 4950 + 200);
    // A task dropped before any thread took it never runs; one taken is waited for.
    std::atomic<int> ran{0};
    std::vector<workers::Task> dropped(50);
    for (auto& t : dropped) t.start([&] { ran++; });
    for (auto& t : dropped) t.cancel();
    const int after = ran.load();
    EXPECT_LE(after, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ran.load(), after);
}

TEST(WorkerPool, APipelineHandsPiecesOutInOrder) {
    for (unsigned budget : {1u, 2u, 4u}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        BudgetScope b(budget);
        struct Piece {
            int n = 0;
            long square = 0;
        };
        int cut = 0;
        int inHand = 0;
        int most = 0;
        workers::Pipeline<Piece> p(
            3,
            [&](Piece& x) {
                if (cut == 200) return false;
                x.n = cut++;
                most = std::max(most, ++inHand);
                return true;
            },
            [](Piece& x) { x.square = static_cast<long>(x.n) * x.n; });
        for (int i = 0; i < 200; ++i) {
            Piece* x = p.next();
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(x->n, i);
            EXPECT_EQ(x->square, static_cast<long>(i) * i);
            --inHand;
        }
        EXPECT_EQ(p.next(), nullptr);
        EXPECT_LE(most, 4);  // the depth, and the piece the consumer holds
    }
}

TEST(WorkerPool, APipelineWhoseCutThrowsHandsOutWhatCameBefore) {
    BudgetScope b(3);
    int cut = 0;
    workers::Pipeline<int> p(
        4,
        [&](int& x) {
            if (cut == 5) throw std::runtime_error("cut");
            x = cut++;
            return true;
        },
        [](int&) {});
    for (int i = 0; i < 5; ++i) {
        int* x = p.next();
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(*x, i);
    }
    EXPECT_THROW(p.next(), std::runtime_error);
    EXPECT_EQ(p.next(), nullptr);
}

// A thread waiting for a task that another thread runs takes on the parts of
// that task's parallel loop, but not a task that works ahead.
TEST(WorkerPool, AWaiterHelpsWithALoopButNotWithWorkAhead) {
    BudgetScope b(2);
    const auto slow = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    std::mutex mu;
    std::set<std::thread::id> loopThreads;
    std::thread::id aheadThread, outerThread;
    std::atomic<bool> begun{false};
    workers::Task outer;
    outer.start([&] {
        outerThread = std::this_thread::get_id();
        begun = true;
        workers::Task ahead;
        ahead.start([&] { aheadThread = std::this_thread::get_id(); });
        workers::forEach(2, [&](size_t) {
            slow();
            std::lock_guard<std::mutex> lk(mu);
            loopThreads.insert(std::this_thread::get_id());
        });
        ahead.wait();
    });
    while (!begun) std::this_thread::yield();  // the pool's one thread is at it
    outer.wait();
    EXPECT_EQ(loopThreads.size(), 2u);    // this thread took one part
    EXPECT_EQ(aheadThread, outerThread);  // left for the thread that waits for it
}
