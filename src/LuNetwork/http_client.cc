/*
 * Runs blocking GET, POST and DELETE requests through libcurl and collects each answer in the
 * caller's string. A request leases the thread's handle, sets every option it needs, attaches an
 * AnswerSink to the body, performs the transfer and turns the outcome into a code. Options do not
 * survive a lease, so the shared ones are set again by SetCommonOptions each time. Process-wide
 * defaults are copied when a client is constructed; changing them later leaves existing clients as
 * they are. Logged URLs and traced answers pass through masking first.
 */
#include "LuNetwork/http_client.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "LuNetwork/curl_handle.h"
#include "LuNetwork/http_trace.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/secret_mask.h"

namespace LURNA {
namespace {

std::atomic<bool> g_default_trace{false};
std::atomic<int> g_default_total_timeout_ms{HttpClient::kDefaultTotalTimeoutMs};

std::mutex g_default_ca_mutex;
std::string& DefaultCaFile() {  // guarded by g_default_ca_mutex
  static NoDestructor<std::string> path;
  return *path;
}
// Returns a copy, so that the caller holds no reference into the shared string once the lock is
// released.
std::string CopyDefaultCaFile() {
  std::lock_guard lock(g_default_ca_mutex);
  return DefaultCaFile();
}

constexpr const char* kSourceName = "http_client.cc";

// A non-zero return makes libcurl end the transfer as aborted by callback, which the requests
// report as kFailed.
int AbortRequested(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(abort)->load() ? 1 : 0;
}

// Collects an answer in memory up to HttpClient::kMaxAnswerBytes; a larger
// answer ends the transfer, so that a misbehaving peer cannot grow the
// daemon without bound.
class AnswerSink {
 public:
  // The caller's string may already hold text; start_ marks where this transfer's bytes begin.
  explicit AnswerSink(std::string& body) : body_(body), start_(body.size()) {}

  static size_t Write(char* data, size_t size, size_t count, void* self) {
    auto* sink = static_cast<AnswerSink*>(self);
    const size_t bytes = size * count;
    // Only this transfer's bytes count towards the cap of 16,777,216: a body that held 100 bytes
    // before may grow to 16,777,316. The check comes before the append, so a block that would
    // cross the cap is dropped whole.
    if (sink->body_.size() - sink->start_ + bytes > HttpClient::kMaxAnswerBytes) {
      sink->exceeded_ = true;
      return 0;
    }
    // Gives 0 when memory runs out. exceeded_ then stays false, so the caller logs the library's
    // own error instead of the cap.
    return HttpClient::WriteToString(data, size, count, &sink->body_);
  }

