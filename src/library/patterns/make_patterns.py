#!/usr/bin/env python3
"""Writes movies.patterns and tv.patterns, the recognition patterns of lusyncd.

The expressions share many pieces (separators, years, release noise), so they
are put together here and written out as the JSON documents the daemon reads.
Edit this file, not the .patterns files, then run it:

    make_patterns.py           rewrite both files beside this script, and the adversarial
                               set tests/data/recognition/adversarial_tokens.tsv
    make_patterns.py --check   exit 1 when a file differs from what would be written

Both exit 1 when a repeated group of an expression is ambiguous (below).

How a path is read
------------------
Both machines see the full path, its components separated by "/" (a
backslash belongs to the name it stands in); their first normalisers keep
only the last components (four for TV, three for films), as nothing above
them is read. The movie and TV results compete by weight (the movie result
wins a tie), so the weights form one ladder across both files:

    100  tv     "Show.S01E02", "Show - 1x02", "Show [1x02]", "Show Season 1 Episode 2" (any mark, below)
     96  tv     "Show/Season 1/S01E02 - Name", "Show.S01.720p/S01E02", "Show/Specials/S00E01", "Show/S01E02",
                "Show/[Grp] S01E02"; also "Show.S01E02.720p-GRP/grp-show-s01e02.mkv" (a group's abbreviation)
     95  tv     "S01E04.mkv", "Downloads/1x04.avi", "TV/Season 3/S03E02.mkv": no folder names the series (empty)
     93  tv     "Show.S01E02.720p-GRP/<hash or reversed name>" (all from the release folder)
     90  tv     "Show/Season 1/02 - Name", "Show/S01/E02", "Show/Staffel 1/Folge 2", "Show - Season 2/06",
                "Show/Season 2/205" (the folder's season joined to the episode)
     89  tv     "Downloads/Season 2/E04.mkv": the season from the folder, the series empty
     88  tv     "Show/Season 1/Show - 02 - Name", "Show/Season 1/show.name.0102.720p", "Show/Season 2/Show 205"
     75  tv     anime numbering "[Group] Show - 05 [1080p]", "[Group] Show 05 [BD]", "Show - Other Name - 05",
                "[Group][Show][05]", "Show 07 [Grp]", "Show 445 VOSTFR"
     74  tv     episodes without a season: "Show - Episode 3", "Show.E03", "Show ep03", "Show 3 of 6", "Show #03",
                "Show 第03話"
     73  movie  "Title (Year)/grp-title.720p.mkv": a file named by its release group takes the folder
     72  movie  "Title (Year)" / "Title [Year]" in the file name, also "Title (Alt Title) (Year)"
     71  movie  "grp-the.title.2010.1080p.mkv"; "(Year) Title", "Year - Title"
     71  tv     "show.2014.208.hdtv" (series year, then a joined season and episode)
     70  movie  "Title.Year.1080p..." in the file name
  68,66  movie  the same in the folder holding the file
  64,62  movie  the same one folder further up ("Title (Year)/CD1/...")
     45  tv     "Show Part 2", "Show Part Two" (season 1)
     44  tv     the number first: "[Group] 05 - Show [BD]", "005. Show - Title", "05-Show.Name"
     43  tv     "Show/02 - Name", "Show/12. Name", "Show/02.mkv", "Show/E02", "Show/#02", "Show/[Grp] 02 [BD]":
                the number first, the series from the folder
     42  tv     a short number after a scene name: "show.07.hdtv", "Test.13.HDTV"
     40  tv     "show.102", "show.0102", "show.10203", "Show 102 - Name"
     12  movie  "Title/VIDEO_TS/VTS_01_1.VOB", "Title/BDMV/STREAM/00000.m2ts"
     11  movie  "Title/cd1.avi", "Title/part2.mkv", "Title.DVDRip.XviD-GRP/grp-ttl.avi" (title from the folder)
     10  movie  the file name without its extension, release noise and a release group after a dash
                (also without an extension)

Conventions that the expressions carry out:
- Generic folders ("Downloads", "TV Shows", "Videos", the user's home
  folder, ...) are emptied first: they name no series and no film, and
  neither does a bare season folder.
- The TV machine's global normalisers first write every season and episode
  mark as "S01E02": "S01.E02", "S01 - E02", "S01xE02", "S01EP02", "s01.02",
  "s01x02", "1x2", "2010x05", "[102]", "Cap.102", "Se.1 afl.2", "Season 1
  Episode 2" and its Spanish, Italian, German, French, Dutch and Scandinavian
  forms, "S2 - 05", "S2 05", "(Season 2) - 05", "2nd Season - 05", and "2-05"
  at the start of a file name. Episodes may have five digits ("S05E10012").
  A daily show's date (year first, else day first unless only the month can
  stand first) becomes "S<year>E<month><day>", unless a season and episode
  mark follows it. Every TV pattern then reads only "S01E02".
- A series name never starts with a mark, so of "S02E05.S02E06" (or
  "02x05 - 02x06") the first mark counts and the series comes from the
  folders; group tags before a name are never the name.
- A broadcast date stamp before a name ("120908 Show E148", "20120908 Show")
  and a web site ("www.site.tc - ", "[ www.site.org ] - ") are dropped.
- Season, episode and year placeholders capture digits only; the post-
  normalisers drop leading zeros ("01" gives "1").
- Episodes without a season (anime numbering, "Episode 3", "Part 2", a number
  before the name) are rewritten by the pattern's own normaliser into
  "S01E<number>": season 1, unless a season folder gives one (a higher rung).
- Numbers that tell a resolution (480, 576, 720, 1080, 2160, any width x
  height such as "1920x800") or a codec (264, 265) are never episodes; a year
  (1890-2039) is never a joined season and episode; a dotted abbreviation
  ending in "E" before a year ("R.O.S.E.1998") is no episode mark; a number
  after a group tag is an episode only before a separator ("[Grp] 05 - Show")
  or with a leading zero ("[Grp] 05 Show"), so "[Grp] 7 Days Film" is a film.
- A year that only tells same-named shows apart is left out of the series
  name ("Doctor Who (2005)", "Doctor.Who.2005.S10E01"); a country stays as
  written ("The Office (US)", "Shameless.US" gives "Shameless US").
- Films: the title ends at an edition name or release noise before the year
  ("Film Name 480p 2004", "Film.Name.GERMAN.2004.PAL"), an alternative title
  in brackets or parentheses, or the year (also in curly brackets); without
  a year at the first release word or bracket, but not at a parenthesis
  without digits that more of the title follows ("Film You Are (Not) Here").
  A release version ("v2") is noise. Language names count as release words
  only as releases write them (upper case) or when more release words follow
  ("The.Italian.Job" and "The.Good.German.2006.720p" keep their titles). A
  title without a year also ends at a release group after its last dash (two
  capitals or more: "Spider-Man" stays), with or without an extension. A lower-case
  release group ("grp-the.title.2010...") before a scene name of two words or
  more is dropped.
- "Simpsons, The" and "Matrix, The (1999)" put the article back in front.
- Titles and series names: dots, underscores and runs of blanks become one
  blank, and separators hanging at either end (and a comma at the end) are
  dropped; case and other punctuation stay as written.

Bounded time: a repeated group whose alternatives accept the same text
("x264" is both a codec and "[hx].?26[45]"; "extended" both an edition and
noise) can be matched in two ways at every repetition, and a match that
finally fails then tries all 2^n ways; two such repetitions in a row can
share the words in n ways. Such a repetition is atomic ("(?>(?:...)*)"): it
takes every word it can, in the first way that matches, and gives none back
(nothing after it can use a release word). This script refuses a group
repeated more than four times, outside such an atomic group, of which two
alternatives accept one sample text of either. The adversarial set written beside
the corpus holds, for every pattern and normaliser, each token its repeated
groups accept (one sample of every alternative, with each separator); the
tests and the recognition bench repeat each token to fill a 255-byte name
under one and three 255-byte folders and check that every expression answers
every path within a fifth of its step budget (src/media/bounded_regex.h).

Work that grows with the square of a name is bounded too. A path is one line:
the daemon compiles every expression so that "^" and "$" match only at the
ends of the whole path and "." matches any character (Linux names may hold
line breaks). A search tries its expression again at every place it could
start, and a lazy run tries the rest of the expression at every character;
when that rest reads on to the end of the component, the work grows with the
square of its length, and again with the number of components. So:
- every pattern starts with "^" and goes straight to the components it reads
  (`component`: an atomic jump that gives nothing back), where a cheap test
  of that component lets through only names whose body can match there
  ("Show.S01E02" needs a separator or a bracket before the mark, so
  "xS01E01!.mkv" goes no further);
- a run that ends at the end of a component ("[^/]*" before "/" or "$") is
  possessive: it ends where it ends, and giving back its characters one by
  one only tries the same thing again;
- a film title ends at a character that is not a separator (TITLE), so that a
  run of blanks before the release words or the year is not split in every
  way;
- once the folders of an episode have been read one way, no other way is
  tried (an atomic group), whatever the file name then says.
This script refuses a pattern without "^" at its start, a pattern with a
repetition that can take a "/" outside an atomic group or a look-around,
and, in any expression, a run within a component before "/" or "$" that is
not possessive. Besides the adversarial tokens, the tests and the bench run
seeded random mixtures of names (tests/support/random_names.h).

Speed: a search whose expression starts with a look-behind is tried at every
character; every expression here therefore starts with what it consumes, and
the patterns go straight to their components, where a cheap test turns most
paths away at once. A replacement text is read again at every
match, so the rewriting expressions keep theirs short (a branch reset,
"(?|...)", puts every way of writing a mark into the same two groups).
"""
import json
import os
import re._compiler as sre_compiler
import re._constants as sre_constants
import re._parser as sre_parser
import sys

