#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/cloud_listener.h"
#include "cloud/cloud_manager.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace LURNA::test {

// Writes every callback as one line ("login ok", "login fail <text>",
// "logout", "profile <previous id> -> <current id>", "deauthorised",
// "created <id>") under a name, into a log that several recorders share,
// so that tests see the order in which delegate and listeners were told.
class EventLog {
 public:
  void Add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  [[nodiscard]] std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class RecordingDelegate : public CloudManagerDelegate {
 public:
  RecordingDelegate(std::string name, EventLog& log) : name_(std::move(name)), log_(log) {}

  void OnLoginFinished(bool success, const char* error) override {
    log_.Add(name_ + (success ? ": login ok" : ": login fail " + std::string(error != nullptr ? error : "(null)")));
  }
  void OnLogout() override { log_.Add(name_ + ": logout"); }
  void OnActiveProfileChanged(const ProfileInfo& previous, const ProfileInfo& current) override {
    log_.Add(name_ + ": profile " + std::to_string(previous.id) + " -> " + std::to_string(current.id));
  }
  void OnDeauthorised() override { log_.Add(name_ + ": deauthorised"); }
  void OnProfileCreated(int profileId) override { log_.Add(name_ + ": created " + std::to_string(profileId)); }

 private:
  std::string name_;
  EventLog& log_;
};

// One fake cloud per test suite (it starts in about half a second), one
// settings store in a temporary application-data folder and one fresh,
// initialised client per test, pointed at the fake cloud, with a recording
// delegate ("delegate") and listener ("listener").
class CloudFixture : public ::testing::Test {
 protected:
  static constexpr const char* kEmail = "user@example.com";
  static constexpr const char* kPassword = "secret";

  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Logs in with kEmail and kPassword and forgets the requests and events
  // that made; for ASSERT_TRUE, so that a test goes no further than a
  // failed login.
  [[nodiscard]] ::testing::AssertionResult LogIn();

  // Settings of the shared store; "" when missing.
  static std::string Setting(const std::string& key);
  static bool HasSetting(const std::string& key);
  static void SetSetting(const std::string& key, const std::string& value);

  static FakeCloud& Cloud() { return *cloud_; }
  // The body of the only request to `path` since the last reset.
  static std::string OnlyBody(const std::string& path);
  // The next answer to `path` is `body` (JSON text), whatever the request.
  static void AnswerNext(const std::string& path, const std::string& body);

  std::unique_ptr<CloudManager> client_;
  EventLog events_;
  RecordingDelegate delegate_{"delegate", events_};
  RecordingDelegate listener_{"listener", events_};

 private:
  static std::unique_ptr<FakeCloud> cloud_;
  static std::unique_ptr<TempDir> appdata_;
};

}  // namespace LURNA::test
