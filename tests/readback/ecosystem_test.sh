#!/usr/bin/env bash
# Our Pos and Neg outputs read by independent software (Debian packages topp,
# openms-common, python3-pymzml and tandem-mass, installed by
# `scripts/install-deps ecosystem`):
#
#   ecosystem_test.sh mzml|search-mgf|tandem TARVEX TARVEX_SIM SOURCE_DIR WORK_DIR
#
#   mzml        the example run and a simulated run of 5,000 MS/MS spectra with
#               mzML outputs (a spectrum per charge state; and the example run
#               zlib-compressed with the states as precursors of one spectrum):
#               OpenMS XMLValidator, SemanticValidator (on the mzML inside the
#               index: its mapping rules name /mzML paths) and FileInfo (-v, -i,
#               -c) accept them; pymzML and OpenMS read every spectrum as the
#               same run's MS2 outputs have it.
#   search-mgf  OpenMS reads the search-style MGF, also of --keep-charges, with
#               our titles, scans and times.
#   tandem      X!Tandem identifies every spectrum of a hand-made run of fragment
#               ladders (tests/readback/make_ladders.py) from the Pos MGF, in both
#               styles, at its charge, and reports our titles; with
#               --keep-charges it searches every charge state of the Pos search
#               MGF and of the Pos mzML (spectra searched = blocks = spectra),
#               and so does OpenMS's XTandemAdapter on that mzML.
#
# Exit status 77 (skipped) when a tool is missing; with TARVEX_REQUIRE_ECOSYSTEM
# set, a missing tool is a failure.
set -euo pipefail
mode=$1 tarvex=$2 sim=$3 src=$4 work=$5
py=/usr/bin/python3
check=$src/tests/readback/ecosystem_check.py

skip() {
  echo "SKIPPED: $*"
  if [ -n "${TARVEX_REQUIRE_ECOSYSTEM:-}" ]; then exit 1; fi
  exit 77
}
case $mode in
  mzml) tools="XMLValidator SemanticValidator FileInfo FileConverter" ;;
  search-mgf) tools="FileConverter" ;;
  tandem) tools="tandem" ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
for tool in $tools; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -x "$py" ] || skip "no $py"
if [ "$mode" = mzml ]; then
  "$py" -c 'import pymzml' 2>/dev/null || skip "pymzML is not installed"
  [ -f /usr/share/openms/CV/psi-ms.obo ] || skip "openms-common is not installed"
fi

rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail=0
run() {  # run NAME ARGS...: tarvex, its output kept in NAME.log
  local name=$1
  shift
  "$tarvex" "$@" >"$name.log" || { cat "$name.log"; echo "FAIL: tarvex $*"; exit 1; }
}

case $mode in
mzml)
  runs=()
  if [ -f "$src/examples/example.zv" ] && [ -f "$src/examples/example.ms2" ]; then
    cp "$src/examples/example.zv" "$src/examples/example.ms2" .
    runs+=(example)
  fi
  [ -x "$sim" ] || { echo "SKIPPED: no simulator"; exit 77; }
  "$sim" --size example --spectra 5000 --seed 5 --format ms2 --out sim5000 >/dev/null
  runs+=(sim5000)
  # Each case: a name, its layout, then the options of its run.
  cases=()
  for r in "${runs[@]}"; do
    run "$r.ms2" "$r.zv" "$r.ms2" "$r.pos.ms2" "$r.neg.ms2"
    cases+=("$r spectra")
  done
  cases+=("${runs[0]} precursors --mzml-states=precursors --mzml-compression=zlib")
  for c in "${cases[@]}"; do
    read -r r layout opts <<<"$c"
    # shellcheck disable=SC2086
    run "$r.$layout.mzml" $opts "$r.zv" "$r.ms2" "$r.$layout.pos.mzML" "$r.$layout.neg.mzML"
    for set in pos neg; do
      f=$r.$layout.$set.mzML
      XMLValidator -in "$f" >"$f.xml.log" 2>&1 && grep -q 'Success' "$f.xml.log" ||
        { cat "$f.xml.log"; echo "FAIL: XMLValidator on $f"; fail=1; }
      "$py" - "$f" "$f.inner.mzML" <<'PY'
import sys
t = open(sys.argv[1], encoding="utf-8").read()
open(sys.argv[2], "w", encoding="utf-8").write(
    '<?xml version="1.0" encoding="utf-8"?>\n' + t[t.index("<mzML"):t.index("</mzML>") + 7] + "\n")