import _sre

REVISION = 5
HERE = os.path.dirname(os.path.abspath(__file__))

# Path pieces.
# Components are separated by "/" alone: a backslash is an ordinary character
# of a Linux file name ("Back\slash Film (2001).mkv").
SEP = r"/"                               # between components
NAME = r"[^/ ._-][^/]*?"                 # (lazy) text within one component, not starting with a separator
# The same, not ending with one either: where separators follow, a run of them is not split in every way.
TITLE = r"[^/ ._-](?:[^/]*?[^/ ._-])??"
REST = r"[^/]*+$"                        # the rest of the last component
GROUP_TAGS = r"(?:\[[^\]/]*\][ ._-]*){0,4}"  # "[Group] " before a name
YEAR = r"(?:189\d|19\d\d|20[0-3]\d)"
EXTENSION = r"\.[A-Za-z0-9]{2,4}$"
NOT_ALNUM_BEFORE = r"(?<![A-Za-z0-9])"

# Release noise: words that start the part of a file name after the title.
NOISE_ANY_CASE = (
    r"\d{3,4}[pi]|4k|\d{3,4}[x*]\d{3,4}|(?:480|576|720|1080|2160)(?![0-9])|"
    r"ultra-?hd|blu-?ray(?:-\d{3,4}p)?|bdrip|brrip|bdremux|remux|b[dr](?:rip)?mux|web-?dl(?:rip)?|webrip|web-?cap|hdtv(?:rip)?|pdtv|"
    r"dvd-?rip|dvdscr|dvd-?r|dvd[59]|hd-?dvd(?:rip)?|hdrip|hdlight|tvrip|satrip|vhs-?rip|ppv|"
    r"x26[45]|hevc|avc|[hx]\.?26[45]|xvid|divx|vp9|av1|mpeg-?2|vc-?1|10bit|8bit|hi10p?|"
    r"aac(?:\d\.\d)?|e?ac-?3|dts(?:-?hd)?|truehd|ddp?\+?\d\.\d|atmos|flac|opus|mp3|lpcm|"
    r"multi|vostfr|vost|subbed|hardsub|dubbed|"
    r"proper|repack|internal|limited|extended|unrated|uncut|remastered|imax|complete|convert|"
    r"director'?s?[ ._]cut|special[ ._]edition|the[ ._]final[ ._]cut|cd\d|edition[ ._]collector|"
    r"(?:theatrical|collector'?s|criterion|ultimate|anniversary|deluxe|definitive)(?:[ ._]edition)?"
)
# Language names are also ordinary title words: noise when written as releases
# write them, or when more noise or a bracket follows.
LANGUAGES = (r"french|german|swissgerman|korean|spanish|italian|danish|norwegian|swedish|japanese|chinese|"
             r"russian|english|dutch|flemish|polish|portuguese|castellano|truefrench|ita|eng|fre|ger|spa|rus")
NOISE_FOLLOWS = r"(?=[ ._-]+(?:(?i:\d{3,4}[pi]|x26[45]|[hx]\.?26[45]|xvid|divx|hdtv|dvd|web|bd|br|dl|ld|ac3d?|aac|vp9|" + \
    LANGUAGES + r")(?![A-Za-z])|[A-Z]{2,}\b)|[ ._]*[\[({]|" + EXTENSION + r")"
# Short noise words that are also ordinary words: only as releases write them.
NOISE_EXACT_CASE = (r"WEB|UHD|HDR|HDC|HOU|DV|DL|DC|NF|AMZN|DSNP|HMAX|ATVP|HULU|RAW|3D|SBS|HSBS|PAL|NTSC|R5|TS|CAM|STV|"
                    r"VO|VF|VFF|VFQ|VOST|SUBS?|DOKU|XXX|FRENCH|GERMAN|iTALiAN|SPANISH|KOREAN|DANiSH|"
                    r"NORWEGiAN|SWEDiSH|JAPANESE|CHINESE|RUSSIAN|ENGLiSH|DUTCH|POLiSH|v\d{1,2}")
NOISE_CORE = r"(?i:" + NOISE_ANY_CASE + r")|(?:" + NOISE_EXACT_CASE + r")"
NOISE_WORD = r"(?:" + NOISE_CORE + r"|(?i:" + LANGUAGES + r")" + NOISE_FOLLOWS + r")(?![A-Za-z0-9])"
# Before a film's year a language name is a title word ("The.Good.German.2006.720p") unless releases
# wrote it: in upper case ("TRUEFRENCH", "GERMAN"), or before more noise ("German.DL.2004").
LANGUAGE_TAGS = "|".join(word.upper() for word in LANGUAGES.split("|"))
NOISE_BEFORE_YEAR = (r"(?:" + NOISE_CORE + "|" + LANGUAGE_TAGS + r"|(?i:" + LANGUAGES + r")" + NOISE_FOLLOWS +
                     r")(?![A-Za-z0-9])")

# Edition names that may stand between a film title and its year.
EDITION = (r"(?:(?i:director'?s?[ ._]cut|extended(?:[ ._](?:edition|cut))?|special[ ._]edition|(?:the[ ._])?final[ ._]cut|"
           r"unrated|uncut|remastered|imax|(?:theatrical|collector'?s|criterion|ultimate|anniversary|deluxe|"
           r"definitive)(?:[ ._]edition)?|edition[ ._]collector)|DC|SE|3D)")
