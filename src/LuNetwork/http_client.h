#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "LuNetwork/download_task.h"

namespace LURNA {

class JsonObject;

// Blocking HTTP requests on the caller's thread over libcurl, each reported as
// an integer code:
//   0     request completed (for Get: with HTTP status 200)
//   -100  no transfer handle, or the transfer failed (connection, time-out,
//         TLS, a callback refused data; for downloads also an answer that is
//         not 2xx)
//   -101  Get only: the answer's status was not 200
//   101 / 102  Download(Block): the target file is in place / failure
//   107 / 108  remote information not obtained / obtained
//
// Answers kept in memory (Get, Post, PostData, Delete) are limited to
// kMaxAnswerBytes: a larger one ends the transfer with -100 and one ERROR
// line. File downloads stream to disk and have no such limit.
//
// Get, Post, PostData and Delete run on the calling thread's kept transfer
// handle (curl::LeasedHandle): consecutive requests of a thread to one host
// reuse its connection and TLS session, and a thread's first connection
// resumes another thread's TLS session. Downloads and the other file
// operations open connections of their own. Every request has a bounded
// duration: a connect time-out, a low-speed limit and, for requests other
// than file downloads, a total time-out. At most kMaxRedirects redirects are
// followed, and only where an operation follows them. TLS peer and host are
// verified, against the system's certificates unless SetCaFile names others.
//
// Thread-safety: the operations only read the settings, so one instance may
// serve several threads at once; the setters are called before requests start.
// Credentials (token, password, signature, Authorization) are written as "***"
// in the log and in the trace.
class HttpClient {
 public:
  // Receives {task id, Download result} and the owner; runs on the downloading thread.
  using DoneCallback = void (*)(const int* id_and_result, void* owner);

  static constexpr int kOk = 0;
  static constexpr int kFailed = -100;
  static constexpr int kBadStatus = -101;
  static constexpr int kDownloadDone = 101;
  static constexpr int kDownloadFailed = 102;
  static constexpr int kInfoFailed = 107;
  static constexpr int kInfoObtained = 108;

  static constexpr int kDefaultConnectTimeoutMs = 10000;
  static constexpr int kDefaultTotalTimeoutMs = 30000;
  static constexpr int kDefaultLowSpeedBytesPerSecond = 1;
  static constexpr int kDefaultLowSpeedSeconds = 60;
  static constexpr int kMaxRedirects = 5;
  static constexpr size_t kMaxAnswerBytes = size_t{16} << 20;

  HttpClient();
  virtual ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Appends the answer to `body` (not cleared first). 0, -100 or -101.
  virtual int Get(const std::string& url, std::string& body);
  // BuildFormData of `form`, then Post.
  virtual int PostForm(const std::string& url, const std::map<std::string, std::string>& form, std::string& body);
  virtual int Post(const std::string& url, const std::string& data, std::string& body);
  // A POST of `length` bytes at `data` (an empty body when null or length <= 0).
  // Any HTTP status counts as completed: 0 or -100. Never follows redirects.
  virtual int PostData(const std::string& url, const void* data, int64_t length, std::string& body);
  // Post that also gives the answer's HTTP status (0 when none came).
  int PostForStatus(const std::string& url, const std::string& data, std::string& body, long& status);
  // 0 or -100, whatever the status.
  virtual int Delete(const std::string& url, std::string& body);

  // Fetches `url` into folder/file_name through the hidden file "." + name.
  // 0 or -100. The folder's parent must exist.
  virtual int DownloadFile(const std::string& url, const std::string& file_name, const std::string& folder);
  // Resumable download of the task through ".lu_tmp_" + name. 101 or 102;
  // may throw std::exception when the target folder cannot be made.
  virtual int Download(const DownloadTask& task);
  // Download, then the done callback. Never throws. 101 or 102.
  virtual int DownloadBlock(const DownloadTask& task);
  // Announced length; -1 when none is announced, 0 on failure.
  virtual int64_t GetContentLength(const std::string& url);
  // 108 with `info` filled (also copied into task.iRemoteInfo), or 107.
  virtual int GetRemoteFileInfo(DownloadTask& task, RemoteFileInfo& info);
  virtual int GetRemoteUrlInfo(const std::string& url, RemoteFileInfo& info);
  // Appends every answer's header block to `headers`; 108 when the final status is 200.
  virtual int Head(const std::string& url, std::string& headers);

