// Named objects that someone else created under the user's names.
#include "platform/owned_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/shared_memory.h"

namespace LURNA::platform {
namespace {

struct Opener {
  const char* name;
  std::function<void(const std::string&)> open;
};

const Opener kOpeners[] = {
    {"segment, open or create", [](const std::string& name) { (void)OpenOrCreateSegment(name, 65536); }},
    {"segment, open only", [](const std::string& name) { (void)OpenSegment(name); }},
    {"instance lock", [](const std::string& name) { (void)InstanceLock::Open(name); }},
};

class OwnedObjectTest : public ::testing::Test {
 protected:
  ~OwnedObjectTest() override { ::shm_unlink(SystemName().c_str()); }

  std::string SystemName() const { return "/" + PerUserName(name_); }

  // An existing object of that mode and owner (-1: ours).
  [[nodiscard]] bool Plant(mode_t mode, uid_t owner) {
    ::shm_unlink(SystemName().c_str());
    int fd = ::shm_open(SystemName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, 65536) == 0 && ::fchmod(fd, mode) == 0 &&
              (owner == static_cast<uid_t>(-1) || ::fchown(fd, owner, static_cast<gid_t>(-1)) == 0);
    ::close(fd);
    return ok;
  }

  std::string name_ = "lusync-test-owned-" + std::to_string(::getpid());
};

TEST_F(OwnedObjectTest, OthersObjectsAreRefusedByName) {
  const passwd* nobody = ::getpwnam("nobody");
  struct Planting {
    const char* name;
    mode_t mode;
    bool other_owner;
  } plantings[] = {
      {"ours, open to all", 0666, false},
      {"ours, readable by the group", 0640, false},
      {"another user's, owner-only", 0600, true},
  };
  for (const Opener& opener : kOpeners) {
    for (const Planting& p : plantings) {
      SCOPED_TRACE(std::string(opener.name) + ": " + p.name);
      if (p.other_owner && (::geteuid() != 0 || nobody == nullptr)) continue;  // needs root
      ASSERT_TRUE(Plant(p.mode, p.other_owner ? nobody->pw_uid : static_cast<uid_t>(-1)));
      try {
        opener.open(name_);
        ADD_FAILURE() << "opened";
      } catch (const UnsafeObjectError& e) {
        EXPECT_NE(std::string(e.what()).find(SystemName().substr(1)), std::string::npos) << e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "another error: " << e.what();
      }
    }
  }
}

// Objects that are not files at all: a FIFO (whose open would wait for a
// writer for ever) and a symbolic link to a file of ours (which an
// attacker would have us write into).
TEST_F(OwnedObjectTest, FifosAndLinksAreRefusedWithoutWaiting) {
  const std::string path = "/dev/shm" + SystemName();
  const std::string target = path + "-target";
  struct Planting {
    const char* name;
    std::function<bool()> plant;
  } plantings[] = {
      {"FIFO", [&] { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"symbolic link", [&] {
         const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
         if (fd < 0 || ::ftruncate(fd, 65536) != 0) return false;
         ::close(fd);
         return ::symlink(target.c_str(), path.c_str()) == 0;
       }},
  };
  for (const Planting& p : plantings) {
    for (const Opener& opener : kOpeners) {
      SCOPED_TRACE(std::string(opener.name) + ": " + p.name);
      ::unlink(path.c_str());
      ASSERT_TRUE(p.plant());
      auto opened = std::async(std::launch::async, [&] {
        try {
          opener.open(name_);
          return std::string("opened");
        } catch (const UnsafeObjectError& e) {
          return std::string(e.what());
        } catch (const std::exception& e) {
          return std::string("another error: ") + e.what();
        }
      });
      if (opened.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waits";
        // A writer ends the wait of an open for reading.
        const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        opened.wait();
        if (writer >= 0) ::close(writer);
      }
      const std::string result = opened.get();
      EXPECT_NE(result.find(SystemName().substr(1)), std::string::npos) << result;
      EXPECT_EQ(result.find("another error"), std::string::npos) << result;
    }
    // Readers that only look say there is nothing of ours, and do not wait.
    auto looked = std::async(std::launch::async, [&] {
      return std::make_pair(SegmentExists(name_), InstanceLock::RecordedHolder(name_));
    });
    ASSERT_EQ(looked.wait_for(std::chrono::seconds(2)), std::future_status::ready) << p.name;
    EXPECT_EQ(looked.get(), std::make_pair(false, std::optional<int>())) << p.name;
    ::unlink(path.c_str());
  }
  // The link's target was never written (the lock would have recorded a pid).
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 65536);
  ::unlink(target.c_str());
}

TEST_F(OwnedObjectTest, OwnOwnerOnlyObjectsAreUsed) {
  for (const Opener& opener : kOpeners) {
    SCOPED_TRACE(opener.name);
    // A segment made by an earlier run of ours (the lock opens any object of ours).
    ::shm_unlink(SystemName().c_str());
    (void)OpenOrCreateSegment(name_, 65536);
    EXPECT_NO_THROW(opener.open(name_));
  }
}

TEST_F(OwnedObjectTest, NewSegmentsAreOwnerOnlyWhateverTheUmask) {
  const mode_t old = ::umask(0);
  (void)OpenOrCreateSegment(name_, 65536);
  ::umask(old);
  struct stat info {};
  ASSERT_EQ(::stat(("/dev/shm" + SystemName()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

}  // namespace
}  // namespace LURNA::platform
