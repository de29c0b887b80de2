#!/usr/bin/env python3
"""Measures the recognition patterns on a development set: the film and episode
test files of Debian's python3-guessit package (test/movies.yml and
test/episodes.yml), converted to the shape of tests/data/recognition/corpus.tsv
in a temporary folder and scored by bin/recognition_report.

The set is for development only: it is read from the installed package, never
copied into this repository, and the package is not a dependency of the build.

    scripts/measure_guessit_devset.py [--build build] [--keep DIR] [--misses]

Exit status 0 after a report, 2 when the package or the report tool is missing.

The expected answers are turned into the corpus conventions
(tests/data/recognition/README.md): titles cleaned as the corpus cleans them,
a series year left out, a country qualifier kept as the name writes it, an
episode without a season in season 1, a daily show's date as season = year and
episode = month * 100 + day, the first of several episodes; a Windows path
read where its disk is mounted on Linux ("C:\\a\\b.mkv" as "/mnt/c/a/b.mkv").
Entries that the corpus cannot express (no episode number, several titles,
negated or option-driven cases, subtitle and other non-video files) are left
out.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

VIDEO_EXTENSIONS = {"mkv", "avi", "mp4", "m4v", "mov", "wmv", "mpg", "mpeg", "ts", "m2ts", "vob", "ogm", "flv",
                    "divx", "webm", "3gp", "rmvb", "iso", "ogv", "asf", "m2v", "mts"}
NON_VIDEO = {"srt", "sub", "idx", "nfo", "ass", "ssa", "txt", "torrent", "nzb", "par2", "rar", "zip", "jpg",
             "png", "sfv", "md5", "smi"}
# Relative names are put under a download folder, as a user's library has them.
ROOT = "/srv/downloads/"


def find_test_folder():
    folders = ["/usr/lib/python3/dist-packages/guessit/test"]
    try:
        import guessit  # development tool only

        folders.insert(0, os.path.join(os.path.dirname(guessit.__file__), "test"))
    except ImportError:
        pass  # another interpreter than Debian's: look where the package installs
    return next((f for f in folders if os.path.isfile(os.path.join(f, "movies.yml"))), None)


def load_entries(path):
    """(name, expected) pairs in file order; YAML keys may repeat, so pairs are kept."""
    import yaml

    class PairLoader(yaml.SafeLoader):
        pass

    def pairs(loader, node):
        return [(loader.construct_object(k, deep=True), loader.construct_object(v, deep=True))
                for k, v in node.value]

    PairLoader.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG, pairs)
    with open(path, encoding="utf-8") as f:
        document = yaml.load(f, Loader=PairLoader)
    default = {}
    result = []
    for key, value in document:
        value = dict(value) if isinstance(value, list) else {}
        if key == "__default__":
            default = value
            continue
        keys = key if isinstance(key, list) else [key]
        for name in keys:
            if isinstance(name, str):
                result.append((name, {**default, **value}))
    return result


def clean_title(text):
    text = re.sub(r"[\s._]+", " ", text).strip()
    return re.sub(r"^[\s-]+|[\s-]+$", "", text)


def first(value):
    if isinstance(value, list):
        return value[0] if value else None
    return value


def to_row(name, expected):
    if name.startswith("-") or "options" in expected:
        return None
    name = name.lstrip("+")
    if not name.strip() or "\t" in name or "\n" in name:
        return None
    base = re.split(r"[/\\]", name)[-1]
    extension = base.rsplit(".", 1)[-1].lower() if "." in base else ""
    if extension in NON_VIDEO:
        return None
    if extension not in VIDEO_EXTENSIONS:
        name += ".mkv"
    if re.match(r"^(?:[A-Za-z]:|\\\\)", name):
        # A Linux daemon sees a Windows disk where it is mounted, with "/" between the components.
        name = "/mnt/" + re.sub(r"^([A-Za-z]):", lambda m: m.group(1).lower(), name.lstrip("\\")).replace("\\", "/")
    path = name if name.startswith("/") else ROOT + name
    kind = expected.get("type")
    title = expected.get("title")
    if not isinstance(title, str):
        return None
    title = clean_title(title)
    if not title:
        return None
    if kind == "movie":
        year = expected.get("year")
        if year is not None and not isinstance(year, int):
            return None
        return [path, "movie", title, str(year) if year else "", "", ""]
    if kind != "episode":
        return None
    country = expected.get("country")
    if isinstance(country, str):
        # Kept as written: "Show (US)" or "Show US".
        code = re.search(r"[(\[ ._](" + re.escape(country) + r"|UK|GB)[)\]]?(?=[ ._)\]-])", name)
        written = code.group(1) if code else country
        title += f" ({written})" if code and code.group(0)[0] in "([" else f" {written}"
    season, episode, date = first(expected.get("season")), first(expected.get("episode")), expected.get("date")
    if episode is None and date is not None and hasattr(date, "year"):
        season, episode = date.year, date.month * 100 + date.day
    if not isinstance(episode, int):
        return None
    if season is None:
        season = 1
    if not isinstance(season, int):
        return None
    return [path, "tv", title, "", str(season), str(episode)]


def write_corpus(rows, path):
    seen = set()
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("path\ttype\ttitle\tyear\tseason\tepisode\n")
        for row in rows:
            if row[0] in seen:
                continue
            seen.add(row[0])
            f.write("\t".join(row) + "\n")
    return len(seen)


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "build"), help="build folder holding bin/")
    parser.add_argument("--keep", help="write the converted sets here and keep them")
    parser.add_argument("--misses", action="store_true", help="list every miss")
    args = parser.parse_args()

    folder = find_test_folder()
    if folder is None:
        print("python3-guessit is not installed (apt-get install python3-guessit); nothing measured")
        return 2
    tool = os.path.join(args.build, "bin", "recognition_report")

    with tempfile.TemporaryDirectory() as temp:
        out = args.keep or temp
        os.makedirs(out, exist_ok=True)
        files = []
        for name in ("movies", "episodes"):
            entries = load_entries(os.path.join(folder, name + ".yml"))
            rows = [row for row in (to_row(n, e) for n, e in entries) if row]
            target = os.path.join(out, f"guessit-{name}.tsv")
            count = write_corpus(rows, target)
            print(f"{name}.yml: {len(entries)} entries, {count} converted")
            files.append(target)
        if not os.access(tool, os.X_OK):
            print(f"{tool} not found; build the target recognition_report first")
            return 2
        command = [tool] + ([] if args.misses else ["--no-misses"]) + files
        return subprocess.call(command)


if __name__ == "__main__":
    sys.exit(main())
