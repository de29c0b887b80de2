// The URL and form helpers of HttpClient.
#include <climits>
#include <optional>
#include <vector>

#include "LuNetwork/curl_handle.h"
#include "LuNetwork/http_client.h"
#include "foundation/json.h"
#include "foundation/text_utils.h"

namespace LURNA {
namespace {

// Percent-decodes with the library; nullopt when it decodes nothing.
std::optional<std::string> Unescape(CURL* curl, const std::string& text) {
  // libcurl takes the length as an int, so longer text is turned away rather than cut.
  if (text.size() > INT_MAX) return std::nullopt;
  int length = 0;
  char* decoded = curl_easy_unescape(curl, text.data(), static_cast<int>(text.size()), &length);
  if (decoded == nullptr) return std::nullopt;
  // Uses the reported length instead of a terminator, because decoded text may hold zero bytes:
  // "a%00b" gives 3 characters.
  std::string result(decoded, static_cast<size_t>(length));
  curl_free(decoded);
  return result;
}

// Splits at every `separator`, keeping empty pieces.
std::vector<std::string> SplitAll(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  // "a&&b" gives "a", "" and "b", and an empty text gives one empty piece, so the result has at
  // least one element.
  for (size_t end = text.find(separator); end != std::string::npos; end = text.find(separator, begin)) {
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  parts.push_back(text.substr(begin));
  return parts;
}

}  // namespace

std::string HttpClient::UrlEncode(const std::string& text) {
  curl::Handle curl = curl::MakeHandle();
  // An empty result stands for a failure as well as for empty text. On success "a b" gives
  // "a%20b".
  if (!curl || text.size() > INT_MAX) return "";
  char* encoded = curl_easy_escape(curl.get(), text.data(), static_cast<int>(text.size()));
  if (encoded == nullptr) return "";
  std::string result(encoded);
  curl_free(encoded);
  return result;
}

std::string HttpClient::UrlDecode(const std::string& text) {
  curl::Handle curl = curl::MakeHandle();
  if (!curl) return "";
  return Unescape(curl.get(), text).value_or("");
}

// Values are encoded, while keys go in as given and in the map's order: b = "x y" and a = "1" give
// "a=1&b=x%20y".
std::string HttpClient::BuildFormData(const std::map<std::string, std::string>& form) {
  std::string data;
  bool first = true;
  for (const auto& [key, value] : form) {
    if (!first) data += "&";
    first = false;
    data += key + "=" + UrlEncode(value);
  }
  return data;
}

std::string HttpClient::JsonToFormData(const JsonObject& object) { return BuildFormData(object.ToStringMap()); }

// Adds to `params` without overwriting: the first value of a name wins, and names already present
// keep theirs. The return value is the size of the whole map, so "a=1&a=2&b" read into an empty
// map gives 2, with an empty value for "b".
int HttpClient::ParseQueryString(const std::string& query, std::map<std::string, std::string>& params) {
  if (!query.empty()) {
    curl::Handle curl = curl::MakeHandle();
    for (const std::string& item : SplitAll(query, '&')) {
      if (item.empty()) continue;
      const std::vector<std::string> parts = SplitAll(item, '=');
      if (parts.size() == 1) {
        params.emplace(parts[0], "");
        continue;
      }
      if (!curl) continue;
      if (std::optional<std::string> value = Unescape(curl.get(), parts[1])) params.emplace(parts[0], *value);
    }
  }
  return static_cast<int>(params.size());
}

std::string HttpClient::JoinUrl(const std::string& base, const std::string& path) {
  std::string url = Trim(base, " \t\r\n\f\v");
  if (!path.empty()) {
    // "base" and "base/" joined with "x" both give "base/x". An empty path adds no slash.
    if (url.empty() || url.back() != '/') url += "/";
    url += path;
  }
  return url;
}

std::string HttpClient::BuildUrl(const std::string& base, const std::string& path,
                                 const std::map<std::string, std::string>& params) {
  std::string url = JoinUrl(base, path);
  // The base must not contain a query already, since the "?" is added without looking: "base", "x"
  // and a = "1" give "base/x?a=1".
  if (!params.empty()) url += "?" + BuildFormData(params);
  return url;
}

std::string HttpClient::BuildUrl(const std::string& base, const std::map<std::string, std::string>& params) {
  return BuildUrl(base, "", params);
}

}  // namespace LURNA
