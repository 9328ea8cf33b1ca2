// The run over the data file: refusing output formats, checking the data file,
// preparing the store and the lookup table, then one loop that reads an MS/MS
// spectrum, matches it, hands it to the Pos or Neg set (appended to its file in
// batches of 501, as tasks on the worker pool), notes what changed (the changes
// table's row, ChangeLog_internal.h), and moves the progress display on; the
// statistics at the end.

#include "matchMS2.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "BatchAppender_internal.h"
#include "ChangeLog_internal.h"
#include "MatchOutput_internal.h"
#include "MatchSettings.h"
#include "Matcher_internal.h"
#include "Messages.h"
#include "StagedOutputs.h"

using matching::Output;

namespace {

// Output formats that the Pos and Neg files may not take. (mzML is not among
// them: its writer refuses it with a line of its own.)
constexpr MSFileFormat kRefusedFormats[] = {bms1, cms1, ms1, mzXML, raw, uzs, zs, unknown};

bool refused(MSFileFormat f) {
    for (MSFileFormat r : kRefusedFormats) {
        if (f == r) return true;
    }
    return false;
}

// The name endings getFileFormat knows, in the order the refusal's list names them.
struct Ext {
    const char* text;
    MSFileFormat format;
};
constexpr Ext kExts[] = {
    {"ms1", ms1},   {"MS1", ms1},   {"ms2", ms2},   {"MS2", ms2},     {"bms1", bms1},
    {"BMS1", bms1}, {"bms2", bms2}, {"BMS2", bms2}, {"cms1", cms1},   {"CMS1", cms1},
    {"cms2", cms2}, {"CMS2", cms2}, {"zs", zs},     {"ZS", zs},       {"uzs", uzs},
    {"UZS", uzs},   {"mgf", mgf},   {"MGF", mgf},   {"mzXML", mzXML}, {"MZXML", mzXML},
    {"raw", raw},   {"RAW", raw},   {"mzML", mzML}, {"mzml", mzML},   {"MZML", mzML},
};

// The line for standard error after a refused output: which file, and the
// endings an output may have.
std::string acceptedOutputs(const char* refusedFile) {
    std::vector<const char*> accepted;
    for (const Ext& e : kExts) {
        if (!refused(e.format)) accepted.push_back(e.text);
    }
    std::string line = std::string("tarvex: ") + refusedFile + ": an output file name must end in ";
    for (size_t i = 0; i < accepted.size(); ++i) {
        if (i > 0) line += i + 1 < accepted.size() ? ", " : " or ";
        line += '.';
        line += accepted[i];
    }
    return line;
}

bool hasReader(MSFileFormat f) {
    switch (f) {
        case ms1:
        case ms2:
        case zs:
        case uzs:
        case bms1:
        case bms2:
        case cms1:
        case cms2:
        case mzXML:
        case mzData:
        case mzML:
            return true;
        default:
            return false;
    }
}

// The Neg/Pos counts per 1000 spectra in reading order, kept as finished rows so
// that memory grows by one row per thousand spectra.
class BlockTable {
  public:
    void record(int matchCount) {
        if (matchCount == 0) {
            ++neg;
        } else {
            ++pos;
        }
        ++walked;
        if (walked % 1000 == 0) {
            rows.push_back({walked, neg, pos});
            neg = 0;
            pos = 0;
        }
    }
    void print() const {
        for (const Row& r : rows) sayLine(streamed(r.walked, '\t', r.neg, '\t', r.pos));
        sayLine(streamed(walked, '\t', neg, '\t', pos));
    }

  private:
    struct Row {
        int walked;
        int neg;
        int pos;
    };
    std::vector<Row> rows;
    int walked = 0;
    int neg = 0;
    int pos = 0;
};

}  // namespace

MSFileFormat getFileFormat(const char* fileName) {
    if (fileName == nullptr) return unknown;
    // The last non-empty piece between full stops and line feeds.
    const char* last = nullptr;
    size_t lastLen = 0;
    const char* p = fileName;
    while (*p != '\0') {
        while (*p == '.' || *p == '\n') ++p;
        const char* start = p;
        while (*p != '\0' && *p != '.' && *p != '\n') ++p;
        if (p > start) {
            last = start;
            lastLen = static_cast<size_t>(p - start);
        }
    }
    if (last == nullptr) return unknown;

    for (const Ext& e : kExts) {
        if (std::strlen(e.text) == lastLen && std::memcmp(e.text, last, lastLen) == 0)
            return e.format;
    }
    return unknown;
}

namespace {

// What the run counts, printed at its end.
struct Statistics : MatchCounts {
    BlockTable blocks;

    void noteInput(const std::vector<ZState>& states) {
        bool known = false;
        for (const ZState& z : states) {
            if (z.z < 1 || z.z > 9) continue;
            ++inputTally[z.z];
            known = true;
        }
        if (!known) ++inputTally[0];
    }

