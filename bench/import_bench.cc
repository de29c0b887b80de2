// How fast media files are recorded, side by side with the floor: a program
// of its own that, for a fresh tree of files, reads each file's two 64 KiB
// blocks, sums them and inserts one row per file in one WAL transaction.
// The contestants run in this process as ABBA pairs (floor, daemon, daemon,
// floor; with a second daemon build: floor, before, after, after, before,
// floor), so that a burst of other load on the machine hits each alike; the
// program prints every run, then per road the median and the range of
// files/s and of each pair's ratio.
//
// Roads (--roads=..., comma-separated; default music,videos,tls):
//   music   20,000 files of 150 KB in 100 folders, .mp3 without tags: the
//           daemon records them and sends nothing to the cloud.
//   small   100,000 files of 4 KB in 100 folders, .mp3 without tags: no cloud
//           calls, as the music road.
//   videos  1,000 films and episodes of 150 KB in 100 folders, against a
//           fake cloud that answers each /media-library/add after 50 ms:
//           files/s to the last row and videos/s to the last description.
//   tls     the videos road over HTTPS (a throwaway certificate made now);
//           counts the connections, hence TLS handshakes, the daemon made.
//   importer  the watch-folder importer alone in this process, against the
//           floor, on the music tree.
//
// Flags: --pairs=N (3), --files=N, --kb=N and --folders=N (replace the
// road's own), --latency-ms=N (50), --baseline=PATH (a lusyncd of another
// build, run as a third contestant), --lusyncd=PATH (instead of the build's).
// The daemon roads need the test build (the fake cloud, the test daemon).

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "import_contestants.h"

