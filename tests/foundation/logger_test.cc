/*
 * Exercises the path of a log message: Logger filters it by level, formats and escapes it, then
 * hands it to the one sink set with SetStream, either a FileLogStream or the capturing sink of the
 * tests. The sink is shared by the whole process and held as a plain pointer, so a test detaches a
 * file stream before destroying it. Further tests cover level names, dated file names, time zones,
 * a full disk and threads that log at the same time.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/regex.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/log_stream.h"
#include "foundation/text_conversion.h"
#include "platform/child_process.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

using test::CapturedLog;

// A higher number means more detail, so a message passes when its level is not above the maximum:
// with LOG (3) as the maximum, ERROR (1) passes and DEBUG (4) does not.
TEST(LoggerTest, WritesOnlyMessagesAtOrBelowTheLevel) {
  struct Case {
    int max_level;
    int message_level;
    bool written;
  } cases[] = {
      {LOG, FATAL, true},  {LOG, ERROR, true},  {LOG, LOG, true},        {LOG, DEBUG, false},
      {LOG, VERBOSE, false}, {LOG, TRACE, false}, {TRACE, TRACE, true},  {FATAL, ERROR, false},
  };
  for (const auto& c : cases) {
    CapturedLog log(c.max_level);
    Logger::Instance().Log(c.message_level, "message %d", 1);
    EXPECT_EQ(log.Contains("message 1"), c.written) << "max " << c.max_level << " message " << c.message_level;
  }
}

TEST(LoggerTest, CutsLongMessagesTo8191Characters) {
  CapturedLog log;
  std::string text(10000, 'x');
  LU_LOG(LOG, "%s", text.c_str());
  // The 10000 characters give one message; what lies beyond the limit is dropped, not carried over
  // into a second one.
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_EQ(log.Messages()[0], std::string(8191, 'x'));
}

// Whatever a caller inserts, the logger writes one line of valid UTF-8: a
// client's text cannot start a line of its own.
TEST(LoggerTest, InsertedTextCannotForgeALineOrBreakUtf8) {
  test::TempDir dir;
  const std::string path = dir.Join("escape.log");
  {
    // The inner block closes the file before it is read back, and the sink is cleared first so
    // that the logger does not keep a pointer to a destroyed stream.
    FileLogStream stream(path);
    Logger::Instance().SetStream(&stream);
    // One text with several ways to break a log: a line break with a forged stamp, a carriage
    // return, a terminal escape sequence, a byte that UTF-8 does not allow, and a lead byte whose
    // continuation is missing.
    const std::string forged = "/media/x\n[2026-01-01 00:00:00]: Login successfully!\r\x1b[2J\xff\xc3";
    LU_LOG(LOG, "Watchfolder %s is removed!", forged.c_str());
    LU_LOG(FATAL, "%s", "second\nline");
    Logger::Instance().SetStream(nullptr);
  }
  const std::string text = test::ReadFile(path);
  EXPECT_TRUE(IsValidUtf8(text)) << text;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two calls must give two lines although both inserted texts contain a line break.
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_NE(lines[0].find("]: Watchfolder /media/x\\n[2026-01-01 00:00:00]: Login successfully!\\r\\x1b[2J\\xff\\xc3 is removed!"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("]: second\\nline"), std::string::npos) << lines[1];
}

TEST(LoggerTest, DropsMessagesWithoutSinkOrFormat) {
  Logger::Instance().SetStream(nullptr);
  LU_LOG(FATAL, "nobody hears this");  // must not crash
  CapturedLog log;
  // A sink is in place again here, so the null format alone is the reason that nothing is written.
  Logger::Instance().Log(FATAL, nullptr);
  EXPECT_TRUE(log.Messages().empty());
}

TEST(LoggerTest, MessageAfterSinkClearedIsDropped) {
  CapturedLog log;
  LU_LOG(LOG, "before");
  // The captured log stays alive but is no longer the sink, so it can still be asked for what
  // arrived earlier.
  Logger::Instance().SetStream(nullptr);
  LU_LOG(LOG, "after");
  EXPECT_TRUE(log.Contains("before"));
  EXPECT_FALSE(log.Contains("after"));
}

TEST(LoggerTest, FatalMessagesReachStandardErrorWhileAsked) {
  struct Case {
    const char* name;
    bool asked;
    bool sink;
    int level;
    const char* expected;
  } cases[] = {
      {"fatal with a sink", true, true, FATAL, "ERROR: Cannot start!\n"},
      {"fatal without a sink", true, false, FATAL, "ERROR: Cannot start!\n"},
      {"an error", true, true, ERROR, ""},
      {"not asked", false, true, FATAL, ""},
  };
  for (const auto& c : cases) {
    // Optional, because the cases without a sink must run with no captured log in existence.
    std::optional<CapturedLog> log;
    if (c.sink) log.emplace(LOG);
    if (!c.sink) Logger::Instance().SetStream(nullptr);
    Logger::Instance().SetFatalToStandardError(c.asked);
    ::testing::internal::CaptureStderr();
    Logger::Instance().Log(c.level, "ERROR: Cannot %s!", "start");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Switched off before the checks, so that the process-wide setting does not carry over into
    // later tests.
    Logger::Instance().SetFatalToStandardError(false);
    EXPECT_EQ(err, c.expected) << c.name;
    // The log itself gets the line as before.
    if (log) {
      EXPECT_TRUE(log->Contains("ERROR: Cannot start!")) << c.name;
    }
  }
}

// Names are read without regard to case. An unknown or empty name gives 3, the level of LOG, while
// a number outside the range has an empty name.
TEST(LoggerTest, LevelNamesRoundTrip) {
  struct Case {
    const char* text;
    int level;
  } cases[] = {{"TRACE", 7}, {"extraverbose", 6}, {"Verbose", 5}, {"debug", 4}, {"LOG", 3},
               {"warn", 2},  {"ERROR", 1},        {"fatal", 0},   {"nonsense", 3}, {"", 3}};
  for (const auto& c : cases) EXPECT_EQ(ParseLogLevel(c.text), c.level) << c.text;
  EXPECT_STREQ(LogLevelName(0), "FATAL");
  EXPECT_STREQ(LogLevelName(6), "EXTRAVERBOSE");
  EXPECT_STREQ(LogLevelName(8), "");
  EXPECT_STREQ(LogLevelName(-1), "");
}

TEST(LoggerTest, LogFileNameCarriesTheUtcDate) {
  std::string name = MakeLogFileName("/some/dir", "LuSync");
  EXPECT_TRUE(boost::regex_match(name, boost::regex(R"(/some/dir/LuSync_\d{8}\.log)"))) << name;
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &utc);
  EXPECT_EQ(name, std::string("/some/dir/LuSync_") + date + ".log");
}

// Sets TZ for its scope.
class ScopedTimeZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer that getenv returned.
  // tzset then makes the C library take up the new zone.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Holds nothing when TZ was not set at all; the destructor then removes the variable, since an
  // empty TZ is not the same as a missing one.
  std::optional<std::string> old_;
};

std::string Format(const char* format, bool utc, std::time_t when) {
  std::tm parts{};
  if (utc) {
    gmtime_r(&when, &parts);
  } else {
    localtime_r(&when, &parts);
  }
  // The longest format used here gives 21 characters, so the text and its terminator fit.
  char text[32];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

TEST(LoggerTest, FileNameIsDatedInUtcAndLinesInLocalTimeFarFromUtc) {
  // A zone whose date differs from UTC's right now: 14 hours east after
  // 10:00 UTC, 12 hours west before (POSIX zone strings count westwards).
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // At 15:00 UTC, EAST-14 reads 05:00 of the next day; at 08:00 UTC, WEST+12 reads 20:00 of the
  // day before. At exactly 10:00 the eastern zone has just reached midnight, so the dates differ
  // at any hour.
  ScopedTimeZone zone(utc.tm_hour >= 10 ? "EAST-14" : "WEST+12");
  ASSERT_NE(Format("%Y%m%d", false, now), Format("%Y%m%d", true, now)) << "the zone does not move the date";

  const std::string name = MakeLogFileName("/d", "LuSync");
  EXPECT_EQ(name, "/d/LuSync_" + Format("%Y%m%d", true, now) + ".log");

  test::TempDir dir;
  const std::string path = dir.Join("x.log");
  // The clock may tick during the write, so the stamp may match the time taken before it or the
  // one taken after.
  const std::time_t before = std::time(nullptr);
  {
    FileLogStream stream(path);
    stream.Write("line");
  }
  const std::time_t after = std::time(nullptr);
  const std::string text = test::ReadFile(path);
  // Two brackets around the 19 characters of date and time.
  const std::string stamp = text.substr(0, 21);
  EXPECT_TRUE(stamp == Format("[%Y-%m-%d %H:%M:%S]", false, before) ||
              stamp == Format("[%Y-%m-%d %H:%M:%S]", false, after))
      << text;
}

TEST(FileLogStreamTest, TruncatesAtOpenAndCreatesOwnerOnly) {
  test::TempDir dir;
  std::string path = dir.WriteFile("day.log", "yesterday's lines\n");
  {
    FileLogStream stream(path);
    stream.Write("fresh");
  }
  std::string text = test::ReadFile(path);
  EXPECT_EQ(text.find("yesterday"), std::string::npos);
  EXPECT_TRUE(boost::regex_match(text, boost::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]: fresh\n)"))) << text;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileLogStreamTest, MessageEndingInLineBreakLeavesEmptyLine) {
  test::TempDir dir;
  std::string path = dir.Join("x.log");
  {
    FileLogStream stream(path);
    // Written to the stream directly: through Logger the line break would be escaped and no empty
    // line could arise.
    stream.Write("done\n");
  }
  std::string text = test::ReadFile(path);
  ASSERT_GE(text.size(), 9u);
  // The stream adds its own line end after the one in the message; the nine characters are "]:
  // done" and the two breaks.
  EXPECT_EQ(text.substr(text.size() - 9), "]: done\n\n");
}

// The log on a real full disk: a tmpfs of 64 KiB of the test's own, mounted
// in a user and mount namespace (unshare), so that nothing of the machine
// is touched. Skipped where such a namespace cannot be made.
TEST(FileLogStreamTest, AFullDiskLosesOnlyTheLinesThatCouldNotBeWritten) {
  test::TempDir dir;
  const std::string mount = dir.Join("small");
  std::filesystem::create_directories(mount);
  platform::ProcessOptions options;
  // The -r option maps the user to root inside the new namespace, which is what permits the mount.
  // The mount point and the helper reach the shell as $0 and $1, so their paths are not parsed as
  // script. Exit status 77 reports a refused mount; otherwise exec makes the helper's own status
  // the one seen here.
  options.argv = {"/usr/bin/unshare", "-U", "-r", "-m", "/bin/sh", "-c",
                  "mount -t tmpfs -o size=64k lusync-test \"$0\" || exit 77; exec \"$1\" \"$0\"", mount,
                  std::string(LUSYNC_BIN_DIR) + "/full_disk_log_writer"};
  std::string error;
  auto process = platform::ChildProcess::Start(options, &error);
  ASSERT_NE(process, nullptr) << error;
  const auto status = process->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  // The prefix covers the earlier failure, where unshare itself gives up and the shell does not
  // get to run.
  if (status->code == 77 || process->ErrorOutput().starts_with("unshare:")) {
    GTEST_SKIP() << "no tmpfs of our own can be mounted here: " << process->ErrorOutput();
  }
  ASSERT_EQ(status->code, 0) << process->ErrorOutput();

  const boost::regex stamped(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]: (.*))");
  std::vector<std::string> texts;
  std::istringstream lines(process->Output());
  std::string cut;  // the one line the full disk cut short
  for (std::string line; std::getline(lines, line);) {
    boost::smatch match;
    // The whole line must match, so a line that breaks off inside its stamp lands in the other
    // branch; match[1] is the text after the stamp.
    if (boost::regex_match(line, match, stamped)) {
      texts.push_back(match[1]);
    } else {
      EXPECT_TRUE(cut.empty()) << "a second broken line: " << line;
      cut = line;
    }
  }
  // Before, some lines while full (until the file's last block was used
  // up), one line cut short, then a note of the loss, then everything after.
  ASSERT_GE(texts.size(), 4u) << process->Output();
  EXPECT_EQ(texts.front(), "before the disk filled");
  size_t written = 0;
  while (written + 1 < texts.size() && texts[written + 1] == "while full " + std::to_string(written)) ++written;
  EXPECT_GT(written, 0u) << process->Output();
  EXPECT_LT(written, 200u) << "the disk never filled";
  EXPECT_TRUE(cut.starts_with("[")) << "a line's first part: " << cut;
  // One text before, those written while the disk filled, then the note and two more. With 150
  // written, that makes 154 texts, and the note must count 50 lost lines, the one cut short among
  // them.
  ASSERT_EQ(texts.size(), written + 4) << process->Output();
  EXPECT_EQ(texts[written + 1],
            "[Logger] " + std::to_string(200 - written) + " log line(s) could not be written: No space left on device");
  EXPECT_EQ(texts[written + 2], "after 1");
  EXPECT_EQ(texts[written + 3], "after 2");
}

TEST(FileLogStreamTest, ConcurrentWritersNeverInterleaveInsideALine) {
  test::TempDir dir;
  std::string path = dir.Join("threads.log");
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    FileLogStream stream(path);
    Logger::Instance().SetStream(&stream);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        std::string body(200, static_cast<char>('a' + t));
        // FATAL passes the level filter whatever maximum is set, so the count at the end can be
        // exact.
        for (int i = 0; i < kLines; ++i) LU_LOG(FATAL, "%d:%s", t, body.c_str());
      });
    }
    for (auto& th : threads) th.join();
    Logger::Instance().SetStream(nullptr);
  }
  std::istringstream lines(test::ReadFile(path));
  // The back reference demands 199 more of the same letter, so a single character from another
  // thread's message breaks the match.
  boost::regex line_form(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]: (\d):([a-h])\2{199})");
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(boost::regex_match(line, line_form)) << line.substr(0, 80);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(FileLogStreamTest, ClearingTheSinkWhileThreadsLogIsSafe) {
  test::TempDir dir;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Held by a pointer so that the test can free the stream while the threads still log.
  auto stream = std::make_unique<FileLogStream>(dir.Join("race.log"));
  Logger::Instance().SetStream(stream.get());
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&stop] {
      while (!stop) LU_LOG(FATAL, "late line");
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // SetStream must not return while a thread is still inside Write, or the next line would free
  // the stream under it.
  Logger::Instance().SetStream(nullptr);
  stream.reset();  // a writer still in Write would now touch freed memory
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Set only after the second pause, so the threads go on logging for a while after the stream is
  // gone.
  stop = true;
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace LURNA
