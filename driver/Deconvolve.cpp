// The run without a ZV file:
//   tarvex --deconvolve [flags] <Data file> <Pos file> <Neg file>
//   tarvex --deconvolve --zv-out <ZV file> [flags] <Data file>
// The flags are the classic command's (read by its own flag reader) and a few
// of this run's; the file arguments are what follows them. The stages: the
// isotope distributions of every MS1 scan of the data file (or of --ms1), as
// a ZV file would list them, into the store (and the ZV file of --zv-out);
// then the persistent peptides and the matching of the MS/MS spectra, as in
// the classic run, on a second pass over the data file.

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Driver.h"
#include "Driver_internal.h"
#include "MatchSettings.h"
#include "Messages.h"
#include "Ms1Stage.h"
#include "OutFile.h"
#include "StagedOutputs.h"
#include "ThreadBudget.h"
#include "Warnings_internal.h"
#include "matchMS2.h"

namespace {

// What this run's own options set.
struct DeconvolveOptions {
    const char* ms1File = "";  // --ms1: the MS1 scans from there
    const char* zvOut = "";    // --zv-out: the distributions as a ZV file too
    int minCharge = 1;         // --charges MIN-MAX
    int maxCharge = 8;
    double minSnr = deconv::DeconvSettings{}.minSignalToNoise;  // --min-snr
    // Given on the command line: they then override this run's defaults.
    bool wideGiven = false;
    bool mgfStyleGiven = false;
};

// The arguments split into the flags, in order with their values, and the
// file arguments that follow them: a flag is an argument that starts with '-'
// (and is not "-" alone) before the first one that does not and before "--".
struct Arguments {
    struct Flag {
        std::string_view name;  // as typed, without any "=value"
        const char* text;       // the whole argument
        const char* value;      // its value, or null when it takes none
        bool inline_;           // the value came after '='
    };
    std::vector<Flag> flags;
    std::vector<const char*> files;
};

bool isOwnOption(std::string_view name) {
    return name == "--ms1" || name == "--zv-out" || name == "--charges" || name == "--min-snr";
}

Arguments split(int argc, char* argv[]) {
    Arguments a;
    int i = 1;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        if (arg[0] != '-' || arg[1] == '\0') break;
        std::string_view text(arg);
        const bool isLong = text.size() > 2 && text[1] == '-';
        const size_t eq = isLong ? text.find('=') : std::string_view::npos;
        Arguments::Flag f{text.substr(0, eq), arg, nullptr, eq != std::string_view::npos};
        int takes = 0;
        if (isOwnOption(f.name)) {
            takes = 1;
        } else if (f.name != "--deconvolve") {
            takes = driver::flagValueCount(arg);
            if (takes < 0) takes = 0;  // the classic reader says what it is
        }
        if (takes == 1 && f.inline_) {
            f.value = arg + eq + 1;
        } else if (takes == 1) {
            f.value = i + 1 < argc ? argv[i + 1] : "";
            ++i;
        }
        a.flags.push_back(f);
    }
    for (; i < argc; ++i) a.files.push_back(argv[i]);
    return a;
}

bool badValue(std::string_view flag, const char* value) {
    sayFailure(std::string("Invalid value for ") + std::string(flag) + ": " + value);
    return false;
}

// MIN-MAX, or one charge alone; 1 to 30, MIN at most MAX.
bool readCharges(const char* text, int& lo, int& hi) {
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, lo);
    if (r.ec != std::errc() || r.ptr == text) return false;
    hi = lo;
    if (r.ptr != end) {
        if (*r.ptr != '-') return false;
        const char* from = r.ptr + 1;
        auto r2 = std::from_chars(from, end, hi);
        if (r2.ec != std::errc() || r2.ptr != end || r2.ptr == from) return false;
    }
    return lo >= 1 && hi <= 30 && lo <= hi;
}

