#!/usr/bin/env python3
"""Writes movies.patterns and tv.patterns, the recognition patterns of lusyncd.

The expressions share many pieces (separators, years, release noise), so they
are put together here and written out as the JSON documents the daemon reads.
Edit this file, not the .patterns files, then run it:

    make_patterns.py           rewrite both files beside this script
    make_patterns.py --check   exit 1 when a file differs from what would be written

How a path is read
------------------
Both machines see the full path with "/" or "\\" as separators. The movie and
TV results compete by weight (the movie result wins a tie), so the weights form
one ladder across both files:

    100  tv     "Show.S01E02", "Show S1E2", "Show - S01.E02", "Show Season 1 Episode 2"
     95  tv     "Show/Season 1/S01E02 - Name" (mark only in the file name)
     94  tv     "Show/Season 1/1x02 - Name"
     90  tv     "Show - 1x02"
     85  tv     daily shows "Show.2011.06.30"
     82  tv     "Show/Season 1/02 - Name", "Show/S01/E02"
     80  tv     "Show/Season 1/Show - 02 - Name"
     75  tv     anime numbering "[Group] Show - 05 [1080p]", "[Group] Show 05 [BD]"
     72  movie  "Title (Year)" / "Title [Year]" in the file name
     70  movie  "Title.Year.1080p..." in the file name
  68,66  movie  the same in the folder holding the file
  64,62  movie  the same one folder further up ("Title (Year)/CD1/...")
     40  tv     "show.102" (season and two-digit episode joined to a scene name)
     12  movie  "Title/VIDEO_TS/VTS_01_1.VOB", "Title/BDMV/STREAM/00000.m2ts"
     10  movie  the file name without its extension and release noise

Conventions that the expressions carry out:
- Season, episode and year placeholders capture digits only; the post-
  normalisers drop leading zeros ("01" gives "1").
- Daily shows: a per-pattern normaliser rewrites the date "YYYY.MM.DD" (also
  with "-" or blanks) into the mark "SYYYYEMMDD", so the season is the year and
  the episode month * 100 + day ("2011.06.30" gives season 2011, episode 630).
- Anime numbering: a per-pattern normaliser rewrites the lone episode number
  into the mark "S01E<number>": such a show has one season.
- A year (1900-2039) that only tells same-named shows apart is left out of the
  series name ("Doctor Who (2005)", "Doctor.Who.2005.S10E01").
- Titles and series names: dots, underscores and runs of blanks become one
  blank, and separators hanging at either end are dropped; case and other
  punctuation stay as written.
"""
import json
import os
import sys

REVISION = 1
HERE = os.path.dirname(os.path.abspath(__file__))

# Path pieces.
START = r"(?:^|[/\\])"                   # start of a path component
SEP = r"[/\\]"                           # between components
NAME = r"[^/\\ ._-][^/\\]*?"           # (lazy) text within one component, not starting with a separator
REST = r"[^/\\]*$"                       # the rest of the last component
GROUP_TAGS = r"(?:\[[^\]/\\]*\][ ._-]*){0,4}"  # "[Group] " before a name
YEAR = r"(?:19\d\d|20[0-3]\d)"
EXTENSION = r"\.[A-Za-z0-9]{2,4}$"

# Release noise: words that start the part of a file name after the title.
NOISE_ANY_CASE = (
    r"\d{3,4}[pi]|4k|\d{3,4}x\d{3,4}|"
    r"blu-?ray(?:-\d{3,4}p)?|bdrip|brrip|bdremux|remux|web-?dl|webrip|hdtv|pdtv|dvdrip|dvdscr|hdrip|"
    r"x26[45]|hevc|[hx]\.?26[45]|xvid|divx|10bit|hi10p?|aac|ac3|dts|ddp?5\.1|atmos|flac|"
    r"multi|french|german|korean|spanish|italian|danish|norwegian|swedish|japanese|chinese|"
    r"proper|repack|internal|limited|extended|unrated|remastered|imax|"
    r"director'?s[ ._]cut|special[ ._]edition|the[ ._]final[ ._]cut|cd\d"
)
# Short noise words that are also ordinary words: only as releases write them.
NOISE_EXACT_CASE = r"WEB|UHD|HDR|DV|DL|DC|NF|AMZN|DSNP|HMAX|ATVP|HULU|RAW"
NOISE_WORD = r"(?:(?i:" + NOISE_ANY_CASE + r")|(?:" + NOISE_EXACT_CASE + r"))(?![A-Za-z0-9])"

# Edition names that may stand between a film title and its year.
EDITION = r"(?i:director'?s[ ._]cut|extended(?:[ ._]edition)?|special[ ._]edition|(?:the[ ._])?final[ ._]cut|unrated|remastered)"
EDITIONS = r"(?:[ ._-]+" + EDITION + r")*"

