#pragma once

#include <array>
#include <string>
#include <vector>

namespace LURNA {
class PatternManager;
}

namespace LURNA::test {

// The recognition corpus (tests/data/recognition/corpus.tsv): paths with the
// answers a person reads from them, and the score of the pattern manager on it.

// The answer columns, in corpus order.
enum RecognitionField { kTypeField, kTitleField, kYearField, kSeasonField, kEpisodeField, kFieldCount };
using RecognitionAnswer = std::array<std::string, kFieldCount>;

struct CorpusRow {
  int line = 0;
  std::string path;
  RecognitionAnswer expected;
};

[[nodiscard]] const char* FieldName(int field);
// The corpus of the source tree.
[[nodiscard]] std::string RecognitionCorpusPath();
// Every row after the header; empty when the file cannot be read.
[[nodiscard]] std::vector<CorpusRow> ReadRecognitionCorpus(const std::string& path);
// The manager's answer for `path` in corpus form: "type", then "series" for
// tv or "title" otherwise, "year", "season", "episode"; "" for what is absent.
[[nodiscard]] RecognitionAnswer Recognize(const PatternManager& manager, const std::string& path);
// Numbers compare as numbers, everything else as exact text.
[[nodiscard]] bool SameAnswer(int field, const std::string& expected, const std::string& got);

struct RecognitionScore {
  int rows = 0;
  std::array<int, kFieldCount> right{};
  std::vector<std::string> failures;  // one line per row with a wrong field

  [[nodiscard]] double Accuracy(int field) const { return rows == 0 ? 0.0 : 100.0 * right[field] / rows; }
  // "type 100.0%  title 98.5% ..." on one line.
  [[nodiscard]] std::string Summary() const;
};

// The adversarial set: for every token that a repeated group of a pattern
// file accepts (tests/data/recognition/adversarial_tokens.tsv, written by
// make_patterns.py), the token repeated to fill a 255-byte file name that
// ends in a character no pattern accepts there ("!.mkv"), under one and under
// three folders of the same repetition, each 255 bytes.
struct AdversarialPath {
  std::string file;  // "movies.patterns" or "tv.patterns": whose token it is
  std::string path;
};
[[nodiscard]] std::string AdversarialTokensPath();
// Empty when the file cannot be read.
[[nodiscard]] std::vector<AdversarialPath> ReadAdversarialPaths(const std::string& tokens_path);

[[nodiscard]] RecognitionScore ScoreRecognition(const PatternManager& manager, const std::vector<CorpusRow>& rows);

}  // namespace LURNA::test
