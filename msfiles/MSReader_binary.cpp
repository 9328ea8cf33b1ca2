// Placeholder until the binary formats land.
#include "MSReader.h"

bool MSReader::readBinaryFileHeader() { return false; }
bool MSReader::readBinarySpec(Spectrum&, int) { return false; }
bool MSReader::readSpecHeader(InFile&, MSScanInfo&) { return false; }
bool MSReader::readCompressSpec(InFile&, MSScanInfo&, Spectrum&) { return false; }
void MSReader::writeBinarySpecHeader(OutFile&, Spectrum&) {}
void MSReader::writeBinarySpec(OutFile&, Spectrum&) {}
void MSReader::writeCompressSpec(OutFile&, Spectrum&) {}
void MSReader::writeBinaryHeader(OutFile&, MSHeader&) {}
