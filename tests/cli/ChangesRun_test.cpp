// The changes table (--changes) of whole runs on simulated data, against what
// the Pos and Neg files hold: one row per spectrum read, in reading order, the
// input states those of the data file, the set and the output states those of
// the file the spectrum went to (text MS2 and MGF outputs, with and without
// --keep-charges); the peptides those of the report's rows; the statistics
// rows of the same run agree with the table. The --deconvolve entry writes the
// table too.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ReadAll.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a subfolder named after itself, so everything a run leaves behind stays under
// the build tree.
const fs::path kWork = fs::path(TARVEX_BINARY_DIR) / "tests" / "cli" / "work" / "changes-runs";
constexpr double kProton = 1.00727649;

// Joins the pieces with single spaces and hands the line to the shell, which is why callers can
// pass cd, && and redirections as pieces. An empty piece, such as a case without flags, leaves
// just an extra space. Returns the exit status.
int run(std::initializer_list<std::string> pieces) {
    std::string cmd;
    for (const std::string& p : pieces) {
        if (!cmd.empty()) cmd.push_back(' ');
        cmd.append(p);
    }
    const int rc = std::system(cmd.c_str());
    // WEXITSTATUS means something only after a normal exit. The -1000 lies outside the range of
    // exit statuses, 0 to 255, so a failed launch can't pass for an expected status.
    return rc == -1 || !WIFEXITED(rc) ? -1000 : WEXITSTATUS(rc);
}

// Single quotes make the shell take blanks and dollar signs in a path literally; the path must
// hold no single quote itself.
std::string q(const fs::path& p) {
    std::string s(1, '\'');
    s.append(p.string());
    s.push_back('\'');
    return s;
}

// Keeps empty fields, because columns are found by position. An empty line gives no fields at all,
// not one empty field.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep)) out.push_back(field);
    // getline reports no field after a final separator, so it is added here: "a,b," gives a, b and
    // an empty text. A neg row ends in four empty columns and would otherwise come out one field
    // short of 12.
    if (!line.empty() && line.back() == sep) out.emplace_back();
    return out;
}

// One table line in column order. All but the scan stay text, so that they can be compared exactly
// as written; steps and ppm hold the shift_isotopes and shift_ppm columns.
struct Row {
    std::string run;
    int scan = 0;
    std::string nativeId, rt, mz, input, output, set, tests, peptides, steps, ppm;
};

std::vector<Row> readChanges(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "run\tscan\tnative_id\trt\tprecursor_mz\tinput_charges\toutput_charges\tset\ttests\t"
              "peptides\tshift_isotopes\tshift_ppm");
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line, '\t');
        // EXPECT rather than ASSERT, since gtest's fatal checks need a function returning void. A
        // malformed line is reported and left out, which also throws off the row count that
        // callers check.
        EXPECT_EQ(f.size(), 12u) << line;
        if (f.size() != 12) continue;
        rows.push_back({f[0], std::atoi(f[1].c_str()), f[2], f[3], f[4], f[5], f[6], f[7], f[8],
                        f[9], f[10], f[11]});
    }
    return rows;
}

// Maps each key to the text after its first tab. A repeated key keeps its last value, so
// duplicates don't show here; a missing key read with [] gives an empty text and fails the
// comparison with the expected value.
std::map<std::string, std::string> readStats(const fs::path& p) {
    std::map<std::string, std::string> v;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) v[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return v;
}

// The states of a spectrum as the table writes them: z:M+H, 4 decimals.
std::string statesOf(Spectrum& s) {
    std::string out;
    char buf[64];
    for (int j = 0; j < s.sizeZ(); ++j) {
        // The comma goes before every state but the first: charges 2 and 3 might give
        // "2:1000.5000,3:1500.2500".
        std::snprintf(buf, sizeof buf, "%s%d:%.4f", j > 0 ? "," : "", s.atZ(j).z, s.atZ(j).mh);
        out += buf;
    }
    return out;
}

struct State {
    int z;
    double mh;
};

// Reads back what statesOf writes. The masses carry four decimals, so later comparisons allow for
// that rounding.
std::vector<State> statesIn(const std::string& text) {
    std::vector<State> out;
    if (text.empty()) return out;
    for (const std::string& s : split(text, ',')) {
        const size_t colon = s.find(':');
        out.push_back({std::atoi(s.substr(0, colon).c_str()), std::atof(s.c_str() + colon + 1)});
    }
    return out;
}

// Makes two state lists comparable whatever their order: "3:5.0000,2:4.0000" and
// "2:4.0000,3:5.0000" come out equal.
std::vector<std::string> sortedList(const std::string& text) {
    std::vector<std::string> v = text.empty() ? std::vector<std::string>{} : split(text, ',');
    std::sort(v.begin(), v.end());
    return v;
}

