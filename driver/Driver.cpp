// The run driver: banner, flags, then the three stages on one store.

#include "Driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "MatchSettings.h"
#include "Messages.h"
#include "StagedOutputs.h"
#include "matchMS2.h"

void usage() {
    std::cout << "Usage: tarvex [flags] <ZV file> <Data file> <Pos file> <Neg file>" << std::endl;
    std::cout << "\n  ZV files are Zolvane generated results files." << std::endl;
    std::cout << "  https://tarvex.example.org/docs/zolvane.html" << std::endl;
    std::cout << "\n  Data files contain the MS/MS data to be used." << std::endl;
    std::cout << "  Acceptable formats:" << std::endl;
    std::cout << "    Thermo RAW (Windows only)" << std::endl;
    std::cout << "    .ms2, .bms2, .cms2 (Extracted with Fennick)" << std::endl;
    std::cout << "  https://tarvex.example.org/docs/extraction.html" << std::endl;
    std::cout << "\n  Pos and Neg files are output files for matches and non-matches, respectively."
              << std::endl;
    std::cout << "  Acceptable formats (specify with file extension):" << std::endl;
    std::cout << "    .ms2, .bms2, .cms2, .mgf" << std::endl;
    std::cout << "\nExample: tarvex -p 5 Peptides.zv RawData.RAW Matches.ms2 NoMatch.ms2"
              << std::endl;
    std::cout << "\nFlags:" << std::endl;
    std::cout << "  -c <num>  Ignore peptides that persist for this length (in minutes).\n"
              << "            These peptides are considered contaminants.\n"
              << "            Default value: 2\n"
              << std::endl;
    std::cout << "  -e        Use exact match to precursor ion. Rather than use wide\n"
              << "            precursor boundaries, this flag forces Tarvex to match\n"
              << "            precursors to the base isotope peak identified in Zolvane.\n"
              << "            The tolerance is set with the -p flag.\n"
              << std::endl;
    std::cout << "  -m <num>  Only consider peptides below this maximum mass in daltons.\n"
              << "            Default value: 8000\n"
              << std::endl;
    std::cout << "  -n <num>  Only consider peptides above this minimum mass in daltons.\n"
              << "            Default value: 600\n"
              << std::endl;
    std::cout << "  -p <num>  Sets the tolerance (+/- ppm) for exact match searches.\n"
              << "            Default value: 10\n"
              << std::endl;
    std::cout << "  -r <num>  Sets the tolerance (+/- ppm) for finding persistent peptides.\n"
              << "            Default value: 5\n"
              << std::endl;
    std::cout << "  -t <num>  Sets the tolerance (+/- minutes) around the retention\n"
              << "            time over which a peptide can be matched to the MS/MS\n"
              << "            spectrum.\n"
              << "            Default value: 0.5\n"
              << std::endl;
    std::cout << "\nPlease read the README.txt file for more information on Tarvex." << std::endl;
}

namespace {

// The value of a flag, read like the C library's strtod without any check.
double flagValue(int argc, char* argv[], int i) {
    if (i >= argc) return 0.0;
    return std::strtod(argv[i], nullptr);
}

}  // namespace

FlagResult readFlags(int argc, char* argv[], cPersistPep& store, const char*& reportFile) {
    reportFile = "";
    ppmTolerance = 10.0;
    rtTolerance = 0.5;
    bMatchPrecursorOnly = false;

    if (argc <= 4) {
        usage();
        return FlagResult::Usage;
    }

    int i = 1;
    while (i < argc - 4) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            std::cout << "Invalid flag!\n" << std::endl;
            usage();
            return FlagResult::Invalid;
        }
        switch (arg[1]) {
            case 'c':
                store.setCONTAM(flagValue(argc, argv, i + 1));
                i += 2;
                break;
            case 'e':
                bMatchPrecursorOnly = true;
                i += 1;
                break;
            case 'm':
                store.setMAXMASS(flagValue(argc, argv, i + 1));
                i += 2;
                break;
            case 'n':
                store.setMINMASS(flagValue(argc, argv, i + 1));
                i += 2;
                break;
            case 'o':
                // Like the numeric values, taken unchecked: with -o just before the
                // files, the ZV file name doubles as the report name.
                reportFile = argv[i + 1];
                i += 2;
                break;
            case 'p':
                ppmTolerance = flagValue(argc, argv, i + 1);
                i += 2;
                break;
            case 'r':
                store.setPPM(flagValue(argc, argv, i + 1));
                i += 2;
                break;
            case 't':
                rtTolerance = flagValue(argc, argv, i + 1);
                i += 2;
                break;
            default:
                std::cout << "Invalid flag!\n" << std::endl;
                usage();
                return FlagResult::Invalid;
        }
    }

    return FlagResult::Run;
}

FlagResult readFlags(int argc, char* argv[], cPersistPep& store) {
    const char* reportFile = nullptr;
    return readFlags(argc, argv, store, reportFile);
}

