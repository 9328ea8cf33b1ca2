#!/usr/bin/env bash
# Whole-run benchmark: tarvex on a long generated run (3.5 M ZV lines, 240 MB;
# 80 k MS/MS spectra, 400 MB of ms2), Pos and Neg as ms2, timed next to
#   - cp copying the same two input files, and
#   - OpenMS FileConverter (Debian package topp) converting the same ms2 to mgf,
# on one core, on two cores and on all cores, all in one run of this script,
# each command RUNS times (median wall and system time, median peak resident
# memory). Then the peak memory of the same run with an ms2 file twice as long
# (it should not grow), of the same ZV file three times over, and the time of
# reading the ZV file and finding the persistent peptides alone (an ms2 file of
# one spectrum).
#
#   bench/run_bench.sh [work folder]      (default build/bench-run; RUNS=3)
#   BASE=/path/to/other/tarvex bench/run_bench.sh
#                                         also times another build, run by run
#                                         in turn with this one, and prints
#                                         this / other
#
# The run of the ZV file three times over takes some 750 MB (some 6 GB for builds
# that keep fixed-size records): it runs RUNS3 times (default 3).
#
# Targets: peak memory at most 1.3x the ZV file plus 100 MB, on both ZV files;
# on one core system time at most 15 % of the wall time and the run at most 12x
# the cp time; FileConverter at least 10x slower than tarvex on two cores and 20x
# on all cores; reading and finding no slower than before on all cores.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/bench-run}
runs=${RUNS:-3}
runs3=${RUNS3:-3}
base=${BASE:-}

scripts/install-deps topp
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target tarvex tarvex-sim >/dev/null
tool=$PWD/build/release/tarvex
sim=$PWD/build/release/tools/tarvex-sim
mkdir -p "$work"
work=$(cd "$work" && pwd)
all=$(nproc)

if [ ! -s "$work/big.ms2" ] || [ ! -s "$work/big.zv" ]; then
    echo "generating the run (once) ..."
    "$sim" --size large --seed 1 --out "$work/big"
fi
if [ ! -s "$work/big2x.ms2" ]; then
    # Twice the spectra against the same ZV file: the run repeated once more.
    { cat "$work/big.ms2"; grep -v '^H' "$work/big.ms2"; } >"$work/big2x.ms2"
fi
if [ ! -s "$work/big3x.zv" ]; then
    cat "$work/big.zv" "$work/big.zv" "$work/big.zv" >"$work/big3x.zv"
fi
if [ ! -s "$work/one.ms2" ]; then
    # The header and the first spectrum.
    awk '/^S/ { n++ } n <= 1 { print }' "$work/big.ms2" >"$work/one.ms2"
fi

copy() { cp "$work/big.zv" "$work/big.ms2" "$work/copy/"; }
mkdir -p "$work/copy"
export -f copy
export work

run() {  # cores tool zv ms2
    local cores=$1 t=$2 zv=$3 ms2=$4
    echo taskset -c "$cores" "$t" "$work/$zv" "$work/$ms2" "$work/pos.ms2" "$work/neg.ms2"
}

sync
declare -A W M S LW LM LS
# once KEY COMMAND...: runs the command once, adding its wall seconds, peak
# resident kB and system seconds to the lists of KEY.
once() {
    local key=$1 a b c
    shift
    /usr/bin/time -o "$work/time.txt" -f '%e %M %S' "$@" >/dev/null 2>&1
    read -r a b c < <(tail -1 "$work/time.txt")
    LW[$key]+="$a "
    LM[$key]+="$b "
    LS[$key]+="$c "
}
med() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# settle KEY: the medians of KEY's runs as W[KEY], M[KEY], S[KEY].
settle() {
    W[$1]=$(med "${LW[$1]}")
    M[$1]=$(med "${LM[$1]}")
    S[$1]=$(med "${LS[$1]}")
}
# take KEY N COMMAND...: N runs.
take() {
    local key=$1 n=$2
    shift 2
    for ((i = 0; i < n; i++)); do once "$key" "$@"; done
    settle "$key"
}
# both KEY_A KEY_B N "COMMAND A" "COMMAND B": N runs of each in turn, A B B A
# A B ..., so that a machine whose speed drifts during the script weighs on
# both alike, after one run of each that is not counted: the first run after
# another command pays alone for what that command left (its files to replace,
# the system's caches). Without another build, A alone.
both() {
    local a=$1 b=$2 n=$3 ca=$4 cb=$5
    $ca >/dev/null 2>&1 || true
    [ -n "$base" ] && { $cb >/dev/null 2>&1 || true; }
    for ((i = 0; i < n; i++)); do
        if [ -n "$base" ] && ((i % 2 == 1)); then
            once "$b" $cb
            once "$a" $ca
        else
            once "$a" $ca
            [ -n "$base" ] && once "$b" $cb
        fi
    done
    settle "$a"
    [ -n "$base" ] && settle "$b"
    return 0
}
allc="0-$((all - 1))"
for cores in 0 0,1 "$allc"; do
    take "cp$cores" "$runs" taskset -c "$cores" bash -c copy
    both "tv$cores" "bs$cores" "$runs" "$(run "$cores" "$tool" big.zv big.ms2)" \
        "$(run "$cores" "$base" big.zv big.ms2)"
    if [ "$cores" != 0 ] && command -v FileConverter >/dev/null; then
        take "fc$cores" "$runs" taskset -c "$cores" \
            FileConverter -in "$work/big.ms2" -out "$work/big.mgf"
    fi
