#!/usr/bin/env python3
"""Figures of `tarvex --deconvolve` on simulated runs, against the simulator's truth.

    bench/deconvolve_figures.py [--size deconv-small] [--seeds 1,2,3] [--work DIR]
                                [--timing] [--openms] [--runs 3]

For each seed, tarvex-sim --mode deconv writes a run (mzML with MS1 and MS/MS
scans, ms1, the truth tables); then:
  - distributions: the ZV file of `--deconvolve --zv-out` against
    PREFIX.envelopes.tsv. Recall over the true envelopes with S/N >= 10 and at
    least 3 isotopes visible, found in their scan at their charge with the
    mass within 10 ppm; precision over all distributions found (matching any
    true envelope of the scan so); wrong monoisotopic: found at a true
    envelope's charge with the mass 1 to 3 isotope steps off (within 10 ppm),
    over all found that match one either way.
  - persistent peptides: the report of -o against the true species (peptide
    and charge, mass 600 to 8000 Da) seen in at least 3 scans with S/N >= 10
    and 3 isotopes; a report line matches at the same charge, the mass within
    10 ppm and its retention times overlapping the species' scans.
  - MS/MS: of the spectra picked on a peptide (truth.tsv), those whose Pos
    record carries the true charge with the true M+H within 10 ppm; the charge
    states per Pos spectrum; Pos spectra picked on no peptide. For the defaults
    of the entry and each alternative (--wide window, --keep-charges), and for
    the classic command on the simulator's own ZV file.
With --timing: a --deconvolve run against the classic run with an empty ZV
file on the same mzML, on CPU 0 and CPUs 0,1 (medians of --runs runs, peak
memory). With --openms: OpenMS FeatureFinderCentroided (Debian topp) on the
same mzML, its time alone, and its features as persistent peptides.
"""

import argparse
import bisect
import collections
import os
import re
import resource
import statistics
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROTON = 1.007276466812
STEP = 1.00335483
PPM = 10e-6


def run(cmd, cpus=None, quiet=True):
    """Runs cmd; answers (wall seconds, CPU seconds: user and system)."""
    if cpus is not None:
        cmd = ["taskset", "-c", cpus] + cmd
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    out = subprocess.DEVNULL if quiet else None
    subprocess.run(cmd, check=True, stdout=out, stderr=out)
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def timed(cmd, cpus, runs):
    """Medians of wall and CPU seconds over runs."""
    walls, cpu = [], []
    for _ in range(runs):
        w, c = run(cmd, cpus)
        walls.append(w)
        cpu.append(c)
    return statistics.median(walls), statistics.median(cpu)


