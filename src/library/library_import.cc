// The import side of the library manager: files handed over by the
// importer, their descriptions, recognition and the recent list.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <latch>
#include <optional>
#include <utility>

#include "cloud/cloud_manager.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/quick_file_hash.h"
#include "foundation/time_utils.h"
#include "library/library_database.h"
#include "library/library_manager.h"
#include "library/library_workers.h"
#include "library/pattern_manager.h"
#include "media/media_file_types.h"
#include "platform/regular_file.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// A whole decimal number of the match, e.g. the season; one WARN line and
// nothing changed for anything else, so that a bad pattern never stops an
// import.
void ReadWholeNumber(const JsonObject& match, const char* key, const std::string& path, int& out) {
  std::string text;
  if (!match.GetString(key, text) || text.empty()) return;
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) {
    LU_LOG(WARN, "[LibraryManager] %s '%s' of '%s' is not a whole number", key, LogEscape(text).c_str(),
           LogEscape(path).c_str());
    return;
  }
  out = value;
}

}  // namespace

bool LibraryManager::ReadMediaFile(const std::string& path, MediaFile& out) {
  // One open for the size, the time and the fingerprint: they describe the
  // same file even when it is replaced meanwhile.
  std::error_code ec;
  platform::RegularFile file = user_files_.Open(path, ec);
  if (!file.is_open()) {
    // Gone meanwhile is no fault of the file.
    if (Exists(path)) {
      LU_LOG(WARN, "WARN: cannot read media file %s: %s", LogEscape(path).c_str(), ec.message().c_str());
    }
    return false;
  }
  const FileFacts facts = FactsOf(file);
  if (facts.size == 0) {
    // Nothing to describe or fingerprint: the importer skips such a file
    // until it is written.
    LU_LOG(DEBUG, "[LibraryManager] skipped, an empty file: %s", LogEscape(path).c_str());
    return false;
  }
  std::string luhash;
  if (auto kept = fingerprints_.Take(path, facts.size, facts.write_time)) {
    luhash = std::move(*kept);
  } else {
    luhash = QuickFileHash(file, path);
    // The album sync of its folder may describe it later.
    if (!luhash.empty() && IsAudioFile(path))
      fingerprints_.Put(path, FileFacts{facts.size, facts.write_time, 0, luhash});
  }
  if (luhash.empty()) {
    LU_LOG(WARN, "WARN: cannot fingerprint media file %s, it stays pending", LogEscape(path).c_str());
    return false;
  }
  out = MediaFile();
  out.filepath = path;
  out.filesize = facts.size;
  out.luhash = std::move(luhash);
  out.modification_time = FormatUtcTime(facts.write_seconds);
  return true;
}

LibraryManager::NewRow LibraryManager::InsertRow(const MediaFile& file, bool new_path_only) {
  NewRow row;
  std::lock_guard lock(mutex_);
  row.generation = generation_;
  if (!WritableLocked()) {
    row.code = kInsertFailed;
    return row;
  }
  if (new_path_only) {
    // One statement, which refuses a known path itself.
    row.code = InsertMediaFileAtNewPath(file, db_);
  } else {
    SqliteTransaction transaction(db_);
    if (!transaction.ok()) {
      row.code = kInsertFailed;
      return row;
    }
    row.code = LURNA::InsertMediaFile(file, db_);
    if (row.code == kInsertOk && !transaction.Commit()) row.code = kInsertFailed;
  }
  if (row.code == kInsertOk) row.id = static_cast<int>(sqlite3_last_insert_rowid(db_.get()));
  return row;
}

int LibraryManager::InsertMediaFile(const MediaFile& file, int* rowId) {
  NewRow row = InsertRow(file, false);
  if (rowId != nullptr && row.code == kInsertOk) *rowId = row.id;
  return row.code;
}

