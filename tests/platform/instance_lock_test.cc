/*
 * Drives one named lock through several handles, in this process and in a forked child, and checks
 * who can take it, who can release it and which pid stays recorded. RunHolderInChild passes the
 * finished holder's pid to the tests through child_. A record outlives a holder that exits without
 * Release, and the next TryTake reports it.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace LURNA::platform {
namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  // The name varies only with the pid, so tests run in one process share it; without the unlink,
  // one test's record would reach the next.
  ~InstanceLockTest() override { ::shm_unlink(InstanceLock::SystemName(name_).c_str()); }

  // What a child process that takes the lock and then `ends` leaves behind.
  enum class End { kRelease, kExitHolding };
  void RunHolderInChild(End end) {
    pid_t child = ::fork();
    if (child == 0) {
      auto lock = InstanceLock::Open(name_);
      // The parent sees only the exit status, so a failed take is reported as 1.
      if (!lock->TryTake()) ::_exit(1);
      if (end == End::kRelease) lock->Release();
      ::_exit(0);  // no destructor: as a killed holder
    }
    int status = 0;
    // Once this returns the child is gone, so the caller's TryTake cannot race with it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    child_ = child;
  }

  std::string name_ = "lusync-test-lock-" + std::to_string(::getpid());
  pid_t child_ = 0;
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndOnlyTheHolderReleases) {
  auto a = InstanceLock::Open(name_);
  auto b = InstanceLock::Open(name_);
  EXPECT_TRUE(a->TryTake());
  EXPECT_EQ(InstanceLock::RecordedHolder(name_), ::getpid());
  EXPECT_FALSE(b->TryTake());
  b->Release();  // not the holder: nothing happens
  EXPECT_FALSE(b->TryTake());
  EXPECT_TRUE(a->held());
  a->Release();
  EXPECT_EQ(InstanceLock::RecordedHolder(name_), std::nullopt);
  // Starts at 42 so that nullopt afterwards proves TryTake cleared it.
  std::optional<int> left_by = 42;
  EXPECT_TRUE(b->TryTake(&left_by));
  EXPECT_EQ(left_by, std::nullopt);  // a clean release leaves no record
}

TEST_F(InstanceLockTest, AHoldersDeathFreesItAndLeavesItsRecord) {
  ASSERT_NO_FATAL_FAILURE(RunHolderInChild(End::kExitHolding));
  EXPECT_EQ(InstanceLock::RecordedHolder(name_), child_);
  auto lock = InstanceLock::Open(name_);
  std::optional<int> left_by;
  ASSERT_TRUE(lock->TryTake(&left_by));
  EXPECT_EQ(left_by, child_);
  EXPECT_EQ(InstanceLock::RecordedHolder(name_), ::getpid());
}

TEST_F(InstanceLockTest, ACleanReleaseInAnotherProcessLeavesNoRecord) {
  ASSERT_NO_FATAL_FAILURE(RunHolderInChild(End::kRelease));
  auto lock = InstanceLock::Open(name_);
  std::optional<int> left_by = 42;
  ASSERT_TRUE(lock->TryTake(&left_by));
  EXPECT_EQ(left_by, std::nullopt);
}

TEST_F(InstanceLockTest, IsCreatedOwnerOnlyWhateverTheUmask) {
  // With nothing masked off, 0600 has to come from the lock's own mode.
  const mode_t old = ::umask(0);
  auto lock = InstanceLock::Open(name_);
  ::umask(old);
  struct stat info {};
  ASSERT_EQ(::stat(("/dev/shm" + InstanceLock::SystemName(name_)).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(InstanceLock::RecordedHolder(name_ + "-none"), std::nullopt);
}

}  // namespace
}  // namespace LURNA::platform
