// Starts of lusyncd while another daemon of the same user runs, ends or
// hangs, in daemon mode and standalone, each on a guard, store, folder and
// port of the test's own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "config/shared_string.h"
#include "daemon/run_daemon.h"
#include "foundation/json.h"
#include "platform/process_info.h"
#include "platform/shared_memory.h"
#include "support/config_store.h"
#include "support/daemon_runner.h"
#include "support/test_daemon.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// No cloud answers here; the daemons run logged out.
std::vector<std::string> Args(std::vector<std::string> first = {"-s"}) {
  first.insert(first.end(), {"--base-url", "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/api"});
  return first;
}

std::string StatusOf(const test::TestDaemon& daemon) {
  std::string status;
  JsonObject(daemon.Command("getStatus")).GetString("status", status);
  return status;
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

class DaemonStartTest : public ::testing::Test {
 protected:
  void StartRunning(test::TestDaemon& daemon, std::vector<std::string> args = Args()) {
    ASSERT_TRUE(daemon.Start(args));
    ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log() << daemon.process()->ErrorOutput();
  }

  // A second start of the same user, refused: its status and the time it took.
  static std::pair<int, Clock::duration> RefusedStart(test::TestDaemon& second) {
    const auto begin = Clock::now();
    EXPECT_TRUE(second.Start(Args()));
    auto status = second.Wait(60s);
    EXPECT_TRUE(status);
    if (!status) return {-1, Clock::now() - begin};
    EXPECT_EQ(second.process()->ErrorOutput(), "lusyncd is running!\n");
    return {status->code, Clock::now() - begin};
  }
};

TEST_F(DaemonStartTest, StartRightAfterStopWaitsForTheOldDaemonAndAThirdIsRefused) {
  test::TestDaemon first;
  ASSERT_NO_FATAL_FAILURE(StartRunning(first));
  test::TestDaemon second;
  second.ShareUserWith(first);
  test::TestDaemon third;
  third.ShareUserWith(first);

  EXPECT_EQ(StatusOf(first), "success");
  EXPECT_FALSE(first.Command("shutdown").IsNull());
  ASSERT_TRUE(second.Start(Args()));
  auto first_status = first.Wait(30s);
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->code, 0);
  ASSERT_TRUE(second.WaitUntilRunning()) << second.Log() << second.process()->ErrorOutput();
  // The old daemon ended cleanly: no message, and it left the new one's store alone.
  EXPECT_EQ(second.process()->ErrorOutput(), "");
  EXPECT_EQ(second.GuardHolder(), second.process()->pid());

  auto [code, took] = RefusedStart(third);
  EXPECT_EQ(code, 2);
  EXPECT_LT(took, 10s);  // the holder answered: no wait

  EXPECT_EQ(StatusOf(second), "success");
  EXPECT_FALSE(test::StoreSegments(second.store_prefix()).empty());
  auto second_status = second.Interrupt();
  ASSERT_TRUE(second_status);
  EXPECT_EQ(second_status->code, 0);
  const std::string log = second.Log();
  EXPECT_FALSE(HasNul(log));
  EXPECT_NE(log.find("LuSync shutdown gracefully!"), std::string::npos) << log;
  EXPECT_EQ(second.GuardHolder(), std::nullopt);  // released cleanly
}

