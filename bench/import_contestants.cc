/*
 * Makes a throwaway tree of media files and times three ways of recording it in SQLite, each
 * filling a RunResult with seconds to the first and last row. The floor walks the tree itself, and
 * the importer road hands files to a sink; both insert through Rows, one open transaction that
 * must be committed before the clock is read. The daemon road starts a separate process, logs in,
 * hands it the folder and watches its database from outside. A stop flag shared with the caller
 * cuts short the making of the tree and the polling of the daemon.
 */
#include "import_contestants.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/quick_file_hash.h"
#include "watch/import_interface.h"
#include "watch/watch_folder_importer.h"
#ifdef LUSYNC_IMPORT_DAEMON_BENCH
#include "LuNetwork/http_client.h"
#include "support/fake_cloud.h"
#include "support/test_certificate.h"
#include "support/test_daemon.h"
#endif

namespace fs = std::filesystem;

namespace lusync_bench {
namespace {

using Clock = std::chrono::steady_clock;

// Also the read size of the floor, whose buffer holds two such blocks and is summed in steps of 8
// bytes, so this must stay a multiple of 4.
constexpr size_t kBlockBytes = 65536;

// Written from the signal handlers, so it stays a plain atomic flag that the loops look at between
// steps.
std::atomic<bool> g_stop{false};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The library's table with its indexes, so that the floor pays for the same
// index updates as the daemon.
constexpr const char* kSchema =
    "CREATE TABLE media_files (id INTEGER PRIMARY KEY AUTOINCREMENT, media_id INTEGER DEFAULT NULL, "
    "meta_id INTEGER DEFAULT NULL, filepath TEXT, filesize INTEGER, luhash TEXT, added_time TEXT, "
    "modification_time TEXT, synced INTEGER DEFAULT 0, synced_time TEXT, uploading TEXT DEFAULT NULL, "
    "uploading_bytes INTEGER DEFAULT 0, uploaded INTEGER DEFAULT 0, uploaded_time TEXT DEFAULT NULL, "
    "update_time TEXT);"
    "CREATE INDEX media_files_idx1 ON media_files(filepath);"
    "CREATE INDEX media_files_idx2 ON media_files(luhash);";

// One WAL database of media rows, inserted through one prepared statement
// inside one transaction.
class Rows {
 public:
  // A tree is measured several times with the same database path. The old file and its WAL
  // companions go first, because CREATE TABLE would fail on a table left from the previous run.
  explicit Rows(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    // The chain stops at the first failure. The journal mode is set before BEGIN, since SQLite
    // cannot switch to WAL inside a transaction, and the statement is prepared last because it
    // needs the table. The transaction stays open until Commit.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_,
                           "INSERT INTO media_files (filepath, filesize, luhash, added_time, modification_time, "
                           "synced, synced_time, update_time) VALUES (?, ?, ?, '', ?, 0, '', '')",
                           -1, &insert_, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot make the floor's database: " + std::string(sqlite3_errmsg(db_)));
    }
  }
  // The statement goes first: sqlite3_close refuses a connection that still has one. Rows not
  // committed by then are rolled back.
  ~Rows() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // Bind, step and reset work on the one shared statement, so the lock covers the whole sequence;
  // two callers interleaving here would mix their values in one row.
  void Add(const std::string& path, int64_t size, const std::string& hash, const std::string& time) {
    std::lock_guard lock(mutex_);
    sqlite3_bind_text(insert_, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert_, 2, size);
    sqlite3_bind_text(insert_, 3, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 4, time.data(), static_cast<int>(time.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error("floor insert failed");
    // Without the reset the next call could not bind new values to the statement.
    sqlite3_reset(insert_);
    ++count_;
  }
  // Takes no lock, so it must come after the last Add has returned. Both callers see to that: the
  // floor has one thread, and the importer road waits for the sink's count first.
  bool Commit() { return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; }
  [[nodiscard]] int count() const { return count_; }

 private:
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  int count_ = 0;
};

// The sum of the little-endian words of the file's first and last 64 KiB
// (zero-padded) plus its size, as hexadecimal: what the fingerprint reads.
bool FloorFingerprint(const std::string& path, int64_t& size, std::string& hash, std::string& time) {
  // Returns false when the file cannot be opened or read. A 153,600 byte file is read at 0 and at
  // 88,064; one of 100,000 bytes at 0 and 34,464, so that the blocks overlap and the shared bytes
  // count twice; one of 4,096 bytes is read once and the second block stays zero.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  std::array<unsigned char, 2 * kBlockBytes> blocks{};
  // A short read is accepted, because the buffer starts out zeroed and the rest then counts as
  // padding.
  bool ok = ::fstat(fd, &info) == 0 && ::pread(fd, blocks.data(), kBlockBytes, 0) >= 0;
  size = info.st_size;
  if (ok && size > static_cast<int64_t>(kBlockBytes)) {
    ok = ::pread(fd, blocks.data() + kBlockBytes, kBlockBytes, size - static_cast<int64_t>(kBlockBytes)) >= 0;
  }
  ::close(fd);
  if (!ok) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < blocks.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, blocks.data() + i, 8);
    // Unsigned, so an overflowing sum wraps modulo 2^64.
    sum += word;
  }
  sum += static_cast<uint64_t>(size);
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(sum));
  hash = text;
  char when[32];
  const time_t seconds = info.st_mtime;
  tm utc{};
  gmtime_r(&seconds, &utc);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  time = when;
  return true;
}