  // Points the transfer's body at this sink.
  void Attach(CURL* curl) {
    // libcurl keeps the bare pointer to this sink, which must therefore stay in place until the
    // transfer has ended.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AnswerSink::Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  }

  // Logs the one line for an answer over the cap; false when it was not.
  bool ReportExceeded(const std::string& method, const std::string& url) const {
    // The false return tells the caller to log the general error, so a failure gets one line and
    // not two.
    if (!exceeded_) return false;
    LU_LOG(ERROR, "[HttpClient] %s %s: the answer exceeds %zu bytes, transfer ended", LogEscape(method).c_str(),
           LogEscape(MaskSecrets(url)).c_str(), HttpClient::kMaxAnswerBytes);
    return true;
  }

  // What this transfer appended.
  [[nodiscard]] std::string Received() const { return body_.substr(start_); }

 private:
  std::string& body_;
  const size_t start_;
  bool exceeded_ = false;
};

}  // namespace

HttpClient::HttpClient()
    : trace_enabled_(g_default_trace.load()),
      total_timeout_ms_(g_default_total_timeout_ms.load()),
      ca_file_(CopyDefaultCaFile()) {}

HttpClient::~HttpClient() = default;

void HttpClient::SetDefaultTrace(bool enabled) { g_default_trace.store(enabled); }

void HttpClient::SetDefaultTotalTimeoutForTest(int milliseconds) { g_default_total_timeout_ms.store(milliseconds); }

void HttpClient::SetDefaultCaFileForTest(const std::string& path) {
  std::lock_guard lock(g_default_ca_mutex);
  DefaultCaFile() = path;
}

void HttpClient::SetCallback(DoneCallback callback, void* owner) {
  done_callback_ = callback;
  owner_ = owner;
}

void HttpClient::SetLowSpeedLimit(int bytes_per_second, int seconds) {
  low_speed_bytes_per_second_ = bytes_per_second;
  low_speed_seconds_ = seconds;
}

// libcurl copies the URL and the other strings but writes into error_text directly: that buffer
// needs CURL_ERROR_SIZE bytes and must outlive the transfer.
void HttpClient::SetCommonOptions(void* curl, const std::string& url, char* error_text, bool for_file) const {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
  // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a process
  // with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kHttpUserAgent);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms_));
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl::KeepLoopbackOffProxies(curl);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host being contacted; the option above checks only
  // the chain of trust.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
  // A peer that stops sending must not hold the caller's thread for ever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(low_speed_bytes_per_second_));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(low_speed_seconds_));
  // A large file may rightly take longer than any fixed total, so file transfers are bounded by
  // the low-speed limit alone once connected.
  if (!for_file && total_timeout_ms_ > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_ms_));
  }
  if (abort_ != nullptr) {
    // The library calls this at least once a second, also while waiting.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortRequested);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort_);
  }
}

std::string HttpClient::MaskAnswer(const std::string& answer) const {
  return secret_answer_member_.empty() ? answer : MaskJsonMember(answer, secret_answer_member_);
}

void HttpClient::Trace(const std::string& record) const {
  if (trace_enabled_) http_trace::Append(record);
}

// Bytes are appended as they arrive, so after kFailed or kBadStatus `body` may hold part of an
// answer or an error page.
int HttpClient::Get(const std::string& url, std::string& body) {
  curl::LeasedHandle curl;
  if (!curl) {
    LU_LOG(ERROR, "[HttpClient] Error: failed to init cURL");
    return kFailed;
  }
  Trace(http_trace::Request("GET", url));

  char error_text[CURL_ERROR_SIZE] = {};
  SetCommonOptions(curl.get(), url, error_text, false);
  AnswerSink sink(body);
  sink.Attach(curl.get());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, follow_location_ ? 1L : 0L);

  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    // Points into error_text or at libcurl's constant text, so it is valid only while error_text
    // is in scope.
    const char* text = curl::ErrorText(error_text, code);
    if (!sink.ReportExceeded("GET", url)) {
      LU_LOG(ERROR, "[%s:%d] URL: %s, %s", kSourceName, __LINE__, LogEscape(MaskSecrets(url)).c_str(),
             LogEscape(text).c_str());
    }
    Trace(http_trace::Error(text));
    return kFailed;
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // The status is that of the last answer after any redirects. Only 200 passes: a 204 also gives
  // kBadStatus.
  if (status != 200) {
    LU_LOG(ERROR, "Error returned: Invalid HTTP response code = %d", static_cast<int>(status));
    Trace(http_trace::StatusError(status, error_text));
    return kBadStatus;
  }
  Trace(http_trace::Response(MaskAnswer(sink.Received())));
  return kOk;
}

int HttpClient::PostForm(const std::string& url, const std::map<std::string, std::string>& form, std::string& body) {
  return Post(url, BuildFormData(form), body);
}

int HttpClient::Post(const std::string& url, const std::string& data, std::string& body) {
  return PostData(url, data.data(), static_cast<int64_t>(data.size()), body);
}

int HttpClient::PostData(const std::string& url, const void* data, int64_t length, std::string& body) {
  return PostWithStatus(url, data, length, body, nullptr);
}

