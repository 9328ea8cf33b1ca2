// Placeholder until the text format lands.
#include "MSReader.h"

bool MSReader::readTextSpec(Spectrum&, int) { return false; }
void MSReader::writeTextSpecHeader(OutFile&, Spectrum&) {}
void MSReader::writeTextSpec(OutFile&, Spectrum&) {}
void MSReader::writeTextHeader(OutFile&, MSHeader&) {}
