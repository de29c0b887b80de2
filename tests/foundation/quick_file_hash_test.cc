#include "foundation/quick_file_hash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/logger.h"
#include "support/captured_log.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "support/thread_helpers.h"

namespace LURNA {
namespace {

// Deterministic, non-repeating bytes, so a window read from the wrong offset
// changes the sum.
std::string PseudoRandomBytes(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 12345;
  for (size_t k = 0; k < n; ++k) {
    x = x * 1103515245u + 12345u;
    out[k] = static_cast<char>(x >> 24);
  }
  return out;
}

std::string LittleEndian64(uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

class QuickFileHashTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::CapturedLog log_{ERROR};  // only ERROR and FATAL lines
};

TEST_F(QuickFileHashTest, SumsBothWindowsAndTheSize) {
  struct Case {
    const char* name;
    std::string content;
    const char* expected;
  };
  const Case cases[] = {
      {"empty file", "", "0"},
      {"one little-endian word", LittleEndian64(1), "9"},
      {"sum wraps around", LittleEndian64(UINT64_MAX), "7"},
      {"shorter than a word", "abc", "636264"},
      {"pseudo-random 3", PseudoRandomBytes(3), "d6a7d6"},
      {"one byte short of a window", PseudoRandomBytes(65535), "a0d9acdac57bb5f4"},
      {"exactly one window, counted twice", PseudoRandomBytes(65536), "99b359b58af66bea"},
      {"windows overlap, second unaligned", PseudoRandomBytes(65537), "81268687a04120ad"},
      {"windows overlap by one byte", PseudoRandomBytes(131071), "9b78ee28f484d853"},
      {"windows meet", PseudoRandomBytes(131072), "44284c1c13abae46"},
      {"middle left out", PseudoRandomBytes(200000), "61230e01bf04ef05"},
  };
  int index = 0;
  for (const auto& c : cases) {
    std::string path = dir_.WriteFile("file" + std::to_string(index++), c.content);
    EXPECT_EQ(QuickFileHash(path), c.expected) << c.name;
  }
  EXPECT_TRUE(log_.Messages().empty()) << log_.All();
}

// Files of 2 GiB and more: the second window is the real end of the file and
// the size term is the size cut to a signed 32-bit number, sign-extended.
TEST_F(QuickFileHashTest, LargeSparseFiles) {
  struct Case {
    const char* name;
    uint64_t size;
    const char* expected;
  };
  constexpr uint64_t kGiB = 1ull << 30;
  const Case cases[] = {
      {"2 GiB: size term is INT32_MIN", 2 * kGiB, "ffffffff80000017"},
      {"3 GiB: size term is negative", 3 * kGiB, "ffffffffc0000017"},
      {"4 GiB + 24: size term wraps to 24", 4 * kGiB + 24, "2f"},
  };
  for (const auto& c : cases) {
    std::string path = dir_.Join("sparse");
    {
      std::ofstream create(path, std::ios::binary);
    }
    std::filesystem::resize_file(path, c.size);
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      auto put = [&](uint64_t offset, uint64_t value) {
        file.seekp(static_cast<std::streamoff>(offset));
        file << LittleEndian64(value);
      };
      put(0, 7);                       // first word of the first window
      put(c.size - 65536 - 8, 1000);   // just before the second window: not counted
      put(c.size - 65536, 11);         // first word of the second window
      put(c.size - 8, 5);              // last word of the file
      ASSERT_TRUE(file.good()) << c.name;
    }
    EXPECT_EQ(QuickFileHash(path), c.expected) << c.name;
    std::filesystem::remove(path);
  }
  EXPECT_TRUE(log_.Messages().empty()) << log_.All();
}

TEST_F(QuickFileHashTest, NoFingerprintForWhatIsNotAReadableRegularFile) {
  EXPECT_EQ(QuickFileHash(dir_.Join("missing")), "");
  EXPECT_EQ(QuickFileHash(dir_.path()), "");
  EXPECT_EQ(log_.Count("Invalid file!"), 2u) << log_.All();

  // A regular file whose first read fails: an empty text, never "0" or a
  // sum over zeroed bytes.
  EXPECT_EQ(QuickFileHash("/proc/self/mem"), "");
  EXPECT_EQ(log_.Count("QuickFileHash: cannot read /proc/self/mem"), 1u) << log_.All();

  // A pipe or a device with a media name is never read: reading would wait
  // for a writer, or never end.
  ASSERT_TRUE(test::MakeFifo(dir_.Join("pipe.mkv")));
  const bool have_device = test::MakeEndlessCharDevice(dir_.Join("random.mkv"));
  test::FinishWithin(std::chrono::seconds(20), "fingerprints of special files", [&] {
    EXPECT_EQ(QuickFileHash(dir_.Join("pipe.mkv")), "");
    if (have_device) {
      EXPECT_EQ(QuickFileHash(dir_.Join("random.mkv")), "");
    }
  });
  EXPECT_EQ(log_.Count("Invalid file!"), 2u) << "special files are no error: " << log_.All();

  // A link to a regular file is that file.
  const std::string film = dir_.WriteFile("film.mkv", LittleEndian64(1));
  std::filesystem::create_symlink(film, dir_.Join("link.mkv"));
  EXPECT_EQ(QuickFileHash(dir_.Join("link.mkv")), "9");

  if (::geteuid() != 0) {  // root opens a mode-000 file anyway
    std::string locked = dir_.WriteFile("locked", "content");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(QuickFileHash(locked), "");
    EXPECT_EQ(log_.Count("QuickFileHash: cannot open " + locked), 1u) << log_.All();
  }
}

}  // namespace
}  // namespace LURNA
