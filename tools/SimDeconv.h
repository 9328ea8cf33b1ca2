#pragma once
// The simulator's deconvolution mode: a run whose MS1 scans are peak lists
// (see SimDeconv.cpp for the model), written as mzML with its MS/MS scans,
// as ms1 and ms2 text, as a ZV file derived from what the MS1 scans hold, and
// as ground-truth tables.

#include "SimOptions.h"

// Writes the run that o asks for; 0 when every file was written, 1 (after a
// line on standard error) when one could not be.
int runDeconv(const SimOptions& o);
