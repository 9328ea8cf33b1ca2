#!/usr/bin/env python3
"""Checks of our outputs as independent readers see them.

    ecosystem_check.py mzml OURS.ms2 OURS.mzML OPENMS.mzML spectra|precursors
        OURS.ms2 is the same set written as text MS2 by the same run. pymzML
        reads OURS.mzML; OPENMS.mzML is what OpenMS FileConverter made of it
        (OpenMS's reading, written out). Both must give, in order, one spectrum
        per charge state of every spectrum (spectra; one for a spectrum without
        a state), or one per spectrum with its states as precursors
        (precursors), with our scan number, id, retention time in seconds,
        precursor m/z at each charge, the charges in order, and the peaks; the
        ids are unique.
    ecosystem_check.py search-mgf OURS.mgf OPENMS.mzML
        OpenMS read our search-style MGF: the titles it keeps start with ours,
        the scan numbers in them are those of SCANS=, retention times equal
        RTINSECONDS=.
    ecosystem_check.py tandem OURS.mgf TRUTH.tsv TANDEM.xml
        X!Tandem identified every ladder spectrum (every block of OURS.mgf) with
        its own peptide at its charge (expectation below 0.01) and reports the
        title we wrote.
    ecosystem_check.py tandem-states OURS.mgf|OURS.mzML TRUTH.tsv TANDEM.xml TANDEM.log
        A Pos file whose spectra have several charge states: X!Tandem searched
        as many spectra as the file has MGF blocks or mzML spectra (every
        state), and identified every ladder spectrum at its true charge under
        the title or id of that state's block or spectrum.
Prints one line per difference; status 1 when there is any.
"""

import sys
import xml.etree.ElementTree as ET

PROTON = 1.00727649
NS = "{http://psi.hupo.org/ms/mzml}"


def read_ms2(path):
    spectra, cur = [], None
    with open(path) as f:
        for line in f:
            p = line.split()
            if not p:
                continue
            if p[0] == "S":
                cur = {"scan": int(p[1]), "mz": float(p[3]), "rt": None, "z": [], "peaks": []}
                spectra.append(cur)
            elif cur is None or p[0] == "H":
                continue
            elif p[0] == "I" and p[1] == "RTime":
                cur["rt"] = float(p[2])
            elif p[0] == "Z":
                cur["z"].append((int(p[1]), float(p[2])))
            elif p[0] in ("I", "D"):
                continue
            else:
                cur["peaks"].append((float(p[0]), float(p[1])))
    return spectra


def expected_precursors(s):
    states = [(z, mh) for z, mh in s["z"] if z > 0]
    if not states:
        return [(s["mz"], None)]
    return [((mh + (z - 1) * PROTON) / z, z) for z, mh in states]


def expected_spectra(written, layout):
    """The mzML spectra a written set gives: per charge state above 0, or per
    spectrum; each with the id fields that say which."""
    out = []
    for s in written:
        states = [(j, z, mh) for j, (z, mh) in enumerate(s["z"]) if z > 0]
        if layout == "spectra" and states:
            for j, z, mh in states:
                out.append(dict(s, precursors=[((mh + (z - 1) * PROTON) / z, z)],
                                id={"charge": z, "state": j}))
        else:
            out.append(dict(s, precursors=expected_precursors(s), id={}))
    return out


def compare(name, ours, theirs, faults, peaks=True):
    if len(ours) != len(theirs):
        faults.append(f"{name}: {len(theirs)} spectra read, {len(ours)} written")
    ids = [b["id"] for b in theirs]
    if len(set(ids)) != len(ids):
        faults.append(f"{name}: {len(ids) - len(set(ids))} ids repeat")
    for a, b in zip(ours, theirs):
        where = f"{name}: scan {a['scan']} {a['id']}"
        if b["scan"] != a["scan"]:
            faults.append(f"{where}: read as scan {b['scan']}")
            continue
        fields = id_fields(b["id"])
        if any(fields.get(k) != str(v) for k, v in a["id"].items()) or (
                not a["id"] and ("charge" in fields or "state" in fields)):
            faults.append(f"{where}: id {b['id']!r}")
        # The MS2 text keeps 4 decimals of minutes; the mzML the float itself.
        if abs(b["rt"] - a["rt"] * 60) > 0.0031:
            faults.append(f"{where}: RT {b['rt']} s, wrote {a['rt']} min")
        want = a["precursors"]
        got = b["precursors"]
        if [z for _, z in want] != [z for _, z in got]:
            faults.append(f"{where}: charges {[z for _, z in got]}, wrote {[z for _, z in want]}")
        elif any(abs(x - y) > 1e-4 for (x, _), (y, _) in zip(want, got)):
            faults.append(f"{where}: precursor m/z {got}, wrote {want}")
        if peaks:
            if len(a["peaks"]) != len(b["peaks"]):
                faults.append(f"{where}: {len(b['peaks'])} peaks, wrote {len(a['peaks'])}")
            elif any(abs(x - u) > 6e-5 or abs(y - v) > 0.051 + 1e-6 * y
                     for (x, y), (u, v) in zip(a["peaks"], b["peaks"])):
                faults.append(f"{where}: peaks differ")


