/*
 * Tests the text helpers for S3 traffic: setting a map entry, pulling tag values out of XML,
 * masking credentials in printed headers and checking header text. The XML lookup is a forward
 * scan whose position the caller keeps between calls, so the order of lookups decides what is
 * found. A miss leaves the value alone but moves the position to the end.
 */
#include "transfer/aws_text.h"

#include <gtest/gtest.h>

namespace LURNA {
namespace {

TEST(AwsTextTest, SetMapValueReplacesOrInserts) {
  std::map<std::string, std::string> headers{{"Content-Type", "video/mp4"}};
  SetMapValue(headers, "Content-Type", "audio/mp3");
  SetMapValue(headers, "x-amz-acl", "public-read");
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"Content-Type", "audio/mp3"}, {"x-amz-acl", "public-read"}}));
}

TEST(AwsTextTest, GetXmlTagValueScansForward) {
  const std::string xml = "<Owner><ID>42</ID><DisplayName>me</DisplayName></Owner><Name>a</Name><Name>b</Name>";
  // Shared by all lookups in this test. The search for Name passes over DisplayName, since the
  // whole opening tag has to match.
  size_t position = 0;
  std::string value;
  ASSERT_TRUE(GetXmlTagValue(value, position, "ID", xml));
  EXPECT_EQ(value, "42");
  ASSERT_TRUE(GetXmlTagValue(value, position, "Name", xml));
  EXPECT_EQ(value, "a");
  // A tag that lies behind the position is not found again.
  EXPECT_FALSE(GetXmlTagValue(value, position, "DisplayName", xml));
  EXPECT_EQ(position, xml.size());
  EXPECT_EQ(value, "a");
  // A miss moved the scan to the end, so later lookups fail too.
  EXPECT_FALSE(GetXmlTagValue(value, position, "Name", xml));
}

TEST(AwsTextTest, GetXmlTagValueEdgeCases) {
  struct Case {
    const char* xml;
    const char* tag;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"<Key></Key>", "Key", true, ""}, {"<Key>a &amp; b</Key>", "Key", true, "a &amp; b"},
      {"<Key>open", "Key", false, "-"}, {"<KeyCount>3</KeyCount>", "Key", false, "-"},
      {"", "Key", false, "-"},
  };
  for (const Case& c : cases) {
    size_t position = 0;
    // The dash tells an untouched value from one set to empty: an empty element is found and
    // clears it, a miss leaves it as it was.
    std::string value = "-";
    EXPECT_EQ(GetXmlTagValue(value, position, c.tag, c.xml), c.found) << c.xml;
    EXPECT_EQ(value, c.value) << c.xml;
  }
  // The text has 12 characters, so this start lies past its end; the lookup must report a miss and
  // not throw.
  size_t beyond = 100;
  std::string value;
  EXPECT_FALSE(GetXmlTagValue(value, beyond, "Key", "<Key>x</Key>"));
}

TEST(AwsTextTest, SecretHeadersArePrintedMasked) {
  EXPECT_EQ(PrintableHeader("Authorization", "AWS id:c2VjcmV0"), "Authorization: ***");
  EXPECT_EQ(PrintableHeader("authorization", "AWS id:c2VjcmV0"), "authorization: ***");
  EXPECT_EQ(PrintableHeader("x-amz-acl", "public-read"), "x-amz-acl: public-read");
  EXPECT_EQ(MaskSecretHeaders("PUT /k HTTP/1.1\r\nAUTHORIZATION: AWS id:c2VjcmV0\r\nDate: x\r\n\r\n"),
            "PUT /k HTTP/1.1\r\nAUTHORIZATION: ***\r\nDate: x\r\n\r\n");
  // The last line is masked even without a line end.
  EXPECT_EQ(MaskSecretHeaders("Authorization: AWS id:sig"), "Authorization: ***");
}

TEST(AwsTextTest, HeaderTextChecks) {
  // A tab is the one control character accepted here, since header values may contain it.
  EXPECT_FALSE(HasControlCharacters("text/plain; charset=utf-8\twith tab"));
  EXPECT_TRUE(HasControlCharacters("a\r\nInjected: yes"));
  // The explicit length keeps the zero byte and what follows; a plain literal would end at the a.
  EXPECT_TRUE(HasControlCharacters(std::string("a\0b", 3)));
  EXPECT_TRUE(HasControlCharacters("del\x7F"));
  EXPECT_TRUE(IsValidHeaderName("x-amz-meta-title"));
  EXPECT_FALSE(IsValidHeaderName(""));
  EXPECT_FALSE(IsValidHeaderName("Bad Name"));
  EXPECT_FALSE(IsValidHeaderName("a:b"));
}

}  // namespace
}  // namespace LURNA
