/*
 * Works out how many threads a run may use and keeps the answer in one atomic. The first budget()
 * call to find it unset measures the CPUs, and later calls reuse that number. setBudget() stores
 * before it shrinks the pool, because the pool reads its new size back through budget().
 */
#include "ThreadBudget.h"

#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "WorkerPool.h"

namespace threads {

namespace {

// 0 means not settled, so after setBudget(0) the next budget() measures again.
std::atomic<unsigned> chosen{0};

unsigned affinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

// The CPUs a cgroup v2 ("max" or "<quota> <period>") or v1 quota allows, or 0
// where none is set or none can be read.
unsigned quotaCpus() {
    double quota = -1, period = -1;
    if (FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
        char q[32] = {};
        if (std::fscanf(f, "%31s %lf", q, &period) == 2 && std::strcmp(q, "max") != 0)
            quota = std::strtod(q, nullptr);
        std::fclose(f);
    } else {
        FILE* fq = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "r");
        FILE* fp = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_period_us", "r");
        if (fq != nullptr && fp != nullptr) {
            if (std::fscanf(fq, "%lf", &quota) != 1) quota = -1;
            if (std::fscanf(fp, "%lf", &period) != 1) period = -1;
        }
        if (fq != nullptr) std::fclose(fq);
        if (fp != nullptr) std::fclose(fp);
    }
    // A v1 quota of -1 (no limit) and a failed read both end here.
    if (!(quota > 0) || !(period > 0)) return 0;
    // Rounded up: 150000 over 100000 gives 2, and half a CPU gives 1.
    const double cpus = std::ceil(quota / period);
    return cpus < 1 ? 1 : cpus > 65536 ? 65536 : static_cast<unsigned>(cpus);
}

}  // namespace

unsigned availableCpus() {
    unsigned n = affinityCpus();
    const unsigned q = quotaCpus();
    if (q > 0 && q < n) n = q;
    return n;
}

unsigned budget() {
    unsigned n = chosen.load(std::memory_order_relaxed);
    if (n == 0) {
        n = availableCpus();
        unsigned expected = 0;
        // When another thread stored a number first, the exchange fails and loads it into
        // expected, so both return the same value.
        if (!chosen.compare_exchange_strong(expected, n)) n = expected;
    }
    return n;
}

void setBudget(unsigned n) {
    chosen.store(n, std::memory_order_relaxed);
    workers::fitToBudget();
}

}  // namespace threads
