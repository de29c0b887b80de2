#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/clocks.h"
#include "foundation/json_object.h"

namespace LURNA {

// The states of an upload task.
enum UploadStatus : int {
  kUploadNew = 0,      // not yet queued
  kUploadPending = 1,  // queued, not started
  kUploadUploading = 2,
  kUploadError = 3,
  kUploadComplete = 4,
  kUploadAbort = 5,      // the upload was aborted
  kUploadVerifying = 6,  // every byte sent; the object is being verified
};

// An upload's progress figures. A plain value.
struct UploadProgress {
  struct Sample {
    int64_t bytes = 0;
    SteadyTime time{};
  };

  int64_t startedAt = 0;    // wall-clock seconds since 1970 when the task last entered status 2; 0 before
  int64_t completedAt = 0;  // not stamped
  int64_t elapsed = 0;      // seconds from the start to the last update, by the steady clock
  int64_t estimated = 0;    // seconds left at the current speed
  double currentSpeed = 0;  // bytes per second since the newest sample
  double averageSpeed = 0;  // bytes per second since startedAt
  int64_t bytesTotal = 0;
  int64_t bytesLoaded = 0;
  std::vector<Sample> samples;  // speed reference points, oldest first
};

// One file upload as the upload manager schedules it: an id (the cloud's
// file-transfer id), a status, the file, a title and the progress. Shared
// between the manager, its workers and the upload's thread.
//
// Thread-safe: the status is atomic; the texts and the progress are guarded
// by the task's own mutex, which is held only while they are read or written.
class UploadTask {
 public:
  UploadTask() = default;
  virtual ~UploadTask() = default;
  UploadTask(const UploadTask&) = delete;
  UploadTask& operator=(const UploadTask&) = delete;

  virtual bool Initialize() { return true; }
  // "id", "title", "filepath", "status" and, while uploading, the progress.
  virtual void ToJson(JsonObject& out) const;

  [[nodiscard]] int GetId() const { return id_; }
  [[nodiscard]] int GetStatus() const { return status_; }
  // "pending", "uploading", "error", "complete", "abort"; "" otherwise.
  [[nodiscard]] std::string GetStatusText() const;
  [[nodiscard]] int GetType() const { return type_; }
  [[nodiscard]] std::string GetFilePath() const;
  // A copy of the progress figures.
  [[nodiscard]] UploadProgress GetProgress() const;
  [[nodiscard]] std::string GetTitle() const;

  void SetId(int id) { id_ = id; }
  // Entering status 2 stamps startedAt; setting the current status does
  // nothing.
  void SetStatus(int status);
  void SetFilePath(const std::string& path);
  void SetBytesTotal(int64_t total);
  void SetTitle(const std::string& title);

  [[nodiscard]] virtual bool IsComplete() const { return status_ == kUploadComplete; }
  // Records `bytesLoaded` and derives the times and speeds from it.
  virtual void UpdateProgress(int64_t bytesLoaded);

  virtual bool Verify() = 0;
  // Starts the upload; true when it started.
  virtual bool Start() = 0;
  // Ends a running upload.
  virtual void Abort() = 0;

  // Replaces the clocks of the progress figures: the wall clock of the
  // start shown, the steady clock of the times and speeds.
  void SetClockForTest(WallClock wall, SteadyClock steady);

 protected:
  void SetType(int type) { type_ = type; }

 private:

  std::atomic<int> id_{0};
  std::atomic<int> type_{0};
  std::atomic<int> status_{kUploadNew};

  mutable std::mutex mutex_;
  std::string file_path_;    // guarded by mutex_
  std::string title_;        // guarded by mutex_
  UploadProgress progress_;  // guarded by mutex_
  WallClock wall_clock_;     // guarded by mutex_
  SteadyClock steady_clock_;  // guarded by mutex_
  SteadyTime started_{};      // guarded by mutex_; the steady time of startedAt
};

// The status text of `status`, as GetStatusText gives it.
[[nodiscard]] const char* UploadStatusText(int status);

}  // namespace LURNA
