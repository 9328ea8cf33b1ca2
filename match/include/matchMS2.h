#pragma once

#include "MSReader.h"
#include "cPersistPep.h"

// Output format of a file name by its last dot-separated piece (15 when unknown).
MSFileFormat getFileFormat(const char* fileName);

// Matches the MS/MS spectra of dataFile against the store's persistent peptides
// and writes the Pos and Neg files. Returns the process exit status: 0 after a
// complete run, -2 when an output format is refused, 1 when the data file cannot
// be read or an output cannot be written or the data ended early.
int matchMS2(cPersistPep& store, const char* dataFile, const char* posFile, const char* negFile);
