#!/usr/bin/env bash
# Our MGF output read back by an independent reader: OpenMS FileConverter turns
# the Pos and Neg MGF files of a simulated run into mzML, and FileInfo must list
# the spectra, peak counts, precursor charges and m/z that we wrote.
#
#   readback_test.sh TARVEX TARVEX_SIM CHECK_SCRIPT WORK_DIR
#
# Exit status 77 (skipped) when FileConverter, FileInfo or the simulator is
# missing; with TARVEX_REQUIRE_ECOSYSTEM set, missing tools are a failure.
set -euo pipefail
tarvex=$1 sim=$2 check=$3 work=$4

skip() {
  echo "SKIPPED: $*"
  if [ -n "${TARVEX_REQUIRE_ECOSYSTEM:-}" ]; then exit 1; fi
  exit 77
}
for tool in FileConverter FileInfo python3; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
# The simulator comes with the tree; without it there is nothing to run on, and
# that is no fault of the machine's.
[ -x "$sim" ] || { echo "SKIPPED: no simulator"; exit 77; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The example size gives Pos blocks of every charge 1 to 6, several per spectrum.
"$sim" --size example --seed 21 --format ms2 --out run >/dev/null
"$tarvex" run.zv run.ms2 pos.mgf neg.mgf >run.log || { cat run.log; echo "FAIL: tarvex"; exit 1; }

fail=0
for set in pos neg; do
  # OpenMS 2.6 stops at a block whose CHARGE line lists several charges
  # ("CHARGE=2+ and 3+", as Mascot defines it); it is given the first of them,
  # which the check then expects.
  awk '/^BEGIN IONS$/ {b = 1} /^END IONS$/ {b = 0}
       b && /^CHARGE=.* and / {sub(/ and .*/, "")} {print}' $set.mgf >$set.openms.mgf
  if ! FileConverter -in $set.openms.mgf -in_type mgf -out $set.mzML >$set.convert.log 2>&1; then
    cat $set.convert.log; echo "FAIL: FileConverter on $set.mgf"; fail=1; continue
  fi
  if ! FileInfo -in $set.mzML -d >$set.info 2>&1; then
    cat $set.info; echo "FAIL: FileInfo on $set.mzML"; fail=1; continue
  fi
  python3 "$check" $set.mgf $set.info $set.mzML || fail=1
done
# An empty Pos or Neg set would make the comparison hollow.
for set in pos neg; do
  [ "$(grep -c '^BEGIN IONS$' $set.mgf)" -gt 0 ] || { echo "FAIL: $set.mgf has no spectra"; fail=1; }
done
exit $fail