// Videos alternate between film and episode, so half of them are of each kind. The mixed kind
// leaves the switch and goes by threes: 3 gives .mkv, 4 gives .mp4 and 5 gives .mp3.
std::string Extension(int i, MediaTree::Kind kind) {
  switch (kind) {
    case MediaTree::Kind::kMusic:
      return ".mp3";
    case MediaTree::Kind::kVideos:
      return i % 2 == 0 ? ".mkv" : ".mp4";
    case MediaTree::Kind::kMixed:
      break;
  }
  return i % 3 == 0 ? ".mkv" : i % 3 == 1 ? ".mp4" : ".mp3";
}

// A name the recogniser reads as a film (.mkv), an episode (.mp4) or a track.
std::string FileName(int i, const std::string& extension) {
  // The season stays within 1 to 9, which is why "S0" can be fixed text, and the episode within 10
  // to 99. File 1234 becomes "Show 12.S07E74.mp4": 1234 / 100 = 12, 1 + 123 % 9 = 7, 10 + 1234 %
  // 90 = 74.
  if (extension == ".mkv") return "Film " + std::to_string(i) + " (2010).mkv";
  if (extension == ".mp4") {
    return "Show " + std::to_string(i / 100) + ".S0" + std::to_string(1 + i / 10 % 9) + "E" +
           std::to_string(10 + i % 90) + ".mp4";
  }
  return std::to_string(i % 20) + " Track " + std::to_string(i) + ".mp3";
}

#ifdef LUSYNC_IMPORT_DAEMON_BENCH
// Waits `limit` at most for `done`, looking every `step`.
template <typename Done>
bool Poll(Done done, std::chrono::milliseconds step, std::chrono::seconds limit) {
  // The condition is tried before the deadline, so it runs at least once. False means the time ran
  // out or a stop was requested; callers treat both as a failed run. A time taken after success
  // can be late by about one step.
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline || StopRequested()) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// VmHWM of a process, in MB.
double PeakRssMbOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives the value in kB: "VmHWM: 51200 kB" yields 50. The 0 returned when the line
    // is not found makes the report leave the figure out.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// A read-only look at the daemon's library.db while it writes.
class LibraryProbe {
 public:
  explicit LibraryProbe(const std::string& path) {
    // Opening read-only means that the probe cannot create the file or change what the daemon
    // writes.
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    // Waits up to 2 s for a lock instead of failing the query at once.
    sqlite3_busy_timeout(db_, 2000);
  }
  ~LibraryProbe() { sqlite3_close(db_); }
  LibraryProbe(const LibraryProbe&) = delete;
  LibraryProbe& operator=(const LibraryProbe&) = delete;

  // The highest row id: the count of rows while none is deleted, without a scan.
  int64_t LastId() { return Int("SELECT ifnull(max(id), 0) FROM media_files"); }
  // Counts for real, by a scan, so it is asked once at the end and not in the polling loops.
  int64_t Rows() { return Int("SELECT count(*) FROM media_files"); }
  int64_t Synced() { return Int("SELECT count(*) FROM media_files WHERE synced = 1"); }

 private:
  // A failed query gives -1, which is below every target polled for, so the loops simply look
  // again. Finalizing after each query ends its read, so that the next one sees newly committed
  // rows.
  int64_t Int(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return value;
  }
  sqlite3* db_ = nullptr;
};
#endif

}  // namespace

// Does no more than set the flag, because it is called from a signal handler.
void RequestStop() { g_stop.store(true); }
bool StopRequested() { return g_stop.load(); }

// ---- the tree ----