namespace {

// Gives the store's scans and rejected records back to the system on a thread
// of its own while the matcher runs: they are not needed for matching, and
// returning some 300 bytes a peptide line of pages takes a fair part of a second.
class Release {
  public:
    explicit Release(cPersistPep& store) {
        try {
            thread = std::thread([scans = std::move(store.scans),
                                  rejected = std::move(store.rejected)]() mutable {
                std::vector<sScan>().swap(scans);
                std::vector<realPep>().swap(rejected);
            });
        } catch (const std::system_error&) {
            // No thread: they go here, at once.
            std::vector<sScan>().swap(store.scans);
            std::vector<realPep>().swap(store.rejected);
        }
    }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release() {
        if (thread.joinable()) thread.join();
    }

  private:
    std::thread thread;
};

// True when both names are the same text, or name one existing file, or one
// file to be made (the same folder and name once links and dots are resolved).
bool sameFile(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0) return true;
    struct stat sa{};
    struct stat sb{};
    bool haveA = ::stat(a, &sa) == 0;
    bool haveB = ::stat(b, &sb) == 0;
    if (haveA && haveB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (haveA != haveB) return false;
    std::error_code ea;
    std::error_code eb;
    std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && pa == pb;
}

bool isCharDevice(const char* name) {
    struct stat st{};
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
        sayFailure(std::string("Output file ") + negFile +
                   " is also the Pos file; nothing done.");
        return false;
    }
    for (const char* out : {report ? reportFile : nullptr, posFile, negFile}) {
        if (out != nullptr && !staged::canCreate(out)) {
            sayFailure(std::string("Cannot write to ") + out);
            return false;
        }
    }
    return true;
}

// A ZV file that is not empty and yet gave not one peptide line in a scan (a
// data file given in its place, NUL bytes): matching against nothing would
// look like a run in which nothing matched.
bool zvHeldPeptides(const cPersistPep& store, const char* zvFile) {
    for (const sScan& scan : store.scans)
        if (!scan.peps.empty()) return true;
    struct stat st{};
    if (::stat(zvFile, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
    sayFailure(std::string("No scan with a peptide line could be read from ") + zvFile);
    return false;
}

// A data file that is a pipe, FIFO or terminal is read as a stream: fine for
// the text and binary formats in file order, not for the XML formats, which
// are reached through an index by offset. False after one line for those.
bool streamAcceptable(const char* dataFile) {
    struct stat st{};
    if (::stat(dataFile, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
    std::string name = dataFile;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
        name.resize(name.size() - 3);
    static const std::pair<const char*, const char*> xml[] = {
        {".mzXML", "mzXML"}, {".mzxml", "mzXML"},   {".MZXML", "mzXML"}, {".mzData", "mzData"},
        {".mzdata", "mzData"}, {".MZDATA", "mzData"}, {".mzML", "mzML"},   {".mzml", "mzML"},
        {".MZML", "mzML"}};
    for (const auto& [suffix, format] : xml) {
        size_t n = std::strlen(suffix);
        if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0) {
            sayFailure(std::string(dataFile) + " is not a regular file; " + format + " needs one");
            return false;
        }
    }
    return true;
}

// Holds a FIFO open for reading for the length of the run, once its writer
// has come, so that the writer never finds it without a reader between the
// opens that look at it and the one that reads it, and what it has written
// stays in the pipe for that reader.
class StreamHold {
  public:
    explicit StreamHold(const char* name) {
        struct stat st{};
        if (::stat(name, &st) == 0 && S_ISFIFO(st.st_mode))
            fd = ::open(name, O_RDONLY | O_CLOEXEC);
    }
    StreamHold(const StreamHold&) = delete;
    StreamHold& operator=(const StreamHold&) = delete;
    ~StreamHold() {
        if (fd >= 0) ::close(fd);
    }

  private:
    int fd = -1;
};

// The stages, once the checks have passed; every output goes to its temporary
// name, and the matcher renames them all when it has completed them.
int runStages(cPersistPep& store, const char* reportFile, char* argv[], int argc) {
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
    if (!store.readZV(argv[argc - 4])) return 1;
    if (!zvHeldPeptides(store, argv[argc - 4])) return 1;
    // A report that cannot be created leaves the store without peptides; going
    // on would again look like a run in which nothing matched. One that cannot be
    // written whole would be taken for complete by anything judging the status.
    if (!store.findPeps(report)) return 1;
    if (!staged::intact(report)) return 1;
    Release unneeded(store);
    StreamHold hold(argv[argc - 3]);
    return matchMS2(store, argv[argc - 3], pos, neg);
}

}  // namespace

int runTarvex(int argc, char* argv[]) {
    cPersistPep store;

    std::cout << "Tarvex, v1.24, Nov 5, 2009" << std::endl;

    const char* reportFile = nullptr;
    if (readFlags(argc, argv, store, reportFile) != FlagResult::Run) return 0;

    if (!outputsAcceptable(reportFile, argv[argc - 4], argv[argc - 3], argv[argc - 2],
                           argv[argc - 1]) ||
        !streamAcceptable(argv[argc - 3]))
        return 1;

    // Whatever ends the run before its outputs are complete, none is left
    // under its final name.
    staged::handleSignals();
    staged::Session outputs;
    try {
        return runStages(store, reportFile, argv, argc);
    } catch (const std::bad_alloc&) {
        sayFailure("Run stopped: out of memory");
    } catch (const std::exception& e) {
        sayFailure(std::string("Run stopped: ") + e.what());
    }
    return 1;
}
