#!/usr/bin/env bash
# Whole-run benchmark: tarvex on a long generated run (3.5 M ZV lines, 80 k MS/MS
# spectra, about 400 MB of ms2), Pos and Neg as ms2, timed next to
#   - cp copying the same two input files, and
#   - OpenMS FileConverter (Debian package topp) converting the same ms2 to mgf,
# all in one run of this script, each command RUNS times (median wall time and
# median peak resident memory). Then the same tarvex run with an ms2 file twice as
# long and the same ZV file: its peak memory should not grow.
#
#   bench/run_bench.sh [work folder]      (default build/bench-run; RUNS=3)
#
# Targets: tarvex at most 15x the cp time, at least 10x faster than the
# conversion alone, and peak memory independent of the ms2 size.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/bench-run}
runs=${RUNS:-3}

scripts/install-deps topp
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target tarvex tarvex-sim >/dev/null
tool=$PWD/build/release/tarvex
sim=$PWD/build/release/tools/tarvex-sim
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [ ! -s "$work/big.ms2" ] || [ ! -s "$work/big.zv" ]; then
    echo "generating the run (once) ..."
    "$sim" --size large --seed 1 --out "$work/big"
fi
if [ ! -s "$work/big2x.ms2" ]; then
    # Twice the spectra against the same ZV file: the run repeated once more.
    { cat "$work/big.ms2"; grep -v '^H' "$work/big.ms2"; } >"$work/big2x.ms2"
fi

# Runs a command RUNS times; prints "median-seconds median-peak-kB".
measure() {
    local t=() m=() line
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -o "$work/time.txt" -f '%e %M' "$@" >/dev/null 2>&1
        line=$(tail -1 "$work/time.txt")
        t+=("${line% *}")
        m+=("${line#* }")
    done
    printf '%s %s\n' "$(printf '%s\n' "${t[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")" \
        "$(printf '%s\n' "${m[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")"
}

copy() { cp "$work/big.zv" "$work/big.ms2" "$work/copy/"; }
mkdir -p "$work/copy"
export -f copy
export work

sync
read -r cp_t cp_m < <(measure bash -c copy)
read -r tv_t tv_m < <(measure "$tool" "$work/big.zv" "$work/big.ms2" "$work/pos.ms2" "$work/neg.ms2")
read -r t2_t t2_m < <(measure "$tool" "$work/big.zv" "$work/big2x.ms2" "$work/pos2x.ms2" "$work/neg2x.ms2")
if command -v FileConverter >/dev/null; then
    read -r fc_t fc_m < <(measure FileConverter -in "$work/big.ms2" -out "$work/big.mgf")
else
    fc_t=; fc_m=
fi
rm -rf "$work/copy" "$work/big.mgf"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
echo
printf '%-44s %10s %12s\n' "command (median of $runs)" "wall s" "peak MB"
printf '%-44s %10s %12.0f\n' "cp ZV + ms2" "$cp_t" "$(ratio "$cp_m" 1024)"
printf '%-44s %10s %12.0f\n' "tarvex, Pos/Neg ms2" "$tv_t" "$(ratio "$tv_m" 1024)"
printf '%-44s %10s %12.0f\n' "tarvex, ms2 twice as long, same ZV" "$t2_t" "$(ratio "$t2_m" 1024)"
[ -n "$fc_t" ] && printf '%-44s %10s %12.0f\n' "FileConverter ms2 -> mgf" "$fc_t" "$(ratio "$fc_m" 1024)"
echo
echo "tarvex / cp:                   $(ratio "$tv_t" "$cp_t")  (target <= 15)"
[ -n "$fc_t" ] && echo "FileConverter / tarvex:        $(ratio "$fc_t" "$tv_t")  (target >= 10)"
echo "peak memory, 2x ms2 / 1x ms2:  $(ratio "$t2_m" "$tv_m")  (target about 1)"
