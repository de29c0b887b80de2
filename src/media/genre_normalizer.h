#pragma once

#include <map>
#include <mutex>
#include <string>

namespace LURNA {

// Maps a free genre text onto a genre id of kGenreNames.
class GenreNormalizer {
 public:
  GenreNormalizer() = default;
  virtual ~GenreNormalizer() = default;
  GenreNormalizer(const GenreNormalizer&) = delete;
  GenreNormalizer& operator=(const GenreNormalizer&) = delete;

  [[nodiscard]] virtual int Normalize(const std::string& text) = 0;
};

// Recognises the music genre names and their sub-genre synonyms, ignoring
// case and surrounding blanks. Thread-safe: the table is built on the first
// Normalize, under the same mutex as every lookup.
class MusicGenreNormalizer final : public GenreNormalizer {
 public:
  MusicGenreNormalizer() = default;
  ~MusicGenreNormalizer() override = default;

  // 0 for a text that is empty after trimming, the music genre id (1-20) of
  // a recognised text, 46 for any other text.
  [[nodiscard]] int Normalize(const std::string& text) override;

 private:
  // REQUIRES: mutex_ held.
  void BuildTable();

  std::mutex mutex_;
  bool built_ = false;               // guarded by mutex_
  std::map<std::string, int> table_;  // guarded by mutex_; lower-case name to id
};

// The canonical music genre name of `text`, or "Other"; `text` unchanged
// when it is empty after trimming. Thread-safe.
[[nodiscard]] std::string NormalizeMusicGenre(const std::string& text);

// The canonical film or television genre name of `text`, "Other" for an
// unknown text, "" for a text that is empty after trimming. Thread-safe.
[[nodiscard]] std::string NormalizeMovieGenre(const std::string& text);
[[nodiscard]] std::string NormalizeTvGenre(const std::string& text);

// By media kind (0 film, 1 television, 2 music); `text` unchanged for any
// other kind.
[[nodiscard]] std::string NormalizeGenre(int kind, const std::string& text);

}  // namespace LURNA
