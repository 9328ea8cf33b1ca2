/*
 * Sets starting values under which both the exact and wide tests run.
 */
#include "MatchSettings.h"

double ppmTolerance = 10.0;
double rtTolerance = 0.5;
bool bMatchPrecursorOnly = false;