// Applies this run's own options; false after one line for a value refused.
bool readOwnOptions(const Arguments& args, DeconvolveOptions& d) {
    for (const Arguments::Flag& f : args.flags) {
        if (f.name == "--wide") d.wideGiven = true;
        if (f.name == "--mgf-style") d.mgfStyleGiven = true;
        if (!isOwnOption(f.name)) continue;
        const char* v = f.value;
        if (f.name == "--ms1" || f.name == "--zv-out") {
            if (v[0] == '\0') return badValue(f.name, v);
            (f.name == "--ms1" ? d.ms1File : d.zvOut) = v;
        } else if (f.name == "--charges") {
            if (!readCharges(v, d.minCharge, d.maxCharge)) return badValue(f.name, v);
        } else {
            char* end = nullptr;
            const double x = std::strtod(v, &end);
            if (end == v || *end != '\0' || !std::isfinite(x) || x < 0) return badValue(f.name, v);
            d.minSnr = x;
        }
    }
    return true;
}

// The classic flags, in their order, read by the classic reader: its
// argument vector is them and four empty file names.
FlagResult readClassicFlags(const char* program, const Arguments& args, cPersistPep& store,
                            RunOptions& options) {
    static char none[] = "";
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const Arguments::Flag& f : args.flags) {
        if (f.name == "--deconvolve" || isOwnOption(f.name)) continue;
        argv.push_back(const_cast<char*>(f.text));
        if (f.value != nullptr && !f.inline_) argv.push_back(const_cast<char*>(f.value));
    }
    for (int k = 0; k < 4; ++k) argv.push_back(none);
    argv.push_back(nullptr);
    return readFlags(static_cast<int>(argv.size()) - 1, argv.data(), store, options);
}

// This run's files.
struct Files {
    const char* data = "";
    const char* pos = "";
    const char* neg = "";
};

