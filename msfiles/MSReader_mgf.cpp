// MGF output (written only, never read).
//
// A file is the parameter lines (written by the whole-file write, never by
// appends) and then blocks between "BEGIN IONS" and "END IONS". The plain
// layout writes one block per spectrum with its precursor m/z; the
// high-resolution layout (mgfHighRes) one block per charge state, with that
// state's mh field as PEPMASS and its charge. Peak lines follow the text
// format's rules and the reader's peak decimals.

#include "MSReader.h"
#include "OutFile.h"
#include "TextFormat_internal.h"

namespace {

// The CHARGE line and the title carry the same charge in both layouts.
void writeBlock(OutFile& f, Spectrum& s, double pepMass, bool withCharge, int charge,
                int titleIndex, int mzPrec, int intPrec) {
    f.write("BEGIN IONS\nPEPMASS=");
    writeFixed(f, pepMass, 6);
    f.put('\n');
    if (withCharge) {
        f.write("CHARGE=");
        writeInt(f, charge);
        f.write("+\n");
    }
    f.write("TITLE=test.");
    writeInt(f, s.getScanNumber(false));
    f.put('.');
    writeInt(f, s.getScanNumber(true));
    f.put('.');
    writeInt(f, charge);
    f.put(' ');
    writeInt(f, titleIndex);
    f.put(' ');
    writeFixed(f, s.getRTime(), 4);
    f.put('\n');
    for (const Peak_T& p : s.getPeaks()) writePeakLine(f, p.mz, p.intensity, mzPrec, intPrec);
    f.write("END IONS\n");
}

}  // namespace

void MSReader::writeMgfSpec(OutFile& f, Spectrum& s) {
    if (mgfHighRes) {
        // One block per charge state; a spectrum without any writes nothing.
        for (int j = 0; j < s.sizeZ(); ++j) {
            ZState& z = s.atZ(j);
            writeBlock(f, s, z.mh, true, z.z, j, mzPrecision, intensityPrecision);
        }
        return;
    }
    // Only a lone charge state of 1 is spelled out; the file's CHARGE line
    // declares 2+ and 3+ for the rest. Without charge states the title says 0.
    int firstCharge = s.sizeZ() > 0 ? s.atZ(0).z : 0;
    bool loneOne = s.sizeZ() == 1 && firstCharge == 1;
    writeBlock(f, s, s.getMZ(), loneOne, firstCharge, 0, mzPrecision, intensityPrecision);
}
