// The operations of HttpClient that fetch files or what a server says about them.
#include <charconv>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "LuNetwork/curl_handle.h"
#include "LuNetwork/http_client.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/secret_mask.h"
#include "foundation/time_utils.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// Download collects "a.bin" as ".lu_tmp_a.bin" in the target's folder. A later call finds the
// partial file by this prefix, so changing it orphans those already on disk.
constexpr const char* kResumePrefix = ".lu_tmp_";

bool IsSuccess(long status) { return status >= 200 && status < 300; }

// The base name of a file name that came from elsewhere; "" for a name that
// must not be used (empty, absolute, "." or "..").
std::string SafeFileName(const std::string& name) {
  if (name.empty() || name.front() == '/') return "";
  // Keeping only the last component holds the file inside the download folder: "../x/a.bin" gives
  // "a.bin", while "x/" gives an empty name and is refused.
  std::string base = fs::path(name).filename().string();
  if (base.empty() || base == "." || base == "..") return "";
  return base;
}

// Creates the missing folders of `folder` owner-only, as everything the
// daemon keeps under its application-data root; throws
// std::filesystem::filesystem_error when one cannot be made.
void MakeOwnerOnlyFolders(const std::string& folder) {
  if (fs::exists(folder)) return;
  fs::path made;
  for (const fs::path& part : fs::path(folder)) {
    // Goes from the outermost folder inwards, as a directory needs an existing parent: "/a/b" is
    // tried as "/", "/a", "/a/b". A trailing slash yields an empty part, which is skipped.
    made /= part;
    if (part.empty() || fs::exists(made)) continue;
    if (std::error_code ec = platform::MakeOwnerOnlyDirectory(made.string())) {
      throw fs::filesystem_error("cannot create the download folder", made, ec);
    }
  }
}

// "" and "." name the process's current folder.
std::string DownloadFolder(const std::string& directory) {
  if (directory.empty() || directory == ".") return fs::current_path().string();
  return directory;
}

