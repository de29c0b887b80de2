/*
 * Brings a newer pattern file into a folder in two steps that meet in a ".tmp" file beside the
 * local one. DownloadPatternFile fills it; InstallDownloadedPatterns then proves that it loads,
 * compares revisions and renames it into place. The local file is left alone until the downloaded
 * one has passed both tests.
 */
#include "library/pattern_update.h"

#include <filesystem>
#include <system_error>

#include "LuNetwork/download_task.h"
#include "LuNetwork/http_client.h"
#include "foundation/file_utils.h"
#include "foundation/json.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "media/pattern_machine.h"

namespace LURNA {
namespace {

constexpr int kDownloadTimeoutSeconds = 5;

// Makes `temporary` the file at `local` in one rename, after copying the old
// one to `backup`. Nothing is replaced when the copy cannot be made.
bool ReplaceKeepingBackup(const std::string& temporary, const std::string& local, const std::string& backup) {
  // copy_file without options fails when its target exists, so a backup from an earlier update has
  // to go first.
  Remove(backup);
  std::error_code error;
  std::filesystem::copy_file(local, backup, error);
  // The old file was copied, not moved, so a pattern file stays at the local path even if this
  // rename fails.
  if (!error) std::filesystem::rename(temporary, local, error);
  if (error) {
    LU_LOG(ERROR, "[LuPatternManager] Cannot replace %s: %s", LogEscape(local).c_str(), error.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

const PatternFile kTvPatternFile = {"tv.patterns", "TV", VERBOSE};
const PatternFile kMoviePatternFile = {"movies.patterns", "Movie", LOG};

int ReadPatternRevision(const std::string& path) {
  if (!Exists(path)) {
    LU_LOG(ERROR, "Pattern doesn't exist! file: %s", LogEscape(path).c_str());
    return -1;
  }
  Json document;
  if (!document.LoadFromFile(path) || !document.IsObject()) {
    LU_LOG(ERROR, "Cannot load pattern from file! file: %s", LogEscape(path).c_str());
    return -1;
  }
  // Remains 0 for an object without the field, which ranks above the -1 of an unreadable file.
  int revision = 0;
  JsonObject(document).GetInt("revision", revision);
  return revision;
}

bool DownloadPatternFile(HttpClient& client, const std::string& base_url, const std::string& folder,
                         const PatternFile& file) {
  const std::string temporary_name = std::string(file.name) + ".tmp";
  const std::string temporary = folder + "/" + temporary_name;
  // The client takes a file already in place for a finished download.
  Remove(temporary);

  DownloadTask task;
  task.iUrl = base_url + "/patterns/" + file.name;
  task.iFileName = temporary_name;
  task.iDirectory = folder;
  task.iTimeout = kDownloadTimeoutSeconds;
  if (client.DownloadBlock(task) != HttpClient::kDownloadDone) {
    LU_LOG(ERROR, "[LuPatternManager] Cannot download patterns from: %s", LogEscape(task.iUrl).c_str());
    return false;
  }
  // A finished transfer alone is not enough; the install step needs the file on disk.
  return Exists(temporary);
}

bool InstallDownloadedPatterns(const std::string& folder, const PatternFile& file) {
  const std::string local = folder + "/" + file.name;
  // Must be the same name that DownloadPatternFile builds, since only the path links the two
  // steps.
  const std::string temporary = local + ".tmp";
  if (!Exists(temporary)) return false;

  // Nothing is replaced by a file that does not load completely.
  PatternMachine downloaded;
  if (!downloaded.LoadFromFile(temporary)) {
    LU_LOG(ERROR, "[LuPatternManager] Downloaded patterns do not load, %s stays as it is", LogEscape(local).c_str());
    Remove(temporary);
    return false;
  }

  bool replaced = false;
  if (Exists(local)) {
    const int local_revision = ReadPatternRevision(local);
    const int new_revision = ReadPatternRevision(temporary);
    // With revisions 7 and 8 the file is replaced; with 8 and 8 neither branch runs and nothing is
    // logged. A local file that is no JSON object counts as -1, so even a download without a
    // revision, 0, replaces it.
    if (local_revision < new_revision) {
      LU_LOG(LOG, "%s Patterns are updated to revision: %d", file.label, new_revision);
      LU_LOG(file.previous_level, "Previous revision: %d", local_revision);
      replaced = ReplaceKeepingBackup(temporary, local, local + ".bak");
    } else if (new_revision < local_revision) {
      LU_LOG(WARN, "[LuPatternManager] Local pattern is newer! revision: %d", new_revision);
    }
  } else {
    // With no local file there is nothing to compare or back up.
    replaced = Rename(temporary, local);
  }
  // After a successful rename the file is already gone; this clears it when the revision was not
  // newer or the replacement failed.
  Remove(temporary);
  return replaced;
}

}  // namespace LURNA
