// Faults while writing the Pos and Neg files, through the tarvex program: a full
// device, a folder without write permission, a missing folder, a file size limit
// reached in the middle of the run. Each must end the run with one line naming
// the file and exit status 1, without the statistics of a complete run.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "robust_support.h"

using robust::kZV;
using robust::Scratch;

namespace {

// One spectrum that matches robust::kZV's peptide and one that matches nothing.
const char kData[] =
    "H\tCreationDate\tnow\n"
    "S\t1\t1\t500.7673\n"
    "I\tRTime\t10.5\n"
    "100.0 10.0\n"
    "S\t2\t2\t900.0000\n"
    "I\tRTime\t10.5\n"
    "200.0 20.0\n";

const char kStatistics[] = " scans had no visible parental distribution.";

struct ProgramRun {
    int status = -1;
    std::string out;
};

ProgramRun runProgram(const Scratch& sc, const std::string& pos, const std::string& neg) {
    std::string zv = sc.path("in.zv"), data = sc.path("in.ms2"), out = sc.path("stdout.txt");
    robust::writeBytes(zv, kZV);
    robust::writeBytes(data, kData);
    std::string cmd = std::string("'") + TARVEX_PROGRAM + "' '" + zv + "' '" + data + "' '" + pos +
                      "' '" + neg + "' >'" + out + "' 2>&1 </dev/null";
    ProgramRun r;
    int w = std::system(cmd.c_str());
    if (w != -1 && WIFEXITED(w)) r.status = WEXITSTATUS(w);
    r.out = robust::readBytes(out);
    return r;
}

bool haveDevFull() {
    struct stat st;
    return stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode);
}

void expectRefusedWrite(const ProgramRun& r, const std::string& file, const std::string& where) {
    EXPECT_EQ(r.status, 1) << where << "\n" << r.out;
    EXPECT_EQ(robust::linesContaining(r.out, file), 1) << where << "\n" << r.out;
    EXPECT_EQ(r.out.find(kStatistics), std::string::npos) << where << "\n" << r.out;
}

}  // namespace

TEST(WriteFaults, CompleteRunForComparison) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    ProgramRun r = runProgram(sc, sc.path("pos.ms2"), sc.path("neg.ms2"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(kStatistics), std::string::npos) << r.out;
    std::string both =
        robust::readBytes(sc.path("pos.ms2")) + robust::readBytes(sc.path("neg.ms2"));
    EXPECT_NE(both.find("S\t1\t1"), std::string::npos) << both;
    EXPECT_NE(both.find("S\t2\t2"), std::string::npos) << both;
}

// Pos or Neg named like each accepted format but linked to a device that is
// always full: opening works, every write fails.
TEST(WriteFaults, FullDevice) {
    if (!haveDevFull()) GTEST_SKIP() << "no /dev/full";
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    struct Case {
        const char* full;   // the name linked to /dev/full
        const char* other;  // the other output, a normal file
        bool fullIsPos;
    };
    const Case cases[] = {{"pos.ms2", "neg.ms2", true},  {"neg.ms2", "pos.ms2", false},
                          {"pos.cms2", "neg.ms2", true}, {"neg.cms2", "pos.ms2", false},
                          {"pos.bms2", "neg.mgf", true}, {"pos.mgf", "neg.ms2", true},
                          {"neg.mgf", "pos.cms2", false}};
    for (const Case& c : cases) {
        std::string full = sc.path(c.full), other = sc.path(c.other);
        std::remove(full.c_str());
        ASSERT_EQ(symlink("/dev/full", full.c_str()), 0) << c.full;
        ProgramRun r = c.fullIsPos ? runProgram(sc, full, other) : runProgram(sc, other, full);
        expectRefusedWrite(r, full, c.full);
        EXPECT_EQ(robust::linesContaining(r.out, other), 0) << c.full << "\n" << r.out;
        std::remove(full.c_str());
    }
}

