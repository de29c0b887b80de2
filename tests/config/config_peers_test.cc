// The settings store shared by several processes: this one and config_peer.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "store_fixture.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// Logged when a waiting process breaks the lock; the tests below count this line or check that it
// is absent.
constexpr char kBreakLine[] = "Auto-unlocking mutex, after timeout has elapsed.";

// Creates the empty file that a peer's wait-file command polls for.
std::string Touch(const std::string& path) {
  std::ofstream(path) << "";
  return path;
}

using ConfigPeersTest = StoreTest;

// The peer's worker passes only every 2000 ms. The 200 ms sleep after listen keeps its first pass
// clear of the sets, so both fall into one gap and arrive as a single entry.
TEST_F(ConfigPeersTest, PeerListenerSeesTheLatestValueOnce) {
  ASSERT_TRUE(Store().Init(Options()));
  auto listener = StartPeer("listener",
                            {"listen", "sleep", "200", "touch", Flag("ready"), "await", "1", "8000", "touch",
                             Flag("first"), "await", "2", "8000", "unlisten"},
                            {"--interval", "2000"});
  ASSERT_TRUE(WaitForFile(Flag("ready")));
  // Two sets between two passes of the peer's worker.
  EXPECT_TRUE(Store().SetValue("com.lurna.k", "v1"));
  EXPECT_TRUE(Store().SetValue("com.lurna.k", "v2"));
  // The peer touches this only after its first await, so the next set cannot merge with the first
  // two. If it did, the peer would get one entry in all and its second await would time out.
  ASSERT_TRUE(WaitForFile(Flag("first")));
  // A set and a delete arrive as the delete.
  EXPECT_TRUE(Store().SetValue("com.lurna.k", "v3"));
  EXPECT_TRUE(Store().DeleteValue("com.lurna.k"));
  auto status = listener->Wait(15s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  // The delete carries no value, hence the two spaces before the 2. An exact match also rules out
  // extra entries and an "await timed out" line.
  EXPECT_EQ(listener->Output(), "listen 1\nentry com.lurna.k v2 1\nentry com.lurna.k  2\nunlisten 1\n");
}

TEST_F(ConfigPeersTest, DeadHoldersLockIsBrokenAfterThreeSeconds) {
  ASSERT_TRUE(Store().Init(Options()));
  // The exit command ends the peer without unlocking, so the lock now belongs to a process that no
  // longer exists.
  auto holder = RunPeer("holder", {"lock-settings", "exit"});
  ASSERT_EQ(holder.out, "locked\n");
  test::CapturedLog log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Store().SetValue("com.lurna.k", "after"));
  const auto waited = std::chrono::steady_clock::now() - start;
  // No lock timeout is set here, so the store's own one applies. The upper bound is twice the
  // wait, so a set that had to sit out two timeouts would fail.
  EXPECT_GE(waited, 3000ms);
  EXPECT_LT(waited, 6000ms);
  EXPECT_EQ(log.Count(kBreakLine), 1u) << log.All();
  EXPECT_EQ(FileValue("com.lurna.k"), "after");
}

TEST_F(ConfigPeersTest, LiveHolderIsWaitedForAndTheFileStaysWhole) {
  // Much shorter than the 1500 ms the holder keeps the lock, so several timeouts pass during the
  // wait. A live holder must survive them all.
  Store().SetLockTimeoutForTest(200ms);
  ASSERT_TRUE(Store().Init(Options()));
  auto holder = StartPeer("holder", {"lock-settings", "touch", Flag("locked"), "sleep", "1500", "unlock-settings",
                                     "set", "com.lurna.peer", "p"});
  ASSERT_TRUE(WaitForFile(Flag("locked")));
  test::CapturedLog log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Store().SetValue("com.lurna.mine", "m"));
  // Less than the holder's 1500 ms because its sleep may begin before this process notices the
  // flag; that leaves 500 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_FALSE(log.Contains(kBreakLine)) << log.All();
  auto status = holder->Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << holder->ErrorOutput();
  // The peer saves its key after unlocking, close to this process's own save. Both keys must be
  // there, so neither save may drop the other's.
  EXPECT_EQ(FileValue("com.lurna.mine"), "m");
  EXPECT_EQ(FileValue("com.lurna.peer"), "p");
}