// One MGF block: the scan of its title (or SCANS line), its CHARGE line's
// numbers and its PEPMASS.
struct Block {
    // -1 means no scan seen yet. A TITLE fills it only in that state, while a SCANS line sets it
    // regardless, so SCANS wins whichever comes first.
    int scan = -1;
    std::vector<int> charges;
    double pepmass = 0.0;
};

std::vector<Block> mgfBlocks(const fs::path& p) {
    std::vector<Block> blocks;
    std::ifstream in(p);
    std::string line;
    Block b;
    while (std::getline(in, line)) {
        if (line == "BEGIN IONS") {
            // Starts afresh, so that a block without a CHARGE or SCANS line doesn't inherit the
            // previous block's values.
            b = Block{};
        } else if (line == "END IONS") {
            // A block counts once its end line is there; one cut short is dropped and shows up as
            // a wrong block count.
            blocks.push_back(b);
        } else if (line.rfind("PEPMASS=", 0) == 0) {
            b.pepmass = std::atof(line.c_str() + 8);
        } else if (line.rfind("CHARGE=", 0) == 0) {
            // Words between the numbers are skipped and atoi stops at the sign: "2+ and 3+" gives
            // 2 and 3.
            for (const std::string& piece : split(line.substr(7), ' '))
                if (!piece.empty() && piece[0] >= '0' && piece[0] <= '9')
                    b.charges.push_back(std::atoi(piece.c_str()));
        } else if (line.rfind("SCANS=", 0) == 0) {
            b.scan = std::atoi(line.c_str() + 6);
        } else if (line.rfind("TITLE=", 0) == 0 && b.scan < 0) {
            // <run>.<scan>.<scan2>.<charge> <j>: the scan is the third piece from the end.
            const std::string title = line.substr(6, line.find(' ') - 6);
            // Counting from the end lets the run name contain dots: "my.run.120.120.2" has five
            // parts, and the part at index 5 - 3 = 2 is 120.
            const std::vector<std::string> parts = split(title, '.');
            if (parts.size() >= 3) b.scan = std::atoi(parts[parts.size() - 3].c_str());
        }
    }
    return blocks;
}

// Three parallel lists, one entry per report row; the table's peptide number, which starts at 1,
// less one is the index.
struct Report {
    std::vector<int> charge;
    std::vector<double> monoMass;
    std::vector<double> basePeak;
};

Report readReport(const fs::path& p) {
    Report r;
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line, '\t');
        // The fields used are at 5, 6 and 7 counting from 0, so a line needs at least eight.
        if (f.size() < 8) continue;
        r.charge.push_back(std::atoi(f[5].c_str()));
        r.monoMass.push_back(std::atof(f[6].c_str()));
        r.basePeak.push_back(std::atof(f[7].c_str()));
    }
    return r;
}

// A folder of the running test's own (CTest runs the tests as processes side
// by side) with a simulated run in it, prefix "run".
class ChangesRun : public ::testing::Test {
  protected:
    // Clears what an earlier run left before simulating, so no stale output can satisfy a check.
    // The fixed seed repeats the same input, and a fatal failure here keeps the test body from
    // running.
    void SetUp() override {
        dir = kWork / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_EQ(
            run({TARVEX_SIM_EXE, "--size small --seed 5 --out", q(dir / "run"), ">/dev/null"}), 0);
    }
    fs::path dir;
};

}  // namespace

