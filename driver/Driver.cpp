// The run driver: banner, flags, then the three stages on one store.

#include "Driver.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Driver_internal.h"
#include "MatchSettings.h"
#include "Messages.h"
#include "OutFile.h"
#include "OutputOptions.h"
#include "StagedOutputs.h"
#include "ThreadBudget.h"
#include "TsvField.h"
#include "Warnings_internal.h"
#include "WorkerPool.h"
#include "matchMS2.h"

void usage() {
    sayLine("Usage: tarvex [flags] <ZV file> <Data file> <Pos file> <Neg file>");
    sayLine("\n  ZV files are Zolvane generated results files.");
    sayLine("  https://tarvex.example.org/docs/zolvane.html");
    sayLine("\n  Data files contain the MS/MS data to be used.");
    sayLine("  Acceptable formats:");
    sayLine("    Thermo RAW (Windows only)");
    sayLine("    .ms2, .bms2, .cms2 (Extracted with Fennick)");
    sayLine("  https://tarvex.example.org/docs/extraction.html");
    sayLine("\n  Pos and Neg files are output files for matches and non-matches, respectively.");
    sayLine("  Acceptable formats (specify with file extension):");
    sayLine("    .ms2, .bms2, .cms2, .mgf");
    sayLine("\nExample: tarvex -p 5 Peptides.zv RawData.RAW Matches.ms2 NoMatch.ms2");
    sayLine("\nFlags:");
    sayLine(
        "  -c <num>  Ignore peptides that persist for this length (in minutes).\n"
        "            These peptides are considered contaminants.\n"
        "            Default value: 2\n");
    sayLine(
        "  -e        Use exact match to precursor ion. Rather than use wide\n"
        "            precursor boundaries, this flag forces Tarvex to match\n"
        "            precursors to the base isotope peak identified in Zolvane.\n"
        "            The tolerance is set with the -p flag.\n");
    sayLine(
        "  -m <num>  Only consider peptides below this maximum mass in daltons.\n"
        "            Default value: 8000\n");
    sayLine(
        "  -n <num>  Only consider peptides above this minimum mass in daltons.\n"
        "            Default value: 600\n");
    sayLine(
        "  -p <num>  Sets the tolerance (+/- ppm) for exact match searches.\n"
        "            Default value: 10\n");
    sayLine(
        "  -r <num>  Sets the tolerance (+/- ppm) for finding persistent peptides.\n"
        "            Default value: 5\n");
    sayLine(
        "  -t <num>  Sets the tolerance (+/- minutes) around the retention\n"
        "            time over which a peptide can be matched to the MS/MS\n"
        "            spectrum.\n"
        "            Default value: 0.5\n");
    sayLine("\nPlease read the README.txt file for more information on Tarvex.");
}

namespace {

// "Invalid flag!" and the usage text; standard error also names the argument.
FlagResult invalidFlag(std::string_view arg, std::string_view why = {}) {
    sayFailure("Invalid flag!\n");
    std::string named = "tarvex: invalid flag: " + std::string(arg);
    if (!why.empty()) named += " (" + std::string(why) + ")";
    sayFailureElsewhere(named);
    usage();
    return FlagResult::Invalid;
}

// The usage text for a run that cannot start: too few file names.
FlagResult tooFew() {
    usage();
    sayFailureElsewhere(
        "Too few arguments: tarvex [flags] <ZV file> <Data file> <Pos file> <Neg file>");
    return FlagResult::TooFew;
}

// After "--", the four file names and nothing else.
FlagResult tooMany() {
    usage();
    sayFailureElsewhere(
        "Too many arguments after --: tarvex [flags] -- <ZV file> <Data file> <Pos file> <Neg "
        "file>");
    return FlagResult::TooMany;
}

FlagResult badValue(std::string_view flag, const char* value) {
    sayFailure(std::string("Invalid value for ") + std::string(flag) + ": " + value);
    return FlagResult::BadValue;
}

// The value of a number flag, read like the C library's strtod: a text that
// starts with a number gives that number (5ppm is 5, inf and 1e-3 as strtod
// reads them). A text in which no number can be read at all ends the run (a
// value of 0 would silently change the results): false, the line said. A flag
// spelt longer than its two characters, and text after the number, are noted.
bool numberValue(const char* flag, const char* text, double& value,
                 std::vector<std::string>& notes) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    if (end == text) {
        badValue(flag, text);
        return false;
    }
    warn::noteSpelling(notes, flag, warn::numberShown(value));
    warn::noteLeftover(notes, flag, text, end, value);
    return true;
}

