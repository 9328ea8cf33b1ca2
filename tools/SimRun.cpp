/*
 * Draws the random parts of a run and writes its table rows. drawElution fixes a peptide's width
 * and apex, which elution later turns into a relative intensity at a given time. spectraThisCycle
 * shares out the MS/MS scans through a counter the caller keeps between cycles. startMs2Spectrum
 * clears the spectrum, so peaks are added after it and setPeakSummary runs last.
 */
#include "SimRun.h"

#include <algorithm>
#include <cmath>

#include "SimText.h"

namespace sim {

void drawElution(Rng& rng, const SimOptions& o, ElutingPeptide& p) {
    p.contaminant = rng.chance(o.contaminantShare);
    // Either branch takes one uniform draw, so the later draws stay aligned in the sequence.
    p.width = p.contaminant ? rng.uniform(10, 60) : rng.logUniform(0.2, 3.0);
    p.apex = rng.uniform(0.0, o.minutes);
    p.abundance = std::exp(11.0 + 1.4 * rng.normal());
}

double elution(const ElutingPeptide& p, double t) {
    double half = p.width / 2;
    double x = (t - p.apex) / half;
    if (x <= -1 || x >= 1) return 0;
    return std::exp(-4.6 * x * x);
}

int spectraThisCycle(Rng& rng, long long& spectraLeft, long long cyclesLeft) {
    // Rounds up, and needs cyclesLeft of at least 1. With 40 spectra over 30 cycles k is 2, or 1
    // after the coin toss; in the last cycle the remainder is 0, so all that are left are taken.
    int k = static_cast<int>((spectraLeft + cyclesLeft - 1) / cyclesLeft);
    if (k > 0 && spectraLeft % cyclesLeft != 0 && rng.chance(0.5)) --k;
    spectraLeft -= k;
    return k;
}

void startMs2Spectrum(Rng& rng, Spectrum& s, int scan, double mz, float rt, int z) {
    s.clear();
    s.setScanNumber(scan);
    s.setScanNumber(scan, true);
    s.setMZ(mz);
    s.setRTime(rt);
    s.setFileType(MS2);
    if (rng.chance(0.7)) {
        // The singly protonated mass for the assumed charge: mz times z, less z - 1 protons.
        s.addZState(2, viaText(mz * 2 - kProtonMass, 4));
        s.addZState(3, viaText(mz * 3 - 2 * kProtonMass, 4));
    } else {
        s.addZState(z, viaText(mz * z - (z - 1) * kProtonMass, 4));
    }
}

double fragmentTop(double mz, int z) {
    double top = std::min(2000.0, mz * z - (z - 1) * kProtonMass);
    if (top < 160) top = 160;
    return top;
}

void setPeakSummary(Spectrum& s) {
    float bpi = 0;
    double bpm = 0;
    double tic = 0;
    for (const Peak_T& p : s.getPeaks()) {
        // Strictly greater, so the first of equally high peaks gives BPM; without peaks all three
        // stay 0.
        if (p.intensity > bpi) {
            bpi = p.intensity;
            bpm = p.mz;
        }
        tic += p.intensity;
    }
    s.setBPI(viaTextF(bpi, 2));
    s.setBPM(static_cast<float>(bpm));
    s.setTIC(viaTextF(tic, 2));
}

void putTruthLine(OutFile& f, int scan, float rt, double mz, const ElutingPeptide* src, int charge,
                  int isotope) {
    putInt(f, scan);
    f.put('\t');
    putFixed(f, rt, 4);
    f.put('\t');
    putFixed(f, mz, 4);
    // Fills the remaining columns itself, ignoring charge and isotope.
    if (src == nullptr) {
        f.write("\tnone\t0\t0\t0\t0\n");
        return;
    }
    f.write(src->contaminant ? "\tcontaminant\t" : "\tpeptide\t");
    putInt(f, src->id);
    f.put('\t');
    putInt(f, charge);
    f.put('\t');
    putFixed(f, src->mono, 4);
    f.put('\t');
    putInt(f, isotope);
    f.put('\n');
}

void putPeptideColumns(OutFile& f, const ElutingPeptide& p, double mz, double baseMz) {
    putInt(f, p.id);
    f.put('\t');
    putInt(f, p.charge);
    f.put('\t');
    putFixed(f, p.mono, 4);
    f.put('\t');
    putFixed(f, mz, 4);
    f.put('\t');
    putFixed(f, baseMz, 4);
    f.put('\t');
    putFixed(f, p.apex, 3);
    f.put('\t');
    putFixed(f, p.width, 3);
    f.write(p.contaminant ? "\tyes" : "\tno");
}

}  // namespace sim