// The checks made before anything is read: no output may be an input or
// another output, every output must be writable, and a data file read twice
// must be one that can be. One line and false on the first that fails.
bool filesAcceptable(const Files& files, const char* reportFile, const DeconvolveOptions& d) {
    using driver::sameFile;
    const bool matching = files.pos[0] != '\0';
    const char* inputs[] = {files.data, d.ms1File};
    struct Output {
        const char* name;
        const char* role;
    };
    const Output outputs[] = {{reportFile, "Report file "},
                              {files.pos, "Output file "},
                              {files.neg, "Output file "},
                              {d.zvOut, "ZV file "}};
    for (const Output& out : outputs) {
        if (out.name[0] == '\0') continue;
        for (const char* in : inputs) {
            if (in[0] != '\0' && sameFile(out.name, in)) {
                sayFailure(std::string(out.role) + out.name +
                           " is also an input file; nothing done.");
                return false;
            }
        }
    }
    // Both sets in one file would interleave; a device such as /dev/null takes
    // both. Any other two outputs in one file would destroy each other.
    for (size_t a = 0; a < std::size(outputs); ++a) {
        for (size_t b = a + 1; b < std::size(outputs); ++b) {
            const char* x = outputs[a].name;
            const char* y = outputs[b].name;
            if (x[0] == '\0' || y[0] == '\0' || !sameFile(x, y)) continue;
            if (a == 1 && b == 2 && driver::isCharDevice(x)) continue;
            sayFailure(std::string(outputs[b].role) + y + " is also the " +
                       (a == 0   ? "report"
                        : a == 3 ? "ZV"
                        : a == 1 ? "Pos"
                                 : "Neg") +
                       " file; nothing done.");
            return false;
        }
    }
    for (const Output& out : outputs) {
        if (out.name[0] != '\0' && !staged::canCreate(out.name)) {
            sayFailure(texts::cannotWrite(out.name));
            return false;
        }
    }
    // Without --ms1 a matching run reads the data file twice: for its MS1 scans,
    // then for its MS/MS spectra.
    struct stat st {};
    if (matching && d.ms1File[0] == '\0' && ::stat(files.data, &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
        sayFailure(std::string(files.data) +
                   " is not a regular file; --deconvolve reads it twice (or give --ms1)");
        return false;
    }
    return driver::streamAcceptable(files.data) &&
           (d.ms1File[0] == '\0' || driver::streamAcceptable(d.ms1File));
}

deconv::Ms1StageOptions stageOptions(const DeconvolveOptions& d, const cPersistPep& store) {
    deconv::Ms1StageOptions o;
    o.settings.minCharge = d.minCharge;
    o.settings.maxCharge = d.maxCharge;
    o.settings.minSignalToNoise = d.minSnr;
    // Wide enough for every mass the finder keeps (-n, -m); the finder drops
    // the rest.
    o.settings.minMass = std::min(o.settings.minMass, store.minMass);
    o.settings.maxMass = std::max(o.settings.maxMass, store.maxMass + 100.0);
    return o;
}

// The statistics rows of this run: the classic ones, then its own.
driver::Rows statsOf(const Files& files, const cPersistPep& store, const RunOptions& options,
                     const DeconvolveOptions& d, const driver::RunCounts& counts,
                     const deconv::Ms1Counts& ms1) {
    driver::Rows rows = driver::statsRows(
        driver::RunFiles{d.zvOut, files.data, files.pos, files.neg}, store, options, counts);
    rows.emplace_back("deconvolve", "1");
    rows.emplace_back("ms1_file", d.ms1File);
    rows.emplace_back("charges", std::to_string(d.minCharge) + "-" + std::to_string(d.maxCharge));
    rows.emplace_back("min_snr", driver::numberText(d.minSnr));
    rows.emplace_back("wide", options.output.wide == WideTest::Lattice ? "lattice" : "window");
    rows.emplace_back("ms1_scans", std::to_string(ms1.scans));
    rows.emplace_back("profile_scans", std::to_string(ms1.profileScans));
    rows.emplace_back("distributions", std::to_string(ms1.envelopes));
    driver::addOutputRows(rows, options, counts);
    return rows;
}

// The stages, once the checks have passed; every output goes to its temporary
// name, renamed when the run has completed them all.
int runStages(cPersistPep& store, const Files& files, const RunOptions& options,
              const DeconvolveOptions& d, warn::InputChecks& checks, driver::RunCounts& counts,
              deconv::Ms1Counts& ms1) {
    const bool matching = files.pos[0] != '\0';
    const char* report = options.reportFile;
    if (report[0] != '\0' && (report = staged::stage(report)) == nullptr) return 1;
    const char* pos = matching ? staged::stage(files.pos) : "";
    const char* neg = matching && pos != nullptr ? staged::stage(files.neg) : "";
    if (pos == nullptr || neg == nullptr) return 1;
    const char* zvName = d.zvOut[0] != '\0' ? staged::stage(d.zvOut) : "";
    if (zvName == nullptr) return 1;

    OutFile zv;
    if (zvName[0] != '\0') zv.open(zvName, false);
    const char* source = d.ms1File[0] != '\0' ? d.ms1File : files.data;
    const deconv::Ms1Result found =
        deconv::readMs1Scans(source, deconv::zvFileToken(files.data), stageOptions(d, store),
                             store.scans, zvName[0] != '\0' ? &zv : nullptr, ms1);
    switch (found) {
        case deconv::Ms1Result::Read:
            break;
        case deconv::Ms1Result::NoScans:
            sayFailure(std::string("No MS1 scans in ") + source +
                       ": --deconvolve finds the isotope distributions in them; nothing done.");
            return 1;
        case deconv::Ms1Result::Nothing:
            sayFailure(std::string("No isotope distribution found in the MS1 scans of ") + source +
                       "; nothing done.");
            return 1;
        case deconv::Ms1Result::Failed:
            return 1;
    }
    sayLine(streamed("Isotope distributions: ", ms1.envelopes, " in ", ms1.scans, " MS1 scans."));
    if (zvName[0] != '\0' && (!zv.close() || !staged::intact(zvName))) {
        sayFailure(texts::cannotWrite(d.zvOut));
        return 1;
    }

    checks.noteZV(store);  // before the finder takes the peptides it finds
    if (matching || report[0] != '\0') {
        if (!store.findPeps(report, counts.found)) return 1;
        if (!staged::intact(report)) return 1;
    }
    if (!matching) return staged::commitAll() ? 0 : 1;
    driver::Release unneeded(store);
    MatchOptions match;
    match.changesFile = driver::stageTable(options.changesFile);
    if (match.changesFile == nullptr) return 1;
    match.output = options.output;
    match.showProgress = !options.quiet;
    match.beforeCommit = [&checks](const MatchCounts& c) { return checks.beforeCommit(c); };
    return matchMS2(store, files.data, pos, neg, match, counts.matched);
}

}  // namespace