TEST_F(ChangesRun, RowsAgreeWithPosAndNegFiles) {
    std::vector<Spectrum> input = readAll(dir / "run.ms2");
    // Guards against passing on a nearly empty input.
    ASSERT_GT(input.size(), 1000u);
    // keep_mgf mixes the formats, MGF for pos and MS2 for neg, so each side is read by its own
    // extension. keep says whether states marked "kept" must occur.
    struct Case {
        const char* name;
        const char* flags;
        const char* pos;
        const char* neg;
        bool keep;
    } cases[] = {
        {"ms2", "", "ms2", "ms2", false},
        {"mgf", "", "mgf", "mgf", false},
        {"keep_ms2", "--keep-charges", "ms2", "ms2", true},
        {"keep_mgf", "--keep-charges --mgf-style search", "mgf", "ms2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = c.name;
        const fs::path pos = dir / (tag + ".pos." + c.pos);
        const fs::path neg = dir / (tag + ".neg." + c.neg);
        // Running inside the folder lets the names stay relative, and the statistics are later
        // expected to repeat the table's name just as given here.
        ASSERT_EQ(run({"cd", q(dir), "&&", TARVEX_EXE, "--quiet", c.flags, "--changes",
                       tag + ".tsv", "--stats", tag + ".stats", "-o", tag + ".report", "run.zv",
                       "run.ms2", q(pos), q(neg), ">", tag + ".out"}),
                  0);
        const std::vector<Row> rows = readChanges(dir / (tag + ".tsv"));
        const Report report = readReport(dir / (tag + ".report"));
        ASSERT_EQ(rows.size(), input.size());

        std::vector<Spectrum> posSpectra, negSpectra;
        std::vector<Block> posBlocks, negBlocks;
        // Of each pair of lists one is filled and the other stays empty; the row loop picks its
        // comparison by whether the block list is empty.
        if (std::string(c.pos) == "mgf") {
            posBlocks = mgfBlocks(pos);
        } else {
            posSpectra = readAll(pos);
        }
        if (std::string(c.neg) == "mgf") {
            negBlocks = mgfBlocks(neg);
        } else {
            negSpectra = readAll(neg);
        }

        // Cursors into the pos spectra, neg spectra, pos blocks and neg blocks. Each moves on when
        // a row uses up an entry, which holds the files to the order of the rows.
        size_t ip = 0, in = 0, bp = 0, bn = 0;
        int posRows = 0, changed = 0, kept = 0;
        // Slots 1 to 9 count spectra by input charge; slot 0 counts those with no state in that
        // range.
        int tally[10] = {};
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            SCOPED_TRACE("row " + std::to_string(i + 1) + ", scan " + std::to_string(r.scan));
            ASSERT_EQ(r.scan, input[i].getScanNumber());
            EXPECT_EQ(r.run, "run");
            EXPECT_EQ(r.nativeId, std::to_string(r.scan));
            EXPECT_NEAR(std::atof(r.mz.c_str()), input[i].getMZ(), 1e-9);
            EXPECT_NEAR(std::atof(r.rt.c_str()), input[i].getRTime(), 1e-6);
            EXPECT_EQ(r.input, statesOf(input[i]));
            bool known = false;
            for (const State& s : statesIn(r.input)) {
                if (s.z < 1 || s.z > 9) continue;
                // Counted per state: a spectrum read with charges 2 and 3 adds one to both slots,
                // so the tallies can sum to more than the rows.
                ++tally[s.z];
                known = true;
            }
            if (!known) ++tally[0];
            const std::vector<State> out = statesIn(r.output);

            if (r.set == "neg") {
                EXPECT_EQ(r.output, r.input);
                // Joining the four texts checks in one go that each is empty.
                EXPECT_EQ(r.tests + r.peptides + r.steps + r.ppm, "");
                if (!negBlocks.empty()) {
                    ASSERT_LT(bn, negBlocks.size());
                    const Block& b = negBlocks[bn++];
                    EXPECT_EQ(b.scan, r.scan);
                    // The CHARGE line is expected to list each positive charge once, in order of
                    // first appearance: states 2, 3, 2 give 2, 3.
                    std::vector<int> distinct;
                    for (const State& s : out)
                        if (s.z > 0 &&
                            std::find(distinct.begin(), distinct.end(), s.z) == distinct.end())
                            distinct.push_back(s.z);
                    EXPECT_EQ(b.charges, distinct);
                } else {
                    ASSERT_LT(in, negSpectra.size());
                    Spectrum& s = negSpectra[in++];
                    EXPECT_EQ(s.getScanNumber(), r.scan);
                    EXPECT_EQ(statesOf(s), r.output);
                }
                continue;
            }
            ASSERT_EQ(r.set, "pos");
            ++posRows;
            // Compared without regard to order, so a spectrum whose states were merely rearranged
            // doesn't count as changed.
            if (sortedList(r.input) != sortedList(r.output)) ++changed;
            // tests, steps and ppm run parallel to the output states. peptides may be shorter, as
            // it covers just the matched states that come first.
            const std::vector<std::string> tests = split(r.tests, ',');
            const std::vector<std::string> peptides = split(r.peptides, ',');
            const std::vector<std::string> steps = split(r.steps, ',');
            const std::vector<std::string> ppm = split(r.ppm, ',');
            ASSERT_EQ(tests.size(), out.size());
            ASSERT_EQ(steps.size(), out.size());
            ASSERT_EQ(ppm.size(), out.size());
            ASSERT_GE(peptides.size(), 1u);
            const double mz = std::atof(r.mz.c_str());
            for (size_t k = 0; k < out.size(); ++k) {
                // The matched states first, one peptide each, then the kept ones.
                if (k < peptides.size()) {
                    EXPECT_TRUE(tests[k] == "exact" || tests[k] == "wide") << tests[k];
                    // Text that is no number becomes 0 and fails the lower bound before it can be
                    // used as an index.
                    const int row = std::atoi(peptides[k].c_str());
                    ASSERT_GE(row, 1);
                    ASSERT_LE(static_cast<size_t>(row), report.charge.size());
                    EXPECT_EQ(report.charge[row - 1], out[k].z);
                    // The table's rounding to four decimals alone accounts for up to 5e-5.
                    EXPECT_NEAR(report.monoMass[row - 1] + kProton, out[k].mh, 6e-5);
                    // A peptide within the exact test's tolerance of the
                    // precursor would have passed it (the times are alike).
                    if (tests[k] == "wide") {
                        const double peak = report.basePeak[row - 1];
                        // At a precursor of 500, 10 ppm is 0.005, so a wide match with its base
                        // peak at 500.004 (8 ppm) fails here. The 0.01 absorbs rounding in the
                        // printed numbers.
                        EXPECT_GT(std::fabs(peak - mz) / mz * 1e6, 10.0 - 0.01) << peak;
                    }
                } else {
                    EXPECT_EQ(tests[k], "kept");
                    EXPECT_TRUE(c.keep);
                    ++kept;
                }
                // m/z from M+H: add a proton for each charge beyond the first, then divide by the
                // charge. M+H 1000 at charge 2 gives 1001.00728 / 2 = 500.50364.
                const double stateMz = (out[k].mh + (out[k].z - 1) * kProton) / out[k].z;
                const double step = 1.00336 / out[k].z;
                const double n = (mz - stateMz) / step;
                // Near a half step, the rounding of the printed masses can tip the whole number
                // either way, so the count is compared only when n is clear of it: 0.98 must give
                // 1, 0.495 is passed over.
                if (std::fabs(n - std::floor(n) - 0.5) > 0.01) {
                    EXPECT_EQ(std::atof(steps[k].c_str()), std::round(n)) << steps[k];
                }
                // What remains of the shift once the whole isotope steps are taken out, in ppm of
                // the precursor m/z.
                const double rest = (mz - stateMz - std::round(n) * step) / mz * 1e6;
                EXPECT_NEAR(std::atof(ppm[k].c_str()), rest, 0.2) << ppm[k];
            }
            if (!posBlocks.empty()) {
                // One block per state, PEPMASS its m/z.
                for (const State& s : out) {
                    ASSERT_LT(bp, posBlocks.size());
                    const Block& b = posBlocks[bp++];
                    EXPECT_EQ(b.scan, r.scan);
                    EXPECT_EQ(b.charges, std::vector<int>{s.z});
                    EXPECT_NEAR(b.pepmass, (s.mh + (s.z - 1) * kProton) / s.z, 1e-4);
                }
            } else {
                ASSERT_LT(ip, posSpectra.size());
                Spectrum& s = posSpectra[ip++];
                EXPECT_EQ(s.getScanNumber(), r.scan);
                EXPECT_EQ(statesOf(s), r.output);
            }
        }
        // Every spectrum of both files has its row.
        EXPECT_EQ(ip, posSpectra.size());
        // For a format not in use, both the cursor and the list are zero, so all four checks hold
        // in every case.
        EXPECT_EQ(in, negSpectra.size());
        EXPECT_EQ(bp, posBlocks.size());
        EXPECT_EQ(bn, negBlocks.size());
        EXPECT_GT(posRows, 100);
        // Kept states must turn up with --keep-charges and be absent without it.
        EXPECT_EQ(kept > 0, c.keep);

        // The statistics of the same run.
        std::map<std::string, std::string> st = readStats(dir / (tag + ".stats"));
        EXPECT_EQ(st["spectra_read"], std::to_string(rows.size()));
        EXPECT_EQ(st["pos"], std::to_string(posRows));
        EXPECT_EQ(st["changed"], std::to_string(changed));
        EXPECT_EQ(st["input_unknown_charge"], std::to_string(tally[0]));
        for (int z = 1; z <= 9; ++z)
            EXPECT_EQ(st["input_charge_" + std::to_string(z)], std::to_string(tally[z])) << z;
        EXPECT_EQ(st["keep_charges"], c.keep ? "1" : "0");
        EXPECT_EQ(st["mgf_style"],
                  std::string(c.flags).find("search") != std::string::npos ? "search" : "plain");
        EXPECT_EQ(st["changes_file"], tag + ".tsv");
        EXPECT_EQ(st["strict"], "0");
        EXPECT_EQ(st["wide"], "window");
        EXPECT_EQ(st["mzml_compression"], "none");
        const double wall = std::atof(st["wall_seconds"].c_str());
        const double cpu = std::atof(st["cpu_seconds"].c_str());
        EXPECT_GT(wall, 0.0);
        EXPECT_GT(cpu, 0.0);
        EXPECT_LT(wall, 120.0);
        // CPU time adds up over threads and may exceed the wall time, hence the higher ceiling of
        // 7680 seconds.
        EXPECT_LT(cpu, 120.0 * 64);
    }
}

