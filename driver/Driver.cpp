// The run driver: banner, flags, then the three stages on one store.

#include "Driver.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include "MatchSettings.h"
#include "OutputOptions.h"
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
    resetOutputOptions();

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
        if (arg[1] == '-') {
            // Long output options: --name, --name=value or --name value.
            std::string_view name(arg + 2);
            std::string_view value;
            bool hasValue = false;
            if (size_t eq = name.find('='); eq != std::string_view::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                hasValue = true;
            }
            bool takesValue = false;
            if (isOutputOption(name, takesValue) && hasValue == takesValue) {
                if (!setOutputOption(name, value)) return FlagResult::Invalid;
                i += 1;
                continue;
            }
            if (isOutputOption(name, takesValue) && takesValue && i + 1 < argc - 4) {
                if (!setOutputOption(name, argv[i + 1])) return FlagResult::Invalid;
                i += 2;
                continue;
            }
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

// True when both names are the same text or name one existing file.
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

bool sameFile(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0) return true;
    struct stat sa{};
    struct stat sb{};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

int runTarvex(int argc, char* argv[]) {
    cPersistPep store;

    std::cout << "Tarvex, v1.24, Nov 5, 2009" << std::endl;

    const char* reportFile = nullptr;
    if (readFlags(argc, argv, store, reportFile) != FlagResult::Run) return 0;

    // The report must not replace an input or an output: with -o just before the
    // four files its value is the ZV file's name, which would be overwritten.
    for (int f = argc - 4; f < argc; f++) {
        if (reportFile[0] != '\0' && std::strcmp(reportFile, argv[f]) == 0) {
            std::cout << "Report file " << reportFile
                      << " is one of the four file arguments; nothing done." << std::endl;
            return 1;
        }
    }

    // Pos and Neg are created empty before the data file is read: one that names
    // the ZV or the data file (by name, or as the same file under another name)
    // would destroy that input.
    for (int out = argc - 2; out < argc; out++) {
        for (int in = argc - 4; in < argc - 2; in++) {
            if (sameFile(argv[out], argv[in])) {
                std::cout << "Output file " << argv[out] << " is also an input file; nothing done."
                          << std::endl;
                return 1;
            }
        }
    }

    // A ZV file that cannot be read ends the run: matching against no peptides
    // would report every spectrum as unmatched and look like success.
    if (!store.readZV(argv[argc - 4])) return 1;
    // A report that cannot be created leaves the store without peptides; going
    // on would again look like a run in which nothing matched. One that cannot be
    // written whole would be taken for complete by anything judging the status.
    if (!store.findPeps(reportFile)) return 1;
    Release unneeded(store);
    return matchMS2(store, argv[argc - 3], argv[argc - 2], argv[argc - 1]);
}