// The long options of the driver, one row each, in the order the help line
// names them; the output options follow them, from their own table
// (OutputOptions.h). A new option is a row here and, when it sets something, a
// field of RunOptions. `value` names the value in the help line, or is null for
// an option that takes none; `apply` gets the option's name as typed (without
// any "=value") and its value (null when it takes none), and answers
// FlagResult::Run to go on reading flags.
struct LongOption {
    const char* name;
    const char* value;
    FlagResult (*apply)(std::string_view flag, const char* value, RunOptions& options,
                        cPersistPep& store);
};

constexpr unsigned kMaxThreads = 1024;

const LongOption kLongOptions[] = {
    {"help", nullptr,
     [](std::string_view, const char*, RunOptions&, cPersistPep&) {
         usage();
         longOptionsLine();
         return FlagResult::Help;
     }},
    {"version", nullptr,
     [](std::string_view, const char*, RunOptions&, cPersistPep&) { return FlagResult::Version; }},
    {"quiet", nullptr,
     [](std::string_view, const char*, RunOptions& o, cPersistPep&) {
         o.quiet = true;
         return FlagResult::Run;
     }},
    {"threads", "<num>",
     [](std::string_view flag, const char* v, RunOptions& o, cPersistPep&) {
         // A whole number from 1 up, digits only: 0, 2.5 or 4x are refused.
         unsigned n = 0;
         const char* p = v;
         while (*p >= '0' && *p <= '9' && n <= kMaxThreads)
             n = n * 10 + static_cast<unsigned>(*p++ - '0');
         if (p == v || *p != '\0' || n < 1 || n > kMaxThreads) return badValue(flag, v);
         o.threads = n;
         return FlagResult::Run;
     }},
    {"stats", "<file>",
     [](std::string_view flag, const char* v, RunOptions& o, cPersistPep&) {
         if (v[0] == '\0') return badValue(flag, v);
         o.statsFile = v;
         return FlagResult::Run;
     }},
    {"changes", "<file>",
     [](std::string_view flag, const char* v, RunOptions& o, cPersistPep&) {
         if (v[0] == '\0') return badValue(flag, v);
         o.changesFile = v;
         return FlagResult::Run;
     }},
    {"strict", nullptr,
     [](std::string_view, const char*, RunOptions& o, cPersistPep&) {
         o.strict = true;
         return FlagResult::Run;
     }},
};

const LongOption* findLongOption(std::string_view name) {
    for (const LongOption& o : kLongOptions) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// Reads the long option at argv[i] and moves i past it (and past its value).
FlagResult readLongOption(int argc, char* argv[], int& i, RunOptions& options, cPersistPep& store) {
    std::string_view arg(argv[i]);
    const size_t eq = arg.find('=');
    const std::string_view flag = arg.substr(0, eq);
    const LongOption* own = findLongOption(flag.substr(2));
    const OutputOption* output = own == nullptr ? findOutputOption(flag.substr(2)) : nullptr;
    if (own == nullptr && output == nullptr) return invalidFlag(arg);
    const bool takesValue = own != nullptr ? own->value != nullptr : output->takesValue();
    const char* value = nullptr;
    if (!takesValue) {
        if (eq != std::string_view::npos)
            return invalidFlag(arg, std::string(flag) + " takes no value");
        i += 1;
    } else if (eq != std::string_view::npos) {
        value = argv[i] + eq + 1;
        i += 1;
    } else {
        // Like the short flags: the next argument, whatever it is.
        value = i + 1 < argc ? argv[i + 1] : "";
        i += 2;
    }
    if (own != nullptr) return own->apply(flag, value, options, store);
    if (output->set(options.output, value != nullptr ? value : "")) return FlagResult::Run;
    return badValue(flag, value);
}

bool isLongOption(const char* arg) {
    return arg[0] == '-' && arg[1] == '-';
}

}  // namespace