bool asksForDeconvolve(int argc, char* argv[]) {
    for (const Arguments::Flag& f : split(argc, argv).flags)
        if (f.name == "--deconvolve" && !f.inline_) return true;
    return false;
}

void deconvolveHelp() {
    sayLine(
        "\nWithout a ZV file, from the MS1 scans of the data file (mzML, mzXML, mzData):\n"
        "  tarvex --deconvolve [flags] <Data file> <Pos file> <Neg file>\n"
        "  tarvex --deconvolve --zv-out <ZV file> [flags] <Data file>\n"
        "  --ms1 <file>        Take the MS1 scans from this file (ms1, bms1, cms1).\n"
        "  --zv-out <file>     Also write the isotope distributions as a ZV file.\n"
        "  --charges <min-max> Charges of the isotope distributions. Default: 1-8\n"
        "  --min-snr <num>     Least signal to noise of a base isotope peak. Default: 3\n"
        "  Defaults of this run: --wide lattice, --mgf-style search.");
}

int runDeconvolve(int argc, char* argv[], const driver::RunClock& clock) {
    const Arguments args = split(argc, argv);
    for (const Arguments::Flag& f : args.flags) {
        if (f.name == "--version" && !f.inline_) {
            sayLine("tarvex 1.24");
            return 0;
        }
    }
    sayLine("Tarvex, v1.24, Nov 5, 2009");

    cPersistPep store;
    RunOptions options;
    FlagResult flags = readClassicFlags(argv[0], args, store, options);
    if (flags != FlagResult::Run) return flagStatus(flags);
    if (!warn::sayFlagNotes(options)) return 2;
    DeconvolveOptions d;
    if (!readOwnOptions(args, d)) return 2;
    if (!d.wideGiven) options.output.wide = WideTest::Lattice;
    if (!d.mgfStyleGiven) options.output.mgfStyle = MgfStyle::Search;

    const size_t n = args.files.size();
    const bool zvOnly = d.zvOut[0] != '\0' && n == 1;
    if (n != 3 && !zvOnly) {
        sayFailure(
            streamed("tarvex --deconvolve takes <Data file> <Pos file> <Neg file>, or "
                     "<Data file> alone with --zv-out; ",
                     n, n == 1 ? " file argument" : " file arguments", " given"));
        return 2;
    }
    if (zvOnly && options.changesFile[0] != '\0') {
        sayFailure(
            "tarvex --deconvolve --changes lists the spectra matched: give <Pos file> <Neg file> "
            "too");
        return 2;
    }
    Files files;
    files.data = args.files[0];
    if (!zvOnly) {
        files.pos = args.files[1];
        files.neg = args.files[2];
    }
    threads::setBudget(options.threads);  // 0: the CPUs the process may run on

    if (!filesAcceptable(files, options.reportFile, d) ||
        !driver::tablesAcceptable(options, {files.data, d.ms1File, files.pos, files.neg, d.zvOut}))
        return 1;

    staged::handleSignals();
    staged::Session outputs;
    driver::RunCounts counts;
    deconv::Ms1Counts ms1;
    // The distributions come from the data file itself: their scans name it.
    warn::InputChecks checks(options.strict, files.data, files.data);
    int status = runStages(store, files, options, d, checks, counts, ms1);
    checks.sayKept();
    counts.warnings = options.warnings.size() + checks.count();
    counts.wallSeconds = clock.wallSeconds();
    counts.cpuSeconds = driver::RunClock::cpuSeconds();
    if (status == 0 && options.statsFile[0] != '\0' &&
        !driver::writeStats(options.statsFile, statsOf(files, store, options, d, counts, ms1)))
        return 1;
    return status;
}
