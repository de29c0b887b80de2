// The JSON classes against bare json-c on a transfer list of about 1 MB:
// parsing, printing, building and reading 2,000 records of 26 members. At the
// end the program prints, for every pair, how many times the classes' time
// bare json-c's time is.
//
//   json_bench [--benchmark_filter=...] [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "repetitions.h"

namespace {

// Size of the workload for both sides. The classes print one text of these records, and both
// parsers, both printers and both readers start from that same text. The build pair starts from
// nothing and makes the records anew in each iteration. Each operation is registered as a
// "classes" and a "json-c" benchmark, and RatioReporter joins the two by name once all have run.
constexpr int kRecords = 2000;

// Indexed with i % 5 and (i + 1) % 5, so it must keep five entries. Index 3 is "complete", which
// is why "done" carries a date just where i % 5 == 3: record 3 has status "complete", state
// "cancelled" and a date.
const char* const kStatus[] = {"pending", "uploading", "encoding", "complete", "cancelled"};

// One transfer-like record through the classes: ids, paths, sizes, status
// texts, dates.
LURNA::JsonObject MakeRecord(int i) {
  LURNA::JsonObject r;
  int64_t id = 100000 + i;
  // The episode number runs from 1 to 24 without zero padding: i = 0 gives S01E1, i = 23 gives
  // S01E24 and i = 24 gives S01E1 again.
  std::string name = "Show.S01E" + std::to_string(i % 24 + 1) + ".mkv";
  r.SetInt64("id", id);
  r.SetInt64("fileId", id * 7);
  r.SetInt64("mediaId", id * 3);
  r.SetInt("profile", i % 5 + 1);
  r.SetInt("account", 4711);
  r.SetString("machine", "m-" + std::to_string(1000 + i % 7));
  r.SetString("path", "/v/Show/" + name);
  r.SetString("name", name);
  r.SetString("ext", ".mkv");
  // The LL suffix is needed: from i = 1740 on, i * 1234567 exceeds a 32-bit int.
  r.SetInt64("size", 1400000000 + i * 1234567LL);
  // The same divisor, 1 to 4, is used for "progress", so the two agree. For i = 2 the size is
  // 1402469134, of which a third, 467489711, is uploaded, and progress is 33.33...
  r.SetInt64("uploaded", (1400000000 + i * 1234567LL) / (i % 4 + 1));
  r.SetDouble("progress", 100.0 / (i % 4 + 1));
  r.SetString("status", kStatus[i % 5]);
  r.SetString("state", kStatus[(i + 1) % 5]);
  r.SetString("error", i % 50 == 0 ? "S3 503" : "");
  // 10 + i % 50 stays within 10 to 59, so the minutes are valid and need no padding.
  r.SetString("created", "2024-03-01T10:" + std::to_string(10 + i % 50) + ":00Z");
  r.SetString("updated", "2024-03-02T11:" + std::to_string(10 + i % 50) + ":30Z");
  r.SetString("started", "2024-03-02T11:00:00Z");
  r.SetString("done", i % 5 == 3 ? "2024-03-02T12:00:00Z" : "");
  r.SetString("bucket", "lu-eu");
  r.SetString("key", "u/" + std::to_string(id) + ".mkv");
  r.SetString("mime", "video/mkv");
  r.SetString("provider", "default");
  r.SetInt("retries", i % 3);
  r.SetBool("isMusic", false);
  r.SetString("luhash", "9F86D081");
  return r;
}

const std::string& RecordsText() {
  // Built on the first call and kept until the program ends, so the references that the benchmarks
  // hold stay valid and later calls cost next to nothing.
  static const std::string text = [] {
    LURNA::JsonArray records;
    for (int i = 0; i < kRecords; ++i) records.Add(MakeRecord(i));
    return records.ToJsonString();
  }();
  return text;
}

// Parsing.

void ParseWrapper(benchmark::State& state) {
  const std::string& text = RecordsText();
  for (auto _ : state) {
    // Constructed inside the loop, so that each iteration also pays for destroying the array, as
    // the json-c side pays for json_object_put.
    LURNA::JsonArray records{LURNA::Json(text)};
    benchmark::DoNotOptimize(records.Size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ParseJsonC(benchmark::State& state) {
  const std::string& text = RecordsText();
  for (auto _ : state) {
    // The caller owns the one reference returned here; dropping it at the end of the iteration
    // frees the whole tree, which would otherwise pile up with each pass.
    json_object* records = json_tokener_parse(text.c_str());
    benchmark::DoNotOptimize(json_object_array_length(records));
    json_object_put(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Printing.

void PrintWrapper(benchmark::State& state) {
  // Parsed before the loop, so that the timing covers printing alone.
  LURNA::JsonArray records{LURNA::Json(RecordsText())};
  for (auto _ : state) {
    std::string text = records.ToJsonString();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RecordsText().size()));
}

void PrintJsonC(benchmark::State& state) {
  json_object* records = json_tokener_parse(RecordsText().c_str());
  for (auto _ : state) {
    size_t length = 0;
    // The text belongs to the records object and is not freed here. The classes return a
    // std::string of their own in each iteration, and that cost is part of what is compared.
    const char* text = json_object_to_json_string_length(records, JSON_C_TO_STRING_SPACED, &length);
    benchmark::DoNotOptimize(text);
  }
  json_object_put(records);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RecordsText().size()));
}

// Parsing and printing: an answer read and passed on.

void ParsePrintWrapper(benchmark::State& state) {
  const std::string& text = RecordsText();
  for (auto _ : state) {
    LURNA::JsonArray records{LURNA::Json(text)};
    std::string out = records.ToJsonString();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ParsePrintJsonC(benchmark::State& state) {
  const std::string& text = RecordsText();
  for (auto _ : state) {
    json_object* records = json_tokener_parse(text.c_str());
    // Points into memory owned by records, so it must be used before json_object_put below.
    const char* out = json_object_to_json_string_ext(records, JSON_C_TO_STRING_SPACED);
    benchmark::DoNotOptimize(out);
    json_object_put(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Building the list member by member.

void BuildWrapper(benchmark::State& state) {
  for (auto _ : state) {
    LURNA::JsonArray records;
    for (int i = 0; i < kRecords; ++i) records.Add(MakeRecord(i));
    benchmark::DoNotOptimize(records.Size());
  }
}

// Adds a string member. The length is passed explicitly, the bytes are copied into the new json-c
// string, and r takes ownership of that string.
void AddString(json_object* r, const char* key, const std::string& value) {
  json_object_object_add(r, key, json_object_new_string_len(value.data(), static_cast<int>(value.size())));
}

// Repeats MakeRecord member by member, with the same names, values and order. A change to one must
// be made in the other too, or the two build benchmarks no longer do the same work.
void BuildJsonC(benchmark::State& state) {
  for (auto _ : state) {
    json_object* records = json_object_new_array();
    for (int i = 0; i < kRecords; ++i) {
      json_object* r = json_object_new_object();
      int64_t id = 100000 + i;
      std::string name = "Show.S01E" + std::to_string(i % 24 + 1) + ".mkv";
      json_object_object_add(r, "id", json_object_new_int64(id));
      json_object_object_add(r, "fileId", json_object_new_int64(id * 7));
      json_object_object_add(r, "mediaId", json_object_new_int64(id * 3));
      json_object_object_add(r, "profile", json_object_new_int(i % 5 + 1));
      json_object_object_add(r, "account", json_object_new_int(4711));
      AddString(r, "machine", "m-" + std::to_string(1000 + i % 7));
      AddString(r, "path", "/v/Show/" + name);
      AddString(r, "name", name);
      AddString(r, "ext", ".mkv");
      json_object_object_add(r, "size", json_object_new_int64(1400000000 + i * 1234567LL));
      json_object_object_add(r, "uploaded", json_object_new_int64((1400000000 + i * 1234567LL) / (i % 4 + 1)));
      json_object_object_add(r, "progress", json_object_new_double(100.0 / (i % 4 + 1)));
      AddString(r, "status", kStatus[i % 5]);
      AddString(r, "state", kStatus[(i + 1) % 5]);
      AddString(r, "error", i % 50 == 0 ? "S3 503" : "");
      AddString(r, "created", "2024-03-01T10:" + std::to_string(10 + i % 50) + ":00Z");
      AddString(r, "updated", "2024-03-02T11:" + std::to_string(10 + i % 50) + ":30Z");
      AddString(r, "started", "2024-03-02T11:00:00Z");
      AddString(r, "done", i % 5 == 3 ? "2024-03-02T12:00:00Z" : "");
      AddString(r, "bucket", "lu-eu");
      AddString(r, "key", "u/" + std::to_string(id) + ".mkv");
      AddString(r, "mime", "video/mkv");
      AddString(r, "provider", "default");
      json_object_object_add(r, "retries", json_object_new_int(i % 3));
      json_object_object_add(r, "isMusic", json_object_new_boolean(0));
      AddString(r, "luhash", "9F86D081");
      // Hands the record over to the array, so the single json_object_put after the loop frees all
      // the records with their members.
      json_object_array_add(records, r);
    }
    benchmark::DoNotOptimize(json_object_array_length(records));
    json_object_put(records);
  }
}

// Reading a few members of every record, as the upload checker does.

void ReadWrapper(benchmark::State& state) {
  LURNA::JsonArray records{LURNA::Json(RecordsText())};
  for (auto _ : state) {
    int64_t total = 0;
    // One object is reused for all records rather than made anew for each.
    LURNA::JsonObject r;
    const unsigned n = records.Size();
    for (unsigned i = 0; i < n; ++i) {
      if (!records.GetObject(i, r)) continue;
      int64_t id = 0, size = 0;
      std::string status, path;
      r.GetInt64("id", id);
      r.GetInt64("size", size);
      r.GetString("status", status);
      r.GetString("path", path);
      // Folds every value read into one sum, which is handed to DoNotOptimize so that the reads
      // cannot be dropped as unused.
      total += id + size + static_cast<int64_t>(status.size() + path.size());
    }
    benchmark::DoNotOptimize(total);
  }
}

void ReadJsonC(benchmark::State& state) {
  json_object* records = json_tokener_parse(RecordsText().c_str());
  for (auto _ : state) {
    int64_t total = 0;
    size_t n = json_object_array_length(records);
    for (size_t i = 0; i < n; ++i) {
      // A borrowed pointer, as is v below: both stay owned by records and must not be released
      // here.
      json_object* r = json_object_array_get_idx(records, i);
      json_object* v = nullptr;
      int64_t id = 0, size = 0;
      std::string status, path;
      if (json_object_object_get_ex(r, "id", &v)) id = json_object_get_int64(v);
      if (json_object_object_get_ex(r, "size", &v)) size = json_object_get_int64(v);
      // The assignment copies the text into a std::string, so that this side too ends up with
      // strings of its own.
      if (json_object_object_get_ex(r, "status", &v)) status = json_object_get_string(v);
      if (json_object_object_get_ex(r, "path", &v)) path = json_object_get_string(v);
      total += id + size + static_cast<int64_t>(status.size() + path.size());
    }
    benchmark::DoNotOptimize(total);
  }
  json_object_put(records);
}

// Prints, after the table, how many times the classes' time bare json-c's
// time is, for the fastest and the median repetitions.
class RatioReporter : public lusync_bench::TimesReporter {
 public:
  // The base class goes first, so that the ratios follow its table. A ratio above 1 means the
  // classes are slower: 6 ms against 4 ms prints 1.50x.
  void Finalize() override {
    TimesReporter::Finalize();
    std::printf("\n%-12s %10s %10s %7s   %10s %10s %7s\n", "ms/iter", "classes", "json-c", "ratio", "median", "median",
                "ratio");
    // These names, with the suffixes added below, must match those registered in main; a pair
    // lacking either side is skipped without a message.
    for (const char* op : {"ParsePrint", "Parse", "Print", "Build", "Read"}) {
      const std::vector<double>* ours = Times(std::string(op) + "/classes");
      const std::vector<double>* bare = Times(std::string(op) + "/json-c");
      if (ours == nullptr || bare == nullptr) continue;
      double ours_min = lusync_bench::Min(*ours), bare_min = lusync_bench::Min(*bare);
      double ours_median = lusync_bench::Median(*ours), bare_median = lusync_bench::Median(*bare);
      std::printf("%-12s %10.3f %10.3f %6.2fx   %10.3f %10.3f %6.2fx\n", op, ours_min, bare_min, ours_min / bare_min,
                  ours_median, bare_median, ours_median / bare_median);
    }
    std::printf("(fastest and median of the repetitions; %zu bytes of text, %d records)\n", RecordsText().size(),
                kRecords);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Both sides print doubles in the same configured form.
  (void)RecordsText();
  // The text was made just above, so no benchmark's first use of it includes building it. Each row
  // holds the two sides of one operation, under names that differ only after the slash.
  struct {
    const char* name;
    void (*fn)(benchmark::State&);
  } benchmarks[] = {
      {"ParsePrint/classes", ParsePrintWrapper}, {"ParsePrint/json-c", ParsePrintJsonC},
      {"Parse/classes", ParseWrapper},           {"Parse/json-c", ParseJsonC},
      {"Print/classes", PrintWrapper},           {"Print/json-c", PrintJsonC},
      {"Build/classes", BuildWrapper},           {"Build/json-c", BuildJsonC},
      {"Read/classes", ReadWrapper},             {"Read/json-c", ReadJsonC},
  };
  // The unit agrees with the "ms/iter" heading of the ratio table.
  for (const auto& b : benchmarks) benchmark::RegisterBenchmark(b.name, b.fn)->Unit(benchmark::kMillisecond);
  RatioReporter reporter;
  return lusync_bench::RunInterleaved(std::vector<char*>(argv, argv + argc), 5, reporter);
}