EDITIONS = r"(?>(?:[ ._-]+" + EDITION + r"(?![A-Za-z0-9]))*)"
# Right before a film's year: edition names and release noise ("Film Name 480p 2004").
EDITIONS_OR_NOISE = r"(?>(?:[ ._-]+(?:" + EDITION + "(?![A-Za-z0-9])|" + NOISE_BEFORE_YEAR + r"))*)"
# A second title in brackets after the first ("Le Prestige (The Prestige)").
ALTERNATIVE = r"(?:[ ._-]*[(\[][^()\[\]/]*[)\]])?"

# A year after a series name that only tells same-named shows apart.
SERIES_YEAR = r"(?:[ ._]*[(\[]" + YEAR + r"[)\]]|[ ._]+" + YEAR + r"(?![0-9]))?"
# A name never starts with a mark (in "S02E05.S02E06" both are marks, the first one counting),
# and the group tags before it are never the name ("[Grp] S02E05 [1080p]").
SERIES = "(?>" + GROUP_TAGS + r")(?![Ss]\d{1,4}[Ee]\d)(" + NAME + ")" + SERIES_YEAR
SEASON_WORD = r"(?i:season|series|saison|staffel|temporada|stagione|seizoen|sezon|sæson|säsong)"
# A folder of one season: "Season 1", "Staffel 02", "S01", "Season 3 (2010)".
SEASON_FOLDER = r"(?:" + SEASON_WORD + r"[ ._-]*|[Ss])0*(\d{1,4})(?![0-9])(?:[ ._(\[-][^/]*+)?"
# The same after the series name: "Show - Season 2", "Show.S02.1080p.BluRay-GRP".
SERIES_SEASON_FOLDER = r"(?:" + SEASON_WORD + r"[ ._-]*|[Ss])0*(\d{1,4})(?![0-9])(?![Ee]\d)(?:[ ._(\[-][^/]*+)?"
EPISODE_WORD = r"(?i:episode|episodio|epis(?:o|ó)dio|ep|e|cap(?:i|í)tulo|folge|aflevering|afl|odcinek|jakso|avsnitt)"
# After the global normalisers every season and episode mark reads "S01E02".
MARK = r"[Ss](\d{1,4})[Ee](\d{1,5})(?![0-9])"
MARK_SHAPE = r"[Ss]\d{1,4}[Ee]\d{1,5}(?![0-9])"  # the same without groups, for a test before the search
MARK_AFTER_NAME = r"(?:[ ._-]+|[ ._-]*[(\[])" + MARK
# What may stand between a series name and its mark: "Show - Temporada 4 [HDTV][Cap.408]", "Show.2019.05.12".
SERIES_JUNK = (r"(?:[ ._-]+(?:" + SEASON_WORD + r"|[Tt]emp?)[ ._-]*\d{1,4}(?![0-9])[^/]*?|[ ._]*\[[^/]*?|"
               r"[ ._-]+" + YEAR + r"[ ._-]\d\d?[ ._-]\d\d?(?![0-9])[^/]*?)?")
NOT_A_YEAR = r"(?!" + YEAR + r"(?![0-9]))"
# Numbers that tell a resolution or a codec, never an episode.
NOT_A_FORMAT = r"(?!(?:480|576|720|1080|2160|264|265)(?![0-9]))"

# After the year of a film: nothing that is a year again (the last one counts).
NO_LATER_BRACKET_YEAR = r"(?![^/]*[(\[]" + YEAR + r"[)\]])"
NO_LATER_YEAR = r"(?![^/]*?[ ._(\[-]" + YEAR + r"(?![0-9A-Za-z]))"
BRACKET_YEAR_HERE = (GROUP_TAGS + "(" + TITLE + ")" + EDITIONS + ALTERNATIVE + EDITIONS_OR_NOISE + r"[ ._-]*[(\[{](" +
                     YEAR + r")[)\]}]" + NO_LATER_BRACKET_YEAR + r"[^/]*+")
# BT.2020 is a colour space, not a year.
BARE_YEAR_AFTER_TITLE = (EDITIONS + ALTERNATIVE + EDITIONS_OR_NOISE + r"[ ._-]+(?<![Bb][Tt][ ._])(" + YEAR +
                         r")(?![0-9A-Za-z])" + NO_LATER_YEAR + r"[^/]*+")
# A year anywhere in a component: the test of a component before a film pattern reads it.
BRACKETED_YEAR = r"[(\[{]" + YEAR + r"[)\]}]"
BARE_YEAR = r"(?<![0-9])" + YEAR + r"(?![0-9])"
ANY_YEAR = YEAR + r"(?![0-9])"
BARE_YEAR_HERE = GROUP_TAGS + "(" + TITLE + ")" + BARE_YEAR_AFTER_TITLE
FOLDERS_BELOW = {0: "$", 1: SEP + r"[^/]++$", 2: SEP + r"[^/]++" + SEP + r"[^/]++$"}
# The end of a title in a name without a year: release noise, or a bracket; not a parenthesis
# without digits that more of the title follows ("Film You Are (Not) Here (1080p BD)").
TITLE_END = (r"(?:[ ._-]+" + NOISE_WORD + r"[^/]*?|[ ._]*(?:[\[{]|\((?![^()/0-9]*\)[ ._]+(?![\[({]|" + NOISE_WORD +
             r"|[A-Za-z0-9]{2,4}$)[^ ._/-]))[^/]*?)?")


def placeholders(*names):
    return [{"idx": i + 1, "name": name} for i, name in enumerate(names)]


def replace(pattern, formatter):
    return {"action": "replace", "pattern": pattern, "formatter": formatter}


def entry(weight, description, pattern, names, normalizers=None):
    result = {"description": description, "weight": weight, "pattern": pattern, "placeholders": placeholders(*names)}
    if normalizers:
        result["normalizers"] = normalizers
    return result


# Dots, underscores and blank runs become one blank; separators hanging at the ends go (and a comma at the end).
CLEAN_NAME = replace(r"(^[\s._-]+|[\s.,_-]+$)|([\s._]+)", "(?2 :)")
NO_LEADING_ZEROS = replace(r"^0+(?=\d)", "")


def post(key, normalizer):
    return {"key": key, "normalizer": normalizer}


def last_components(count):
    """Drops what stands before the last `count` components: nothing is read there."""
    return replace(r"^.*/(?=(?:[^/]*+/){" + str(count - 1) + r"}[^/]*+$)", "")


# A web site's name before a title: "www.site.com - Title", "[ www.site.org ] - Title".
SITE = (r"(?:[A-Za-z0-9-]+\.)+(?i:com|net|org|info|to|tv|me|ru|cc|ws|se|nu|io|in|club|xyz|link|li|eu|co|ch|de|fr|"
        r"mx|am|ag|lt|ph|pw|ms|rs|tw|uk|nl|pl|it|es|cz|ro|gg|lol|vip|top|site|online)")
# After "www." any top-level domain will do where a separator follows ("www.site.tc - Title").
# A broadcast date stamp before a name ("120908 Show E148", "20120908 Show - S01E02") is no part of it either.
NO_NAME_PREFIX = replace(r"(^|/)(?i:from[ ._]+)?(?:\[[ ._]*(?:(?i:www)\.)?" + SITE + r"[ ._]*\]|(?i:www)\.(?:" +
                         SITE + r"|(?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,6}(?=[ ._]*-[ ._]|[ ._]*\])))[ ._]*(?:-[ ._]*)?|"
                         r"(/)(?:\d\d|" + YEAR + r")(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01])[ ._]+(?:-[ ._]+)?(?=[^/\d])",
                         "$1$2")