    void print() const {
        sayLine(streamed(unmatched, " scans had no visible parental distribution."));
        sayLine(streamed(single, " scans had a single parental distribution."));
        sayLine(streamed(multiple, " scans had multiple possible parental distributions."));
        sayLine("\nScan:\tNeg\tPos");
        blocks.print();
        sayLine(streamed("\nUnknown charge: ", tally[0]));
        for (int z = 1; z <= 9; ++z) sayLine(streamed("+", z, ": ", tally[z]));
        sayLine(streamed(single, " singles and ", doublesTotal, " doubles total."));
    }
};

// The percentage shown after "Matching MS/MS...", rewritten in place.
class Progress {
  public:
    void update(int percent) {
        if (percent <= shown) return;
        sayText(shown > 9 ? "\b\b" : "\b");
        shown = percent;
        sayText(std::to_string(shown));
    }

  private:
    int shown = 0;
};

// The refusal line for an output format neither file may take, or null.
const char* refusedOutputs(MSFileFormat posFormat, MSFileFormat negFormat) {
    if (refused(posFormat))
        return "Output file format (pos set) not acceptable. Choose a different format.";
    if (refused(negFormat))
        return "Output file format (neg set) not acceptable. Choose a different format.";
    return nullptr;
}

// Whether the data file can be read in a format with a reader; says why not.
bool dataReadable(MSReader& reader, const char* dataFile, MSFileFormat& format) {
    // A data file that cannot be read would otherwise give two empty outputs and
    // statistics of nothing, which look like a run without MS/MS spectra.
    // It is opened once here: the format check and the reader use that open file.
    const char* dataName = dataFile != nullptr ? dataFile : "";
    if (dataFile == nullptr || !reader.openInput(dataFile)) {
        sayFailure(std::string("Cannot open data file ") + dataName);
        return false;
    }
    format = reader.checkFileFormat(dataFile);
    if (!hasReader(format)) {
        // gzip data damaged from the start says so rather than "unsupported".
        const char* damage = reader.inputDamage();
        sayFailure(std::string("Cannot read data file ") + dataName + ": " +
                   (damage != nullptr ? damage : "unsupported format"));
        return false;
    }
    return true;
}

// Gives both outputs the data file's header and writes it; false (the writer
// has said why) when either cannot be written.
bool startOutputs(Output& pos, Output& neg, MSReader& reader, MSFileFormat posFormat,
                  MSFileFormat negFormat, const char* dataFile, const OutputOptions& options) {
    for (Output* o : {&pos, &neg}) {
        o->sets[0].setHeader(reader.getHeader());
        o->sets[0].addToHeader("FileGenerator\tTarvex v1.23");
        o->writer.setPrecisionMZ(4);
        o->writer.setMgfStyle(options.mgfStyle);
        o->writer.setSourceFile(dataFile);
        o->writer.setMzmlCompression(options.mzmlCompress);
        o->writer.setMzmlStates(options.mzmlStates);
        o->writer.setMzmlMinutes(true);  // the spectra's times are minutes here
    }
    neg.writer.shareSourceFile(pos.writer);  // one reading of the data file for both checksums
    pos.writer.setHighResMGF(true);
    neg.writer.setHighResMGF(false);
    // The writers print their own line when a file cannot be written; a run that
    // went on would lose every spectrum meant for it.
    return pos.writer.writeFile(pos.name, posFormat, pos.sets[0], nullptr) &&
           neg.writer.writeFile(neg.name, negFormat, neg.sets[0], nullptr);
}

}  // namespace

int matchMS2(cPersistPep& store, const char* dataFile, const char* posFile, const char* negFile) {
    MatchCounts unused;
    return matchMS2(store, dataFile, posFile, negFile, MatchOptions{}, unused);
}