# A year after a series name that only tells same-named shows apart.
SERIES_YEAR = r"(?:[ ._]*[(\[]" + YEAR + r"[)\]]|[ ._]+" + YEAR + r"(?![0-9]))?"
SERIES = START + GROUP_TAGS + "(" + NAME + ")" + SERIES_YEAR
SEASON_FOLDER = r"(?:(?i:season|series|staffel|saison)[ ._-]*|[Ss])"
MARK_SXXEXX = r"[Ss](\d{1,4})[ ._-]?[Ee](\d{1,4})(?![0-9])"
MARK_NXNN = r"(\d{1,2})[xX](\d{2,3})(?![0-9])"
NOT_A_YEAR = r"(?!" + YEAR + r"(?![0-9]))"

# After the year of a film: nothing that is a year again (the last one counts).
NO_LATER_BRACKET_YEAR = r"(?![^/\\]*[(\[]" + YEAR + r"[)\]])"
NO_LATER_YEAR = r"(?![^/\\]*?[ ._(\[-]" + YEAR + r"(?![0-9A-Za-z]))"
BRACKET_YEAR = START + GROUP_TAGS + "(" + NAME + ")" + EDITIONS + r"[ ._-]*[(\[](" + YEAR + r")[)\]]" + NO_LATER_BRACKET_YEAR + r"[^/\\]*"
BARE_YEAR = START + GROUP_TAGS + "(" + NAME + ")" + EDITIONS + r"[ ._-]+(" + YEAR + r")(?![0-9A-Za-z])" + NO_LATER_YEAR + r"[^/\\]*"
FOLDERS_BELOW = {0: "$", 1: SEP + r"[^/\\]+$", 2: SEP + r"[^/\\]+" + SEP + r"[^/\\]+$"}


def placeholders(*names):
    return [{"idx": i + 1, "name": name} for i, name in enumerate(names)]


def replace(pattern, formatter):
    return {"action": "replace", "pattern": pattern, "formatter": formatter}


def entry(weight, description, pattern, names, normalizers=None):
    result = {"description": description, "weight": weight, "pattern": pattern, "placeholders": placeholders(*names)}
    if normalizers:
        result["normalizers"] = normalizers
    return result


# Dots, underscores and blank runs become one blank; separators hanging at the ends go.
CLEAN_NAME = replace(r"(^[\s._-]+|[\s._-]+$)|([\s._]+)", "(?2 :)")
NO_LEADING_ZEROS = replace(r"^0+(?=\d)", "")


def post(key, normalizer):
    return {"key": key, "normalizer": normalizer}


def movies():
    levels = {0: ("the file name", 72, 70), 1: ("the folder holding the file", 68, 66),
              2: ("the folder above the file's folder", 64, 62)}
    patterns = []
    for level, (where, bracket_weight, bare_weight) in levels.items():
        patterns.append(entry(bracket_weight, f"Title (Year) or Title [Year] in {where}",
                              BRACKET_YEAR + FOLDERS_BELOW[level], ["title", "year"]))
        patterns.append(entry(bare_weight, f"Title.Year.1080p.BluRay-GROUP or Title Year in {where}",
                              BARE_YEAR + FOLDERS_BELOW[level], ["title", "year"]))
    patterns.append(entry(12, "A DVD or Blu-ray folder: the title from the folder that holds it",
                          START + "(" + NAME + ")" + SEP + r"(?i:video_ts|bdmv[/\\]stream)" + SEP + r"[^/\\]+$",
                          ["title"]))
    patterns.append(entry(10, "Any file: its name up to the release noise",
                          START + GROUP_TAGS + "(" + NAME + ")" +
                          r"(?:[ ._-]+" + NOISE_WORD + r"[^/\\]*?|[ ._]*[\[{][^/\\]*?)?" + EXTENSION,
                          ["title"]))
    return {"revision": REVISION, "normalizers": [{"action": "boost::trim"}],
            "post-normalizers": [post("title", CLEAN_NAME)], "patterns": patterns}


