/*
 * Sends one HTTP request per call and turns the answer body into a result code and a JSON value. A
 * body goes through the envelope check: it must be an object, its status must be "success", and
 * then the whole answer or one member is handed out if its kind fits the destination. A refused
 * request is also checked for an unknown token, and the registered listeners are told of it on the
 * same thread before the call returns. The shared state is the constant path table and the
 * listener registry, which has its own lock.
 */
#include "cloud/cloud_api.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "LuNetwork/http_client.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "foundation/secret_mask.h"

namespace LURNA {
namespace {

// Built on the first call, which C++ makes safe for concurrent callers. Ids 28 and 29 share a
// path, so a path cannot be mapped back to one id.
const std::map<int, std::string>& ApiTable() {
  static const std::map<int, std::string> table = {
      {0, "/media-library/add"},
      {1, "/media-library/add-album"},
      {2, "/media-library/browse"},
      {3, "/BrowseCatalog"},
      {4, "/media-library/deleted"},
      {5, "/createAccount"},
      {6, "/createProfile"},
      {7, "/media-library/delete-file"},
      {8, "/media-library/delete"},
      {9, "/media-library/delete-playlist"},
      {10, "/device/list"},
      {11, "/account/get-account"},
      {12, "/GetBalance"},
      {13, "/GetCloudStatus"},
      {14, "/media-library/get-cloud-file-url"},
      {15, "/media-library/get"},
      {16, "/unavailable"},
      {17, "/unavailable"},
      {18, "/getProfiles"},
      {19, "/getSubtitles"},
      {20, "/getToken"},
      {21, "/unavailable"},
      {22, "/file-transfer/add"},
      {23, "/file-transfer/get-transfer-url"},
      {24, "/file-transfer/list"},
      {25, "/file-transfer/start-encoding"},
      {26, "/file-transfer/get-s3-headers"},
      {27, "/unavailable"},
      {28, "/media-library/save"},
      {29, "/media-library/save"},
      {30, "/unavailable"},
      {31, "/social/get-feed"},
      {32, "/social/save-activity"},
      {33, "/device/heartbeat"},
      {34, "/unavailable"},
      {35, "/unavailable"},
      {36, "/media-library/profile-data"},
      {37, "/file-transfer/update-status"},
      {38, "/unavailable"},
  };
  return table;
}

// Out-kind adapters: whether a value fits, and how it is stored.
bool Fits(const Json& value, const JsonObject&) { return value.IsObject(); }
// With an empty key the value checked is the whole answer, an object, so a JsonArray destination
// then ends in kCloudMissingData.
bool Fits(const Json& value, const JsonArray&) { return value.IsArray(); }
// Takes every kind but null: a member that is present as null counts as missing.
bool Fits(const Json& value, const Json&) { return !value.IsNull(); }

// A refused answer goes to callers that can hold it, for its error text.
void TakeRefusal(const JsonObject& answer, JsonObject& out) { out = answer; }
// The overload is chosen by the destination's type; the one for JsonArray leaves the array as it
// was.
void TakeRefusal(const JsonObject& answer, Json& out) { out = answer; }
void TakeRefusal(const JsonObject&, JsonArray&) {}

// ParseAnswerObject without the parser's own log line, which would show the
// text unmasked by the caller's secret member.
bool ParseAnswerQuietly(const std::string& body, JsonObject& out) {
  Json parsed = Json::ParseQuietly(body);
  if (!parsed.IsObject()) return false;
  out = parsed;
  return true;
}

// On kCloudInvalidData and kCloudMissingData `out` keeps its old value. For example,
// {"status":"success","data":5} with key "data" gives kCloudMissingData for a JsonObject, because
// 5 is no object, but kCloudOk and the value 5 for a Json.
template <typename Out>
int ParseResponse(const std::string& body, const std::string& key, Out& out, const std::string& secret_member = "") {
  JsonObject answer;
  const bool parsed = secret_member.empty() ? ParseAnswerObject(body, answer) : ParseAnswerQuietly(body, answer);
  if (!parsed) {
    // Both masks work on the raw body and escaping comes last, since escaped quotes could keep a
    // mask from finding its member.
    std::string shown = MaskSecrets(body);
    if (!secret_member.empty()) shown = MaskJsonMember(shown, secret_member);
    LU_LOG(ERROR, "[HttpParseResponse] invalid data: %s", LogEscape(shown, kLoggedBodyLimit).c_str());
    return kCloudInvalidData;
  }
  if (!IsSuccessAnswer(answer)) {
    TakeRefusal(answer, out);
    return kCloudStatusError;
  }
  Json value = answer;
  if (!key.empty()) {
    value = Json();
    if (!answer.Get(key, value)) return kCloudMissingData;
  }
  if (!Fits(value, out)) return kCloudMissingData;
  out = value;
  return kCloudOk;
}

// The listeners of lost sessions. Calls run under a shared lock, so that a
// removal waits for the calls in flight.
struct SessionListeners {
  std::shared_mutex mutex;
  std::map<int, SessionLostListener> listeners;  // guarded by mutex
  int next_id = 1;                                // guarded by mutex
};

// The registry is left out of static destruction, so a request still running while the program
// exits can use it.
SessionListeners& Listeners() {
  static NoDestructor<SessionListeners> listeners;
  return *listeners;
}

// The value of the first `token` parameter of a query or form text.
std::string TokenParameter(const std::string& text) {
  // Steps from one '&' to the next, so "token=" matches only at the start of a parameter and
  // "mytoken=" does not. In "a=1&token=xyz&b=2" the second step has at = 4 and end = 13 and
  // returns the 3 characters from position 10, "xyz". The value is returned as written, without
  // percent-decoding.
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('&', at), text.size());
    if (text.compare(at, 6, "token=") == 0) return text.substr(at + 6, end - at - 6);
    at = end + 1;
  }
  return {};
}

