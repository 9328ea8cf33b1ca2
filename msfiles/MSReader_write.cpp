// Placeholder until writing and appending land.
#include "MSReader.h"

bool MSReader::writeFile(const char*, MSFileFormat, MSObject&, const char*) { return false; }
bool MSReader::writeFile(const char*, bool, MSObject&) { return false; }
bool MSReader::appendFile(const char*, MSObject&) { return false; }
bool MSReader::appendFile(const char*, Spectrum&) { return false; }
bool MSReader::appendFile(const char*, bool, Spectrum&) { return false; }
bool MSReader::appendFile(const char*, bool, MSObject&) { return false; }
