#!/usr/bin/env python3
"""Writes the MS/MS spectra of a text MS2 file as a plain mzML file (64-bit
uncompressed arrays, scan start time in minutes, no index).

    ms2_to_mzml.py IN.ms2 OUT.mzML
"""

import base64
import struct
import sys


def spectra(path):
    cur = None
    with open(path) as f:
        for line in f:
            p = line.split()
            if not p or p[0] == "H":
                continue
            if p[0] == "S":
                if cur:
                    yield cur
                cur = {"scan": int(p[1]), "mz": p[3], "rt": "0", "z": None, "peaks": []}
            elif p[0] == "I" and p[1] == "RTime":
                cur["rt"] = p[2]
            elif p[0] == "Z":
                cur["z"] = cur["z"] or p[1]
            elif p[0][0].isdigit():
                cur["peaks"].append((float(p[0]), float(p[1])))
    if cur:
        yield cur


def array(values, accession):
    data = base64.b64encode(struct.pack(f"<{len(values)}d", *values)).decode()
    return (f'<binaryDataArray encodedLength="{len(data)}">'
            '<cvParam cvRef="MS" accession="MS:1000523" name="64-bit float"/>'
            '<cvParam cvRef="MS" accession="MS:1000576" name="no compression"/>'
            f'<cvParam cvRef="MS" accession="{accession}" name="array"/>'
            f"<binary>{data}</binary></binaryDataArray>")


def main(src, dst):
    all_spectra = list(spectra(src))
    with open(dst, "w") as o:
        o.write('<?xml version="1.0" encoding="utf-8"?>\n'
                '<mzML xmlns="http://psi.hupo.org/ms/mzml" version="1.1.0"><run id="r">'
                f'<spectrumList count="{len(all_spectra)}">\n')
        for i, s in enumerate(all_spectra):
            charge = (f'<cvParam cvRef="MS" accession="MS:1000041" name="charge state" value="{s["z"]}"/>'
                      if s["z"] else "")
            o.write(f'<spectrum index="{i}" id="controllerType=0 controllerNumber=1 scan={s["scan"]}" '
                    f'defaultArrayLength="{len(s["peaks"])}">'
                    '<cvParam cvRef="MS" accession="MS:1000511" name="ms level" value="2"/>'
                    '<scanList count="1"><scan><cvParam cvRef="MS" accession="MS:1000016" '
                    f'name="scan start time" value="{s["rt"]}" unitCvRef="UO" '
                    'unitAccession="UO:0000031" unitName="minute"/></scan></scanList>'
                    '<precursorList count="1"><precursor><selectedIonList count="1"><selectedIon>'
                    f'<cvParam cvRef="MS" accession="MS:1000744" name="selected ion m/z" value="{s["mz"]}"/>'
                    f"{charge}</selectedIon></selectedIonList></precursor></precursorList>"
                    '<binaryDataArrayList count="2">'
                    + array([p[0] for p in s["peaks"]], "MS:1000514")
                    + array([p[1] for p in s["peaks"]], "MS:1000515")
                    + "</binaryDataArrayList></spectrum>\n")
        o.write("</spectrumList></run></mzML>\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
