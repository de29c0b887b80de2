/*
 * Tests a named guard shared between handles and processes: one take succeeds at a time, and a
 * release through another handle frees it. A process that exits while holding it leaves it taken
 * until someone releases it. The fixture puts the process id in the name and unlinks the object
 * after each test, so no state carries over.
 */
#include "platform/named_semaphore.h"

#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/shared_memory.h"

namespace LURNA::platform {
namespace {

class NamedSemaphoreTest : public ::testing::Test {
 protected:
  std::string name_ = "lusync-test-guard-" + std::to_string(::getpid());
  ~NamedSemaphoreTest() override { ::sem_unlink(("/" + PerUserName(name_)).c_str()); }

  std::unique_ptr<NamedSemaphore> Open() {
    std::string error;
    auto semaphore = NamedSemaphore::Open(name_, &error);
    EXPECT_NE(semaphore, nullptr) << error;
    return semaphore;
  }
};

TEST_F(NamedSemaphoreTest, OneHolderAtATimeAcrossHandles) {
  auto a = Open();
  auto b = Open();
  EXPECT_TRUE(a->TryTake());
  EXPECT_FALSE(b->TryTake());
  EXPECT_FALSE(a->TryTake());
  b->Release();  // anyone may give it back
  EXPECT_TRUE(a->TryTake());
}

TEST_F(NamedSemaphoreTest, ReleasingAFreeGuardKeepsOneHolder) {
  auto a = Open();
  a->Release();
  // If releases simply added up, the count would now be 3 and the second take below would succeed.
  a->Release();
  EXPECT_TRUE(a->TryTake());
  EXPECT_FALSE(a->TryTake());
}

TEST_F(NamedSemaphoreTest, ADeadHolderLeavesItTaken) {
  pid_t child = ::fork();
  // The child reports through its exit code and leaves by _exit; returning would run the fixture's
  // destructor and unlink the name before the parent opens it.
  if (child == 0) {
    auto semaphore = NamedSemaphore::Open(name_, nullptr);
    ::_exit(semaphore && semaphore->TryTake() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto a = Open();
  EXPECT_FALSE(a->TryTake());
  a->Release();
  EXPECT_TRUE(a->TryTake());
}

TEST_F(NamedSemaphoreTest, BadNameIsAnError) {
  std::string error;
  EXPECT_EQ(NamedSemaphore::Open("no/slashes", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace LURNA::platform
