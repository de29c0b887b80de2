/*
 * Decides whether a request may use the service from its peer address and its Host, Origin,
 * Referer and Sec-Fetch-Site headers. Authorities are split into host and port, URLs are reduced
 * to origins, and an origin is accepted when it equals the web site's normal form or is the
 * service's own. CheckRequest goes from peer to Host to page headers and returns the first reason
 * to refuse. RepeatedAccessHeader has to run before it, because the other checks take a single
 * value per header name. The JSONP name check stands apart and keeps no state.
 */
#include "daemon/local_access.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <optional>

#include "daemon/http_connection.h"
#include "platform/ip_address.h"

namespace LURNA {
namespace {

// True for the empty string as well, so "host:" is read as a host without a port.
bool IsDigits(const std::string& text) { return text.find_first_not_of("0123456789") == std::string::npos; }

struct HostPort {
  std::string host;  // without IPv6 brackets
  std::string port;  // "" when absent
};

// Splits "host", "host:port", "[v6]" or "[v6]:port"; nullopt when malformed.
std::optional<HostPort> SplitHostPort(const std::string& authority) {
  HostPort result;
  std::string rest;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    // For "[::1]:80" the bracket closes at index 4: the host is the 3 characters "::1" and the
    // rest is ":80".
    result.host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    // An IPv6 address without brackets is refused: "::1" splits at its first colon, and the ":1"
    // that follows is not all digits.
    const size_t colon = authority.find(':');
    result.host = authority.substr(0, colon);
    if (colon != std::string::npos) rest = authority.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || !IsDigits(rest.substr(1))) return std::nullopt;
    result.port = rest.substr(1);
  }
  if (result.host.empty()) return std::nullopt;
  return result;
}

bool IsLoopbackName(const std::string& host) {
  return boost::algorithm::iequals(host, "localhost") || platform::IsLoopbackAddress(host);
}

struct Origin {
  std::string scheme;
  HostPort authority;

  // The explicit port, or the scheme's default; 0 when out of range.
  [[nodiscard]] int Port() const {
    if (authority.port.empty()) return scheme == "https" ? 443 : 80;
    // Read as decimal, so leading zeros do not matter. ParseOrigin lets at most five digits
    // through, which keeps stoul in range; "99999" still arrives here and yields 0.
    const unsigned long port = std::stoul("0" + authority.port);
    return port <= 65535 ? static_cast<int>(port) : 0;
  }

  // "scheme://host:port" with the scheme's default port made explicit.
  [[nodiscard]] std::string Normalised() const {
    const std::string port = !authority.port.empty() ? authority.port : (scheme == "https" ? "443" : "80");
    return scheme + "://" + boost::algorithm::to_lower_copy(authority.host) + ":" + std::to_string(std::stoul("0" + port));
  }
};

// The origin of an http or https URL (or of an Origin header value).
std::optional<Origin> ParseOrigin(const std::string& url) {
  const size_t scheme_end = url.find("://");
  // This also turns away the Origin value "null", which browsers send for pages without a usable
  // origin.
  if (scheme_end == std::string::npos) return std::nullopt;
  Origin origin;
  origin.scheme = boost::algorithm::to_lower_copy(url.substr(0, scheme_end));
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  std::string authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  auto host_port = SplitHostPort(authority);
  if (!host_port || host_port->port.size() > 5) return std::nullopt;
  origin.authority = *host_port;
  return origin;
}

}  // namespace

LocalAccessPolicy::LocalAccessPolicy(const std::string& web_base_url, int service_port) : service_port_(service_port) {
  // A URL that does not parse leaves web_origin_ empty, and IsAcceptedOrigin then matches no web
  // site.
  if (auto origin = ParseOrigin(web_base_url)) web_origin_ = origin->Normalised();
}

const char* LocalAccessPolicy::RepeatedAccessHeader(const HttpRequestInfo& request) {
  for (const char* name : {"Host", "Origin", "Referer", "Sec-Fetch-Site"}) {
    if (request.CountHeader(name) > 1) return name;
  }
  return nullptr;
}