TEST_F(ConfigPeersTest, ConcurrentWritersKeepEachOthersValues) {
  ASSERT_TRUE(Store().Init(Options()));
  // Builds fifteen sets under the writer's own names, such as "set com.lurna.a.0 a", so the two
  // peers never touch the same key and any missing value was lost by a save.
  auto commands = [](const std::string& who) {
    std::vector<std::string> list;
    for (int i = 0; i < 15; ++i) {
      list.insert(list.end(), {"set", "com.lurna." + who + "." + std::to_string(i), who});
    }
    return list;
  };
  auto a = StartPeer("a", commands("a"));
  auto b = StartPeer("b", commands("b"));
  for (auto* peer : {a.get(), b.get()}) {
    auto status = peer->Wait(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << peer->ErrorOutput();
    // A refused set prints "set KEY 0". The leading space keeps keys that end in 0 from matching,
    // as in "set com.lurna.a.0 1".
    EXPECT_EQ(peer->Output().find(" 0\n"), std::string::npos) << peer->Output();
  }
  for (const std::string who : {"a", "b"}) {
    for (int i = 0; i < 15; ++i) {
      const std::string key = "com.lurna." + who + "." + std::to_string(i);
      // Checks both places: the file the peers saved, and the shared settings as seen by this
      // process, which wrote none of the keys.
      EXPECT_EQ(FileValue(key), who) << key;
      std::string value;
      EXPECT_TRUE(Store().GetValue(key, value)) << key;
    }
  }
}

TEST_F(ConfigPeersTest, LastToLeaveSavesAndRemovesTheSegments) {
  ASSERT_TRUE(Store().Init(Options()));
  auto peer = RunPeer("p", {"set", "com.lurna.peer", "1"});
  ASSERT_EQ(peer.status.code, 0) << peer.err;
  // The peer was not the last: the segments stay, without its queue.
  auto segments = test::StoreSegments(Prefix());
  // Globals, Settings, Users and this process's own queue.
  EXPECT_EQ(segments.size(), 4u);
  EXPECT_EQ(std::count(segments.begin(), segments.end(), Queue("p")), 0);

  test::CapturedLog log;
  Store().Shutdown();
  EXPECT_TRUE(test::StoreSegments(Prefix()).empty());
  EXPECT_TRUE(log.Contains("Last user left shared config memory, discarding it..")) << log.All();
  // With the segments gone, the file is the only place the next Init can take this value from.
  EXPECT_EQ(FileValue("com.lurna.peer"), "1");

  // The next start seeds the shared settings from the file.
  ASSERT_TRUE(Store().Init(Options()));
  std::string value;
  ASSERT_TRUE(Store().GetValue("com.lurna.peer", value));
  EXPECT_EQ(value, "1");
}

TEST_F(ConfigPeersTest, KilledProcessLeavesSegmentsWhoseValuesAreReused) {
  // This process has not called Init yet, so the peer alone created the segments and filled in the
  // settings.
  auto peer = RunPeer("p", {"set", "com.lurna.k", "shared", "crash"});
  ASSERT_FALSE(peer.status.exited);
  EXPECT_EQ(peer.status.signal, SIGKILL);
  auto segments = test::StoreSegments(Prefix());
  // The listing order is not relied on; the expected names below are in sorted order.
  std::sort(segments.begin(), segments.end());
  EXPECT_EQ(segments, (std::vector<std::string>{Prefix() + "_SharedMem_Globals", Prefix() + "_SharedMem_Settings",
                                                Prefix() + "_SharedMem_Users", Queue("p")}));

  // The file says otherwise, and a key of its own; the shared value wins.
  dir_.WriteFile("LURNA/Common/conf/LURNA_GLOBAL_CONFIG.conf",
                 R"({"Settings": {"com.lurna.k": "from-file", "com.lurna.only": "file"}})");
  ASSERT_TRUE(Store().Init(Options()));
  std::string value;
  ASSERT_TRUE(Store().GetValue("com.lurna.k", value));
  EXPECT_EQ(value, "shared");
  ASSERT_TRUE(Store().GetValue("com.lurna.only", value));
  EXPECT_EQ(value, "file");
  // Init also writes the winning value back, so the file changes from "from-file" to "shared".
  EXPECT_EQ(FileValue("com.lurna.k"), "shared");

  // The killed peer is still listed, but it is gone: this one is the last.
  Store().Shutdown();
  EXPECT_TRUE(test::StoreSegments(Prefix()).empty());
}

TEST_F(ConfigPeersTest, RefreshUsersRecreatesAListedProcesssQueue) {
  ASSERT_TRUE(Store().Init(Options()));
  // Waiting for the flag keeps the peer alive and listed as a user while its queue is removed from
  // under it.
  auto peer = StartPeer("p", {"touch", Flag("up"), "wait-file", Flag("go")});
  ASSERT_TRUE(WaitForFile(Flag("up")));
  ASSERT_TRUE(platform::RemoveSegment(Queue("p")));
  EXPECT_FALSE(platform::SegmentExists(Queue("p")));
  Store().RefreshUsers();
  EXPECT_TRUE(platform::SegmentExists(Queue("p")));
  std::vector<std::string> entries;
  // The new queue must be readable under the old name and start out empty.
  ASSERT_TRUE(Store().GetAllEntriesForSegment(Queue("p"), entries));
  EXPECT_TRUE(entries.empty());
  // Lets the peer run on to its normal Shutdown, now with the recreated queue.
  Touch(Flag("go"));
  ASSERT_TRUE(peer->Wait(10s));
}

TEST_F(ConfigPeersTest, PurgeWithoutUsersSegmentStillRemovesTheRest) {
  // The crash leaves the segments behind. This process never calls Init, since the purge is a
  // static call that needs only the options.
  auto peer = RunPeer("p", {"crash"});
  ASSERT_FALSE(peer.status.exited);
  ASSERT_TRUE(platform::RemoveSegment(Prefix() + "_SharedMem_Users"));
  test::CapturedLog log;
  ConfigManagerImpl::PurgeSharedMemory(Options());
  // A missing Users segment is an expected state here, so the purge must not log anything about
  // it.
  EXPECT_TRUE(log.Messages().empty()) << log.All();
  // Without Users nobody knows the peer's queue.
  EXPECT_EQ(test::StoreSegments(Prefix()), std::vector<std::string>{Queue("p")});
}

}  // namespace
}  // namespace LURNA
