#!/usr/bin/env python3
"""Compares an MGF file we wrote with what OpenMS read from it.

    readback_check.py FILE.mgf FILE.info FILE.mzML

FILE.info is the output of `FileInfo -d` on FILE.mzML, which FileConverter made
from FILE.mgf. Checked per ion block, in order: the spectrum count, the peak
count, the precursor charge (0 where the block has no CHARGE line) and the
precursor m/z, both as FileInfo prints it (six significant digits) and as the
mzML holds it (to the decimals we wrote). Prints one line per difference and
ends with status 1 when there is any.

Known reading of OpenMS 2.6, noted and not counted as a difference: a block
without a CHARGE line gets the charge of the last CHARGE line of an earlier block
(0 when there is none); the file-level "CHARGE=2+ and 3+" is not applied. The
retention time, which we give only in the TITLE line, is read as -1.
"""

import re
import sys
import xml.etree.ElementTree as ET


def read_mgf(path):
    blocks, block = [], None
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            if line == "BEGIN IONS":
                block = {"mz": None, "charge": 0, "charge_line": False, "peaks": 0}
            elif line == "END IONS":
                blocks.append(block)
                block = None
            elif block is None:
                continue
            elif line.startswith("PEPMASS="):
                block["mz"] = line[len("PEPMASS="):]
            elif line.startswith("CHARGE="):
                # "CHARGE=2+ and 3+": OpenMS is given the first charge.
                block["charge"] = int(line[len("CHARGE="):].split()[0].rstrip("+"))
                block["charge_line"] = True
            elif line.startswith("TITLE="):
                pass
            elif line:
                block["peaks"] += 1
    return blocks


def read_info(path):
    text = open(path, encoding="utf-8").read()
    m = re.search(r"^Number of spectra: (\d+)$", text, re.M)
    count = int(m.group(1)) if m else None
    spectra = []
    for part in re.split(r"^Spectrum \d+:$", text, flags=re.M)[1:]:
        peaks = re.search(r"^\s*peaks:\s+(\d+)$", part, re.M)
        charge = re.search(r"^\s*charge:\s+(-?\d+)$", part, re.M)
        rt = re.search(r"^\s*RT:\s+(\S+)$", part, re.M)
        mz = re.search(r"^\s*mz:\s+(\S+)$", part, re.M)
        spectra.append({
            "peaks": int(peaks.group(1)) if peaks else None,
            "charge": int(charge.group(1)) if charge else None,
            "mz": float(mz.group(1)) if mz else None,
            "rt": float(rt.group(1)) if rt else None,
        })
    return count, spectra


def read_mzml_precursors(path):
    ns = "{http://psi.hupo.org/ms/mzml}"
    out = []
    for spectrum in ET.parse(path).getroot().iter(ns + "spectrum"):
        mz = None
        for p in spectrum.iter(ns + "cvParam"):
            if p.get("accession") == "MS:1000744":
                mz = float(p.get("value"))
                break
        out.append(mz)
    return out


def main(mgf_path, info_path, mzml_path):
    ours = read_mgf(mgf_path)
    count, theirs = read_info(info_path)
    mzml = read_mzml_precursors(mzml_path)
    faults = []
    carried = 0      # the last CHARGE of an earlier block, as OpenMS keeps it
    carried_over = 0
    rt_missing = 0
    if count != len(ours):
        faults.append(f"spectrum count: wrote {len(ours)}, FileInfo says {count}")
    if len(theirs) != len(ours):
        faults.append(f"detailed listing: {len(theirs)} spectra for {len(ours)} blocks")
    if len(mzml) != len(ours):
        faults.append(f"mzML: {len(mzml)} spectra for {len(ours)} blocks")
    for i, (a, b) in enumerate(zip(ours, theirs)):
        where = f"block {i + 1}"
        if a["peaks"] != b["peaks"]:
            faults.append(f"{where}: wrote {a['peaks']} peaks, read {b['peaks']}")
        if a["charge_line"]:
            carried = a["charge"]
            expected = a["charge"]
        else:
            expected = carried
            carried_over += carried != 0
        if b["charge"] != expected:
            faults.append(f"{where}: wrote charge {a['charge']}, read {b['charge']}"
                          + ("" if a["charge_line"] else f" (expected {expected}, carried over)"))
        rt_missing += b["rt"] == -1
        wrote = float(a["mz"])
        if b["mz"] is None or float(f"{wrote:.6g}") != b["mz"]:
            faults.append(f"{where}: wrote m/z {a['mz']}, FileInfo shows {b['mz']}")
        decimals = len(a["mz"].partition(".")[2])
        if i < len(mzml) and (mzml[i] is None or abs(mzml[i] - wrote) > 0.5 * 10 ** -decimals):
            faults.append(f"{where}: wrote m/z {a['mz']}, mzML holds {mzml[i]}")
    for fault in faults[:20]:
        print(f"{mgf_path}: {fault}")
    if len(faults) > 20:
        print(f"{mgf_path}: ... and {len(faults) - 20} more")
    if carried_over:
        print(f"{mgf_path}: note: {carried_over} blocks without CHARGE read with the charge "
              f"of an earlier block")
    if rt_missing:
        print(f"{mgf_path}: note: {rt_missing} of {len(ours)} spectra read without retention time")
    if not faults:
        print(f"{mgf_path}: {len(ours)} spectra read back alike")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
