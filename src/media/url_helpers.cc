#include "media/url_helpers.h"

#include <boost/regex.hpp>
#include <stdexcept>

#include "foundation/hash.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"

namespace LURNA {
namespace {

// The text of `group` of the first match of `expression` in `text`; "" when
// nothing matches. `caller` names the function in the log line.
std::string SearchGroup(const char* caller, const boost::regex& expression, const std::string& text, int group) {
  try {
    boost::smatch match;
    if (boost::regex_search(text, match, expression)) return match.str(group);
  } catch (const std::runtime_error& e) {
    // The address itself stays out of the log: it may carry a token.
    LU_LOG(ERROR, "[%s] regular expression failed: %s", caller, LogEscape(e.what()).c_str());
  }
  return {};
}

}  // namespace

std::string GetUrlHost(const std::string& url) {
  static const boost::regex kHost(
      R"re((ftp|http|https)://(([\w\d~-]+\.)*(\w+))(:\d+){0,1}/([\w\d:#@%/;$()~_?\+-=\\\.&]+/{0,1})*)re");
  return SearchGroup("GetUrlHost", kHost, url, 2);
}

std::string GetUrlFileName(const std::string& url) {
  static const boost::regex kFileName(R"re((ftp|http|https)://(.+)/([\w\d~_\-\.]+\.([\w\d]+)))re");
  return SearchGroup("GetUrlFileName", kFileName, url, 3);
}

std::string MakeCacheFileNameFromUrl(const std::string& url) {
  std::string name = GetUrlFileName(url);
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  return stem + "_" + Md5Hex(url.data(), url.size()).substr(0, 6) + extension;
}

int ExtractHtmlLinks(const std::string& html, std::vector<std::string>& links) {
  static const boost::regex kLink(R"re(<a\s+href="([\-:\w\d\.\/]+)">)re");
  try {
    for (boost::sregex_iterator it(html.begin(), html.end(), kLink), end; it != end; ++it) {
      links.push_back((*it)[1].str());
    }
  } catch (const std::runtime_error& e) {
    LU_LOG(ERROR, "[ExtractHtmlLinks] regular expression failed: %s", LogEscape(e.what()).c_str());
  }
  return static_cast<int>(links.size());
}

}  // namespace LURNA
