// The heartbeat worker paces itself on its steady clock, which the test
// moves; failures back off and are logged once, then counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cloud/cloud_manager.h"
#include "cloud/cloud_settings.h"
#include "config/config_manager.h"
#include "daemon/lusync_app.h"
#include "foundation/thread.h"
#include "foundation/unique_names.h"
#include "support/captured_log.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "support/thread_helpers.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

constexpr char kEmail[] = "beat@example.com";
constexpr char kPassword[] = "pw-beat";
constexpr char kHeartbeat[] = "/api/device/heartbeat";

class HeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigOptions options;
    options.application_name = "HeartbeatTest";
    options.config_file_name = "heartbeat_test.conf";
    options.defaults_text = R"({ "Settings": { } })";
    options.shared_memory_prefix = MakeUniqueId("LURNA_BEAT_TEST");
    ASSERT_TRUE(ConfigManager::Instance().Init(options));
    std::string error;
    cloud_ = test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
    ASSERT_NE(cloud_, nullptr) << error;
    ConfigManager::Instance().SetValue(cloud_settings::kApiBaseUrl, cloud_->BaseUrl());
    client_ = CloudManager::CreateForTest();
    client_->SetAutoLogin(false);
    ASSERT_TRUE(client_->Initialize());
    ASSERT_EQ(client_->Login(kEmail, kPassword, &error), 0) << error;
  }
  void TearDown() override {
    if (thread_) thread_->Stop();
    if (client_) client_->Stop();
    client_.reset();
    cloud_.reset();
    ConfigManager::Instance().Shutdown();
  }

  void StartWorker() {
    thread_ = std::make_unique<Thread>(
        "heartbeat", std::make_shared<LuSyncApp::LuSyncAppWorker>(*client_, 30s, test::SteadyFrom(now_)));
    ASSERT_TRUE(thread_->Start());
  }
  size_t Heartbeats() { return cloud_->Requests(kHeartbeat).Size(); }
  // Moves the clock on by `seconds` and waits until the heartbeats number `count`.
  void ExpectHeartbeatsAfter(int64_t seconds, size_t count) {
    now_ += seconds;
    if (count == Heartbeats()) {
      // None is due: the worker, which looks every 100 ms, had its chance.
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(Heartbeats(), count) << "none due at " << now_;
      return;
    }
    ASSERT_TRUE(test::WaitUntil([&] { return Heartbeats() == count; })) << "at " << now_;
  }

  test::TempDir appdata_;
  test::ScopedEnv appdata_env_{"APPDATA", appdata_.path()};
  std::unique_ptr<test::FakeCloud> cloud_;
  std::unique_ptr<CloudManager> client_;
  std::atomic<int64_t> now_{1000};
  std::unique_ptr<Thread> thread_;
};

// One heartbeat at once, then one every 30 s of the steady clock, whatever
// the wall clock does meanwhile (the worker has none).
TEST_F(HeartbeatTest, HeartbeatsAreThirtySecondsApartOnTheSteadyClock) {
  StartWorker();
  ASSERT_TRUE(test::WaitUntil([&] { return Heartbeats() == 1u; }));
  ExpectHeartbeatsAfter(29, 1);
  ExpectHeartbeatsAfter(1, 2);
  ExpectHeartbeatsAfter(30, 3);
  ExpectHeartbeatsAfter(15, 3);
  ExpectHeartbeatsAfter(15, 4);
}

// Heartbeats that fail come 30 s, then 60 s, then 120 s apart; the failure
// is logged once, then once a minute with its count, and its end once.
TEST_F(HeartbeatTest, FailingHeartbeatsBackOffAndAreLoggedOnceThenCounted) {
  JsonObject fault;
  fault.SetString("kind", "http500");
  fault.SetString("path", kHeartbeat);
  fault.SetBool("persistent", true);
  cloud_->SetFault(fault);
  test::CapturedLog log;
  const char* kLine = "ERROR: cannot send heartbeat to lucloud!";
  StartWorker();
  ASSERT_TRUE(test::WaitUntil([&] { return Heartbeats() == 1u; }));
  ExpectHeartbeatsAfter(30, 2);
  ExpectHeartbeatsAfter(30, 2);  // the pause is 60 s now
  ExpectHeartbeatsAfter(30, 3);
  ASSERT_TRUE(test::WaitUntil([&] { return log.Count(kLine) == 2; })) << log.All();
  EXPECT_TRUE(log.Contains("(2 times since the last such line, 3 in a row)")) << log.All();

  cloud_->ClearFaults();
  ExpectHeartbeatsAfter(119, 3);
  ExpectHeartbeatsAfter(1, 4);
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("Heartbeat sent to lucloud again after 3 failures"); }))
      << log.All();
  ExpectHeartbeatsAfter(30, 5);  // back to the interval
  EXPECT_EQ(log.Count(kLine), 2u) << log.All();
}

}  // namespace
}  // namespace LURNA
