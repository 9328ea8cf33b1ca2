// Fault scenarios of whole runs of the tarvex program. Each case names the
// inputs and the condition (an output that is an input under another name, a
// signal at a point of the run, an output removed meanwhile, a cut or
// unreadable input) and checks the exit status, the message, which files are
// left under their final names, that no temporary is left (but after SIGKILL),
// and that no input changed.

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "../GzipBytes.h"
#include "BudgetScope.h"
#include "StagedOutputs.h"
#include "robust_support.h"

using robust::kZV;
using robust::Scratch;

namespace {

// Spectra of which the first matches robust::kZV's peptide.
std::string spectra(int from, int to) {
    std::string s;
    for (int i = from; i <= to; i++)
        s += "S\t" + std::to_string(i) + "\t" + std::to_string(i) +
             (i == 1 ? "\t500.7673\n" : "\t900.0000\n") + "I\tRTime\t10.5\n100.0 10.0\n";
    return s;
}

const std::string kData = "H\tCreationDate\tnow\n" + spectra(1, 3);
const char kOld[] = "an older file of this name\n";
const char kStatistics[] = " scans had no visible parental distribution.";

struct RunResult {
    int status = -1;  // exit status, or 128 + the signal that killed it
    bool killed = false;
    std::string out;
    std::string err;
};

// Runs tarvex in folder dir (argument names are relative to it); `during` runs
// in the test while tarvex does, with its process id.
RunResult runIn(const std::string& dir, const std::vector<std::string>& args,
                const std::function<void(pid_t)>& during = {}, rlim_t fileLimit = RLIM_INFINITY,
                const char* stdinFile = "/dev/null") {
    std::string out = dir + "/../stdout.txt", err = dir + "/../stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int i = ::open(stdinFile, O_RDONLY);
        if (o < 0 || e < 0 || i < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || dup2(i, 0) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        if (fileLimit != RLIM_INFINITY) {
            struct rlimit rl = {fileLimit, fileLimit};
            std::signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TARVEX_PROGRAM));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARVEX_PROGRAM, argv.data());
        _exit(127);
    }
    RunResult r;
    if (pid < 0) return r;
    if (during) during(pid);
    int w = 0;
    if (waitpid(pid, &w, 0) != pid) return r;
    if (WIFEXITED(w)) r.status = WEXITSTATUS(w);
    if (WIFSIGNALED(w)) {
        r.killed = true;
        r.status = 128 + WTERMSIG(w);
    }
    r.out = robust::readBytes(out);
    r.err = robust::readBytes(err);
    return r;
}

// Sends sig to the run until it has ended (at most some 10 s), leaving it to be
// reaped. Once is enough for the program itself; a sanitizer's runtime may
// hold a signal back until its next intercepted call, which a read waiting on
// a FIFO never makes, so the signal is sent again now and then.
void signalUntilEnded(pid_t pid, int sig) {
    kill(pid, sig);
    for (int i = 1; i <= 100; i++) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (i % 10 == 0) kill(pid, sig);
    }
}

bool isTemporary(const std::string& name) {
    return name.rfind(".tarvex-tmp-", 0) == 0;
}

// A run's lock beside an output, or a replaced file it keeps while committing.
bool isRunsOwn(const std::string& name) {
    return name.rfind(".tarvex-lock-", 0) == 0 || name.rfind(".tarvex-old-", 0) == 0;
}

// The names in dir: temporaries and the run's other files apart.
struct Listing {
    std::vector<std::string> finals;
    std::vector<std::string> temps;
    std::vector<std::string> own;
};

Listing list(const std::string& dir) {
    Listing l;
    for (const std::string& n : robust::folderEntries(dir))
        (isTemporary(n) ? l.temps : isRunsOwn(n) ? l.own : l.finals).push_back(n);
    return l;
}

