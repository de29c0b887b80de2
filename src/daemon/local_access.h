#pragma once

#include <optional>
#include <string>

namespace LURNA {

struct HttpRequestInfo;

// Who may use the local command service. Only programs on this machine may:
// the peer must be on a loopback address, and the Host header must name a
// loopback address or "localhost" (any port), which defeats DNS rebinding.
// A web page may call the service only from the configured web site's
// origin or from the service's own origins (http://127.0.0.1:P,
// http://localhost:P and http://[::1]:P of the port P it listens on). Every
// other loopback origin is a foreign site, whoever listens there: any local
// user may serve pages on a loopback port, and the owner's browser opens
// them on a link from anywhere. An Origin or Referer naming any other
// origin is refused. A browser request whose Sec-Fetch-Site is anything but
// "same-origin" or "none" runs only with an accepted Origin or Referer, so
// a page that hides its referrer runs nothing; a request without
// Sec-Fetch-Site (a program, curl) is judged by its headers alone.
//
// A value; const operations are thread-safe.
class LocalAccessPolicy {
 public:
  // `web_base_url`: the cloud web site whose pages may call the service
  // (only its scheme, host and port count). An unusable URL admits no site.
  // `service_port`: the port the service listens on; 0 admits no own origin.
  LocalAccessPolicy(const std::string& web_base_url, int service_port);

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
  // True for an origin (or URL) that is the web site's or one of the
  // service's own.
  [[nodiscard]] bool IsAcceptedOrigin(const std::string& url) const;

  std::string web_origin_;  // normalised "scheme://host:port"; "" for none
  int service_port_;
};

// A JSONP callback name that may be written into an answer: a dotted
// JavaScript identifier such as "jQuery123_4" or "app.cb$". The empty name
// and "?" are not names (they ask for the bare "(...)" form).
[[nodiscard]] bool IsValidJsonpCallback(const std::string& name);

}  // namespace LURNA
