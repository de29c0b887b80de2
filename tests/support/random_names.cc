#include "support/random_names.h"

#include <cstdio>
#include <random>
#include <string_view>

namespace LURNA::test {
namespace {

constexpr size_t kComponentBytes = 255;
constexpr size_t kPathBytes = 4000;

using Pieces = std::vector<std::string_view>;

// What names are made of, by kind. Every kind is as likely as the next;
// within a kind every piece is.
const std::vector<Pieces>& Kinds() {
  static const std::vector<Pieces> kinds = {
      // brackets
      {"[", "]", "(", ")", "{", "}", "[(", ")]", "[a]", "(a)", "[]", "()", "[ ", " ]", "[Grp]", "[720p]", "(Not)"},
      // separators
      {" ", ".", "_", "-", " - ", "  ", "          ", "..", "__", "--", " . ", "-.", "._"},
      // season and episode marks, whole and cut short
      {"S01E02", "s1e2", "S01E01", "1x02", "2010x05", "S2009x02", "S01", "S1", "E05", "e", "E", "S", "x", "S01E",
       "S01.E02", "s01.02", "Season 2", "season", "Episode 5", "Episode", "Ep", "ep.", "Ep.", "Part 2", "Part Two",
       "pt", "#05", "#", "\xe7\xac\xac" "05" "\xe8\xa9\xb1", "Cap.102", "[401]", "2nd Season", "v2", "3 of 6", "of",
       "Staffel 1", "Folge", "Temporada 4", "S2 - 05"},
      // digits
      {"0", "1", "01", "05", "007", "102", "0102", "10203", "12345", "480", "720", "1080", "264", "1920x800",
       "99999999"},
      // years
      {"1890", "1999", "2001", "2039", "2040", "1889", "(2001)", "[1999]", "{2014}", "(1999", "2001)", "2019.05.12",
       "12.05.2019", "20120908", "120908"},
      // release words
      {"720p", "1080p", "2160p", "x264", "x.264", "h.264", "H264", "x265", "hevc", "BluRay", "Blu-ray", "WEB-DL",
       "WEB", "HDTV", "DTS", "DTS-HD", "AAC2.0", "DD5.1", "GERMAN", "German", "german", "TRUEFRENCH", "DL", "PROPER",
       "Director's Cut", "extended", "Extended Cut", "Theatrical Edition", "edition", "Collector's", "UltraHD", "3D",
       "SE", "DC", "VOSTFR", "multi", "-GRP", "grp-", "-SPARKS", "www.site.com", "www.x.tc - ", "[ www.a.org ] - ",
       "satrip", "PAL", "CD1", "cd", "part2", "VIDEO_TS", "BDMV"},
      // words
      {"a", "A", "The", "the", "Show", "Film", "Name", "x", "ab", "Z", "Quiet", "Valley", "Downloads", "TV",
       "home", "Season", "The.", ", The", "Title, The"},
      // line breaks and other control bytes
      {"\n", "\r", "\f", "\r\n", "\t", "\v", "\n[", "\n\n", "\x01", "\x1b", "\x7f"},
      // non-ASCII, and bytes that are not UTF-8
      {"\xc3\xa9", "\xc3\x9f", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x8e\xac", "\xc2\xa0", "\xc2\x85",
       "\xe2\x80\xa8", "\xef\xbc\x88", "\xff", "\xfe", "\xc3", "\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf"},
      // marks of punctuation
      {"!", "'", ",", "&", "+", "~", "*", "?", "$", "^", "\\", "|", ";", ":", "=", "@", "%", "\"", "`", "<", ">"},
  };
  return kinds;
}

// Endings of a file name; many of them half-match a pattern.
const Pieces& Endings() {
  static const Pieces endings = {"",      ".mkv",   "!.mkv",  "S01E01!.mkv", "xS01E01!.mkv", ".mk", "(2001",
                                 "2001)", "[",      "S01E",   " - ",         "x264",         ".",   "-GRP",
                                 "\n",    ".mkv\n", ".MKV",   " [720p].mkv", "-x264.mkv",    "]",   "(2001).mkv",
                                 ".avi",  "/",      ".m2ts",  " 2001.mkv",   ".S01E02",      "\r",  "\xff.mkv"};
  return endings;
}

// Names in a real shape: "*" is where random pieces go.
const Pieces& Shapes() {
  static const Pieces shapes = {
      "Show.Name.*.S01E02.*.720p.HDTV.x264-GRP", "Film Name * (2001) *", "[Grp] Show * - 05 [1080p]*",
      "Film.Name.*.2004.*.BluRay-GRP",           "Show - 1x02 - *",        "Show/Season 1/*02 - Name*",
      "*grp-film.name.2010.720p*",               "Show * Episode 5*",       "Title, The * (1999)*",
      "Show.2019.05.12.*",                       "* S01E02 *",              "Film/VIDEO_TS/*VTS_01_1*"};
  return shapes;
}

class Draw {
 public:
  explicit Draw(uint64_t seed) : engine_(seed) {}

