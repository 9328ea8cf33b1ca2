// Placeholder until mzXML/mzData input lands.
#include "MSReader.h"

bool MSReader::readRampFile(const char*, Spectrum&, int) { return false; }
void MSReader::closeRampFile() {}
