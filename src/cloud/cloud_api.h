#pragma once

#include <functional>
#include <string>

#include "foundation/json.h"

namespace LURNA {

// The request layer under CloudManager: the table of API paths, one request
// per call, and the check of the service's answer envelope
// {"status": "success" | error text, "data": ...}.
//
// Thread-safe: every request uses an HttpClient of its own on the caller's
// thread; the table is built once and only read afterwards.

// Results shared by the cloud operations; an operation that returns an id
// returns it in place of kCloudOk.
inline constexpr int kCloudOk = 0;
inline constexpr int kCloudNotLoggedIn = -1;
inline constexpr int kCloudRequestFailed = -2;    // transport error; for GET also any status but 200
inline constexpr int kCloudInvalidData = -3;      // bad input, or the answer is not a JSON object
inline constexpr int kCloudStatusError = -4;      // `status` missing or not "success"
inline constexpr int kCloudMissingData = -5;      // expected member missing or of the wrong type
inline constexpr int kCloudQueueFull = -6;
inline constexpr int kCloudEmptyProfileName = -7;
inline constexpr int kCloudMissingStatus = -8;
inline constexpr int kCloudNoActiveProfile = -9;
inline constexpr int kCloudLoginFailed = -10;
inline constexpr int kCloudAlreadyLoggedIn = -11;

// API ids of the calls the client makes (the table has more).
enum CloudApiId : int {
  kApiAddMedia = 0,
  kApiAddAlbum = 1,
  kApiBrowseMedia = 2,
  kApiBrowseDeleted = 4,
  kApiCreateAccount = 5,
  kApiCreateProfile = 6,
  kApiDeleteFile = 7,
  kApiDeleteMedia = 8,
  kApiDeviceList = 10,
  kApiGetAccount = 11,
  kApiGetCloudFileUrl = 14,
  kApiGetMedia = 15,
  kApiGetProfiles = 18,
  kApiGetSubtitles = 19,
  kApiGetToken = 20,
  kApiAddTransfer = 22,
  kApiGetTransferUrl = 23,
  kApiListTransfers = 24,
  kApiStartEncoding = 25,
  kApiGetS3Headers = 26,
  kApiSaveMedia = 28,
  kApiGetFeed = 31,
  kApiSaveActivity = 32,
  kApiHeartbeat = 33,
  kApiProfileData = 36,
  kApiUpdateTransferStatus = 37,
};

// Told, on the requesting thread, of every answer that says the service does
// not know the token a request carried (`error_invalid_token`), with that
// token. Returns an id for RemoveSessionLostListener. Thread-safe; a
// listener is never called after its removal returned.
using SessionLostListener = std::function<void(const std::string& token)>;
int AddSessionLostListener(SessionLostListener listener);
void RemoveSessionLostListener(int id);

// The path of an API id; "/unavailable" for an id not in the table.
[[nodiscard]] const std::string& GetApiPath(int apiId);

// One POST with Post's own body; any answer body is judged by the envelope.
// 0 or a negative code as listed above.
int HttpPostAndParse(const std::string& url, const std::string& body, JsonObject& out, const std::string& key);
int HttpPostAndParse(const std::string& url, const std::string& body, Json& out, const std::string& key);
// HttpPostAndParse of an answer whose member `secret_member` holds a
// credential (the login's token): its value never reaches the trace or a log.
int HttpPostAndParseSecret(const std::string& url, const std::string& body, JsonObject& out, const std::string& key,
                           const std::string& secret_member);
// One GET; anything but a completed request with status 200 is -2.
int HttpGetAndParse(const std::string& url, JsonObject& out, const std::string& key);
int HttpGetAndParse(const std::string& url, Json& out, const std::string& key);
int HttpGetAndParse(const std::string& url, JsonArray& out, const std::string& key);

// The envelope check. -3 when the body is not a JSON object; -4 when
// `status` is not the string "success" (`out` then receives the whole
// answer where it can hold an object); with an empty key `out` receives the
// whole answer; otherwise the member `key`, which must be non-null and of
// out's kind (any kind for Json), else -5.
int HttpParseResponse(const std::string& body, const std::string& key, JsonObject& out);
int HttpParseResponse(const std::string& body, const std::string& key, Json& out);
int HttpParseResponse(const std::string& body, const std::string& key, JsonArray& out);

// One request and its answer body: 0, or -2 for a transport error (and for
// GET any status but 200).
int HttpGetBody(const std::string& url, std::string& body);
// `secret_member` as HttpClient::SetSecretAnswerMember.
int HttpPostBody(const std::string& url, const std::string& data, std::string& body,
                 const std::string& secret_member = "");

// The envelope check of the calls that read the answer themselves: -2 for
// a failed request, -3 when the answer is not a JSON object, -4 when its
// `status` is not "success", else 0. From -4 on, `answer` holds the answer.
// Nothing is logged.
int HttpGetEnvelope(const std::string& url, JsonObject& answer);
int HttpPostEnvelope(const std::string& url, const std::string& data, JsonObject& answer);
// HttpPostEnvelope that tells a failure of the service from a refusal of
// the request: an answer with an HTTP status of 500 or more is -2 whatever
// its body, so that -4 means the service itself answered "no" to this call.
int HttpPostEnvelopeOrFail(const std::string& url, const std::string& data, JsonObject& answer);
// The answer's `status` text; empty when it has none.
[[nodiscard]] std::string AnswerStatus(const JsonObject& answer);

// True, with `out` holding it, when `body` is a JSON object. For the calls
// that check the envelope themselves with messages of their own.
[[nodiscard]] bool ParseAnswerObject(const std::string& body, JsonObject& out);
// True when the answer's `status` is the string "success" (exact case).
[[nodiscard]] bool IsSuccessAnswer(const JsonObject& answer);

}  // namespace LURNA
