/*
 * Checks the helpers that cut a host, a file name and links out of text, and the one that derives
 * a cache file name from a URL. Tables pair inputs with expected results, and a known MD5 digest
 * ties the cache name to the hash.
 */
#include "media/url_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/hash.h"

namespace LURNA {
namespace {

struct UrlCase {
  const char* url;
  const char* expected;
};

// The port is dropped, so example.com:8443 gives example.com, and the URL may stand in the middle
// of other text.
TEST(UrlHelpersTest, GetUrlHost) {
  const UrlCase cases[] = {
      {"http://www.example.com/path/file.html", "www.example.com"},
      {"https://example.com:8443/a/b?x=1&y=2", "example.com"},
      {"ftp://files.my-host.org/", "files.my-host.org"},
      {"http://localhost/", "localhost"},
      {"see http://a.b.c/x in the text", "a.b.c"},
      {"http://example.com", ""},  // no "/" after the host
      {"mailto:me@example.com", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetUrlHost(c.url), c.expected) << c.url;
}

// The name starts after the last slash and keeps its inner dots; the dot in the folder a.b plays
// no part.
TEST(UrlHelpersTest, GetUrlFileName) {
  const UrlCase cases[] = {
      {"http://cdn.example.com/trailers/movie.trailer.mp4", "movie.trailer.mp4"},
      {"https://example.com/subs/film.srt", "film.srt"},
      {"ftp://host/a.b/c/file_1~x.tar", "file_1~x.tar"},
      {"http://example.com/a/b/c", ""},
      {"http://example.com/", ""},
      {"/local/path/file.mp4", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetUrlFileName(c.url), c.expected) << c.url;
}

TEST(UrlHelpersTest, MakeCacheFileNameFromUrl) {
  const std::string url = "http://example.com/subs/film.srt";
  std::string name = MakeCacheFileNameFromUrl(url);
  // 5 + 6 + 4 = 15 characters, so the hash starts at index 5 and the extension at index 11.
  ASSERT_EQ(name.size(), std::string("film_").size() + 6 + std::string(".srt").size()) << name;
  EXPECT_EQ(name.substr(0, 5), "film_");
  EXPECT_EQ(name.substr(11), ".srt");
  for (char c : name.substr(5, 6)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << name;
  // The MD5 of "abc" is 900150983CD24FB0D6963F7D28E17F72.
  EXPECT_EQ(Md5Hex("abc", 3).substr(0, 6), "900150");
  EXPECT_EQ(MakeCacheFileNameFromUrl("abc"), "_900150");
  // Both URLs end in film.srt, so only a hash that covers the host keeps their cache files apart.
  EXPECT_NE(MakeCacheFileNameFromUrl("http://a.com/x/film.srt"), MakeCacheFileNameFromUrl("http://b.com/x/film.srt"));
}

TEST(UrlHelpersTest, ExtractHtmlLinks) {
  const std::string html =
      "<html><a href=\"http://example.com/a_b-c.zip\">one</a>\n"
      "<A HREF=\"/upper\">no</A>"
      "<a  \t href=\"/files/sub.srt\">two</a>"
      "<a href=\"/with space\">no</a>"
      "<a href=\"/q?x=1\">no</a>"
      "<a class=\"x\" href=\"/attr\">no</a>"
      "<a href=\"relative.txt\">three</a></html>";
  std::vector<std::string> links = {"kept"};
  // The result counts the entry already in the vector: "kept" and three new links make 4.
  EXPECT_EQ(ExtractHtmlLinks(html, links), 4);
  EXPECT_EQ(links, (std::vector<std::string>{"kept", "http://example.com/a_b-c.zip", "/files/sub.srt", "relative.txt"}));
  std::vector<std::string> none;
  EXPECT_EQ(ExtractHtmlLinks("", none), 0);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace LURNA
