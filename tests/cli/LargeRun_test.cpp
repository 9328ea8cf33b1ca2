// tarvex as a process on a run large enough for every threaded stage (the ZV
// file and the ms2 file read in chunks, batches written in shares, the
// appender, the release):
// - it never has more live threads than the CPUs it may use: started with an
//   affinity mask of one and of two CPUs, its threads are counted in
//   /proc/<pid>/task while it runs;
// - with too little memory for the store it ends with one line on standard
//   error and status 1, not with an abort.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ThreadBudget.h"

namespace fs = std::filesystem;

namespace {

// One folder for each test process: ctest runs the tests of this file side by side.
const fs::path kWork = fs::path(TARVEX_BINARY_DIR) / "tests" / "cli" / "work" /
                       ("large-run-" + std::to_string(::getpid()));

// Threads of the sanitizer's own in the thread-sanitizer build.
#ifdef __SANITIZE_THREAD__
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

int liveThreads(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    int n = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    return n;
}

struct Sampled {
    int status = -1;
    int most = 0;  // the most threads seen at once
};

// Runs tarvex on the first `cpus` CPUs this process may use (and, unless 0,
// with at most `memoryLimit` bytes of address space), sampling its thread
// count until it ends; standard error goes to `err`.
Sampled runOn(unsigned cpus, const fs::path& zv, const fs::path& ms2, rlim_t memoryLimit = 0,
              const fs::path& err = "/dev/null") {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    Sampled r;
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return r;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
        if (CPU_ISSET(c, &mine)) {
            CPU_SET(c, &set);
            ++taken;
        }
    }
    const std::string pos = (kWork / "pos.ms2").string();
    const std::string neg = (kWork / "neg.ms2").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
        if (std::freopen(err.c_str(), "w", stderr) == nullptr) ::_exit(126);
        const rlimit lim{memoryLimit, memoryLimit};
        if (memoryLimit != 0 && ::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(126);
        ::execl(TARVEX_EXE, TARVEX_EXE, zv.c_str(), ms2.c_str(), pos.c_str(), neg.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return r;
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0) return r;
        const int n = liveThreads(pid);
        if (n > r.most) r.most = n;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return r;
}

class LargeRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fs::remove_all(kWork);
        fs::create_directories(kWork);
        // About 18 MB of ZV lines and 16 MB of ms2: both above the sizes from
        // which they are read in chunks.
        const std::string cmd = std::string(TARVEX_SIM_EXE) +
                                " --peptides 5000 --spectra 8000 --ms1 2000 --minutes 40"
                                " --peaks 120 --seed 3 --format ms2 --out '" +
                                (kWork / "run").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(kWork); }
};

TEST_F(LargeRun, NeverMoreThanTheCpusGiven) {
    const unsigned have = threads::availableCpus();
    for (unsigned cpus : {1u, 2u}) {
        SCOPED_TRACE("cpus " + std::to_string(cpus));
        if (cpus > have) {
            std::printf("only %u CPU(s) here: the run on %u is not checked\n", have, cpus);
            continue;
        }
        const Sampled r = runOn(cpus, kWork / "run.zv", kWork / "run.ms2");
        ASSERT_EQ(r.status, 0);
        // Never more than the CPUs given (and the sanitizer's own thread,
        // which it may start late or not at all). The pool's threads, once
        // started, live until the process ends, so the sampling cannot miss
        // the one a budget of two allows.
        EXPECT_LE(r.most, static_cast<int>(cpus) + kRuntimeThreads);
        EXPECT_GE(r.most, static_cast<int>(cpus));
    }
}

TEST_F(LargeRun, NoMemoryForTheStoreEndsWithOneLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#else
    // The program alone runs the example in 20 MB of address space; this run's
    // ZV scans (18 MB of lines) and the buffers of its reading need more than
    // the 24 MB given here.
    const fs::path err = kWork / "stderr.txt";
    const Sampled r = runOn(1, kWork / "run.zv", kWork / "run.ms2", rlim_t{24} << 20, err);
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text.str(), "tarvex: out of memory\n");
#endif
}

}  // namespace
