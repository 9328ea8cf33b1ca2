#!/usr/bin/env python3
"""Makes a small run of real fragment ladders for a search engine.

    make_ladders.py PREFIX

Writes PREFIX.fasta (proteins made of tryptic peptides), PREFIX.zv (each
peptide as a persistent isotope distribution over three scans), PREFIX.ms2 (one
MS/MS spectrum per peptide with its b and y ions, singly and, for precursors of
charge 3 and more, doubly charged, plus a few noise spectra that match nothing)
and PREFIX.truth.tsv (scan, peptide, charge). The data file's own charge states
are the usual guess 2+ and 3+ for every spectrum. Everything is fixed by a seed.
"""

import random
import sys

MONO = {
    "G": 57.021464, "A": 71.037114, "S": 87.032028, "V": 99.068414, "T": 101.047679,
    "L": 113.084064, "I": 113.084064, "N": 114.042927, "D": 115.026943, "Q": 128.058578,
    "K": 128.094963, "E": 129.042593, "H": 137.058912, "F": 147.068414, "R": 156.101111,
    "Y": 163.06332, "W": 186.079313,
}
# No C or M (no modifications needed), no K, R or P inside a peptide.
BODY = "GASVTLINDQEHFYW"
WATER = 18.010565
PROTON = 1.00727646688


def peptide(rng, length):
    return "".join(rng.choice(BODY) for _ in range(length - 1)) + rng.choice("KR")


def mass(seq):
    return sum(MONO[a] for a in seq) + WATER


def main(prefix):
    rng = random.Random(17)
    plan = [(2, 8, 14)] * 8 + [(3, 14, 20)] * 8 + [(4, 20, 28)] * 8
    peptides = []
    seen = set()
    for z, lo, hi in plan:
        while True:
            p = peptide(rng, rng.randint(lo, hi))
            m = mass(p)
            if p not in seen and 600 < m < 7000 and all(abs(m - mass(q)) > 0.05 for q, _ in peptides):
                break
        seen.add(p)
        peptides.append((p, z))
    order = list(range(len(peptides)))
    rng.shuffle(order)

    with open(prefix + ".fasta", "w") as f:
        for k in range(0, len(peptides), 4):
            f.write(f">ladder{k // 4 + 1} hand-made ladder protein {k // 4 + 1}\n")
            seq = "".join(p for p, _ in peptides[k:k + 4])
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + "\n")

    # ZV: scan s at s * 0.05 minutes; peptide i (in run order) in scans 4i+1..4i+3.
    scans = {}
    for rank, i in enumerate(order):
        p, z = peptides[i]
        m = mass(p)
        mz = (m + z * PROTON) / z
        for k, s in enumerate(range(4 * rank + 1, 4 * rank + 4)):
            line = (f"P\t{m:.4f}\t{z}\t{10000.0 * (1 + k % 2):.1f}\t{mz:.4f}\t"
                    f"{mz - 0.01:.4f}-{mz + 3.0 / z:.4f}\t0.0100\tnone\t0.9500\n")
            scans.setdefault(s, []).append(line)
    last = 4 * len(order) + 2
    with open(prefix + ".zv", "w") as f:
        for s in range(1, last + 1):
            f.write(f"S\t{s}\t{s * 0.05:.4f}\tladders.RAW\n")
            for line in scans.get(s, []):
                f.write(line)

    with open(prefix + ".ms2", "w") as f, open(prefix + ".truth.tsv", "w") as t:
        f.write("H\tCreationDate\t2026-12-24 12:00:00\nH\tExtractor\tmake_ladders.py\n")
        t.write("scan\tpeptide\tcharge\n")
        scan = 1000
        for rank, i in enumerate(order):
            p, z = peptides[i]
            m = mass(p)
            mz = (m + z * PROTON) / z
            rt = (4 * rank + 2) * 0.05
            peaks = {}
            for n in range(1, len(p)):
                b = sum(MONO[a] for a in p[:n]) + PROTON
                y = sum(MONO[a] for a in p[n:]) + WATER + PROTON
                for c in range(1, 3 if z >= 3 else 2):
                    peaks[round((b + (c - 1) * PROTON) / c, 4)] = rng.uniform(50, 500) / c
                    peaks[round((y + (c - 1) * PROTON) / c, 4)] = rng.uniform(200, 1000) / c
            for _ in range(10):
                peaks[round(rng.uniform(100, 1500), 4)] = rng.uniform(5, 40)
            write_spectrum(f, scan, mz, rt, peaks)
            t.write(f"{scan}\t{p}\t{z}\n")
            scan += 1
        # Spectra that match no peptide (the Neg file).
        for k in range(4):
            peaks = {round(rng.uniform(100, 1500), 4): rng.uniform(5, 400) for _ in range(30)}
            write_spectrum(f, scan, 1234.5 + k * 17.3, 0.3 + k, peaks)
            scan += 1


def write_spectrum(f, scan, mz, rt, peaks):
    f.write(f"S\t{scan}\t{scan}\t{mz:.4f}\nI\tRTime\t{rt:.4f}\n")
    for z in (2, 3):
        f.write(f"Z\t{z}\t{mz * z - (z - 1) * PROTON:.4f}\n")
    for x in sorted(peaks):
        f.write(f"{x:.4f} {peaks[x]:.1f}\n")


if __name__ == "__main__":
    main(sys.argv[1])
