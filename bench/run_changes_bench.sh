#!/usr/bin/env bash
# What the changes table (--changes) costs: the same run with and without it,
# on one CPU (taskset and --threads 1), in pairs whose order alternates, so
# that a machine getting slower or faster meanwhile touches both alike. Prints
# the median wall, user and system times of each and the median of the pairs'
# ratios (with / without), and the table's size.
#
#   bench/run_changes_bench.sh [work folder]   (default build/bench-changes;
#                                               PAIRS=7, SIZE=large, CPU=0)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/bench-changes}
pairs=${PAIRS:-7}
size=${SIZE:-large}
cpu=${CPU:-0}

cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target tarvex tarvex-sim >/dev/null
tool=$PWD/build/release/tarvex
sim=$PWD/build/release/tools/tarvex-sim
mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ ! -s "$work/run.ms2" ] || [ ! -s "$work/run.zv" ]; then
    echo "generating the $size run (once) ..."
    "$sim" --size "$size" --seed 1 --out "$work/run" >/dev/null
fi

# One run; appends "wall user sys" to the file named by $1.
timed() {
    local into=$1
    shift
    /usr/bin/time -o "$work/time.txt" -f '%e %U %S' taskset -c "$cpu" "$tool" --threads 1 --quiet \
        "$@" "$work/run.zv" "$work/run.ms2" "$work/pos.ms2" "$work/neg.ms2" >/dev/null
    read -r wall user sys <"$work/time.txt"
    echo "$wall $user $sys" >>"$into"
}

: >"$work/without.txt"
: >"$work/with.txt"
timed "$work/warm.txt"  # the inputs into the page cache
for ((i = 0; i < pairs; i++)); do
    if ((i % 2 == 0)); then
        timed "$work/without.txt"
        timed "$work/with.txt" --changes "$work/changes.tsv"
    else
        timed "$work/with.txt" --changes "$work/changes.tsv"
        timed "$work/without.txt"
    fi
done

python3 - "$work" <<'PY'
import os, statistics, sys
work = sys.argv[1]
def rows(name):
    return [tuple(map(float, line.split())) for line in open(os.path.join(work, name))]
without, with_ = rows("without.txt"), rows("with.txt")
for what, k in (("wall", 0), ("user", 1), ("sys", 2)):
    a = statistics.median(r[k] for r in without)
    b = statistics.median(r[k] for r in with_)
    ratio = statistics.median(w[k] / o[k] for w, o in zip(with_, without) if o[k] > 0)
    print(f"{what}: without {a:.3f} s, with --changes {b:.3f} s, "
          f"median pair ratio {ratio:.4f} ({(ratio - 1) * 100:+.1f} %)")
size = os.path.getsize(os.path.join(work, "changes.tsv"))
lines = sum(1 for _ in open(os.path.join(work, "changes.tsv"))) - 1
print(f"changes table: {lines} rows, {size / 1e6:.1f} MB")
PY
