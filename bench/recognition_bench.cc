// Recognition of video paths through the pattern manager with the installed
// pattern files: paths per second over the recognition corpus (both machines,
// on one thread and on four threads sharing the manager), and the share of
// right answers per field; and the slowest path of the adversarial set per
// pattern file (each token a repeated group accepts, filling 255-byte names;
// the goal is 10 ms a path).
//
//   recognition_bench [--benchmark_filter=...] [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// The weight of the pattern that takes longest on `path`.
int SlowestPattern(const LURNA::PatternMachine& machine, const std::string& path) {
  std::string text = path;
  for (const auto& normalizer : machine.normalizers()) text = normalizer.Normalize(text);
  int weight = 0;
  double slowest = -1;
  for (const auto& pattern : machine.patterns()) {
    LURNA::JsonObject out;
    const auto start = std::chrono::steady_clock::now();
    pattern.Match(text, out, false);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > slowest) {
      slowest = ms;
      weight = pattern.weight();
    }
  }
  return weight;
}

// Every adversarial path once per iteration through one pattern file's
// machine (0: movies, 1: tv); the counters give the slowest path in ms and
// the expressions that ran out of steps, the label the slowest path's token.
void BM_AdversarialWorstPath(benchmark::State& state) {
  static const std::vector<LURNA::test::AdversarialPath> paths =
      LURNA::test::ReadAdversarialPaths(LURNA::test::AdversarialTokensPath());
  if (paths.empty()) {
    state.SkipWithError("cannot read the adversarial tokens");
    return;
  }
  const PatternManager& manager = Manager();
  const auto machine = state.range(0) == 0 ? manager.GetMovieMachine() : manager.GetTvMachine();
  double worst_ms = 0;
  std::string worst;
  int exhausted = 0;
  for (auto _ : state) {
    for (const auto& adversarial : paths) {
      LURNA::PatternMachine::MatchControl control;
      LURNA::JsonObject out;
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(machine->Match(adversarial.path, out, false, control));
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      exhausted += control.exhausted;
      if (ms > worst_ms) {
        worst_ms = ms;
        const size_t folders = static_cast<size_t>(std::count(adversarial.path.begin(), adversarial.path.end(), '/'));
        worst = adversarial.path.substr(adversarial.path.rfind('/') + 1, 24) + "... under " +
                std::to_string(folders - 1) + " folder(s), slowest pattern " +
                std::to_string(SlowestPattern(*machine, adversarial.path));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
  state.counters["worst_ms"] = worst_ms;
  state.counters["exhausted"] = exhausted;
  state.SetLabel(worst);
}
BENCHMARK(BM_AdversarialWorstPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
