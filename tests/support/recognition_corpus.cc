/*
 * Measures how well a pattern manager reads media paths, and builds the long repetitive paths that
 * strain it. Corpus rows are read from a tab-separated file, each path is put through the manager,
 * and the answer is compared field by field with the expected one into per-field counts and a list
 * of failures. The field order of the enum ties it together: it indexes the file's columns, the
 * answers, the counts and the printed names alike.
 */
#include "support/recognition_corpus.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/json.h"
#include "library/pattern_manager.h"

namespace LURNA::test {
namespace {

std::string Member(const JsonObject& object, const std::string& key) {
  return object.GetType(key) == JsonType::kString ? object[key].AsString() : "";
}

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Works on the text, so digits of any length compare without overflow: "007" becomes "7", "000"
// becomes "0".
std::string WithoutLeadingZeros(const std::string& digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

std::string Joined(const RecognitionAnswer& answer) {
  std::string text;
  for (int field = 0; field < kFieldCount; ++field) text += (field == 0 ? "" : " | ") + answer[field];
  return text;
}

}  // namespace

const char* FieldName(int field) {
  static const char* const kNames[kFieldCount] = {"type", "title", "year", "season", "episode"};
  return field >= 0 && field < kFieldCount ? kNames[field] : "";
}

std::string RecognitionCorpusPath() { return std::string(LUSYNC_SOURCE_DIR) + "/tests/data/recognition/corpus.tsv"; }

std::string AdversarialTokensPath() {
  return std::string(LUSYNC_SOURCE_DIR) + "/tests/data/recognition/adversarial_tokens.tsv";
}

namespace {

// `token` repeated while the result stays within `bytes`, without separators
// at its start.
std::string Repeat(const std::string& token, size_t bytes) {
  std::string text;
  while (text.size() + token.size() <= bytes) text += token;
  // The cut comes after the repeating, so the result can fall short of the limit: " ab" fills 255
  // bytes with 85 copies and leaves 254. A text of separators alone stays whole.
  const size_t start = text.find_first_not_of(" ._-");
  return start == std::string::npos ? text : text.substr(start);
}

}  // namespace

std::vector<AdversarialPath> ReadAdversarialPaths(const std::string& tokens_path) {
  constexpr size_t kNameBytes = 255;
  const std::string ending = "!.mkv";
  std::vector<AdversarialPath> paths;
  std::ifstream file(tokens_path);
  std::string line;
  while (std::getline(file, line)) {
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    const std::string token = line.substr(tab + 1);
    const std::string folder = Repeat(token, kNameBytes);
    // The ending's 5 bytes are set aside first, so the whole name stays within 255: "[(" repeats
    // 125 times to 250 bytes.
    const std::string name = Repeat(token, kNameBytes - ending.size()) + ending;
    // Empty when the token alone is longer than 255 bytes; such a line gives no paths.
    if (folder.empty()) continue;
    for (int folders : {1, 3}) {
      std::string path;
      for (int i = 0; i < folders; ++i) path += "/" + folder;
      paths.push_back({line.substr(0, tab), path + "/" + name});
    }
  }
  return paths;
}

std::vector<CorpusRow> ReadRecognitionCorpus(const std::string& path) {
  std::vector<CorpusRow> rows;
  std::ifstream file(path);
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (number == 1 || line.empty()) continue;
    std::vector<std::string> columns;
    std::stringstream stream(line);
    // getline yields no column for an empty last one, so a row whose episode is blank comes out
    // short; the padding below keeps the column indexing in range.
    for (std::string column; std::getline(stream, column, '\t');) columns.push_back(column);
    while (columns.size() < 1 + kFieldCount) columns.emplace_back();
    CorpusRow row;
    // The line's number in the file, header and blank lines counted, so that a reported failure
    // can be found there.
    row.line = number;
    row.path = columns[0];
    for (int field = 0; field < kFieldCount; ++field) row.expected[field] = columns[1 + field];
    rows.push_back(std::move(row));
  }
  return rows;
}

RecognitionAnswer Recognize(const PatternManager& manager, const std::string& path) {
  JsonObject out;
  // No match gives five empty fields, which still score as right wherever the corpus expects "".
  if (!manager.Match(path, out, false)) return {};
  const std::string type = Member(out, "type");
  return {type, Member(out, type == "tv" ? "series" : "title"), Member(out, "year"), Member(out, "season"),
          Member(out, "episode")};
}

bool SameAnswer(int field, const std::string& expected, const std::string& got) {
  // "05" and "5" agree as a season, but a title such as "007" must match exactly. An empty text is
  // not a number, so "" never equals "0".
  if (field != kTitleField && field != kTypeField && IsNumber(expected) && IsNumber(got)) {
    return WithoutLeadingZeros(expected) == WithoutLeadingZeros(got);
  }
  return expected == got;
}

std::string RecognitionScore::Summary() const {
  std::string text;
  for (int field = 0; field < kFieldCount; ++field) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%s %.1f%%", field == 0 ? "" : "  ", FieldName(field), Accuracy(field));
    text += part;
  }
  return text + "  (" + std::to_string(rows) + " paths)";
}

RecognitionScore ScoreRecognition(const PatternManager& manager, const std::vector<CorpusRow>& rows) {
  RecognitionScore score;
  for (const CorpusRow& row : rows) {
    const RecognitionAnswer got = Recognize(manager, row.path);
    bool all_right = true;
    for (int field = 0; field < kFieldCount; ++field) {
      if (SameAnswer(field, row.expected[field], got[field])) {
        ++score.right[field];
      } else {
        all_right = false;
      }
    }
    ++score.rows;
    // A row is listed once however many of its fields are wrong, while `right` counts each field
    // by itself.
    if (!all_right) {
      score.failures.push_back("line " + std::to_string(row.line) + ": " + row.path + "\n    want " +
                               Joined(row.expected) + "\n    got  " + Joined(got));
    }
  }
  return score;
}

}  // namespace LURNA::test
