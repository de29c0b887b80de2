/*
 * Turns free genre texts into canonical names through lookup tables whose keys are lower-case: one
 * table each for film and television that maps text to name, and one for music that maps text to
 * an id. All three paths trim blanks and fold ASCII case before the lookup, so a new key has to be
 * entered in lower case. The music path then turns the id into a name, with id 0 as its signal for
 * blank text. NormalizeGenre chooses the path by media kind.
 */
#include "media/genre_normalizer.h"

#include <algorithm>
#include <vector>

#include "foundation/no_destructor.h"
#include "foundation/text_utils.h"
#include "media/genre_names.h"

namespace LURNA {
namespace {

using GenreTextTable = std::map<std::string, std::string>;

// Classification of the default locale: ASCII white space and letters only,
// so the result never depends on a locale someone else set.
constexpr const char* kBlanks = " \t\n\v\f\r";

std::string TrimBlanks(const std::string& text) { return Trim(text, kBlanks); }

// Bytes outside A-Z pass through, so a UTF-8 letter such as É keeps its case and must match a key
// byte for byte.
std::string ToLowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// Lower-cases the key itself; callers only have to trim.
std::string LookUp(const GenreTextTable& table, const std::string& trimmed) {
  auto it = table.find(ToLowerAscii(trimmed));
  return it != table.end() ? it->second : "Other";
}

// Keys of both video tables that map to the genre name they spell.
constexpr const char* kSharedVideoGenres[] = {
    "Adventure", "Animation", "Biography", "Comedy", "Crime", "Documentary", "Drama",
    "Family", "Fantasy", "History", "Horror", "Music", "Musical", "Mystery",
    "News", "Other", "Romance", "Sport", "Thriller", "War", "Western",
};

GenreTextTable WithSharedVideoGenres(GenreTextTable table) {
  // emplace keeps an existing key, so an entry in the caller's own table wins over a shared one.
  for (const char* name : kSharedVideoGenres) table.emplace(ToLowerAscii(name), name);
  return table;
}

const GenreTextTable& MovieGenres() {
  // The language makes this first-call initialisation thread-safe and the table is const
  // afterwards, so lookups take no lock.
  static NoDestructor<const GenreTextTable> table(WithSharedVideoGenres({
      {"action", "Action"},
      {"game-show", "Game-Show"},
      {"reality-tv", "Reality-TV"},
      {"talk-show", "Talk-Show"},
      {"children", "Children "},
      {"film noir", "Film-Noir"},
      {"science fiction", "Sci-Fi"},
      {"disaster", "Drama"},
      {"eastern", "Other"},
      {"erotic", "Other"},
      {"fan film", "Other"},
      {"holiday", "Family"},
      {"neo-noir", "Film-Noir"},
      {"road movie", "Other"},
      {"suspense", "Thriller"},
      {"", ""},
  }));
  return *table;
}

const GenreTextTable& TvGenres() {
  // Keys differ from the film table, so a text must be looked up under its own kind: "reality"
  // gives "Reality-TV" here but "Other" for a film.
  static NoDestructor<const GenreTextTable> table(WithSharedVideoGenres({
      {"action and adventure", "Action"},
      {"children", "Children "},
      {"film-noir", "Film-Noir"},
      {"game show", "Game-Show"},
      {"reality", "Reality-TV"},
      {"science-fiction", "Sci-Fi"},
      {"talk show", "Talk-Show"},
      {"home and garden", "Reality-TV"},
      {"mini-series", "Other"},
      {"soap", "Other"},
      {"special interest", "Other"},
      {"", ""},
  }));
  return *table;
}

}  // namespace

void MusicGenreNormalizer::BuildTable() {
  table_.clear();
  // Ascending ids, and each genre's own name after its list: a later entry
  // replaces an earlier one of the same text.
  for (const auto& [id, synonyms] : kMusicGenreSynonyms) {
    std::vector<std::string> pieces;
    SplitString(synonyms, ',', pieces, kBlanks);  // drops empty pieces
    // Assignment through operator[] overwrites, which the replacement order above relies on;
    // emplace would keep the first id instead.
    for (const std::string& piece : pieces) table_[ToLowerAscii(piece)] = id;
    table_[ToLowerAscii(GetGenreName(id))] = id;
  }
}

int MusicGenreNormalizer::Normalize(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!built_) {
    BuildTable();
    // Set only after BuildTable returns: if it throws, the next call builds again, and the clear()
    // there drops the partial entries.
    built_ = true;
  }
  std::string key = ToLowerAscii(TrimBlanks(text));
  // Tested before the lookup, so that blank text gives 0 and not the 46 of an unknown genre.
  if (key.empty()) return 0;
  auto it = table_.find(key);
  return it != table_.end() ? it->second : 46;
}

std::string NormalizeMusicGenre(const std::string& text) {
  static NoDestructor<MusicGenreNormalizer> normalizer;
  int id = normalizer->Normalize(text);
  return id == 0 ? text : GetGenreName(id);
}

std::string NormalizeMovieGenre(const std::string& text) {
  std::string trimmed = TrimBlanks(text);
  if (trimmed.empty()) return {};
  return LookUp(MovieGenres(), trimmed);
}

std::string NormalizeTvGenre(const std::string& text) { return LookUp(TvGenres(), TrimBlanks(text)); }

// The kind decides the result: " Suspense " is looked up as "suspense" and gives "Thriller" for
// kind 0, but "Other" for kind 1, whose table lacks it.
std::string NormalizeGenre(int kind, const std::string& text) {
  switch (kind) {
    case 0: return NormalizeMovieGenre(text);
    case 1: return NormalizeTvGenre(text);
    case 2: return NormalizeMusicGenre(text);
    default: return text;
  }
}

}  // namespace LURNA
