#!/usr/bin/env bash
# mzML and gzip input benchmark, all in one run of this script:
#   - one large generated run (80 k MS/MS spectra): its ms2 from tarvex-sim, the
#     same spectra as mzML written by OpenMS FileConverter (Debian package topp),
#     and gzip copies of the ms2, bms2 and mzML files;
#   - tarvex reading the mzML (against the small example ZV file, so that the
#     reading dominates; Pos and Neg as bms2), next to OpenMS FileInfo and to
#     pymzML (Debian package python3-pymzml) reading every spectrum's peaks;
#   - tarvex on each .gz input next to zcat of it to /dev/null plus the plain run.
# Each command RUNS times; medians of wall time.
#
#   bench/run_mzml_bench.sh [work folder]      (default build/bench-mzml; RUNS=3)
#
# Targets: tarvex at least 2x faster than FileInfo on the mzML; a .gz input at
# most 1.5x the time of zcat plus the plain run.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/bench-mzml}
runs=${RUNS:-3}
python=${PYTHON:-/usr/bin/python3}

scripts/install-deps topp python3-pymzml
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target tarvex tarvex-sim >/dev/null
tool=$PWD/build/release/tarvex
sim=$PWD/build/release/tools/tarvex-sim
zv=$PWD/examples/example.zv
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [ ! -s "$work/big.mzML" ]; then
    echo "generating the run (once) ..."
    "$sim" --size large --seed 1 --format ms2,bms2 --out "$work/big" >/dev/null
    FileConverter -in "$work/big.ms2" -out "$work/big.mzML" -no_progress >/dev/null
    for f in big.ms2 big.bms2 big.mzML; do gzip -1 -c "$work/$f" >"$work/$f.gz"; done
fi

median() { sort -g | sed -n "$(((runs + 1) / 2))p"; }
# Runs a command RUNS times; prints the median wall seconds.
measure() {
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -o "$work/time.txt" -f '%e' "$@" >/dev/null 2>&1
        tail -1 "$work/time.txt"
    done | median
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
plus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }

sync
tv=$(measure "$tool" "$zv" "$work/big.mzML" "$work/pos.bms2" "$work/neg.bms2")
fi_t=$(measure FileInfo -in "$work/big.mzML")
py=$(measure "$python" bench/pymzml_read.py "$work/big.mzML")
echo
printf '%-40s %8s\n' "command (median of $runs)" "wall s"
printf '%-40s %8s\n' "tarvex, mzML" "$tv" "OpenMS FileInfo, mzML" "$fi_t" "pymzML, every spectrum's peaks" "$py"
echo "FileInfo / tarvex:   $(ratio "$fi_t" "$tv")  (target >= 2)"
echo "pymzML / tarvex:     $(ratio "$py" "$tv")"
echo
for f in big.ms2 big.bms2 big.mzML; do
    plain=$(measure "$tool" "$zv" "$work/$f" "$work/pos.bms2" "$work/neg.bms2")
    gz=$(measure "$tool" "$zv" "$work/$f.gz" "$work/pos.bms2" "$work/neg.bms2")
    zc=$(measure sh -c "zcat '$work/$f.gz' >/dev/null")
    printf '%-12s plain %6s  .gz %6s  zcat %6s  .gz / (zcat + plain) %s (target <= 1.5)\n' \
        "$f" "$plain" "$gz" "$zc" "$(ratio "$gz" "$(plus "$zc" "$plain")")"
done