bool LocalAccessPolicy::IsLoopbackHost(const std::string& host) {
  auto host_port = SplitHostPort(host);
  return host_port && IsLoopbackName(host_port->host);
}

bool LocalAccessPolicy::IsAcceptedOrigin(const std::string& url) const {
  auto origin = ParseOrigin(url);
  if (!origin) return false;
  if (!web_origin_.empty() && origin->Normalised() == web_origin_) return true;
  // The service's own origins only: which program listens on another
  // loopback port, and who, may change between the page and its request.
  if (service_port_ == 0 || origin->scheme != "http" || origin->Port() != service_port_) return false;
  const std::string& host = origin->authority.host;
  return boost::algorithm::iequals(host, "localhost") || host == "127.0.0.1" || host == "::1";
}

std::string LocalAccessPolicy::CheckRequest(const HttpRequestInfo& request) const {
  if (!platform::IsLoopbackAddress(request.remote_address)) {
    return "peer " + request.remote_address + " is not on a loopback address";
  }
  const std::string* host = request.FindHeader("Host");
  // A missing Host is refused like a foreign one.
  if (host == nullptr || !IsLoopbackHost(*host)) return "Host does not name this machine";

  bool accepted_origin_seen = false;
  for (const char* name : {"Origin", "Referer"}) {
    const std::string* value = request.FindHeader(name);
    if (value == nullptr) continue;
    // When both headers are present, both must be accepted. The reason leaves out the header's
    // value, so requests from many different sites share one line in the rate-limited log.
    if (!IsAcceptedOrigin(*value)) return std::string("cross-site ") + name;
    accepted_origin_seen = true;
  }
  // A browser says where a request comes from even when the page hides its
  // referrer; only a request of the service's own origin, or one the user
  // made (typed, bookmarked), may go without showing its page.
  const std::string* fetch_site = request.FindHeader("Sec-Fetch-Site");
  // Without an accepted header, "same-site" and "cross-site" are refused; with one, the value of
  // Sec-Fetch-Site no longer matters.
  if (fetch_site != nullptr && !accepted_origin_seen && !boost::algorithm::iequals(*fetch_site, "same-origin") &&
      !boost::algorithm::iequals(*fetch_site, "none")) {
    return "Sec-Fetch-Site from another origin without an accepted Origin or Referer";
  }
  return "";
}

std::optional<std::string> LocalAccessPolicy::AcceptedOrigin(const HttpRequestInfo& request) const {
  const std::string* origin = request.FindHeader("Origin");
  if (origin == nullptr || !IsAcceptedOrigin(*origin)) return std::nullopt;
  // The text goes back as it was sent, not normalised: a browser compares it with its own
  // spelling, which has no ":443" for an https site.
  return *origin;
}

bool LocalAccessPolicy::ShowsAcceptedOrigin(const HttpRequestInfo& request) const {
  for (const char* name : {"Origin", "Referer"}) {
    const std::string* value = request.FindHeader(name);
    // One accepted header is enough here, since CheckRequest has already refused requests where
    // the other is foreign. With neither header the answer is false.
    if (value != nullptr && IsAcceptedOrigin(*value)) return true;
  }
  return false;
}

bool IsValidJsonpCallback(const std::string& name) {
  auto is_start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; };
  auto is_part = [&](char c) { return is_start(c) || (c >= '0' && c <= '9'); };
  // Set at the beginning and after each dot, where a digit or another dot is not allowed. Ending
  // while it is still set means an empty name or a trailing dot, so "", "a." and "a..b" all fail.
  bool at_start = true;
  for (char c : name) {
    if (at_start) {
      if (!is_start(c)) return false;
      at_start = false;
    } else if (c == '.') {
      at_start = true;
    } else if (!is_part(c)) {
      return false;
    }
  }
  return !at_start;
}

}  // namespace LURNA
