// A run never has more live threads than the CPUs it may use: tarvex started
// with an affinity mask of one and of two CPUs on a run large enough for every
// threaded stage (the ZV file and the ms2 file read in chunks, batches written
// in shares, the appender, the release), its threads counted in
// /proc/<pid>/task while it runs.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ThreadBudget.h"

namespace fs = std::filesystem;

namespace {

const fs::path kWork = fs::path(TARVEX_BINARY_DIR) / "tests" / "cli" / "work" / "threads";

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

// Runs tarvex on the first `cpus` CPUs this process may use, sampling its
// thread count until it ends.
Sampled runOn(unsigned cpus, const fs::path& zv, const fs::path& ms2) {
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
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class ThreadCount : public ::testing::Test {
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

TEST_F(ThreadCount, NeverMoreThanTheCpusGiven) {
    const unsigned have = threads::availableCpus();
    for (unsigned cpus : {1u, 2u}) {
        SCOPED_TRACE("cpus " + std::to_string(cpus));
        if (cpus > have) {
            std::printf("only %u CPU(s) here: the run on %u is not checked\n", have, cpus);
            continue;
        }
        const Sampled r = runOn(cpus, kWork / "run.zv", kWork / "run.ms2");
        ASSERT_EQ(r.status, 0);
        // The pool's threads, once started, live until the process ends, so
        // the sampling cannot miss the one a budget of two allows.
        EXPECT_EQ(r.most, static_cast<int>(cpus));
    }
}

}  // namespace