# A release group after the title's last dash: two capitals or more, so that "Spider-Man" and
# "Catch-22" keep theirs.
RELEASE_GROUP = r"(?=[a-z0-9]*[A-Z][a-z0-9]*[A-Z])[A-Za-z0-9]{2,12}"
# The extensions of video files, so that a name read without one ("Film.Name.HDTV.x264") keeps its last word.
VIDEO_EXTENSION = r"(?:\.(?i:3gp|asf|avi|divx|flv|iso|m2ts|m4v|mkv|mov|mp4|mpe|mpeg|mpg|ogm|ogv|rmvb|ts|vob|webm|wmv))"

# Folders that name no series and no film: where files are put, a kind of media, the user's home
# folder. They are emptied ("a//b"), so that no pattern reads a name there.
GENERIC_FOLDERS = replace(r"(^|/)(?:(?i:downloads?|incoming|complete|tv|tv[ ._-]?shows|series|shows|movies|films|videos?|"
                          r"media|temp|tmp|new[ ._-]folder)|(?i:home|users)/[^/]+)(?=/)", "$1")

def component(level, holding=None, anywhere=None):
    """Goes straight to the start of the component `level` folders above the file (0: the file name), and with
    `holding`, only when that component holds it: an expression then reads its components from one start.

    The whole path is first looked at for `anywhere` (by default `holding`; best without a look-behind, which
    costs at every character), which most paths fail at once."""
    if level == 0:
        jump = r"(?>(?:.*/)?)"  # the last "/"
    else:
        jump = r"(?>(?:.*/)?(?=[^/]*+" + (SEP + r"[^/]*+") * level + r"$))"
    if not holding:
        return jump
    return "(?=.*" + (anywhere or holding) + ")" + jump + r"(?=[^/]*?" + holding + ")"


def file_is(name):
    """The file name starts with `name`: a cheap test before an expression goes to the folders."""
    return r"(?=(?>(?:.*/)?)" + name + ")"
# File names that say nothing of the film: "grp-title.720p.mkv", "cd1.avi", "part2.mkv", "grp-ttl.avi".
GROUP_NAMED_FILE = r"[a-z0-9]{2,8}-[^/]*+$"
PART_OR_ABBREVIATION = r"(?:(?i:cd|dvd|disc|disk|part|pt)[ ._-]?\d{1,2}|[a-z0-9]{2,8}-[a-z0-9_.-]*)" + EXTENSION


# The component `level` folders above the file (0: the file name), when it holds a year.
def year_at(level, bracketed):
    return "^" + (component(level, BRACKETED_YEAR) if bracketed else component(level, BARE_YEAR, ANY_YEAR))


# "Simpsons, The" and "Matrix, The" put the article back in front, before a mark, a year or the extension.
THE_LAST = replace(r"(/)([^/]+?),[ ._]+(The|A|An|Les|Le|La|Die|Der|Das)(?=[ ._-]+(?:[Ss]\d{1,4}[Ee]\d|\d{1,2}x\d|[(\[]?" +
                   YEAR + r")|" + EXTENSION + ")", "$1$3 $2")


def movies():
    levels = {0: ("the file name", 72, 70), 1: ("the folder holding the file", 68, 66),
              2: ("the folder above the file's folder", 64, 62)}
    patterns = []
    for level, (where, bracket_weight, bare_weight) in levels.items():
        patterns.append(entry(bracket_weight, f"Title (Year) or Title [Year] in {where}",
                              year_at(level, True) + BRACKET_YEAR_HERE + FOLDERS_BELOW[level], ["title", "year"]))
        patterns.append(entry(bare_weight, f"Title.Year.1080p.BluRay-GROUP or Title Year in {where}",
                              year_at(level, False) + BARE_YEAR_HERE + FOLDERS_BELOW[level], ["title", "year"]))
    # Only the folder holding the file is read.
    patterns.append(entry(73, "Title (Year)/grp-title.720p.mkv: a file named by its release group takes the folder",
                          "^" + file_is(GROUP_NAMED_FILE) + component(1, BARE_YEAR, ANY_YEAR) + "(?:" +
                          BRACKET_YEAR_HERE + "|" + BARE_YEAR_HERE + ")" + SEP + GROUP_NAMED_FILE,
                          ["title", "year", "title", "year"]))
    # "grp-the.title.2010.720p": a lower-case release group before a scene name of two words or more.
    group_file = r"[a-z0-9]{3,8}-[a-z0-9']+(?:\.[a-z0-9']+)+\." + YEAR + r"\.[^/]*+$"
    patterns.append(entry(71, "grp-title.2010.1080p.mkv: a release group before the title",
                          "^" + component(0) + "(?=" + group_file + r")[a-z0-9]{3,8}-(" + NAME + ")" +
                          BARE_YEAR_AFTER_TITLE + "$",
                          ["title", "year"]))
    patterns.append(entry(71, "(Year) Title or Year - Title: the year before the title",
                          "^" + file_is(GROUP_TAGS + r"[(\[]?" + YEAR) + component(0, EXTENSION) + GROUP_TAGS +
                          r"(?:[(\[](" + YEAR + r")[)\]][ ._-]*|(" + YEAR + r")[ ._]+-[ ._]+)(" + NAME + ")" + TITLE_END +
                          EXTENSION, ["year", "year", "title"]))
    patterns.append(entry(12, "A DVD or Blu-ray folder: the title from the folder that holds it",
                          "^(?=.*/(?i:video_ts|bdmv/stream)/)(?:" + component(1) + "(" + NAME + ")" + SEP + "(?i:video_ts)|" +
                          component(2) + "(" + NAME + ")" + SEP + "(?i:bdmv/stream))" + SEP + r"[^/]++$",
                          ["title", "title"]))
    patterns.append(entry(11, "Title/cd1.avi, Title.DVDRip.XviD-GRP/grp-ttl.avi: the title from the folder",
                          "^" + file_is(PART_OR_ABBREVIATION) + component(1) + GROUP_TAGS + "(" + NAME +
                          ")" + TITLE_END + SEP + PART_OR_ABBREVIATION,
                          ["title"]))
    patterns.append(entry(10, "Any file: its name up to the release noise or a release group after a dash; "
                              "with or without an extension",
                          "^" + component(0) + GROUP_TAGS + "(" + NAME + ")" + TITLE_END + r"(?:[ ._]*-[ ._]*" +
                          RELEASE_GROUP + ")?" + VIDEO_EXTENSION + "?$", ["title"]))
    return {"revision": REVISION,
            "normalizers": [{"action": "boost::trim"}, last_components(3), GENERIC_FOLDERS, NO_NAME_PREFIX, THE_LAST],
            "post-normalizers": [post("title", CLEAN_NAME)], "patterns": patterns}