PY
      SemanticValidator -in "$f.inner.mzML" -mapping_file /usr/share/openms/MAPPING/ms-mapping.xml \
        -cv /usr/share/openms/CV/psi-ms.obo /usr/share/openms/CV/unit.obo >"$f.sem.log" 2>&1 &&
        grep -q 'Congratulations, the file is valid' "$f.sem.log" ||
        { grep -v '^Warning' "$f.sem.log" | head -20; echo "FAIL: SemanticValidator on $f"; fail=1; }
      FileInfo -in "$f" -v >"$f.v.log" 2>&1 && grep -q 'semantically valid' "$f.v.log" ||
        { cat "$f.v.log"; echo "FAIL: FileInfo -v on $f"; fail=1; }
      FileInfo -in "$f" -i >"$f.i.log" 2>&1 && grep -q 'Found a valid indexed mzML' "$f.i.log" ||
        { cat "$f.i.log"; echo "FAIL: FileInfo -i on $f"; fail=1; }
      FileInfo -in "$f" -c >"$f.c.log" 2>&1 || { cat "$f.c.log"; echo "FAIL: FileInfo -c on $f"; fail=1; }
      if sed -n '/Checking for corrupt data/,$p' "$f.c.log" | grep -qi 'error\|warning'; then
        sed -n '/Checking for corrupt data/,$p' "$f.c.log" | head -20
        echo "FAIL: FileInfo -c reports problems in $f"; fail=1
      fi
      FileConverter -in "$f" -out "$f.openms.mzML" >"$f.conv.log" 2>&1 ||
        { cat "$f.conv.log"; echo "FAIL: FileConverter on $f"; fail=1; continue; }
      "$py" "$check" mzml "$r.$set.ms2" "$f" "$f.openms.mzML" "$layout" || fail=1
    done
  done
  # A run named as lab runs often are (not an XML name) whose spectra all go to
  # Neg: both outputs are schema-valid, the empty Pos as a plain mzML document.
  cp "${runs[0]}.zv" odd.zv
  printf 'H\tCreationDate\tnow\nS\t1\t1\t5000.0\nI\tRTime\t1.0\n100.0 10.0\n' >"1 run:a.ms2"
  run odd odd.zv "1 run:a.ms2" odd.pos.mzML odd.neg.mzML
  for f in odd.pos.mzML odd.neg.mzML; do
    XMLValidator -in "$f" >"$f.xml.log" 2>&1 && grep -q 'Success' "$f.xml.log" ||
      { cat "$f.xml.log"; echo "FAIL: XMLValidator on $f"; fail=1; }
    if command -v xmllint >/dev/null 2>&1; then
      schema=/usr/share/openms/SCHEMAS/mzML_idx_1_10.xsd
      grep -q '<indexedmzML' "$f" || schema=/usr/share/openms/SCHEMAS/mzML_1_10.xsd
      xmllint --noout --schema "$schema" "$f" >"$f.lint.log" 2>&1 ||
        { cat "$f.lint.log"; echo "FAIL: xmllint on $f"; fail=1; }
    fi
  done
  ;;
search-mgf)
  [ -x "$sim" ] || { echo "SKIPPED: no simulator"; exit 77; }
  "$sim" --size example --seed 21 --format ms2 --out run >/dev/null
  run search --mgf-style=search run.zv run.ms2 pos.mgf neg.mgf
  run kept --mgf-style=search --keep-charges run.zv run.ms2 kept.pos.mgf kept.neg.mgf
  for set in pos neg kept.pos; do
    # OpenMS 2.6 refuses a whole file for one block whose CHARGE line lists
    # several charges: the search style has one block per charge state.
    if grep -q '^CHARGE=.* and ' $set.mgf; then echo "FAIL: $set.mgf lists charges"; fail=1; fi
    FileConverter -in $set.mgf -in_type mgf -out $set.mzML >$set.conv.log 2>&1 ||
      { cat $set.conv.log; echo "FAIL: FileConverter on $set.mgf"; fail=1; continue; }
    "$py" "$check" search-mgf $set.mgf $set.mzML || fail=1
  done
  ;;
tandem)
  "$py" "$src/tests/readback/make_ladders.py" ladders
  run plain -e ladders.zv ladders.ms2 pos.mgf neg.mgf
  run search -e --mgf-style=search ladders.zv ladders.ms2 search.pos.mgf search.neg.mgf
  cat >taxonomy.xml <<'XML'
