/*
 * Checks the mapping of free genre texts to a fixed list of genre names, with separate
 * vocabularies for music, films and television. Music texts go through a synonym table to an id
 * and from there to a name; the film and television tables are probed with their own spellings and
 * with the lowercased names of ids 21 to 46. The last test covers the entry point that picks a
 * vocabulary by kind. Texts that a vocabulary does not know become "Other", but blank texts are
 * treated differently by music and video.
 */
#include "media/genre_normalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text_utils.h"
#include "media/genre_names.h"

namespace LURNA {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Valid ids run from 0 to 46. Id 0 has an empty name, and ids outside the range, such as -1 and
// 47, give an empty name too instead of failing.
TEST(GenreNamesTest, IdsAndNames) {
  EXPECT_EQ(kGenreNames.size(), 47u);
  const std::pair<int, std::string> cases[] = {
      {0, ""},         {1, "Pop"},        {7, "Hip-Hop"},    {10, "R&B"},     {17, "Reggae"},
      {19, "Children"}, {20, "Compilations"}, {21, "Action"}, {30, "Film-Noir"}, {31, "Game-Show"},
      {38, "Reality-TV"}, {40, "Sci-Fi"},  {42, "Talk-Show"}, {45, "Western"}, {46, "Other"},
      {47, ""},        {-1, ""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(GetGenreName(id), name) << id;
}

TEST(MusicGenreTest, NormalizeMusicGenre) {
  // Lookup ignores case and surrounding white space, so "  Britpop \t" finds the synonym and
  // yields "Pop". A text of blanks alone comes back as it was, not trimmed to nothing.
  const TextCase cases[] = {
      {"  Britpop \t", "Pop"},
      {"JAZZ", "Jazz"},
      {"Hip hop", "Hip-Hop"},
      {"hip-hop", "Hip-Hop"},
      {"Disney", "Children"},
      {"Drama", "Other"},  // a film genre, not a music one
      {"Reggae", "Reggae"},  // a genre without synonyms still knows its own name
      {"Comedy", "Comedy"},
      {"Trance", "Electronic"},  // listed after a doubled blank
      {"gamelan degung", "World"},  // listed twice
      {"Norteno (Tex-Mex)", "Pop"},
      {"Shan`ge", "Folk"},
      {"other", "Other"},
      {"Pop, Rock", "Other"},  // one text is one genre
      {"   ", "   "},  // empty after trimming: unchanged
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeMusicGenre(c.input), c.expected) << "'" << c.input << "'";
}

TEST(MusicGenreTest, NormalizerIds) {
  MusicGenreNormalizer normalizer;
  // Id 0 means there was nothing to look up, while 46 ("Other") means that a text was given but
  // not recognised.
  EXPECT_EQ(normalizer.Normalize(""), 0);
  EXPECT_EQ(normalizer.Normalize(" \t\n"), 0);
  EXPECT_EQ(normalizer.Normalize("no such genre"), 46);
  EXPECT_EQ(normalizer.Normalize("Pop rock"), 1);
  EXPECT_EQ(normalizer.Normalize("ROCK"), 2);
  EXPECT_EQ(normalizer.Normalize("compilations"), 20);
}

// Every sub-genre in the vocabulary, and every music genre's own name, maps
// to its own genre.
TEST(MusicGenreTest, EverySynonymMapsToItsOwnGenre) {
  MusicGenreNormalizer normalizer;
  ASSERT_EQ(kMusicGenreSynonyms.size(), 20u);
  size_t names = 0;
  std::set<std::string> distinct;
  for (const auto& [id, list] : kMusicGenreSynonyms) {
    std::vector<std::string> pieces;
    // Blanks around a piece are stripped, and an empty list must give no pieces: genre 17 has the
    // list "", and an empty piece would normalize to 0 and fail the check below.
    SplitString(list, ',', pieces, " ");
    for (const auto& piece : pieces) {
      ++names;
      distinct.insert(Lower(piece));
      // A name listed under two different genres would fail here for one of them, as the lookup
      // returns a single id. The repeated names counted below therefore repeat within one genre.
      EXPECT_EQ(normalizer.Normalize(piece), id) << piece;
      EXPECT_EQ(NormalizeMusicGenre(" " + Lower(piece) + " "), GetGenreName(id)) << piece;
    }
    EXPECT_EQ(normalizer.Normalize(GetGenreName(id)), id) << id;
  }
  EXPECT_EQ(names, 776u);
  EXPECT_EQ(distinct.size(), 774u);  // two names are listed twice
  EXPECT_STREQ(kMusicGenreSynonyms.at(17), "");
}

TEST(MusicGenreTest, SimultaneousFirstUse) {
  // The normalizer is created here and not used before the threads start, so their first lookups
  // can coincide.
  MusicGenreNormalizer normalizer;
  std::vector<int> results(8, -1);
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Both vectors have their
    // full size already, so each thread writes only its own element and nothing is reallocated
    // meanwhile.
    threads.emplace_back([&, i] {
      results[i] = normalizer.Normalize("Bebop");
      answers[i] = NormalizeMusicGenre("Grunge");
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], 6) << i;
    EXPECT_EQ(answers[i], "Rock") << i;
  }
}

TEST(VideoGenreTest, MovieGenres) {
  // Unlike the music lookup, a text of blanks gives an empty string here. Spelling matters beyond
  // case: "film noir" and "neo-noir" are known, but "film-noir" is not.
  const TextCase cases[] = {
      {" Science Fiction", "Sci-Fi"},
      {"children", "Children "},  // with its trailing blank
      {"action", "Action"},
      {"GAME-SHOW", "Game-Show"},
      {"film noir", "Film-Noir"},
      {"neo-noir", "Film-Noir"},
      {"disaster", "Drama"},
      {"holiday", "Family"},
      {"suspense", "Thriller"},
      {"eastern", "Other"},
      {"erotic", "Other"},
      {"fan film", "Other"},
      {"road movie", "Other"},
      {"action and adventure", "Other"},  // a television key only
      {"film-noir", "Other"},
      {"sci-fi", "Other"},
      {"unknown", "Other"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeMovieGenre(c.input), c.expected) << "'" << c.input << "'";

  // The film vocabulary of kGenreNames under its own name, except two that
  // the film table spells differently.
  for (int id = 21; id <= 46; ++id) {
    std::string name = GetGenreName(id);
    // Ids 30 and 40 are "Film-Noir" and "Sci-Fi". Lowercased they become "film-noir" and "sci-fi",
    // which the film table lacks, so both end as "Other".
    std::string expected = (id == 30 || id == 40) ? "Other" : name;
    EXPECT_EQ(NormalizeMovieGenre(Lower(name)), expected) << name;
  }
  EXPECT_EQ(NormalizeMovieGenre("comedy"), "Comedy");
}

TEST(VideoGenreTest, TvGenres) {
  // Television has its own keys: "science-fiction" is known and "science fiction" is not, the
  // reverse of the film table. Likewise it takes "game show", where films take "game-show".
  const TextCase cases[] = {
      {"action", "Other"},  // no plain "action" for television
      {"Action and Adventure", "Action"},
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
      {"science fiction", "Other"},
      {"", ""},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeTvGenre(c.input), c.expected) << "'" << c.input << "'";

  // These are Action, Game-Show, Reality-TV, Sci-Fi and Talk-Show. Television reaches them through
  // other keys, such as "reality" for id 38, so their own lowercased names fall through to
  // "Other".
  const std::set<int> spelled_differently = {21, 31, 38, 40, 42};
  for (int id = 21; id <= 46; ++id) {
    std::string name = GetGenreName(id);
    std::string expected = spelled_differently.count(id) != 0 ? "Other" : name;
    EXPECT_EQ(NormalizeTvGenre(Lower(name)), expected) << name;
  }
  EXPECT_EQ(NormalizeTvGenre("comedy"), "Comedy");
}

// Kind 0 uses the film table, 1 television and 2 music. Any other kind tried here, 3 or -1,
// returns the text untouched, with its blanks and without the fallback to "Other".
TEST(VideoGenreTest, NormalizeGenreByKind) {
  const struct {
    int kind;
    std::string input;
    std::string expected;
  } cases[] = {
      {0, "science fiction", "Sci-Fi"},
      {1, "science-fiction", "Sci-Fi"},
      {2, "Britpop", "Pop"},
      {2, "  ", "  "},
      {3, "  Jazz ", "  Jazz "},
      {-1, "Drama", "Drama"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeGenre(c.kind, c.input), c.expected) << c.kind << " " << c.input;
}

}  // namespace
}  // namespace LURNA
