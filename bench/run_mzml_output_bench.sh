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
# Target: mzML output at most 2x the time of ms2 output, whole process; memory
# bounded as for the other formats.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/bench-mzml-out}
runs=${RUNS:-5}

cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target tarvex tarvex-sim >/dev/null
tool=$PWD/build/release/tarvex
sim=$PWD/build/release/tools/tarvex-sim
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [ ! -s "$work/big.ms2" ] || [ ! -s "$work/big.zv" ]; then
    echo "generating the run (once) ..."
    "$sim" --size large --seed 1 --out "$work/big" >/dev/null
fi
if [ ! -s "$work/big2x.ms2" ]; then
    { cat "$work/big.ms2"; grep -v '^H' "$work/big.ms2"; } >"$work/big2x.ms2"
fi

# One timed run: prints "seconds peak-kB".
timed() {
    /usr/bin/time -o "$work/time.txt" -f '%e %M' "$@" >/dev/null 2>&1
    tail -1 "$work/time.txt"
}
median() { sort -g | sed -n "$(((runs + 1) / 2))p"; }

mzml=() ms2=() ratio=() mzmlMem=() ms2Mem=()
for ((i = 0; i < runs; i++)); do
    read -r a am < <(timed "$tool" "$work/big.zv" "$work/big.ms2" "$work/pos.mzML" "$work/neg.mzML")
    read -r b bm < <(timed "$tool" "$work/big.zv" "$work/big.ms2" "$work/pos.ms2" "$work/neg.ms2")
    mzml+=("$a") ms2+=("$b") mzmlMem+=("$am") ms2Mem+=("$bm")
    ratio+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
done
read -r _ twiceMem < <(timed "$tool" "$work/big.zv" "$work/big2x.ms2" "$work/pos2.mzML" "$work/neg2.mzML")

printf 'mzML output  %6.2f s  %8d kB peak\n' "$(printf '%s\n' "${mzml[@]}" | median)" \
    "$(printf '%s\n' "${mzmlMem[@]}" | median)"
printf 'ms2 output   %6.2f s  %8d kB peak\n' "$(printf '%s\n' "${ms2[@]}" | median)" \
    "$(printf '%s\n' "${ms2Mem[@]}" | median)"
printf 'mzML / ms2   %6s    (median of %d pair ratios: %s; target at most 2)\n' \
    "$(printf '%s\n' "${ratio[@]}" | median)" "$runs" "${ratio[*]}"
printf 'mzML output, data file twice as long: %d kB peak\n' "$twiceMem"
ls -l "$work/pos.mzML" "$work/neg.mzML" "$work/pos.ms2" "$work/neg.ms2" | awk '{ print "  " $5 "\t" $9 }'