// Where a 206 answer's body starts: START of "Content-Range: bytes
// START-END/TOTAL"; nullopt when the header is missing or unreadable.
std::optional<int64_t> RangeStart(CURL* curl) {
  curl_header* header = nullptr;
  // Request -1 selects the last answer, so after redirects the header comes from the one whose
  // body is delivered.
  if (curl_easy_header(curl, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr) {
    return std::nullopt;
  }
  const std::string value = header->value;
  const std::string prefix = "bytes ";
  if (value.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  int64_t start = 0;
  const char* first = value.data() + prefix.size();
  const char* last = value.data() + value.size();
  auto [end, ec] = std::from_chars(first, last, start);
  if (ec != std::errc() || end == first || end == last || *end != '-' || start < 0) return std::nullopt;
  return start;
}

// Receives a file download's body. Only a 2xx answer reaches the file, and
// only bytes that line up with what the file holds: a resumed download that
// the server answers in full (200) starts the file again, and a 206 whose
// Content-Range does not start at the file's end is never appended.
class FileSink {
 public:
  enum class Outcome { kDone, kFailed, kMisaligned };

  // Borrows the handle and the stream, which must outlive the sink. `path` must name the file the
  // stream has open, because Restart reopens it, and `offset` must be that file's size.
  FileSink(CURL* curl, std::ofstream& file, std::string path, int64_t offset)
      : curl_(curl), file_(file), path_(std::move(path)), offset_(offset) {}

  // The headers are complete when libcurl delivers the first piece of the body, so Check can judge
  // the answer here. Returning 0 for a non-empty piece makes libcurl stop with a write error,
  // which Perform interprets.
  static size_t Write(char* data, size_t size, size_t count, void* self) {
    auto* sink = static_cast<FileSink*>(self);
    if (!sink->checked_ && !sink->Check()) return 0;
    return HttpClient::WriteToStream(data, size, count, &sink->file_);
  }

  // Runs the transfer; kDone when the file holds the answer's body, lined up
  // with what it held before. Logs why not otherwise. After kMisaligned the
  // file is empty and a new request from zero may follow.
  Outcome Perform(const char* error_text, const std::string& url) {
    const CURLcode code = curl_easy_perform(curl_);
    // Write has not judged such an answer. Without this call an empty 404 would pass as done, and
    // an empty 200 would leave a resumed file's old bytes in place.
    if (code == CURLE_OK && !checked_) Check();  // an answer without body
    // Both refusals are tested before `code`: stopping in Write also produces an error code, which
    // would otherwise hide the HTTP status and the chance to start again.
    if (refused_status_ != 0) {
      LU_LOG(ERROR, "[HttpClient] Download of %s failed: HTTP status %ld", LogEscape(MaskSecrets(url)).c_str(),
             refused_status_);
      return Outcome::kFailed;
    }
    if (misaligned_) {
      LU_LOG(WARN, "[HttpClient] Download of %s: the partial answer does not start at byte %lld, starting again",
             LogEscape(MaskSecrets(url)).c_str(), static_cast<long long>(offset_));
      return Outcome::kMisaligned;
    }
    if (code != CURLE_OK) {
      LU_LOG(ERROR, "[HttpClient] %s", LogEscape(curl::ErrorText(error_text, code)).c_str());
      return Outcome::kFailed;
    }
    return Outcome::kDone;
  }

 private:
  // Judges the answer and prepares the file for its body. With offset 500, a 206 from 500 is
  // appended; a 200, or a 206 from 0, empties the file and is written from the start; a 206 from
  // 300, or one without a readable range, is refused as misaligned.
  bool Check() {
    checked_ = true;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (!IsSuccess(status)) {
      refused_status_ = status;
      return false;
    }
    int64_t start = 0;
    if (status == 206) {
      const std::optional<int64_t> range_start = RangeStart(curl_);
      if (!range_start || (*range_start != offset_ && *range_start != 0)) {
        misaligned_ = true;
        // Emptied although this answer is refused, because the next request asks from byte 0.
        Restart();
        return false;
      }
      start = *range_start;
    }
    if (start != offset_) return Restart();
    return true;
  }

  // Empties the file, so that the body lands at byte 0.
  bool Restart() {
    // Reopens the caller's own stream, so later writes reach the emptied file. Truncating keeps
    // the existing file and its permissions. When reopening fails, Write stops the transfer.
    file_.close();
    file_.open(path_, std::ios::binary | std::ios::trunc);
    return file_.is_open();
  }

  CURL* curl_;
  std::ofstream& file_;
  const std::string path_;
  const int64_t offset_;
  bool checked_ = false;
  bool misaligned_ = false;
  long refused_status_ = 0;
};

// Moves the finished temporary file onto the target; 101 or 102.
int PlaceDownload(const std::string& temporary, const std::string& target) {
  try {
    // If only the rename fails, the target is already gone and the copy below takes over. If the
    // removal fails, the target remains, nothing is copied and the temporary file is kept.
    if (fs::exists(target)) fs::remove(target);
    fs::rename(temporary, target);
    return HttpClient::kDownloadDone;
  } catch (const fs::filesystem_error& e) {
    LU_LOG(ERROR, "filesystem_error in HttpClient download. %s", LogEscape(e.what()).c_str());
  }
  int result = HttpClient::kDownloadFailed;
  try {
    if (!fs::exists(target)) {
      fs::copy_file(temporary, target, fs::copy_options::none);
      // Set before the removal, so a temporary file that cannot be deleted is logged without
      // turning a complete copy into a failure.
      result = HttpClient::kDownloadDone;
      fs::remove(temporary);
    }
  } catch (const fs::filesystem_error& e) {
    LU_LOG(ERROR, "filesystem_error in HttpClient download. %s", LogEscape(e.what()).c_str());
  }
  return result;
}

// Turns the request into a HEAD and gives libcurl a write callback, since its default prints body
// data to standard output.
void SetNoBody(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpClient::IgnoreHeaders);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpClient::IgnoreHeaders);
}

}  // namespace

