// --threads as seen from outside: the tool runs as a child process on a
// generated run while its threads (/proc/<pid>/task) are counted, some thousand
// times a second; the peak is what the budget must bound. Sampling can miss a
// short-lived thread, never invent one, so a peak above the budget is a fault.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kWorkRoot = fs::path(TARVEX_BINARY_DIR) / "tests" / "cli" / "work";

struct Peak {
    int threads = 0;
    int status = -1;
};

// Runs the tool with the given flags on the generated run, standard output to
// /dev/null, and counts its threads until it ends.
Peak runCounting(const fs::path& work, const std::vector<std::string>& flags) {
    std::vector<std::string> args{TARVEX_EXE};
    args.insert(args.end(), flags.begin(), flags.end());
    for (const char* f : {"run.zv", "run.ms2", "pos.ms2", "neg.ms2"})
        args.push_back((work / f).string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    Peak peak;
    pid_t pid = fork();
    if (pid < 0) return peak;
    if (pid == 0) {
        int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0) dup2(fd, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    int st = 0;
    for (;;) {
        pid_t done = waitpid(pid, &st, WNOHANG);
        if (done != 0) break;
        if (DIR* d = opendir(tasks.c_str())) {
            int n = 0;
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
            if (n > peak.threads) peak.threads = n;
        }
        usleep(100);
    }
    peak.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1000;
    return peak;
}

int cpusHere() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

class ThreadBudget : public testing::Test {
  protected:
    // A run of its own for each test, as ctest runs them side by side.
    void SetUp() override {
        if (!fs::exists("/proc/self/task"))
            GTEST_SKIP() << "no /proc/<pid>/task to count threads in";
        work = kWorkRoot / (std::string("threads_") +
                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work);
        fs::create_directories(work);
        const std::string cmd = std::string("'") + TARVEX_SIM_EXE +
                                "' --size small --seed 5 --out '" + (work / "run").string() +
                                "' >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "the simulator did not make the run";
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    fs::path work;
};

// The budget has an effect at all: fewer threads with a smaller one.
TEST_F(ThreadBudget, SmallerBudgetFewerThreads) {
    if (cpusHere() < 4) GTEST_SKIP() << "fewer than 4 CPUs: the default budget is no bigger than 2";
    Peak two = runCounting(work, {"--threads", "2"});
    ASSERT_EQ(two.status, 0);
    // Sampling may miss the short bursts of a busy machine: a few tries.
    Peak all;
    for (int attempt = 0; attempt < 3 && all.threads <= two.threads; attempt++) {
        all = runCounting(work, {});
        ASSERT_EQ(all.status, 0);
    }
    EXPECT_LT(two.threads, all.threads);
}

// The budget bounds every thread of the process, the main thread included
// (in the thread-sanitizer build, all but the sanitizer's own).
TEST_F(ThreadBudget, NoMoreThreadsThanTheBudget) {
#ifdef __SANITIZE_THREAD__
    constexpr int kRuntimeThreads = 1;
#else
    constexpr int kRuntimeThreads = 0;
#endif
    for (unsigned n : {1u, 2u}) {
        SCOPED_TRACE("--threads " + std::to_string(n));
        Peak p = runCounting(work, {"--threads", std::to_string(n)});
        ASSERT_EQ(p.status, 0);
        EXPECT_GE(p.threads, 1);
        EXPECT_LE(p.threads, static_cast<int>(n) + kRuntimeThreads);
    }
}

}  // namespace
