#!/usr/bin/env bash
# The many-runs workflow on three simulated runs, against the same runs made one
# by one: same Pos, Neg and report files, same standard output, and a summary
# table that agrees with the files. Then three runs of which one is damaged and
# one is mzML.gz: the workflow fails, the two good runs are done and summed up,
# and failures.tsv names the damaged one with its status and reason. Then names
# without their data file or with two: only those runs fail, each saying why.
# Then names like an option or with braces: only the latter fails, saying why.
# Then an mzML file without a ZV file, run with --deconvolve. Last, mzML and
# MGF outputs.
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
here=$(cd "$(dirname "$0")" && pwd)

snakemake -s "$workflow/Snakefile" --cores 2 --quiet --directory "$work" \
  --config runs=runs results=results "tarvex=$tarvex" "flags=$flags" report=true threads=2 \
  >snakemake.out 2>&1 || { cat snakemake.out; echo "FAIL: the workflow failed"; exit 1; }

for run in r1 r2 r3; do
  data=$(ls runs/$run.*ms2)
  status=0
  # shellcheck disable=SC2086
  "$tarvex" --quiet $flags -o single/$run.peptides.tsv --changes single/$run.changes.tsv \
    runs/$run.zv "$data" single/$run.pos.ms2 single/$run.neg.ms2 >single/$run.log || status=$?
  check "$run: single run status $status" [ "$status" -eq 0 ]
  for f in pos.ms2 neg.ms2 peptides.tsv; do
    check "$run.$f differs from the single run" cmp -s single/$run.$f results/$run.$f
  done
  check "$run: changes table differs from the single run" \
    cmp -s single/$run.changes.tsv results/changes/$run.tsv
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
    changes = list(csv.DictReader(open(f"results/changes/{run}.tsv"), delimiter="\t"))
    changed = sum(1 for c in changes if c["set"] == "pos" and
                  sorted(c["input_charges"].split(",")) != sorted(c["output_charges"].split(",")))
    for what, got, want in [
        ("changes rows", n["spectra"], len(changes)),
        ("changed", n["changed"], changed),
        ("warnings", n["warnings"], 0),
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

check "the logs have no progress display" bash -c '! grep -q "[[:digit:]]Done!" results/logs/*.log'
check "the runs' standard error is empty" bash -c '! [ -s results/logs/r1.err ]'
check "no failures.tsv when all succeeded" [ ! -e results/failures.tsv ]

# Three runs, one damaged and one mzML.gz: the damaged one fails its job only
# (--keep-going); the summary has the other two, failures.tsv the damaged one.
mkdir -p mixed
cp runs/r1.zv runs/r1.ms2 mixed/
"$sim" --size tiny --seed 14 --format ms2 --out mzml-src >/dev/null
cp mzml-src.zv mixed/r4.zv
python3 "$here/ms2_to_mzml.py" mzml-src.ms2 mixed/r4.mzML
gzip -n mixed/r4.mzML
cp mzml-src.zv mixed/broken.zv
head -c 3000 mixed/r4.mzML.gz >mixed/broken.mzML.gz
status=0
snakemake -s "$workflow/Snakefile" --cores 2 --quiet --keep-going --directory "$work" \
  --config runs=mixed results=mixed-results "tarvex=$tarvex" >snakemake-mixed.out 2>&1 || status=$?
check "a failing run must fail the workflow" [ "$status" -ne 0 ]
check "the good run is done" cmp -s results/r1.pos.ms2 mixed-results/r1.pos.ms2
"$tarvex" --quiet mzml-src.zv mzml-src.ms2 single/r4.pos.ms2 single/r4.neg.ms2 >single/r4.log
check "the mzML.gz run gives the statistics of its ms2 twin" cmp -s single/r4.log mixed-results/logs/r4.log
check "the failed run has no Pos file" [ ! -e mixed-results/broken.pos.ms2 ]
check "the failed run's reason is in its .err log" \
  grep -q "^ERROR: Failure reading input file .*broken.mzML.gz" mixed-results/logs/broken.err
check "the summary has the two good runs" \
  [ "$(cut -f1 mixed-results/summary.tsv | tr '\n' ' ')" = "run r1 r4 " ]
check "the summary of r1 is that of the first workflow" \
  [ "$(grep "^r1" mixed-results/summary.tsv)" = "$(grep "^r1" results/summary.tsv)" ]
check "failures.tsv has a header and one row" [ "$(wc -l <mixed-results/failures.tsv 2>/dev/null)" -eq 2 ]
check "failures.tsv: name, exit status 1 and the reason" \
  grep -q "^broken	1	ERROR: Failure reading input file .*broken.mzML.gz: damaged gzip data" \
  mixed-results/failures.tsv

# A name without its data file and one with two: those two fail, with the reason
# in their logs; the run beside them is done. The runs were found by the ZV
# names, so nothing stops while the workflow is read.
mkdir -p odd
cp runs/r1.zv runs/r1.ms2 odd/
cp runs/r1.zv odd/lonely.zv
cp runs/r1.zv odd/twice.zv
cp runs/r1.ms2 odd/twice.ms2
cp runs/r2.bms2 odd/twice.bms2
gzip -c runs/r1.zv >odd/r5.zv.gz
gzip -c runs/r1.ms2 >odd/r5.ms2.gz
status=0
snakemake -s "$workflow/Snakefile" --cores 2 --quiet --keep-going --directory "$work" \
  --config runs=odd results=odd-results "tarvex=$tarvex" >snakemake-odd.out 2>&1 || status=$?
check "runs that cannot start fail the workflow" [ "$status" -ne 0 ]
check "the good run beside them is done" cmp -s results/r1.pos.ms2 odd-results/r1.pos.ms2
check "a gzip-compressed ZV and data file are a run" cmp -s results/r1.pos.ms2 odd-results/r5.pos.ms2
check "no data file: the reason in the log" grep -q "^run lonely: no data file beside lonely.zv" odd-results/logs/lonely.err
check "two data files: the reason in the log" \
  grep -q "^run twice: more than one data file beside twice.zv (twice.ms2, twice.bms2)" odd-results/logs/twice.err
check "failures.tsv names both" [ "$(cut -f1,2 odd-results/failures.tsv | tr '\n\t' ' :')" = "run:exit_status lonely:1 twice:1 " ]
check "the summary has the two good runs" [ "$(cut -f1 odd-results/summary.tsv | tr '\n' ' ')" = "run r1 r5 " ]

# Names that other programs misread: one like an option is an ordinary run; one
# with braces cannot be a Snakemake job, and fails alone with its reason.
mkdir -p names
cp runs/r1.zv names/-x.zv
cp runs/r1.ms2 names/-x.ms2
cp runs/r1.zv "names/a{b}.zv"
cp runs/r1.ms2 "names/a{b}.ms2"
cp runs/r1.zv names/r1.zv
cp runs/r1.ms2 names/r1.ms2
status=0
snakemake -s "$workflow/Snakefile" --cores 2 --quiet --keep-going --directory "$work" \
  --config runs=names results=names-results "tarvex=$tarvex" >snakemake-names.out 2>&1 || status=$?
check "a run that cannot be a job fails the workflow" [ "$status" -ne 0 ]
check "a run named like an option is done" cmp -s results/r1.pos.ms2 names-results/-x.pos.ms2
check "the summary has the runs done" [ "$(cut -f1 names-results/summary.tsv | tr '\n' ' ')" = "run -x r1 " ]
check "failures.tsv names the run with braces and why" \
  grep -q "^a{b}	not run	run a{b}: braces in the name" names-results/failures.tsv

# An mzML file without a ZV file is a run of tarvex --deconvolve, even when it
# is named like an option; beside it a classic run.
mkdir -p deconv
"$sim" --mode deconv --size deconv-small --seed 15 --format mzML --out deconv/-d >/dev/null
rm deconv/-d.zv
cp runs/r1.zv runs/r1.ms2 deconv/
status=0
snakemake -s "$workflow/Snakefile" --cores 2 --quiet --directory "$work" \
  --config runs=deconv results=deconv-results "tarvex=$tarvex" report=true >snakemake-deconv.out 2>&1 ||
  status=$?
check "the workflow with an mzML run of its own succeeds" [ "$status" -eq 0 ]
"$tarvex" --quiet --deconvolve -o single/-d.peptides.tsv -- deconv/-d.mzML single/-d.pos.ms2 \
  single/-d.neg.ms2 >single/-d.log
for f in pos.ms2 neg.ms2 peptides.tsv; do
  check "-d.$f differs from the single --deconvolve run" cmp -s single/-d.$f deconv-results/-d.$f
done
check "the --deconvolve run matched something" grep -q "^Z" deconv-results/-d.pos.ms2
check "the classic run beside it is done" cmp -s results/r1.pos.ms2 deconv-results/r1.pos.ms2
check "the summary has both runs" [ "$(cut -f1 deconv-results/summary.tsv | tr '\n' ' ')" = "run -d r1 " ]

# mzML outputs, and MGF outputs titled for search engines (the default style),
# each like the single run; without changes=true no changes tables.
for fmt in mzML mgf; do
  status=0
  snakemake -s "$workflow/Snakefile" --cores 2 --quiet --directory "$work" \
    --config runs=runs "results=$fmt-results" "tarvex=$tarvex" "output_format=$fmt" changes=false \
    >"snakemake-$fmt.out" 2>&1 || status=$?
  check "the workflow with $fmt outputs succeeds" [ "$status" -eq 0 ]
  data=$(ls runs/r1.*ms2)
  "$tarvex" --quiet --mgf-style search runs/r1.zv "$data" "single/r1.pos.$fmt" "single/r1.neg.$fmt" \
    >/dev/null
  for f in "pos.$fmt" "neg.$fmt"; do
    check "r1.$f differs from the single run" cmp -s "single/r1.$f" "$fmt-results/r1.$f"
  done
  check "$fmt: the summary has the three runs" \
    [ "$(cut -f1 "$fmt-results/summary.tsv" | tr '\n' ' ')" = "run r1 r2 r3 " ]
  check "$fmt: no changes tables with changes=false" [ ! -e "$fmt-results/changes" ]
done
check "the mzML outputs are complete" grep -q "</indexedmzML>" mzML-results/r2.pos.mzML
check "MGF titles for search engines" grep -q "^TITLE=r1\\." mgf-results/r1.pos.mgf
check "MGF blocks with their scan numbers" grep -q "^SCANS=" mgf-results/r1.pos.mgf

if [ "$fail" -ne 0 ]; then
  echo "--- workflow output"; cat snakemake.out snakemake-mixed.out snakemake-odd.out snakemake-names.out \
    snakemake-deconv.out snakemake-mzML.out snakemake-mgf.out
  exit 1
fi
echo "workflow: three runs alike to single runs (ms2, mzML, MGF); failed runs fail only themselves, with their reason in failures.tsv"
