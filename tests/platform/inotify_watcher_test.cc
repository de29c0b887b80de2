/*
 * Drives InotifyWatcher with real file changes and compares its reports with those expected, then
 * checks that a file probe notices open writers. A watcher is started, given roots, and calls its
 * handler on another thread with the root's id, an action, the root and a name relative to it.
 * Tests therefore collect reports under a mutex and wait on a condition variable. To show that
 * something was not reported, they make a marker file last: once its report is in, everything done
 * earlier has been reported, as one inotify queue keeps its order.
 */
#include "platform/inotify_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/file_probe.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace LURNA::platform {
namespace {

using namespace std::chrono_literals;
using Watcher = InotifyWatcher;

struct Event {
  int action;
  std::string name;
  bool operator==(const Event& other) const { return action == other.action && name == other.name; }
};

std::string Describe(const std::vector<Event>& events) {
  std::ostringstream out;
  for (const auto& e : events) out << "(" << e.action << " " << e.name << ") ";
  return out.str();
}

// Collects the reports of one watcher and waits for them.
class EventLog {
 public:
  // The handler keeps a pointer to this log, so the log must outlive the watcher it is given to.
  // It runs on the watcher's thread, hence the lock.
  Watcher::Handler Handler() {
    return [this](int, int action, const std::string&, const std::string& name) {
      std::lock_guard lock(mutex_);
      events_.push_back(Event{action, name});
      cv_.notify_all();
    };
  }
  // Waits until `done` holds for the events so far; false after 10 s.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done) {
    // The predicate runs with the mutex held, so it must not call back into the log.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return done(events_); });
  }
  bool WaitForEvent(int action, const std::string& name) {
    return WaitFor([&](const std::vector<Event>& events) {
      return std::find(events.begin(), events.end(), Event{action, name}) != events.end();
    });
  }
  // Everything reported before the marker file's creation, in order, without the marker.
  std::vector<Event> Until(const std::string& marker) {
    std::lock_guard lock(mutex_);
    std::vector<Event> before;
    // If the marker has not been reported yet, everything so far is returned; callers wait for it
    // first.
    for (const auto& e : events_) {
      if (e.name == marker) break;
      before.push_back(e);
    }
    return before;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

void Write(const std::string& path, const std::string& content = "x") {
  // The temporary stream closes at the end of the statement, so the file is complete and has no
  // writer left when this returns.
  std::ofstream(path) << content;
}

class InotifyWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.Join("root");
    outside_ = temp_.Join("outside");
    fs::create_directories(root_);
    fs::create_directories(outside_);
    // Start returns a value that tests false on success.
    ASSERT_FALSE(watcher_.Start());
  }

  // Creates a marker file and waits for its report: everything done before
  // it has been reported by then, since inotify keeps the order.
  std::vector<Event> Settle() {
    const std::string marker = "zz-marker-" + std::to_string(marker_++);
    Write(root_ + "/" + marker);
    EXPECT_TRUE(log_.WaitForEvent(Watcher::kCreated, marker)) << marker;
    return log_.Until(marker);
  }

  test::TempDir temp_;
  std::string root_;
  std::string outside_;
  EventLog log_;
  // Declared after log_ and temp_ on purpose: members are destroyed in reverse, so the watcher
  // goes first, while the log its handler writes to and the watched folder still exist.
  Watcher watcher_{log_.Handler()};
  int marker_ = 0;
};

struct EventCase {
  const char* name;
  std::function<void(const std::string& root, const std::string& outside)> before;  // made before the watch
  std::function<void(const std::string& root, const std::string& outside)> action;
  std::vector<Event> expected;
  bool exact;  // otherwise the expected events appear, in this order, among others
};