def tv_normalizers():
    """Rewrite every way of writing a season and episode into "S01E02".

    Expressions here start with what they consume (a separator is taken and
    written back) rather than with a look-behind: Boost skips quickly to the
    places where an expression can start only when it knows its first character.
    """
    # Every alternative captures the season in group 2 and the episode in group 3 (a branch reset),
    # so that the replacement text stays short: it is read again at every mark found.
    marks = replace(r"([^A-Za-z0-9])(?|"
                    # S01E02, S01.E02, S01 - E02, S01xE02, S01EP02, S2 (Ep 6), S05E10012
                    r"[Ss](\d{1,4})[ ._-]*[xX(\[]?[ ._-]*[Ee](?:[Pp](?:isode)?)?[ ._]*(\d{1,5})(?![0-9])|"
                    # s01.02, s01x02, s01-x02
                    r"[Ss](\d{1,2})(?:\.(?=\d\d(?!\.?" + NOT_A_FORMAT + r"[0-9]))|-?[xX]" + NOT_A_FORMAT +
                    r")(\d{1,3})(?![0-9])|"
                    # S2009x02: a season numbered by its year
                    r"[Ss](" + YEAR + r")-?[xX](\d{1,3})(?![0-9])|"
                    # 1x02, 2010x05; a width x height ("1920x800") is a resolution
                    r"(\d{1,2}|" + YEAR + r"(?=[xX]\d{1,2}(?![0-9])))[xX]" + NOT_A_FORMAT + r"(\d{1,3})(?![0-9])|"
                    # Season 1 Episode 2 and the same in other languages
                    r"(?:[Ss](?i:eason|eries|aison|taffel|tagione|eizoen|ezon|æson|äsong|e)|[Tt](?i:emporada|emp|em))"
                    r"[ ._]*(\d{1,4})(?:[ ._,:-]|\(" + YEAR + r"\)|\d{3,4}[pi](?![A-Za-z0-9]))*?" + NOT_ALNUM_BEFORE +
                    EPISODE_WORD + r"[ ._]*(\d{1,4})(?![0-9])|"
                    # Cap.102: season 1, episode 2
                    r"[Cc][Aa][Pp][ ._]*(\d{1,2})(\d\d)(?![0-9])|"
                    # [401]: season 4, episode 1
                    r"(?<=\[)" + NOT_A_FORMAT + r"([1-9])(\d\d)(?=\])|"
                    # fansub seasons: "Show S2 - 05", "Show 2nd Season - 05", "Show (Season 2) - 05", "Show S2 05"
                    r"\(?(?:[Ss]|" + SEASON_WORD + r"[ ._]*)(\d{1,2})\)?[ ._]+(?:-[ ._]+)?" + NOT_A_YEAR + NOT_A_FORMAT +
                    r"(\d{1,4})(?:v\d{1,2})?(?=[ ._\[(]|" + EXTENSION + r")|"
                    r"(\d)(?:st|nd|rd|th)[ ._]+" + SEASON_WORD + r"[ ._]+(?:-[ ._]+)?" + NOT_A_YEAR + NOT_A_FORMAT +
                    r"(\d{1,4})(?:v\d{1,2})?(?=[ ._\[(]|" + EXTENSION + r")|"
                    # a file name starting "2-05 - Title": season 2, episode 5 ("01-02" is two episodes)
                    r"([1-9])(?<=/[1-9])-(\d\d)(?=(?:[ ._]+-[ ._]|\.[ ._]*)[^/]*+$|" + EXTENSION + r"))",
                    "$1S$2E$3")
    # A daily show's date: the season is the year, the episode month * 100 + day;
    # not when a season and episode mark follows. Year first, else the day first
    # unless only the month can come first.
    no_mark_after = r"(?![^/]*?[^A-Za-z0-9][Ss]\d{1,4}[Ee]\d)"
    day = r"(0[1-9]|[12]\d|3[01])"
    dates = replace(r"([ ._\-\[(])(?:"
                    r"(" + YEAR + r")[ ._-](0[1-9]|1[0-2])[ ._-]" + day + "|"
                    r"(0?[1-9]|1[0-2])[ ._-](1[3-9]|2\d|3[01])[ ._-](" + YEAR + r")|"
                    r"" + day + r"[ ._-](0?[1-9]|1[0-2])[ ._-](" + YEAR + r"))(?![0-9])" + no_mark_after,
                    "$1S$2$7${10}E$3$4$5$6$9$8")
    return [{"action": "boost::trim"}, last_components(4), GENERIC_FOLDERS, NO_NAME_PREFIX, marks, dates,
            THE_LAST]


