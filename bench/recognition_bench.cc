// Recognition of video paths through the pattern manager with the installed
// pattern files: paths per second over the recognition corpus (both machines,
// on one thread and on four threads sharing the manager), and the share of
// right answers per field; and the slowest path of each adversarial set
// (each token a repeated group accepts, filling 255-byte names; seeded random
// mixtures), as the highest of the paths' median times (the goal is 10 ms a
// path), with the expression that cost most there.
//
//   recognition_bench [--benchmark_filter=...] [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "library/pattern_manager.h"
#include "repetitions.h"
#include "support/random_names.h"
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

// The median of `runs` timings of `work`, in ms.
template <typename Work>
double MedianMs(int runs, Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return lusync_bench::Median(times);
}

// The expression of `machine` that takes longest on `path`, as the machine
// meets them (global normalisers, then each pattern's normalisers and its
// search, down to the winner): "normaliser 3", "pattern 75 normaliser 1",
// "pattern 75", with its median time.
std::string CostliestExpression(const LURNA::PatternMachine& machine, const std::string& path, int runs) {
  std::string costliest;
  double most = -1;
  auto consider = [&](const std::string& name, double ms) {
    if (ms > most) {
      most = ms;
      costliest = name;
    }
  };
  std::string text = path;
  int index = 0;
  for (const auto& normalizer : machine.normalizers()) {
    std::string next;
    consider("normaliser " + std::to_string(index++), MedianMs(runs, [&] { next = normalizer.Normalize(text); }));
    text = std::move(next);
  }
  for (auto it = machine.patterns().rbegin(); it != machine.patterns().rend(); ++it) {
    const std::string name = "pattern " + std::to_string(it->weight());
    std::string input = text;
    index = 0;
    for (const auto& normalizer : it->normalizers()) {
      std::string next;
      consider(name + " normaliser " + std::to_string(index++),
               MedianMs(runs, [&] { next = normalizer.Normalize(input); }));
      input = std::move(next);
    }
    bool won = false;
    consider(name, MedianMs(runs, [&] {
               LURNA::JsonObject out;
               won = it->Match(text, out, false);
             }));
    if (won) break;
  }
  char ms[32];
  std::snprintf(ms, sizeof ms, " (%.2f ms)", most);
  return costliest + ms;
}

// Each path of a set through both machines, as the library recognises it,
// `kRuns` times over (the whole set once per run, so that a burst of other
// load spreads over many paths); a path's time is its median. Counters: the
// slowest path's median (worst_ms), the 99th percentile, the paths whose
// median is 10 ms or more, and the expressions that ran out of steps in one
// pass over the set; the label names the slowest path and its costliest
// expression.
// Set 0: the generator's tokens; set 1: the random mixtures.
void BM_WorstPath(benchmark::State& state) {
  constexpr int kRuns = 5;
  static const std::vector<std::string> tokens = [] {
    std::vector<std::string> paths;
    for (auto& adversarial : LURNA::test::ReadAdversarialPaths(LURNA::test::AdversarialTokensPath())) {
      paths.push_back(std::move(adversarial.path));
    }
    return paths;
  }();
  static const std::vector<std::string> random =
      LURNA::test::RandomPaths(LURNA::test::kRandomPathSeed, LURNA::test::kRandomPathCount);
  const std::vector<std::string>& paths = state.range(0) == 0 ? tokens : random;
  if (paths.empty()) {
    state.SkipWithError("cannot read the adversarial tokens");
    return;
  }
  const PatternManager& manager = Manager();
  std::vector<std::vector<double>> times(paths.size());
  int exhausted = 0;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      for (size_t i = 0; i < paths.size(); ++i) {
        LURNA::PatternMachine::MatchControl control;
        LURNA::JsonObject out;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(manager.Match(paths[i], out, false, control));
        times[i].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        exhausted += control.exhausted;
      }
    }
  }
  std::vector<double> medians;
  for (const auto& path_times : times) medians.push_back(lusync_bench::Median(path_times));
  std::vector<size_t> slowest(paths.size());
  std::iota(slowest.begin(), slowest.end(), size_t{0});
  std::sort(slowest.begin(), slowest.end(), [&](size_t a, size_t b) { return medians[a] > medians[b]; });
  // The ten slowest paths on standard error, to find what costs.
  std::string costliest;
  for (size_t rank = 0; rank < std::min<size_t>(10, slowest.size()); ++rank) {
    const std::string& path = paths[slowest[rank]];
    const std::string expressions = "movies: " + CostliestExpression(*manager.GetMovieMachine(), path, kRuns) +
                                    ", tv: " + CostliestExpression(*manager.GetTvMachine(), path, kRuns);
    std::fprintf(stderr, "%8.2f ms  %s\n            %s\n", medians[slowest[rank]],
                 LURNA::test::PrintablePath(path, 100).c_str(), expressions.c_str());
    if (rank == 0) costliest = expressions;
  }
  const size_t worst = slowest.front();

  state.SetItemsProcessed(state.iterations() * kRuns * static_cast<int64_t>(paths.size()));
  state.counters["paths"] = static_cast<double>(paths.size());
  state.counters["worst_ms"] = medians[worst];
  state.counters["p99_ms"] = medians[slowest[slowest.size() / 100]];
  state.counters["over_10ms"] =
      static_cast<double>(std::count_if(medians.begin(), medians.end(), [](double ms) { return ms >= 10; }));
  state.counters["exhausted"] = static_cast<double>(exhausted) / kRuns;
  state.SetLabel(LURNA::test::PrintablePath(paths[worst]) + "; " + costliest);
}
BENCHMARK(BM_WorstPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
