// Placeholder until MGF output lands.
#include "MSReader.h"

void MSReader::writeMgfSpec(OutFile&, Spectrum&) {}
