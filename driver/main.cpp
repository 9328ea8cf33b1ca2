/*
 * Runs runTarvex through runCatching, whose result becomes the exit status.
 */
#include "Driver.h"
#include "TopLevel.h"

int main(int argc, char* argv[]) {
    return runCatching(runTarvex, argc, argv);
}