MediaTree::MediaTree(Kind kind, int files, int64_t bytes, int folders) : files_(files) {
  // mkdtemp writes the unique name over the X's, hence the writable string. The media live one
  // level below the scratch directory, so that databases put beside them are not found by a walk
  // of the tree.
  std::string pattern = (fs::temp_directory_path() / "lusync-import-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  scratch_ = pattern;
  root_ = scratch_ + "/media";
  // Music is MPEG audio as a player would find it: frames of silence
  // (MPEG-1 Layer III, 128 kb/s, 44.1 kHz, mono: 417 bytes each) without a
  // tag, so that the tag reader meets a real file. Videos need no more than
  // their bytes.
  std::string music(static_cast<size_t>(bytes), '\0');
  constexpr size_t kFrameBytes = 417;
  // Whole frames only: 153,600 bytes hold 368 of them, and the last 144 bytes stay zero.
  for (size_t at = 0; at + kFrameBytes <= music.size(); at += kFrameBytes) std::memcpy(&music[at], "\xff\xfb\x90\xc4", 4);
  std::string video(static_cast<size_t>(bytes), '\0');
  // A stop leaves the tree short while files() still gives the number asked for.
  for (int i = 0; i < files && !StopRequested(); ++i) {
    const std::string extension = Extension(i, kind);
    const bool is_music = extension == ".mp3";
    if (!is_music) ++videos_;
    const std::string dir = root_ + "/Folder " + std::to_string(i % folders);
    // The first files visit each folder once, so they create them all: with 100 folders, file 99
    // makes "Folder 99" and file 100 goes into the existing "Folder 0".
    if (i < folders) fs::create_directories(dir);
    // The file's number in every frame or 4 KiB block (never in a frame's
    // head), so that no two files share a fingerprint.
    std::string& content = is_music ? music : video;
    const size_t step = is_music ? kFrameBytes : 4096;
    // The two buffers are reused, and each file's number overwrites the previous one at the same
    // offsets. In a 4,096 byte track these are 64, 481 and so on, ten in all.
    for (size_t at = 64; at + sizeof i <= content.size(); at += step) std::memcpy(&content[at], &i, sizeof i);
    std::ofstream(dir + "/" + FileName(i, extension), std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(bytes));
  }
}

MediaTree::~MediaTree() {
  // With an error code a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(scratch_, ec);
}

// ---- the floor ----

RunResult RunFloor(const MediaTree& tree) {
  // The database is made before the clock starts, so its setup is not timed, while the commit is.
  RunResult result;
  Rows rows(tree.scratch() + "/floor.db");
  const auto start = Clock::now();
  int64_t size = 0;
  std::string hash;
  std::string time;
  for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    if (!FloorFingerprint(path, size, hash, time)) {
      result.error = "cannot read " + path;
      return result;
    }
    rows.Add(path, size, hash, time);
    // Taken right after the insert, when the row is still uncommitted.
    if (rows.count() == 1) result.first_row = SecondsSince(start);
  }
  if (!rows.Commit()) {
    result.error = "the floor's commit failed";
    return result;
  }
  result.last_row = SecondsSince(start);
  // A count that differs from the tree's fails the run, since its files/s would rest on the wrong
  // number.
  result.ok = rows.count() == tree.files();
  if (!result.ok) result.error = "the floor found " + std::to_string(rows.count()) + " files";
  return result;
}

// ---- the importer alone ----

namespace {

// Stands in for the library behind the importer: it fingerprints and inserts each file it is
// given, reports no file or folder as already known, and accepts watch-folder changes without
// keeping them.
class BenchSink : public LURNA::ImportInterface {
 public:
  BenchSink(Rows& rows, int expected) : rows_(rows), expected_(expected) {}
  void Load() override {}
  void Save() override {}
  LURNA::ImportOutcome OnFileAdded(const std::string& path) override {
    // Uses the library's own fingerprint here, not the floor's sum.
    const std::string hash = LURNA::QuickFileHash(path);
    rows_.Add(path, static_cast<int64_t>(fs::file_size(path)), hash, "");
    // Counted after the insert has returned, so that once the count is complete every expected row
    // is in the transaction and can be committed.
    std::lock_guard lock(mutex_);
    if (++added_ == 1) first_ = Clock::now();
    if (added_ == expected_) done_.notify_all();
    return LURNA::ImportOutcome::kRecorded;
  }
  void OnDirAdded(const std::string&) override {}
  void OnFileRemoved(const std::string&) override {}
  void OnDirRemoved(const std::string&) override {}
  bool HasFile(const std::string&) override { return false; }
  bool HasDir(const std::string&) override { return false; }
  void GetWatchFolders(std::vector<LURNA::WatchFolder>& out) override { out.clear(); }
  bool AddWatchFolder(const LURNA::WatchFolder&) override { return true; }
  bool DeleteWatchFolder(const std::string&) override { return true; }
  bool GetWatchFolder(const std::string&, LURNA::WatchFolder&) override { return false; }
  bool SetWatchFolderStatus(const std::string&, const std::string&) override { return true; }
  bool SetWatchFolderScanTime(const std::string&, const std::string&) override { return true; }
  bool AddImportedCount(const std::string&, int) override { return true; }
  bool SetWatchFolderCounts(const std::string&, int, int, int) override { return true; }