// A folder without write permission. Root writes there all the same, so the case
// cannot be made when the tests run as root.
TEST(WriteFaults, ReadOnlyFolder) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    std::string dir = sc.path("locked");
    ASSERT_EQ(mkdir(dir.c_str(), 0555), 0);
    if (access(dir.c_str(), W_OK) == 0)
        GTEST_SKIP() << "a read-only folder is writable here (root)";
    for (bool posLocked : {true, false}) {
        std::string locked = dir + (posLocked ? "/pos.ms2" : "/neg.cms2");
        std::string free = sc.path(posLocked ? "neg.ms2" : "pos.ms2");
        ProgramRun r = posLocked ? runProgram(sc, locked, free) : runProgram(sc, free, locked);
        expectRefusedWrite(r, locked, locked);
    }
}

TEST(WriteFaults, MissingFolder) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    for (const char* name : {"pos.ms2", "pos.mgf", "neg.bms2"}) {
        std::string missing = sc.path(std::string("missing/") + name);
        bool pos = name[0] == 'p';
        std::string free = sc.path(pos ? "neg.ms2" : "pos.ms2");
        ProgramRun r = pos ? runProgram(sc, missing, free) : runProgram(sc, free, missing);
        expectRefusedWrite(r, missing, name);
    }
}

namespace {

// Runs tarvex with every file it writes limited to `limit` bytes (writes beyond
// fail instead of raising SIGXFSZ); its standard output goes to `out`.
int runLimited(const std::vector<std::string>& args, rlim_t limit, const std::string& out) {
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit rl = {limit, limit};
        std::signal(SIGXFSZ, SIG_IGN);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TARVEX_PROGRAM));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARVEX_PROGRAM, argv.data());
        _exit(127);
    }
    int w = 0;
    if (pid < 0 || waitpid(pid, &w, 0) != pid || !WIFEXITED(w)) return -1;
    return WEXITSTATUS(w);
}

}  // namespace

// Neg grows past the limit in its second batch of 501 while Pos stays below it: the
// run stops with the writer's line, the files of an earlier complete run under
// the two names stay as they were, and no temporary is left.
TEST(WriteFaults, FileSizeLimitReachedMidRun) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    std::string zv = sc.path("in.zv"), data = sc.path("in.ms2");
    robust::writeBytes(zv, kZV);
    std::string ms2 = "H\tCreationDate\tnow\n";
    for (int i = 1; i <= 3000; ++i) {
        bool match = i % 3 == 0;
        ms2 += "S\t" + std::to_string(i) + "\t" + std::to_string(i) +
               (match ? "\t500.7673\n" : "\t900.0000\n") + "I\tRTime\t10.5\n";
        for (int k = 0; k < (match ? 1 : 12); ++k) ms2 += std::to_string(100 + k) + ".0 10.0\n";
    }
    robust::writeBytes(data, ms2);
    const size_t limit = 150 * 1024;

    std::string pos = sc.path("pos.ms2"), neg = sc.path("neg.ms2");
    ASSERT_EQ(runLimited({zv, data, pos, neg}, RLIM_INFINITY, sc.path("full.txt")), 0);
    const std::string fullPos = robust::readBytes(pos), fullNeg = robust::readBytes(neg);
    ASSERT_LT(fullPos.size(), limit);
    ASSERT_GT(fullNeg.size(), 2 * limit);  // several batches past the limit

    int status = runLimited({zv, data, pos, neg}, limit, sc.path("limited.txt"));
    std::string out = robust::readBytes(sc.path("limited.txt"));
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(robust::linesContaining(out, neg), 1) << out;
    EXPECT_NE(out.find("Cannot write to " + neg + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(kStatistics), std::string::npos) << out;
    EXPECT_EQ(robust::readBytes(pos), fullPos);
    EXPECT_EQ(robust::readBytes(neg), fullNeg);
    EXPECT_EQ(robust::folderEntries(sc.path("")).size(), 6u);  // inputs, outputs, two logs
}
