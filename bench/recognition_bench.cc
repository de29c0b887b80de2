// Recognition of video paths through the pattern manager with the installed
// pattern files: paths per second over the recognition corpus (both machines,
// on one thread and on four threads sharing the manager), and the share of
// right answers per field.
//
//   recognition_bench [--benchmark_filter=...] [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/json.h"
#include "library/pattern_manager.h"
#include "support/recognition_corpus.h"

namespace {

using LURNA::PatternManager;

// The installed files beside this program, loaded once.
PatternManager& Manager() {
  static PatternManager& manager = [] () -> PatternManager& {
    PatternManager& instance = PatternManager::GetInstance();
    instance.Init();
    return instance;
  }();
  return manager;
}

const std::vector<LURNA::test::CorpusRow>& Corpus() {
  static const std::vector<LURNA::test::CorpusRow> rows = [] {
    auto read = LURNA::test::ReadRecognitionCorpus(LURNA::test::RecognitionCorpusPath());
    if (read.empty()) {
      std::fprintf(stderr, "cannot read %s\n", LURNA::test::RecognitionCorpusPath().c_str());
      std::exit(1);
    }
    return read;
  }();
  return rows;
}

// One path per iteration, each thread starting at another place in the corpus.
void BM_MatchPath(benchmark::State& state) {
  const PatternManager& manager = Manager();
  const auto& rows = Corpus();
  size_t next = static_cast<size_t>(state.thread_index()) * rows.size() / 4;
  for (auto _ : state) {
    LURNA::JsonObject out;
    benchmark::DoNotOptimize(manager.Match(rows[next % rows.size()].path, out, false));
    ++next;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchPath)->Threads(1)->Threads(4)->UseRealTime();

// The whole corpus once per iteration, scored; the counters are percentages.
void BM_ScoreCorpus(benchmark::State& state) {
  const PatternManager& manager = Manager();
  const auto& rows = Corpus();
  LURNA::test::RecognitionScore score;
  for (auto _ : state) score = LURNA::test::ScoreRecognition(manager, rows);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
  for (int field = 0; field < LURNA::test::kFieldCount; ++field) {
    state.counters[LURNA::test::FieldName(field)] = score.Accuracy(field);
  }
}
BENCHMARK(BM_ScoreCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
