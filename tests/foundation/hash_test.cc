/*
 * Checks the in-memory, stream and file digest functions. The in-memory ones are pinned to fixed
 * upper-case hex digests first; the file functions are then compared with them over the same
 * bytes, so a failure in the file tests alone points at the reading. A failed digest is an empty
 * string plus an error line, which the tests see through a CapturedLog.
 */
#include "foundation/hash.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "foundation/logger.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

using Digest = std::string (*)(const void*, size_t);

struct DigestCase {
  const char* name;
  Digest digest;
  // A std::string and not a C string, so that the "a\0b" case keeps its zero byte and all three
  // bytes are hashed.
  std::string input;
  std::string expected;
};

TEST(HashTest, KnownDigestsInUpperCaseHex) {
  const DigestCase cases[] = {
      {"md5 abc", Md5Hex, "abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"md5 empty", Md5Hex, "", "D41D8CD98F00B204E9800998ECF8427E"},
      {"sha1 abc", Sha1Hex, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"sha1 empty", Sha1Hex, "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"crc32 check", Crc32Hex, "123456789", "CBF43926"},
      {"crc32 empty", Crc32Hex, "", "00000000"},
      {"md5 binary", Md5Hex, std::string("a\0b", 3), "70350F6027BCE3713F6B76473084309B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.digest(c.input.data(), c.input.size()), c.expected) << c.name;
  }
  EXPECT_EQ(Hash("MD5", "abc", 3), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(HashTest, UnknownAlgorithmGivesEmptyTextAndOneErrorLine) {
  test::CapturedLog log(ERROR);
  EXPECT_EQ(Hash("NO-SUCH-HASH", "abc", 3), "");
  std::istringstream stream("abc");
  EXPECT_EQ(HashStream("NO-SUCH-HASH", stream), "");
  // One line from Hash and one from HashStream: both report under the same prefix.
  EXPECT_EQ(log.Count("exception caught in Hash: "), 2u) << log.All();
}

TEST(HashTest, HashStreamDigestsWhatIsLeftToRead) {
  std::istringstream stream("xyabc");
  // Consuming "xy" leaves "abc", so the digest matches only if HashStream starts at the current
  // position and does not rewind.
  char skipped[2];
  stream.read(skipped, 2);
  EXPECT_EQ(HashStream("MD5", stream), "900150983CD24FB0D6963F7D28E17F72");
}

class FileDigestTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::CapturedLog log_{ERROR};  // only ERROR and FATAL lines
};

TEST_F(FileDigestTest, DigestsTheWholeContent) {
  // Larger than any internal buffer, with bytes a text-mode read would alter.
  std::string content;
  // The pattern repeats every 251 bytes, which does not divide a power-of-two buffer size, so a
  // block lost or read twice changes the digest.
  for (int i = 0; i < 100000; ++i) content += static_cast<char>(i % 251);
  std::string path = dir_.WriteFile("data.bin", content);

  EXPECT_EQ(FileMd5Hex(path), Md5Hex(content.data(), content.size()));
  EXPECT_EQ(FileSha1Hex(path), Sha1Hex(content.data(), content.size()));
  EXPECT_EQ(FileCrc32Hex(path), Crc32Hex(content.data(), content.size()));
  EXPECT_EQ(FileMd5Hex(dir_.WriteFile("abc.txt", "abc")), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_TRUE(log_.Messages().empty()) << log_.All();
}

TEST_F(FileDigestTest, NoDigestForWhatIsNotAReadableRegularFile) {
  std::string missing = dir_.Join("missing");
  EXPECT_EQ(FileMd5Hex(missing), "");
  EXPECT_TRUE(log_.Contains("Invalid file! " + missing)) << log_.All();
  EXPECT_EQ(FileSha1Hex(dir_.path()), "");
  EXPECT_TRUE(log_.Contains("Invalid file! " + dir_.path())) << log_.All();

  // A regular file whose read fails: never a digest of the part read so far.
  size_t before = log_.Messages().size();
  // On Linux this file opens, but a read at offset 0 fails because nothing is mapped at address
  // zero.
  EXPECT_EQ(FileCrc32Hex("/proc/self/mem"), "");
  EXPECT_GT(log_.Messages().size(), before) << log_.All();
}

}  // namespace
}  // namespace LURNA