void LibraryManager::MarkSynced(const NewRow& row) {
  std::lock_guard lock(mutex_);
  if (generation_ != row.generation || !WritableLocked()) return;
  if (!SetMediaFileSynced(row.id, NowUtc(), db_)) {
    LU_LOG(ERROR, "[ERROR] cannot update synced_time in db! id: %d", row.id);
  }
}

bool LibraryManager::HasFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  return MediaFilePathExists(path, db_);
}

ImportOutcome LibraryManager::OnFileAdded(const std::string& path) {
  std::vector<ImportOutcome> outcomes;
  OnFilesAdded({path}, outcomes);
  return outcomes.front();
}

void LibraryManager::OnFilesAdded(const std::vector<std::string>& paths, std::vector<ImportOutcome>& outcomes) {
  outcomes.assign(paths.size(), ImportOutcome::kRetry);
  std::vector<FreshFile> fresh;
  auto since = std::chrono::steady_clock::now();
  for (size_t begin = 0; begin < paths.size(); begin += kReadChunk) {
    ExamineChunk(paths, begin, std::min(paths.size(), begin + kReadChunk), outcomes, fresh);
    // Rows read on a slow disk are written at least once a second, so that
    // the first come soon and a kill loses little.
    if (!fresh.empty() && std::chrono::steady_clock::now() - since >= kRowWriteInterval) {
      RecordFresh(fresh, outcomes);
      fresh.clear();
      since = std::chrono::steady_clock::now();
    }
  }
  RecordFresh(fresh, outcomes);
}

void LibraryManager::ExamineChunk(const std::vector<std::string>& paths, size_t begin, size_t end,
                                  std::vector<ImportOutcome>& outcomes, std::vector<FreshFile>& fresh) {
  std::vector<MediaFile> rows(end - begin);
  uint64_t generation = 0;
  const std::vector<Lookup> lookups = LookUpPaths(paths, begin, end, rows, generation);
  std::vector<MediaFile> files(end - begin);
  std::vector<char> is_fresh(end - begin, 0);
  std::atomic<size_t> next{begin};
  auto read = [&] {
    for (size_t i = next++; i < end; i = next++) {
      try {
        const size_t k = i - begin;
        if (const std::optional<ImportOutcome> outcome =
                Examine(paths[i], lookups[k], rows[k], generation, files[k])) {
          outcomes[i] = *outcome;
        } else {
          is_fresh[k] = 1;
        }
      } catch (const std::exception& e) {
        // Left as kRetry: offered again later.
        LU_LOG(ERROR, "[LibraryManager] cannot examine %s: %s", LogEscape(paths[i]).c_str(),
               LogEscape(e.what()).c_str());
      }
    }
  };
  // Reading the files is most of the work: the pool's readers help.
  const size_t helpers = std::min(kFileReaders, (end - begin + kFilesPerReader - 1) / kFilesPerReader) - 1;
  std::latch done(static_cast<std::ptrdiff_t>(helpers));
  for (size_t t = 0; t < helpers; ++t) {
    if (!readers_.Post([&read, &done] {
          read();
          done.count_down();
        })) {
      done.count_down();  // fewer readers, the same work
    }
  }
  read();
  done.wait();
  for (size_t k = 0; k < files.size(); ++k) {
    if (is_fresh[k] != 0) fresh.push_back(FreshFile{begin + k, std::move(files[k])});
  }
}