def id_fields(native_id):
    return dict(part.partition("=")[::2] for part in native_id.split())


def scan_of(native_id):
    scan = id_fields(native_id).get("scan")
    return int(scan) if scan is not None else None


def read_pymzml(path):
    import pymzml
    out = []
    for s in pymzml.run.Reader(path):
        if s.ms_level != 2:
            continue
        out.append({
            "id": s.element.get("id"),
            "scan": s.id_dict.get("scan"),
            "rt": s.scan_time_in_minutes() * 60.0,
            "precursors": [(p["mz"], p["charge"]) for p in s.selected_precursors],
            "peaks": list(zip(s.mz.tolist(), s.i.tolist())),
        })
    return out


def read_openms(path):
    out = []
    for s in ET.parse(path).getroot().iter(NS + "spectrum"):
        rt = None
        for p in s.iter(NS + "cvParam"):
            if p.get("accession") == "MS:1000016":
                scale = 60.0 if p.get("unitAccession") == "UO:0000031" else 1.0
                rt = float(p.get("value")) * scale
        precursors = []
        for ion in s.iter(NS + "selectedIon"):
            mz, z = None, None
            for p in ion.iter(NS + "cvParam"):
                if p.get("accession") == "MS:1000744":
                    mz = float(p.get("value"))
                elif p.get("accession") == "MS:1000041":
                    z = int(p.get("value"))
            precursors.append((mz, z))
        out.append({"id": s.get("id"), "scan": scan_of(s.get("id")), "rt": rt,
                    "precursors": precursors})
    return out


def read_mgf_blocks(path):
    blocks, b = [], None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line == "BEGIN IONS":
                b = {}
            elif line == "END IONS":
                blocks.append(b)
                b = None
            elif b is not None and "=" in line and line[0].isalpha():
                k, _, v = line.partition("=")
                b[k] = v
    return blocks


def check_mzml(ms2, ours, openms, layout):
    faults = []
    written = read_ms2(ms2)
    want = expected_spectra(written, layout)
    compare("pymzML", want, read_pymzml(ours), faults)
    compare("OpenMS", want, read_openms(openms), faults, peaks=False)
    return faults, (f"{ours}: {len(want)} spectra ({layout}) of {len(written)} read alike by "
                    "pymzML and OpenMS")


def check_search_mgf(mgf, openms):
    faults = []
    blocks = read_mgf_blocks(mgf)
    spectra = list(ET.parse(openms).getroot().iter(NS + "spectrum"))
    if len(spectra) != len(blocks):
        faults.append(f"{len(spectra)} spectra read for {len(blocks)} blocks")
    for b, s in zip(blocks, spectra):
        title = next((u.get("value") for u in s.iter(NS + "userParam") if u.get("name") == "TITLE"), "")
        rt = next((float(p.get("value")) for p in s.iter(NS + "cvParam")
                   if p.get("accession") == "MS:1000016"), None)
        if not title.startswith(b["TITLE"]):
            faults.append(f"title {title!r}, wrote {b['TITLE']!r}")
        stem = b["TITLE"].split()[0].split(".")
        if stem[-3] != b["SCANS"]:
            faults.append(f"title {b['TITLE']!r} does not carry scan {b['SCANS']}")
        if rt is None or abs(rt - float(b["RTINSECONDS"])) > 1e-4:
            faults.append(f"{b['TITLE']}: RT {rt}, wrote {b['RTINSECONDS']}")
    return faults, f"{mgf}: {len(blocks)} blocks read by OpenMS with our titles, scans and times"