namespace lusync_bench {
namespace {

struct Flags {
  std::vector<std::string> roads = {"music", "videos", "tls"};
  int pairs = 3;
  int files = 0;  // 0: the road's own
  int kb = 0;
  int folders = 0;
  int latency_ms = 50;
  std::string lusyncd;
  std::string baseline;
};

struct Road {
  std::string name;
  MediaTree::Kind kind;
  int files;
  int kb;
  int folders;
  bool cloud_latency;
  bool https;
};

const std::map<std::string, Road>& Roads() {
  static const std::map<std::string, Road> roads = {
      {"music", {"music", MediaTree::Kind::kMusic, 20000, 150, 100, false, false}},
      {"small", {"small", MediaTree::Kind::kMusic, 100000, 4, 100, false, false}},
      {"videos", {"videos", MediaTree::Kind::kVideos, 1000, 150, 100, true, false}},
      {"tls", {"tls", MediaTree::Kind::kVideos, 1000, 150, 100, true, true}},
      {"importer", {"importer", MediaTree::Kind::kMusic, 20000, 150, 100, false, false}},
  };
  return roads;
}

struct Contestant {
  std::string name;
  std::function<RunResult()> run;
  std::vector<RunResult> results;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Range(const std::vector<double>& v, const char* format) {
  if (v.empty()) return "-";
  char text[128];
  const std::string f = std::string(format) + " (" + format + " to " + format + ")";
  std::snprintf(text, sizeof text, f.c_str(), Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

void PrintRun(const std::string& road, const Contestant& c, const RunResult& r, int files, int videos) {
  if (!r.ok) {
    std::printf("  %-8s %-10s FAILED: %s\n", road.c_str(), c.name.c_str(), r.error.c_str());
    return;
  }
  std::printf("  %-8s %-10s last row %8.2f s (%9.0f files/s), first row %6.3f s", road.c_str(), c.name.c_str(),
              r.last_row, files / r.last_row, r.first_row);
  if (r.described) std::printf(", described %8.2f s (%7.1f videos/s)", *r.described, videos / *r.described);
  if (r.peak_rss_mb > 0) std::printf(", peak RSS %5.1f MB", r.peak_rss_mb);
  if (r.api_connections >= 0) {
    std::printf(", %lld adds over %lld connections (%lld resumed)", static_cast<long long>(r.add_requests),
                static_cast<long long>(r.api_connections), static_cast<long long>(r.resumed));
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Runs the contestants in palindromic order `pairs` times and prints the
// summary: per contestant the files/s (and videos/s), per pair the ratio of
// each later contestant to the first and of the last to the one before it.
void RunPairs(const Road& road, std::vector<Contestant>& contestants, int pairs, int files, int videos) {
  std::vector<size_t> order;
  for (size_t i = 0; i < contestants.size(); ++i) order.push_back(i);
  for (size_t i = contestants.size(); i-- > 0;) order.push_back(i);
  for (int pair = 0; pair < pairs && !StopRequested(); ++pair) {
    for (size_t index : order) {
      if (StopRequested()) return;
      Contestant& c = contestants[index];
      c.results.push_back(c.run());
      PrintRun(road.name, c, c.results.back(), files, videos);
    }
  }
  if (StopRequested()) return;

  // Per pair: each contestant's two runs averaged as a rate.
  auto pair_rate = [&](const Contestant& c, int pair, bool described) -> double {
    const RunResult& a = c.results[2 * pair];
    const RunResult& b = c.results[2 * pair + 1];
    if (!a.ok || !b.ok) return 0;
    if (described) {
      if (!a.described || !b.described) return 0;
      return 2.0 * videos / (*a.described + *b.described);
    }
    return 2.0 * files / (a.last_row + b.last_row);
  };
  std::printf("\n%s: %d files (%d videos), %d ABBA pairs\n", road.name.c_str(), files, videos, pairs);
  for (const Contestant& c : contestants) {
    std::vector<double> rates, described, first, rss;
    for (const RunResult& r : c.results) {
      if (!r.ok) continue;
      rates.push_back(files / r.last_row);
      first.push_back(r.first_row);
      if (r.described) described.push_back(videos / *r.described);
      if (r.peak_rss_mb > 0) rss.push_back(r.peak_rss_mb);
    }
    std::printf("  %-10s files/s %s, first row s %s", c.name.c_str(), Range(rates, "%.0f").c_str(),
                Range(first, "%.3f").c_str());
    if (!described.empty()) std::printf(", videos described/s %s", Range(described, "%.1f").c_str());
    if (!rss.empty()) std::printf(", peak RSS MB %s", Range(rss, "%.1f").c_str());
    std::printf("\n");
  }
  auto ratios = [&](size_t of, size_t to, bool described) {
    std::vector<double> v;
    for (int pair = 0; pair < pairs; ++pair) {
      const double a = pair_rate(contestants[of], pair, described);
      const double b = pair_rate(contestants[to], pair, described);
      if (a > 0 && b > 0) v.push_back(a / b);
    }
    return v;
  };
  for (size_t i = 1; i < contestants.size(); ++i) {
    std::printf("  ratio %s / %s: files/s %s\n", contestants[i].name.c_str(), contestants[0].name.c_str(),
                Range(ratios(i, 0, false), "%.3f").c_str());
  }
  if (contestants.size() > 2) {
    const size_t last = contestants.size() - 1;
    std::printf("  ratio %s / %s: files/s %s", contestants[last].name.c_str(), contestants[last - 1].name.c_str(),
                Range(ratios(last, last - 1, false), "%.2f").c_str());
    if (videos > 0) std::printf(", videos described/s %s", Range(ratios(last, last - 1, true), "%.2f").c_str());
    std::printf("\n");
  }
  std::printf("\n");
  std::fflush(stdout);
}

int RunRoad(const Flags& flags, Road road) {
  if (flags.files > 0) road.files = flags.files;
  if (flags.kb > 0) road.kb = flags.kb;
  if (flags.folders > 0) road.folders = flags.folders;
  std::printf("== %s: making %d files of %d KB in %d folders ...\n", road.name.c_str(), road.files, road.kb,
              road.folders);
  std::fflush(stdout);
  MediaTree tree(road.kind, road.files, int64_t{road.kb} * 1024, road.folders);

  std::vector<Contestant> contestants;
  contestants.push_back({"floor", [&] { return RunFloor(tree); }, {}});
  if (road.name == "importer") {
    contestants.push_back({"importer", [&] { return RunImporter(tree); }, {}});
    RunPairs(road, contestants, flags.pairs, tree.files(), 0);
    return 0;
  }
#ifdef LUSYNC_IMPORT_DAEMON_BENCH
  std::string error;
  auto cloud = FakeCloudPeer::Start(road.cloud_latency ? flags.latency_ms : 0, road.https, &error);
  if (!cloud) {
    std::fprintf(stderr, "%s: the fake cloud did not start: %s\n", road.name.c_str(), error.c_str());
    return 1;
  }
  if (!flags.baseline.empty()) {
    contestants.push_back({"before", [&] { return RunDaemon(tree, *cloud, {flags.baseline, cloud->CaFile()}); }, {}});
  }
  contestants.push_back({flags.baseline.empty() ? "daemon" : "after",
                         [&] { return RunDaemon(tree, *cloud, {flags.lusyncd, cloud->CaFile()}); }, {}});
  RunPairs(road, contestants, flags.pairs, tree.files(), tree.videos());
  return 0;
#else
  std::fprintf(stderr, "%s: needs the test build (the fake cloud and the test daemon)\n", road.name.c_str());
  return 1;
#endif
}

bool ParseFlags(int argc, char** argv, Flags& flags) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name, std::string& out) {
      const std::string prefix = std::string("--") + name + "=";
      if (arg.rfind(prefix, 0) != 0) return false;
      out = arg.substr(prefix.size());
      return true;
    };
    std::string text;
    if (value("roads", text)) {
      flags.roads.clear();
      std::stringstream list(text);
      for (std::string road; std::getline(list, road, ',');) flags.roads.push_back(road);
    } else if (value("pairs", text)) {
      flags.pairs = std::atoi(text.c_str());
    } else if (value("files", text)) {
      flags.files = std::atoi(text.c_str());
    } else if (value("kb", text)) {
      flags.kb = std::atoi(text.c_str());
    } else if (value("folders", text)) {
      flags.folders = std::atoi(text.c_str());
    } else if (value("latency-ms", text)) {
      flags.latency_ms = std::atoi(text.c_str());
    } else if (value("baseline", flags.baseline) || value("lusyncd", flags.lusyncd)) {
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
      return false;
    }
  }
  for (const std::string& road : flags.roads) {
    if (Roads().count(road) == 0) {
      std::fprintf(stderr, "unknown road: %s\n", road.c_str());
      return false;
    }
  }
  return flags.pairs > 0;
}

}  // namespace
}  // namespace lusync_bench

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: import_bench [--roads=music,small,videos,tls,importer] [--pairs=N] [--files=N] [--kb=N] "
      "[--folders=N] [--latency-ms=N] [--baseline=LUSYNCD] [--lusyncd=LUSYNCD]\n";
  if (auto status = lusync_bench::AnswerCommandLine(argc, argv, kUsage, {"--"})) return *status;
  lusync_bench::Flags flags;
  if (!lusync_bench::ParseFlags(argc, argv, flags)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Ctrl-C ends the run in progress, so that its tree and daemon go away.
  std::signal(SIGINT, [](int) { lusync_bench::RequestStop(); });
  std::signal(SIGTERM, [](int) { lusync_bench::RequestStop(); });
  int status = 0;
  for (const std::string& road : flags.roads) {
    if (lusync_bench::StopRequested()) break;
    if (lusync_bench::RunRoad(flags, lusync_bench::Roads().at(road)) != 0) status = 1;
  }
  return lusync_bench::StopRequested() ? 130 : status;
}