void longOptionsLine() {
    std::string line = "Long options:";
    auto add = [&line](const char* name, const char* value) {
        line += line.back() == ':' ? " --" : ", --";
        line += name;
        if (value != nullptr) {
            line += ' ';
            line += value;
        }
    };
    for (const LongOption& o : kLongOptions) add(o.name, o.value);
    for (const OutputOption& o : outputOptions()) add(o.name, o.values);
    line += ". See the manual page: man tarvex";
    sayLine(line);
    deconvolveHelp();
}

int driver::flagValueCount(const char* arg) {
    if (arg[0] != '-') return -1;
    if (isLongOption(arg)) {
        const std::string_view text(arg + 2);
        const size_t eq = text.find('=');
        const std::string_view name = text.substr(0, eq);
        const LongOption* own = findLongOption(name);
        const OutputOption* output = own == nullptr ? findOutputOption(name) : nullptr;
        if (own == nullptr && output == nullptr) return -1;
        const bool takesValue = own != nullptr ? own->value != nullptr : output->takesValue();
        return takesValue && eq == std::string_view::npos ? 1 : 0;
    }
    switch (arg[1]) {
        case 'c':
        case 'm':
        case 'n':
        case 'o':
        case 'p':
        case 'r':
        case 't':
            return 1;
        case 'e':
            return 0;
        default:
            return -1;
    }
}

bool asksForVersion(int argc, char* argv[]) {
    const int flagEnd = argc > 4 ? argc - 4 : argc;
    for (int i = 1; i < flagEnd; i++) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--version") == 0) return true;
    }
    return false;
}

FlagResult readFlags(int argc, char* argv[], cPersistPep& store, RunOptions& options) {
    options = RunOptions{};
    ppmTolerance = 10.0;
    rtTolerance = 0.5;
    bMatchPrecursorOnly = false;

    if (argc <= 4) {
        for (int i = 1; i < argc; i++) {
            if (std::strcmp(argv[i], "--") == 0) break;
            if (std::strcmp(argv[i], "--help") == 0) {
                usage();
                longOptionsLine();
                return FlagResult::Help;
            }
            if (std::strcmp(argv[i], "--version") == 0) return FlagResult::Version;
        }
        // Asked for (nothing given, or -h alone), the usage text is an answer;
        // otherwise it stands for a run that could not start.
        if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "-h") == 0)) {
            usage();
            return FlagResult::Usage;
        }
        return tooFew();
    }

    std::vector<std::string>& notes = options.warnings;
    bool endOfFlags = false;  // "--" was read
    int i = 1;
    while (i < argc - 4) {
        const char* arg = argv[i];
        if (arg[0] != '-') return invalidFlag(arg);
        if (std::strcmp(arg, "--") == 0) {
            // The end of the flags: what follows are the four file names, even
            // one that begins with '-'.
            if (i != argc - 5) return tooMany();
            endOfFlags = true;
            i += 1;
            break;
        }
        if (isLongOption(arg)) {
            FlagResult r = readLongOption(argc, argv, i, options, store);
            if (r != FlagResult::Run) return r;
            continue;
        }
        double v = 0.0;
        switch (arg[1]) {
            case 'c':
                if (!numberValue(arg, argv[i + 1], v, notes)) return FlagResult::BadValue;
                store.setCONTAM(v);
                i += 2;
                break;
            case 'e':
                bMatchPrecursorOnly = true;
                warn::noteSpelling(notes, arg, "");
                i += 1;
                break;
            case 'm':
                if (!numberValue(arg, argv[i + 1], v, notes)) return FlagResult::BadValue;
                store.setMAXMASS(v);
                i += 2;
                break;
            case 'n':
                if (!numberValue(arg, argv[i + 1], v, notes)) return FlagResult::BadValue;
                store.setMINMASS(v);
                i += 2;
                break;
            case 'o':
                // Taken unchecked: with -o just before the files, the ZV file name
                // doubles as the report name (refused by the driver).
                options.reportFile = argv[i + 1];
                warn::noteSpelling(notes, arg, argv[i + 1]);
                i += 2;
                break;
            case 'p':
                if (!numberValue(arg, argv[i + 1], v, notes)) return FlagResult::BadValue;
                ppmTolerance = v;
                i += 2;
                break;
            case 'r':
                if (!numberValue(arg, argv[i + 1], v, notes)) return FlagResult::BadValue;
                store.setPPM(v);
                i += 2;
                break;
            case 't':
                if (!numberValue(arg, argv[i + 1], v, notes)) return FlagResult::BadValue;
                rtTolerance = v;
                i += 2;
                break;
            default:
                return invalidFlag(arg);
        }
    }
    // A first "--" where the ZV file name stands leaves three names after it.
    if (!endOfFlags && i == argc - 4 && std::strcmp(argv[i], "--") == 0) return tooFew();
    warn::noteSettings(notes, store);

    return FlagResult::Run;
}

