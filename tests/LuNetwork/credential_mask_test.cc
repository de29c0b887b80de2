/*
 * Runs MaskCredentials over a table of URL queries, form bodies, JSON texts and header lines, and
 * expects each credential value to come back as *** with the rest of the text unchanged.
 */
#include "LuNetwork/credential_mask.h"

#include <gtest/gtest.h>

namespace LURNA {
namespace {

TEST(CredentialMaskTest, MasksCredentialValuesWherevertheyStand) {
  const struct {
    std::string text;
    // An empty value is masked as well, so password= gains its ***, and the bare JSON number 12
    // comes back as the quoted string "***".
    std::string masked;
  } cases[] = {
      {"http://h/api/x?token=abc123&id=4", "http://h/api/x?token=***&id=4"},
      {"email=a%40b&password=s3cret", "email=a%40b&password=***"},
      {"https://b.s3/k?AWSAccessKeyId=K&Signature=x%2By&Expires=1", "https://b.s3/k?AWSAccessKeyId=K&Signature=***&Expires=1"},
      {"password=", "password=***"},
      {R"({ "token": "t\"q", "name": "n", "password":"p" })", R"({ "token": "***", "name": "n", "password":"***" })"},
      {R"({"Signature": 12})", R"({"Signature": "***"})"},
      {"Authorization: AWS K:sig\r\nHost: h", "Authorization: ***\r\nHost: h"},
      {"x?authorization=Bearer%20z", "x?authorization=***"},
      // Names that only contain a credential name are left alone.
      {"x?mytoken=1&tokens=2&passwords_file=3", "x?mytoken=1&tokens=2&passwords_file=3"},
      {R"({"accessTokenType": "a"})", R"({"accessTokenType": "a"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskCredentials(c.text), c.masked) << "text: " << c.text;
  }
}

}  // namespace
}  // namespace LURNA
