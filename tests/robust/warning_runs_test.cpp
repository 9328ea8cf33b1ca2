// Every warning of a run, as the tarvex program gives it: one line on standard
// error each, standard output and the exit status as without it, the count in
// the statistics file; with --strict the first one fails the run before
// anything is written under a final name (status 2 for the flags, 1 for the
// inputs). Also "--" before file names that begin with '-'.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "robust_support.h"

using robust::Scratch;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs tarvex in dir with the arguments, standard output and standard error
// to two files of their own.
Outcome runIn(const std::string& dir, const std::vector<std::string>& args) {
    const std::string out = dir + "/../stdout.txt", err = dir + "/../stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(TARVEX_PROGRAM)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARVEX_PROGRAM, argv.data());
        _exit(127);
    }
    Outcome r;
    int w = 0;
    if (pid < 0 || waitpid(pid, &w, 0) != pid) return r;
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
    r.out = robust::readBytes(out);
    r.err = robust::readBytes(err);
    return r;
}

// A ZV file of one peptide (m/z 500.7673, charge 2) over three scans from
// `from` minutes on, every `step`; the S lines name `raw`.
std::string zv(const char* raw, double from = 10.0, double step = 0.5) {
    std::string t;
    for (int i = 0; i < 3; i++)
        t += "S\t" + std::to_string(i + 1) + "\t" + std::to_string(from + i * step) + "\t" + raw +
             "\nP\t999.52\t2\t5000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.95\n";
    return t;
}

// Three spectra at rt, rt + 0.5 and rt + 1 minutes; the first at the
// peptide's m/z unless `match` is false.
std::string ms2(double rt = 10.0, bool match = true) {
    std::string t = "H\tCreationDate\tnow\n";
    for (int i = 1; i <= 3; i++)
        t += "S\t" + std::to_string(i) + "\t" + std::to_string(i) +
             (i == 1 && match ? "\t500.7673\n" : "\t900.0000\n") + "I\tRTime\t" +
             std::to_string(rt + (i - 1) * 0.5) + "\n100.0 10.0\n";
    return t;
}

const char kPosBefore[] = "a Pos file of an earlier run\n";