done
both zf bzf "$runs" "$(run "$allc" "$tool" big.zv one.ms2)" "$(run "$allc" "$base" big.zv one.ms2)"
take t2 "$runs" $(run "$allc" "$tool" big.zv big2x.ms2)
both t3 b3 "$runs3" "$(run "$allc" "$tool" big3x.zv big.ms2)" \
    "$(run "$allc" "$base" big3x.zv big.ms2)"
rm -rf "$work/copy" "$work/big.mgf" "$work/pos.ms2" "$work/neg.ms2"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
zvMB=$(awk -v b="$(stat -L -c %s "$work/big.zv")" 'BEGIN { printf "%.1f", b / 1048576 }')
zv3MB=$(awk -v b="$(stat -L -c %s "$work/big3x.zv")" 'BEGIN { printf "%.1f", b / 1048576 }')
# (peak - 100 MB) / ZV size: at most 1.3.
over() { awk -v k="$1" -v z="$2" 'BEGIN { printf "%.2f", (k / 1024 - 100) / z }'; }

echo
printf '%-50s %8s %8s %9s\n' "command (median of $runs)" "wall s" "sys s" "peak MB"
row() { printf '%-50s %8s %8s %9s\n' "$1" "${W[$2]}" "${S[$2]}" "$(mb "${M[$2]}")"; }
for cores in 0 0,1 "$allc"; do
    row "cp ZV + ms2, cores $cores" "cp$cores"
    row "tarvex, cores $cores" "tv$cores"
    [ -n "$base" ] && row "other tarvex, cores $cores" "bs$cores"
    [ -n "${W[fc$cores]:-}" ] && row "FileConverter ms2 -> mgf, cores $cores" "fc$cores"
done
row "tarvex, ZV and finder only (one spectrum)" zf
[ -n "$base" ] && row "other tarvex, ZV and finder only" bzf
row "tarvex, ms2 twice as long" t2
row "tarvex, ZV three times over (median of $runs3)" t3
[ -n "$base" ] && row "other tarvex, ZV three times over" b3

echo
echo "ZV file $zvMB MB; three times over $zv3MB MB"
echo "(peak - 100 MB) / ZV size:            $(over "${M[tv$allc]}" "$zvMB")  (target <= 1.3)"
echo "  the same, ZV three times over:      $(over "${M[t3]}" "$zv3MB")  (target <= 1.3)"
echo "peak memory, 2x ms2 / 1x ms2:         $(ratio "${M[t2]}" "${M[tv$allc]}")  (target about 1)"
echo "one core: system / wall:              $(ratio "${S[tv0]}" "${W[tv0]}")  (target <= 0.15)"
echo "one core: tarvex / cp:                $(ratio "${W[tv0]}" "${W[cp0]}")  (target <= 12)"
if [ -n "${W[fc0,1]:-}" ]; then
    fc2=$(ratio "${W[fc0,1]}" "${W[tv0,1]}")
    fcA=$(ratio "${W[fc$allc]}" "${W[tv$allc]}")
    echo "two cores: FileConverter / tarvex:    $fc2  (target >= 10)"
    echo "all cores: FileConverter / tarvex:    $fcA  (target >= 20)"
fi
if [ -n "$base" ]; then
    echo "this / other, whole run, all cores:   $(ratio "${W[tv$allc]}" "${W[bs$allc]}")"
    echo "this / other, ZV and finder only:     $(ratio "${W[zf]}" "${W[bzf]}")  (target <= 1)"
    echo "this / other, peak memory:            $(ratio "${M[tv$allc]}" "${M[bs$allc]}")"
fi
