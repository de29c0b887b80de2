#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LURNA::test {

// Settings stores that tests name for themselves, so that tests using
// shared memory run side by side without meeting.

// A prefix that no other running test uses: "LUT<pid>x<n>".
[[nodiscard]] std::string UniqueStorePrefix();
// The user's shared-memory segments whose names start with prefix + "_".
[[nodiscard]] std::vector<std::string> StoreSegments(const std::string& prefix);
// Removes them.
void RemoveStoreSegments(const std::string& prefix);

// A store of its own for a daemon that a test runs: pass Env() to the
// daemon's environment. Whatever shared memory is left goes with the object.
class OwnConfigStore {
 public:
  OwnConfigStore() : prefix_(UniqueStorePrefix()) {}
  ~OwnConfigStore() { RemoveStoreSegments(prefix_); }
  OwnConfigStore(const OwnConfigStore&) = delete;
  OwnConfigStore& operator=(const OwnConfigStore&) = delete;

  [[nodiscard]] const std::string& prefix() const { return prefix_; }
  [[nodiscard]] std::pair<std::string, std::optional<std::string>> Env() const {
    return {"LUSYNC_TEST_STORE_PREFIX", prefix_};
  }

 private:
  std::string prefix_;
};

}  // namespace LURNA::test