TEST_F(InotifyWatcherTest, EventTable) {
  // In the table 1 is created or moved in, 2 deleted or moved out, 3 written, and 4 and 5 are the
  // old and new names of a move within the tree. A new file gives 1 and then 3, but one moved in
  // gives only 1, since nothing is written to it.
  const std::vector<EventCase> cases = {
      {"create", nullptr, [](auto& r, auto&) { Write(r + "/a.mkv"); }, {{1, "a.mkv"}, {3, "a.mkv"}}, true},
      {"delete", [](auto& r, auto&) { Write(r + "/a.mkv"); }, [](auto& r, auto&) { fs::remove(r + "/a.mkv"); },
       {{2, "a.mkv"}}, true},
      {"modify", [](auto& r, auto&) { Write(r + "/a.mkv"); },
       [](auto& r, auto&) { std::ofstream(r + "/a.mkv", std::ios::app) << "more"; }, {{3, "a.mkv"}}, true},
      {"rename inside", [](auto& r, auto&) { fs::create_directories(r + "/d"), Write(r + "/a.mkv"); },
       [](auto& r, auto&) { fs::rename(r + "/a.mkv", r + "/d/b.mkv"); }, {{4, "a.mkv"}, {5, "d/b.mkv"}}, true},
      {"move in", [](auto&, auto& o) { Write(o + "/in.mkv"); },
       [](auto& r, auto& o) { fs::rename(o + "/in.mkv", r + "/in.mkv"); }, {{1, "in.mkv"}}, true},
      {"move out", [](auto& r, auto&) { Write(r + "/out.mkv"); },
       [](auto& r, auto& o) { fs::rename(r + "/out.mkv", o + "/out.mkv"); }, {{2, "out.mkv"}}, true},
      {"move in a folder with files",
       [](auto&, auto& o) { fs::create_directories(o + "/show/s1"), Write(o + "/show/s1/e1.mkv"); },
       [](auto& r, auto& o) { fs::rename(o + "/show", r + "/show"); },
       {{1, "show"}, {1, "show/s1"}, {1, "show/s1/e1.mkv"}}, true},
      {"mkdir -p with files", nullptr,
       [](auto& r, auto&) {
         // The inner folders may be made before the watcher has a watch on the outer one. It then
         // has to find them by scanning, so further reports can come in between and the case is
         // not exact.
         fs::create_directories(r + "/a/b/c");
         Write(r + "/a/b/c/f.mkv");
         Write(r + "/a/g.mkv");
       },
       {{1, "a"}, {1, "a/b"}, {1, "a/b/c"}, {1, "a/b/c/f.mkv"}}, false},
      {"folder renamed, then a file inside it", [](auto& r, auto&) { fs::create_directories(r + "/old/sub"); },
       [](auto& r, auto&) {
         // An inotify watch stays with the folder when it is renamed. The watcher must therefore
         // change the path it keeps for sub as well, or the file would be reported as
         // old/sub/f.mkv.
         fs::rename(r + "/old", r + "/new");
         Write(r + "/new/sub/f.mkv");
       },
       {{4, "old"}, {5, "new"}, {1, "new/sub/f.mkv"}, {3, "new/sub/f.mkv"}}, true},
      {"folder moved out is no longer watched", [](auto& r, auto&) { fs::create_directories(r + "/gone"); },
       [](auto& r, auto& o) {
         // The watch would follow the folder out of the tree, so it has to be dropped for the next
         // write to stay silent.
         fs::rename(r + "/gone", o + "/gone");
         Write(o + "/gone/f.mkv");
       },
       {{2, "gone"}}, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    const std::string root = temp.Join("root");
    const std::string outside = temp.Join("outside");
    fs::create_directories(root);
    fs::create_directories(outside);
    if (c.before) c.before(root, outside);

    EventLog log;
    Watcher watcher(log.Handler());
    ASSERT_FALSE(watcher.Start());
    // Added after the preparation, so that what was made there is not reported as new.
    ASSERT_GT(watcher.AddRoot(root, true), 0);
    c.action(root, outside);
    Write(root + "/zz-marker");
    ASSERT_TRUE(log.WaitForEvent(Watcher::kCreated, "zz-marker"));
    std::vector<Event> got = log.Until("zz-marker");
    if (c.exact) {
      EXPECT_EQ(got, c.expected) << Describe(got);
    } else {
      auto at = got.begin();
      for (const auto& e : c.expected) {
        // Each search goes on from the previous match, which enforces the order. After a miss the
        // position stays at the end, so the later events count as missing too.
        at = std::find(at, got.end(), e);
        EXPECT_NE(at, got.end()) << "missing (" << e.action << " " << e.name << ") in " << Describe(got);
      }
    }
  }
}

TEST_F(InotifyWatcherTest, DeepTreeOfAThousandFolders) {
  std::string deepest = root_;
  // Each level adds two characters, about 2000 in all, which keeps the path below Linux's limit of
  // 4096.
  for (int i = 0; i < 1000; ++i) deepest += "/d";
  fs::create_directories(deepest);
  ASSERT_GT(watcher_.AddRoot(root_, true), 0);
  // The root and its 1000 nested folders.
  EXPECT_EQ(watcher_.WatchedDirectoryCount(), 1001u);

  Write(deepest + "/f.mkv");
  std::string name;
  for (int i = 0; i < 1000; ++i) name += "d/";
  EXPECT_TRUE(log_.WaitForEvent(Watcher::kCreated, name + "f.mkv"));
}

TEST_F(InotifyWatcherTest, RootsAreReportedWithTheirOwnIdAndRemovedRootsAreSilent) {
  const std::string second = temp_.Join("second");
  fs::create_directories(second);
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> seen;
  std::condition_variable cv;
  Watcher watcher([&](int id, int, const std::string& root, const std::string& name) {
    std::lock_guard lock(mutex);
    seen.emplace_back(id, root + "|" + name);
    cv.notify_all();
  });
  ASSERT_FALSE(watcher.Start());
  int first_id = watcher.AddRoot(root_ + "/", true);
  int second_id = watcher.AddRoot(second, true);
  ASSERT_GT(first_id, 0);
  ASSERT_GT(second_id, first_id);

  watcher.RemoveRoot(first_id);
  // Written before seen.mkv, so if the removed root still reported, its event would be first in
  // the list and the check of front() would fail.
  Write(root_ + "/ignored.mkv");
  Write(second + "/seen.mkv");
  // Declared after the watcher, so it is released before the watcher is destroyed; the handler may
  // be waiting for this mutex.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !seen.empty(); }));
  EXPECT_EQ(seen.front(), std::make_pair(second_id, second + "|seen.mkv"));
  for (const auto& [id, text] : seen) EXPECT_EQ(id, second_id) << text;
}

// A root that is a link is watched where it leads and reported under the
// link's path; a link to a folder inside it is not followed.
TEST_F(InotifyWatcherTest, ALinkedRootIsReportedAsGivenAndInnerFolderLinksAreNotFollowed) {
  const std::string linked = temp_.Join("linked");
  fs::create_symlink(root_, linked);
  fs::create_directories(root_ + "/sub");
  fs::create_symlink(outside_, root_ + "/to-outside");
  // Leads from sub back to the root, so following it would walk the same folders in a circle.
  fs::create_symlink("..", root_ + "/sub/up");
  std::mutex mutex;
  std::vector<std::string> seen;
  std::condition_variable cv;
  Watcher watcher([&](int, int, const std::string& root, const std::string& name) {
    std::lock_guard lock(mutex);
    seen.push_back(root + "|" + name);
    cv.notify_all();
  });
  ASSERT_FALSE(watcher.Start());
  ASSERT_GT(watcher.AddRoot(linked, true), 0);
  EXPECT_EQ(watcher.WatchedDirectoryCount(), 2u) << "the root and sub, no linked folder";

  // Done before the write that is waited for, so a report of it would already be in the list.
  Write(outside_ + "/not-watched.mkv");
  Write(root_ + "/sub/film.mkv");
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] {
    return std::find(seen.begin(), seen.end(), linked + "|sub/film.mkv") != seen.end();
  }));
  for (const auto& report : seen) EXPECT_EQ(report.find("not-watched"), std::string::npos) << report;
}