def tv():
    # A number after an episode word is read by the episode words' own rung ("[Grp] Show Ep. 07").
    not_episode_word = r"(?<![Ee][Pp][ ._])(?<![Ee][Pp]\.[ ._])(?<!(?i:episode)[ ._])"
    fansub_words = r"[ ._]+(?i:vostfr|vost|raw|multi-?subs?|subbed)\b"
    # An episode number in brackets: "[Grp] Show [05][1080p]", "[Grp][Show][05][GB]" (the name in brackets
    # before it is freed).
    anime_bracketed = replace(r"\[(?<=[ ._\]]\[)(?:([^\]\[/]*+)\]\[)?(\d\d|0\d\d)(?:v\d{1,2})?\](?=[^/]*+$)", " $1 S01E$2 ")
    # After a group tag first ("[Grp] Show 05 [720p]"): a number before a tag, a fansub word or the extension.
    anime_tagged = replace(r"^(.*/\[[^\]/]*\][ ._]*[^/]*?[^/ ._-][ ._]+)" + not_episode_word + NOT_A_YEAR + NOT_A_FORMAT +
                           r"(\d{2,4})(?:v\d{1,2})?(?=[ ._]*[\[(]|" + fansub_words + "|" + EXTENSION + r")(?=[^/]*+$)",
                           "$1S01E$2")
    # "Show - 05 - Title", "Show - 05 [720p]"; without a dash, a number with a leading zero before a tag
    # ("Show 07 [Grp]"), or any number before a fansub word ("Show 445 VOSTFR").
    anime_number = replace(r"([ ._](?:-[ ._]+())?)(?(2)" + NOT_A_YEAR + r"(\d{2,4})(?:v\d{1,2})?"
                           r"(?=[ ._\[(-]|" + EXTENSION + r")|(?=\d)(?<=[^/ ._-][ ._])" + not_episode_word + NOT_A_YEAR +
                           NOT_A_FORMAT +
                           r"(?:(0\d{1,2})(?:v\d{1,2})?(?=[ ._]*\[)|(\d{2,4})(?:v\d{1,2})?(?=" + fansub_words +
                           r")))(?=[^/]*+$)", "$1S01E$3$4$5")
    # The episode number before the name: "[Group] 05 - Show [BD]", "005. Show - Title", "05-Show.Name"
    # ("12. Title" without a series after the number is left to the folder). After a group tag and a
    # blank only a number with a leading zero counts: "[Grp] 7 Days Film" is a film.
    number_first = replace(r"(/)(\[[^\]/]*\][ ._]*(?=\d)|(?=\d{1,3}(?:-\d{1,3})?(?:\.[^/]*[ ._]-[ ._]|-[A-Za-z])))" +
                           r"(\d{1,3})(?:-\d{1,3})?(?:\.[ ._]*|[ ._]+-[ ._]+|-|(?:(?<=[ ._\]]0\d)|(?<=[ ._\]]0\d\d))[ ._]+)"
                           r"(?=[^\d\s])([^/]*?)"
                           r"((?:[ ._]+-[ ._]+[^/]*|[ ._]*[\[(][^/]*)?" + EXTENSION + ")",
                           "$1$2$4 S01E$3$5")
    # Episodes without a season are in season 1.
    numbers = r"(?:(\d{1,2})|(?i:(one)|(two)|(three)|(four)|(five)|(six)|(seven)|(eight)|(nine)|(ten)))"
    # "R.O.S.E.1998" is an abbreviation and a year, not episode 1998.
    episode_only = replace(r"([ ._\-\[(])(?!(?<=[^A-Za-z0-9][A-Za-z]\.)[Ee][ ._]*" + YEAR + r"(?![0-9]))(?|" +
                           EPISODE_WORD + r"[ ._]*(\d{1,4})(?:v\d{1,2})?|#(\d{1,3})|"
                           r"第[ ._]*(\d{1,4})[ ._]*(?:話|话|集|回)|"
                           r"(\d{1,3})[ ._]?(?i:of)[ ._]?\d{1,3})(?![0-9])(?=[^/]*+$)", "$1S01E$2")
    part = replace(r"([ ._-])(?i:part|pt)[ ._]*" + numbers + r"(?![0-9A-Za-z])(?=[^/]*+$)",
                   "$1S01E$2(?{3}1)(?{4}2)(?{5}3)(?{6}4)(?{7}5)(?{8}6)(?{9}7)(?{10}8)(?{11}9)(?{12}10)")
    # "show.07.hdtv", "Show.05v2.720p", "Test.13.HDTV": a short number after a scene name.
    short_number = replace(r"\.(?<=[^/ ]\.)(?:0([1-9])(?:v\d{1,2})?(?=\.[^/ ]*+$)|"
                           r"([1-9]\d?)(?=[ ._-]+(?i:hdtv|pdtv|sdtv|dsr|tvrip|vostfr)(?![A-Za-z])[^/]*+$))",
                           ".S01E$1$2")
    # The file name holds a mark after a separator or a bracket, as MARK_AFTER_NAME reads it.
    marked_file = "^" + component(0, r"[ ._(\[-]" + MARK_SHAPE)
    # The file name starts with its mark.
    file_starts_marked = r"^(?=(?>.*/)[ ._-]*" + GROUP_TAGS + MARK_SHAPE + ")"
    sxxexx = marked_file + SERIES + SERIES_JUNK + MARK_AFTER_NAME + REST
    # A group's abbreviation of a release ("grp-show-S01E02.mkv") is no name: a release folder above
    # it gives the series.
    sxxexx_named = sxxexx.replace(SERIES, SERIES.replace("(?!", r"(?![a-z0-9]{2,8}-[a-z0-9]+-S\d{1,4}E\d)(?!", 1), 1)
    # A second name after the series, as fansub releases write it: "Show - Other Name - 05".
    with_second_name = marked_file + SERIES + r"(?:[ ._]-[ ._]+[^/]*?)?" + MARK_AFTER_NAME + REST
    BARE_SEASON_FOLDER_NOT = r"(?!" + SEASON_FOLDER.replace("0*(\\d{1,4})", r"\d{1,4}") + SEP + ")"
    # The folders that name the series: "Show/Season 1/" (two folders up) or "Show - Season 1/" (one).
    # Once the folders have been read one way, no other way is tried (they are read the same whatever the
    # file name says).
    title_less_context = (r"(?:(?>" + component(2) + "(" + NAME + ")" + SERIES_YEAR + SEP + r"(?:" +
                          SEASON_FOLDER.replace("0*(\\d{1,4})", r"\d{1,4}") + r"|(?i:specials?|extras)[^/]*+)" + SEP +
                          ")|(?>" + component(1) + "(?:" + GROUP_TAGS + "(" + NAME + r")[ ._-]+" +
                          SERIES_SEASON_FOLDER.replace("0*(\\d{1,4})", r"\d{1,4}") +
                          "|" + GROUP_TAGS + BARE_SEASON_FOLDER_NOT + "(" + NAME + ")" + SERIES_YEAR + ")" + SEP + "))")
    season_word = r"(?<![A-Za-z0-9])(?:[Ss]\d|" + SEASON_WORD + ")"
    season_anywhere = r"(?:[Ss]\d|" + SEASON_WORD + ")"
    in_season_folder = "^(?=" + component(1, season_word, season_anywhere) + ")"
    # The season folder's number joined to a two-digit episode: "Season 2/205.mkv" is 2/5.
    FOLDER_SEASON_FIRST = r"(?:\2|\4)(?=\d\d(?![0-9]))"
    season_context = (in_season_folder + "(?:(?>" + component(2) + "(" + NAME + ")" + SERIES_YEAR + SEP + SEASON_FOLDER +
                      SEP + ")|(?>" + component(1) + GROUP_TAGS + "(" + NAME + r")[ ._-]+" + SERIES_SEASON_FOLDER + SEP +
                      "))")
    patterns = [
        entry(100, "Show.S01E02, Show S1E2, Show - 1x02, Show [1x02], Show Season 1 Episode 2; "
                   "multi-episode files give the first", sxxexx_named, ["series", "season", "episode"]),
        entry(96, "Show/Season 1/S01E02 - Name, Show.S01/S01E02, Show/S01E02: the series from the folders",
              file_starts_marked + title_less_context + r"[ ._-]*" + GROUP_TAGS + MARK + REST,
              ["series", "series", "series", "season", "episode"]),
        entry(95, "S01E04.mkv, Downloads/1x04.avi, Season 3/S03E02.mkv: a file that starts with its mark, "
                  "no folder naming the series (empty)",
              r"^(?>.*/)[ ._-]*" + GROUP_TAGS + "()" + MARK + REST,
              ["series", "season", "episode"]),
        entry(89, "Downloads/Season 2/E04.mkv: the season from the folder, no folder naming the series (empty)",
              "^" + component(1, season_word, season_anywhere) + "()" + SEASON_FOLDER + SEP + r"[ ._-]*(?:(?:" +
              EPISODE_WORD + r"[ ._]*|#)?)" +
              NOT_A_YEAR + NOT_A_FORMAT + r"(\d{1,3})(?:v\d{1,2})?(?![0-9A-Za-z])" + REST,
              ["series", "season", "episode"]),
        entry(93, "Show.S01E02.720p-GRP/<hash or reversed name>: all from the release folder",
              "^" + component(1, r"[ ._(\[-]" + MARK_SHAPE) + SERIES + SERIES_JUNK + MARK_AFTER_NAME +
              r"[^/]*+" + SEP + r"[^/]++$", ["series", "season", "episode"]),
        entry(90, "Show/Season 1/02 - Name, Show/S01/E02, Show/Season 1/Episode 2: the season from the folder",
              season_context + r"[ ._-]*(?:" + FOLDER_SEASON_FIRST + "|(?:" + EPISODE_WORD + r"[ ._]*|#)?)" + NOT_A_YEAR +
              NOT_A_FORMAT + r"(\d{1,3})(?:v\d{1,2})?(?![0-9A-Za-z])" + REST,
              ["series", "season", "series", "season", "episode"]),
        entry(88, "Show/Season 1/Show - 02 - Name, Show/Season 1/show.name.0102.720p, Show/Season 2/Show 205: the "
                  "season from the folder",
              season_context + r"(?:" + NAME + r"[ ._]-[ ._]++(?:" + EPISODE_WORD + r"[ ._]*)?" + NOT_A_YEAR +
              r"0*(\d{1,4})(?![0-9A-Za-z])|([^/ ]+?)\.(\d{1,2})(\d\d)\.|" + NAME + r"[ ._]++" + FOLDER_SEASON_FIRST +
              r"(\d\d)(?![0-9A-Za-z]))" + REST,
              ["series", "season", "series", "season", "episode", "series", "season", "episode", "episode"]),
        entry(75, "Anime numbering: [Group] Show - 05 [1080p], [Group] Show 05 [BD], [Group][Show][05], season 1",
              with_second_name, ["series", "season", "episode"], [anime_bracketed, anime_number, anime_tagged]),
        entry(74, "Show - Episode 3, Show.E03, Show ep03, Show 3 of 6, Show #03, Show 第03話: season 1",
              with_second_name, ["series", "season", "episode"], [episode_only]),
        entry(71, "show.2014.208.hdtv: a series year, then season and two-digit episode",
              "^" + component(0, r"\.\d{3}\.") + r"([^/ ]+?)\." + YEAR + r"\." + NOT_A_FORMAT +
              r"([1-9])(\d\d)(?![0-9])\.[^/ ]*+$",
              ["series", "season", "episode"]),
        entry(45, "Show Part 2, Show Part Two: season 1",
              "^" + component(0, "[ ._-]" + MARK_SHAPE) + SERIES + r"[ ._-]+" + MARK + REST,
              ["series", "season", "episode"], [part]),
        entry(44, "[Group] 05 - Show [BD], 005. Show - Title, 05-Show.Name: the number first, season 1",
              sxxexx, ["series", "season", "episode"], [number_first]),
        entry(43, "Show/02 - Name, Show/02.mkv, Show/E02 - Name, Show/Episode 2, Show/[Grp] 02 [720p]: the number "
                  "first, the series from the folder, season 1",
              file_starts_marked + title_less_context + MARK + REST, ["series", "series", "series", "season", "episode"],
              [replace(r"(/)(?:\[[^\]/]*\][ ._]*)*(?:(\d\d)(?=(?:[ ._]-[ ._]|\.[ ])[^/]*+$|[ ._]*\[|" + EXTENSION + ")|"
                       r"(?:" + EPISODE_WORD + r"[ ._]*|#)(\d{1,3})(?![0-9])(?=[^/]*+$))", "$1S01E$2$3")]),
        entry(42, "show.07.hdtv, Show.Name.05v2.720p, Test.13.HDTV: a short number after a scene name, season 1",
              sxxexx, ["series", "season", "episode"], [short_number]),
        entry(40, "show.102, show.0102, show.10203, Show 102 - Name: a number joined to a scene name",
              "^" + component(0, r"[ .]\d{3,5}[ .]") + r"(?:([^/ ]+?)\." + NOT_A_YEAR + NOT_A_FORMAT +
              r"(?:([1-9])(\d\d)(?:\d\d)?|(\d\d)(\d\d))"
              r"(?![0-9])(?![ ._]\d{1,3}(?![0-9pi]))(?:v\d{1,2})?\.[^/ ]*|(" + NAME + r") " + NOT_A_FORMAT +
              r"([1-9])(\d\d) - [^/]*)$",
              ["series", "season", "episode", "season", "episode", "series", "season", "episode"]),
    ]
    return {"revision": REVISION, "normalizers": tv_normalizers(),
            "post-normalizers": [post("series", CLEAN_NAME), post("season", NO_LEADING_ZEROS),
                                 post("episode", NO_LEADING_ZEROS)],
            "patterns": patterns}


