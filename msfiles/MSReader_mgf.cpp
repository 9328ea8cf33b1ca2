// MGF output (written only, never read).
//
// A file is the parameter lines (written by the whole-file write, never by
// appends) and then blocks between "BEGIN IONS" and "END IONS". The plain
// layout writes one block per spectrum with its precursor m/z; the
// high-resolution layout (mgfHighRes) one block per charge state, with that
// state's mh field as PEPMASS and its charge. Peak lines follow the text
// format's rules and the reader's peak decimals.
//
// Two styles: the plain style titles a block "test.<scan>.<scan2>.<charge> <j>
// <RT in minutes>"; the search style (MgfStyle::Search), for search engines and
// the tools that map their results back by title, writes
//   TITLE=<run>.<scan>.<scan2>.<charge> <j>
//   PEPMASS=, CHARGE= (whenever the spectrum has charge states),
//   RTINSECONDS=<RT in seconds, 4 decimals>, SCANS=<scan>
// with <run> the data file's name without folders, ".gz" and format suffix.
// In the plain layout a spectrum's charges are the distinct charges above 0 of
// its states, in list order ("CHARGE=2+ and 3+").

#include <cmath>
#include <cstring>
#include <string>

#include "MSReader.h"
#include "Messages.h"
#include "OutFile.h"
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

void writeBlock(OutFile& f, Spectrum& s, const BlockText& b, bool search, const char* run,
                int mzPrec, int intPrec) {
    f.write("BEGIN IONS\n");
    if (search) {
        writeTitle(f, s, b, run);
        f.put('\n');
    }
    f.write("PEPMASS=");
    writeFixed(f, b.pepMass, 6);
    f.put('\n');
    if (b.oneCharge) {
        f.write("CHARGE=");
        writeInt(f, b.charge);
        f.write("+\n");
    } else if (b.chargeList) {
        writeChargeList(f, s);
    }
    if (search) {
        // SCANS last: X!Tandem does not take a time from the line just before the peaks.
        f.write("RTINSECONDS=");
        writeFixed(f, static_cast<double>(s.getRTime()) * 60.0, 4);
        f.write("\nSCANS=");
        writeInt(f, s.getScanNumber(false));
        f.put('\n');
    } else {
        writeTitle(f, s, b, "test");
        f.put(' ');
        writeFixed(f, s.getRTime(), 4);
        f.put('\n');
    }
    for (const Peak_T& p : s.getPeaks()) writePeakLine(f, p.mz, p.intensity, mzPrec, intPrec);
    f.write("END IONS\n");
}

}  // namespace

namespace {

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

void MSReader::writeMgfSpec(OutFile& f, Spectrum& s) {
    if (!finiteForMgf(s)) {
        // The file fails as a whole: a block left out would be a spectrum lost.
        sayFailure("Scan " + std::to_string(s.getScanNumber()) +
                   " holds a value that is not a finite number, which MGF cannot hold");
        f.fail();
        return;
    }
    const bool search = mgfStyle == MgfStyle::Search;
    const char* run = runName.c_str();
    if (mgfHighRes) {
        // One block per charge state; a spectrum without any writes nothing.
        for (int j = 0; j < s.sizeZ(); ++j) {
            ZState& z = s.atZ(j);
            writeBlock(f, s, {z.mh, z.z, j, true, false}, search, run, mzPrecision,
                       intensityPrecision);
        }
        return;
    }
    // Without charge states the title says 0 and no CHARGE line is written.
    int firstCharge = s.sizeZ() > 0 ? s.atZ(0).z : 0;
    writeBlock(f, s, {s.getMZ(), firstCharge, 0, false, true}, search, run, mzPrecision,
               intensityPrecision);
}
