#!/usr/bin/env bash
# mzXML and mzML input against independent readers, all in one run of this
# script: a simulated run of 30,000 MS/MS spectra of 250 peaks (tarvex-sim),
# written as mzXML (32-bit) and mzML (64-bit) by OpenMS FileConverter (Debian
# package topp), and from those, by bench/xml_variant.py, an mzXML with zlib
# peaks and an mzML with zlib 32-bit arrays. For each file:
#   - tarvex's whole run with an empty ZV file (every MS/MS spectrum read and
#     written to Neg, as bms2), with all the CPUs and pinned to two;
#   - OpenMS FileInfo loading the same file, likewise;
#   - for mzML, pymzML (Debian package python3-pymzml) iterating and decoding
#     every MS/MS spectrum.
# Each command runs RUNS times in turn with the others; best wall time of each.
#
#   bench/run_xml_bench.sh [work folder]      (default build/bench-xml; RUNS=3;
#                                              PIN=0,1 the two CPUs)
#
# Targets: mzXML at least 3x faster than FileInfo; mzML at least 4x faster than
# FileInfo and 6x faster than pymzML; on two CPUs at least 2x faster than
# FileInfo on both.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/bench-xml}
runs=${RUNS:-3}
pin=${PIN:-0,1}
python=${PYTHON:-/usr/bin/python3}

scripts/install-deps topp python3-pymzml
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target tarvex tarvex-sim >/dev/null
tool=$PWD/build/release/tarvex
sim=$PWD/build/release/tools/tarvex-sim
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [ ! -s "$work/run.mzML" ]; then
    echo "generating the run (once) ..."
    "$sim" --spectra 30000 --peaks 250 --seed 1 --format ms2 --out "$work/run" >/dev/null
    FileConverter -in "$work/run.ms2" -out "$work/run.mzXML" -no_progress >/dev/null
    FileConverter -in "$work/run.ms2" -out "$work/run.mzML" -no_progress >/dev/null
fi
[ -s "$work/zlib.mzXML" ] || "$python" bench/xml_variant.py "$work/run.mzXML" "$work/zlib.mzXML"
[ -s "$work/zlib32.mzML" ] || "$python" bench/xml_variant.py "$work/run.mzML" "$work/zlib32.mzML"
: >"$work/empty.zv"

# Best wall seconds of a command over RUNS runs.
best() {
    local b=""
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -o "$work/time.txt" -f '%e' "$@" >/dev/null 2>&1
        local t
        t=$(tail -1 "$work/time.txt")
        if [ -z "$b" ] || awk -v a="$t" -v b="$b" 'BEGIN { exit !(a < b) }'; then b=$t; fi
    done
    echo "$b"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.1f", a / b; else print "-" }'; }

sync
printf '%-14s %-8s %8s %8s %8s %10s %10s\n' file cpus tarvex FileInfo pymzML "FI/tarvex" "py/tarvex"
for f in run.mzXML zlib.mzXML run.mzML zlib32.mzML; do
    for cpus in all "$pin"; do
        wrap=()
        [ "$cpus" = all ] || wrap=(taskset -c "$cpus")
        tv=$(best "${wrap[@]}" "$tool" "$work/empty.zv" "$work/$f" "$work/pos.bms2" "$work/neg.bms2")
        fi_t=$(best "${wrap[@]}" FileInfo -in "$work/$f")
        py=-
        case $f in *.mzML) py=$(best "${wrap[@]}" "$python" bench/pymzml_read.py "$work/$f") ;; esac
        printf '%-14s %-8s %8s %8s %8s %10s %10s\n' "$f" "$cpus" "$tv" "$fi_t" "$py" \
            "$(ratio "$fi_t" "$tv")" "$(ratio "$py" "$tv")"
    done
done
rm -f "$work/pos.bms2" "$work/neg.bms2" "$work/time.txt"