# The adversarial set: every token a repeated group accepts.
ADVERSARIAL_PATH = os.path.join(HERE, "..", "..", "..", "tests", "data", "recognition", "adversarial_tokens.tsv")
SAMPLES = 400  # at most this many samples of one piece: more than any alternation here has


def _unique(items):
    return list(dict.fromkeys(items))


def _class_samples(items):
    """One character of each member of a character class ([...], \\d); for a negated class one it accepts."""
    negated = False
    chars = []
    excluded = set()
    for op, arg in items:
        if op is sre_constants.NEGATE:
            negated = True
        elif op is sre_constants.LITERAL:
            chars.append(chr(arg))
            excluded.add(chr(arg))
        elif op is sre_constants.RANGE:
            chars.append(chr(arg[0]))
            excluded.update(chr(c) for c in range(arg[0], arg[1] + 1))
        elif op is sre_constants.CATEGORY:
            chars.append({sre_constants.CATEGORY_DIGIT: "0", sre_constants.CATEGORY_SPACE: " ",
                          sre_constants.CATEGORY_NOT_WORD: "-"}.get(arg, "a"))
            if arg is sre_constants.CATEGORY_DIGIT:
                excluded.update("0123456789")
    if negated:
        return [c for c in "a0 .-x" if c not in excluded][:1] or ["~"]
    return chars


def _sequence_samples(items):
    """Texts a sequence accepts: the first sample of every piece, then each other sample of one piece in turn."""
    parts = [_samples(item) for item in items]
    firsts = [part[0] if part else "" for part in parts]
    out = ["".join(firsts)]
    for i, part in enumerate(parts):
        for other in part[1:]:
            out.append("".join(firsts[:i]) + other + "".join(firsts[i + 1:]))
    return _unique(out)[:SAMPLES]


def _samples(node):
    """Texts that one parsed piece accepts, one or more for each of its alternatives; assertions accept ""."""
    op, arg = node
    c = sre_constants
    if op is c.LITERAL:
        return [chr(arg)]
    if op is c.NOT_LITERAL:
        return ["a" if arg != ord("a") else "b"]
    if op is c.ANY:
        return ["a"]
    if op is c.IN:
        return _class_samples(arg)
    if op is c.CATEGORY:
        return _class_samples([node])
    if op is c.BRANCH:
        return _unique(sample for branch in arg[1] for sample in _sequence_samples(branch))[:SAMPLES]
    if op is c.SUBPATTERN:
        return _sequence_samples(arg[-1])
    if op is c.ATOMIC_GROUP:
        return _sequence_samples(arg)
    if op in (c.MAX_REPEAT, c.MIN_REPEAT, c.POSSESSIVE_REPEAT):
        low, _, body = arg
        return [sample * max(low, 1) for sample in _sequence_samples(body)] + ([""] if low == 0 else [])
    if op is c.GROUPREF_EXISTS:
        return _sequence_samples(arg[1]) + (_sequence_samples(arg[2]) if arg[2] else [""])
    return [""]


def repeated_tokens(expression):
    """Each text that a group repeated more than once in `expression` accepts."""
    # Python reads Boost's syntax but for the branch reset, whose numbering does not matter here.
    tree = sre_parser.parse(expression.replace("(?|", "(?:"))
    tokens = []

    def walk(items):
        c = sre_constants
        for op, arg in items:
            if op in (c.MAX_REPEAT, c.MIN_REPEAT, c.POSSESSIVE_REPEAT):
                if arg[1] > 1:
                    tokens.extend(sample for sample in _sequence_samples(arg[2]) if sample)
                walk(arg[2])
            elif op is c.BRANCH:
                for branch in arg[1]:
                    walk(branch)
            elif op is c.SUBPATTERN:
                walk(arg[-1])
            elif op is c.ATOMIC_GROUP:
                walk(arg)
            elif op in (c.ASSERT, c.ASSERT_NOT):
                walk(arg[1])
            elif op is c.GROUPREF_EXISTS:
                walk(arg[1])
                if arg[2]:
                    walk(arg[2])

    walk(tree)
    return tokens


def _compile_piece(items, state):
    """A parsed piece on its own, as an expression (Python's own compiler, on the parser's tree)."""
    piece = sre_parser.SubPattern(state, list(items))
    groups = state.groups
    return _sre.compile("", 0, sre_compiler._code(piece, 0), groups - 1, {}, (None,) * groups)


def ambiguous_repetitions(expression):
    """Texts that two alternatives of a group repeated more than four times both accept.

    Such a group matches a run of those texts in 2^n ways, all tried when the match fails. A
    repetition that is the whole of an atomic group ("(?>(?:...)*)") keeps its first way and is safe.
    """
    tree = sre_parser.parse(expression.replace("(?|", "(?:"))
    c = sre_constants
    found = []

    def alternations(items, out):
        for op, arg in items:
            if op is c.BRANCH:
                out.append(arg[1])
                for branch in arg[1]:
                    alternations(branch, out)
            elif op is c.SUBPATTERN:
                alternations(arg[-1], out)
            elif op in (c.MAX_REPEAT, c.MIN_REPEAT):
                alternations(arg[2], out)

    def check(body):
        branches_list = []
        alternations(body, branches_list)
        for branches in branches_list:
            compiled = []
            for branch in branches:
                try:
                    compiled.append(_compile_piece(branch, tree.state))
                except Exception:  # a piece that cannot stand alone (a back-reference) is not compared
                    compiled.append(None)
            for i, branch in enumerate(branches):
                for sample in _sequence_samples(branch):
                    if sample and any(j != i and other is not None and other.fullmatch(sample)
                                      for j, other in enumerate(compiled)):
                        found.append(sample)

    def walk(items):
        for op, arg in items:
            if op in (c.MAX_REPEAT, c.MIN_REPEAT):
                if arg[1] == c.MAXREPEAT or arg[1] > 4:
                    check(arg[2])
                walk(arg[2])
            elif op is c.ATOMIC_GROUP:
                only = arg[0] if len(arg) == 1 else None
                walk(only[1][2] if only is not None and only[0] in (c.MAX_REPEAT, c.MIN_REPEAT) else arg)
            elif op is c.BRANCH:
                for branch in arg[1]:
                    walk(branch)
            elif op is c.SUBPATTERN:
                walk(arg[-1])
            elif op in (c.ASSERT, c.ASSERT_NOT):
                walk(arg[1])
            elif op is c.GROUPREF_EXISTS:
                walk(arg[1])
                if arg[2]:
                    walk(arg[2])

    walk(tree)
    return _unique(found)


