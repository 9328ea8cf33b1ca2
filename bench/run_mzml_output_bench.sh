#!/usr/bin/env bash
# mzML output benchmark: one long generated run (3.5 M ZV lines, 80 k MS/MS
# spectra), Pos and Neg as mzML next to the same run with Pos and Neg as ms2, all
# in one run of this script. The two are run in turn (mzML, ms2, mzML, ms2, ...)
# RUNS times and the ratio is taken pair by pair, so that a machine whose speed
# drifts moves both alike; the median pair ratio is printed, with the median wall
# times and peak resident memory. Then the mzML run with an ms2 file twice as
# long and the same ZV file: its peak memory should not grow.
#
#   bench/run_mzml_output_bench.sh [work folder]   (default build/bench-mzml-out; RUNS=5)
#
# CPUS runs both under `taskset -c $CPUS` (CPUS=0 one CPU, CPUS=0-3 four);
# OPTS are options of the mzML run (OPTS=--mzml-compression=zlib); SPECTRA=30000
# takes the "medium" run of that many spectra instead of the long one.
#
# Target: mzML output (a spectrum per charge state, uncompressed) at most 2x the
# time of ms2 output, whole process, 3x with zlib; memory bounded as for the
# other formats.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/bench-mzml-out}
runs=${RUNS:-5}
opts=${OPTS:-}
pin=()
if [ -n "${CPUS:-}" ]; then pin=(taskset -c "$CPUS"); fi

cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target tarvex tarvex-sim >/dev/null
tool=$PWD/build/release/tarvex
sim=$PWD/build/release/tools/tarvex-sim
mkdir -p "$work"
work=$(cd "$work" && pwd)

big=big
size=(--size large)
if [ -n "${SPECTRA:-}" ]; then big=medium$SPECTRA size=(--size medium --spectra "$SPECTRA"); fi
if [ ! -s "$work/$big.ms2" ] || [ ! -s "$work/$big.zv" ]; then
    echo "generating the run (once) ..."
    "$sim" "${size[@]}" --seed 1 --out "$work/$big" >/dev/null
fi
if [ ! -s "$work/${big}2x.ms2" ]; then
    { cat "$work/$big.ms2"; grep -v '^H' "$work/$big.ms2"; } >"$work/${big}2x.ms2"
fi

# One timed run: prints "seconds peak-kB".
timed() {
    /usr/bin/time -o "$work/time.txt" -f '%e %M' "${pin[@]}" "$@" >/dev/null 2>&1
    tail -1 "$work/time.txt"
}
median() { sort -g | sed -n "$(((runs + 1) / 2))p"; }

mzml=() ms2=() ratio=() mzmlMem=() ms2Mem=()
for ((i = 0; i < runs; i++)); do
    # shellcheck disable=SC2086
    read -r a am < <(timed "$tool" $opts "$work/$big.zv" "$work/$big.ms2" "$work/pos.mzML" "$work/neg.mzML")
    read -r b bm < <(timed "$tool" "$work/$big.zv" "$work/$big.ms2" "$work/pos.ms2" "$work/neg.ms2")
    mzml+=("$a") ms2+=("$b") mzmlMem+=("$am") ms2Mem+=("$bm")
    ratio+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
done
# shellcheck disable=SC2086
read -r _ twiceMem < <(timed "$tool" $opts "$work/$big.zv" "$work/${big}2x.ms2" "$work/pos2.mzML" "$work/neg2.mzML")

printf 'mzML output  %6.2f s  %8d kB peak\n' "$(printf '%s\n' "${mzml[@]}" | median)" \
    "$(printf '%s\n' "${mzmlMem[@]}" | median)"
printf 'ms2 output   %6.2f s  %8d kB peak\n' "$(printf '%s\n' "${ms2[@]}" | median)" \
    "$(printf '%s\n' "${ms2Mem[@]}" | median)"
printf 'mzML / ms2   %6s    (median of %d pair ratios: %s; CPUs %s, options [%s])\n' \
    "$(printf '%s\n' "${ratio[@]}" | median)" "$runs" "${ratio[*]}" "${CPUS:-all}" "$opts"
printf 'mzML output, data file twice as long: %d kB peak\n' "$twiceMem"
ls -l "$work/pos.mzML" "$work/neg.mzML" "$work/pos.ms2" "$work/neg.ms2" | awk '{ print "  " $5 "\t" $9 }'