std::vector<LibraryManager::Lookup> LibraryManager::LookUpPaths(const std::vector<std::string>& paths, size_t begin,
                                                                size_t end, std::vector<MediaFile>& rows,
                                                                uint64_t& generation) {
  std::vector<Lookup> lookups(end - begin, Lookup::kNew);
  for (size_t i = begin; i < end; ++i) {
    if (!IsMediaFile(paths[i])) lookups[i - begin] = Lookup::kNotMedia;
  }
  std::lock_guard lock(mutex_);
  generation = generation_;
  // Without a library nothing is read in vain.
  if (!db_ || gone_generation_ == generation_) {
    for (Lookup& lookup : lookups) {
      if (lookup == Lookup::kNew) lookup = Lookup::kNoLibrary;
    }
    return lookups;
  }
  // One read transaction for the lot, instead of one per statement.
  SqliteTransaction reading(db_, SqliteTransaction::Kind::kRead);
  for (size_t i = begin; i < end; ++i) {
    Lookup& lookup = lookups[i - begin];
    if (lookup != Lookup::kNew) continue;
    switch (SelectMediaFileByPath(rows[i - begin], paths[i], db_)) {
      case RowRead::kFound:
        lookup = Lookup::kKnown;
        break;
      case RowRead::kMissing:
        break;
      case RowRead::kFailed:
        // Not known to be new: tried again later rather than read in vain.
        lookup = Lookup::kNoLibrary;
        break;
    }
  }
  return lookups;
}

std::optional<ImportOutcome> LibraryManager::Examine(const std::string& path, Lookup lookup, const MediaFile& row,
                                                     uint64_t generation, MediaFile& fresh) {
  LU_LOG(VERBOSE, "[+] File: %s", LogEscape(path).c_str());
  switch (lookup) {
    case Lookup::kNotMedia:
      return ImportOutcome::kNever;
    case Lookup::kNoLibrary:
      LU_LOG(DEBUG, "WARN: Cannot add media file %s into database", LogEscape(path).c_str());
      return ImportOutcome::kRetry;
    case Lookup::kKnown: {
      // One lookup by path: a recorded file is only compared with its row.
      const ImportOutcome outcome = RecheckRow(path, row);
      // Recorded again (it came back, or changed) and not yet described:
      // the description queue may have dropped its row as gone meanwhile.
      if ((outcome == ImportOutcome::kKnown || outcome == ImportOutcome::kUpdated) && !row.synced &&
          IsVideoFile(path)) {
        QueueAgain(NewRow{kInsertOk, row.id, generation}, path);
      }
      return outcome;
    }
    case Lookup::kNew:
      break;
  }
  // A file gone meanwhile cannot be read (kRetry): the importer sees at its
  // next look that it is gone and forgets it.
  if (!ReadMediaFile(path, fresh)) return ImportOutcome::kRetry;
  return std::nullopt;
}

void LibraryManager::RecordFresh(std::vector<FreshFile>& fresh, std::vector<ImportOutcome>& outcomes) {
  if (fresh.empty()) return;
  std::vector<NewRow> rows(fresh.size());
  bool written = false;
  {
    std::lock_guard lock(mutex_);
    if (WritableLocked()) {
      // One transaction: a failed row (a full disk) takes the others back
      // with it, and all are offered again.
      SqliteTransaction transaction(db_);
      bool failed = !transaction.ok();
      for (size_t k = 0; k < fresh.size() && !failed; ++k) {
        rows[k].generation = generation_;
        rows[k].code = InsertMediaFileAtNewPath(fresh[k].file, db_);
        if (rows[k].code == kInsertOk) rows[k].id = static_cast<int>(sqlite3_last_insert_rowid(db_.get()));
        failed = rows[k].code != kInsertOk && rows[k].code != kInsertDuplicate;
      }
      written = !failed && transaction.Commit();
    }
  }
  for (size_t k = 0; k < fresh.size(); ++k) {
    const std::string& path = fresh[k].file.filepath;
    if (!written) {
      // The importer tries again later and says so once per file; each try
      // needs no further line.
      LU_LOG(DEBUG, "WARN: Cannot add media file %s into database", LogEscape(path).c_str());
      continue;
    }
    if (rows[k].code == kInsertDuplicate) {
      outcomes[fresh[k].index] = ImportOutcome::kKnown;
      continue;
    }
    outcomes[fresh[k].index] = ImportOutcome::kRecorded;
    // Described by the description queue's senders, so that the import never
    // waits for the cloud; the row carries what was just read.
    if (IsVideoFile(path)) QueueForSync(rows[k], fresh[k].file);
  }
}

