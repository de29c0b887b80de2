// The accuracy of the installed pattern files on any name set in the shape of
// tests/data/recognition/corpus.tsv: for each file on the command line, the
// share of paths whose answer is right per field and in all fields, by
// expected type, then the misses grouped by what went wrong.
//
//   recognition_report [--no-misses] corpus.tsv...
//
// Exit status 0 when every file was read, 2 otherwise.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "library/pattern_manager.h"
#include "support/recognition_corpus.h"

namespace {

using LURNA::test::CorpusRow;
using LURNA::test::RecognitionAnswer;

// Counts behind one line of the printed table. Report raises two of them for each path, the one
// for its expected type and the overall one. Since all_right grows only when no field was wrong,
// it stays at or below each right[field], which stays at or below rows.
struct Tally {
  int rows = 0;
  int right[LURNA::test::kFieldCount] = {};
  int all_right = 0;
};

// Points into the row vector that Report holds, so a Miss is valid only while that vector lives
// and isn't resized. The answer is held by value.
struct Miss {
  const CorpusRow* row;
  RecognitionAnswer got;
};

// An empty field still gets its separator, so the want and got lines keep their fields in the same
// positions.
std::string Joined(const RecognitionAnswer& answer) {
  std::string text;
  for (int field = 0; field < LURNA::test::kFieldCount; ++field) text += (field == 0 ? "" : " | ") + answer[field];
  return text;
}

// "tv read as movie", "movie: title+year", "no answer".
std::string KindOfMiss(const RecognitionAnswer& want, const RecognitionAnswer& got) {
  // The type is judged before the other fields, so each miss falls into exactly one group: an
  // empty type is no answer, a different type hides any further differences, and only paths with
  // the right type are grouped by field.
  if (got[LURNA::test::kTypeField].empty()) return want[LURNA::test::kTypeField] + ": no answer";
  if (want[LURNA::test::kTypeField] != got[LURNA::test::kTypeField]) {
    return want[LURNA::test::kTypeField] + " read as " + got[LURNA::test::kTypeField];
  }
  // If title and year both differ on a movie, this builds "title+year", the plus sign coming only
  // before the second name. The comparison is the one Report scores with, so the names agree with
  // the percentages.
  std::string fields;
  for (int field = LURNA::test::kTitleField; field < LURNA::test::kFieldCount; ++field) {
    if (!LURNA::test::SameAnswer(field, want[field], got[field])) {
      fields += (fields.empty() ? "" : "+") + std::string(LURNA::test::FieldName(field));
    }
  }
  return want[LURNA::test::kTypeField] + ": " + fields;
}

void PrintTally(const char* label, const Tally& tally) {
  std::printf("%-7s %6d", label, tally.rows);
  for (int field = 0; field < LURNA::test::kFieldCount; ++field) {
    // An empty tally prints 0.0% instead of dividing by zero. The 100.0 makes the division
    // floating: 3 right of 4 rows gives 75.0%, where integers would lose the fraction.
    std::printf(" %7.1f%%", tally.rows == 0 ? 0.0 : 100.0 * tally.right[field] / tally.rows);
  }
  std::printf(" %7.1f%%\n", tally.rows == 0 ? 0.0 : 100.0 * tally.all_right / tally.rows);
}

// False means that no row came back, which covers a file without rows as well as one that can't be
// read. Wrong answers don't make it false.
bool Report(const LURNA::PatternManager& manager, const char* path, bool list_misses) {
  const std::vector<CorpusRow> rows = LURNA::test::ReadRecognitionCorpus(path);
  if (rows.empty()) {
    std::fprintf(stderr, "%s: no rows read\n", path);
    return false;
  }
  std::map<std::string, Tally> by_type;  // "movie", "tv"
  Tally all;
  // Keyed by the text from KindOfMiss, so equal kinds gather in one list and print in alphabetical
  // order.
  std::map<std::string, std::vector<Miss>> misses;
  for (const CorpusRow& row : rows) {
    const RecognitionAnswer got = LURNA::test::Recognize(manager, row.path);
    Tally& tally = by_type[row.expected[LURNA::test::kTypeField]];
    bool all_fields = true;
    for (Tally* t : {&tally, &all}) ++t->rows;
    for (int field = 0; field < LURNA::test::kFieldCount; ++field) {
      const bool right = LURNA::test::SameAnswer(field, row.expected[field], got[field]);
      // right is worked out before this line, so the remaining fields are still compared and
      // counted after a wrong one.
      all_fields = all_fields && right;
      for (Tally* t : {&tally, &all}) t->right[field] += right ? 1 : 0;
    }
    for (Tally* t : {&tally, &all}) t->all_right += all_fields ? 1 : 0;
    if (!all_fields) misses[KindOfMiss(row.expected, got)].push_back({&row, got});
  }

  std::printf("== %s: %zu paths\n%-7s %6s", path, rows.size(), "", "paths");
  for (int field = 0; field < LURNA::test::kFieldCount; ++field) std::printf(" %8s", LURNA::test::FieldName(field));
  std::printf(" %8s\n", "all");
  for (const auto& [type, tally] : by_type) PrintTally(type.c_str(), tally);
  PrintTally("all", all);
  std::printf("misses by kind:\n");
  for (const auto& [kind, list] : misses) std::printf("  %5zu  %s\n", list.size(), kind.c_str());
  // Leaving out the misses drops only the path listing; the counts by kind are already printed.
  if (!list_misses) return true;
  for (const auto& [kind, list] : misses) {
    std::printf("-- %s (%zu)\n", kind.c_str(), list.size());
    for (const Miss& miss : list) {
      std::printf("  line %d: %s\n      want %s\n      got  %s\n", miss.row->line, miss.row->path.c_str(),
                  Joined(miss.row->expected).c_str(), Joined(miss.got).c_str());
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool list_misses = true;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-misses") == 0) {
      // Files are only collected in this loop, so the flag holds for all of them wherever it
      // stands on the command line.
      list_misses = false;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: %s [--no-misses] corpus.tsv...\n", argv[0]);
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  // The null entry stands for the default corpus; the loop below turns it into
  // RecognitionCorpusPath().
  if (files.empty()) files.push_back(nullptr);
  LURNA::PatternManager& manager = LURNA::PatternManager::GetInstance();
  manager.Init();  // the pattern files beside this program
  bool all_read = true;
  for (const char* file : files) {
    const std::string path = file ? file : LURNA::test::RecognitionCorpusPath();
    // Report stands to the left of && so that the files after a failed one are still reported.
    all_read = Report(manager, path.c_str(), list_misses) && all_read;
  }
  return all_read ? 0 : 2;
}
