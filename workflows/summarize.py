#!/usr/bin/env python3
"""Gathers the run statistics that tarvex prints into one tab-separated table.

    summarize.py RUN1.txt RUN2.txt ... > summary.tsv

Each argument is the standard output of one run; the run's name is the file name
without its extension. A file that lacks a statistics line is an error, so a
truncated log does not pass for a run without spectra.
"""

import os
import re
import sys

# (column, pattern of the line that carries it); each pattern has one group.
LINES = [
    ("persistent", r"^Persistent PIDs: (-?\d+)$"),
    ("after_contaminants", r"^After removing contaminants: (-?\d+)$"),
    ("in_mass_range", r"^From range \S+ to \S+: (-?\d+)$"),
    ("unmatched", r"^(-?\d+) scans had no visible parental distribution\.$"),
    ("single", r"^(-?\d+) scans had a single parental distribution\.$"),
    ("multiple", r"^(-?\d+) scans had multiple possible parental distributions\.$"),
    ("unknown_charge", r"^Unknown charge: (-?\d+)$"),
] + [(f"charge_{z}", rf"^\+{z}: (-?\d+)$") for z in range(1, 10)] + [
    ("singles", r"^(-?\d+) singles and -?\d+ doubles total\.$"),
    ("doubles_total", r"^-?\d+ singles and (-?\d+) doubles total\.$"),
]
ROW = re.compile(r"^(\d+)\t(\d+)\t(\d+)$")


def summarize(path):
    values = {}
    spectra = neg = pos = 0
    in_table = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            # The progress display leaves backspaces and percentages on the
            # matching line; the statistics lines are clean.
            line = raw.rstrip("\r\n")
            if line == "Scan:\tNeg\tPos":
                in_table = True
                continue
            m = ROW.match(line) if in_table else None
            if m:
                spectra = int(m.group(1))
                neg += int(m.group(2))
                pos += int(m.group(3))
                continue
            in_table = False
            for name, pattern in LINES:
                m = re.match(pattern, line)
                if m:
                    values[name] = int(m.group(1))
    missing = [name for name, _ in LINES if name not in values]
    if missing:
        raise ValueError(f"{path}: no statistics line for {', '.join(missing)}")
    values["spectra"] = spectra
    values["neg"] = neg
    values["pos"] = pos
    return values


def main(paths):
    columns = ["run", "spectra", "neg", "pos"] + [name for name, _ in LINES]
    out = ["\t".join(columns)]
    try:
        for path in paths:
            values = summarize(path)
            values["run"] = os.path.splitext(os.path.basename(path))[0]
            out.append("\t".join(str(values[c]) for c in columns))
    except (OSError, ValueError) as e:
        print(f"summarize.py: {e}", file=sys.stderr)
        return 1
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
