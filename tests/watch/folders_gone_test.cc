// Watch folders that go away while watched (real mv, rm -rf and umount) and
// come back; and a logout that waits for no folder's watch set-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "watch/importer_fixture.h"
#include "watch/watch_folder_linux.h"
#include "platform/child_process.h"
#include "support/own_namespace.h"
#include "support/thread_helpers.h"

namespace fs = std::filesystem;

namespace LURNA::test {
namespace {

using namespace std::chrono_literals;

void RunTool(const std::vector<std::string>& argv) {
  platform::ProcessOptions options;
  options.argv = argv;
  std::string error;
  auto process = platform::ChildProcess::Start(options, &error);
  ASSERT_NE(process, nullptr) << error;
  const auto status = process->Wait(30s);
  ASSERT_TRUE(status && status->exited && status->code == 0) << argv[0] << ": " << process->ErrorOutput();
}

class FoldersGoneTest : public ImporterTest {
 protected:
  // Cached now, or handed over already by a pass the moving clock made.
  bool Seen(const std::string& path) { return importer_->IsCachedForTest(path) || sink_.FileAddedCount(path) > 0; }
  std::string Status(const std::string& folder) { return Record(folder).status; }
};

// Renamed or deleted while watched: WARN, "DISCONNECTED", its waiting files
// dropped, nothing of it imported; a minute's look finds it back, watches
// and scans it.
TEST_F(FoldersGoneTest, AWatchFolderRenamedOrDeletedIsDisconnectedAndWatchedAgainOnceBack) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder, const std::string& elsewhere)> away;
    std::function<void(const std::string& folder, const std::string& elsewhere)> back;
    int files_back;  // what its scan finds once it is back
  };
  const std::vector<Case> cases = {
      {"renamed with mv",
       [](const std::string& folder, const std::string& elsewhere) {
         ASSERT_NO_FATAL_FAILURE(RunTool({"/bin/mv", folder, elsewhere}));
         // Written where it went: no longer the watch folder.
         WriteFile(elsewhere + "/while-away.mkv");
       },
       [](const std::string& folder, const std::string& elsewhere) {
         ASSERT_NO_FATAL_FAILURE(RunTool({"/bin/mv", elsewhere, folder}));
       },
       3},
      {"deleted with rm -rf",
       [](const std::string& folder, const std::string&) {
         ASSERT_NO_FATAL_FAILURE(RunTool({"/bin/rm", "-rf", folder}));
       },
       [](const std::string& folder, const std::string&) { WriteFile(folder + "/new.mkv"); }, 1},
  };
  const std::string marker_folder = temp_.Join("marker");
  fs::create_directories(marker_folder);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(marker_folder));
  int64_t clock = 10;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = temp_.Join("watched" + std::to_string(round));
    const std::string elsewhere = temp_.Join("elsewhere" + std::to_string(round));
    const std::string marker = marker_folder + "/marker" + std::to_string(round++) + ".mkv";
    for (const char* name : {"/a.mkv", "/sub/b.mkv"}) {
      WriteFile(folder + name);
      // They wait in the cache when it goes away.
      sink_.SetOutcomes(folder + name, {ImportOutcome::kRetry});
    }
    ASSERT_TRUE(AddAndScan(folder));
    ASSERT_TRUE(PassesAt(clock));  // a look, so that the next one comes a minute later
    ASSERT_EQ(Record(folder).num_queued, 2) << log_.All();

    c.away(folder, elsewhere);
    ASSERT_TRUE(Eventually([&] { return Status(folder) == "DISCONNECTED"; })) << log_.All();
    // The line follows the state.
    EXPECT_TRUE(Eventually([&] {
      return log_.Count("watch folder " + folder +
                        " is disconnected (renamed, deleted or unmounted): 2 files waiting to be imported were "
                        "dropped") == 1u;
    })) << log_.All();
    EXPECT_EQ(importer_->WatcherForTest()->FindWatchId(folder), 0) << "its watch ended";
    EXPECT_FALSE(importer_->IsCachedForTest(folder + "/a.mkv"));
    WriteFile(marker);
    ASSERT_TRUE(Eventually([&] { return Seen(marker); }));
    // Earlier rounds' files may still wait; nothing of where this one went does.
    for (const char* name : {"/a.mkv", "/sub/b.mkv"}) {
      EXPECT_FALSE(importer_->IsCachedForTest(elsewhere + name)) << "nothing of where it went";
    }
    EXPECT_TRUE(importer_->AddMediaFile(marker));
    EXPECT_FALSE(importer_->AddMediaFile(folder + "/a.mkv")) << "gone, or a disconnected folder";

    c.back(folder, elsewhere);
    ASSERT_TRUE(PassesAt(clock + 30));
    EXPECT_EQ(Status(folder), "DISCONNECTED") << "looked for once a minute";
    ASSERT_TRUE(PassesAt(clock + 60));
    ASSERT_TRUE(importer_->WaitForFirstScansForTest(20s));
    EXPECT_EQ(log_.Count("watch folder " + folder + " is back: watched and scanned again"), 1u) << log_.All();
    EXPECT_EQ(Record(folder).num_total, c.files_back);
    EXPECT_GT(importer_->WatcherForTest()->FindWatchId(folder), 0);
    WriteFile(folder + "/after.mkv");
    EXPECT_TRUE(Eventually([&] { return Seen(folder + "/after.mkv"); })) << "watched again";
    clock += 200;  // a look at the next round's start
  }
}