// Collects the body in a temporary file beside the target, continuing after the bytes an earlier
// call left there. FileSink decides whether the answer fits those bytes, and PlaceDownload moves
// the complete file. A failed transfer leaves the temporary file for the next call.
int HttpClient::Download(const DownloadTask& task) {
  curl::Handle curl = curl::MakeHandle();
  if (!curl) return kDownloadFailed;
  const std::string name = SafeFileName(task.iFileName);
  if (name.empty()) {
    LU_LOG(ERROR, "[HttpClient] Refusing to download to the file name '%s'", LogEscape(task.iFileName).c_str());
    return kDownloadFailed;
  }

  const std::string folder = DownloadFolder(task.iDirectory);
  // This runs before the try block, so a filesystem_error leaves Download; DownloadBlock catches
  // it.
  MakeOwnerOnlyFolders(folder);
  const std::string target = folder + "/" + name;
  // Existence alone settles it: the content is not compared, so a caller wanting a fresh copy must
  // remove the target first.
  if (fs::exists(target)) return kDownloadDone;

  const std::string temporary = folder + "/" + kResumePrefix + name;
  int64_t offset = 0;
  std::ofstream file;
  if (fs::exists(temporary)) {
    offset = static_cast<int64_t>(fs::file_size(temporary));
    file.open(temporary, std::ios::binary | std::ios::app);
  } else if (!platform::CreateOwnerOnlyFile(temporary)) {
    // The file is created owner-only beforehand and merely truncated here, because a stream
    // creating it would apply the process's default permissions.
    file.open(temporary, std::ios::binary | std::ios::trunc);
  }
  if (!file.is_open()) return kDownloadFailed;

  try {
    // A resumed answer that does not line up empties the file; one more
    // request from zero follows.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0) {
        // The reset drops the first round's options, above all the range, which a request from
        // byte 0 must not carry.
        curl_easy_reset(curl.get());
        offset = 0;
      }
      char error_text[CURL_ERROR_SIZE] = {};
      SetCommonOptions(curl.get(), task.iUrl, error_text, true);
      if (!task.iPostParams.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        // This option makes libcurl copy the data, which is needed because the built string is
        // gone after the statement.
        curl_easy_setopt(curl.get(), CURLOPT_COPYPOSTFIELDS, BuildFormData(task.iPostParams).c_str());
      }
      if (task.iTimeout > 0) curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(task.iTimeout));
      curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, follow_location_ ? 1L : 0L);
      // Each round needs a new sink, as its flags describe one answer. libcurl holds its address
      // until the transfer ends.
      FileSink sink(curl.get(), file, temporary, offset);
      curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &FileSink::Write);
      curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
      // A plain range rather than the library's resume option: that one fails
      // outright on a 200 answer, which FileSink turns into a fresh start instead.
      const std::string range = std::to_string(offset) + "-";
      // With 500 bytes on disk this asks for "500-", meaning byte 500 to the end. At 0 the whole
      // file is requested without a range.
      if (offset > 0) curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
      if (task.iConnectTimeout > 0) {
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(task.iConnectTimeout));
      }
      curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, task.iUserAgent.c_str());
      if (!task.iReferer.empty()) curl_easy_setopt(curl.get(), CURLOPT_REFERER, task.iReferer.c_str());
      if (!task.iUserName.empty()) curl_easy_setopt(curl.get(), CURLOPT_USERNAME, task.iUserName.c_str());
      if (!task.iPassword.empty()) curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, task.iPassword.c_str());

      const FileSink::Outcome outcome = sink.Perform(error_text, task.iUrl);
      // Only a round that asked for a range is repeated. The second has offset 0, so a misaligned
      // answer to it is a failure, as is a stream that could not be reopened.
      if (outcome == FileSink::Outcome::kMisaligned && offset > 0 && file.is_open()) continue;
      if (outcome != FileSink::Outcome::kDone) return kDownloadFailed;
      file.close();
      // Closing flushes the last buffered bytes, so an error such as a full disk may show only
      // now. It must be noticed before the move.
      if (file.fail()) {
        LU_LOG(ERROR, "[HttpClient] Cannot write %s", LogEscape(temporary).c_str());
        return kDownloadFailed;
      }
      return PlaceDownload(temporary, target);
    }
    return kDownloadFailed;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in HttpClient download. %s", LogEscape(e.what()).c_str());
    return kDownloadFailed;
  }
}

// Turns exceptions from Download into kDownloadFailed. When Download returns, done_callback_ hears
// its result, whether success or failure.
int HttpClient::DownloadBlock(const DownloadTask& task) {
  LU_LOG(EXTRAVERBOSE, "Downloading Task : [%s]", LogEscape(task.iFileName).c_str());
  int result = kDownloadFailed;
  try {
    result = Download(task);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Error in DownloadBlock. %s", LogEscape(e.what()).c_str());
    return kDownloadFailed;
  }
  if (done_callback_ != nullptr) {
    // The array lives only for this block, so the callback must not keep the pointer.
    const int id_and_result[2] = {task.iId, result};
    try {
      done_callback_(id_and_result, owner_);
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "Error in DownloadBlock. %s", LogEscape(e.what()).c_str());
    }
  }
  return result;
}

