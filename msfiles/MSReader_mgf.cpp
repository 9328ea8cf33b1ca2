// MGF output (written only, never read).
//
// A file is the parameter lines (written by the whole-file write, never by
// appends) and then blocks between "BEGIN IONS" and "END IONS". Peak lines
// follow the reader's m/z decimals.
//
// The plain style: the plain layout writes one block per spectrum with its
// precursor m/z, and states the spectrum's charges when it has any (the
// distinct charges above 0 of its states, in list order: "CHARGE=2+ and 3+");
// the high-resolution layout (mgfHighRes) one block per charge state, with
// that state's mh field as PEPMASS and its charge. A block is titled
// "test.<scan>.<scan2>.<charge> <j> <RT in minutes>"; peak lines follow the
// text format's rules.
//
// The search style (MgfStyle::Search), for search engines and the tools that
// map their results back by title, writes one block per charge state above 0
// in both layouts (PEPMASS the state's m/z: its mh field in the
// high-resolution layout, where the matcher stores m/z, else worked out from
// its M+H), and one block without CHARGE for a spectrum without such a state
// (PEPMASS its precursor m/z):
//   TITLE=<stem> <j>
//   PEPMASS=, CHARGE=<z>+, RTINSECONDS=<RT in seconds, 4 decimals>, SCANS=<scan>
//   peak lines with the intensity as the shortest text that reads back alike
// The stem "<run>.<scan>.<scan2>.<charge>" is the key search result tools
// file results under, and no two blocks of a file share one: a state whose
// charge an earlier state of its spectrum has (a matched and a kept state)
// adds "_<j>" to the run part, and the o-th repeat of a scan number in the
// file adds "_r<o>" before it: "day1_r1_2.120.120.2 2". <run> is the data
// file's name without folders, ".gz" and format suffix; <j> the state's index
// in the spectrum's list (0 without states). The repeats are only known in
// file order: text formatted apart has its marks put in as it goes to the
// file (writeMarked).

#include <cmath>
#include <cstring>
#include <string>

#include "MSReader.h"
#include "MSReader_write_internal.h"
#include "Messages.h"
#include "OutFile.h"
#include "ScanRepeats_internal.h"
#include "TextFormat_internal.h"

namespace {

// "CHARGE=2+ and 3+\n" from the distinct charges above 0 of s's states; nothing
// when it has none.
void writeChargeList(OutFile& f, Spectrum& s) {
    bool any = false;
    for (int j = 0; j < s.sizeZ(); ++j) {
        int z = s.atZ(j).z;
        if (z <= 0) continue;
        bool seen = false;
        for (int k = 0; k < j && !seen; ++k) seen = s.atZ(k).z == z;
        if (seen) continue;
        f.write(any ? " and " : "CHARGE=");
        writeInt(f, z);
        f.put('+');
        any = true;
    }
    if (any) f.put('\n');
}

struct BlockText {
    double pepMass;
    int charge;       // in the title (and the CHARGE line of one state)
    int titleIndex;   // j
    bool oneCharge;   // a CHARGE line with charge alone
    bool chargeList;  // a CHARGE line with the spectrum's charges
};

// "TITLE=<run>.<scan>.<scan2>.<charge> <j>", without a line end.
void writeTitle(OutFile& f, Spectrum& s, const BlockText& b, const char* run) {
    f.write("TITLE=");
    f.write(run, std::strlen(run));
    f.put('.');
    writeInt(f, s.getScanNumber(false));
    f.put('.');
    writeInt(f, s.getScanNumber(true));
    f.put('.');
    writeInt(f, b.charge);
    f.put(' ');
    writeInt(f, b.titleIndex);
}

void writePlainBlock(OutFile& f, Spectrum& s, const BlockText& b, int mzPrec, int intPrec) {
    f.write("BEGIN IONS\nPEPMASS=");
    writeFixed(f, b.pepMass, 6);
    f.put('\n');
    if (b.oneCharge) {
        f.write("CHARGE=");
        writeInt(f, b.charge);
        f.write("+\n");
    } else if (b.chargeList) {
        writeChargeList(f, s);
    }
    writeTitle(f, s, b, "test");
    f.put(' ');
    writeFixed(f, s.getRTime(), 4);
    f.put('\n');
    const std::vector<Peak_T>& peaks = s.getPeaks();
    writePeakLines(f, peaks.data(), peaks.size(), mzPrec, intPrec);
    f.write("END IONS\n");
}

// One block of the search style.
struct SearchBlock {
    double pepMass;
    int charge;     // 0: no CHARGE line
    int state;      // j
    bool repeated;  // an earlier state of the spectrum has this charge
};

// The mark of the repeat-th repeat of a scan number in a file.
void writeRepeatMark(OutFile& f, int repeat) {
    f.write("_r");
    writeInt(f, repeat);
}

// The title of one search-style block, "TITLE=<stem> <j>" without a line end:
// the one place that says how a block's title maps back to its spectrum and
// state. When marks is given the repeat is left out, its place recorded.
void writeSearchTitle(OutFile& f, Spectrum& s, const SearchBlock& b, std::string_view run,
                      int repeat, MgfMarks* marks) {
    f.write("TITLE=");
    f.write(run);
    if (marks != nullptr)
        marks->offsets.push_back(f.contents().size());
    else if (repeat > 0)
        writeRepeatMark(f, repeat);
    if (b.repeated) {
        f.put('_');
        writeInt(f, b.state);
    }
    f.put('.');
    writeInt(f, s.getScanNumber(false));
    f.put('.');
    writeInt(f, s.getScanNumber(true));
    f.put('.');
    writeInt(f, b.charge);
    f.put(' ');
    writeInt(f, b.state);
}

void writeSearchBlock(OutFile& f, Spectrum& s, const SearchBlock& b, std::string_view run,
                      int repeat, MgfMarks* marks, int mzPrec) {
    f.write("BEGIN IONS\n");
    writeSearchTitle(f, s, b, run, repeat, marks);
    f.write("\nPEPMASS=");
    writeFixed(f, b.pepMass, 6);
    f.put('\n');
    if (b.charge > 0) {
        f.write("CHARGE=");
        writeInt(f, b.charge);
        f.write("+\n");
    }
    // SCANS last: X!Tandem does not take a time from the line just before the peaks.
    f.write("RTINSECONDS=");
    writeFixed(f, static_cast<double>(s.getRTime()) * 60.0, 4);
    f.write("\nSCANS=");
    writeInt(f, s.getScanNumber(false));
    f.put('\n');
    const std::vector<Peak_T>& peaks = s.getPeaks();
    writeSearchPeakLines(f, peaks.data(), peaks.size(), mzPrec);
    f.write("END IONS\n");
}

// Whether every number of s that a block writes is finite: MGF has no text for
// NaN or an infinity that its readers take.
bool finiteForMgf(Spectrum& s) {
    bool ok = std::isfinite(s.getMZ()) && std::isfinite(s.getRTime());
    for (int j = 0; j < s.sizeZ(); ++j) ok = ok && std::isfinite(s.atZ(j).mh);
    for (const Peak_T& p : s.getPeaks())
        ok = ok && std::isfinite(p.mz) && std::isfinite(p.intensity);
    return ok;
}

}  // namespace