  // The predicate covers the case where the last file came before the wait began. False means the
  // limit passed first.
  bool WaitForAll(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, limit, [this] { return added_ >= expected_; });
  }
  // Holds the clock's epoch until a file has been added, so it means something only after that.
  Clock::time_point first() {
    std::lock_guard lock(mutex_);
    return first_;
  }

 private:
  // Not owned: the Rows object must outlive the sink.
  Rows& rows_;
  const int expected_;
  std::mutex mutex_;
  std::condition_variable done_;
  int added_ = 0;
  Clock::time_point first_;
};

}  // namespace

RunResult RunImporter(const MediaTree& tree) {
  RunResult result;
  Rows rows(tree.scratch() + "/importer.db");
  BenchSink sink(rows, tree.files());
  LURNA::WatchFolderImporter importer;
  const auto start = Clock::now();
  // The clock already runs, so the importer's own start-up is part of its time.
  importer.Init(&sink, nullptr, nullptr);
  importer.AddWatchFolder(tree.root());
  // Commits only if all files arrived within 30 minutes; otherwise the rows are rolled back when
  // the database closes.
  result.ok = sink.WaitForAll(std::chrono::seconds(1800)) && rows.Commit();
  result.last_row = SecondsSince(start);
  result.first_row = std::chrono::duration<double>(sink.first() - start).count();
  // Shut down after both times are taken, so it is not measured, and while the sink the importer
  // was given still exists.
  importer.Shutdown();
  if (!result.ok) result.error = "not every file was handed over";
  return result;
}

#ifdef LUSYNC_IMPORT_DAEMON_BENCH
// ---- the fake cloud ----

struct FakeCloudPeer::Impl {
  // Declared before the cloud and so destroyed after it, because the cloud is given this
  // certificate's files. Stays null over plain HTTP.
  std::unique_ptr<LURNA::test::TestCertificate> certificate;
  std::unique_ptr<LURNA::test::FakeCloud> cloud;
};

FakeCloudPeer::FakeCloudPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting the Impl needs its full type.
FakeCloudPeer::~FakeCloudPeer() = default;

std::unique_ptr<FakeCloudPeer> FakeCloudPeer::Start(int add_latency_ms, bool https, std::string* error) {
  auto impl = std::make_unique<Impl>();
  LURNA::test::FakeCloud::Options options;
  options.add_latency_ms = add_latency_ms;
  if (https) {
    // On failure the caller gets null, and the error pointer has been passed down to the step that
    // failed.
    impl->certificate = LURNA::test::TestCertificate::Make(error);
    if (!impl->certificate) return nullptr;
    options.tls_cert = impl->certificate->CertFile();
    options.tls_key = impl->certificate->KeyFile();
  }
  impl->cloud = LURNA::test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, options, error);
  if (!impl->cloud) return nullptr;
  return std::unique_ptr<FakeCloudPeer>(new FakeCloudPeer(std::move(impl)));
}

std::string FakeCloudPeer::BaseUrl() const { return impl_->cloud->BaseUrl(); }
std::string FakeCloudPeer::CaFile() const { return impl_->cloud->CaFile(); }

void FakeCloudPeer::Reset() {
  (void)impl_->cloud->AdminPost("reset", LURNA::JsonObject());
  (void)impl_->cloud->TakeConnectionCounts();
}

int64_t FakeCloudPeer::AddRequests() {
  return static_cast<int64_t>(impl_->cloud->Requests("/api/media-library/add").Size());
}

std::pair<int64_t, int64_t> FakeCloudPeer::ApiConnections() {
  const LURNA::JsonObject counts = impl_->cloud->TakeConnectionCounts();
  // The report leaves the connection figures out when the first of these is negative.
  int connections = -1;
  int resumed = -1;
  counts.GetInt("api_connections", connections);
  counts.GetInt("api_resumed", resumed);
  return {connections, resumed};
}