TEST_F(InotifyWatcherTest, AMissingFolderIsAFailure) {
  // Failures come back as negative errno values, which cannot be mistaken for the positive id of a
  // root.
  EXPECT_EQ(watcher_.AddRoot(temp_.Join("missing"), true), -ENOENT);
  Write(temp_.Join("file"));
  EXPECT_EQ(watcher_.AddRoot(temp_.Join("file"), true), -ENOTDIR);
  EXPECT_EQ(watcher_.WatchedDirectoryCount(), 0u);
}

// At the watch limit a tree is watched in part; what was left out is
// watched once the limit allows, and reported to be scanned then.
TEST_F(InotifyWatcherTest, AtTheWatchLimitATreeIsWatchedInPartAndCompletedLater) {
  fs::create_directories(root_ + "/a/b");
  fs::create_directories(root_ + "/c");
  // One watch is enough for the root alone. A folder left out counts once for its whole tree, so
  // a/b is not counted apart from a.
  watcher_.SetWatchLimitForTest(1);
  const int id = watcher_.AddRoot(root_, true);
  ASSERT_GT(id, 0) << "watched in part, not refused";
  EXPECT_EQ(watcher_.WatchedDirectoryCount(), 1u);
  EXPECT_EQ(watcher_.MissingCount(id), 2u) << "a (with a/b) and c";

  std::vector<std::string> watched;
  watcher_.RetryMissing(id, watched);
  EXPECT_TRUE(watched.empty()) << "still at the limit";
  EXPECT_EQ(watcher_.MissingCount(id), 2u);

  // A negative limit lifts the restriction.
  watcher_.SetWatchLimitForTest(-1);
  watcher_.RetryMissing(id, watched);
  std::sort(watched.begin(), watched.end());
  // Two entries for three new watches: a and c are listed, while a/b comes in with a. Together
  // with the root that makes 4.
  ASSERT_EQ(watched.size(), 2u);
  EXPECT_EQ(watcher_.MissingCount(id), 0u);
  EXPECT_EQ(watcher_.WatchedDirectoryCount(), 4u);
  // Each one left out is watched now, with its tree.
  Write(root_ + "/a/b/late.mkv");
  Write(root_ + "/c/late.mkv");
  EXPECT_TRUE(log_.WaitForEvent(Watcher::kCreated, "a/b/late.mkv"));
  EXPECT_TRUE(log_.WaitForEvent(Watcher::kCreated, "c/late.mkv"));

  // A tree moved in over the limit: the contents of the folders watched are
  // reported, the rest is reported as not watched.
  watcher_.SetWatchLimitForTest(5);
  // Four folders are watched and the limit is 5, so only show gets a watch; s1 is left out,
  // together with deep. The tree is built outside and renamed, so that it arrives complete.
  fs::create_directories(outside_ + "/show/s1/deep");
  Write(outside_ + "/show/e0.mkv");
  Write(outside_ + "/show/s1/e1.mkv");
  fs::rename(outside_ + "/show", root_ + "/show");
  EXPECT_TRUE(log_.WaitForEvent(Watcher::kCreated, "show/e0.mkv"));
  // The report names the folder that was moved in, while RetryMissing later lists the one left
  // out, s1, by its full path.
  EXPECT_TRUE(log_.WaitForEvent(Watcher::kWatchFailed, "show"));
  EXPECT_EQ(watcher_.MissingCount(id), 1u);
  watcher_.SetWatchLimitForTest(-1);
  watched.clear();
  watcher_.RetryMissing(id, watched);
  EXPECT_EQ(watched, std::vector<std::string>{root_ + "/show/s1"});
}

