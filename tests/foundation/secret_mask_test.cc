#include "foundation/secret_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace LURNA {
namespace {

TEST(SecretMaskTest, MasksCredentialValuesWhereverTheyStand) {
  const struct {
    std::string text;
    std::string masked;
  } cases[] = {
      // URLs and form bodies.
      {"http://h/api/x?token=abc123&id=4", "http://h/api/x?token=***&id=4"},
      {"email=a%40b&password=s3cret", "email=a%40b&password=***"},
      {"https://b.s3/k?AWSAccessKeyId=K&Signature=x%2By&Expires=1", "https://b.s3/k?AWSAccessKeyId=K&Signature=***&Expires=1"},
      {"password=", "password=***"},
      {"x?authorization=Bearer%20z", "x?authorization=***"},
      // The web address the daemon hands its local callers.
      {"https://web/?login_token=abc&login_profile_id=3/", "https://web/?login_token=***&login_profile_id=3/"},
      {"login_token=abc", "login_token=***"},
      // Parameter names that only contain a credential name are left alone.
      {"x?mytoken=1&tokens=2&passwords_file=3", "x?mytoken=1&tokens=2&passwords_file=3"},
      // JSON members: the name ends in a credential name, or is "authorization".
      {R"({ "token": "t\"q", "name": "n", "password":"p" })", R"({ "token": "***", "name": "n", "password":"***" })"},
      {R"({"Signature": 12})", R"({"Signature": "***"})"},
      {R"({"token": -5.5e3, "password": null, "x_token": true})", R"({"token": "***", "password": null, "x_token": true})"},
      {R"({"Authorization":"Basic x"})", R"({"Authorization":"***"})"},
      {R"({"accessToken": "a", "com.lurna.account.password": "b"})", R"({"accessToken": "***", "com.lurna.account.password": "***"})"},
      {R"({"authorizationX": "a", "tokens": "b", "n": "token"})", R"({"authorizationX": "a", "tokens": "b", "n": "token"})"},
      {R"({"accessTokenType": "a"})", R"({"accessTokenType": "a"})"},
      {R"(["password", "x"])", R"(["password", "x"])"},
      {R"({"token": {"id": 1}})", R"({"token": {"id": 1}})"},
      // Text cut off inside a value, as a parse error shows it.
      {R"({"a": 1, "signature": "cut-off)", R"({"a": 1, "signature": "***")"},
      // Text that is not JSON: a bare word is masked up to the next separator.
      {R"({"password": hunter2, "name": "n"})", R"({"password": "***", "name": "n"})"},
      {R"({"password": hunter 2 })", R"({"password": "***" })"},
      {R"({"token":abc)", R"({"token":"***")"},
      {R"({"password": nullable, "token": false})", R"({"password": "***", "token": false})"},
      // Header lines.
      {"Authorization: AWS K:sig\r\nHost: h", "Authorization: ***\r\nHost: h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskSecrets(c.text), c.masked) << "text: " << c.text;
  }
}

TEST(SecretMaskTest, MasksOneNamedMemberOfAnAnswer) {
  const struct {
    std::string text;
    std::string masked;
  } cases[] = {
      {R"({ "status": "success", "data": "tok-123" })", R"({ "status": "success", "data": "***" })"},
      {R"({"data":"cut-off)", R"({"data":"***")"},
      {R"({"data": tok-123})", R"({"data": "***"})"},
      // Only that exact name; other members and the name as a value stay.
      {R"({"Data": "a", "metadata": "b", "x": "data"})", R"({"Data": "a", "metadata": "b", "x": "data"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskJsonMember(c.text, "data"), c.masked) << "text: " << c.text;
  }
}

}  // namespace
}  // namespace LURNA