ImportOutcome LibraryManager::RecheckRow(const std::string& path, const MediaFile& row) {
  const std::optional<FileFacts> facts = StatFacts(path);
  if (!facts) return ImportOutcome::kRetry;
  if (facts->size == row.filesize && FormatUtcTime(facts->write_seconds) == row.modification_time) {
    return ImportOutcome::kKnown;
  }
  MediaFile file;
  if (!ReadMediaFile(path, file)) return ImportOutcome::kRetry;
  {
    std::lock_guard lock(mutex_);
    if (!WritableLocked() || !UpdateMediaFileContent(row.id, file, db_)) return ImportOutcome::kRetry;
  }
  LU_LOG(LOG, "[LibraryManager] %s changed (%lld bytes, now %lld): its record was read again", LogEscape(path).c_str(),
         static_cast<long long>(row.filesize), static_cast<long long>(file.filesize));
  return ImportOutcome::kUpdated;
}

void LibraryManager::OnDirAdded(const std::string& directory) {
  LU_LOG(DEBUG, "[+] Dir: %s", LogEscape(directory).c_str());
  album_queue_.Push(directory);
}

void LibraryManager::OnFileRemoved(const std::string& path) {
  MediaFile file;
  {
    std::lock_guard lock(mutex_);
    (void)SelectMediaFileByPath(file, path, db_);
  }
  LU_LOG(DEBUG, "\t- File: %s", LogEscape(path).c_str());
}

bool LibraryManager::SyncMedia(const std::string& path) {
  MediaFile row;
  row.filepath = path;
  std::string reason;
  const DescribeResult result = DescribeVideo(row, reason);
  if (result == DescribeResult::kRefused) {
    LU_LOG(WARN, "[LibraryManager] the cloud refused the description of %s (%s)", LogEscape(path).c_str(),
           LogEscape(reason).c_str());
  }
  return result == DescribeResult::kDone;
}

bool LibraryManager::Describer::CanDescribe() { return library_.cloud_.IsLoggedIn(); }

bool LibraryManager::Describer::ReadFile(MediaFile& row) {
  MediaFile read;
  if (!library_.ReadMediaFile(row.filepath, read)) return false;
  read.id = row.id;
  row = std::move(read);
  return true;
}

DescribeResult LibraryManager::Describer::Describe(const MediaFile& row, std::string& reason) {
  return library_.DescribeVideo(row, reason);
}

DescribeResult LibraryManager::DescribeVideo(const MediaFile& row, std::string& reason) {
  const std::string& path = row.filepath;
  if (!IsVideoFile(path)) return DescribeResult::kNotDescribable;
  MediaInfo info;
  if (!GetMediaInfo(path, row, info)) {
    LU_LOG(ERROR, "[LibraryManager] Error happend when retrieving metadata from file: '%s'", LogEscape(path).c_str());
    return DescribeResult::kNotDescribable;
  }
  int media_id = -1;
  const int rc = cloud_.AddMedia(info, media_id, &reason);
  if (rc == kCloudStatusError) return DescribeResult::kRefused;
  if (rc != kCloudOk) {
    LU_LOG(ERROR, "[ERROR] cannot save media to cloud!");
    return DescribeResult::kCloudFailed;
  }
  LU_LOG(VERBOSE, "Synced media id: %d", media_id);
  RecentSyncedItem item;
  item.type = info.contentType;
  item.title = info.title;
  item.sync_time = NowUtc();
  item.extra = std::move(info);
  AddRecentSynced(std::move(item));
  return DescribeResult::kDone;
}

bool LibraryManager::GetMediaInfo(const std::string& path, MediaInfo& info) {
  return GetMediaInfo(path, MediaFile(), info);
}