int HttpClient::PostForStatus(const std::string& url, const std::string& data, std::string& body, long& status) {
  // Cleared first, because a failed transfer returns before the status is read.
  status = 0;
  return PostWithStatus(url, data.data(), static_cast<int64_t>(data.size()), body, &status);
}

int HttpClient::PostWithStatus(const std::string& url, const void* data, int64_t length, std::string& body,
                               long* status) {
  curl::LeasedHandle curl;
  if (!curl) {
    LU_LOG(ERROR, "[HttpClient] Failed to init curl");
    return kFailed;
  }
  const bool has_body = data != nullptr && length > 0;
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  // The data is not copied and must stay valid until the transfer ends. An empty body is "" and
  // not null, since null would make libcurl ask a read callback for the body.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, has_body ? data : "");
  // With an explicit length, data containing zero bytes is sent whole instead of ending at the
  // first one.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(has_body ? length : 0));
  Trace(http_trace::Post(url, has_body ? std::string(static_cast<const char*>(data), length) : std::string()));

  char error_text[CURL_ERROR_SIZE] = {};
  SetCommonOptions(curl.get(), url, error_text, false);
  AnswerSink sink(body);
  sink.Attach(curl.get());
  // A redirect is handed back as a completed answer, so the data is not sent on to another
  // address.
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);

  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    const char* text = curl::ErrorText(error_text, code);
    if (!sink.ReportExceeded("POST", url)) LU_LOG(ERROR, "[HttpClient] %s", LogEscape(text).c_str());
    Trace(http_trace::Error(text));
    return kFailed;
  }
  if (status != nullptr) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, status);
  Trace(http_trace::Response(MaskAnswer(sink.Received())));
  return kOk;
}

int HttpClient::Delete(const std::string& url, std::string& body) {
  curl::LeasedHandle curl;
  if (!curl) {
    LU_LOG(ERROR, "[HttpClient] Failed to init curl");
    return kFailed;
  }
  char error_text[CURL_ERROR_SIZE] = {};
  SetCommonOptions(curl.get(), url, error_text, false);
  // Replaces only the method word; the answer's body is still received as for a GET.
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "DELETE");
  AnswerSink sink(body);
  sink.Attach(curl.get());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);

  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    if (!sink.ReportExceeded("DELETE", url))
      LU_LOG(ERROR, "[HttpClient] %s", LogEscape(curl::ErrorText(error_text, code)).c_str());
    return kFailed;
  }
  return kOk;
}

// Returning fewer bytes than were offered makes libcurl fail the transfer, which is how null
// arguments are refused here.
size_t HttpClient::WriteToString(char* data, size_t size, size_t count, void* target_string) {
  if (data == nullptr || target_string == nullptr) return 0;
  try {
    static_cast<std::string*>(target_string)->append(data, size * count);
  } catch (const std::exception&) {
    return 0;  // out of memory: the library ends the transfer with a write error
  }
  return size * count;
}

size_t HttpClient::WriteToStream(char* data, size_t size, size_t count, void* target_ostream) {
  if (data == nullptr || target_ostream == nullptr) return 0;
  // The pointer must have been a std::ostream* when it became void*; a pointer to a derived stream
  // may hold a different address.
  auto* stream = static_cast<std::ostream*>(target_ostream);
  try {
    stream->write(data, static_cast<std::streamsize>(size * count));
  } catch (const std::exception&) {
    return 0;
  }
  // A full disk must fail the transfer rather than lose data silently.
  return stream->good() ? size * count : 0;
}

// Claims the whole block as consumed, because a smaller count would end the transfer.
size_t HttpClient::IgnoreHeaders(char* /*data*/, size_t size, size_t count, void* /*user_data*/) {
  return size * count;
}

int HttpClient::ContinueProgress(void* /*user_data*/, int64_t /*download_total*/, int64_t /*downloaded*/,
                                 int64_t /*upload_total*/, int64_t /*uploaded*/) {
  // Zero lets the transfer go on.
  return 0;
}

}  // namespace LURNA