FlagResult readFlags(int argc, char* argv[], cPersistPep& store, const char*& reportFile) {
    RunOptions options;
    FlagResult r = readFlags(argc, argv, store, options);
    reportFile = options.reportFile;
    return r;
}

FlagResult readFlags(int argc, char* argv[], cPersistPep& store) {
    RunOptions options;
    return readFlags(argc, argv, store, options);
}

int flagStatus(FlagResult r) {
    switch (r) {
        case FlagResult::Run:
        case FlagResult::Usage:
        case FlagResult::Help:
        case FlagResult::Version:
            return 0;
        case FlagResult::TooFew:
        case FlagResult::TooMany:
        case FlagResult::Invalid:
        case FlagResult::BadValue:
            break;
    }
    return 2;
}

namespace driver {

// True when both names are the same text, or name one existing file, or one
// file to be made (the same folder and name once links and dots are resolved).
bool sameFile(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0) return true;
    struct stat sa {};
    struct stat sb {};
    bool haveA = ::stat(a, &sa) == 0;
    bool haveB = ::stat(b, &sb) == 0;
    if (haveA && haveB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (haveA != haveB) return false;
    std::error_code ea;
    std::error_code eb;
    std::filesystem::path pa =
        std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    std::filesystem::path pb =
        std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && pa == pb;
}

bool isCharDevice(const char* name) {
    struct stat st {};
    return ::stat(name, &st) == 0 && S_ISCHR(st.st_mode);
}

// The checks made before anything is read: no output may be an input or
// another output, and every output must be writable. One line and false on
// the first that fails.
bool outputsAcceptable(const char* reportFile, const char* zvFile, const char* dataFile,
                       const char* posFile, const char* negFile) {
    bool report = reportFile != nullptr && reportFile[0] != '\0';
    if (report) {
        for (const char* f : {zvFile, dataFile, posFile, negFile}) {
            if (sameFile(reportFile, f)) {
                sayFailure(std::string("Report file ") + reportFile +
                           " is one of the four file arguments; nothing done.");
                return false;
            }
        }
    }
    // Pos and Neg are created before the data file is read: one that names the
    // ZV or the data file (by name, or as the same file under another name)
    // would destroy that input.
    for (const char* out : {posFile, negFile}) {
        for (const char* in : {zvFile, dataFile}) {
            if (sameFile(out, in)) {
                sayFailure(std::string("Output file ") + out +
                           " is also an input file; nothing done.");
                return false;
            }
        }
    }
    // Both sets in one file would interleave; a device such as /dev/null takes both.
    if (sameFile(posFile, negFile) && !isCharDevice(posFile)) {
        sayFailure(std::string("Output file ") + negFile + " is also the Pos file; nothing done.");
        return false;
    }
    for (const char* out : {report ? reportFile : nullptr, posFile, negFile}) {
        if (out != nullptr && !staged::canCreate(out)) {
            sayFailure(texts::cannotWrite(out));
            return false;
        }
    }
    return true;
}

bool isStandardOutput(const char* name) {
    return std::strcmp(name, "-") == 0;
}

namespace {

// One table (role "Statistics file ", "Changes file "): none of the files,
// nor the other table. Standard output ("-") takes either.
bool tableAcceptable(const char* role, const char* table, const char* otherTable,
                     const char* reportFile, std::initializer_list<const char*> files) {
    if (table[0] == '\0') return true;
    if (isStandardOutput(table)) return true;
    bool clash =
        otherTable[0] != '\0' && !isStandardOutput(otherTable) && sameFile(table, otherTable);
    clash = clash || (reportFile[0] != '\0' && sameFile(table, reportFile));
    for (const char* f : files) clash = clash || (f[0] != '\0' && sameFile(table, f));
    if (clash) {
        sayFailure(std::string(role) + table + " is also another file of the run; nothing done.");
        return false;
    }
    if (!staged::canCreate(table)) {
        sayFailure(texts::cannotWrite(table));
        return false;
    }
    return true;
}

}  // namespace

bool tablesAcceptable(const RunOptions& options, std::initializer_list<const char*> files) {
    if (isStandardOutput(options.statsFile) && isStandardOutput(options.changesFile)) {
        sayFailure(
            "The statistics and the changes tables cannot both go to standard output (-); "
            "nothing done.");
        return false;
    }
    return tableAcceptable("Statistics file ", options.statsFile, options.changesFile,
                           options.reportFile, files) &&
           tableAcceptable("Changes file ", options.changesFile, options.statsFile,
                           options.reportFile, files);
}

const char* stageTable(const char* name) {
    if (name[0] == '\0' || isStandardOutput(name)) return name;
    return staged::stage(name);
}

// A ZV file that is not empty and yet gave not one peptide line in a scan (a
// data file given in its place, NUL bytes): matching against nothing would
// look like a run in which nothing matched. Judged by what its read saw, so
// a stream is judged as a regular file is.
bool zvHeldPeptides(const cPersistPep& store, const char* zvFile) {
    for (const sScan& scan : store.scans)
        if (!scan.peps.empty()) return true;
    if (store.zvContentBytes == 0) return true;
    sayFailure(std::string("No scan with a peptide line could be read from ") + zvFile);
    return false;
}

// A data file that is a pipe, FIFO or terminal is read as a stream: fine for
// the text and binary formats in file order, not for the XML formats, which
// are reached through an index by offset. False after one line for those.
bool streamAcceptable(const char* dataFile) {
    struct stat st {};
    if (::stat(dataFile, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
    std::string name = dataFile;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
        name.resize(name.size() - 3);
    static const std::pair<const char*, const char*> xml[] = {
        {".mzXML", "mzXML"},   {".mzxml", "mzXML"},   {".MZXML", "mzXML"},
        {".mzData", "mzData"}, {".mzdata", "mzData"}, {".MZDATA", "mzData"},
        {".mzML", "mzML"},     {".mzml", "mzML"},     {".MZML", "mzML"}};
    for (const auto& [suffix, format] : xml) {
        size_t n = std::strlen(suffix);
        if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0) {
            sayFailure(std::string(dataFile) + " is not a regular file; " + format + " needs one");
            return false;
        }
    }
    return true;
}

// The stages, once the checks have passed; every output goes to its temporary
// name, and the matcher renames them all when it has completed them.
int runStages(cPersistPep& store, const char* reportFile, char* argv[], int argc,
              const RunOptions& options, warn::InputChecks& checks, RunCounts& counts) {
    const char* report = reportFile;
    if (reportFile[0] != '\0') {
        report = staged::stage(reportFile);
        if (report == nullptr) return 1;
    }
    const char* pos = staged::stage(argv[argc - 2]);
    if (pos == nullptr) return 1;
    const char* neg = staged::stage(argv[argc - 1]);
    if (neg == nullptr) return 1;

    // A ZV file that cannot be read ends the run: matching against no peptides
    // would report every spectrum as unmatched and look like success.
    // A report that cannot be created leaves the store without peptides; going
    // on would again look like a run in which nothing matched. One that cannot be
    // written whole would be taken for complete by anything judging the status.
    // The features of a featureXML file are persistent peptides already.
    if (namesFeatureXML(argv[argc - 4])) {
        if (!store.readFeatureXML(argv[argc - 4], report, counts.found)) return 1;
        checks.noteFeatures(store);
    } else {
        if (!store.readZV(argv[argc - 4])) return 1;
        if (!zvHeldPeptides(store, argv[argc - 4])) return 1;
        checks.noteZV(store);  // before the finder takes the peptides it finds
        if (!store.findPeps(report, counts.found)) return 1;
    }
    if (!staged::intact(report)) return 1;
    Release unneeded(store);
    MatchOptions matching;
    matching.changesFile = stageTable(options.changesFile);
    if (matching.changesFile == nullptr) return 1;
    matching.output = options.output;
    matching.showProgress = !options.quiet;
    matching.beforeCommit = [&checks](const MatchCounts& c) { return checks.beforeCommit(c); };
    return matchMS2(store, argv[argc - 3], pos, neg, matching, counts.matched);
}

std::string numberText(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return "nan";
    return std::string(buf, end);
}

RunClock::RunClock() {
    ::clock_gettime(CLOCK_MONOTONIC, &start);
}

double RunClock::wallSeconds() const {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}

double RunClock::cpuSeconds() {
    rusage use{};
    if (::getrusage(RUSAGE_SELF, &use) != 0) return 0.0;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

Rows statsRows(const RunFiles& files, const cPersistPep& store, const RunOptions& options,
               const RunCounts& counts) {
    Rows rows = {
        {"version", "1.24"},
        {"zv_file", files.zv},
        {"data_file", files.data},
        {"pos_file", files.pos},
        {"neg_file", files.neg},
        {"report_file", options.reportFile},
        {"ppm_tolerance", numberText(ppmTolerance)},
        {"rt_tolerance", numberText(rtTolerance)},
        {"exact_only", bMatchPrecursorOnly ? "1" : "0"},
        {"finder_ppm", numberText(store.ppm)},
        {"contaminant_minutes", numberText(store.contam)},
        {"max_mass", numberText(store.maxMass)},
        {"min_mass", numberText(store.minMass)},
        {"threads", std::to_string(threads::budget())},
        {"quiet", options.quiet ? "1" : "0"},
    };
    const FinderCounts& f = counts.found;
    const MatchCounts& m = counts.matched;
    auto add = [&rows](const char* name, long long value) {
        rows.emplace_back(name, std::to_string(value));
    };
    add("persistent", static_cast<long long>(f.persistent));
    add("after_contaminants", static_cast<long long>(f.afterContaminants));
    add("in_mass_range", static_cast<long long>(f.inMassRange));
    add("spectra_read", m.unmatched + m.single + m.multiple);
    add("neg", m.unmatched);
    add("pos", m.single + m.multiple);
    add("unmatched", m.unmatched);
    add("single", m.single);
    add("multiple", m.multiple);
    add("unknown_charge", m.tally[0]);
    for (int z = 1; z <= 9; ++z)
        rows.emplace_back("charge_" + std::to_string(z), std::to_string(m.tally[z]));
    add("singles", m.single);
    add("doubles_total", m.doublesTotal);
    add("warnings", static_cast<long long>(counts.warnings));
    return rows;
}

void addOutputRows(Rows& rows, const RunOptions& options, const RunCounts& counts) {
    auto add = [&rows](std::string name, std::string value) {
        for (const auto& row : rows)
            if (row.first == name) return;
        rows.emplace_back(std::move(name), std::move(value));
    };
    const OutputOptions& o = options.output;
    add("mgf_style", o.mgfStyle == MgfStyle::Search ? "search" : "plain");
    add("keep_charges", o.keepCharges ? "1" : "0");
    add("mzml_compression", o.mzmlCompress ? "zlib" : "none");
    add("mzml_states", o.mzmlStates == MzmlStates::Spectra ? "spectra" : "precursors");
    add("wide", o.wide == WideTest::Lattice ? "lattice" : "window");
    add("strict", options.strict ? "1" : "0");
    add("changes_file", options.changesFile);
    const MatchCounts& m = counts.matched;
    add("input_unknown_charge", std::to_string(m.inputTally[0]));
    for (int z = 1; z <= 9; ++z)
        add("input_charge_" + std::to_string(z), std::to_string(m.inputTally[z]));
    add("changed", std::to_string(m.changed));
    auto seconds = [](double v) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
        return std::string(buf, r.ptr);
    };
    add("wall_seconds", seconds(counts.wallSeconds));
    add("cpu_seconds", seconds(counts.cpuSeconds));
}

bool writeStats(const char* name, const Rows& rows) {
    std::string text = "name\tvalue\n";
    for (const auto& [k, v] : rows) text += tsvField(k) + '\t' + tsvField(v) + '\n';

    if (isStandardOutput(name)) {
        if (writeStandardOutput(text)) return true;
        sayFailure(texts::cannotWrite("standard output"));
        return false;
    }
    const char* temp = staged::stage(name);
    if (temp == nullptr) return false;
    OutFile f;
    f.open(temp, false);
    f.write(text);
    if (!f.close()) {
        sayFailure(texts::cannotWrite(name));
        return false;
    }
    return staged::commitAll();
}

// The classic command's files: the last four arguments.
bool tablesAcceptable(const RunOptions& options, int argc, char* argv[]) {
    return tablesAcceptable(options,
                            {argv[argc - 4], argv[argc - 3], argv[argc - 2], argv[argc - 1]});
}

Rows statsRows(int argc, char* argv[], const cPersistPep& store, const RunOptions& options,
               const RunCounts& counts) {
    Rows rows = statsRows(RunFiles{argv[argc - 4], argv[argc - 3], argv[argc - 2], argv[argc - 1]},
                          store, options, counts);
    addOutputRows(rows, options, counts);
    return rows;
}

}  // namespace driver

using namespace driver;

int runTarvex(int argc, char* argv[]) {
    const RunClock clock;
    if (asksForDeconvolve(argc, argv)) return runDeconvolve(argc, argv, clock);
    if (asksForVersion(argc, argv)) {
        sayLine("tarvex 1.24");
        return 0;
    }

    cPersistPep store;

    sayLine("Tarvex, v1.24, Nov 5, 2009");

    RunOptions options;
    FlagResult flags = readFlags(argc, argv, store, options);
    if (flags != FlagResult::Run) return flagStatus(flags);
    if (!warn::sayFlagNotes(options)) return 2;
    const char* reportFile = options.reportFile;
    threads::setBudget(options.threads);  // 0: the CPUs the process may run on

    if (!outputsAcceptable(reportFile, argv[argc - 4], argv[argc - 3], argv[argc - 2],
                           argv[argc - 1]) ||
        !tablesAcceptable(options, argc, argv) || !streamAcceptable(argv[argc - 3]))
        return 1;

    // Whatever ends the run before its outputs are complete, none is left
    // under its final name.
    staged::handleSignals();
    staged::Session outputs;
    // What escapes (no memory to go on) is said by the caller, once this
    // session has removed the temporaries.
    RunCounts counts;
    warn::InputChecks checks(options.strict, argv[argc - 4], argv[argc - 3]);
    int status = runStages(store, reportFile, argv, argc, options, checks, counts);
    checks.sayKept();
    counts.warnings = options.warnings.size() + checks.count();
    counts.wallSeconds = clock.wallSeconds();
    counts.cpuSeconds = RunClock::cpuSeconds();
    if (status == 0 && options.statsFile[0] != '\0' &&
        !writeStats(options.statsFile, statsRows(argc, argv, store, options, counts)))
        return 1;
    return status;
}