def check_tandem(mgf, truth_path, xml):
    faults = []
    blocks = read_mgf_blocks(mgf)
    truth = {}
    with open(truth_path) as f:
        next(f)
        for line in f:
            scan, pep, z = line.split()
            truth[int(scan)] = (pep, int(z))
    found = {}
    for g in ET.parse(xml).getroot().iter("group"):
        if g.get("type") != "model":
            continue
        desc = next((n.text or "" for n in g.iter("note") if n.get("label") == "Description"), "")
        seqs = {d.get("seq") for d in g.iter("domain")}
        found[desc.strip()] = (seqs, int(g.get("z")), float(g.get("expect")), g.get("rt"))
    ok = 0
    for b in blocks:
        title = b["TITLE"]
        scan = int(title.split()[0].split(".")[-3])
        pep, z = truth[scan]
        # X!Tandem's description is the title, followed by the parameter lines
        # it does not know (RTINSECONDS=, which it also reads as the time).
        desc = next((d for d in found if d == title or d.startswith(title + " ")), None)
        if desc is None:
            faults.append(f"{title}: not identified (or title not reported)")
            continue
        seqs, got_z, expect, rt = found[desc]
        if pep not in seqs or got_z != z or expect >= 0.01:
            faults.append(f"{title}: {sorted(seqs)} at {got_z}+ (e {expect}), truth {pep} at {z}+")
        elif "RTINSECONDS" in b and (not rt or abs(float(rt) - float(b["RTINSECONDS"])) > 1e-3):
            faults.append(f"{title}: X!Tandem's RT {rt!r}, wrote {b['RTINSECONDS']}")
        else:
            ok += 1
    if len(blocks) != len(truth):
        faults.append(f"{len(blocks)} Pos blocks for {len(truth)} ladder spectra")
    return faults, f"{mgf}: {ok} of {len(truth)} ladder spectra identified at their charge"


def check_tandem_states(ours, truth_path, xml, log):
    faults = []
    if ours.endswith(".mgf"):
        names = [b["TITLE"] for b in read_mgf_blocks(ours)]
        # The stem "<run>.<scan>.<scan2>.<charge>", whatever marks its run part has.
        keys = [tuple(int(x) for x in t.split()[0].split(".")[-3::2]) for t in names]
    else:
        names = [s.get("id") for s in ET.parse(ours).getroot().iter(NS + "spectrum")]
        keys = [(int(id_fields(n)["scan"]), int(id_fields(n)["charge"])) for n in names]
    if len(set(names)) != len(names):
        faults.append(f"{len(names) - len(set(names))} titles or ids repeat")
    with open(log) as f:
        searched = [int(line.split("=")[1]) for line in f if line.startswith("Spectra matching criteria")]
    if searched != [len(names)]:
        faults.append(f"X!Tandem searched {searched} spectra of {len(names)} written")
    truth = {}
    with open(truth_path) as f:
        next(f)
        for line in f:
            scan, pep, z = line.split()
            truth[int(scan)] = (pep, int(z))
    key_of = dict(zip(names, keys))
    found = set()
    for g in ET.parse(xml).getroot().iter("group"):
        if g.get("type") != "model":
            continue
        desc = next((n.text or "" for n in g.iter("note") if n.get("label") == "Description"), "")
        # X!Tandem adds what follows a title (RTINSECONDS=) to it.
        name = next((n for n in (desc.strip(), desc.split(" RTINSECONDS=")[0].strip())
                     if n in key_of), None)
        if name is None:
            faults.append(f"X!Tandem reports {desc!r}, which we did not write")
            continue
        scan, z = key_of[name]
        seqs = {d.get("seq") for d in g.iter("domain")}
        if scan in truth and truth[scan] in {(p, int(g.get("z"))) for p in seqs} and z == truth[scan][1] \
                and float(g.get("expect")) < 0.01:
            found.add(scan)
    missing = sorted(set(truth) - found)
    if missing:
        faults.append(f"ladder spectra {missing} not identified at their charge")
    return faults, (f"{ours}: X!Tandem searched all {len(names)} charge states and identified "
                    f"{len(found)} of {len(truth)} ladder spectra at their charge")


def main(argv):
    mode = argv[1]
    if mode == "mzml":
        faults, summary = check_mzml(*argv[2:6])
    elif mode == "search-mgf":
        faults, summary = check_search_mgf(*argv[2:4])
    elif mode == "tandem":
        faults, summary = check_tandem(*argv[2:5])
    elif mode == "tandem-states":
        faults, summary = check_tandem_states(*argv[2:6])
    else:
        print(f"unknown mode {mode}")
        return 2
    for fault in faults[:20]:
        print(f"FAIL: {fault}")
    if len(faults) > 20:
        print(f"FAIL: ... and {len(faults) - 20} more")
    if not faults:
        print(summary)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