_LEAVES = (sre_constants.LITERAL, sre_constants.NOT_LITERAL, sre_constants.ANY, sre_constants.IN,
           sre_constants.CATEGORY)
_REPEATS = (sre_constants.MAX_REPEAT, sre_constants.MIN_REPEAT)


def _consumes(items, state, text):
    """Whether a character that `items` consume (look-arounds aside) can be `text`."""
    c = sre_constants
    for op, arg in items:
        if op in _LEAVES:
            if _compile_piece([(op, arg)], state).fullmatch(text):
                return True
        elif op is c.BRANCH and any(_consumes(branch, state, text) for branch in arg[1]):
            return True
        elif op is c.SUBPATTERN and _consumes(arg[-1], state, text):
            return True
        elif op in _REPEATS + (c.POSSESSIVE_REPEAT,) and _consumes(arg[2], state, text):
            return True
        elif op is c.ATOMIC_GROUP and _consumes(arg, state, text):
            return True
        elif op is c.GROUPREF_EXISTS and any(_consumes(branch, state, text) for branch in arg[1:] if branch):
            return True
    return False


def walks_back_over_components(expression):
    """The repetitions of a pattern that may take "/" and give it back: the search then tries the rest of
    the expression from every component (or every character), each time to the end of the path.

    A pattern is searched from one place: it starts with "^" and goes to the components it reads
    (`component`); a repetition that crosses components stands in an atomic group or a look-around,
    where it is walked once.
    """
    tree = sre_parser.parse(expression.replace("(?|", "(?:"))
    c = sre_constants
    found = []

    def walk(items, protected):
        for op, arg in items:
            if op in _REPEATS:
                if not protected and arg[1] == c.MAXREPEAT and _consumes(arg[2], tree.state, "/"):
                    found.append('a repetition that can take "/"')
                walk(arg[2], protected)
            elif op is c.POSSESSIVE_REPEAT:
                walk(arg[2], True)
            elif op is c.ATOMIC_GROUP:
                walk(arg, True)
            elif op in (c.ASSERT, c.ASSERT_NOT):
                walk(arg[1], True)
            elif op is c.BRANCH:
                for branch in arg[1]:
                    walk(branch, protected)
            elif op is c.SUBPATTERN:
                walk(arg[-1], protected)
            elif op is c.GROUPREF_EXISTS:
                walk(arg[1], protected)
                if arg[2]:
                    walk(arg[2], protected)

    if not tree.data or tree.data[0] != (c.AT, c.AT_BEGINNING):
        found.append("no ^ at the start")
    walk(tree, False)
    return found


def gives_back_at_component_end(expression):
    """Runs within a component ("[^/]*") directly followed by "/" or by the end that are not possessive.

    Such a run can only end where it ends; when what follows fails, giving back its characters one
    by one tries the same thing again at each.
    """
    tree = sre_parser.parse(expression.replace("(?|", "(?:"))
    c = sre_constants
    found = []

    def walk(items):
        for i, (op, arg) in enumerate(items):
            after = items[i + 1] if i + 1 < len(items) else None
            if (op in _REPEATS and arg[1] == c.MAXREPEAT and after in ((c.LITERAL, ord("/")), (c.AT, c.AT_END))
                    and not _consumes(arg[2], tree.state, "/")):
                found.append('a run before "/"' if after[0] is c.LITERAL else 'a run before "$"')
            for inner in _children(op, arg):
                walk(inner)

    walk(tree)
    return found


def _children(op, arg):
    c = sre_constants
    if op in _REPEATS + (c.POSSESSIVE_REPEAT,):
        return [arg[2]]
    if op is c.BRANCH:
        return arg[1]
    if op is c.SUBPATTERN:
        return [arg[-1]]
    if op is c.ATOMIC_GROUP:
        return [arg]
    if op in (c.ASSERT, c.ASSERT_NOT):
        return [arg[1]]
    if op is c.GROUPREF_EXISTS:
        return [arg[1]] + ([arg[2]] if arg[2] else [])
    return []


def _expressions(document):
    expressions = [n["pattern"] for n in document["normalizers"] if "pattern" in n]
    for pattern in document["patterns"]:
        expressions.append(pattern["pattern"])
        expressions.extend(n["pattern"] for n in pattern.get("normalizers", []))
    return expressions


def adversarial_tokens(document):
    tokens = []
    for expression in _expressions(document):
        for token in repeated_tokens(expression):
            if token[0] in " ._-" and len(token) > 1:
                # A separator that starts a token is sampled once; names use each of them.
                tokens.extend(separator + token[1:] for separator in " ._-")
            else:
                tokens.append(token)
    return _unique(token for token in tokens if "\t" not in token and "\n" not in token)


def render_adversarial(documents):
    lines = ["# Written by src/library/patterns/make_patterns.py: each token a repeated group of a pattern",
             "# file accepts. file<TAB>token; a token may start or end with a blank."]
    for name, document in documents:
        lines.extend(f"{name}\t{token}" for token in adversarial_tokens(document))
    return "\n".join(lines) + "\n"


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
    documents = (("movies.patterns", movies()), ("tv.patterns", tv()))
    outputs = [(os.path.join(HERE, name), render(document)) for name, document in documents]
    outputs.append((ADVERSARIAL_PATH, render_adversarial(documents)))
    ambiguous = [(name, expression[:60], texts) for name, document in documents
                 for expression in _expressions(document) for texts in [ambiguous_repetitions(expression)] if texts]
    for name, start, texts in ambiguous:
        print(f"{name}: a repeated group of {start!r}... accepts {texts[:4]} in two ways each; make it atomic",
              file=sys.stderr)
    for name, document in documents:
        for pattern in document["patterns"]:
            pieces = walks_back_over_components(pattern["pattern"])
            if pieces:
                ambiguous.append(pieces)
                print(f"{name}: pattern {pattern['weight']} walks back over components ({', '.join(_unique(pieces))}); "
                      "start it with ^ and reach its components with component()", file=sys.stderr)
        for expression in _expressions(document):
            pieces = gives_back_at_component_end(expression)
            if pieces:
                ambiguous.append(pieces)
                print(f"{name}: {expression[:60]!r}... gives back runs that end at a component's end "
                      f"({', '.join(_unique(pieces))}); make them possessive", file=sys.stderr)
    for path, text in outputs:
        if check:
            try:
                with open(path, encoding="utf-8") as f:
                    if f.read() != text:
                        stale.append(os.path.basename(path))
            except OSError:
                stale.append(os.path.basename(path))
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    for name in stale:
        print(f"{name} differs from what make_patterns.py writes; run it and commit the result", file=sys.stderr)
    return 1 if stale or ambiguous else 0


if __name__ == "__main__":
    sys.exit(main())