// Waits (at most 10 s) until tarvex has made `count` temporaries in dir, each
// at least minSize bytes long and one at least bigOne.
bool waitForTemporaries(const std::string& dir, size_t count, size_t minSize = 0,
                        size_t bigOne = 0) {
    for (int i = 0; i < 2000; i++) {
        size_t n = 0;
        bool big = bigOne == 0;
        for (const std::string& t : list(dir).temps) {
            struct stat st;
            if (stat((dir + "/" + t).c_str(), &st) != 0) continue;
            auto size = static_cast<size_t>(st.st_size);
            if (size >= minSize) n++;
            if (size >= bigOne) big = true;
        }
        if (n >= count && big) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool isRegular(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A run folder holding in.zv and in.ms2, and the contents of every file there
// before the run, to tell what changed.
class RunFolder {
  public:
    RunFolder() {
        runDir = scratch.path("run");
        mkdir(runDir.c_str(), 0755);
        put("in.zv", kZV);
        put("in.ms2", kData);
    }
    bool ok() const { return scratch.ok(); }
    const std::string& dir() const { return runDir; }
    std::string path(const std::string& n) const { return runDir + "/" + n; }
    void put(const std::string& n, const std::string& bytes) { robust::writeBytes(path(n), bytes); }
    // Remembers what every file holds now.
    void snapshot() {
        before.clear();
        names = list(runDir).finals;
        // A FIFO is not read here: it would be emptied, or never end.
        for (const std::string& n : names)
            if (isRegular(path(n))) before[n] = robust::readBytes(path(n));
    }
    // Every file of the snapshot still holds what it did; no other final name.
    void expectUnchanged(const std::string& where) const {
        for (const auto& [n, bytes] : before)
            EXPECT_EQ(robust::readBytes(path(n)), bytes) << where << ": " << n << " changed";
        EXPECT_EQ(list(runDir).finals, names) << where;
    }

  private:
    Scratch scratch;
    std::string runDir;
    std::vector<std::string> names;
    std::map<std::string, std::string> before;
};

// How many times the file at path is opened, by any process, while `run`
// runs: the kernel's notices of the file's opens. The kernel folds a notice
// into the one before it when the two are alike and unread, so reads and
// closes are watched too: an open after a read or a close of the file is then
// a notice of its own (-1 when the queue overflowed).
int opensDuring(const std::string& path, const std::function<void()>& run) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    if (inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE) < 0) {
        ::close(fd);
        return -1;
    }
    run();
    int opens = 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if ((e->mask & IN_Q_OVERFLOW) != 0) opens = -1;
            if ((e->mask & IN_OPEN) != 0 && opens >= 0) opens++;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(fd);
    return opens;
}

// Runs tarvex in dir with `input` on its standard input through a pipe,
// written by a thread: the first `firstPart` bytes, a pause, then the rest.
RunResult runFromPipe(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& input, size_t firstPart = 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    std::thread feeder([&] {
        for (size_t at = 0; at < input.size();) {
            size_t part = at == 0 && firstPart > 0 ? firstPart : input.size() - at;
            ssize_t n = write(fds[1], input.data() + at, part);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
            if (at == firstPart) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(fds[1]);
    });
    std::string fdName = "/dev/fd/" + std::to_string(fds[0]);
    RunResult r = runIn(dir, args, {}, RLIM_INFINITY, fdName.c_str());
    feeder.join();
    ::close(fds[0]);
    return r;
}

// Runs tarvex in dir with args while a thread writes `bytes` into a FIFO
// made at fifo (and removed after). With no bytes, the FIFO is opened and
// closed again only when openWhenEmpty is set.
RunResult runFeedingFifo(const std::string& dir, const std::string& fifo, const std::string& bytes,
                         const std::vector<std::string>& args, bool openWhenEmpty) {
    std::remove(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0644) != 0) return {};
    std::thread writer([&] {
        if (bytes.empty() && !openWhenEmpty) return;
        int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    RunResult r = runIn(dir, args);
    writer.join();
    std::remove(fifo.c_str());
    return r;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
}

}  // namespace

// An output that is an input, or the other output, under another name: by a
// ./ path, a symbolic link or a hard link. Refused with one line before
// anything is read or written.
TEST(FaultScenarios, OutputThatIsAnInputOrTheOtherOutput) {
    struct Pair {
        const char* out;    // "report", "pos" or "neg"
        const char* other;  // the file it aliases: "zv", "data", "pos" or "neg"
    };
    const Pair pairs[] = {{"report", "zv"},  {"report", "data"}, {"report", "pos"},
                          {"report", "neg"}, {"pos", "zv"},      {"pos", "data"},
                          {"neg", "zv"},     {"neg", "data"},    {"neg", "pos"}};
    const std::map<std::string, std::string> file = {
        {"zv", "in.zv"}, {"data", "in.ms2"}, {"pos", "pos.ms2"}, {"neg", "neg.ms2"}};
    for (const Pair& p : pairs) {
        for (const char* alias : {"dot", "symlink", "hardlink"}) {
            std::string where = std::string(p.out) + " as " + p.other + " by " + alias;
            RunFolder f;
            ASSERT_TRUE(f.ok());
            // Outputs of an earlier run are there: destroying them is a fault too.
            f.put("pos.ms2", kOld);
            f.put("neg.ms2", kOld);
            const std::string target = file.at(p.other);
            std::string name;
            if (std::string(alias) == "dot") {
                name = "./" + target;
            } else {
                name = std::string("alias.") + (std::string(p.out) == "report" ? "tsv" : "ms2");
                int rc = std::string(alias) == "symlink"
                             ? symlink(target.c_str(), f.path(name).c_str())
                             : link(f.path(target).c_str(), f.path(name).c_str());
                ASSERT_EQ(rc, 0) << where;
            }
            std::map<std::string, std::string> args = file;
            std::vector<std::string> argv;
            if (std::string(p.out) == "report") {
                argv = {"-o", name};
            } else {
                args[p.out] = name;
            }
            for (const char* k : {"zv", "data", "pos", "neg"}) argv.push_back(args[k]);
            f.snapshot();
            RunResult r = runIn(f.dir(), argv);
            EXPECT_EQ(r.status, 1) << where << "\n" << r.out;
            EXPECT_EQ(robust::linesContaining(r.out, "nothing done"), 1) << where << "\n" << r.out;
            EXPECT_EQ(r.out.find("Persistent PIDs"), std::string::npos) << where << "\n" << r.out;
            f.expectUnchanged(where);
            EXPECT_TRUE(list(f.dir()).temps.empty()) << where;
        }
    }
}

// An output's format comes from the name given: a name that is only a format's
// suffix is that format, and a symbolic link is written through (its target
// made when it dangles, as a shell's redirection makes it) in the format of the
// link's own name, never of its target's.
TEST(FaultScenarios, OutputFormatFromTheNameGiven) {
    struct Case {
        const char* pos;
        const char* linkTo;  // the link's target, or null for a plain name
        int status;
        const char* written;  // the file that holds the Pos spectra afterwards
        bool binary;
    };
    const Case cases[] = {
        {"bms2", nullptr, 0, "bms2", true},
        {"cms2", nullptr, 0, "cms2", true},
        {"BMS2", nullptr, 0, "BMS2", true},
        {"p.ms2", "t.txt", 0, "t.txt", false},
        {"p.ms2", "gone.ms2", 0, "gone.ms2", false},
        {"p.bms2", "sub/gone", 0, "sub/gone", true},
        {"p.txt", "real.ms2", 254, "real.ms2", false},
    };
    for (const Case& c : cases) {
        std::string where = std::string(c.pos) + (c.linkTo ? std::string(" -> ") + c.linkTo : "");
        RunFolder f;
        ASSERT_TRUE(f.ok());
        mkdir(f.path("sub").c_str(), 0755);
        if (c.linkTo != nullptr) {
            if (c.status != 0) f.put(c.linkTo, kOld);
            ASSERT_EQ(symlink(c.linkTo, f.path(c.pos).c_str()), 0) << where;
        }
        RunResult r = runIn(f.dir(), {"in.zv", "in.ms2", c.pos, "neg.ms2"});
        EXPECT_EQ(r.status, c.status) << where << "\n" << r.out;
        const std::string bytes = robust::readBytes(f.path(c.written));
        if (c.status != 0) {
            EXPECT_EQ(bytes, kOld) << where;
        } else if (c.binary) {
            EXPECT_FALSE(bytes.empty()) << where;
            EXPECT_NE(bytes.rfind("H\t", 0), 0u) << where;
        } else {
            EXPECT_EQ(bytes.rfind("H\t", 0), 0u) << where;
            EXPECT_NE(bytes.find("S\t"), std::string::npos) << where;
        }
        struct stat st;
        if (c.linkTo != nullptr) {
            EXPECT_TRUE(lstat(f.path(c.pos).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << where;
        }
        EXPECT_TRUE(list(f.dir()).temps.empty()) << where;
        EXPECT_TRUE(list(f.path("sub")).temps.empty()) << where;
    }
}

// An output folder that is missing: said before the ZV file is read (here it
// does not exist, which would say so), nothing created.
TEST(FaultScenarios, OutputFolderCheckedFirst) {
    for (const char* which : {"report", "pos", "neg"}) {
        RunFolder f;
        ASSERT_TRUE(f.ok());
        std::vector<std::string> argv;
        std::string missing =
            std::string("no-folder/") + which + (which[0] == 'r' ? ".tsv" : ".ms2");
        if (which[0] == 'r') argv = {"-o", missing};
        argv.push_back("absent.zv");
        argv.push_back("in.ms2");
        argv.push_back(which[0] == 'p' ? missing : "pos.ms2");
        argv.push_back(which[0] == 'n' ? missing : "neg.ms2");
        f.snapshot();
        RunResult r = runIn(f.dir(), argv);
        EXPECT_EQ(r.status, 1) << which;
        EXPECT_EQ(r.out, "Tarvex, v1.24, Nov 5, 2009\nCannot write to " + missing + "\n") << which;
        f.expectUnchanged(which);
        EXPECT_TRUE(list(f.dir()).temps.empty()) << which;
    }
}

namespace {

// The ways a run is interrupted: a signal while the ZV file is read (from a
// FIFO that gives nothing), or while spectra are read (from a FIFO that has
// given some, enough for batches to have been appended or not).
enum class Point { ReadingZV, AfterFirstSpectra, AfterBatches };

const char* pointName(Point p) {
    switch (p) {
        case Point::ReadingZV:
            return "reading the ZV file";
        case Point::AfterFirstSpectra:
            return "after the first spectra";
        default:
            return "after appended batches";
    }
}

}  // namespace

// Each handled signal at each point removes the temporaries and ends with
// 128 + the signal; SIGKILL leaves temporaries only. The files of an earlier
// run under the final names stay as they were, or stay absent.
TEST(FaultScenarios, KilledRunsLeaveNoFinalOutput) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        for (Point point : {Point::ReadingZV, Point::AfterFirstSpectra, Point::AfterBatches}) {
            for (bool older : {false, true}) {
                std::string where = std::string(strsignal(sig)) + ", " + pointName(point) +
                                    (older ? ", older outputs" : "");
                RunFolder f;
                ASSERT_TRUE(f.ok());
                if (older) {
                    f.put("pos.ms2", kOld);
                    f.put("neg.ms2", kOld);
                    f.put("report.tsv", kOld);
                }
                std::string fifo = point == Point::ReadingZV ? "in.zv" : "in.ms2";
                std::remove(f.path(fifo).c_str());
                ASSERT_EQ(mkfifo(f.path(fifo).c_str(), 0644), 0);
                // Read and written by the test: opening it never blocks, and it
                // stays open, so tarvex waits for more.
                int fd = ::open(f.path(fifo).c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                if (point != Point::ReadingZV) {
                    std::string data = "H\tCreationDate\tnow\n" +
                                       spectra(1, point == Point::AfterBatches ? 1100 : 3);
                    ASSERT_EQ(write(fd, data.data(), data.size()),
                              static_cast<ssize_t>(data.size()));
                }
                f.snapshot();
                bool reached = false;
                RunResult r =
                    runIn(f.dir(), {"-o", "report.tsv", "in.zv", "in.ms2", "pos.ms2", "neg.ms2"},
                          [&](pid_t pid) {
                              // Empty while the ZV file is read; the report and
                              // both headers written once spectra are read.
                              reached = point == Point::ReadingZV
                                            ? waitForTemporaries(f.dir(), 3)
                                            : waitForTemporaries(
                                                  f.dir(), 3, 1,
                                                  point == Point::AfterBatches ? 10000 : 0);
                              if (point != Point::ReadingZV)
                                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                              signalUntilEnded(pid, sig);
                          });
                ::close(fd);
                EXPECT_TRUE(reached) << where;
                EXPECT_EQ(r.status, 128 + sig) << where << "\n" << r.out;
                EXPECT_EQ(r.killed, sig == SIGKILL) << where;
                EXPECT_EQ(r.out.find(kStatistics), std::string::npos) << where;
                f.expectUnchanged(where);
                Listing l = list(f.dir());
                if (sig == SIGKILL) {
                    EXPECT_EQ(l.temps.size(), 3u) << where << ": " << joined(l.temps);
                    EXPECT_EQ(l.own.size(), 3u) << where << ": " << joined(l.own);
                    // The next run of the same outputs takes the locks and
                    // removes what the killed one left.
                    std::remove(f.path(fifo).c_str());
                    f.put(fifo, point == Point::ReadingZV ? kZV : kData);
                    RunResult again = runIn(
                        f.dir(), {"-o", "report.tsv", "in.zv", "in.ms2", "pos.ms2", "neg.ms2"});
                    EXPECT_EQ(again.status, 0) << where << "\n" << again.out;
                    l = list(f.dir());
                }
                EXPECT_TRUE(l.temps.empty()) << where << ": " << joined(l.temps);
                EXPECT_TRUE(l.own.empty()) << where << ": " << joined(l.own);
            }
        }
    }
}

namespace {

// Runs tarvex on a ZV file that is a FIFO the test holds open, so the run waits
// while reading it; `meanwhile` runs once its outputs are staged (its pid
// given), then the ZV file is fed and closed and the run goes on to its end.
RunResult runHeldAtZV(RunFolder& f, const std::vector<std::string>& args, size_t temporaries,
                      const std::function<void(pid_t)>& meanwhile) {
    std::remove(f.path("in.zv").c_str());
    RunResult r;
    if (mkfifo(f.path("in.zv").c_str(), 0644) != 0) return r;
    int fd = ::open(f.path("in.zv").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return r;
    r = runIn(f.dir(), args, [&](pid_t pid) {
        if (waitForTemporaries(f.dir(), temporaries)) meanwhile(pid);
        ssize_t n = write(fd, kZV, sizeof kZV - 1);
        (void)n;
        ::close(fd);
    });
    return r;
}

// Sets or clears a file's immutable flag; false where the file system or the
// user cannot.
bool setImmutable(const std::string& path, bool on) {
    std::string cmd = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

// The commit of a run's outputs, as a hostile user or a shared cluster meets
// it: a temporary swapped for a link is never written through; final names
// change all or none; a second run on the same outputs refuses at once; a
// long name, a FIFO and an output's mode are kept.
TEST(FaultScenarios, TemporarySwappedForALinkIsNotWrittenThrough) {
    RunFolder f;
    ASSERT_TRUE(f.ok());
    f.put("victim.txt", kOld);
    RunResult r = runHeldAtZV(f, {"in.zv", "in.ms2", "pos.ms2", "neg.ms2"}, 2, [&](pid_t) {
        for (const std::string& t : list(f.dir()).temps) {
            if (t.find("pos.ms2") == std::string::npos) continue;
            std::remove(f.path(t).c_str());
            EXPECT_EQ(symlink("victim.txt", f.path(t).c_str()), 0);
        }
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(robust::linesContaining(r.out, "was removed or replaced while being written"), 1)
        << r.out;
    EXPECT_EQ(robust::readBytes(f.path("victim.txt")), kOld);
    EXPECT_FALSE(isRegular(f.path("pos.ms2")));
    EXPECT_FALSE(isRegular(f.path("neg.ms2")));
}

TEST(FaultScenarios, FinalNamesChangeAllOrNone) {
    struct Case {
        const char* what;
        const char* neg;     // the Neg output's name
        const char* frozen;  // made immutable while the run waits
    };
    const Case cases[] = {
        {"neg file immutable", "neg.ms2", "neg.ms2"},
        {"neg folder immutable", "sub/neg.ms2", "sub"},
    };
    for (const Case& c : cases) {
        RunFolder f;
        ASSERT_TRUE(f.ok());
        mkdir(f.path("sub").c_str(), 0755);
        f.put("pos.ms2", kOld);
        f.put(c.neg, kOld);
        if (!setImmutable(f.path(c.neg), true)) GTEST_SKIP() << "chattr +i is not available here";
        setImmutable(f.path(c.neg), false);
        bool frozen = false;
        RunResult r = runHeldAtZV(f, {"in.zv", "in.ms2", "pos.ms2", c.neg}, 1,
                                  [&](pid_t) { frozen = setImmutable(f.path(c.frozen), true); });
        setImmutable(f.path(c.frozen), false);
        EXPECT_TRUE(frozen) << c.what;
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_EQ(robust::linesContaining(r.out, std::string("Cannot write to ") + c.neg), 1)
            << c.what << "\n"
            << r.out;
        EXPECT_EQ(robust::readBytes(f.path("pos.ms2")), kOld) << c.what;
        EXPECT_EQ(robust::readBytes(f.path(c.neg)), kOld) << c.what;
        // A folder that takes no change keeps what the run made in it.
        for (const char* dir : {"", "sub"}) {
            if (std::string(c.frozen) == dir) continue;
            Listing l = list(f.path(dir));
            EXPECT_TRUE(l.temps.empty()) << c.what << ": " << joined(l.temps);
            EXPECT_TRUE(l.own.empty()) << c.what << ": " << joined(l.own);
        }
    }
}

TEST(FaultScenarios, ASecondRunOnTheSameOutputsRefuses) {
    RunFolder f;
    ASSERT_TRUE(f.ok());
    f.put("other.zv", kZV);
    RunResult second;
    pid_t first = 0;
    RunResult r = runHeldAtZV(f, {"in.zv", "in.ms2", "pos.ms2", "neg.ms2"}, 2, [&](pid_t pid) {
        first = pid;
        second = runIn(f.dir(), {"other.zv", "in.ms2", "elsewhere.ms2", "neg.ms2"});
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_EQ(robust::linesContaining(second.out,
                                      "Output file neg.ms2 is being written by "
                                      "another run (process " +
                                          std::to_string(first) + "); nothing done."),
              1)
        << second.out;
    EXPECT_EQ(second.out.find("Persistent PIDs"), std::string::npos) << second.out;
    EXPECT_FALSE(isRegular(f.path("elsewhere.ms2")));
    EXPECT_TRUE(isRegular(f.path("neg.ms2")));
    Listing l = list(f.dir());
    EXPECT_TRUE(l.temps.empty()) << joined(l.temps);
    EXPECT_TRUE(l.own.empty()) << joined(l.own);
}

// A FIFO as Neg file is opened once: its reader gets the whole file as one
// stream, ended when the run ends (it used to see the end after the header and
// leave, and the run then blocked for ever).
TEST(FaultScenarios, AFifoOutputIsOneStream) {
    RunFolder f;
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(runIn(f.dir(), {"in.zv", "in.ms2", "pos.ms2", "neg.mgf"}).status, 0);
    const std::string want = robust::readBytes(f.path("neg.mgf"));
    std::remove(f.path("neg.mgf").c_str());
    ASSERT_EQ(mkfifo(f.path("neg.mgf").c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] {
        int fd = ::open(f.path("neg.mgf").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        ::close(fd);
    });
    RunResult r = runIn(f.dir(), {"in.zv", "in.ms2", "pos.ms2", "neg.mgf"});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(got, want);
}

TEST(FaultScenarios, LongNamesAndModesAreKept) {
    RunFolder f;
    ASSERT_TRUE(f.ok());
    // The longest name a folder takes, less nothing: the temporary's name
    // would be longer.
    const std::string longName = std::string(NAME_MAX - 4, 'p') + ".ms2";
    f.put("neg.ms2", kOld);
    ASSERT_EQ(chmod(f.path("neg.ms2").c_str(), 0600), 0);
    RunResult r = runIn(f.dir(), {"in.zv", "in.ms2", longName, "neg.ms2"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isRegular(f.path(longName)));
    struct stat st;
    ASSERT_EQ(stat(f.path("neg.ms2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(robust::readBytes(f.path("neg.ms2")), kOld);
    Listing l = list(f.dir());
    EXPECT_TRUE(l.temps.empty()) << joined(l.temps);
    EXPECT_TRUE(l.own.empty()) << joined(l.own);
}

// An output taken away or replaced while the run goes on fails it: nothing
// under a final name, no temporary left.
TEST(FaultScenarios, OutputRemovedOrReplacedMidRun) {
    for (bool replace : {false, true}) {
        for (const char* which : {"pos", "neg"}) {
            std::string where = std::string(which) + (replace ? " replaced" : " removed");
            RunFolder f;
            ASSERT_TRUE(f.ok());
            std::remove(f.path("in.ms2").c_str());
            ASSERT_EQ(mkfifo(f.path("in.ms2").c_str(), 0644), 0);
            int fd = ::open(f.path("in.ms2").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::string first = "H\tCreationDate\tnow\n" + spectra(1, 3);
            ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
            f.snapshot();
            RunResult r = runIn(f.dir(), {"in.zv", "in.ms2", "pos.ms2", "neg.ms2"}, [&](pid_t) {
                if (!waitForTemporaries(f.dir(), 2, 1)) return;  // both headers written
                for (const std::string& t : list(f.dir()).temps) {
                    if (t.find(std::string("-") + which + ".ms2") == std::string::npos) continue;
                    if (replace) {
                        f.put("other", "another file\n");
                        std::rename(f.path("other").c_str(), f.path(t).c_str());
                    } else {
                        std::remove(f.path(t).c_str());
                    }
                }
                // The rest, with batches to append, then the end of the data.
                std::string rest = spectra(4, 1200);
                (void)!write(fd, rest.data(), rest.size());
                ::close(fd);
                fd = -1;
            });
            if (fd >= 0) ::close(fd);
            EXPECT_EQ(r.status, 1) << where << "\n" << r.out;
            EXPECT_EQ(robust::linesContaining(r.out, std::string("Output file ") + which +
                                                         ".ms2 was removed or replaced"),
                      1)
                << where << "\n"
                << r.out;
            f.expectUnchanged(where);
            EXPECT_TRUE(list(f.dir()).temps.empty()) << where;
        }
    }
}

// A file size limit reached while Neg is appended: the older outputs stay.
TEST(FaultScenarios, FullDiskKeepsOlderOutputs) {
    RunFolder f;
    ASSERT_TRUE(f.ok());
    f.put("in.ms2", "H\tCreationDate\tnow\n" + spectra(1, 3000));
    f.put("pos.ms2", kOld);
    f.put("neg.ms2", kOld);
    f.snapshot();
    RunResult r = runIn(f.dir(), {"in.zv", "in.ms2", "pos.ms2", "neg.ms2"}, {}, 20 * 1024);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(robust::linesContaining(r.out, "Cannot write to neg.ms2"), 1) << r.out;
    f.expectUnchanged("full disk");
    EXPECT_TRUE(list(f.dir()).temps.empty());
}

// Inputs with something wrong in them, as the ZV or the data file.
TEST(FaultScenarios, DamagedOrUnreadableInputs) {
    struct Case {
        const char* what;
        const char* zvName;
        std::string zv;
        const char* dataName;
        std::string data;
        int status;
        const char* stdoutLine;  // a line of standard output, or null
        const char* stderrLine;  // a line of standard error, or null
        bool outputs;            // Pos and Neg under their final names
    };
    std::string cr = kData;
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    std::string crZV = kZV;
    std::replace(crZV.begin(), crZV.end(), '\n', '\r');
    std::string binary(3000, '\0');
    for (size_t i = 0; i < binary.size(); i++) binary[i] = static_cast<char>(i * 7);
    auto gzipBytes = [](const std::string& text) {
        std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    const Case cases[] = {
        {"data cut inside its last line", "in.zv", kZV, "in.ms2", kData.substr(0, kData.size() - 3),
         0, nullptr, "in.ms2 does not end with a line end; its last line may be cut short", true},
        {"ZV cut inside its last line", "in.zv", std::string(kZV).substr(0, sizeof kZV - 3),
         "in.ms2", kData, 0, nullptr,
         "in.zv does not end with a line end; its last line may be cut short", true},
        {"data with carriage returns only", "in.zv", kZV, "in.ms2", cr, 0,
         "1 scans had a single parental distribution.", nullptr, true},
        {"ZV with carriage returns only", "in.zv", crZV, "in.ms2", kData, 0,
         "1 scans had a single parental distribution.", nullptr, true},
        {"the data file as the ZV file", "in.zv", kData, "in.ms2", kData, 1,
         "No scan with a peptide line could be read from in.zv", nullptr, false},
        {"NUL bytes as the ZV file", "in.zv", std::string(100, '\0'), "in.ms2", kData, 1,
         "No scan with a peptide line could be read from in.zv", nullptr, false},
        {"mzXML named .ms2", "in.zv", kZV, "in.ms2",
         "<?xml version=\"1.0\"?>\n<mzXML><msRun></msRun></mzXML>\n", 1,
         "Matching MS/MS...0No header line or spectrum could be read from in.ms2: its content is "
         "XML, not text",
         nullptr, false},
        {"binary named .ms2", "in.zv", kZV, "in.ms2", binary, 1,
         "Matching MS/MS...0No header line or spectrum could be read from in.ms2: its content is "
         "binary, not text",
         nullptr, false},
        {"nothing but blank and D lines", "in.zv", kZV, "in.ms2", "\n\nD\tnote\n", 1,
         "Matching MS/MS...0No header line or spectrum could be read from in.ms2", nullptr, false},
        {"gzip ZV cut inside its last line", "in.zv.gz",
         gzipBytes(std::string(kZV).substr(0, sizeof kZV - 3)), "in.ms2", kData, 0, nullptr,
         "in.zv.gz does not end with a line end; its last line may be cut short", true},
        {"gzip ZV with carriage returns only", "in.zv.gz", gzipBytes(crZV), "in.ms2", kData, 0,
         "1 scans had a single parental distribution.", nullptr, true},
        // Judged by its content, as the empty file it holds.
        {"gzip of an empty ZV", "in.zv.gz", gzipBytes(""), "in.ms2", kData, 0,
         "0 scans had a single parental distribution.", nullptr, true},
        {"gzip of NUL bytes as the ZV file", "in.zv.gz", gzipBytes(std::string(100, '\0')),
         "in.ms2", kData, 1, "No scan with a peptide line could be read from in.zv.gz", nullptr,
         false},
    };
    for (const Case& c : cases) {
        RunFolder f;
        ASSERT_TRUE(f.ok());
        f.put(c.zvName, c.zv);
        f.put(c.dataName, c.data);
        f.snapshot();
        RunResult r = runIn(f.dir(), {c.zvName, c.dataName, "pos.ms2", "neg.ms2"});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        if (c.stdoutLine != nullptr) {
            EXPECT_EQ(robust::linesContaining(r.out, c.stdoutLine), 1) << c.what << "\n" << r.out;
        }
        if (c.stderrLine != nullptr) {
            EXPECT_EQ(r.err, std::string(c.stderrLine) + "\n") << c.what;
        }
        Listing l = list(f.dir());
        bool have = std::find(l.finals.begin(), l.finals.end(), "pos.ms2") != l.finals.end() &&
                    std::find(l.finals.begin(), l.finals.end(), "neg.ms2") != l.finals.end();
        EXPECT_EQ(have, c.outputs) << c.what;
        EXPECT_TRUE(l.temps.empty()) << c.what;
        EXPECT_EQ(robust::readBytes(f.path(c.zvName)), c.zv) << c.what;
        EXPECT_EQ(robust::readBytes(f.path(c.dataName)), c.data) << c.what;
    }
}

// A data file that shrinks while it is read: the reader sees the end before
// the size the file had when opened and says so; reading stops as at damage.
TEST(FaultScenarios, DataShrinkingWhileRead) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    std::string file = sc.path("in.ms2");
    std::string data = "H\tCreationDate\tnow\n" + spectra(1, 20000);
    robust::writeBytes(file, data);
    robust::StdoutCapture cap(sc.path("stdout.txt"));
    MSReader r;
    Spectrum s;
    ASSERT_TRUE(r.readFile(file.c_str(), s));
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(data.size() / 2)), 0);
    int n = 1;
    while (n < 100000) {
        r.readFile(nullptr, s);
        if (s.getScanNumber() <= 0) break;
        n++;
    }
    std::string printed = cap.text();
    EXPECT_LT(n, 20000);
    EXPECT_EQ(r.lastReadEnd(), ReadEnd::Damaged);
    EXPECT_EQ(printed,
              "Cannot read " + file + ": the file ended before the size it had when opened\n");
}

// A spectrum with more peaks than the limit stops reading with one line naming
// the file and the scan, in each input format (the XML formats also when read
// ahead on worker threads); one at the limit is read whole.
TEST(FaultScenarios, PeakLimit) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    MSReadOptions small;
    small.peakLimit = 1000;
    for (int peaks : {1000, 1001}) {
        std::vector<Peak_T> list;
        std::vector<std::pair<float, float>> pairs;
        for (int i = 0; i < peaks; i++) {
            list.push_back({100.0 + i, 1.0f});
            pairs.emplace_back(100.0f + static_cast<float>(i), 1.0f);
        }
        std::string text = "H\tCreationDate\tnow\nS\t1\t1\t500.5\n";
        for (int i = 0; i < peaks; i++) text += std::to_string(100 + i) + ".0 1.0\n";
        text += "S\t2\t2\t600.5\n100.0 1.0\n";
        robust::BinBuilder bin(3, 3);
        bin.add({7, 500.5, 10.0f, {}, {}, list});
        bin.add({8, 600.5, 10.0f, {}, {}, {{100.0, 1.0f}}});
        robust::BinBuilder cms(4, 3);
        cms.add({7, 500.5, 10.0f, {}, {}, list});
        cms.add({8, 600.5, 10.0f, {}, {}, {{100.0, 1.0f}}});
        const std::vector<robust::XmlScan> scans = {
            {7, 2, "PT600S", "500.5", std::to_string(peaks), pairs},
            {8, 2, "PT610S", "600.5", "1", {{100.0f, 1.0f}}}};
        const std::string mzData = robust::mzdata({{7, list}, {8, {{100.0, 1.0f}}}});
        struct Form {
            const char* what;
            const char* name;
            std::string bytes;
            int scan;
            bool xml;  // the message goes to standard error, in the XML reader's words
            bool ahead;
        };
        const Form forms[] = {
            {"ms2", "in.ms2", text, 1, false, false},
            {"bms2", "in.bms2", bin.bytes(), 7, false, false},
            {"cms2", "in.cms2", cms.bytes(), 7, false, false},
            {"mzXML", "in.mzXML", robust::mzxml(scans), 7, true, false},
            {"mzXML indexed by one pass", "in.mzXML", robust::mzxml(scans, 0), 7, true, false},
            {"mzXML read ahead", "in.mzXML", robust::mzxml(scans), 7, true, true},
            {"mzData", "in.mzData", mzData, 7, true, false},
            {"mzData read ahead", "in.mzData", mzData, 7, true, true}};
        for (const Form& f : forms) {
            std::string where = std::string(f.what) + ", " + std::to_string(peaks) + " peaks";
            std::string path = sc.path(f.name);
            robust::writeBytes(path, f.bytes);
            MSReadOptions opt = small;
            if (f.ahead) opt.xmlAheadFrom = 0;
            robust::ReadOutcome o;
            {
                testsupport::BudgetScope threads(f.ahead ? 4 : 0);
                o = robust::readAll(sc, path, opt);
            }
            EXPECT_EQ(o.piecesReadAhead > 0, f.ahead) << where;
            if (peaks == 1000) {
                ASSERT_EQ(o.spectra.size(), 2u) << where << o.printed << o.errors;
                EXPECT_EQ(o.spectra[0].size(), 1000) << where;
                EXPECT_EQ(o.end, ReadEnd::CleanEnd) << where;
                continue;
            }
            EXPECT_EQ(o.spectra.size(), 0u) << where;
            EXPECT_EQ(o.end, ReadEnd::Damaged) << where;
            const std::string scan = std::to_string(f.scan);
            if (f.xml) {
                EXPECT_EQ(o.errors, "ERROR: Failure reading input file " + path + ": scan " + scan +
                                        ": more than 1000 peaks\n")
                    << where;
            } else {
                EXPECT_EQ(o.printed,
                          "Cannot read " + path + ": scan " + scan + " has more than 1000 peaks\n")
                    << where;
            }
        }
    }
}

// At the default limit a spectrum of ten million peaks is read whole.
TEST(FaultScenarios, TenMillionPeaksAreReadWhole) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const int n = 10000000;
    std::vector<Peak_T> list(static_cast<size_t>(n), Peak_T{500.0, 1.0f});
    robust::BinBuilder bin(3, 3);
    bin.add({1, 500.5, 10.0f, {}, {}, list});
    list.clear();
    list.shrink_to_fit();
    std::string path = sc.path("big.bms2");
    robust::writeBytes(path, bin.bytes());
    bin.bytes().clear();
    bin.bytes().shrink_to_fit();
    MSReader r;
    Spectrum s;
    ASSERT_TRUE(r.readFile(path.c_str(), s));
    EXPECT_EQ(s.size(), n);
    EXPECT_EQ(r.lastReadEnd(), ReadEnd::None);
}

// The data file as a FIFO (written by the test while tarvex reads) or as
// /dev/stdin fed from a pipe, in each format: text and binary read as a stream
// give the outputs of the same file read as a regular file; an XML format is
// refused with one line. Nothing waits for ever.
TEST(FaultScenarios, DataFromFifoOrStandardInput) {
    RunFolder f;
    ASSERT_TRUE(f.ok());
    std::string text = "H\tCreationDate\tnow\n" + spectra(1, 1200);
    f.put("data.ms2", text);
    // The binary form of the same spectra, as tarvex writes it.
    ASSERT_EQ(runIn(f.dir(), {"in.zv", "data.ms2", "all.bms2", "rest.bms2"}).status, 0);
    const std::string bms2 = robust::readBytes(f.path("all.bms2"));
    ASSERT_GT(bms2.size(), 2056u);
    f.put("data.bms2", bms2);
    gzFile gz = gzopen(f.path("data.ms2.gz").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    gzclose(gz);
    const std::string gzText = robust::readBytes(f.path("data.ms2.gz"));
    const std::string gzBms2 = gzipped(bms2);
    f.put("data.bms2.gz", gzBms2);

    struct Case {
        const char* what;
        const char* regular;  // the same data as a regular file
        std::string bytes;
        const char* fifo;  // the FIFO's name, or null for /dev/stdin
        int status;
        const char* line;  // for a refusal
    };
    const Case cases[] = {
        {"text FIFO", "data.ms2", text, "pipe.ms2", 0, nullptr},
        {"gzip text FIFO", "data.ms2.gz", gzText, "pipe.ms2.gz", 0, nullptr},
        {"binary FIFO", "data.bms2", bms2, "pipe", 0, nullptr},
        {"binary on standard input", "data.bms2", bms2, nullptr, 0, nullptr},
        {"text on standard input", "data.ms2", text, nullptr, 0, nullptr},
        // Without a .gz name a stream or standard input is gzip by its first bytes.
        {"gzip text FIFO without .gz", "data.ms2.gz", gzText, "pipe", 0, nullptr},
        {"gzip binary FIFO without .gz", "data.bms2.gz", gzBms2, "pipe", 0, nullptr},
        {"gzip text on standard input", "data.ms2.gz", gzText, nullptr, 0, nullptr},
        {"gzip binary on standard input", "data.bms2.gz", gzBms2, nullptr, 0, nullptr},
        {"mzXML FIFO", nullptr, "", "pipe.mzXML", 1,
         "pipe.mzXML is not a regular file; mzXML needs one"},
    };
    for (const Case& c : cases) {
        std::string want;
        if (c.regular != nullptr) {
            ASSERT_EQ(runIn(f.dir(), {"in.zv", c.regular, "want_pos.ms2", "want_neg.ms2"}).status,
                      0);
            want = robust::readBytes(f.path("want_pos.ms2")) + "|" +
                   robust::readBytes(f.path("want_neg.ms2"));
        }
        RunResult r;
        if (c.fifo != nullptr) {
            r = runFeedingFifo(f.dir(), f.path(c.fifo), c.bytes,
                               {"in.zv", c.fifo, "pos.ms2", "neg.ms2"}, false);
        } else {
            std::string feed = f.path(c.regular);
            r = runIn(f.dir(), {"in.zv", "/dev/stdin", "pos.ms2", "neg.ms2"}, {}, RLIM_INFINITY,
                      feed.c_str());
        }
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        if (c.line != nullptr) {
            EXPECT_EQ(robust::linesContaining(r.out, c.line), 1) << c.what << "\n" << r.out;
            EXPECT_FALSE(isRegular(f.path("pos.ms2"))) << c.what;
        } else {
            EXPECT_EQ(
                robust::readBytes(f.path("pos.ms2")) + "|" + robust::readBytes(f.path("neg.ms2")),
                want)
                << c.what;
        }
        std::remove(f.path("pos.ms2").c_str());
        std::remove(f.path("neg.ms2").c_str());
    }
    // Standard input from a pipe rather than a file, binary and text, plain and
    // gzip, written in two parts with a pause between (the format check waits
    // for enough; the gzip magic is told from its first byte alone too).
    for (const char* regular : {"data.bms2", "data.ms2", "data.ms2.gz", "data.bms2.gz"}) {
        const std::string bytes = robust::readBytes(f.path(regular));
        const bool packed = std::string_view(regular).ends_with(".gz");
        RunResult r = runFromPipe(f.dir(), {"in.zv", "/dev/stdin", "pos.ms2", "neg.ms2"}, bytes,
                                  packed ? 1 : 3);
        EXPECT_EQ(r.status, 0) << regular << "\n" << r.out;
        std::string got =
            robust::readBytes(f.path("pos.ms2")) + "|" + robust::readBytes(f.path("neg.ms2"));
        ASSERT_EQ(runIn(f.dir(), {"in.zv", regular, "want_pos.ms2", "want_neg.ms2"}).status, 0);
        EXPECT_EQ(got, robust::readBytes(f.path("want_pos.ms2")) + "|" +
                           robust::readBytes(f.path("want_neg.ms2")))
            << regular;
    }
}

// The FIFO at path opened for writing once a reader has it open (-1 when
// none has within 10 s).
int openToWrite(const std::string& path) {
    for (int i = 0; i < 1000; i++) {
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// How many of process pid's descriptors are open on the file at path.
int descriptorsOn(pid_t pid, const std::string& path) {
    struct stat want {};
    if (::stat(path.c_str(), &want) != 0) return -1;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    int n = 0;
    for (const std::string& fd : robust::folderEntries(dir)) {
        struct stat st {};
        if (::stat((dir + "/" + fd).c_str(), &st) == 0 && st.st_dev == want.st_dev &&
            st.st_ino == want.st_ino)
            n++;
    }
    return n;
}

// A FIFO data file is opened once by a run, while its spectra are read, and
// its writer may come before the run opens it or well after: either way it
// is read whole. A reader alone, without the run around it, waits for a late
// writer too rather than taking the FIFO for empty.
TEST(FaultScenarios, FifoDataFileOpenedOnceWheneverItsWriterComes) {
    RunFolder f;
    ASSERT_TRUE(f.ok());
    const std::string head = "H\tCreationDate\tnow\n" + spectra(1, 3);
    const std::string rest = spectra(4, 1200);
    f.put("data.ms2", head + rest);
    f.put("data.ms2.gz", gzipped(head + rest));
    for (const char* regular : {"data.ms2", "data.ms2.gz"}) {
        ASSERT_EQ(runIn(f.dir(), {"in.zv", regular, "want_pos.ms2", "want_neg.ms2"}).status, 0);
        const std::string want = robust::readBytes(f.path("want_pos.ms2")) + "|" +
                                 robust::readBytes(f.path("want_neg.ms2"));
        const std::string bytes = robust::readBytes(f.path(regular));
        const size_t cut = bytes.size() / 2;
        for (int lateMs : {0, 300}) {
            std::string where =
                std::string(regular) + ", writer after " + std::to_string(lateMs) + " ms";
            const std::string fifo = f.path("pipe");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
            int held = -1;
            RunResult r = runIn(f.dir(), {"in.zv", "pipe", "pos.ms2", "neg.ms2"}, [&](pid_t pid) {
                std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
                int fd = openToWrite(fifo);
                if (fd < 0) return;
                (void)!write(fd, bytes.data(), cut);
                // The run waits for the rest, its descriptors settled.
                for (int i = 0; i < 1000 && descriptorsOn(pid, fifo) < 1; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                held = descriptorsOn(pid, fifo);
                for (size_t at = cut; at < bytes.size();) {
                    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                    if (n <= 0) break;
                    at += static_cast<size_t>(n);
                }
                ::close(fd);
            });
            std::remove(fifo.c_str());
            EXPECT_EQ(held, 1) << where;
            EXPECT_EQ(r.status, 0) << where << "\n" << r.out;
            EXPECT_EQ(
                robust::readBytes(f.path("pos.ms2")) + "|" + robust::readBytes(f.path("neg.ms2")),
                want)
                << where;
            std::remove(f.path("pos.ms2").c_str());
            std::remove(f.path("neg.ms2").c_str());
        }
    }
    // The reader on its own, the writer coming after it has opened the FIFO.
    robust::Scratch sc;
    const std::string fifo = sc.path("late.ms2");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int fd = openToWrite(fifo);
        if (fd < 0) return;
        (void)!write(fd, kData.data(), kData.size());
        ::close(fd);
    });
    robust::ReadOutcome o = robust::readAll(sc, fifo);
    writer.join();
    std::remove(fifo.c_str());
    EXPECT_EQ(o.spectra.size(), 3u) << o.printed << o.errors;
}

// The data file is opened once, whatever its format: the format check and the
// reader share that open file (the kernel's notices count the opens).
TEST(FaultScenarios, DataFileOpenedOnce) {
    robust::BinBuilder bms(3, 3), cms(4, 3);
    for (const robust::BinRecord& rec : robust::sampleRecords()) {
        bms.add(rec);
        cms.add(rec);
    }
    const std::string mzXML =
        "<?xml version=\"1.0\"?>\n<mzXML>\n <msRun scanCount=\"1\">\n"
        "  <scan num=\"1\" msLevel=\"2\" peaksCount=\"0\" retentionTime=\"PT630S\">\n"
        "   <precursorMz precursorCharge=\"2\">500.7673</precursorMz>\n"
        "   <peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
        "compressionType=\"none\"></peaks>\n  </scan>\n </msRun>\n</mzXML>\n";
    const std::string mzData =
        "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\">\n <spectrumList count=\"1\">\n"
        "  <spectrum id=\"1\"><spectrumDesc><spectrumSettings><spectrumInstrument "
        "msLevel=\"2\"/></spectrumSettings></spectrumDesc><mzArrayBinary><data precision=\"64\" "
        "endian=\"little\" length=\"0\"></data></mzArrayBinary><intenArrayBinary><data "
        "precision=\"32\" endian=\"little\" length=\"0\"></data></intenArrayBinary></spectrum>\n"
        " </spectrumList>\n</mzData>\n";
    std::string cr = kData;
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    // Large enough to be parsed ahead on worker threads, which read the same open file.
    const std::string large = "H\tCreationDate\tnow\n" + spectra(1, 200000);
    std::vector<robust::XmlScan> manyScans;
    for (int i = 1; i <= 15000; i++)
        manyScans.push_back({i, 2, "PT630S", "900.5", "2", {{100.0f, 1.0f}, {200.0f, 2.0f}}});
    const std::string largeXml = robust::mzxml(manyScans);
    const std::string largeMzml = robust::mzml("2", -1, 15000);
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        const char* line;  // a line of standard output that contains this
    };
    const Case cases[] = {
        {"in.ms2", kData, 0, kStatistics},
        {"large.ms2", large, 0, "199999 scans had no visible parental distribution."},
        {"cr.ms2", cr, 0, kStatistics},
        {"in.ms2.gz", gzipped(kData), 0, kStatistics},
        {"in.bms2", bms.bytes(), 0, kStatistics},
        {"in.cms2", cms.bytes(), 0, kStatistics},
        {"in.mzXML", mzXML, 0, kStatistics},
        {"large.mzXML", largeXml, 0, "15000 scans had no visible parental distribution."},
        {"in.mzData", mzData, 0, kStatistics},
        {"in.mzML", robust::mzml("2"), 0, kStatistics},
        {"large.mzML", largeMzml, 0, "14999 scans had no visible parental distribution."},
        {"in.mzML.gz", gzipped(robust::mzml("2")), 0, kStatistics},
        {"in.txt", kData, 1, "Cannot read data file in.txt: unsupported format"},
        {"in.gz", "no gzip data\n", 1, "Cannot read data file in.gz: damaged gzip data"},
        {"blank.ms2", "\n\n", 1, "Matching MS/MS...0No header line or spectrum could be read"},
    };
    for (const Case& c : cases) {
        RunFolder f;
        ASSERT_TRUE(f.ok());
        f.put(c.name, c.bytes);
        RunResult r;
        int opens = opensDuring(f.path(c.name), [&] {
            r = runIn(f.dir(), {"in.zv", c.name, "pos.ms2", "neg.ms2"});
        });
        EXPECT_EQ(opens, 1) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
        EXPECT_EQ(robust::linesContaining(r.out, c.line), 1) << c.name << "\n" << r.out;
        EXPECT_EQ(robust::readBytes(f.path(c.name)), c.bytes) << c.name;
    }
}

// Lines ended by carriage returns alone read alike from a file, its gzip copy
// and either through a pipe. A file with line feeds after a first buffer of
// such lines is read by its line feeds from a file or a gzip copy, as a whole
// search finds them there; a stream cannot be searched first, and stops with a
// line naming it when the line feeds come.
TEST(FaultScenarios, CarriageReturnLinesAlikeInEveryForm) {
    RunFolder f;
    ASSERT_TRUE(f.ok());
    std::string crOnly = kData;
    std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
    std::string longSpectrum = "S\t9\t9\t900.0\r";
    for (int i = 0; i < 300000; i++) longSpectrum += "100.0 1.0\r";
    const std::string mixed = crOnly + longSpectrum + spectra(10, 11);
    for (const std::string* content : {&std::as_const(crOnly), &mixed}) {
        const bool lineFeedsLater = content == &mixed;
        f.put("plain.ms2", *content);
        f.put("packed.ms2.gz", gzipped(*content));
        RunResult want = runIn(f.dir(), {"in.zv", "plain.ms2", "want_pos.ms2", "want_neg.ms2"});
        ASSERT_EQ(want.status, 0) << want.out;
        const std::string wantOutputs = robust::readBytes(f.path("want_pos.ms2")) + "|" +
                                        robust::readBytes(f.path("want_neg.ms2"));
        struct Form {
            const char* what;
            bool stream;
            std::string bytes;  // for a stream; else the file packed.ms2.gz
        };
        const Form forms[] = {{"gzip file", false, ""},
                              {"plain stream", true, *content},
                              {"gzip stream", true, gzipped(*content)}};
        for (const Form& form : forms) {
            std::string where =
                std::string(form.what) + (lineFeedsLater ? ", line feeds later" : "");
            RunResult r = form.stream
                              ? runFromPipe(f.dir(), {"in.zv", "/dev/stdin", "pos.ms2", "neg.ms2"},
                                            form.bytes)
                              : runIn(f.dir(), {"in.zv", "packed.ms2.gz", "pos.ms2", "neg.ms2"});
            if (form.stream && lineFeedsLater) {
                EXPECT_EQ(r.status, 1) << where << "\n" << r.out;
                EXPECT_EQ(robust::linesContaining(r.out,
                                                  "Cannot read /dev/stdin: a line feed follows "
                                                  "lines ended by carriage returns alone"),
                          1)
                    << where << "\n"
                    << r.out;
                EXPECT_EQ(
                    robust::linesContaining(r.out, "Reading stopped before the end of /dev/stdin"),
                    1)
                    << where;
            } else {
                EXPECT_EQ(r.status, 0) << where << "\n" << r.out;
                EXPECT_EQ(robust::readBytes(f.path("pos.ms2")) + "|" +
                              robust::readBytes(f.path("neg.ms2")),
                          wantOutputs)
                    << where;
            }
            std::remove(f.path("pos.ms2").c_str());
            std::remove(f.path("neg.ms2").c_str());
        }
    }
}

// In one process, outputs staged and committed or discarded run after run:
// each time the final name gets the whole file or stays as it was, and no
// temporary is left.
TEST(FaultScenarios, StagedOutputsRunAfterRun) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    std::string final = sc.path("out.ms2");
    robust::writeBytes(final, kOld);
    for (int run = 0; run < 20; run++) {
        const char* temp = staged::stage(final.c_str());
        ASSERT_NE(temp, nullptr) << run;
        EXPECT_STREQ(staged::shownName(temp), final.c_str());
        EXPECT_TRUE(isTemporary(std::filesystem::path(temp).filename().string())) << temp;
        robust::writeBytes(temp, "run " + std::to_string(run) + "\n");
        if (run % 2 == 0) {
            staged::discardAll();
        } else {
            EXPECT_TRUE(staged::commitAll()) << run;
        }
        // The last odd run committed, or the older file before the first.
        int last = run % 2 == 1 ? run : run - 1;
        EXPECT_EQ(robust::readBytes(final),
                  last < 0 ? std::string(kOld) : "run " + std::to_string(last) + "\n")
            << run;
        EXPECT_EQ(robust::folderEntries(sc.path("")), std::vector<std::string>{"out.ms2"}) << run;
    }
}

namespace {

// Holds every open of a file in one folder, by any process, until it is
// answered (a fanotify permission mark): the opener waits in the kernel, so
// that the test can act at that very moment. Needs the right to watch the
// whole system (root); ok() is false without it.
class OpenGate {
  public:
    explicit OpenGate(const std::string& dir) {
        fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fd >= 0 && fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                     dir.c_str()) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~OpenGate() {
        if (fd >= 0) ::close(fd);  // lets every open still held go on
    }
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;
    bool ok() const { return fd >= 0; }

    // Waits (at most timeoutMs) for the next open; calls `held` with the
    // opened file's path while the opener waits, then lets it go on. False
    // when no open came.
    bool next(int timeoutMs, const std::function<void(const std::string&)>& held) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        alignas(fanotify_event_metadata) char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        bool any = false;
        auto* e = reinterpret_cast<fanotify_event_metadata*>(buf);
        for (; FAN_EVENT_OK(e, n); e = FAN_EVENT_NEXT(e, n)) {
            if (e->fd < 0) continue;
            char path[4096];
            std::string link = "/proc/self/fd/" + std::to_string(e->fd);
            ssize_t len = ::readlink(link.c_str(), path, sizeof path - 1);
            held(len > 0 ? std::string(path, static_cast<size_t>(len)) : std::string());
            fanotify_response r{e->fd, FAN_ALLOW};
            (void)!::write(fd, &r, sizeof r);
            ::close(e->fd);
            any = true;
        }
        return any;
    }

  private:
    int fd = -1;
};

bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid;
}

}  // namespace

// The statistics file is staged like the other outputs: a handled signal as
// its temporary is made ends the run with
// 128 + the signal, leaves no temporary and keeps what the name held before
// (an older table, or nothing). The Pos and Neg files were complete and stay.
TEST(FaultScenarios, SignalWhileTheStatisticsAreWritten) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // The table's temporary is opened once, as it is made; it is written
        // through that descriptor.
        for (int at : {1}) {
            for (bool older : {false, true}) {
                const std::string where = std::string(strsignal(sig)) + ", open " +
                                          std::to_string(at) + (older ? ", older table" : "");
                RunFolder f;
                ASSERT_TRUE(f.ok());
                // A folder of its own, so that the gate holds the table's opens only.
                const std::string stats = f.path("stats");
                ASSERT_EQ(mkdir(stats.c_str(), 0755), 0);
                if (older) f.put("stats/run.tsv", kOld);
                // Let go before the test looks into the folder itself.
                auto gate = std::make_unique<OpenGate>(stats);
                if (!gate->ok()) GTEST_SKIP() << "fanotify permission events need root here";
                std::string opened;  // the file held at open `at`
                int opens = 0;
                RunResult r = runIn(
                    f.dir(), {"--stats", "stats/run.tsv", "in.zv", "in.ms2", "pos.ms2", "neg.ms2"},
                    [&](pid_t pid) {
                        for (int i = 0; i < 1000 && !hasEnded(pid); i++) {
                            gate->next(10, [&](const std::string& path) {
                                // The run's lock beside the table is not the table.
                                if (isRunsOwn(std::filesystem::path(path).filename().string()))
                                    return;
                                if (++opens != at) return;
                                opened = path;
                                kill(pid, sig);
                            });
                        }
                    });
                gate.reset();
                EXPECT_EQ(opens, at) << where;
                EXPECT_TRUE(isTemporary(std::filesystem::path(opened).filename().string()))
                    << where << ": " << opened;
                EXPECT_EQ(r.status, 128 + sig) << where << "\n" << r.out;
                EXPECT_NE(r.out.find(kStatistics), std::string::npos) << where << "\n" << r.out;
                EXPECT_TRUE(isRegular(f.path("pos.ms2")) && isRegular(f.path("neg.ms2"))) << where;
                EXPECT_EQ(robust::folderEntries(stats),
                          older ? std::vector<std::string>{"run.tsv"} : std::vector<std::string>{})
                    << where;
                if (older) {
                    EXPECT_EQ(robust::readBytes(f.path("stats/run.tsv")), kOld) << where;
                }
                EXPECT_TRUE(list(f.dir()).temps.empty()) << where;
            }
        }
    }
}

// The ZV file as a FIFO (plain or gzip, lines ended by line feeds or by
// carriage returns alone) or as /dev/stdin fed from a file or a pipe: opened
// once, read as it comes, the outputs those of the same file read as a
// regular file. A stream whose line feed comes after lines ended by carriage
// returns alone is refused with one line, and nothing is written.
TEST(FaultScenarios, ZVFromFifoOrStandardInput) {
    RunFolder f;
    ASSERT_TRUE(f.ok());
    // Far more than a pipe holds: the reader waits on the writer many times.
    std::string zv = kZV;
    for (int i = 4; i <= 6000; i++)
        zv += "S\t" + std::to_string(i) + "\t" + std::to_string(10 + i) + "\tin.raw\nP\t" +
              std::to_string(1500 + i) + ".25\t2\t5000.0\t751.1\t750.5-753.0\t0.0\tNone\t0.9\n";
    std::string crZV = zv;
    std::replace(crZV.begin(), crZV.end(), '\n', '\r');
    auto gzipped = [&f](const std::string& text) {
        gzFile gz = gzopen(f.path("made.gz").c_str(), "wb");
        EXPECT_NE(gz, nullptr);
        if (gz == nullptr) return std::string();
        gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
        gzclose(gz);
        std::string bytes = robust::readBytes(f.path("made.gz"));
        std::remove(f.path("made.gz").c_str());
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* fifo;  // the FIFO's name, or null for /dev/stdin fed from a file
        bool gzip;
    };
    const Case cases[] = {
        {"plain FIFO", zv, "pipe.zv", false},
        {"gzip FIFO", gzipped(zv), "pipe.zv.gz", true},
        {"plain FIFO, carriage returns only", crZV, "pipe.zv", false},
        {"gzip FIFO, carriage returns only", gzipped(crZV), "pipe.zv.gz", true},
        {"standard input", zv, nullptr, false},
        {"standard input, carriage returns only", crZV, nullptr, false},
        // Without a .gz name a stream or standard input is gzip by its first bytes.
        {"gzip FIFO without .gz", gzipped(zv), "pipe", true},
        {"gzip FIFO without .gz, carriage returns only", gzipped(crZV), "pipe", true},
        {"gzip on standard input", gzipped(zv), nullptr, true},
        {"gzip on standard input, carriage returns only", gzipped(crZV), nullptr, true},
    };
    for (const Case& c : cases) {
        const std::string regular = c.gzip ? "regular.zv.gz" : "regular.zv";
        f.put(regular, c.bytes);
        RunResult want = runIn(f.dir(), {regular, "in.ms2", "want_pos.ms2", "want_neg.ms2"});
        ASSERT_EQ(want.status, 0) << c.what << "\n" << want.out;
        RunResult r;
        if (c.fifo != nullptr) {
            r = runFeedingFifo(f.dir(), f.path(c.fifo), c.bytes,
                               {c.fifo, "in.ms2", "pos.ms2", "neg.ms2"}, true);
        } else {
            const std::string feed = f.path(regular);
            r = runIn(f.dir(), {"/dev/stdin", "in.ms2", "pos.ms2", "neg.ms2"}, {}, RLIM_INFINITY,
                      feed.c_str());
        }
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_EQ(r.err, want.err) << c.what;
        EXPECT_EQ(robust::readBytes(f.path("pos.ms2")), robust::readBytes(f.path("want_pos.ms2")))
            << c.what;
        EXPECT_EQ(robust::readBytes(f.path("neg.ms2")), robust::readBytes(f.path("want_neg.ms2")))
            << c.what;
        EXPECT_EQ(robust::linesContaining(r.out, "1 scans had a single parental distribution."), 1)
            << c.what << "\n"
            << r.out;
        std::remove(f.path("pos.ms2").c_str());
        std::remove(f.path("neg.ms2").c_str());
        std::remove(f.path(regular).c_str());
    }
    // Standard input from a pipe written in two parts with a pause between,
    // plain and gzip (its magic split between the parts).
    for (bool gzip : {false, true}) {
        const std::string bytes = gzip ? gzipped(zv) : zv;
        const size_t first = gzip ? 1 : 3;
        RunResult r =
            runFromPipe(f.dir(), {"/dev/stdin", "in.ms2", "pos.ms2", "neg.ms2"}, bytes, first);
        EXPECT_EQ(r.status, 0) << gzip << "\n" << r.out;
        f.put("regular.zv", zv);
        ASSERT_EQ(runIn(f.dir(), {"regular.zv", "in.ms2", "want_pos.ms2", "want_neg.ms2"}).status,
                  0);
        EXPECT_EQ(robust::readBytes(f.path("pos.ms2")), robust::readBytes(f.path("want_pos.ms2")))
            << gzip;
        EXPECT_EQ(robust::readBytes(f.path("neg.ms2")), robust::readBytes(f.path("want_neg.ms2")))
            << gzip;
        std::remove(f.path("pos.ms2").c_str());
        std::remove(f.path("neg.ms2").c_str());
        std::remove(f.path("regular.zv").c_str());
    }
    // Carriage returns alone, then line feeds, through a FIFO. The reader
    // stops early: the writer's rest cannot be written, and that is no fault.
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const std::string mixed = crZV.substr(0, 2000) + zv;
    for (bool gzip : {false, true}) {
        const char* name = gzip ? "pipe.zv.gz" : "pipe.zv";
        const std::string bytes = gzip ? gzipped(mixed) : mixed;
        RunResult r = runFeedingFifo(f.dir(), f.path(name), bytes,
                                     {name, "in.ms2", "pos.ms2", "neg.ms2"}, true);
        EXPECT_EQ(r.status, 1) << name << "\n" << r.out;
        EXPECT_EQ(robust::linesContaining(r.out, std::string("Cannot read ") + name +
                                                     ": a line feed follows lines ended by "
                                                     "carriage returns alone"),
                  1)
            << name << "\n"
            << r.out;
        EXPECT_FALSE(isRegular(f.path("pos.ms2"))) << name;
        EXPECT_FALSE(isRegular(f.path("neg.ms2"))) << name;
        EXPECT_TRUE(list(f.dir()).temps.empty()) << name;
    }
    // A stream with nothing readable in it ends the run as such a regular
    // file does; an empty one is an empty ZV file.
    struct Unreadable {
        const char* what;
        std::string bytes;
        bool gzip;
    };
    const Unreadable unreadable[] = {
        {"NUL bytes", std::string(100, '\0'), false},
        {"the data file", robust::readBytes(f.path("in.ms2")), false},
        {"gzip NUL bytes", gzipped(std::string(100, '\0')), true},
        {"nothing", "", false},
    };
    for (const Unreadable& u : unreadable) {
        const bool empty = u.bytes.empty();
        const char* fifo = u.gzip ? "pipe.zv.gz" : "pipe.zv";
        for (bool fromFifo : {true, false}) {
            const std::string where = std::string(u.what) + (fromFifo ? ", FIFO" : ", pipe");
            const std::string name = fromFifo ? fifo : "/dev/stdin";
            RunResult r;
            if (fromFifo) {
                std::remove(f.path(fifo).c_str());
                ASSERT_EQ(mkfifo(f.path(fifo).c_str(), 0644), 0);
                std::thread writer([&] {
                    int fd = ::open(f.path(fifo).c_str(), O_WRONLY | O_CLOEXEC);
                    if (fd < 0) return;
                    (void)!write(fd, u.bytes.data(), u.bytes.size());
                    ::close(fd);
                });
                r = runIn(f.dir(), {fifo, "in.ms2", "pos.ms2", "neg.ms2"});
                writer.join();
                std::remove(f.path(fifo).c_str());
            } else {
                r = runFromPipe(f.dir(), {"/dev/stdin", "in.ms2", "pos.ms2", "neg.ms2"}, u.bytes);
            }
            EXPECT_EQ(r.status, empty ? 0 : 1) << where << "\n" << r.out;
            EXPECT_EQ(robust::linesContaining(
                          r.out, "No scan with a peptide line could be read from " + name),
                      empty ? 0 : 1)
                << where << "\n"
                << r.out;
            EXPECT_EQ(isRegular(f.path("pos.ms2")), empty) << where;
            EXPECT_TRUE(list(f.dir()).temps.empty()) << where;
            std::remove(f.path("pos.ms2").c_str());
            std::remove(f.path("neg.ms2").c_str());
        }
    }
    std::signal(SIGPIPE, oldPipe);
}

// Values an output format has no room for: NaN and infinities fail an MGF
// output, which has no text for them, and are written as xs:double spells
// them in mzML.
TEST(FaultScenarios, ValuesAnOutputCannotHold) {
    const std::string head = "H\tCreationDate\tnow\n";
    const std::string nan = "S\t1\t1\tnan\nI\tRTime\t10.5\n100.0 10.0\n";
    struct Case {
        const char* what;
        std::string data;
        const char* neg;
        int status;
        const char* line;  // a line of standard output
        bool negWritten;
    };
    const Case cases[] = {
        {"NaN into MGF", head + nan, "neg.mgf", 1,
         "Scan 1 holds a value that is not a finite number, which MGF cannot hold", false},
        {"NaN into mzML", head + nan, "neg.mzML", 0, nullptr, true},
    };
    for (const Case& c : cases) {
        RunFolder f;
        ASSERT_TRUE(f.ok());
        f.put("in.ms2", c.data);
        RunResult r = runIn(f.dir(), {"in.zv", "in.ms2", "pos.ms2", c.neg});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        if (c.line != nullptr) {
            EXPECT_EQ(robust::linesContaining(r.out, c.line), 1) << c.what << "\n" << r.out;
        }
        EXPECT_EQ(isRegular(f.path(c.neg)), c.negWritten) << c.what;
        if (std::string(c.neg) == "neg.mzML") {
            const std::string text = robust::readBytes(f.path(c.neg));
            EXPECT_NE(text.find("value=\"NaN\""), std::string::npos) << c.what;
            EXPECT_EQ(text.find("value=\"nan\""), std::string::npos) << c.what;
        }
        EXPECT_TRUE(list(f.dir()).temps.empty()) << c.what;
    }
}
