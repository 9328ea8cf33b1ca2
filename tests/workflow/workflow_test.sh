#!/usr/bin/env bash
# The many-runs workflow on three simulated runs, against the same runs made one
# by one: same Pos, Neg and report files, same standard output, and a summary
# table that agrees with the files. Then a folder with one run that fails: the
# workflow fails, the good run is done and the failed run keeps its log.
#
#   workflow_test.sh TARVEX TARVEX_SIM WORKFLOW_DIR WORK_DIR
#
# Exit status 77 (skipped) when snakemake or the simulator is missing; with
# TARVEX_REQUIRE_ECOSYSTEM set, a missing snakemake is a failure.
set -euo pipefail
tarvex=$1 sim=$2 workflow=$3 work=$4

skip() {
  echo "SKIPPED: $*"
  if [ -n "${TARVEX_REQUIRE_ECOSYSTEM:-}" ]; then exit 1; fi
  exit 77
}
command -v snakemake >/dev/null 2>&1 || skip "snakemake is not installed"
command -v python3 >/dev/null 2>&1 || skip "python3 is not installed"
# The simulator comes with the tree; without it there is nothing to run on, and
# that is no fault of the machine's.
[ -x "$sim" ] || { echo "SKIPPED: no simulator"; exit 77; }

fail=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

rm -rf "$work"
mkdir -p "$work/runs" "$work/single"
cd "$work"

# One data format per run, so that finding the data file by name is tested too.
"$sim" --size tiny --seed 11 --format ms2 --out runs/r1 >/dev/null
"$sim" --size tiny --seed 12 --format bms2 --out runs/r2 >/dev/null
"$sim" --size tiny --seed 13 --spectra 120 --format cms2 --out runs/r3 >/dev/null
flags="-p 8 -t 0.6"

snakemake -s "$workflow/Snakefile" --cores 2 --quiet --directory "$work" \
  --config runs=runs results=results "tarvex=$tarvex" "flags=$flags" report=true \
  >snakemake.out 2>&1 || { cat snakemake.out; echo "FAIL: the workflow failed"; exit 1; }

for run in r1 r2 r3; do
  data=$(ls runs/$run.*ms2)
  status=0
  # shellcheck disable=SC2086
  "$tarvex" $flags -o single/$run.peptides.tsv runs/$run.zv "$data" \
    single/$run.pos.ms2 single/$run.neg.ms2 >single/$run.log || status=$?
  check "$run: single run status $status" [ "$status" -eq 0 ]
  for f in pos.ms2 neg.ms2 peptides.tsv; do
    check "$run.$f differs from the single run" cmp -s single/$run.$f results/$run.$f
  done
  check "$run: standard output differs from the single run" cmp -s single/$run.log results/logs/$run.log
  check "$run: no persistent peptides, the comparison proves little" \
    [ "$(wc -l <single/$run.peptides.tsv)" -gt 1 ]
done

# The summary: one row per run, in agreement with the files written.
check "summary has a header and three rows" [ "$(wc -l <results/summary.tsv)" -eq 4 ]
python3 - results/summary.tsv <<'PY' || fail=1
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
bad = 0
def spectra(path):
    return sum(1 for line in open(path) if line.startswith("S\t"))
for row in rows:
    run = row["run"]
    n = {k: int(v) for k, v in row.items() if k != "run"}
    pos, neg = spectra(f"results/{run}.pos.ms2"), spectra(f"results/{run}.neg.ms2")
    peptides = sum(1 for _ in open(f"results/{run}.peptides.tsv")) - 1
    for what, got, want in [
        ("spectra", n["spectra"], pos + neg),
        ("neg", n["neg"], neg),
        ("pos", n["pos"], pos),
        ("unmatched", n["unmatched"], neg),
        ("single + multiple", n["single"] + n["multiple"], pos),
        ("in_mass_range", n["in_mass_range"], peptides),
        ("unknown_charge", n["unknown_charge"], neg),
    ]:
        if got != want:
            print(f"FAIL: summary {run} {what}: {got}, the files say {want}")
            bad = 1
if [r["run"] for r in rows] != ["r1", "r2", "r3"]:
    print(f"FAIL: summary rows {[r['run'] for r in rows]}")
    bad = 1
if all(int(r["pos"]) == 0 for r in rows):
    print("FAIL: no run matched anything")
    bad = 1
sys.exit(bad)
PY

# A failing run fails the workflow; the others are still done (--keep-going) and
# the failed run's log says why.
mkdir -p bad
cp runs/r1.zv runs/r1.ms2 bad/
cp runs/r1.zv bad/broken.zv
printf 'not a spectrum file\n' >bad/broken.mzXML
status=0
snakemake -s "$workflow/Snakefile" --cores 2 --quiet --keep-going --directory "$work" \
  --config runs=bad results=bad-results "tarvex=$tarvex" >snakemake-bad.out 2>&1 || status=$?
check "a failing run must fail the workflow" [ "$status" -ne 0 ]
check "the good run is done" cmp -s results/r1.pos.ms2 bad-results/r1.pos.ms2
check "the failed run has no Pos file" [ ! -e bad-results/broken.pos.ms2 ]
check "the failed run keeps its log" [ -s bad-results/logs/broken.log ]
check "no summary after a failed run" [ ! -e bad-results/summary.tsv ]

if [ "$fail" -ne 0 ]; then
  echo "--- workflow output"; cat snakemake.out snakemake-bad.out
  exit 1
fi
echo "workflow: three runs alike to single runs; a failed run fails the workflow"