TEST_F(DaemonStartTest, GuardIsReleasedOnlyAfterTheStoreAndTheLogAreClosed) {
  test::TestDaemon daemon;
  ASSERT_NO_FATAL_FAILURE(StartRunning(daemon));
  const int pid = daemon.process()->pid();
  ASSERT_EQ(daemon.GuardHolder(), pid);
  daemon.process()->SendSignal(SIGINT);
  // Watch closely for the moment the guard is given back.
  const auto deadline = Clock::now() + 30s;
  while (daemon.GuardHolder() == pid && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(daemon.GuardHolder(), std::nullopt);
  // A successor could start now: nothing of the old daemon may still be open.
  EXPECT_NE(daemon.Log().find("LuSync shutdown gracefully!"), std::string::npos) << daemon.Log();
  EXPECT_TRUE(test::StoreSegments(daemon.store_prefix()).empty());
  auto status = daemon.Wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(DaemonStartTest, SilentHoldersAreWaitedForThenRefused) {
  // A stopped holder, and one that listens where the start does not ask.
  struct Case {
    const char* name;
    bool stop_holder;
  } cases[] = {{"holder stopped with SIGSTOP", true}, {"holder on another port", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDaemon first;
    ASSERT_NO_FATAL_FAILURE(StartRunning(first));
    const auto segments = test::StoreSegments(first.store_prefix());
    if (c.stop_holder) first.process()->SendSignal(SIGSTOP);

    test::TestDaemon second;
    second.ShareUserWith(first);
    second.WaitForSilentHolder(1500ms);
    if (!c.stop_holder) second.ProbeHolderOn(test::FreeLoopbackPort());
    auto [code, took] = RefusedStart(second);
    EXPECT_EQ(code, 2);
    EXPECT_GE(took, 1500ms);

    if (c.stop_holder) first.process()->SendSignal(SIGCONT);
    // The refused start touched nothing of the holder's.
    EXPECT_EQ(test::StoreSegments(first.store_prefix()), segments);
    EXPECT_EQ(StatusOf(first), "success");
    EXPECT_EQ(first.GuardHolder(), first.process()->pid());
    auto status = first.Interrupt();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    EXPECT_FALSE(HasNul(first.Log()));
  }
}

TEST_F(DaemonStartTest, StartAfterAKilledDaemonSaysSoAndRuns) {
  test::TestDaemon crashed;
  ASSERT_NO_FATAL_FAILURE(StartRunning(crashed));
  crashed.process()->SendSignal(SIGKILL);
  ASSERT_TRUE(crashed.Wait(10s));

  test::TestDaemon next;
  next.ShareUserWith(crashed);
  ASSERT_NO_FATAL_FAILURE(StartRunning(next));
  EXPECT_EQ(StatusOf(next), "success");
  auto status = next.Interrupt();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(next.process()->ErrorOutput(), "LuSync didn't shutdown correctly!\n");
}

TEST_F(DaemonStartTest, DaemonModeLeavesTheTerminalsSessionAndReportsTheStart) {
  test::TestDaemon daemon;
  // As typed in an interactive shell: lusyncd leads its process group.
  daemon.StartAsGroupLeader();
  ASSERT_TRUE(daemon.Start(Args({"--debug"})));
  auto started = daemon.Wait(30s);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->code, 0);
  EXPECT_EQ(daemon.process()->Output(), "");
  EXPECT_EQ(daemon.process()->ErrorOutput(), "");
  const int starter = daemon.process()->pid();

  // The command returned once the daemon's service listened.
  EXPECT_EQ(StatusOf(daemon), "success");
  const std::optional<int> pid = daemon.GuardHolder();
  ASSERT_TRUE(pid);
  EXPECT_NE(*pid, starter);
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  EXPECT_NE(::getsid(*pid), ::getsid(0));
  EXPECT_NE(::getsid(*pid), starter);  // the starter led its own session
  EXPECT_NE(::getpgid(*pid), starter);
  // A hang-up of the starter's terminal goes to its group, no longer the daemon's.
  ::kill(-starter, SIGHUP);
  EXPECT_EQ(StatusOf(daemon), "success");

  // A second start in daemon mode reports the running daemon.
  test::TestDaemon second;
  second.ShareUserWith(daemon);
  ASSERT_TRUE(second.Start(Args({})));
  auto refused = second.Wait(30s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 2);
  EXPECT_EQ(second.process()->ErrorOutput(), "lusyncd is running!\n");

  // SIGHUP to the daemon itself shuts it down cleanly.
  ASSERT_EQ(::kill(*pid, SIGHUP), 0);
  ASSERT_TRUE(test::WaitFor([&] { return !platform::IsProcessAlive(*pid); }, 30s));
  EXPECT_NE(daemon.Log().find("LuSync shutdown gracefully!"), std::string::npos) << "[" << daemon.Log() << "]";
  EXPECT_EQ(daemon.GuardHolder(), std::nullopt);
  EXPECT_TRUE(test::StoreSegments(daemon.store_prefix()).empty());
}

TEST_F(DaemonStartTest, MissingApplicationDataFolderIsCreatedOrReported) {
  test::TestDaemon daemon;
  const std::string missing = daemon.dir().Join("not/yet");
  daemon.AddEnv("APPDATA", missing);
  ASSERT_TRUE(daemon.Start(Args()));
  ASSERT_TRUE(test::WaitFor([&] { return std::filesystem::exists(missing + "/LURNA/LuSync/logs"); }, 20s));
  ASSERT_TRUE(daemon.Interrupt());
  struct stat info {};
  ASSERT_EQ(::stat(missing.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A file where the folder should be cannot become one.
  test::TestDaemon blocked;
  const std::string file = blocked.dir().Join("a-file");
  { std::ofstream(file) << "x"; }
  blocked.AddEnv("APPDATA", file + "/sub");
  ASSERT_TRUE(blocked.Start(Args()));
  auto status = blocked.Wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(blocked.process()->ErrorOutput().find("cannot create the application-data folder '" + file + "'"),
            std::string::npos)
      << blocked.process()->ErrorOutput();
  EXPECT_EQ(blocked.GuardHolder(), std::nullopt);
}

TEST_F(DaemonStartTest, LeftoverTemporarySettingsFilesAreRemovedAtStart) {
  test::TestDaemon daemon;
  const std::string settings = daemon.SettingsPath();
  const std::string leftovers[] = {settings + ".tmpAb12Cd", settings + ".tmpZZZZZZ"};
  const std::string kept = settings + ".tmp-not-ours";
  for (const auto& path : {leftovers[0], leftovers[1], kept}) std::ofstream(path) << "{ \"token\": \"secret\" }";
  ASSERT_TRUE(daemon.Start(Args()));
  ASSERT_TRUE(daemon.WaitUntilRunning()) << daemon.Log();
  for (const auto& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::exists(kept));
  ASSERT_TRUE(daemon.Interrupt());
}

// Starts that fail: on an object under one of the user's names that is not
// the user's alone (open to all, another user's, a FIFO, a symbolic link),
// or after the guard, on a port that another program holds. Each says why
// on standard error, exits with its status, frees the guard and returns
// within seconds: nothing it finds makes it wait. About 25 starts of well
// under a second each.
class StartFailureTest : public ::testing::Test {
 protected:
  enum class Object { kGuard, kGlobals, kSettings, kUsers, kOwnQueue };
  enum class Planting { kNone, kOpenToAll, kOtherOwner, kFifo, kLink };

  std::string SystemName(Object object) const {
    const std::string& prefix = daemon_.store_prefix();
    switch (object) {
      case Object::kGuard:
        return "/" + platform::PerUserName(daemon_.GuardName());
      case Object::kGlobals:
        return "/" + platform::PerUserName(prefix + "_SharedMem_Globals");
      case Object::kSettings:
        return "/" + platform::PerUserName(prefix + "_SharedMem_Settings");
      case Object::kUsers:
        return "/" + platform::PerUserName(prefix + "_SharedMem_Users");
      case Object::kOwnQueue:
        return "/" + platform::PerUserName(prefix + "_" + kDaemonQueueId);
    }
    return {};
  }

  // Creates the object as the daemon would find it; false when the
  // planting needs root and the test is not.
  [[nodiscard]] bool Plant(Object object, Planting planting) {
    const std::string name = SystemName(object);
    switch (planting) {
      case Planting::kNone:
        return true;
      case Planting::kFifo:
        return ::mkfifo(("/dev/shm" + name).c_str(), 0600) == 0;
      case Planting::kLink: {
        // A file of the user's own, which the daemon must not write into.
        std::ofstream(link_target_) << std::string(100, 'x');
        return ::symlink(link_target_.c_str(), ("/dev/shm" + name).c_str()) == 0;
      }
      case Planting::kOpenToAll:
      case Planting::kOtherOwner:
        break;
    }
    if (planting == Planting::kOtherOwner && ::geteuid() != 0) return false;
    if (object == Object::kSettings) {
      // A working store segment that says where the daemon should listen.
      auto segment = platform::OpenOrCreateSegment(daemon_.store_prefix() + "_SharedMem_Settings", 65536);
      segment->construct<SharedString>("com.lurna.lusync.listening-ip")(
          "0.0.0.0", SharedCharAllocator(segment->get_segment_manager()));
    }
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return false;
    bool ok = true;
    if (planting == Planting::kOpenToAll) ok = ::fchmod(fd, 0666) == 0;
    if (planting == Planting::kOtherOwner) {
      const passwd* nobody = ::getpwnam("nobody");
      ok = nobody != nullptr && ::fchown(fd, nobody->pw_uid, nobody->pw_gid) == 0;
    }
    ::close(fd);
    return ok;
  }

  void Unplant(Object object) {
    ::unlink(("/dev/shm" + SystemName(object)).c_str());
    test::RemoveStoreSegments(daemon_.store_prefix());
  }

  test::TestDaemon daemon_;
  const std::string link_target_ = daemon_.dir().Join("own-file");
};

TEST_F(StartFailureTest, EachSaysWhyOnStandardErrorAndEndsAtOnce) {
  struct Case {
    const char* name;
    Object object;
    Planting planting;
    bool daemon_mode;
  };
  std::vector<Case> cases;
  const std::pair<Object, const char*> objects[] = {{Object::kGuard, "guard"},
                                                    {Object::kGlobals, "globals segment"},
                                                    {Object::kSettings, "settings segment"},
                                                    {Object::kUsers, "users segment"},
                                                    {Object::kOwnQueue, "own queue"}};
  const std::pair<Planting, const char*> plantings[] = {{Planting::kOpenToAll, "open to all"},
                                                        {Planting::kOtherOwner, "another user's file"},
                                                        {Planting::kFifo, "FIFO"},
                                                        {Planting::kLink, "symbolic link"}};
  std::vector<std::string> names;  // keeps the case names alive
  names.reserve(std::size(objects) * std::size(plantings) + 2);
  for (const auto& [object, object_name] : objects) {
    for (const auto& [planting, planting_name] : plantings) {
      names.push_back(std::string(planting_name) + " as " + object_name);
      cases.push_back({names.back().c_str(), object, planting, false});
    }
  }
  // What `lusyncd start` did before: report 0, then hang for ever.
  cases.push_back({"FIFO as settings segment, daemon mode", Object::kSettings, Planting::kFifo, true});
  cases.push_back({"FIFO as guard, daemon mode", Object::kGuard, Planting::kFifo, true});
  // The port, taken by a program that is no daemon (Object is not used).
  cases.push_back({"port held by another program", Object::kGuard, Planting::kNone, false});
  cases.push_back({"port held by another program, daemon mode", Object::kGuard, Planting::kNone, true});

  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool busy_port = c.planting == Planting::kNone;
    int holder = -1;
    int port = 0;
    if (busy_port) {
      holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(holder, 1), 0);
      ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
      port = ntohs(address.sin_port);
      daemon_.ListenOn(port);
    } else if (!Plant(c.object, c.planting)) {
      Unplant(c.object);
      continue;  // changing the owner needs root
    }
    ++ran;
    const auto begin = Clock::now();
    ASSERT_TRUE(daemon_.Start(Args(c.daemon_mode ? std::vector<std::string>{} : std::vector<std::string>{"-s"})));
    auto status = daemon_.Wait(30s);
    const auto took = Clock::now() - begin;
    if (holder >= 0) ::close(holder);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    // What these once did was hang for good; a start under sanitizers on a
    // loaded machine takes seconds, and 12 s stays below the 15 s a start
    // waits for a silent earlier daemon.
    EXPECT_LT(took, 12s);
    const std::string err = daemon_.process()->ErrorOutput();
    if (busy_port) {
      EXPECT_EQ(status->code, 1);
      EXPECT_EQ(err, "FATAL: cannot start http server!\n[HttpServer] cannot bind to 127.0.0.1:" + std::to_string(port) +
                         ": 98 (Address already in use)\n[HttpServer] Failed to setup server ports\n"
                     "ERROR: Cannot initialize LuService!\n");
      // The normal shutdown ran.
      EXPECT_NE(daemon_.Log().find("LuSync shutdown gracefully!"), std::string::npos) << daemon_.Log();
    } else {
      EXPECT_EQ(status->code, 255);
      const std::string object = SystemName(c.object).substr(1);
      EXPECT_NE(err.find(object), std::string::npos) << err;
      if (c.object == Object::kGuard) {
        // Refused before the log exists.
        EXPECT_EQ(err.rfind("FATAL: ", 0), 0u) << err;
      } else {
        EXPECT_NE(err.find("ERROR: refusing shared memory '" + object + "'"), std::string::npos) << err;
        EXPECT_NE(err.find("ERROR: Cannot initialize LuConfigManager!\n"), std::string::npos) << err;
        EXPECT_NE(daemon_.Log().find("ERROR: refusing shared memory '" + object + "'"), std::string::npos);
      }
      EXPECT_NE(daemon_.Setting("com.lurna.lusync.listening-ip"), "0.0.0.0");
      Unplant(c.object);
    }
    EXPECT_EQ(daemon_.GuardHolder(), std::nullopt);
  }
  // The link's target was left as it was.
  std::ifstream target(link_target_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), std::string(100, 'x'));
  RecordProperty("cases_run", ran);
}

}  // namespace
}  // namespace LURNA
