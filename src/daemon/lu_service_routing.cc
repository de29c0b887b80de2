// The road of one local request: access check, parsing, the command, the answer.
#include <strings.h>

#include <boost/algorithm/string/trim.hpp>
#include <cstdint>
#include <exception>
#include <optional>

#include "daemon/local_access.h"
#include "daemon/lu_service.h"
#include "daemon/service_delegate.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/text_conversion.h"

namespace LURNA {
namespace {

constexpr char kPrefix[] = "/lurna/";

// Written instead of an answer to a request from another user, from outside
// this machine or from another web site; it carries nothing a page could use.
constexpr char kRefusal[] =
    "HTTP/1.1 403 Forbidden\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\nForbidden\n";

// A request whose access headers have no one reading: one of them given
// twice, or more headers than the server keeps (an Origin among those it
// dropped would go unseen).
constexpr char kRepeatedHeader[] =
    "HTTP/1.1 400 Bad Request\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\nBad Request\n";
constexpr char kTooManyHeaders[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nCache: no-cache\r\nContent-Type: text/plain\r\n\r\n"
    "Request Header Fields Too Large\n";

// The "jsoncallback" parameter when it is a string.
std::optional<std::string> JsonpCallbackOf(const ServiceRequest& request) {
  // A callback of any other JSON type counts as absent, and the answer is then plain JSON. The
  // JSONP access check, Dispatch and SendResponse all ask here, so they agree on what is a JSONP
  // request.
  Json value;
  if (!request.params.Get("jsoncallback", value) || !value.IsString()) return std::nullopt;
  return value.AsString();
}

// The answer to a CORS preflight from an accepted origin.
std::string PreflightAnswer(const std::string& origin) {
  // Vary keeps a cache from giving one origin's answer to another. Content-Type has to be allowed
  // because a cross-origin POST of application/json needs it, and the private-network line is for
  // browsers that ask before a public site may reach a local address. The browser may keep the
  // answer for 600 seconds, ten minutes.
  return "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: " + origin +
         "\r\nVary: Origin\r\nAccess-Control-Allow-Methods: GET, POST, DELETE\r\n"
         "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Private-Network: true\r\n"
         "Access-Control-Max-Age: 600\r\n\r\n";
}

// Two lengths give two readings of where the body ends.
bool ContentLengthsDisagree(const HttpRequestInfo& request) {
  // Each later value is compared with the first as trimmed text, not as a number: "5" and " 5"
  // agree, "5" and "05" do not. Equal repeats are let through.
  const std::string* first = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "Content-Length") != 0) continue;
    if (first == nullptr) {
      first = &value;
    } else if (boost::algorithm::trim_copy(value) != boost::algorithm::trim_copy(*first)) {
      return true;
    }
  }
  return false;
}

// Both forms pass Dispatch without being valid identifiers, and SendResponse wraps them as
// "({...})" with no name in front.
bool AsksForBareWrapping(const std::string& callback) { return callback.empty() || callback == "?"; }

std::unique_ptr<ServiceRequest> ParsePostBody(HttpConnection& connection, const HttpRequestInfo& request,
                                              const std::string& service, const std::string& command,
                                              LuService::Unusable& why) {
  // Tested before the body is read, so such a POST costs no wait for data.
  if (request.content_length <= 0) {
    why = {"a POST without a positive Content-Length", "POST without a positive Content-Length"};
    return nullptr;
  }
  std::string body;
  switch (connection.ReadBody(body)) {
    case HttpConnection::BodyStatus::kComplete:
      return std::make_unique<ServiceRequest>(service, command, Json(body), request.method);
    case HttpConnection::BodyStatus::kTooLarge:
      // The kind is a fixed text because the log limit counts by it; the sizes, which differ
      // between requests, belong in the detail.
      why = {"a body above the limit", "Request body of " + std::to_string(request.content_length) +
                                           " bytes refused (limit " + std::to_string(HttpConnection::kMaxBodySize) +
                                           ")"};
      return nullptr;
    case HttpConnection::BodyStatus::kIncomplete:
      why = {"a body that ended early", "Request body ended after " + std::to_string(body.size()) + " of " +
                                            std::to_string(request.content_length) + " bytes"};
      return nullptr;
    case HttpConnection::BodyStatus::kNoLength:
      // Leaves the switch for the same reason as the length test at the top, so both cases share
      // one log limit.
      break;
  }
  why = {"a POST without a positive Content-Length", "POST without a positive Content-Length"};
  return nullptr;
}

}  // namespace

bool LuService::AdmitPeer(HttpConnection& connection, const HttpRequestInfo& request, void* user_data) {
  const auto* self = static_cast<const LuService*>(user_data);
  // Without a service there is nothing to check against, so the request is turned away with no
  // answer written.
  if (self == nullptr) return false;
  try {
    if (self->peer_gate_.Admits(request)) return true;
  } catch (const std::exception& e) {
    // A failed check counts as a refusal: control goes on to the 403 below and never to the
    // admitting return.
    LU_LOG(ERROR, "[LuService] Error while checking the peer of %s: %s", LogEscape(request.path).c_str(),
           LogEscape(e.what()).c_str());
  }
  // One less than sizeof, so that the terminating null is not sent.
  connection.Write(kRefusal, sizeof kRefusal - 1);
  return false;
}