// Starts from byte 0 and replaces an existing target, where Download would resume or leave the
// target alone. The body grows in ".a.bin" for "a.bin". Redirects are not followed, so a 302 ends
// as a failure in FileSink.
int HttpClient::DownloadFile(const std::string& url, const std::string& file_name, const std::string& folder) {
  curl::Handle curl = curl::MakeHandle();
  if (!curl) return kFailed;
  const std::string name = SafeFileName(file_name);
  if (name.empty()) {
    LU_LOG(ERROR, "[HttpClient] Refusing to download to the file name '%s'", LogEscape(file_name).c_str());
    return kFailed;
  }
  std::string directory;
  try {
    directory = DownloadFolder(folder);
  } catch (const std::exception&) {
    LU_LOG(ERROR, "[HttpClient] Error: cannot create temp location at '%s'", LogEscape(folder).c_str());
    return kFailed;
  }
  if (!CheckCreateDirectory(directory)) {
    LU_LOG(ERROR, "[HttpClient] Error: cannot create temp location at '%s'", LogEscape(directory).c_str());
    return kFailed;
  }
  const std::string temporary = directory + "/." + name;
  std::ofstream file;
  if (!platform::CreateOwnerOnlyFile(temporary)) file.open(temporary, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    LU_LOG(ERROR, "Cannot create temp file: %s", LogEscape(temporary).c_str());
    return kFailed;
  }

  char error_text[CURL_ERROR_SIZE] = {};
  SetCommonOptions(curl.get(), url, error_text, true);
  FileSink sink(curl.get(), file, temporary, 0);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &FileSink::Write);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  if (abort_ == nullptr) {
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &HttpClient::ContinueProgress);
  }
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);

  LU_LOG(DEBUG, "[HttpClient] Downloading ...");
  if (sink.Perform(error_text, url) != FileSink::Outcome::kDone) return kFailed;
  file.close();
  const std::string target = directory + "/" + name;
  try {
    // Checked before the old target is removed, so a failed write leaves that one in place.
    if (file.fail()) throw std::runtime_error("cannot write " + temporary);
    if (fs::exists(target)) fs::remove(target);
    fs::rename(temporary, target);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[HttpClient] Can't rename downloaed file: %s", LogEscape(e.what()).c_str());
    return kFailed;
  }
  LU_LOG(DEBUG, "[HttpClient] download successfully, file: %s", LogEscape(target).c_str());
  return kOk;
}

// kInfoObtained means the exchange completed, not that the file exists: the HTTP status is stored
// in `info` for the caller to judge. A failed transfer leaves `info` and the task untouched.
int HttpClient::GetRemoteFileInfo(DownloadTask& task, RemoteFileInfo& info) {
  curl::Handle curl = curl::MakeHandle();
  if (!curl) return kInfoFailed;
  char error_text[CURL_ERROR_SIZE] = {};
  SetCommonOptions(curl.get(), task.iUrl, error_text, false);
  SetNoBody(curl.get());
  curl_easy_setopt(curl.get(), CURLOPT_FILETIME, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, follow_location_ ? 1L : 0L);

  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    LU_LOG(ERROR, "[HttpClient] %s", LogEscape(curl::ErrorText(error_text, code)).c_str());
    return kInfoFailed;
  }
  curl_off_t file_time = -1;
  curl_off_t length = -1;
  const char* content_type = nullptr;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_FILETIME_T, &file_time);
  curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &content_type);
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  info.fileTime = file_time;
  info.size = length;
  if (content_type != nullptr) info.contentType = content_type;
  info.httpStatus = static_cast<int>(status);
  // A time of -1 means the server gave none and yields an empty text; 0 is a real time, the start
  // of 1970.
  info.fileTimeText = file_time >= 0 ? FormatLocalTime(file_time, "%Y-%m-%d %H:%M:%S") : "";
  task.iRemoteInfo = info;
  return kInfoObtained;
}

int HttpClient::GetRemoteUrlInfo(const std::string& url, RemoteFileInfo& info) {
  DownloadTask task;
  task.iUrl = url;
  return GetRemoteFileInfo(task, info);
}

int HttpClient::Head(const std::string& url, std::string& headers) {
  curl::Handle curl = curl::MakeHandle();
  if (!curl) return kInfoFailed;
  char error_text[CURL_ERROR_SIZE] = {};
  SetCommonOptions(curl.get(), url, error_text, false);
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  // Sends the header lines to the write callback, which is how they reach `headers`. Followed
  // redirects add the lines of each answer on the way.
  curl_easy_setopt(curl.get(), CURLOPT_HEADER, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &HttpClient::WriteToString);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &headers);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, follow_location_ ? 1L : 0L);

  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    LU_LOG(ERROR, "[HttpClient] %s", LogEscape(curl::ErrorText(error_text, code)).c_str());
    return kInfoFailed;
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Stricter than IsSuccess: a 204 counts as failed here.
  return status == 200 ? kInfoObtained : kInfoFailed;
}

// Returns 0 when the request fails and -1 when the answer states no length, so only a positive
// result is a usable size. Redirects are not followed, so the length is the first answer's own.
int64_t HttpClient::GetContentLength(const std::string& url) {
  curl::Handle curl = curl::MakeHandle();
  if (!curl) return 0;
  char error_text[CURL_ERROR_SIZE] = {};
  SetCommonOptions(curl.get(), url, error_text, false);
  SetNoBody(curl.get());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);

  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    LU_LOG(ERROR, "[HttpClient] %s", LogEscape(curl::ErrorText(error_text, code)).c_str());
    return 0;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length;
}

}  // namespace LURNA