bool LibraryManager::GetMediaInfo(const std::string& path, const MediaFile& known, MediaInfo& info) {
  if (!Exists(path)) {
    LU_LOG(ERROR, "File doesn't exists! path: %s", LogEscape(path).c_str());
    return false;
  }
  const fs::path file(path);
  info.directory = file.parent_path().string();
  info.filename = file.filename().string();
  FillFileFields(path, known.luhash.empty() ? nullptr : &known, info);
  if (IsVideoFile(path)) {
    info.mediaType = "video";
    return RecognizeVideo(path, info);
  }
  if (IsAudioFile(path)) {
    info.mediaType = "track";
    return GetMusicMeta(path, info);
  }
  return false;
}

void LibraryManager::FillFileFields(const std::string& path, const MediaFile* known, MediaInfo& info) {
  if (known != nullptr) {
    info.filesize = known->filesize;
    info.luhash = known->luhash;
    return;
  }
  if (IsAudioFile(path)) {
    // A track's row may have just been recorded, or be recorded next.
    if (const std::optional<FileFacts> facts = StatFacts(path)) {
      info.filesize = facts->size;
      if (auto kept = fingerprints_.Take(path, facts->size, facts->write_time)) {
        info.luhash = std::move(*kept);
        return;
      }
      std::error_code ec;
      platform::RegularFile file = user_files_.Open(path, ec);
      info.luhash = file.is_open() ? QuickFileHash(file, path) : std::string();
      if (!info.luhash.empty() && !HasFile(path)) {
        fingerprints_.Put(path, FileFacts{facts->size, facts->write_time, 0, info.luhash});
      }
      return;
    }
  }
  std::error_code ec;
  platform::RegularFile file = user_files_.Open(path, ec);
  if (!file.is_open()) {
    LU_LOG(WARN, "WARN: cannot read media file %s: %s", LogEscape(path).c_str(), ec.message().c_str());
    info.filesize = -1;
    info.luhash.clear();
    return;
  }
  info.filesize = file.size();
  info.luhash = QuickFileHash(file, path);
}

bool LibraryManager::RecognizeVideo(const std::string& path, MediaInfo& info) {
  std::string type = "movie";
  JsonObject match;
  // The path goes as it is: "/" alone separates its components, and a
  // backslash is part of the name it stands in.
  PatternMachine::MatchControl control;
  control.cancel = &recognition_stop_;
  if (patterns_.Match(path, match, false, control)) {
    if (!match.GetString("type", type)) {
      LU_LOG(WARN, "Missing 'type' field in PatternManager::Match result!");
      return false;
    }
  } else if (control.cancelled) {
    return false;  // the library is closing; the row is described at the next opening
  } else {
    LU_LOG(WARN, "[LibraryManager] no match for file: '%s'", LogEscape(path).c_str());
    LU_LOG(WARN, "[LibraryManager] fallback to movie");
  }
  if (type == "movie") {
    info.contentType = "movie";
    if (!match.GetString("title", info.title)) info.title = fs::path(path).stem().string();
    ReadWholeNumber(match, "year", path, info.year);
    LU_LOG(VERBOSE, "[LibraryManager] media '%s' is recognized as movie, title: %s", LogEscape(path).c_str(),
           LogEscape(info.title).c_str());
    return true;
  }
  if (type == "tv") {
    info.contentType = "tv";
    match.GetString("series", info.title);
    ReadWholeNumber(match, "season", path, info.parent_meta_no);
    ReadWholeNumber(match, "episode", path, info.meta_no);
    LU_LOG(VERBOSE, "[LibraryManager] media '%s' is recognized as tv, series: %s, season: %d, episode: %d",
           LogEscape(path).c_str(), LogEscape(info.title).c_str(), info.parent_meta_no, info.meta_no);
    return true;
  }
  LU_LOG(WARN, "[LibraryManager] unrecognized media type: %s", LogEscape(type).c_str());
  return false;
}

