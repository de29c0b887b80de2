#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/json.h"
#include "media/pattern_machine.h"

namespace LURNA {

// Pattern updates are fetched from here ("/patterns/<file name>" below it),
// and only over verified https.
inline constexpr const char* kPatternUpdateBaseUrl = "https://www.lurna.example";

// The process-wide owner of the two pattern machines that recognise videos by
// their paths: the TV machine from "tv.patterns" and the movie machine from
// "movies.patterns", both beside the program. Match runs a path through both
// and keeps the result of greater weight (the movie one on a tie), labelled
// "type": "movie" or "tv".
//
// Thread-safety: every operation may be called from any thread. A machine is
// loaded into a new object and swapped in whole, so Match always works on a
// completely loaded machine and never waits for a load or a download (only
// for the copy of a pointer). Loads are serialised among themselves.
class PatternManager {
 public:
  // Fetches one pattern document ("tv" or "movies") into `document`; 0 on success.
  using DocumentFetcher = std::function<int(const std::string& kind, JsonObject& document)>;

  static PatternManager& GetInstance();
  // A manager of its own, with empty machines.
  [[nodiscard]] static std::unique_ptr<PatternManager> CreateForTest();

  PatternManager(const PatternManager&) = delete;
  PatternManager& operator=(const PatternManager&) = delete;
  ~PatternManager();

  // Loads both files from the program's folder. A file that is missing or
  // does not load is logged and leaves its machine as it was. Always true.
  bool Init();
  // Both machines match `fileName`; the winner's fields plus "type" are
  // merged into `out`. False (WARN "No match!", `out` untouched) when
  // neither matches.
  bool Match(const std::string& fileName, JsonObject& out, bool verbose) const;
  // The same within `control` (see PatternMachine::MatchControl): an
  // expression that runs out of steps counts as no match, and the path is
  // named in one WARN; once control.cancel is set the match ends within
  // microseconds with false, control.cancelled set, and `out` untouched.
  bool Match(const std::string& fileName, JsonObject& out, bool verbose, PatternMachine::MatchControl& control) const;
  void Shutdown();
  // The "revision" of a pattern file (0 when absent); -1, logged, when the
  // file is missing or holds no JSON object.
  [[nodiscard]] int GetPatternRevision(const std::string& path) const;
  // Downloads both files into the configuration folder of application
  // `appName` ("Default" when empty), installs each that loads and is newer
  // than the local one (the old one kept as ".bak"), then loads both local
  // files. False when a local file does not load.
  bool UpdatePatterns(const std::string& appName);
  // Fetches both documents from the cloud service and reads each into a
  // temporary machine; the manager's machines stay as they are. Always true.
  bool UpdatePatternsFromCloud();

  [[nodiscard]] bool IsInitialized() const { return initialized_.load(); }
  [[nodiscard]] std::shared_ptr<const PatternMachine> GetTvMachine() const { return tv_machine_.Get(); }
  [[nodiscard]] std::shared_ptr<const PatternMachine> GetMovieMachine() const { return movie_machine_.Get(); }

  // Init from `folder` instead of the program's folder.
  bool InitFromFolderForTest(const std::string& folder) { return InitFrom(folder); }
  // UpdatePatterns from another download base into another folder.
  bool UpdatePatternsForTest(const std::string& base_url, const std::string& folder) {
    return UpdatePatternsFrom(base_url, folder);
  }
  // UpdatePatternsFromCloud with another source of documents.
  static bool ReadCloudPatternsForTest(const DocumentFetcher& fetch) { return ReadCloudPatterns(fetch); }

 private:
  // One machine in use, replaced whole.
  class MachineSlot {
   public:
    [[nodiscard]] std::shared_ptr<const PatternMachine> Get() const {
      std::lock_guard lock(mutex_);
      return machine_;
    }
    void Set(std::shared_ptr<const PatternMachine> machine) {
      std::unique_lock lock(mutex_);
      std::swap(machine_, machine);
      lock.unlock();  // the old machine, when this held the last reference, goes outside the lock
    }

   private:
    mutable std::mutex mutex_;
    std::shared_ptr<const PatternMachine> machine_ = std::make_shared<const PatternMachine>();  // guarded by mutex_
  };

  PatternManager();
  template <typename T>
  friend class NoDestructor;

  bool InitFrom(const std::string& folder);
  bool UpdatePatternsFrom(const std::string& base_url, const std::string& folder);
  // Loads `path` into a copy of the slot's machine and swaps the copy in
  // when the load succeeds.
  bool LoadMachine(MachineSlot& slot, const std::string& path);
  static bool ReadCloudPatterns(const DocumentFetcher& fetch);

  std::atomic<bool> initialized_{false};
  MachineSlot tv_machine_;
  MachineSlot movie_machine_;
  std::mutex load_mutex_;  // held for the length of one load, never while matching or downloading
};

}  // namespace LURNA