int matchMS2(cPersistPep& store, const char* dataFile, const char* posFile, const char* negFile,
             const MatchOptions& options, MatchCounts& counts) {
    // By the names given: a staged output's temporary may end otherwise.
    MSFileFormat posFormat = getFileFormat(staged::shownName(posFile));
    MSFileFormat negFormat = getFileFormat(staged::shownName(negFile));
    if (const char* why = refusedOutputs(posFormat, negFormat)) {
        sayFailure(why);
        const char* named = staged::shownName(refused(posFormat) ? posFile : negFile);
        sayFailureElsewhere(acceptedOutputs(named != nullptr ? named : ""));
        return -2;
    }

    MSReader reader;
    MSFileFormat dataFormat = unknown;
    if (!dataReadable(reader, dataFile, dataFormat)) return 1;
    // mzXML, mzData and mzML spectra carry seconds; the ZV times and -t are minutes.
    bool secondsInput = dataFormat == mzXML || dataFormat == mzData || dataFormat == mzML;

    // Started before the sort: its rows name peptides by their report rows.
    matching::ChangeLog changes;
    if (!changes.open(options.changesFile, dataFile, store)) return 1;

    sayText("Sorting Zolvane results...");
    store.sortBasePeak();
    sayLine("Done!");

    sayText("Building lookup table...");
    matching::PrecursorIndex index(store, rtTolerance, options.output.wide);
    sayLine("Done!");

    // Without the progress display the line reads "Matching MS/MS...Done!".
    const bool showProgress = options.showProgress;
    sayText(showProgress ? "Matching MS/MS...0" : "Matching MS/MS...");

    reader.setFilter(MS2);
    Spectrum s;
    auto readNext = [&](const char* name) {
        reader.readFile(name, s, 0);
        if (secondsInput && s.getScanNumber() > 0) s.setRTime(s.getRTime() / 60.0f);
    };
    readNext(dataFile);
    if (reader.lastReadEnd() == ReadEnd::NotOpen) {
        // The reader has said why (an XML file it cannot open as such).
        sayLine("");
        return 1;
    }

    Output pos;
    Output neg;
    pos.peakBound = neg.peakBound = options.batchPeaks;
    pos.name = posFile;
    neg.name = negFile;
    if (!startOutputs(pos, neg, reader, posFormat, negFormat, dataFile, options.output)) return 1;
    // Declared after the outputs it uses, so that it is done with them first.
    BatchAppender appender;

    bool mgfPos = posFormat == mgf;
    Statistics stats;
    Progress progress;
    std::vector<int> matches;
    std::vector<ZState> kept;  // with --keep-charges: the data file's states kept

    while (s.getScanNumber() > 0) {
        changes.read(s);
        stats.noteInput(changes.input());
        size_t exactPasses = 0;
        int count = index.match(s.getMZ(), static_cast<double>(s.getRTime()), ppmTolerance,
                                bMatchPrecursorOnly, matches, &exactPasses);
        changes.passes(matches, exactPasses);
        stats.blocks.record(count);
        const float rt = s.getRTime();
        if (rt < stats.minRTime) stats.minRTime = rt;
        if (rt > stats.maxRTime) stats.maxRTime = rt;
        s.setFileType(MS2);
        if (count == 0) {
            ++stats.unmatched;
            changes.neg();
            if (!neg.take(s, appender)) return 1;
            ++stats.tally[0];
        } else {
            if (count > 1) matching::mergeMatches(store, matches);
            matching::setChargeStates(s, store, matches, mgfPos);
            kept.clear();
            if (options.output.keepCharges)
                matching::keepDataStates(s, store, matches, changes.input(), mgfPos, &kept);
            if (changes.pos(store, matches, kept)) ++stats.changed;
            if (!pos.take(s, appender)) return 1;
            if (matches.size() == 1) {
                ++stats.single;
            } else {
                ++stats.multiple;
                stats.doublesTotal += static_cast<int>(matches.size());
            }
        }

        // A batch that could not be written ends the run as soon as it is known.
        if (appender.failed()) {
            appender.wait();
            return 1;
        }
        readNext(nullptr);

        for (int p : matches) {
            int z = store.at(static_cast<unsigned>(p)).charge;
            if (z >= 1 && z <= 9) ++stats.tally[z];
        }
        if (showProgress) progress.update(reader.getPercent());
    }

    // A spectrum that really carries a number of 0 or less, or a damaged record,
    // ends the loop like the end of the data; what follows it would be lost.
    ReadEnd end = reader.lastReadEnd();
    bool stoppedEarly = end == ReadEnd::Damaged || end == ReadEnd::None;

    if (!appender.wait()) return 1;
    if (!pos.finish()) return 1;
    if (!neg.finish()) return 1;
    // Complete (up to where reading stopped, if it did): under their final names now.
    // Formats with an end of their own (mzML) are completed here, under the names
    // written to, and only when the whole data file was read: the files of a run
    // that stopped early never claim to be complete.
    if (!stoppedEarly && !pos.writer.finishFile(pos.name)) return 1;
    if (!stoppedEarly && !neg.writer.finishFile(neg.name)) return 1;
    if (!changes.close()) return 1;
    if (!stoppedEarly && options.beforeCommit) {
        const std::string refusal = options.beforeCommit(stats);
        if (!refusal.empty()) {
            sayLine("");
            sayFailure(refusal);
            return 1;
        }
    }
    if (!staged::commitAll()) return 1;
    sayLine("Done!");
    stats.print();
    counts = static_cast<const MatchCounts&>(stats);
    if (!changes.emit()) return 1;

    if (stoppedEarly) {
        sayFailure(std::string("Reading stopped before the end of ") +
                   (dataFile != nullptr ? dataFile : ""));
        return 1;
    }
    return 0;
}