int LibraryManager::AddMediaFile(const std::string& path, bool syncNow) {
  if (!Exists(path) || !IsVideoFile(path)) return -1;
  MediaFile file;
  if (!ReadMediaFile(path, file)) return -1;
  const NewRow row = InsertRow(file, false);
  if (row.code == kInsertDuplicate) return 0;
  if (row.code != kInsertOk) {
    LU_LOG(WARN, "WARN: Cannot add media file %s into database", LogEscape(path).c_str());
    return -1;
  }
  if (!syncNow) {
    MediaFile queued = file;
    queued.id = row.id;
    if (AddToSyncQueue(queued)) return 0;
    LU_LOG(ERROR, "ERROR: cannot add file to sync queue!");
    return -1;
  }
  MediaInfo info;
  if (!GetMediaInfo(path, file, info)) {
    LU_LOG(ERROR, "[LibraryManager] Error happend when retrieving metadata from file: '%s'", LogEscape(path).c_str());
    return -1;
  }
  const int media_id = cloud_.AddMediaAndGetId(info);
  if (media_id < 0) {
    LU_LOG(ERROR, "ERROR: cannot save media to cloud!");
    NoteSyncResult(false);
    QueueForSync(row, file);
    return media_id;
  }
  NoteSyncResult(true);
  MarkSynced(row);
  return media_id;
}

bool LibraryManager::AddToSyncQueue(const MediaFile& file) {
  std::shared_ptr<DescriptionQueue> descriptions;
  {
    std::lock_guard lock(mutex_);
    descriptions = descriptions_;
  }
  return descriptions && descriptions->Push(file);
}

void LibraryManager::QueueForSync(const NewRow& row, const MediaFile& file) {
  MediaFile queued = file;
  queued.id = row.id;
  std::shared_ptr<DescriptionQueue> descriptions;
  {
    // A row of a closed database never reaches the next database's queue.
    std::lock_guard lock(mutex_);
    if (!db_ || generation_ != row.generation) return;
    descriptions = descriptions_;
  }
  // A row left out of a full queue is read again from library.db later.
  if (descriptions) (void)descriptions->Push(std::move(queued));
}

void LibraryManager::QueueAgain(const NewRow& row, const std::string& path) {
  std::shared_ptr<DescriptionQueue> descriptions;
  {
    std::lock_guard lock(mutex_);
    if (!db_ || generation_ != row.generation) return;
    descriptions = descriptions_;
  }
  // Without a fingerprint: the queue reads the file as it is when it is sent.
  MediaFile queued;
  queued.id = row.id;
  queued.filepath = path;
  if (descriptions) (void)descriptions->PushAgain(std::move(queued));
}

void LibraryManager::NoteSyncResult(bool described) {
  std::shared_ptr<DescriptionQueue> descriptions;
  {
    std::lock_guard lock(mutex_);
    descriptions = descriptions_;
  }
  if (descriptions) descriptions->NoteResult(described);
}

int64_t LibraryManager::SyncQueueSizeForTest() const {
  std::lock_guard lock(mutex_);
  return descriptions_ ? descriptions_->Pending() : 0;
}

std::optional<SteadyTime> LibraryManager::SyncDueAtForTest() {
  std::lock_guard lock(mutex_);
  return descriptions_ ? descriptions_->DueAt() : std::nullopt;
}

void LibraryManager::AddRecentSynced(RecentSyncedItem item) {
  std::lock_guard lock(recent_mutex_);
  recent_.push_front(std::move(item));
  if (recent_.size() > kMaxRecentItems) recent_.pop_back();
}

void LibraryManager::GetRecentSynced(std::vector<RecentSyncedItem>& out, size_t start, size_t limit) const {
  std::lock_guard lock(recent_mutex_);
  if (start >= recent_.size()) return;
  const size_t end = limit == 0 ? recent_.size() : std::min(recent_.size(), start + limit);
  out.assign(recent_.begin() + static_cast<std::ptrdiff_t>(start), recent_.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace LURNA