def peak_rss(cmd, cpus=None):
    """Peak resident MB of one run, by /usr/bin/time when there is one."""
    if os.path.exists("/usr/bin/time"):
        r = subprocess.run(["/usr/bin/time", "-f", "%M"] + (["taskset", "-c", cpus] if cpus else []) + cmd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
        return int(r.stderr.strip().splitlines()[-1]) / 1024.0
    return float("nan")


def table(path):
    with open(path) as f:
        head = f.readline().rstrip("\n").split("\t")
        for line in f:
            yield dict(zip(head, line.rstrip("\n").split("\t")))


def read_zv(path):
    """{scan: [(mass, charge)]} and the retention time of each scan."""
    found = collections.defaultdict(list)
    rts = {}
    scan = None
    with open(path) as f:
        for line in f:
            p = line.split()
            if not p:
                continue
            if p[0] == "S":
                scan = int(p[1])
                rts[scan] = float(p[2])
            elif scan is not None:
                found[scan].append((float(p[1]), int(p[2])))
    return found, rts


def near(a, b):
    return abs(a - b) <= PPM * b


def distribution_figures(prefix, zv):
    found, _ = read_zv(zv)
    truth = collections.defaultdict(list)
    strong = 0
    for r in table(prefix + ".envelopes.tsv"):
        e = (float(r["mono_mass"]), int(r["charge"]), float(r["s_n"]) >= 10 and int(r["isotopes_visible"]) >= 3)
        truth[int(r["scan"])].append(e)
        strong += e[2]
    hit = 0
    right = shifted = total = 0
    for scan, envs in truth.items():
        mine = found.get(scan, [])
        for m, z, s in envs:
            if s and any(zz == z and near(mm, m) for mm, zz in mine):
                hit += 1
    for scan, mine in found.items():
        envs = truth.get(scan, [])
        for mm, zz in mine:
            total += 1
            if any(z == zz and near(mm, m) for m, z, _ in envs):
                right += 1
            elif any(z == zz and any(near(mm, m + k * STEP) for k in (-3, -2, -1, 1, 2, 3)) for m, z, _ in envs):
                shifted += 1
    return {
        "true (S/N>=10, >=3 isotopes)": strong,
        "found": total,
        "recall": hit / max(strong, 1),
        "precision": right / max(total, 1),
        "wrong monoisotopic": shifted / max(right + shifted, 1),
    }


def true_species(prefix, min_scans=3):
    """{(peptide, charge): (mass, first rt, last rt)} seen well enough to persist."""
    seen = collections.defaultdict(list)
    for r in table(prefix + ".envelopes.tsv"):
        if r["source"] == "noise":
            continue
        if float(r["s_n"]) >= 10 and int(r["isotopes_visible"]) >= 3:
            seen[(r["peptide"], int(r["charge"]))].append((float(r["rtime_min"]), float(r["mono_mass"])))
    out = {}
    for k, v in seen.items():
        m = v[0][1]
        if len(v) >= min_scans and 600 <= m <= 8000:
            out[k] = (m, min(t for t, _ in v), max(t for t, _ in v))
    return out


def species_figures(species, entries):
    """entries: [(mass, charge, first rt, last rt)]; recall and precision."""
    by_charge = collections.defaultdict(list)
    for k, (m, a, b) in species.items():
        by_charge[k[1]].append((m, a, b, k))
    for v in by_charge.values():
        v.sort()
    matched = set()
    good = 0
    for mm, z, a, b in entries:
        cands = by_charge.get(z, [])
        i = bisect.bisect_left(cands, (mm * (1 - PPM),))
        ok = False
        while i < len(cands) and cands[i][0] <= mm * (1 + PPM):
            m, ta, tb, k = cands[i]
            if a <= tb + 0.05 and b >= ta - 0.05:
                ok = True
                matched.add(k)
            i += 1
        good += ok
    return {"true": len(species), "reported": len(entries),
            "recall": len(matched) / max(len(species), 1), "precision": good / max(len(entries), 1)}


def report_entries(path):
    out = []
    for r in table(path):
        out.append((float(r["Monoisotopic Mass"]), int(r["Charge"]), float(r["First RTime"]), float(r["Last RTime"])))
    return out


def feature_entries(path):
    """OpenMS features: monoisotopic mass, charge, retention-time range (minutes)."""
    out = []
    for _, el in ET.iterparse(path):
        if el.tag != "feature":
            continue
        pos = {p.get("dim"): float(p.text) for p in el.findall("position")}
        z = int(el.findtext("charge") or 0)
        rts = [float(pt.get("x")) for hull in el.findall("convexhull") for pt in hull.findall("pt")]
        if z >= 1 and rts:
            out.append(((pos["1"] - PROTON) * z, z, min(rts) / 60.0, max(rts) / 60.0))
        el.clear()
    return out


def msms_figures(prefix, pos):
    truth = {}
    for r in table(prefix + ".truth.tsv"):
        if r["source"] in ("peptide", "contaminant"):
            truth[int(r["scan"])] = (int(r["charge"]), float(r["mono_mass"]) + PROTON)
        else:
            truth[int(r["scan"])] = None
    states = collections.defaultdict(list)
    scan = None
    with open(pos) as f:
        for line in f:
            if line.startswith("S\t"):
                scan = int(line.split("\t")[1])
                states[scan]
            elif line.startswith("Z\t") and scan is not None:
                p = line.split("\t")
                states[scan].append((int(p[1]), float(p[2])))
    true_total = sum(1 for v in truth.values() if v is not None)
    given = sum(1 for s, v in truth.items()
                if v is not None and any(z == v[0] and near(mh, v[1]) for z, mh in states.get(s, [])))
    wrong = sum(1 for s, zs in states.items() for z, mh in zs
                if truth.get(s) is None or not (z == truth[s][0] and near(mh, truth[s][1])))
    n_states = sum(len(v) for v in states.values())
    return {"true spectra": true_total, "given true z and M+H": given / max(true_total, 1),
            "Pos": len(states), "states per Pos": n_states / max(len(states), 1),
            "wrong states": wrong / max(n_states, 1),
            "Pos from no peptide": sum(1 for s in states if truth.get(s) is None)}


def fmt(d):
    return ", ".join(f"{k} {v:.3f}" if isinstance(v, float) else f"{k} {v}" for k, v in d.items())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", default="deconv-small")
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "deconvolve-figures"))
    ap.add_argument("--tarvex", default=os.path.join(ROOT, "build", "release", "tarvex"))
    ap.add_argument("--sim", default=os.path.join(ROOT, "build", "release", "tools", "tarvex-sim"))
    ap.add_argument("--profile", action="store_true", help="MS1 scans as profile points")
    ap.add_argument("--sim-flags", default="", help="more tarvex-sim options (e.g. --ms1 1000)")
    ap.add_argument("--timing", action="store_true")
    ap.add_argument("--openms", action="store_true")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    T = a.tarvex
    sums = collections.defaultdict(lambda: collections.defaultdict(list))

    def keep(section, d):
        print(f"  {section}: {fmt(d)}")
        for k, v in d.items():
            sums[section][k].append(v)

    for seed in a.seeds.split(","):
        p = os.path.join(a.work, f"{a.size}-{seed}")
        extra = (["--ms1-peaks", "profile"] if a.profile else []) + a.sim_flags.split()
        t_sim, _ = run([a.sim, "--mode", "deconv", "--size", a.size, "--seed", seed, "--out", p] + extra)
        print(f"seed {seed}: simulated in {t_sim:.1f} s")
        mz = p + ".mzML"
        run([T, "--deconvolve", "--quiet", "--zv-out", p + ".found.zv", "-o", p + ".found.report",
             mz, p + ".d.pos.ms2", p + ".d.neg.ms2"])
        keep("distributions", distribution_figures(p, p + ".found.zv"))
        species = true_species(p)
        keep("persistent (ours)", species_figures(species, report_entries(p + ".found.report")))
        keep("MS/MS defaults (lattice)", msms_figures(p, p + ".d.pos.ms2"))
        for name, flags in (("MS/MS --wide window", ["--wide", "window"]),
                            ("MS/MS --keep-charges", ["--keep-charges"])):
            run([T, "--deconvolve", "--quiet"] + flags + [mz, p + ".v.pos.ms2", p + ".v.neg.ms2"])
            keep(name, msms_figures(p, p + ".v.pos.ms2"))
        run([T, "--quiet", "-o", p + ".sim.report", p + ".zv", mz, p + ".c.pos.ms2", p + ".c.neg.ms2"])
        keep("persistent (classic on the simulator's ZV)", species_figures(species, report_entries(p + ".sim.report")))
        keep("MS/MS classic on the simulator's ZV", msms_figures(p, p + ".c.pos.ms2"))
        if a.openms:
            fx = p + ".featureXML"
            w, wc = timed(["FeatureFinderCentroided", "-in", mz, "-out", fx, "-threads", "2"], "0,1", 1)
            ours, oc = timed([T, "--deconvolve", "--quiet", mz, p + ".d.pos.ms2", p + ".d.neg.ms2"], "0,1",
                             a.runs)
            keep("persistent (OpenMS features)", species_figures(species, feature_entries(fx)))
            keep("time on CPUs 0,1", {"FeatureFinderCentroided s": w, "tarvex --deconvolve s": ours,
                                      "ratio": w / ours, "CPU ratio": wc / oc})
        if a.timing:
            empty = p + ".empty.zv"
            open(empty, "w").close()
            for cpus in ("0", "0,1"):
                d, dc = timed([T, "--deconvolve", "--quiet", mz, p + ".d.pos.ms2", p + ".d.neg.ms2"], cpus, a.runs)
                c, cc = timed([T, "--quiet", empty, mz, p + ".e.pos.ms2", p + ".e.neg.ms2"], cpus, a.runs)
                keep(f"deconvolve vs classic with an empty ZV, CPUs {cpus}",
                     {"deconvolve s": d, "classic s": c, "ratio": d / c, "CPU s": dc, "classic CPU s": cc})
            keep("peak memory MB", {
                "deconvolve": peak_rss([T, "--deconvolve", "--quiet", mz, p + ".d.pos.ms2", p + ".d.neg.ms2"]),
                "classic empty ZV": peak_rss([T, "--quiet", empty, mz, p + ".e.pos.ms2", p + ".e.neg.ms2"])})
    print(f"means over seeds {a.seeds} ({a.size}{', profile' if a.profile else ''}):")
    for section, d in sums.items():
        print(f"  {section}: {fmt({k: statistics.mean(v) for k, v in d.items()})}")


if __name__ == "__main__":
    sys.exit(main())