  void SetCallback(DoneCallback callback, void* owner);
  void SetTrace(bool enabled) { trace_enabled_ = enabled; }
  void SetConnectTimeout(int milliseconds) { connect_timeout_ms_ = milliseconds; }
  void SetFollowLocation(bool follow) { follow_location_ = follow; }
  // Limit of a whole request other than a file download; 0 means none.
  void SetTotalTimeout(int milliseconds) { total_timeout_ms_ = milliseconds; }
  // A transfer slower than `bytes_per_second` for `seconds` fails.
  void SetLowSpeedLimit(int bytes_per_second, int seconds);

  // Names an answer member that holds a credential in the caller's own
  // protocol (the token of a login answer): the trace writes its value as
  // "***". Empty (the default) names none.
  void SetSecretAnswerMember(const std::string& name) { secret_answer_member_ = name; }

  // A flag that, once set, ends any transfer of this client within about a
  // second, as a failure (-100, 102 or 107). Borrowed; null (the default)
  // means none. Set before requests start.
  void SetAbortFlag(const std::atomic<bool>* abort) { abort_ = abort; }

  // The certificates that HTTPS peers are verified against instead of the
  // system's (a PEM file); empty (the default) keeps the system's.
  // Verification itself stays on.
  void SetCaFile(const std::string& path) { ca_file_ = path; }

  // What new instances take as their trace setting (false until set).
  static void SetDefaultTrace(bool enabled);
  // What new instances take as their CA file ("" until set), so that a
  // test's daemon trusts the test's own HTTPS peer.
  static void SetDefaultCaFileForTest(const std::string& path);
  // What new instances take as their total time-out (kDefaultTotalTimeoutMs
  // until set), so that a test meets a time-out without waiting 30 s.
  static void SetDefaultTotalTimeoutForTest(int milliseconds);

  // Percent-encodes every byte except ASCII letters, digits and "-._~".
  [[nodiscard]] static std::string UrlEncode(const std::string& text);
  // Decodes each "%XX"; "+" stays "+".
  [[nodiscard]] static std::string UrlDecode(const std::string& text);
  // key=UrlEncode(value) pairs in key order, joined by "&".
  [[nodiscard]] static std::string BuildFormData(const std::map<std::string, std::string>& form);
  // BuildFormData of the object's members: strings as their text, other
  // values as compact JSON text; null members are left out.
  [[nodiscard]] static std::string JsonToFormData(const JsonObject& object);
  // Adds the query's pairs to `params` (the first occurrence of a key wins)
  // and returns the map's size afterwards.
  static int ParseQueryString(const std::string& query, std::map<std::string, std::string>& params);
  // Trimmed base, "/" unless it ends with one, then the path (when non-empty).
  [[nodiscard]] static std::string JoinUrl(const std::string& base, const std::string& path);
  [[nodiscard]] static std::string BuildUrl(const std::string& base, const std::string& path,
                                            const std::map<std::string, std::string>& params);
  [[nodiscard]] static std::string BuildUrl(const std::string& base, const std::map<std::string, std::string>& params);

  // Transfer callbacks with libcurl's signatures.
  static size_t WriteToString(char* data, size_t size, size_t count, void* target_string);
  static size_t WriteToStream(char* data, size_t size, size_t count, void* target_ostream);
  static size_t IgnoreHeaders(char* data, size_t size, size_t count, void* user_data);
  static int ContinueProgress(void* user_data, int64_t download_total, int64_t downloaded, int64_t upload_total,
                              int64_t uploaded);

 private:
  int PostWithStatus(const std::string& url, const void* data, int64_t length, std::string& body, long* status);
  // Options every request shares; `for_file` selects the download limits.
  void SetCommonOptions(void* curl, const std::string& url, char* error_text, bool for_file) const;
  // The answer with the secret member's value masked, for the trace.
  [[nodiscard]] std::string MaskAnswer(const std::string& answer) const;
  // Appends `record` to the trace file when tracing is on.
  void Trace(const std::string& record) const;

  // Constant once requests start.
  void* owner_ = nullptr;
  DoneCallback done_callback_ = nullptr;
  int connect_timeout_ms_ = kDefaultConnectTimeoutMs;
  bool follow_location_ = true;
  bool trace_enabled_;
  int total_timeout_ms_;
  int low_speed_bytes_per_second_ = kDefaultLowSpeedBytesPerSecond;
  int low_speed_seconds_ = kDefaultLowSpeedSeconds;
  std::string secret_answer_member_;
  std::string ca_file_;
  const std::atomic<bool>* abort_ = nullptr;
};

}  // namespace LURNA
