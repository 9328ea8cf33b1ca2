// Placeholder until the matcher lands.
#include "matchMS2.h"

MSFileFormat getFileFormat(const char*) { return unknown; }
int matchMS2(cPersistPep&, const char*, const char*, const char*) { return 0; }