// The same Pos and Neg bytes with and without the table, and the table the
// same at every thread budget.
TEST_F(ChangesRun, TableChangesNothingElse) {
    for (const char* threads : {"1", "3"}) {
        const std::string t = threads;
        ASSERT_EQ(
            run({"cd", q(dir), "&&", TARVEX_EXE, "--threads", t, "--changes", "t" + t + ".tsv",
                 "run.zv run.ms2", "t" + t + ".pos.ms2", "t" + t + ".neg.ms2", "> t" + t + ".out"}),
            0);
    }
    // The reference run, with neither a table nor a thread setting.
    ASSERT_EQ(run({"cd", q(dir), "&& ", TARVEX_EXE,
                   "run.zv run.ms2 plain.pos.ms2 plain.neg.ms2 > plain.out"}),
              0);
    // Standard output is compared too, so asking for a table may not alter what the program
    // prints.
    for (const char* f : {".pos.ms2", ".neg.ms2", ".out"}) {
        EXPECT_EQ(testsupport::readBytes((dir / ("t1" + std::string(f))).string()),
                  testsupport::readBytes((dir / ("plain" + std::string(f))).string()))
            << f;
    }
    EXPECT_EQ(testsupport::readBytes((dir / "t1.tsv").string()),
              testsupport::readBytes((dir / "t3.tsv").string()));
}