// Tells the listeners when the answer says the request's token is unknown.
void NoteAnswer(const JsonObject& answer, const std::string& url, const std::string& body) {
  if (AnswerStatus(answer) != "error_invalid_token") return;
  // The form body is searched before the URL's query. The token reported is the one this request
  // carried, which may no longer be the current one; a request without a token is reported to no
  // one.
  std::string token = TokenParameter(body);
  if (const size_t query = url.find('?'); token.empty() && query != std::string::npos) {
    token = TokenParameter(url.substr(query + 1));
  }
  if (token.empty()) return;
  SessionListeners& all = Listeners();
  // The listeners run with this lock held, so a listener must not add or remove listeners: the
  // exclusive lock would wait for the very call it is made from.
  std::shared_lock lock(all.mutex);
  for (const auto& [id, listener] : all.listeners) listener(token);
}

template <typename Out>
int Post(const std::string& url, const std::string& body, Out& out, const std::string& key,
         const std::string& secret_member = "") {
  std::string answer;
  if (HttpPostBody(url, body, answer, secret_member) != kCloudOk) return kCloudRequestFailed;
  const int rc = ParseResponse(answer, key, out, secret_member);
  // The body is parsed a second time because `out` need not be an object, while NoteAnswer needs
  // the refusal as one.
  if (rc == kCloudStatusError) {
    JsonObject refusal;
    if (ParseAnswerQuietly(answer, refusal)) NoteAnswer(refusal, url, body);
  }
  return rc;
}

template <typename Out>
int Get(const std::string& url, Out& out, const std::string& key) {
  std::string answer;
  if (HttpGetBody(url, answer) != kCloudOk) return kCloudRequestFailed;
  const int rc = ParseResponse(answer, key, out);
  if (rc == kCloudStatusError) {
    JsonObject refusal;
    // A GET has no form body, so the token can come only from the URL.
    if (ParseAnswerQuietly(answer, refusal)) NoteAnswer(refusal, url, "");
  }
  return rc;
}

// `data` is the form text that was sent; it is needed only to find the token when the answer is a
// refusal.
int CheckEnvelope(const std::string& body, JsonObject& answer, const std::string& url, const std::string& data) {
  if (!ParseAnswerObject(body, answer)) return kCloudInvalidData;
  if (IsSuccessAnswer(answer)) return kCloudOk;
  NoteAnswer(answer, url, data);
  return kCloudStatusError;
}

}  // namespace

int AddSessionLostListener(SessionLostListener listener) {
  SessionListeners& all = Listeners();
  std::unique_lock lock(all.mutex);
  // Ids count up from 1 and are not reused, so a repeated removal cannot hit a later listener.
  const int id = all.next_id++;
  all.listeners.emplace(id, std::move(listener));
  return id;
}

// Once this returns, the owner may free what its listener uses. The caller must not hold a lock
// that a listener also takes, or the two wait for each other. An unknown id removes nothing.
void RemoveSessionLostListener(int id) {
  SessionListeners& all = Listeners();
  std::unique_lock lock(all.mutex);
  all.listeners.erase(id);
}

