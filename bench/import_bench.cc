// The watch-folder importer on a fresh tree of small media files: from
// adding the folder to the last file handed to the sink, against the floor
// of the same work without the importer (read the fingerprint's 2 x 64 KiB
// of every file and insert its row, all in one transaction).
//
// Both sides use the same sink work (QuickFileHash and one row in a SQLite
// table, committed once at the end), so the difference is what the importer
// adds: the walks, the filter, the import cache, the writer probes and its
// 5-second cadence.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/quick_file_hash.h"
#include "library/watch_folder_importer.h"
#ifdef LUSYNC_IMPORT_DAEMON_BENCH
#include "support/fake_cloud.h"
#include "support/test_daemon.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileBytes = 4096;

// A tree like a media collection: films, shows with seasons, albums.
class Tree {
 public:
  explicit Tree(int files) {
    std::string pattern = (fs::temp_directory_path() / "lusync-import-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern + "/media";
    const std::string content(kFileBytes, 'm');
    for (int i = 0; i < files; ++i) {
      std::string dir;
      std::string name;
      switch (i % 3) {
        case 0:
          dir = root_ + "/Films/" + std::to_string(i / 300);
          name = "Film " + std::to_string(i) + " (2010).mkv";
          break;
        case 1:
          dir = root_ + "/Shows/Show " + std::to_string(i / 600) + "/Season " + std::to_string(i / 60 % 10);
          name = "Show.S01E" + std::to_string(i) + ".mp4";
          break;
        default:
          dir = root_ + "/Music/Artist " + std::to_string(i / 1200) + "/Album " + std::to_string(i / 12 % 100);
          name = std::to_string(i % 12) + " Track " + std::to_string(i) + ".mp3";
          break;
      }
      fs::create_directories(dir);
      std::ofstream(dir + "/" + name) << content;
      paths_.push_back(dir + "/" + name);
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(fs::path(root_).parent_path(), ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::string root_;
  std::vector<std::string> paths_;
};

// One table of rows, committed once.
class Rows {
 public:
  explicit Rows(const std::string& path) {
    fs::remove(path);
    sqlite3_open(path.c_str(), &db_);
    sqlite3_exec(db_, "CREATE TABLE media_files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, size INTEGER, luhash TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO media_files (path, size, luhash) VALUES (?, ?, ?)", -1, &insert_, nullptr);
  }
  ~Rows() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  void Add(const std::string& path) {
    const std::string hash = LURNA::QuickFileHash(path);
    std::lock_guard lock(mutex_);
    sqlite3_bind_text(insert_, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert_, 2, static_cast<sqlite3_int64>(kFileBytes));
    sqlite3_bind_text(insert_, 3, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert_);
    sqlite3_reset(insert_);
  }
  void Commit() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

 private:
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

class BenchSink : public LURNA::ImportInterface {
 public:
  BenchSink(Rows& rows, size_t expected) : rows_(rows), expected_(expected) {}
  void Load() override {}
  void Save() override {}
  LURNA::ImportOutcome OnFileAdded(const std::string& path) override {
    rows_.Add(path);
    std::lock_guard lock(mutex_);
    if (++added_ == expected_) done_.notify_all();
    return LURNA::ImportOutcome::kRecorded;
  }
  void OnDirAdded(const std::string&) override {}
  void OnFileRemoved(const std::string&) override {}
  void OnDirRemoved(const std::string&) override {}
  bool HasFile(const std::string&) override { return false; }
  bool HasDir(const std::string&) override { return false; }
  void GetWatchFolders(std::vector<LURNA::WatchFolder>& out) override { out.clear(); }
  void AddWatchFolder(const LURNA::WatchFolder&) override {}
  void DeleteWatchFolder(const std::string&) override {}
  bool GetWatchFolder(const std::string&, LURNA::WatchFolder&) override { return false; }
  bool SetWatchFolderStatus(const std::string&, const std::string&) override { return true; }
  bool SetWatchFolderScanTime(const std::string&, const std::string&) override { return true; }
  bool SetWatchFolderCounts(const std::string&, int, int, int) override { return true; }
  bool AddImportedCount(const std::string&, int) override { return true; }

  bool WaitForAll(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, limit, [this] { return added_ >= expected_; });
  }

 private:
  Rows& rows_;
  const size_t expected_;
  std::mutex mutex_;
  std::condition_variable done_;
  size_t added_ = 0;
};

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Importer(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Tree tree(files);
  for (auto _ : state) {
    Rows rows(fs::path(tree.root()).parent_path() / "importer.db");
    BenchSink sink(rows, tree.paths().size());
    LURNA::WatchFolderImporter importer;
    auto start = std::chrono::steady_clock::now();
    importer.Init(&sink, nullptr, nullptr);
    importer.AddWatchFolder(tree.root());
    if (!sink.WaitForAll(std::chrono::seconds(600))) state.SkipWithError("not every file was handed over");
    rows.Commit();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    importer.Shutdown();
  }
  state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
  state.counters["peak_rss_mb"] = PeakRssMb();
}

void BM_Floor(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Tree tree(files);
  for (auto _ : state) {
    Rows rows(fs::path(tree.root()).parent_path() / "floor.db");
    auto start = std::chrono::steady_clock::now();
    for (const auto& path : tree.paths()) rows.Add(path);
    rows.Commit();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
}

#ifdef LUSYNC_IMPORT_DAEMON_BENCH
int64_t RowCount(const std::string& db) {
  sqlite3* handle = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, 2000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM media_files", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      count = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return count;
}

// VmHWM of a process, in MB.
double PeakRssMbOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The daemon itself: a watch folder stored in the account's library, then a
// login; from the login to the last row of the tree in library.db, with
// every video described to the fake cloud on the way.
void BM_Daemon(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Tree tree(files);
  std::string error;
  auto cloud = LURNA::test::FakeCloud::Start({"bench@example.com:pw-bench"}, &error);
  if (!cloud) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string login = "email=bench@example.com&password=pw-bench";
  for (auto _ : state) {
    LURNA::test::TestDaemon daemon;
    if (!daemon.Start({"-s", "--base-url", cloud->BaseUrl()}) || !daemon.WaitUntilRunning()) {
      state.SkipWithError("the daemon did not start");
      return;
    }
    (void)daemon.Command("login", login);
    LURNA::JsonObject data;
    LURNA::JsonObject(daemon.Command("getAccountInfo")).GetObject("data", data);
    int id = 0;
    data.GetInt("id", id);
    const std::string db = daemon.dir().Join("LURNA/Users/" + std::to_string(id) + "/library.db");
    (void)daemon.Command("logout");
    (void)daemon.WaitForLog("Database '" + db + "' is closed");
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    const std::string insert = "INSERT INTO watch_folders (path, status, type, scan_time) VALUES ('" + tree.root() +
                               "', 'WATCHING', '', '0')";
    sqlite3_exec(handle, insert.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(handle);

    auto start = std::chrono::steady_clock::now();
    (void)daemon.Command("login", login);
    const auto deadline = start + std::chrono::minutes(30);
    while (RowCount(db) < files && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (RowCount(db) < files) state.SkipWithError("not every file reached library.db");
    state.counters["peak_rss_mb"] = PeakRssMbOf(daemon.process()->pid());
    (void)daemon.Interrupt();
  }
  state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
}

// 20,000 files take about 8 minutes here (one cloud request per video); 100,000 are left out.
BENCHMARK(BM_Daemon)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// Each run builds its own tree, so the page cache holds the files for both sides alike.
BENCHMARK(BM_Importer)->Arg(20000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Arg(20000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
