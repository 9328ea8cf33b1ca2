#pragma once
// The process-wide matching settings, set by the driver from the command line
// and read by the matcher.

extern double ppmTolerance;       // ppm, exact precursor test
extern double rtTolerance;        // minutes, around a peptide's elution window
extern bool bMatchPrecursorOnly;  // only the exact test
