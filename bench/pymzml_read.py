"""Reads every spectrum of an mzML file with pymzML, taking the peaks of each
MS/MS spectrum: the yardstick of bench/run_mzml_bench.sh."""
import sys

import pymzml

count = peaks = 0
for spectrum in pymzml.run.Reader(sys.argv[1]):
    if spectrum.ms_level == 2:
        peaks += len(spectrum.mz) + len(spectrum.i)
    count += 1
print(count, peaks)
