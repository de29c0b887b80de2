/*
 * Checks the signing helpers against fixed values: HTTP dates, HMAC-SHA1, Base64 and MD5 of
 * streams and files. The expected strings are literals, so an error shared by two helpers cannot
 * cancel itself out. The date test also runs under a German locale, which GermanLocale installs
 * for the whole process and takes back in its destructor; it has to outlive the checks that depend
 * on it.
 */
#include "transfer/aws_signing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <ctime>
#include <locale>
#include <optional>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "support/daemon_runner.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

// Builds keys from one repeated byte; the cast is needed because values such as 0xaa do not fit a
// signed char.
std::string Bytes(size_t count, unsigned char value) { return std::string(count, static_cast<char>(value)); }

TEST(AwsSigningTest, FormatHttpDateIsRfc1123InUtc) {
  struct Case {
    std::time_t when;
    const char* text;
  };
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1175024202, "Tue, 27 Mar 2007 19:36:42 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatHttpDate(c.when), c.text) << c.when;

  // The clock may move on to the next second during the call, so the text for the time just before
  // or just after is accepted.
  const std::time_t before = std::time(nullptr);
  const std::string now = FormatHttpDate();
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(now == FormatHttpDate(before) || now == FormatHttpDate(after)) << now;
}

// Switches the process (C and C++) to a German locale for its lifetime,
// building one with localedef when none is installed.
class GermanLocale {
 public:
  GermanLocale() {
    // The same locale goes by different spellings on different systems; the first one that
    // setlocale accepts is kept.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        name_ = name;
        break;
      }
    }
    // Without localedef name_ stays empty, active() is false and the test is skipped instead of
    // failing.
    if (name_.empty() && ::access("/usr/bin/localedef", X_OK) == 0) {
      auto built = test::RunProgram("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", folder_.Join("de_DE.UTF-8")});
      if (built.status.exited && built.status.code <= 1) {  // 1: built with warnings
        // The locale was built inside folder_ under the name de_DE.UTF-8, so pointing LOCPATH at
        // that folder lets setlocale find it by that name.
        locpath_.emplace("LOCPATH", folder_.path());
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) name_ = "de_DE.UTF-8";
      }
    }
    // The std::locale constructor throws for an unknown name, so it runs only with a name that
    // setlocale has already accepted.
    if (!name_.empty()) std::locale::global(std::locale(name_.c_str()));
  }
  // The destructor body runs before the members go, so the process has left the German locale
  // while LOCPATH and the folder are still in place.
  ~GermanLocale() {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
  }
  [[nodiscard]] bool active() const { return !name_.empty(); }

 private:
#if defined(__SANITIZE_ADDRESS__)
  // glibc keeps (and never frees) its copy of a LOCPATH it was given.
  __lsan::ScopedDisabler glibc_keeps_locpath_;
#endif
  test::TempDir folder_;
  // Declared after folder_ and so destroyed before it: the variable's guard ends before the folder
  // it names.
  std::optional<test::ScopedEnv> locpath_;
  std::string name_;
};

TEST(AwsSigningTest, FormatHttpDateIgnoresTheProcessLocale) {
  GermanLocale german;
  if (!german.active()) GTEST_SKIP() << "no German locale installed and none could be built";
  // The locale really is in force: strftime now writes German names.
  char local[64];
  std::tm epoch{};
  const std::time_t zero = 0;
  ::gmtime_r(&zero, &epoch);
  std::strftime(local, sizeof(local), "%a, %d %b %Y", &epoch);
  // Donnerstag is shortened to Do. Without this check the expectations below could pass simply
  // because the locale had no effect.
  ASSERT_STREQ(local, "Do, 01 Jan 1970");

  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(1175024202), "Tue, 27 Mar 2007 19:36:42 GMT");
  EXPECT_EQ(FormatHttpDate(1740787200), "Sat, 01 Mar 2025 00:00:00 GMT");
}

TEST(AwsSigningTest, HmacSha1Base64KnownValues) {
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  };
  const Case cases[] = {
      // RFC 2202 test cases 1, 2 and 6.
      {Bytes(20, 0x0b), "Hi There", "thcxhlUFcmTii8C2+zeMjvFGvgA="},
      {"Jefe", "what do ya want for nothing?", "7/zfauXrL6LSdBbV8YTfnCWafHk="},
      {Bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First", "qkrl4VJy0A6VcFY3zoo7Ve1AIRI="},
      // The signature version 2 example of the S3 documentation.
      {"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/johnsmith/photos/puppy.jpg", "bWq2s1WEIj+Ydj0vQ697zp+IXMU="},
  };
  for (const Case& c : cases) EXPECT_EQ(HmacSha1Base64(c.key, c.data), c.mac) << c.data;
}

TEST(AwsSigningTest, Base64EncodeKnownValues) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Holds the byte values 0 to 48. Its first 48 bytes encode to 64 characters, a full line, and
  // the last byte (48, the character 0) becomes MA== after the line end.
  std::string counting;
  for (int i = 0; i < 49; ++i) counting += static_cast<char>(i);
  const Case cases[] = {
      // RFC 4648 section 10.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      // 48 bytes fill one line exactly; the 49th starts a second one.
      {counting.substr(0, 48), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v"},
      {counting, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\nMA=="},
  };
  for (const Case& c : cases) {
    // The length is passed separately, so the row that begins with a zero byte is encoded whole.
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.text) << c.text;
  }
}

TEST(AwsSigningTest, Md5OfStreamKnownValues) {
  struct Case {
    std::string data;
    const char* hex;
  };
  const Case cases[] = {
      // RFC 1321 test suite.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // More than two read blocks.
      {std::string(40000, 'a'), "15725c9aaac02fda4d458ad5416f6992"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.data);
    Md5Digest digest{};
    // The return value is the digest's length in bytes. This call reads the stream to its end, so
    // the hex form below needs a second stream over the same data.
    EXPECT_EQ(Md5OfStream(in, digest), 16u);
    std::istringstream again(c.data);
    EXPECT_EQ(Md5HexOfStream(again), c.hex) << c.data.substr(0, 30);
  }
}

TEST(AwsSigningTest, Md5CoversOnlyTheRestOfTheStream) {
  std::istringstream in("xyzabc");
  // Skips xyz, which leaves abc; the expected digest is the one listed for abc above.
  in.seekg(3);
  EXPECT_EQ(Md5HexOfStream(in), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(AwsSigningTest, Md5Base64OfFile) {
  test::TempDir dir;
  EXPECT_EQ(Md5Base64OfFile(dir.WriteFile("empty", "")), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(Md5Base64OfFile(dir.WriteFile("abc", "abc")), "kAFQmDzST7DWlj99KOF/cg==");
  // A file that cannot be opened gives an empty string, which callers can tell from the digest of
  // an empty file in the first check.
  EXPECT_EQ(Md5Base64OfFile(dir.Join("missing")), "");
}

}  // namespace
}  // namespace LURNA