def tv():
    daily_date = replace(r"(?<=[ ._-])(" + YEAR + r")[ ._-](0[1-9]|1[0-2])[ ._-](0[1-9]|[12]\d|3[01])(?![0-9])",
                         "S$1E$2$3")
    anime_dash = replace(r"([ ._]-[ ._]+)" + NOT_A_YEAR + r"(\d{2,4})(?:v\d{1,2})?"
                         r"(?=[ ._\[(]|" + EXTENSION + r")(?=[^/\\]*$)", "$1S01E$2")
    anime_tagged = replace(r"^(.*[/\\]\[[^\]/\\]*\][ ._]*[^/\\]*?[^/\\ ._-][ ._]+)" + NOT_A_YEAR +
                           r"(\d{2,4})(?:v\d{1,2})?(?=[ ._]*[\[(])(?=[^/\\]*$)", "$1S01E$2")
    sxxexx = SERIES + r"[ ._-]+" + MARK_SXXEXX + REST
    patterns = [
        entry(100, "Show.S01E02, Show S1E2, Show - S01.E02; multi-episode files give the first",
              sxxexx, ["series", "season", "episode"]),
        entry(100, "Show - Season 1 Episode 2",
              SERIES + r"[ ._-]+(?i:season)[ ._-]*(\d{1,4})[ ._-]*(?i:episode)[ ._-]*(\d{1,4})(?![0-9])" + REST,
              ["series", "season", "episode"]),
        entry(95, "Show/Season 1/S01E02 - Name or Show/S01E02: the series from the folder",
              SERIES + "(?:" + SEP + SEASON_FOLDER + r"\d{1,4})?" + SEP + MARK_SXXEXX + REST,
              ["series", "season", "episode"]),
        entry(94, "Show/Season 1/1x02 - Name: the series from the folder",
              SERIES + SEP + SEASON_FOLDER + r"\d{1,4}" + SEP + MARK_NXNN + REST, ["series", "season", "episode"]),
        entry(90, "Show - 1x02, Show.1x02-03",
              SERIES + r"[ ._-]+" + MARK_NXNN + REST, ["series", "season", "episode"]),
        entry(85, "Daily shows: Show.2011.06.30 is season 2011, episode 630",
              SERIES + r"[ ._-]+S(" + YEAR + r")E(\d{4})(?![0-9])" + REST, ["series", "season", "episode"],
              [daily_date]),
        entry(80, "Show/Season 1/Show - 02 - Name: the season from the folder",
              SERIES + SEP + SEASON_FOLDER + r"(\d{1,4})" + SEP + NAME + r"[ ._]-[ ._]+" + NOT_A_YEAR +
              r"(\d{1,4})(?![0-9A-Za-z])" + REST,
              ["series", "season", "episode"]),
        entry(82, "Show/Season 1/02 - Name, Show/S01/E02, Show/Series 1/Episode 2",
              SERIES + SEP + SEASON_FOLDER + r"(\d{1,4})" + SEP + r"(?:(?i:e(?:pisode)?)[ ._-]*)?(\d{1,4})(?![0-9A-Za-z])" + REST,
              ["series", "season", "episode"]),
        entry(75, "Anime numbering: [Group] Show - 05 [1080p], [Group] Show 05 [BD], season 1",
              sxxexx, ["series", "season", "episode"], [anime_dash, anime_tagged]),
        entry(40, "show.102, show.1005: season and two-digit episode after a scene-style name",
              START + r"([^/\\ ]+?)\." + NOT_A_YEAR + r"([1-9]\d?)(\d\d)(?![0-9])\.[^/\\ ]*$",
              ["series", "season", "episode"]),
    ]
    return {"revision": REVISION, "normalizers": [{"action": "boost::trim"}],
            "post-normalizers": [post("series", CLEAN_NAME), post("season", NO_LEADING_ZEROS),
                                 post("episode", NO_LEADING_ZEROS)],
            "patterns": patterns}


def to_json(value, indent=""):
    """Indented JSON; objects and arrays that hold only plain values stay on one line."""
    if isinstance(value, (dict, list)) and any(isinstance(v, (dict, list)) for v in
                                               (value.values() if isinstance(value, dict) else value)):
        inner = indent + "  "
        if isinstance(value, dict):
            lines = [f"{inner}{json.dumps(k)}: {to_json(v, inner)}" for k, v in value.items()]
            return "{\n" + ",\n".join(lines) + "\n" + indent + "}"
        return "[\n" + ",\n".join(inner + to_json(v, inner) for v in value) + "\n" + indent + "]"
    if isinstance(value, dict) and value:
        return "{ " + ", ".join(f"{json.dumps(k)}: {json.dumps(v, ensure_ascii=False)}" for k, v in value.items()) + " }"
    return json.dumps(value, ensure_ascii=False)


def render(document):
    document["patterns"].sort(key=lambda pattern: -pattern["weight"])
    return to_json(document) + "\n"


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for name, document in (("movies.patterns", movies()), ("tv.patterns", tv())):
        path = os.path.join(HERE, name)
        text = render(document)
        if check:
            try:
                with open(path, encoding="utf-8") as f:
                    if f.read() != text:
                        stale.append(name)
            except OSError:
                stale.append(name)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    for name in stale:
        print(f"{name} differs from what make_patterns.py writes; run it and commit the result", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