// A root renamed, deleted or given up by the file system is reported once
// and then never again, whatever happens where it went.
TEST_F(InotifyWatcherTest, ARootThatGoesAwayIsReportedOnce) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root, const std::string& outside)> action;
  };
  const std::vector<Case> cases = {
      {"renamed", [](auto& r, auto& o) { fs::rename(r, o + "/moved"); }},
      {"deleted with its tree", [](auto& r, auto&) { fs::remove_all(r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    const std::string root = temp.Join("root");
    const std::string outside = temp.Join("outside");
    const std::string other = temp.Join("other");
    fs::create_directories(root + "/sub");
    fs::create_directories(outside);
    fs::create_directories(other);
    EventLog log;
    Watcher watcher(log.Handler());
    ASSERT_FALSE(watcher.Start());
    const int id = watcher.AddRoot(root, true);
    ASSERT_GT(id, 0);
    // A second root, whose marker comes after everything done before it.
    ASSERT_GT(watcher.AddRoot(other, true), 0);
    c.action(root, outside);
    // Waiting here makes sure the later writes happen after the watcher has noticed the loss.
    ASSERT_TRUE(log.WaitForEvent(Watcher::kRootGone, ""));
    // Written where the tree went, and where it was: not reported under the root.
    fs::create_directories(outside + "/moved/sub");
    // After a rename this is the old tree, whose watches could still be alive; after a deletion it
    // is a new one.
    Write(outside + "/moved/sub/after.mkv");
    fs::create_directories(root);
    // A new folder under the old path is a different directory and does not bring the root back.
    Write(root + "/after.mkv");
    Write(other + "/zz-marker");
    ASSERT_TRUE(log.WaitForEvent(Watcher::kCreated, "zz-marker"));
    const std::vector<Event> got = log.Until("zz-marker");
    // The kernel can announce one loss with several events, such as a deletion followed by the end
    // of the watch; they must become a single report.
    EXPECT_EQ(std::count(got.begin(), got.end(), Event{Watcher::kRootGone, ""}), 1) << Describe(got);
    EXPECT_TRUE(std::none_of(got.begin(), got.end(), [](const Event& e) {
      return e.name.find("after") != std::string::npos;
    })) << Describe(got);
    // Removing a root that is already gone must work and leave the other root's watch in place.
    watcher.RemoveRoot(id);
    EXPECT_EQ(watcher.WatchedDirectoryCount(), 1u) << "only the other root";
  }
}

TEST_F(InotifyWatcherTest, QueueOverflowIsReportedOnceQueuedEventsAreLost) {
  // The handler blocks on the first report while far more entries are made
  // than the kernel queues (fs.inotify.max_queued_events, 16384 by default).
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> overflows{0};
  std::atomic<bool> blocked{false};
  Watcher watcher([&](int, int action, const std::string&, const std::string&) {
    if (action == Watcher::kOverflow) overflows.fetch_add(1);
    // Set before waiting, so the test knows that the watcher's thread is held here and no longer
    // empties the queue.
    blocked.store(true);
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  });
  ASSERT_FALSE(watcher.Start());
  ASSERT_GT(watcher.AddRoot(root_, true), 0);
  Write(root_ + "/first");
  while (!blocked.load()) std::this_thread::sleep_for(1ms);
  std::string limit_text;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit_text;
  const int limit = limit_text.empty() ? 16384 : std::stoi(limit_text);
  if (limit > 200000) GTEST_SKIP() << "max_queued_events is " << limit;
  // Each new file queues at least two events, its creation and its writing. With a limit of 16384
  // that is 8292 files and at least 16584 events, more than the queue holds.
  for (int i = 0; i < limit / 2 + 100; ++i) Write(root_ + "/f" + std::to_string(i));
  {
    // Changed under the mutex, so the handler cannot miss the wake-up between testing open and
    // going to sleep.
    std::lock_guard lock(mutex);
    open = true;
  }
  cv.notify_all();
  for (int i = 0; i < 1000 && overflows.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(overflows.load(), 1);
  watcher.Stop();
}

TEST_F(InotifyWatcherTest, NoReportAfterStopReturns) {
  std::atomic<bool> stop_returned{false};
  std::atomic<int> late{0};
  std::atomic<int> reports{0};
  Watcher watcher([&](int, int, const std::string&, const std::string&) {
    reports.fetch_add(1);
    if (stop_returned.load()) late.fetch_add(1);
    std::this_thread::yield();
  });
  ASSERT_FALSE(watcher.Start());
  ASSERT_GT(watcher.AddRoot(root_, true), 0);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    // Reusing 500 names keeps the events coming without filling the folder.
    for (int i = 0; writing.load(); ++i) Write(root_ + "/f" + std::to_string(i % 500));
  });
  while (reports.load() < 50) std::this_thread::yield();
  // Called while reports are still streaming in. Stop has to wait for a handler call in progress,
  // because one that reads the flag after it is set below counts as late.
  watcher.Stop();
  stop_returned.store(true);
  std::this_thread::sleep_for(50ms);  // let the writer go on after Stop
  writing.store(false);
  writer.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(watcher.AddRoot(root_, true), -EINVAL);
}

std::unique_ptr<ChildProcess> Shell(const std::string& script, const std::vector<std::string>& args) {
  ProcessOptions options;
  // The last "sh" becomes $0, so the first of args is $1 in the script.
  options.argv = {"/bin/sh", "-c", script, "sh"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  std::string error;
  auto child = ChildProcess::Start(options, &error);
  EXPECT_NE(child, nullptr) << error;
  return child;
}

TEST(FileProbeTest, AWriterInAnotherProcessMakesTheFileBusyUntilItCloses) {
  test::TempDir temp;
  const std::string file = temp.Join("film.mkv");
  const std::string go = temp.Join("go");
  // The shell holds the file open on descriptor 3 after writing part1 and closes it only when the
  // go file appears, which lets the test decide when the writer ends.
  auto writer = Shell("exec 3>\"$1\"; printf part1 >&3; while [ ! -e \"$2\" ]; do sleep 0.01; done; exec 3>&-",
                      {file, go});
  while (ProbeFileWriters(file).size == 0) std::this_thread::sleep_for(5ms);

  EXPECT_EQ(ProbeFileWriters(file).state, FileProbe::State::kBusy);
  Write(go);
  ASSERT_TRUE(writer->Wait(10s));
  FileProbe probe = ProbeFileWriters(file);
  EXPECT_EQ(probe.state, FileProbe::State::kFree);
  // The five bytes of part1.
  EXPECT_EQ(probe.size, 5);
}

TEST(FileProbeTest, AFileWrittenHereIsBusy) {
  test::TempDir temp;
  Write(temp.Join("file"));
  EXPECT_EQ(ProbeFileWriters(temp.Join("file")).state, FileProbe::State::kFree);
  {
    // Having the file open for writing is enough; nothing has been written through this stream
    // yet.
    std::ofstream open_here(temp.Join("file"), std::ios::app);
    EXPECT_EQ(ProbeFileWriters(temp.Join("file")).state, FileProbe::State::kBusy) << "this process writes it";
  }
}

}  // namespace
}  // namespace LURNA::platform