<?xml version="1.0"?>
<bioml label="x! taxon-to-file matching list">
  <taxon label="ladders"><file format="peptide" URL="ladders.fasta"/></taxon>
</bioml>
XML
  # With --keep-charges every ladder spectrum has its true state and the data
  # file's 2+ and 3+: each is searched, in the search MGF and in the mzML.
  run kept -e --keep-charges --mgf-style=search ladders.zv ladders.ms2 kept.pos.mgf kept.neg.mgf
  run kept-mzml -e --keep-charges ladders.zv ladders.ms2 kept.pos.mzML kept.neg.mzML
  for mgf in pos.mgf search.pos.mgf kept.pos.mgf kept.pos.mzML; do
    sed "s|@MGF@|$mgf|; s|@OUT@|$mgf.tandem.xml|" >$mgf.input.xml <<'XML'
<?xml version="1.0"?>
<bioml>
  <note type="input" label="list path, taxonomy information">taxonomy.xml</note>
  <note type="input" label="protein, taxon">ladders</note>
  <note type="input" label="spectrum, path">@MGF@</note>
  <note type="input" label="output, path">@OUT@</note>
  <note type="input" label="spectrum, fragment monoisotopic mass error">0.02</note>
  <note type="input" label="spectrum, fragment monoisotopic mass error units">Daltons</note>
  <note type="input" label="spectrum, parent monoisotopic mass error plus">20</note>
  <note type="input" label="spectrum, parent monoisotopic mass error minus">20</note>
  <note type="input" label="spectrum, parent monoisotopic mass error units">ppm</note>
  <note type="input" label="spectrum, parent monoisotopic mass isotope error">no</note>
  <note type="input" label="spectrum, fragment mass type">monoisotopic</note>
  <note type="input" label="spectrum, maximum parent charge">6</note>
  <note type="input" label="spectrum, use noise suppression">no</note>
  <note type="input" label="spectrum, minimum peaks">5</note>
  <note type="input" label="spectrum, minimum fragment mz">50</note>
  <note type="input" label="spectrum, minimum parent m+h">300</note>
  <note type="input" label="spectrum, threads">1</note>
  <note type="input" label="protein, cleavage site">[RK]|{P}</note>
  <note type="input" label="scoring, maximum missed cleavage sites">1</note>
  <note type="input" label="scoring, include reverse">no</note>
  <note type="input" label="refine">no</note>
  <note type="input" label="output, results">all</note>
  <note type="input" label="output, spectra">yes</note>
  <note type="input" label="output, proteins">yes</note>
  <note type="input" label="output, maximum valid expectation value">1000</note>
  <note type="input" label="output, path hashing">no</note>
</bioml>
XML
    tandem $mgf.input.xml >$mgf.tandem.log 2>&1 || { cat $mgf.tandem.log; echo "FAIL: tandem on $mgf"; fail=1; continue; }
    case $mgf in
      kept.*) "$py" "$check" tandem-states $mgf ladders.truth.tsv $mgf.tandem.xml $mgf.tandem.log || fail=1 ;;
      *) "$py" "$check" tandem $mgf ladders.truth.tsv $mgf.tandem.xml || fail=1 ;;
    esac
  done
  # OpenMS's adapter of X!Tandem reads the Pos mzML too (it stops at zlib
  # arrays) and searches every charge state.
  if command -v XTandemAdapter >/dev/null 2>&1; then
    XTandemAdapter -in kept.pos.mzML -database ladders.fasta -out kept.idXML -xtandem_executable tandem \
      -precursor_mass_tolerance 20 -fragment_mass_tolerance 0.02 -max_precursor_charge 6 -threads 1 \
      >adapter.log 2>&1 || { tail -20 adapter.log; echo "FAIL: XTandemAdapter on kept.pos.mzML"; fail=1; }
    spectra=$(grep -c '<spectrum ' kept.pos.mzML)
    if grep -q "identified MS2 spectra: 24 / $spectra " adapter.log; then
      echo "kept.pos.mzML: XTandemAdapter identified 24 ladder spectra of $spectra charge states"
    else
      grep 'identified MS2' adapter.log; echo "FAIL: XTandemAdapter did not identify 24 of $spectra"; fail=1
    fi
  fi
  ;;
esac
exit $fail
