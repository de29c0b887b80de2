#pragma once

#include <optional>
#include <string>

namespace LURNA {

struct HttpRequestInfo;

// Who may use the local command service. Only programs on this machine may:
// the peer must be on a loopback address, and the Host header must name a
// loopback address or "localhost" (any port), which defeats DNS rebinding.
// A web page may call the service only from the configured web site's
// origin or from a loopback origin of the own user: one whose port is
// listened on, on every loopback address its name stands for ("localhost"
// is both 127.0.0.1 and ::1), by sockets of the own user alone. A page that
// another local user serves on a loopback port is a foreign site. An Origin
// or Referer naming any other origin is refused, and so is
// "Sec-Fetch-Site: cross-site" unless an Origin or Referer shows an
// accepted origin.
//
// A value; const operations are thread-safe. Checking a loopback origin
// asks the kernel which sockets listen on its port.
class LocalAccessPolicy {
 public:
  // `web_base_url`: the cloud web site whose pages may call the service
  // (only its scheme, host and port count). An unusable URL admits no site.
  // `own_uid`: the user whose loopback pages may call it.
  LocalAccessPolicy(const std::string& web_base_url, unsigned own_uid);

  // "" when the request may be served; otherwise why it is refused.
  [[nodiscard]] std::string CheckRequest(const HttpRequestInfo& request) const;

  // The request's Origin header when it names an accepted origin: the value
  // that may be echoed in Access-Control-Allow-Origin. nullopt otherwise.
  [[nodiscard]] std::optional<std::string> AcceptedOrigin(const HttpRequestInfo& request) const;
  // True when an Origin or Referer header names an accepted origin. A JSONP
  // answer is script that any page may include, so it is written only when
  // the browser says which page asks.
  [[nodiscard]] bool ShowsAcceptedOrigin(const HttpRequestInfo& request) const;

  // The name of a header that this policy reads ("Host", "Origin",
  // "Referer", "Sec-Fetch-Site") when the request carries it more than
  // once: such a request has no one reading and is refused. Null otherwise.
  [[nodiscard]] static const char* RepeatedAccessHeader(const HttpRequestInfo& request);

  // A Host header value naming a loopback address or "localhost", with an
  // optional port.
  [[nodiscard]] static bool IsLoopbackHost(const std::string& host);

 private:
  // True for an origin (or URL) that is the web site's or the own user's
  // loopback one.
  [[nodiscard]] bool IsAcceptedOrigin(const std::string& url) const;
  // Whether every socket listening on `port` for the loopback `host` is the
  // own user's, and there is one.
  [[nodiscard]] bool IsOwnLoopbackPort(const std::string& host, int port) const;

  std::string web_origin_;  // normalised "scheme://host:port"; "" for none
  unsigned own_uid_;
};

// A JSONP callback name that may be written into an answer: a dotted
// JavaScript identifier such as "jQuery123_4" or "app.cb$". The empty name
// and "?" are not names (they ask for the bare "(...)" form).
[[nodiscard]] bool IsValidJsonpCallback(const std::string& name);

}  // namespace LURNA
