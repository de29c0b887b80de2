#pragma once

// The contestants of import_bench: a tree of media files made once, the
// floor (the least work any importer must do for it), the watch-folder
// importer alone, and lusyncd itself against the fake cloud.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lusync_bench {

// Set from a signal handler (Ctrl-C): the run in progress ends as a failure
// and no other starts, so that the trees and daemons are cleaned up.
void RequestStop();
[[nodiscard]] bool StopRequested();

// A fresh tree of `files` media files of `bytes` each, spread evenly over
// `folders` folders, under a temporary folder removed with the object.
// Every file's content differs (its number is written into every block).
class MediaTree {
 public:
  enum class Kind {
    kMusic,   // .mp3 files without tags: recorded, never described
    kVideos,  // films and episodes: each one described to the cloud
    kMixed,   // one third each of films, episodes and music
  };

  MediaTree(Kind kind, int files, int64_t bytes, int folders);
  ~MediaTree();
  MediaTree(const MediaTree&) = delete;
  MediaTree& operator=(const MediaTree&) = delete;

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] int files() const { return files_; }
  // How many of the files are videos.
  [[nodiscard]] int videos() const { return videos_; }
  [[nodiscard]] const std::string& scratch() const { return scratch_; }

 private:
  std::string scratch_;  // the temporary folder
  std::string root_;     // the media folder in it
  int files_ = 0;
  int videos_ = 0;
};

// What one run of a contestant measured; times in seconds from its start.
struct RunResult {
  bool ok = false;
  std::string error;
  double last_row = 0;                 // every file recorded
  double first_row = 0;                // the first file recorded
  std::optional<double> described;     // every video described and marked synced
  double peak_rss_mb = 0;              // of the daemon (VmHWM), 0 when not measured
  int64_t add_requests = -1;           // /media-library/add requests the cloud received
  int64_t api_connections = -1;        // connections that carried them (and the login's)
  int64_t resumed = -1;                // of those, TLS sessions resumed
};

// The floor: walks the tree, reads each file's first and last 64 KiB and
// sums them as the fingerprint does, and inserts one row per file (the
// library's media_files table with its indexes) in one transaction of a
// WAL database. Nothing else: no filter, no settle, no cloud.
[[nodiscard]] RunResult RunFloor(const MediaTree& tree);

// The watch-folder importer in this process with a sink that fingerprints
// each file and inserts its row (one transaction for the whole run), from
// AddWatchFolder to the last file handed over.
[[nodiscard]] RunResult RunImporter(const MediaTree& tree);

class FakeCloudPeer;

// lusyncd (the build's, or `program`) with a fresh application-data folder,
// logged in to the fake cloud, from the command addWatchFolder to the last
// row in library.db and, for videos, to the last video marked synced.
struct DaemonRun {
  std::string program;  // empty: the build's lusyncd
  std::string ca_file;  // trusted certificate of an HTTPS cloud
};
[[nodiscard]] RunResult RunDaemon(const MediaTree& tree, FakeCloudPeer& cloud, const DaemonRun& how);

// The fake cloud of the daemon runs (one per road), with its latency and,
// for HTTPS, a throwaway certificate made now.
class FakeCloudPeer {
 public:
  static constexpr const char* kEmail = "bench@example.com";
  static constexpr const char* kPassword = "pw-bench";

  // nullptr with `*error` set when it does not start.
  [[nodiscard]] static std::unique_ptr<FakeCloudPeer> Start(int add_latency_ms, bool https, std::string* error);
  ~FakeCloudPeer();
  FakeCloudPeer(const FakeCloudPeer&) = delete;
  FakeCloudPeer& operator=(const FakeCloudPeer&) = delete;

  [[nodiscard]] std::string BaseUrl() const;
  // The certificate to trust; empty over plain HTTP.
  [[nodiscard]] std::string CaFile() const;
  // Forgets media and recorded requests and zeroes the connection counts.
  void Reset();
  [[nodiscard]] int64_t AddRequests();
  // {api_connections, resumed} since the last Reset.
  [[nodiscard]] std::pair<int64_t, int64_t> ApiConnections();

 private:
  struct Impl;
  explicit FakeCloudPeer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lusync_bench
