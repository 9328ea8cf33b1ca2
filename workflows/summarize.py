#!/usr/bin/env python3
"""Gathers the statistics tables of tarvex runs (tarvex --stats) into one table.

    summarize.py --results RESULTS [--not-run=RUN<tab>REASON ...] [--] RUN1 RUN2 ...

For each run, RESULTS/stats/RUN.tsv is the run's table (two columns, name and
value), written by tarvex only when the run succeeded. RESULTS/summary.tsv gets
one row per run that has one; RESULTS/failures.tsv one row per run that has
none: its name, the exit status kept in RESULTS/logs/RUN.status and the reason,
the last line of RESULTS/logs/RUN.err (or of RUN.log when that is empty). A run
given with --not-run could not be a job at all: it is a failure with status
"not run" and the reason given. With no failed run, failures.tsv is removed if
an earlier run left one. Each table is written under a temporary name and
renamed, so it is whole or absent.
"""

import argparse
import os
import sys

# Columns of summary.tsv and the statistics name each comes from.
COLUMNS = [
    ("spectra", "spectra_read"),
    ("neg", "neg"),
    ("pos", "pos"),
    ("persistent", "persistent"),
    ("after_contaminants", "after_contaminants"),
    ("in_mass_range", "in_mass_range"),
    ("unmatched", "unmatched"),
    ("single", "single"),
    ("multiple", "multiple"),
    ("unknown_charge", "unknown_charge"),
] + [(f"charge_{z}", f"charge_{z}") for z in range(1, 10)] + [
    ("singles", "singles"),
    ("doubles_total", "doubles_total"),
    ("changed", "changed"),
    ("warnings", "warnings"),
]
# Figures that tables of older tarvex versions lack: empty in their rows.
OPTIONAL = {"changed", "warnings"}


def read_stats(path):
    values = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        header = f.readline().rstrip("\n")
        if header != "name\tvalue":
            raise ValueError(f"{path}: not a tarvex statistics table")
        for line in f:
            name, _, value = line.rstrip("\n").partition("\t")
            values[name] = value
    missing = [stat for _, stat in COLUMNS if stat not in values and stat not in OPTIONAL]
    if missing:
        raise ValueError(f"{path}: no value for {', '.join(missing)}")
    return values


def last_line(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [line.strip() for line in f if line.strip()]
    except OSError:
        return ""
    return lines[-1] if lines else ""


def field(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def write_whole(path, lines):
    temp = f"{path}.tmp.{os.getpid()}"
    with open(temp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temp, path)


def main(argv):
    parser = argparse.ArgumentParser(description="summary.tsv and failures.tsv of tarvex runs")
    parser.add_argument("--results", required=True)
    parser.add_argument("--not-run", action="append", default=[], metavar="RUN<tab>REASON")
    parser.add_argument("runs", nargs="*")
    args = parser.parse_args(argv)

    summary = ["\t".join(["run"] + [c for c, _ in COLUMNS])]
    failures = ["run\texit_status\treason"]
    for given in args.not_run:
        run, _, reason = given.partition("\t")
        failures.append("\t".join([field(run), "not run", field(reason)]))
    try:
        for run in args.runs:
            stats = os.path.join(args.results, "stats", f"{run}.tsv")
            if os.path.exists(stats):
                values = read_stats(stats)
                summary.append("\t".join([field(run)] + [values.get(s, "") for _, s in COLUMNS]))
                continue
            logs = os.path.join(args.results, "logs", run)
            status = last_line(logs + ".status") or "not run"
            reason = last_line(logs + ".err") or last_line(logs + ".log") or "no reason given"
            failures.append("\t".join([field(run), field(status), field(reason)]))
        write_whole(os.path.join(args.results, "summary.tsv"), summary)
        failed = os.path.join(args.results, "failures.tsv")
        if len(failures) > 1:
            write_whole(failed, failures)
        elif os.path.exists(failed):
            os.remove(failed)
    except (OSError, ValueError) as e:
        print(f"summarize.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
