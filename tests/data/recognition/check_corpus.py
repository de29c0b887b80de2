#!/usr/bin/env python3
"""Checks the shape of corpus.tsv: columns, types, numbers, duplicates, size.

Usage: check_corpus.py [path/to/corpus.tsv]   (exit status 0 when clean)
"""
import os
import re
import sys

HEADER = ["path", "type", "title", "year", "season", "episode"]
MIN_ROWS = 320
NUMBER = re.compile(r"^(0|[1-9][0-9]*)$")
YEAR = re.compile(r"^[0-9]{4}$")


def check(path):
    errors = []
    with open(path, "rb") as raw:
        data = raw.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return [f"not UTF-8: {e}"], 0
    if "\r" in text:
        errors.append("carriage return found (lines must end with LF only)")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines or lines[0].split("\t") != HEADER:
        errors.append(f"line 1: header must be {HEADER}")
    seen = {}
    rows = 0
    for no, line in enumerate(lines[1:], start=2):
        cols = line.split("\t")
        if len(cols) != len(HEADER):
            errors.append(f"line {no}: {len(cols)} columns, want {len(HEADER)}")
            continue
        rows += 1
        path_, kind, title, year, season, episode = cols
        where = f"line {no} ({path_})"
        if not path_ or path_ != path_.strip():
            errors.append(f"{where}: empty path or white space at its ends")
        if path_ in seen:
            errors.append(f"{where}: duplicate of line {seen[path_]}")
        seen.setdefault(path_, no)
        if '"' in line:
            errors.append(f"{where}: double quote (the file uses no quoting)")
        # An episode whose folders name no series has an empty series.
        if (not title and kind != "tv") or title != title.strip() or "  " in title:
            errors.append(f"{where}: title empty, untrimmed or with double blanks")
        if kind == "movie":
            if year and not YEAR.match(year):
                errors.append(f"{where}: year {year!r} is not four digits")
            if season or episode:
                errors.append(f"{where}: movie with season/episode")
        elif kind == "tv":
            if year:
                errors.append(f"{where}: tv row with a year")
            for name, value in (("season", season), ("episode", episode)):
                if not NUMBER.match(value):
                    errors.append(f"{where}: {name} {value!r} is not a plain number")
        else:
            errors.append(f"{where}: type {kind!r} is neither movie nor tv")
    if rows < MIN_ROWS:
        errors.append(f"only {rows} rows, want at least {MIN_ROWS}")
    return errors, rows


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus.tsv")
    errors, rows = check(path)
    for e in errors:
        print(e, file=sys.stderr)
    print(f"{rows} rows, {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
