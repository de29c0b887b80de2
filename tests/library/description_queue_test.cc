// The description queue on its own: a real library.db as its store, real
// files, and a describer that answers as the test says.
#include "library/description_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/quick_file_hash.h"
#include "foundation/time_utils.h"
#include "library/description_store.h"
#include "library/fingerprint_memo.h"
#include "library/library_database.h"
#include "library_fixture.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Answers each description as its script says (kDone by default) and keeps
// what it was given.
class ScriptedDescriber : public VideoDescriber {
 public:
  bool CanDescribe() override { return true; }
  bool ReadFile(MediaFile& row) override {
    const std::optional<FileFacts> facts = StatFacts(row.filepath);
    if (!facts) return false;
    row.filesize = facts->size;
    row.luhash = QuickFileHash(row.filepath);
    row.modification_time = FormatUtcTime(facts->write_seconds);
    ++reads_;
    return !row.luhash.empty();
  }
  DescribeResult Describe(const MediaFile& row, std::string& reason) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(row);
    const std::string name = std::filesystem::path(row.filepath).filename().string();
    auto scripted = script_.find(name);
    if (scripted == script_.end() || scripted->second.empty()) return DescribeResult::kDone;
    const DescribeResult result = scripted->second.front();
    scripted->second.erase(scripted->second.begin());
    if (result == DescribeResult::kRefused) reason = "error_invalid_parameter: 'title' is too long.";
    return result;
  }

  // The next answers to the file named `name`.
  void Script(const std::string& name, std::vector<DescribeResult> results) {
    std::lock_guard lock(mutex_);
    script_[name] = std::move(results);
  }
  [[nodiscard]] std::vector<MediaFile> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  [[nodiscard]] size_t SentCount(const std::string& name) const {
    size_t count = 0;
    for (const MediaFile& row : Sent()) count += std::filesystem::path(row.filepath).filename() == name ? 1 : 0;
    return count;
  }
  [[nodiscard]] int Reads() const { return reads_.load(); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<DescribeResult>> script_;  // guarded by mutex_
  std::vector<MediaFile> sent_;                                 // guarded by mutex_
  std::atomic<int> reads_{0};
};

class DescriptionQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SqliteConnection db;
    ASSERT_TRUE(OpenSqliteDatabase(DbPath(), db, true));
    ASSERT_TRUE(CreateSchema(db));
    store_ = std::make_unique<LibraryDescriptionStore>(DbPath(), nullptr, nullptr);
    queue_ = std::make_unique<DescriptionQueue>(describer_, *store_, test::SteadyFrom(now_));
  }
  void TearDown() override { queue_.reset(); }

  [[nodiscard]] std::string DbPath() const { return dir_.Join("library.db"); }

  // A video of `size` bytes, recorded in library.db as it is now; its row.
  MediaFile Record(const std::string& name, size_t size) {
    MediaFile row;
    row.filepath = dir_.WriteFile(name, std::string(size, static_cast<char>('a' + size % 26)));
    EXPECT_TRUE(describer_.ReadFile(row));
    SqliteConnection db;
    EXPECT_TRUE(OpenSqliteDatabase(DbPath(), db, false));
    EXPECT_EQ(InsertMediaFile(row, db), 0);
    row.id = static_cast<int>(sqlite3_last_insert_rowid(db.get()));
    return row;
  }
  std::string Rows(const std::string& columns) const {
    return test::Sqlite3(DbPath(), "SELECT " + columns + " FROM media_files ORDER BY id;");
  }
  // When the next try is due, in the clock's seconds (0: at once).
  int64_t DueAt() {
    const std::optional<SteadyTime> due = queue_->DueAt();
    return due ? test::SecondsOf(*due) : 0;
  }
  bool Drained() {
    return WaitUntil([this] { return queue_->Pending() == 0; });
  }

  test::TempDir dir_;
  ScriptedDescriber describer_;
  std::atomic<int64_t> now_{5'000};
  std::unique_ptr<LibraryDescriptionStore> store_;
  std::unique_ptr<DescriptionQueue> queue_;
};

// A file that grew while its row waited (an outage) is described as it is
// when it is sent, and its row keeps what was sent; an unchanged file is not
// read again.
TEST_F(DescriptionQueueTest, AFileChangedWhileQueuedIsReadAgainAndMarkedWithWhatWasSent) {
  const MediaFile grown = Record("Grown (2001).mkv", 1000);
  const MediaFile same = Record("Same (2002).mkv", 2000);
  const int reads = describer_.Reads();
  queue_->Load({grown, same});
  dir_.WriteFile("Grown (2001).mkv", std::string(5000, 'z'));
  std::filesystem::last_write_time(grown.filepath, std::filesystem::last_write_time(grown.filepath) + 10s);
  const std::string fingerprint = QuickFileHash(grown.filepath);
  ASSERT_NE(fingerprint, grown.luhash);

  ASSERT_TRUE(queue_->Start());
  ASSERT_TRUE(Drained());
  std::map<std::string, MediaFile> sent;
  for (const MediaFile& row : describer_.Sent()) sent[row.filepath] = row;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[grown.filepath].filesize, 5000);
  EXPECT_EQ(sent[grown.filepath].luhash, fingerprint);
  EXPECT_EQ(sent[same.filepath].luhash, same.luhash);
  EXPECT_EQ(describer_.Reads(), reads + 1) << "only the changed file is read again";
  EXPECT_EQ(Rows("filesize, luhash = '" + fingerprint + "', synced"), "5000|1|1\n2000|0|1\n");
}