  // A whole number in [0, n).
  size_t Below(size_t n) { return static_cast<size_t>(engine_() % n); }
  bool OneIn(size_t n) { return Below(n) == 0; }
  std::string_view Of(const Pieces& pieces) { return pieces[Below(pieces.size())]; }
  std::string_view Piece() { return Of(Kinds()[Below(Kinds().size())]); }

 private:
  std::mt19937_64 engine_;
};

// `text` without "/" and NUL (they cannot stand in a component), at most
// `bytes` long.
std::string Component(std::string text, size_t bytes) {
  for (char& c : text) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (text.size() > bytes) text.resize(bytes);
  return text;
}

// Random pieces up to `bytes`.
std::string Mixture(Draw& draw, size_t bytes) {
  std::string text;
  while (true) {
    const std::string_view piece = draw.Piece();
    if (text.size() + piece.size() > bytes) return text;
    text += piece;
  }
}

// One to three pieces, with up to twelve blanks after them half the time.
std::string Motif(Draw& draw) {
  std::string motif;
  for (size_t i = 0, n = 1 + draw.Below(3); i < n; ++i) motif += draw.Piece();
  if (draw.OneIn(2)) motif += std::string(draw.Below(13), ' ');
  return motif;
}

// `motif` repeated while it fits in `bytes`.
std::string Run(const std::string& motif, size_t bytes) {
  std::string text;
  while (text.size() + motif.size() <= bytes) text += motif;
  return text;
}

std::string InShape(Draw& draw) {
  std::string text;
  for (char c : draw.Of(Shapes())) {
    if (c != '*') {
      text += c;
      continue;
    }
    for (size_t i = 0, n = draw.Below(4); i < n; ++i) text += draw.Piece();
  }
  return text;
}

// How long a component is: mostly short, often the longest a name can be.
size_t ComponentLength(Draw& draw) {
  switch (draw.Below(4)) {
    case 0:
      return kComponentBytes;
    case 1:
      return 100 + draw.Below(kComponentBytes - 100);
    default:
      return 1 + draw.Below(60);
  }
}

std::string OnePath(Draw& draw) {
  const size_t shape = draw.Below(3);
  const std::string_view ending = draw.Of(Endings());
  // A run repeats one motif through every component, half the time in
  // components of the longest length, as the slowest names do.
  const std::string motif = shape == 1 ? Motif(draw) : "";
  const bool longest = shape == 1 && draw.OneIn(2);
  auto body = [&](size_t bytes) {
    switch (shape) {
      case 0:
        return Mixture(draw, bytes);
      case 1:
        return Run(motif, bytes);
      default:
        return InShape(draw);
    }
  };
  auto length = [&] { return longest ? kComponentBytes : ComponentLength(draw); };

  // Folders: none to four, or (one path in ten) as many as fill 4,000 bytes.
  const size_t folders = draw.OneIn(10) ? 100 : draw.Below(5);
  std::string path;
  for (size_t i = 0; i < folders; ++i) {
    std::string folder = Component(body(length()), kComponentBytes);
    if (folder.empty()) folder = "a";
    if (path.size() + 1 + folder.size() + 1 + kComponentBytes > kPathBytes) break;
    path += "/" + folder;
  }
  const size_t name_bytes = length();
  const std::string clean_ending = Component(std::string(ending), name_bytes);
  std::string name = Component(body(name_bytes - clean_ending.size()), name_bytes - clean_ending.size());
  path += "/" + name + clean_ending;
  return path;
}

}  // namespace

std::vector<std::string> RandomPaths(uint64_t seed, int count) {
  Draw draw(seed);
  std::vector<std::string> paths;
  paths.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) paths.push_back(OnePath(draw));
  return paths;
}

std::string PrintablePath(const std::string& path, size_t limit) {
  std::string text;
  bool cut = false;
  for (unsigned char c : path) {
    if (text.size() >= limit) {
      cut = true;
      break;
    }
    if (c < 0x20 || c > 0x7e || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  return cut ? text + "... (" + std::to_string(path.size()) + " bytes)" : text;
}

}  // namespace LURNA::test