// The reference points to static storage and stays valid after the call.
const std::string& GetApiPath(int apiId) {
  static const std::string unavailable = "/unavailable";
  const auto& table = ApiTable();
  auto found = table.find(apiId);
  return found == table.end() ? unavailable : found->second;
}

int HttpGetBody(const std::string& url, std::string& body) {
  HttpClient client;
  return client.Get(url, body) == HttpClient::kOk ? kCloudOk : kCloudRequestFailed;
}

int HttpPostBody(const std::string& url, const std::string& data, std::string& body,
                 const std::string& secret_member) {
  HttpClient client;
  client.SetSecretAnswerMember(secret_member);
  return client.Post(url, data, body) == HttpClient::kOk ? kCloudOk : kCloudRequestFailed;
}

int HttpGetEnvelope(const std::string& url, JsonObject& answer) {
  std::string body;
  if (HttpGetBody(url, body) != kCloudOk) return kCloudRequestFailed;
  return CheckEnvelope(body, answer, url, "");
}

int HttpPostEnvelope(const std::string& url, const std::string& data, JsonObject& answer) {
  std::string body;
  if (HttpPostBody(url, data, body) != kCloudOk) return kCloudRequestFailed;
  return CheckEnvelope(body, answer, url, data);
}

int HttpPostEnvelopeOrFail(const std::string& url, const std::string& data, JsonObject& answer) {
  HttpClient client;
  std::string body;
  long status = 0;
  // The status is tested before the body is looked at: a 503 with {"status":"error_invalid_token"}
  // gives kCloudRequestFailed and tells no listener, while a 403 with the same body gives
  // kCloudStatusError and tells them.
  if (client.PostForStatus(url, data, body, status) != HttpClient::kOk || status >= 500) return kCloudRequestFailed;
  if (!ParseAnswerObject(body, answer)) {
    LU_LOG(ERROR, "[HttpParseResponse] invalid data: %s", LogEscape(MaskSecrets(body), kLoggedBodyLimit).c_str());
    return kCloudInvalidData;
  }
  if (IsSuccessAnswer(answer)) return kCloudOk;
  NoteAnswer(answer, url, data);
  return kCloudStatusError;
}

// The type is checked first, so a status that is a number or null reads as empty and
// IsSuccessAnswer then takes the answer for a refusal.
std::string AnswerStatus(const JsonObject& answer) {
  return answer.GetType("status") == JsonType::kString ? answer["status"].AsString() : std::string();
}

// Valid JSON of another kind, such as an array, is refused as well; `out` is written only on
// success.
bool ParseAnswerObject(const std::string& body, JsonObject& out) {
  Json parsed(body);
  if (!parsed.IsObject()) return false;
  out = parsed;
  return true;
}

bool IsSuccessAnswer(const JsonObject& answer) {
  return AnswerStatus(answer) == "success";
}

// These overloads fix the destination kinds that the templates are built for, which keeps the
// templates private to the source file.
int HttpPostAndParse(const std::string& url, const std::string& body, JsonObject& out, const std::string& key) {
  return Post(url, body, out, key);
}
int HttpPostAndParse(const std::string& url, const std::string& body, Json& out, const std::string& key) {
  return Post(url, body, out, key);
}
int HttpPostAndParseSecret(const std::string& url, const std::string& body, JsonObject& out, const std::string& key,
                           const std::string& secret_member) {
  return Post(url, body, out, key, secret_member);
}
int HttpGetAndParse(const std::string& url, JsonObject& out, const std::string& key) { return Get(url, out, key); }
int HttpGetAndParse(const std::string& url, Json& out, const std::string& key) { return Get(url, out, key); }
int HttpGetAndParse(const std::string& url, JsonArray& out, const std::string& key) { return Get(url, out, key); }

// Checks a body that is already at hand. With no request to take a token from, a refusal here is
// not reported to the session listeners.
int HttpParseResponse(const std::string& body, const std::string& key, JsonObject& out) {
  return ParseResponse(body, key, out);
}
int HttpParseResponse(const std::string& body, const std::string& key, Json& out) {
  return ParseResponse(body, key, out);
}
int HttpParseResponse(const std::string& body, const std::string& key, JsonArray& out) {
  return ParseResponse(body, key, out);
}

}  // namespace LURNA