// ---- the daemon ----

RunResult RunDaemon(const MediaTree& tree, FakeCloudPeer& cloud, const DaemonRun& how) {
  // Each step needs the one before: the login gives the account id, the id gives the database
  // path, and the accepted folder starts the clock. A fresh daemon is started for each run, while
  // the cloud is shared between runs.
  RunResult result;
  LURNA::test::TestDaemon daemon;
  if (!how.program.empty()) daemon.UseProgram(how.program);
  if (!how.ca_file.empty()) daemon.AddEnv("LUSYNC_TEST_CA_FILE", how.ca_file);
  if (!daemon.Start({"-s", "--base-url", cloud.BaseUrl()}) || !daemon.WaitUntilRunning()) {
    result.error = "the daemon did not start";
    return result;
  }
  // At the default log level, as users run it: the library's opening is
  // seen by addWatchFolder, which answers "Library not available!" before.
  std::string status;
  LURNA::JsonObject(daemon.Command("login", std::string("email=") + FakeCloudPeer::kEmail +
                                                "&password=" + FakeCloudPeer::kPassword))
      .GetString("status", status);
  LURNA::JsonObject account;
  int id = 0;
  if (status != "success" || !LURNA::JsonObject(daemon.Command("getAccountInfo")).GetObject("data", account) ||
      !account.GetInt("id", id)) {
    const std::string log = daemon.Log();
    // Keeps the last 2,000 characters: a log of 5,000 is cut from position 3,000.
    result.error = "the daemon did not log in: " + log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    (void)daemon.Interrupt();
    return result;
  }
  const std::string db = daemon.dir().Join("LURNA/Users/" + std::to_string(id) + "/library.db");
  // Earlier runs used the same cloud, and the check at the end wants exactly this run's adds, so
  // it is reset before the folder is handed over.
  cloud.Reset();
  const std::string add = "path=" + LURNA::HttpClient::UrlEncode(tree.root());
  auto start = Clock::now();
  const bool added = Poll(
      [&] {
        // Restarted at every attempt, so the times count from the call that was accepted and leave
        // out the wait for the library to open.
        start = Clock::now();
        std::string answer;
        LURNA::JsonObject(daemon.Command("addWatchFolder", add)).GetString("status", answer);
        return answer == "success";
      },
      std::chrono::milliseconds(20), std::chrono::seconds(20));
  if (!added) {
    result.error = "addWatchFolder failed";
    (void)daemon.Interrupt();
    return result;
  }
  LibraryProbe probe(db);
  constexpr auto kLimit = std::chrono::seconds(3600);
  if (!Poll([&] { return probe.LastId() > 0; }, std::chrono::milliseconds(5), kLimit)) {
    result.error = "no row arrived";
    (void)daemon.Interrupt();
    return result;
  }
  result.first_row = SecondsSince(start);
  // Compares the highest id with the number of files, which is cheap enough to repeat every 10 ms;
  // the true count is checked at the end.
  if (!Poll([&] { return probe.LastId() >= tree.files(); }, std::chrono::milliseconds(10), kLimit)) {
    result.error = "not every file reached library.db";
    (void)daemon.Interrupt();
    return result;
  }
  result.last_row = SecondsSince(start);
  if (tree.videos() > 0) {
    if (!Poll([&] { return probe.Synced() >= tree.videos(); }, std::chrono::milliseconds(20), kLimit)) {
      result.error = "not every video was described";
      (void)daemon.Interrupt();
      return result;
    }
    // Stays unset for a tree without videos, and the report then prints no rate for it.
    result.described = SecondsSince(start);
  }
  // Read before the daemon is interrupted, because its /proc entry goes away with it.
  result.peak_rss_mb = PeakRssMbOf(daemon.process()->pid());
  const int64_t rows = probe.Rows();
  result.add_requests = cloud.AddRequests();
  std::tie(result.api_connections, result.resumed) = cloud.ApiConnections();
  (void)daemon.Interrupt();
  // Needs exactly one row per file and, if there are videos, one add request per video, so a
  // repeated request fails the run just as a missing one does.
  result.ok = rows == tree.files() && (tree.videos() == 0 || result.add_requests == tree.videos());
  if (!result.ok) {
    result.error = std::to_string(rows) + " rows, " + std::to_string(result.add_requests) + " descriptions";
  }
  return result;
}
#endif

}  // namespace lusync_bench