// A queued file that vanished is dropped, and the rows behind it go in the
// same pass, without a pause.
TEST_F(DescriptionQueueTest, AVanishedFileIsDroppedWithoutHoldingTheOthers) {
  const MediaFile gone = Record("Gone (2000).mkv", 1000);
  const MediaFile one = Record("One (2001).mkv", 1000);
  const MediaFile two = Record("Two (2002).mkv", 1000);
  std::filesystem::remove(gone.filepath);
  queue_->Load({gone, one, two});
  test::CapturedLog log;
  ASSERT_TRUE(queue_->Start());
  ASSERT_TRUE(Drained());
  EXPECT_EQ(describer_.Sent().size(), 2u);
  EXPECT_EQ(queue_->SendingPassesForTest(), 1) << "the vanished file ended the pass";
  EXPECT_EQ(DueAt(), 0);
  EXPECT_TRUE(log.Contains("file doesn't exist! filepath: " + gone.filepath)) << log.All();
  EXPECT_EQ(Rows("synced"), "0\n1\n1\n");
}

// A row of a file recorded again is queued again only when the queue does
// not hold it: one place and one description however often it comes back,
// and a row the queue dropped as gone is taken again.
TEST_F(DescriptionQueueTest, ARowRecordedAgainIsQueuedOnce) {
  const MediaFile back = Record("Back (2003).mkv", 1000);
  const MediaFile gone = Record("Gone (2004).mkv", 1000);
  std::filesystem::rename(gone.filepath, dir_.Join("aside.mkv"));
  queue_->Load({back, gone});
  for (int again = 0; again < 3; ++again) {
    EXPECT_TRUE(queue_->PushAgain(back));
    EXPECT_TRUE(queue_->PushAgain(gone));
  }
  EXPECT_EQ(queue_->Pending(), 2);
  ASSERT_TRUE(queue_->Start());
  ASSERT_TRUE(Drained());
  EXPECT_EQ(describer_.SentCount("Back (2003).mkv"), 1u);
  EXPECT_EQ(describer_.SentCount("Gone (2004).mkv"), 0u) << "dropped as gone";

  // Back again: queued once more, and described.
  std::filesystem::rename(dir_.Join("aside.mkv"), gone.filepath);
  EXPECT_TRUE(queue_->PushAgain(gone));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(describer_.SentCount("Gone (2004).mkv"), 1u);
  EXPECT_EQ(Rows("synced"), "1\n1\n");
}

// A description the cloud refuses for its content is logged once with the
// cloud's reason and set aside; the others go on at once. A failure of the
// cloud itself holds every row for the pause.
struct OutcomeCase {
  const char* name;
  DescribeResult first;
  bool paused;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class DescriptionOutcomeTest : public DescriptionQueueTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DescriptionOutcomeTest, ARefusalSetsOneRowAsideAFailureHoldsThemAll) {
  const OutcomeCase& c = GetParam();
  const std::string bad = "Bad (2000).mkv";
  std::vector<MediaFile> rows = {Record(bad, 1000), Record("A (2001).mkv", 1001), Record("B (2002).mkv", 1002)};
  describer_.Script(bad, {c.first});
  queue_->Load(rows);
  test::CapturedLog log;
  ASSERT_TRUE(queue_->Start());
  if (c.paused) {
    ASSERT_TRUE(WaitUntil([&] { return DueAt() > 0; }));
    EXPECT_EQ(DueAt(), now_ + 30);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(describer_.Sent().size(), 1u) << "the others wait for the pause";
    EXPECT_EQ(queue_->Pending(), 3);
    now_ += 30;
    ASSERT_TRUE(Drained());
    EXPECT_EQ(Rows("synced"), "1\n1\n1\n");
  } else {
    ASSERT_TRUE(Drained());
    EXPECT_EQ(DueAt(), 0) << "no pause";
    EXPECT_EQ(Rows("synced"), "0\n1\n1\n");
    EXPECT_EQ(log.Count("error_invalid_parameter: 'title' is too long."), 1u) << log.All();
    // Queued again (a refill): not sent again until the next opening.
    ASSERT_TRUE(queue_->Push(rows[0]));
    ASSERT_TRUE(Drained());
    EXPECT_EQ(describer_.SentCount(bad), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, DescriptionOutcomeTest,
                         ::testing::Values(OutcomeCase{"refused", DescribeResult::kRefused, false},
                                           OutcomeCase{"failed", DescribeResult::kCloudFailed, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace LURNA
