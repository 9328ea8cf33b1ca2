// The warnings of a run (Warnings_internal.h): the notes of the flags, made
// while they are read and said once all are read; the checks of the inputs,
// made from the ZV file's scans and from what matching saw, judged before the
// outputs are committed and said at the end of the run.

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "MatchSettings.h"
#include "Messages.h"
#include "Warnings_internal.h"

namespace warn {

namespace {

constexpr char kWarning[] = "tarvex: warning: ";

std::string failureLine(const std::string& text) {
    return "tarvex: " + text + " (--strict)";
}

// A retention time as the time warnings show it: the shortest text of the float.
std::string timeShown(float t) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, t);
    if (ec != std::errc()) return "nan";
    return std::string(buf, end);
}

std::string rangeShown(float lo, float hi) {
    return timeShown(lo) + " to " + timeShown(hi);
}

bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// Whether the data file's name says which run it holds: a stream (a pipe, a
// FIFO, /dev/stdin) has a name of its own, not the run's.
bool namesRun(const char* dataFile) {
    if (startsWith(dataFile, "/dev/")) return false;
    struct stat st {};
    return ::stat(dataFile, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether range a is some 60 times range b, as the times of one run in seconds
// and in minutes are: its greatest time and its length are each 30 to 120 times
// those of b. (Two runs of like length that merely lie apart are not.)
bool looksLikeSeconds(float aMin, float aMax, float bMin, float bMax) {
    auto sixtyTimes = [](double a, double b) { return b > 0.0 && a >= 30.0 * b && a <= 120.0 * b; };
    return sixtyTimes(aMax, bMax) &&
           sixtyTimes(static_cast<double>(aMax) - aMin, static_cast<double>(bMax) - bMin);
}

}  // namespace

std::string numberShown(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return "nan";
    return std::string(buf, end);
}

void noteSpelling(std::vector<std::string>& notes, const char* typed, const std::string& shown) {
    if (std::strlen(typed) <= 2) return;
    std::string line = std::string(typed) + " read as -" + typed[1];
    if (!shown.empty()) line += " " + shown;
    notes.push_back(line);
}

void noteLeftover(std::vector<std::string>& notes, const char* typed, const char* text,
                  const char* end, double value) {
    if (*end == '\0') return;
    notes.push_back(std::string("-") + typed[1] + ": " + text + " read as " + numberShown(value));
}

void noteSettings(std::vector<std::string>& notes, const cPersistPep& store) {
    if (store.minMass > store.maxMass)
        notes.push_back("-n " + numberShown(store.minMass) + " is above -m " +
                        numberShown(store.maxMass) + ": no peptide mass is in range");
    struct Tolerance {
        char flag;
        double value;
        const char* effect;
    };
    const Tolerance tolerances[] = {
        {'p', ppmTolerance, "no precursor passes the exact test"},
        {'r', store.ppm, "no persistent peptide can be found"},
        {'t', rtTolerance, "elution windows shrink instead of widening"},
        {'c', store.contam, "every persistent peptide is a contaminant"},
    };
    for (const Tolerance& t : tolerances) {
        if (t.value < 0.0)
            notes.push_back(std::string("-") + t.flag + " " + numberShown(t.value) +
                            " is negative: " + t.effect);
    }
}

bool sayFlagNotes(const RunOptions& options) {
    if (options.strict && !options.warnings.empty()) {
        sayFailure(failureLine(options.warnings.front()));
        return false;
    }
    for (const std::string& w : options.warnings) sayWarning(kWarning + w);
    return true;
}

std::string runName(const std::string& fileName) {
    std::string_view name(fileName);
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto dropSuffix = [&name](std::string_view suffix) {
        if (name.size() <= suffix.size()) return false;
        std::string_view tail = name.substr(name.size() - suffix.size());
        for (size_t i = 0; i < suffix.size(); i++) {
            if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
        }
        name.remove_suffix(suffix.size());
        return true;
    };
    for (std::string_view z : {".gz", ".bz2", ".xz", ".zst"}) {
        if (dropSuffix(z)) break;
    }
    const size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    std::string run(name);
    for (char& c : run) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return run;
}

InputChecks::InputChecks(bool strictMode, const char* zvFile, const char* dataFile)
    : strict(strictMode),
      zvName(zvFile),
      dataName(dataFile),
      dataNamesRun(namesRun(dataFile)),
      zvMinRTime(std::numeric_limits<float>::infinity()),
      zvMaxRTime(-std::numeric_limits<float>::infinity()) {}

void InputChecks::noteZV(const cPersistPep& store) {
    const std::string dataRun = runName(dataName);
    // Scans of one file share one name (one text, mostly): it is judged once
    // for each run of equal names.
    PepText last;
    bool lastOther = false;
    for (const sScan& scan : store.scans) {
        if (!scan.peps.empty()) zvHasPeptide = true;
        if (scan.rTime < zvMinRTime) zvMinRTime = scan.rTime;
        if (scan.rTime > zvMaxRTime) zvMaxRTime = scan.rTime;
        if (scan.fileName.empty()) continue;
        ++scansNamed;
        if (!(scan.fileName == last)) {
            last = scan.fileName;
            lastOther = runName(std::string(last.view())) != dataRun;
        }
        if (!lastOther) continue;
        if (scansOtherRun++ == 0) otherRun = last.view();
    }
}

void InputChecks::noteFeatures(const cPersistPep& store) {
    for (const std::vector<realPep>* list : {&store.realPeps, &store.rejected}) {
        for (const realPep& p : *list) {
            zvHasPeptide = true;
            if (p.firstRTime < zvMinRTime) zvMinRTime = p.firstRTime;
            if (p.lastRTime > zvMaxRTime) zvMaxRTime = p.lastRTime;
        }
    }
}

std::string InputChecks::beforeCommit(const MatchCounts& counts) {
    std::vector<std::string> seen;
    if (dataNamesRun && scansOtherRun > 0)
        seen.push_back("S lines of " + zvName + " name " + otherRun + " (" +
                       std::to_string(scansOtherRun) + " of " + std::to_string(scansNamed) +
                       " scans), another run than " + dataName);

    const int spectra = counts.unmatched + counts.single + counts.multiple;
    const bool zvTimes = zvMinRTime <= zvMaxRTime;
    const bool dataTimes = counts.minRTime <= counts.maxRTime;
    if (zvTimes && dataTimes) {
        const std::string zvRange = rangeShown(zvMinRTime, zvMaxRTime);
        const std::string dataRange = rangeShown(counts.minRTime, counts.maxRTime);
        const std::string dataTimesOf = dataName + "'s MS/MS spectra";
        if (looksLikeSeconds(zvMinRTime, zvMaxRTime, counts.minRTime, counts.maxRTime)) {
            seen.push_back("retention times of " + zvName + " (" + zvRange +
                           ") look like seconds against those of " + dataTimesOf + " in minutes (" +
                           dataRange + ")");
        } else if (looksLikeSeconds(counts.minRTime, counts.maxRTime, zvMinRTime, zvMaxRTime)) {
            seen.push_back("retention times of " + dataTimesOf + " (" + dataRange +
                           ") look like seconds against those of " + zvName + " in minutes (" +
                           zvRange + ")");
        } else if (zvMaxRTime < counts.minRTime || zvMinRTime > counts.maxRTime) {
            seen.push_back("retention times of " + zvName + " (" + zvRange +
                           " min) do not overlap those of " + dataTimesOf + " (" + dataRange +
                           " min)");
        }
    }

    if (zvHasPeptide && counts.single + counts.multiple == 0) {
        if (spectra == 0)
            seen.push_back(dataName + " held no MS/MS spectrum: nothing went to Pos");
        else
            seen.push_back("no MS/MS spectrum of " + dataName + " matched: all " +
                           std::to_string(spectra) + " went to Neg");
    }

    found.insert(found.end(), seen.begin(), seen.end());
    if (!strict || seen.empty()) return std::string();
    said = found.size();  // the first is the run's failure; the others go unsaid
    return failureLine(seen.front());
}

void InputChecks::sayKept() {
    for (; said < found.size(); ++said) sayWarning(kWarning + found[said]);
}

}  // namespace warn