TEST(WarningRuns, EachWarningAndItsStrictFailure) {
    struct Case {
        const char* what;
        std::vector<std::string> flags;
        std::string zv;
        std::string data;
        std::vector<std::string> warnings;  // without "tarvex: warning: "
        int strictStatus;                   // 2: a flag's; 1: an input's
        // Flags that mean what `flags` were read as: the same standard output
        // and outputs (empty: nothing to compare with).
        std::vector<std::string> sameAs = {};
    };
    const Case cases[] = {
        {"a flag spelt out",
         {"-threads", "4"},
         zv("in.raw"),
         ms2(),
         {"-threads read as -t 4"},
         2,
         {"-t", "4"}},
        {"a flag without value spelt out",
         {"-exact"},
         zv("in.raw"),
         ms2(),
         {"-exact read as -e"},
         2,
         {"-e"}},
        {"text after a number",
         {"-r", "8ppm"},
         zv("in.raw"),
         ms2(),
         {"-r: 8ppm read as 8"},
         2,
         {"-r", "8"}},
        {"an empty mass range",
         {"-n", "900", "-m", "800"},
         zv("in.raw"),
         ms2(),
         {"-n 900 is above -m 800: no peptide mass is in range",
          "no MS/MS spectrum of in.ms2 matched: all 3 went to Neg"},
         2},
        {"a negative tolerance",
         {"-p", "-5"},
         zv("in.raw"),
         ms2(),
         {"-p -5 is negative: no precursor passes the exact test"},
         2},
        {"a negative contaminant time",
         {"-c", "-1"},
         zv("in.raw"),
         ms2(),
         {"-c -1 is negative: every persistent peptide is a contaminant",
          "no MS/MS spectrum of in.ms2 matched: all 3 went to Neg"},
         2},
        {"another run's ZV file",
         {},
         zv("D:\\raw\\BSA2.RAW"),
         ms2(),
         {"S lines of in.zv name D:\\raw\\BSA2.RAW (3 of 3 scans), another run than in.ms2"},
         1},
        {"ZV times in seconds",
         {},
         zv("in.raw", 600.0, 30.0),
         ms2(),
         {"retention times of in.zv (600 to 660) look like seconds against those of in.ms2's "
          "MS/MS spectra in minutes (10 to 11)",
          "no MS/MS spectrum of in.ms2 matched: all 3 went to Neg"},
         1},
        {"times that do not overlap",
         {},
         zv("in.raw"),
         ms2(40.0),
         {"retention times of in.zv (10 to 11 min) do not overlap those of in.ms2's MS/MS "
          "spectra (40 to 41 min)",
          "no MS/MS spectrum of in.ms2 matched: all 3 went to Neg"},
         1},
        {"nothing matched",
         {},
         zv("in.raw"),
         ms2(10.0, false),
         {"no MS/MS spectrum of in.ms2 matched: all 3 went to Neg"},
         1},
        {"no MS/MS spectrum",
         {},
         zv("in.raw"),
         "H\tCreationDate\tnow\n",
         {"in.ms2 held no MS/MS spectrum: nothing went to Pos"},
         1},
        {"nothing to warn of", {"-t", "4", "-e"}, zv("in.raw"), ms2(), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch sc;
        ASSERT_TRUE(sc.ok());
        const std::string dir = sc.path("run");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        robust::writeBytes(dir + "/in.zv", c.zv);
        robust::writeBytes(dir + "/in.ms2", c.data);
        auto args = [&c](std::vector<std::string> before, const std::vector<std::string>& flags,
                         const char* pos, const char* neg) {
            before.insert(before.end(), flags.begin(), flags.end());
            for (const char* f : {"in.zv", "in.ms2", pos, neg}) before.push_back(f);
            return before;
        };

        // Without --strict: the lines on standard error, nothing else changes.
        Outcome r = runIn(dir, args({"--stats", "stats.tsv"}, c.flags, "pos.ms2", "neg.ms2"));
        EXPECT_EQ(r.status, 0) << r.out;
        std::string want;
        for (const std::string& w : c.warnings) want += "tarvex: warning: " + w + "\n";
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
        EXPECT_EQ(robust::linesContaining(robust::readBytes(dir + "/stats.tsv"),
                                          "warnings\t" + std::to_string(c.warnings.size())),
                  1);
        if (!c.sameAs.empty()) {
            Outcome plain = runIn(dir, args({}, c.sameAs, "same_pos.ms2", "same_neg.ms2"));
            EXPECT_EQ(plain.err, "");
            EXPECT_EQ(plain.out, r.out);
            EXPECT_EQ(robust::readBytes(dir + "/same_pos.ms2"),
                      robust::readBytes(dir + "/pos.ms2"));
            EXPECT_EQ(robust::readBytes(dir + "/same_neg.ms2"),
                      robust::readBytes(dir + "/neg.ms2"));
        }

        // With --strict: the first warning is the failure, and no output
        // (the statistics included) changes under its final name.
        robust::writeBytes(dir + "/strict_pos.ms2", kPosBefore);
        Outcome s = runIn(dir, args({"--strict", "--stats", "strict.tsv"}, c.flags,
                                    "strict_pos.ms2", "strict_neg.ms2"));
        EXPECT_EQ(s.status, c.strictStatus) << s.out;
        if (c.warnings.empty()) {
            EXPECT_EQ(s.err, "");
            continue;
        }
        const std::string line = "tarvex: " + c.warnings[0] + " (--strict)\n";
        EXPECT_EQ(s.err, line);
        ASSERT_GE(s.out.size(), line.size());
        EXPECT_EQ(s.out.substr(s.out.size() - line.size()), line);
        // A flag's failure comes before anything is read.
        if (c.strictStatus == 2) {
            EXPECT_EQ(s.out, "Tarvex, v1.24, Nov 5, 2009\n" + line);
        }
        EXPECT_EQ(robust::readBytes(dir + "/strict_pos.ms2"), kPosBefore);
        std::vector<std::string> left = robust::folderEntries(dir);
        for (const std::string& n : left) {
            EXPECT_NE(n, "strict_neg.ms2");
            EXPECT_NE(n, "strict.tsv");
            EXPECT_NE(n.rfind(".tarvex-", 0), 0u) << n;
        }
    }
}

// After "--" the four arguments are file names, also those that begin with
// '-'; the run is the one with plain names.
TEST(WarningRuns, EndOfFlagsBeforeNamesThatBeginWithAHyphen) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const std::string dir = sc.path("run");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    robust::writeBytes(dir + "/in.zv", zv("in.raw"));
    robust::writeBytes(dir + "/-in.zv", zv("-in.raw"));
    for (const char* name : {"in.ms2", "-in.ms2"}) robust::writeBytes(dir + "/" + name, ms2());
    Outcome plain = runIn(dir, {"-e", "in.zv", "in.ms2", "pos.ms2", "neg.ms2"});
    Outcome dashed = runIn(dir, {"-e", "--", "-in.zv", "-in.ms2", "-pos.ms2", "-neg.ms2"});
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(dashed.status, 0) << dashed.out;
    EXPECT_EQ(dashed.err, "");
    EXPECT_EQ(dashed.out, plain.out);
    EXPECT_EQ(robust::readBytes(dir + "/-pos.ms2"), robust::readBytes(dir + "/pos.ms2"));
    EXPECT_EQ(robust::readBytes(dir + "/-neg.ms2"), robust::readBytes(dir + "/neg.ms2"));
    // Without "--" the same names are flags.
    Outcome flags = runIn(dir, {"-e", "-in.zv", "-in.ms2", "-pos.ms2", "-neg.ms2", "x"});
    EXPECT_EQ(flags.status, 2);
    EXPECT_EQ(flags.err, "Invalid flag!\ntarvex: invalid flag: -in.zv\n");
}

}  // namespace