void LuService::OnHttpRequest(HttpConnection& connection, const HttpRequestInfo& request, void* user_data) {
  const auto* self = static_cast<const LuService*>(user_data);
  if (self == nullptr) return;
  ++self->requests_in_flight_;
  // Lowers the count on every way out, early returns and exceptions included, and only after the
  // answer has been written. Stop waits for the count to reach zero, so a missed decrement would
  // make each later Stop use up its whole wait.
  struct InFlight {
    std::atomic<int>& count;
    ~InFlight() { --count; }
  } in_flight{self->requests_in_flight_};
  try {
    // Each refusal writes a line at most once a minute per reason: a page
    // or a program may send many a second.
    const auto refuse = [&](const std::string& reason, std::string_view answer) {
      self->LogRefusal(request.method, request.path, reason);
      connection.Write(answer.data(), answer.size());
    };
    // Comes before the other header checks, because those can only judge the headers that were
    // kept.
    if (request.headers_may_be_cut) return refuse("64 headers or more", kTooManyHeaders);
    if (ContentLengthsDisagree(request)) return refuse("Content-Length headers that disagree", kRepeatedHeader);
    // Has to precede CheckRequest, which reads one value per name and would not notice a second,
    // different one.
    if (const char* repeated = LocalAccessPolicy::RepeatedAccessHeader(request)) {
      return refuse(std::string("more than one ") + repeated + " header", kRepeatedHeader);
    }
    const LocalAccessPolicy& policy = *self->AccessPolicy();
    const std::string refusal = policy.CheckRequest(request);
    if (!refusal.empty()) return refuse(refusal, kRefusal);
    // A preflight is answered here and never reaches ParseRequest, so it runs no command.
    if (request.method == "OPTIONS") {
      const std::optional<std::string> origin = policy.AcceptedOrigin(request);
      // Passing CheckRequest is not enough: a program that sends OPTIONS without an Origin gets
      // through that check and is refused here.
      if (!origin) return refuse("a preflight without an accepted Origin", kRefusal);
      connection.Write(PreflightAnswer(*origin));
      return;
    }
    Unusable why;
    std::unique_ptr<ServiceRequest> service_request = ParseRequest(connection, request, &why);
    if (service_request == nullptr) {
      // Zero means that no line is due yet. The count goes by kind, so bodies of many different
      // sizes still share one line. The client gets no answer in either case.
      if (const uint64_t count = self->refusals_.Count(why.kind)) {
        LU_LOG(ERROR, "ERROR: cannot create service request! request: %p, url: %s: %s (%llu refused since the last such line)",
               static_cast<const void*>(&request), LogEscape(request.path).c_str(), LogEscape(why.detail).c_str(),
               static_cast<unsigned long long>(count));
      }
      return;
    }
    // Script tags are not bound by CORS, so leaving out the CORS header would not keep a foreign
    // page from reading a JSONP answer. The test has to wait for parsing, since the callback may
    // be in a POST body, and it must come before Dispatch so that nothing runs. An empty callback
    // counts too.
    if (JsonpCallbackOf(*service_request) && !policy.ShowsAcceptedOrigin(request)) {
      return refuse("JSONP without an accepted Origin or Referer", kRefusal);
    }
    service_request->remote_port = request.remote_port;
    // A borrowed pointer to the handler's own argument: a command must not keep it after it
    // returns.
    service_request->request_info = &request;
    ServiceResponse response;
    self->Dispatch(*service_request, response);
    SendResponse(connection, *service_request, response, policy.AcceptedOrigin(request));
  } catch (const std::exception& e) {
    // Errors inside a command are handled in Dispatch, so what arrives here comes from the steps
    // around it. It is logged and no error answer is written.
    LU_LOG(ERROR, "[LuService] Error in request %s: %s", LogEscape(request.path).c_str(), LogEscape(e.what()).c_str());
  } catch (...) {
    LU_LOG(ERROR, "[LuService] Unknown error in request %s", LogEscape(request.path).c_str());
  }
}