// Unmounted while watched: "DISCONNECTED". Its mount point, an empty folder,
// is watched again a minute later; the disk mounted again over it is found
// at the next look (another directory in its place) and scanned.
TEST_F(FoldersGoneTest, AnUnmountedWatchFolderIsDisconnectedAndTheDiskMountedAgainIsScanned) {
  if (!InOwnNamespace()) return RunInOwnNamespace({"-U", "-r", "-m"});
  const std::string disk = temp_.Join("disk");
  fs::create_directories(disk);
  std::string error;
  if (!MountTmpfs(disk, "1m", &error)) GTEST_SKIP() << "no tmpfs can be mounted here: " << error;
  WriteFile(disk + "/a.mkv");
  sink_.SetOutcomes(disk + "/a.mkv", {ImportOutcome::kRetry});
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(disk));
  ASSERT_TRUE(PassesAt(10));

  ASSERT_TRUE(Unmount(disk, &error)) << error;
  ASSERT_TRUE(Eventually([&] { return Status(disk) == "DISCONNECTED"; })) << log_.All();
  EXPECT_TRUE(Eventually([&] {
    return log_.Count("watch folder " + disk +
                      " is disconnected (renamed, deleted or unmounted): 1 files waiting to be imported were "
                      "dropped") == 1u;
  })) << log_.All();

  ASSERT_TRUE(PassesAt(70));
  ASSERT_TRUE(importer_->WaitForFirstScansForTest(20s));
  EXPECT_EQ(Status(disk), "SCANNED");
  EXPECT_EQ(Record(disk).num_total, 0) << "the empty mount point";

  ASSERT_TRUE(MountTmpfs(disk, "1m", &error)) << error;
  WriteFile(disk + "/b.mkv");
  ASSERT_TRUE(PassesAt(130));
  ASSERT_TRUE(importer_->WaitForFirstScansForTest(20s));
  EXPECT_EQ(log_.Count("watch folder " + disk + " is disconnected (another directory took its place)"), 1u)
      << log_.All();
  EXPECT_EQ(Record(disk).num_total, 1);
  EXPECT_TRUE(Eventually([&] { return Seen(disk + "/b.mkv"); }));
  WriteFile(disk + "/c.mkv");
  EXPECT_TRUE(Eventually([&] { return Seen(disk + "/c.mkv"); })) << "the disk is watched";
  importer_->Shutdown();
  EXPECT_TRUE(Unmount(disk, &error)) << error;
}

// Opens the gate whatever the test's end, so that nothing waits for ever.
struct OpenAtEnd {
  Gate& gate;
  ~OpenAtEnd() { gate.Open(); }
};

// A logout while a big tree's watches are being set up does not wait for
// the rest of the tree: the set-up ends at its next directory, the folder is
// not added.
TEST_F(FoldersGoneTest, ALogoutWaitsForNoTreesWatchSetUp) {
  for (int i = 0; i < 20; ++i) fs::create_directories(media_ + "/d" + std::to_string(i));
  ASSERT_TRUE(Start());
  Gate entered;
  Gate release;
  const OpenAtEnd open_at_end{release};
  std::atomic<int> directories{0};
  dynamic_cast<CWatchFolder_Linux*>(importer_->WatcherForTest())->SetTreeHookForTest([&](const std::string&) {
    if (directories.fetch_add(1) == 1) {
      entered.Open();
      release.Wait();
    }
  });
  std::atomic<bool> added{true};
  std::thread adder([&] { added = importer_->AddWatchFolder(media_); });
  ASSERT_TRUE(entered.WaitFor(20s));
  std::thread logout([&] { importer_->Shutdown(); });
  // Shutdown saves the sink once the watcher is stopped: it is not held up by the add.
  EXPECT_TRUE(sink_.WaitFor([](const auto& calls) {
    return std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.what == "save"; });
  }));
  release.Open();
  adder.join();
  logout.join();
  EXPECT_FALSE(added.load()) << "stopped meanwhile";
  EXPECT_LT(directories.load(), 21) << "the set-up ended early";
  std::vector<WatchFolder> folders;
  EXPECT_EQ(importer_->GetWatchFolders(folders), 0);
  EXPECT_EQ(log_.Count(media_ + " is not added: the importer stopped meanwhile"), 1u) << log_.All();
}

// While the sink is busy with a folder being added (the library writes it),
// a scan asked for starts and a logout stops the watcher and the workers.
TEST_F(FoldersGoneTest, ASinkCallOfAnAddHoldsUpNoOtherWork) {
  const std::string other = temp_.Join("other");
  fs::create_directories(other);
  fs::create_directories(temp_.Join("probe"));
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddAndScan(other));
  IWatchFolder* watcher = importer_->WatcherForTest();
  Gate entered;
  Gate release;
  const OpenAtEnd open_at_end{release};
  sink_.SetFolderAddedHook([&](const std::string& path) {
    if (path != media_) return;
    entered.Open();
    release.Wait();
  });
  std::thread adder([&] { importer_->AddWatchFolder(media_); });
  ASSERT_TRUE(entered.WaitFor(20s));
  Gate asked;
  std::thread scan([&] {
    importer_->StartScanOnce(other);
    asked.Open();
  });
  EXPECT_TRUE(asked.WaitFor(20s)) << "a scan asked for waits for the add";
  std::thread logout([&] { importer_->Shutdown(); });
  // The watcher, kept alive by the add in progress, is stopped: it watches nothing more.
  EXPECT_TRUE(Eventually([&] { return watcher->AddWatchFolder(temp_.Join("probe"), true) == 0; }))
      << "the logout waits for the add";
  release.Open();
  adder.join();
  scan.join();
  logout.join();
  sink_.SetFolderAddedHook(nullptr);
}

}  // namespace
}  // namespace LURNA::test
