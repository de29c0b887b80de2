// Named objects that someone else created under the user's names.
#include "platform/owned_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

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