void LuService::Dispatch(const ServiceRequest& request, ServiceResponse& response) const {
  // A callback name goes into the answer as code: anything but a plain
  // (dotted) identifier could run as script in the caller's page.
  const std::optional<std::string> callback = JsonpCallbackOf(request);
  if (callback && !AsksForBareWrapping(*callback) && !IsValidJsonpCallback(*callback)) {
    // Returns before the service is looked up, so a bad name runs no command. SendResponse then
    // sends the error as plain JSON.
    LogRefusal(request.method, request.uri, "an invalid JSONP callback");
    response.SetError("Invalid callback!");
    return;
  }

  ServiceDelegate* delegate = GetService(request.service);
  if (delegate == nullptr) {
    LU_LOG(ERROR, "[LuService] Error service '%s' not found!", LogEscape(request.service).c_str());
    response.SetError("Service not found!");
    return;
  }
  int result = ServiceDelegate::kOk;
  try {
    result = delegate->HandleRequest(request, response);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[LuService] Error in command '%s': %s", LogEscape(request.command).c_str(),
           LogEscape(e.what()).c_str());
    // Drops whatever the command had filled in before it threw, so no half-built data is sent. The
    // exception's text goes to the log only.
    response = ServiceResponse();
    result = -1;
  } catch (...) {
    LU_LOG(ERROR, "[LuService] Unknown error in command '%s'", LogEscape(request.command).c_str());
    response = ServiceResponse();
    result = -1;
  }
  // The command's result code becomes a fixed error text. With kOk the response stays as the
  // command left it, including an error it set itself. The HTTP status is 200 in all these cases.
  if (result == ServiceDelegate::kCommandNotFound) {
    response.SetError("Command not found!");
  } else if (result != ServiceDelegate::kOk) {
    response.SetError("Internal error!");
  }
}

void LuService::LogRefusal(const std::string& method, const std::string& path, const std::string& reason) const {
  // Ask once per refusal, since the call both counts it and says whether a line is due. Method and
  // path come from the client and are escaped so that they cannot break up the log line.
  if (const uint64_t count = refusals_.Count(reason)) {
    LU_LOG(WARN, "[LuService] Refused %s %s: %s (%llu refused since the last such line)", LogEscape(method).c_str(),
           LogEscape(path).c_str(), LogEscape(reason).c_str(), static_cast<unsigned long long>(count));
  }
}

std::unique_ptr<ServiceRequest> LuService::ParseRequest(HttpConnection& connection, const HttpRequestInfo& request,
                                                        Unusable* why) {
  Unusable ignored;
  // Gives the code below one place to write the reason, whether or not the caller wants it.
  Unusable& reason = why != nullptr ? *why : ignored;
  const std::string& path = request.path;
  const size_t prefix = path.find(kPrefix);
  if (prefix == std::string::npos) {
    reason = {"a path outside the service", "no " + std::string(kPrefix) + " in the path"};
    return nullptr;
  }
  // sizeof counts the terminating null, hence the 1 taken off: 7 characters are skipped, and
  // "/lurna/disk/list/" leaves "disk/list/".
  const std::string rest = path.substr(prefix + sizeof kPrefix - 1);

  std::string service;
  std::string command;
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) {
    // Only a service: the command becomes the whole path, which names no command.
    service = rest;
    command = path;
  } else {
    service = rest.substr(0, slash);
    // Only the first slash separates: "disk/list/" gives service "disk" and command "list", while
    // "disk/a/b" gives command "a/b". One trailing slash is dropped, not several.
    command = rest.substr(slash + 1);
    if (!command.empty() && command.back() == '/') command.pop_back();
  }

  std::unique_ptr<ServiceRequest> result;
  if (request.method == "POST") {
    // Parameters come from the body alone; the query string of a POST is not read, so a
    // "jsoncallback" there has no effect.
    result = ParsePostBody(connection, request, service, command, reason);
  } else if (request.method == "GET") {
    result = std::make_unique<ServiceRequest>(service, command, request.query_string.value_or(""), request.method);
  } else if (request.method == "DELETE") {
    // Neither the query string nor a body is read for a DELETE, so the command gets an empty Json
    // as its parameters.
    result = std::make_unique<ServiceRequest>(service, command, Json(), request.method);
  } else {
    reason = {"an unsupported method", "Unsupported http request method: " + request.method};
  }
  // On failure the reason has already been set by the branch that failed, and null is returned.
  if (result != nullptr) {
    result->uri = path;
    result->method = request.method;
  }
  return result;
}

void LuService::SendResponse(HttpConnection& connection, const ServiceRequest& request,
                             const ServiceResponse& response, const std::optional<std::string>& cors_origin) {
  // No Content-Length: the answer ends when the server closes the connection.
  std::string answer = "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: ";
  answer += response.ContentType();
  // Present only when the caller passes an accepted origin; without it a browser runs the request
  // but keeps the answer from a page of another origin.
  if (cors_origin) answer += "\r\nAccess-Control-Allow-Origin: " + *cors_origin + "\r\nVary: Origin";
  answer += "\r\n\r\n";
  // Names from disk and text from clients need not be UTF-8; the answer is.
  const std::string json = ToValidUtf8(response.body.ToJsonString());
  // The name is tested again, because Dispatch answers a bad one with an error but leaves it in
  // the request. With the name "app.cb" the body becomes app.cb({...}).
  const std::optional<std::string> callback = JsonpCallbackOf(request);
  if (!callback) {
    answer += json;
  } else if (AsksForBareWrapping(*callback)) {
    answer += "(" + json + ")";
  } else if (IsValidJsonpCallback(*callback)) {
    answer += *callback + "(" + json + ")";
  } else {
    answer += json;  // never echo a name that is not an identifier
  }
  // Head and body go out in a single write, so an exception while the answer is being built leaves
  // nothing half sent.
  connection.Write(answer);
}

}  // namespace LURNA
