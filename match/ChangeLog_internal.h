#pragma once
// What the matcher did to each spectrum: the charge states a spectrum came
// with, those it leaves with, and, when a changes table is asked for, one row
// of that table per spectrum, written as the spectra are matched.
//
// The table (header line first, one row per spectrum read, in reading order):
//   run scan native_id rt precursor_mz input_charges output_charges set tests
//   peptides shift_isotopes shift_ppm
// States are written z:M+H (M+H with 4 decimals), comma-separated, whatever
// the output format holds (an MGF Pos file holds m/z). The lists of tests,
// shift_isotopes and shift_ppm follow the output states; peptides follows the
// matched ones, which come first. A Neg row has its input states as output
// states and the last four fields empty.
//
// The rows go through a buffered output file to the name given (a staged
// temporary), or, for "-", to an unnamed file in /tmp that emit() copies to
// standard output at the end, so that the table does not cut into the lines
// of the run.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "OutFile.h"
#include "Spectrum.h"
#include "cPersistPep.h"

namespace matching {

class ChangeLog {
  public:
    ChangeLog() = default;
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;
    ~ChangeLog();

    // Starts the table: name (null or empty: no table, only the counting of
    // changes), the data file whose run name the rows carry, and the store
    // before it is sorted by base peak, whose order is that of the report of
    // -o. Writes the header line. False after one line when the table cannot
    // be started.
    bool open(const char* name, const char* dataFile, const cPersistPep& store);
    bool writing() const { return table; }

    // The spectrum as read, before matching changes it.
    void read(Spectrum& s);
    // The charge states it was read with (those of read()).
    const std::vector<ZState>& input() const { return inputStates; }
    // The passes of the precursor tests before merging (positions in the
    // sorted store), of which the first exactPasses passed the exact test.
    void passes(const std::vector<int>& matches, size_t exactPasses);

    // The spectrum went to Neg: its row.
    void neg();
    // The spectrum went to Pos with the states of the merged matches and then
    // the data file's states kept (as read). Its row; true when its states
    // differ from those it was read with (as sets of charge and 4-decimal M+H).
    bool pos(const cPersistPep& store, const std::vector<int>& matches,
             const std::vector<ZState>& kept);

    // Completes the table; false after one line when it could not be written
    // whole. Nothing without a table.
    bool close();
    // For "-": copies the completed table to standard output; false after
    // one line when it could not. Nothing otherwise.
    bool emit();

    // Where the native id comes from: for now the scan number as text.
    static void nativeId(Spectrum& s, std::string& out);
    // Report row (1 = the first row after the header) of each position of the
    // store once sortBasePeak has sorted it: the order that sort makes
    // (ascending base peak, NaN after all numbers, ties in list order).
    static std::vector<int> reportRows(const cPersistPep& store);

  private:
    void startRow(const char* set);
    void putStates(std::string_view texts, size_t count);
    void endRow();

    bool table = false;
    bool toStdout = false;
    int spoolFd = -1;  // the unnamed file of "-", for reading back
    const char* name = nullptr;
    OutFile out;
    std::string run;  // the run name, escaped
    std::vector<int> rows;

    // The spectrum as read.
    int scan = 0;
    float rt = 0.0f;
    double mz = 0.0;
    std::vector<ZState> inputStates;
    std::vector<int> exact;  // exact passes, ascending

    // Scratch, kept for its room.
    std::string line;
    std::vector<ZState> outputStates;
    std::vector<ZState> sortedIn;
    std::vector<ZState> sortedOut;
    std::string scratchA;
    std::string scratchB;
};

// printf's "%.4f" of v, appended to out.
void appendFourDecimals(std::string& out, double v);
// The text z:M+H of a state, M+H as appendFourDecimals gives it, appended to
// out; appendStates the states so, comma-separated.
void appendState(std::string& out, int z, double mh);
void appendStates(std::string& out, const std::vector<ZState>& states);

// The shift of a precursor m/z from the m/z of a state (z >= 1): whole
// isotope steps (1.00336 / z, the nearest) and the rest in ppm of the
// precursor m/z, positive when the precursor lies above.
struct Shift {
    double steps;
    double ppm;
};
Shift shiftOf(double precursorMz, int z, double mh);

}  // namespace matching