// The search-style titles' memory of the MGF file a writer writes: the scan
// numbers of its spectra so far.
struct MgfTitles {
    std::string fileName;
    ScanRepeats repeats;
};

void MgfTitlesDeleter::operator()(MgfTitles* p) const {
    delete p;
}

void writeMarked(OutFile& f, std::string_view text, const MgfMarks& marks, ScanRepeats* repeats) {
    size_t at = 0;
    size_t k = 0;
    for (const MgfMarks::Entry& e : marks.spectra) {
        const int repeat = repeats != nullptr ? repeats->next(e.scan) : 0;
        if (repeat == 0) {
            k += e.titles;
            continue;
        }
        for (unsigned t = 0; t < e.titles; ++t, ++k) {
            f.write(text.substr(at, marks.offsets[k] - at));
            writeRepeatMark(f, repeat);
            at = marks.offsets[k];
        }
    }
    f.write(text.substr(at));
}

ScanRepeats* MSReader::mgfRepeats(const char* fileName, bool fresh) {
    if (mgfStyle != MgfStyle::Search || fileName == nullptr) return nullptr;
    if (!mgfTitles) mgfTitles.reset(new MgfTitles);
    if (fresh || mgfTitles->fileName != fileName) {
        // Another file: what this writer appends to it is all it knows of.
        mgfTitles->repeats.clear();
        mgfTitles->fileName = fileName;
    }
    return &mgfTitles->repeats;
}

void MSReader::writeMgfSpec(OutFile& f, Spectrum& s, int repeat, MgfMarks* marks) {
    if (!finiteForMgf(s)) {
        // The file fails as a whole: a block left out would be a spectrum lost.
        sayFailure("Scan " + std::to_string(s.getScanNumber()) +
                   " holds a value that is not a finite number, which MGF cannot hold");
        f.fail();
        return;
    }
    if (mgfStyle == MgfStyle::Search) {
        const std::string_view run = runName;
        const size_t firstMark = marks != nullptr ? marks->offsets.size() : 0;
        bool any = false;
        for (int j = 0; j < s.sizeZ(); ++j) {
            const ZState& z = s.atZ(j);
            if (z.z <= 0) continue;  // no charge to search at
            bool repeated = false;
            for (int k = 0; k < j && !repeated; ++k) repeated = s.atZ(k).z == z.z;
            const double mz = mgfHighRes ? z.mh : (z.mh + (z.z - 1) * kProtonMass) / z.z;
            writeSearchBlock(f, s, {mz, z.z, j, repeated}, run, repeat, marks, mzPrecision);
            any = true;
        }
        if (!any) writeSearchBlock(f, s, {s.getMZ(), 0, 0, false}, run, repeat, marks, mzPrecision);
        if (marks != nullptr)
            marks->spectra.push_back(
                {s.getScanNumber(false), static_cast<unsigned>(marks->offsets.size() - firstMark)});
        return;
    }
    if (mgfHighRes) {
        // One block per charge state; a spectrum without any writes nothing.
        for (int j = 0; j < s.sizeZ(); ++j) {
            ZState& z = s.atZ(j);
            writePlainBlock(f, s, {z.mh, z.z, j, true, false}, mzPrecision, intensityPrecision);
        }
        return;
    }
    // Without charge states the title says 0 and no CHARGE line is written.
    int firstCharge = s.sizeZ() > 0 ? s.atZ(0).z : 0;
    writePlainBlock(f, s, {s.getMZ(), firstCharge, 0, false, true}, mzPrecision,
                    intensityPrecision);
}