// The entry without a ZV file: one row per MS/MS spectrum of the mzML file,
// times in minutes as matched; its ZV-only form refuses a table.
TEST_F(ChangesRun, DeconvolveEntryWritesTheTable) {
    // Uses the same prefix in the folder SetUp has already filled; the run below takes its mzML
    // file.
    ASSERT_EQ(run({TARVEX_SIM_EXE, "--mode deconv --size deconv-small --seed 4 --out",
                   q(dir / "run"), ">/dev/null 2>&1"}),
              0);
    ASSERT_EQ(run({"cd", q(dir), "&&", TARVEX_EXE,
                   "--quiet --deconvolve --changes d.tsv --stats d.stats run.mzML d.pos.ms2 "
                   "d.neg.ms2 > d.out 2> d.err"}),
              0);
    const std::vector<Row> rows = readChanges(dir / "d.tsv");
    const size_t pos = readAll(dir / "d.pos.ms2").size();
    const size_t neg = readAll(dir / "d.neg.ms2").size();
    // Each spectrum goes to one of the two files, so their sizes must add up to the rows.
    EXPECT_EQ(rows.size(), pos + neg);
    EXPECT_GT(pos, 0u);
    float maxRt = 0.0f;
    size_t posRows = 0;
    for (const Row& r : rows) {
        EXPECT_EQ(r.run, "run");
        maxRt = std::max(maxRt, static_cast<float>(std::atof(r.rt.c_str())));
        posRows += r.set == "pos";
    }
    EXPECT_EQ(posRows, pos);
    EXPECT_GT(maxRt, 1.0f);
    EXPECT_LT(maxRt, 600.0f);  // minutes, not seconds
    std::map<std::string, std::string> st = readStats(dir / "d.stats");
    EXPECT_EQ(st["deconvolve"], "1");
    EXPECT_EQ(st["wide"], "lattice");  // once, as that entry gives it
    EXPECT_EQ(st["mgf_style"], "search");
    EXPECT_EQ(st["changes_file"], "d.tsv");
    std::ifstream in(dir / "d.stats");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The map hides a repeated key, so the raw text is searched: the first and last hits coincide
    // when the key occurs once. That it occurs at all was settled by the value check above.
    EXPECT_EQ(text.find("\nwide\t"), text.rfind("\nwide\t"));

    // The refusal must be exit status 2, and it must leave neither the table nor the ZV file
    // behind.
    EXPECT_EQ(run({"cd", q(dir), "&&", TARVEX_EXE,
                   "--deconvolve --zv-out z.zv --changes z.tsv run.mzML > z.out 2>&1"}),
              2);
    EXPECT_FALSE(fs::exists(dir / "z.tsv"));
    EXPECT_FALSE(fs::exists(dir / "z.zv"));
}
