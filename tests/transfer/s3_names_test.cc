/*
 * Checks three rules for S3 names: which bucket names are accepted, how an object key is escaped,
 * and which host the settings select. The first two tests run tables of inputs and print the input
 * when a row fails. The third one needs the process-wide ConfigManager, so it initialises it
 * before the first lookup and shuts it down at the end.
 */
#include "transfer/s3_names.h"

#include <gtest/gtest.h>

#include "config/config_manager.h"
#include "support/config_store.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

TEST(S3NamesTest, BucketNamesAreDnsStyle) {
  struct Case {
    const char* bucket;
    bool valid;
  };
  const Case cases[] = {
      {"media", true},
      {"abc", true},
      {"lurna-media-eu", true},
      {"media.lurna.example", true},
      {"a1.b2.c3", true},
      {"123", true},
      {"ab", false},                                                                // too short
      {"a1234567890123456789012345678901234567890123456789012345678901ab", false},  // 64
      {"Media", false},                                                             // upper case
      {"media_files", false},
      {"-media", false},
      {"media-", false},
      {"media..lurna", false},
      {".media", false},
      {"media.", false},
      {"media.-lurna", false},
      {"media-.lurna", false},
      {"192.168.1.1", false},
      {"media.s3.evil.example/x", false},
      {"media:80", false},
      {"media@host", false},
      {"media lurna", false},
      {"media\r\nX: y", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidBucketName(c.bucket), c.valid) << c.bucket;
  }
  // The longest accepted length: 63 characters pass here, while the 64-character row in the table
  // fails.
  EXPECT_TRUE(IsValidBucketName("a12345678901234567890123456789012345678901234567890123456789012"));  // 63
}

TEST(S3NamesTest, KeySegmentsArePercentEncoded) {
  struct Case {
    const char* key;
    const char* encoded;
  };
  // Slashes and the unreserved characters stay as they are. The rest is escaped byte by byte in
  // upper-case hex, so the two UTF-8 bytes C3 A9 become %C3%A9. Empty segments and ".." are kept,
  // not normalised, since they are part of the key.
  const Case cases[] = {
      {"uploads/123/film.mp4", "uploads/123/film.mp4"},
      {"a-b_c.d~e", "a-b_c.d~e"},
      {"my film (2001).mkv", "my%20film%20%282001%29.mkv"},
      {"a+b=c&d?e#f", "a%2Bb%3Dc%26d%3Fe%23f"},
      {"caf\xC3\xA9/\xC3\xBC.mp3", "caf%C3%A9/%C3%BC.mp3"},
      {"line\r\nbreak", "line%0D%0Abreak"},
      {"100%", "100%25"},
      {"a//b/", "a//b/"},
      {"../up", "../up"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeKey(c.key), c.encoded) << c.key;
  }
}

TEST(S3NamesTest, HostComesFromTheSettings) {
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path());
  ConfigOptions options;
  options.application_name = "S3NamesTest";
  options.config_file_name = "s3_names_test.conf";
  options.defaults_text = R"({ "Settings": { } })";
  options.shared_memory_prefix = test::UniqueStorePrefix();
  ASSERT_TRUE(ConfigManager::Instance().Init(options));
  EXPECT_EQ(ConfiguredS3Host(), "s3.amazonaws.com");
  ConfigManager::Instance().SetValue("com.lurna.s3.host", "s3.localhost:4568");
  EXPECT_EQ(ConfiguredS3Host(), "s3.localhost:4568");
  // An empty setting counts as unset, so the lookup falls back to the default and does not return
  // an empty host.
  ConfigManager::Instance().SetValue("com.lurna.s3.host", "");
  EXPECT_EQ(ConfiguredS3Host(), "s3.amazonaws.com");
  ConfigManager::Instance().Shutdown();
}

}  // namespace
}  // namespace LURNA
