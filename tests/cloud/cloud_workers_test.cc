/*
 * Checks the client's background work: the queue of browse requests, the login worker and the
 * renewal of a lost session. A queued browse returns a request id at once and its result later
 * reaches a delegate on another thread, so the tests wait for a condition before they read
 * results. Login attempts are timed by a clock that the test supplies, which lets seconds pass
 * without real waiting. The fixture starts logged out, and tests that need a session log in
 * themselves. Clocks and delegates are local to a test, so the client must be done with them
 * before the test ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud_fixture.h"
#include "support/captured_log.h"
#include "support/test_clocks.h"
#include "support/thread_helpers.h"

namespace LURNA {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Keeps every browse result it is given, with the name of the recorder.
class BrowseRecorder : public CloudManagerDelegate {
 public:
  // Runs on a worker thread while the test polls the getters. Both lists grow under one lock, so
  // the same index in each belongs to the same result.
  void OnBrowseResult(const BrowseResult& result) override {
    std::lock_guard lock(mutex_);
    results_.push_back(result);
    threads_.push_back(std::this_thread::get_id());
  }
  [[nodiscard]] size_t Count() const {
    std::lock_guard lock(mutex_);
    return results_.size();
  }
  // Returns a copy made under the lock, so the test can go on reading while further results
  // arrive.
  [[nodiscard]] std::vector<BrowseResult> Results() const {
    std::lock_guard lock(mutex_);
    return results_;
  }
  [[nodiscard]] std::vector<std::thread::id> Threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Mutable because the const getters have to lock it too.
  mutable std::mutex mutex_;
  std::vector<BrowseResult> results_;
  std::vector<std::thread::id> threads_;
};

// A login clock that moves one second at every reading, so that attempts
// 3 seconds apart take a few worker passes and no real waiting.
struct SteppingClock {
  // Atomic because the login worker advances it while the test reads it. The first reading gives
  // 1001, since the value is raised before it is returned.
  std::atomic<int64_t> seconds{1000};
  std::atomic<int> pauses{0};

  CloudManager::LoginClock Make() {
    // Both functions hold a pointer to this object, so it must stay in place for as long as a
    // login worker may call them. The pause ignores its length and only counts, which keeps the
    // worker from sleeping.
    return {SteadyClock([this] { return test::SteadyAt(++seconds); }), [this](int) { ++pauses; }};
  }
};

class CloudWorkersTest : public test::CloudFixture {
 protected:
  // Counts from the last time the request log was cleared, whatever the outcome of the login was.
  static int TokenRequests() { return static_cast<int>(Cloud().Requests("/api/getToken").Size()); }
  // The login requests that carried `password`.
  static int TokenRequestsWith(const std::string& password) {
    // The password is compared as a whole, so "wrong" does not match "also wrong". This lets a
    // test tell the requests of two workers apart. Requests without params or password are passed
    // over.
    JsonArray requests = Cloud().Requests("/api/getToken");
    int count = 0;
    for (unsigned i = 0; i < requests.Size(); ++i) {
      JsonObject params;
      std::string sent;
      if (JsonObject(requests[i]).GetObject("params", params) && params.GetString("password", sent) &&
          sent == password) {
        ++count;
      }
    }
    return count;
  }
  static JsonObject Params(const std::string& type) {
    JsonObject params;
    params.SetString("type", type);
    return params;
  }
};

TEST_F(CloudWorkersTest, QueuedBrowsesReachTheirDelegateOnAWorkerThread) {
  BrowseResult unused;
  // The third argument asks for queuing. Without a login this call is refused with -1 and nothing
  // enters the queue, whereas BrowseMediaAsync accepts a task even then.
  EXPECT_EQ(client_->BrowseMediaQuery(Params("movie"), unused, true), -1) << "logged out";
  EXPECT_EQ(client_->QueuedBrowseCount(), 0u);

  LogIn();
  BrowseRecorder own;
  BrowseRecorder explicit_delegate;
  // The delegate for requests that name none. The first request below passes its own and must
  // reach only that one, while the nullptr of the second falls back to this one.
  client_->SetDelegate(&own);
  JsonObject params = Params("movie");
  params.SetInt("limit", 7);
  const int first = client_->BrowseMediaQuery(params, unused, true, &explicit_delegate);
  params.SetString("type", "changed after queuing");
  const int second = client_->BrowseMediaQuery(Params("tv"), unused, true, nullptr);
  // Ids start at 1, so the refused call above used none up.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  // Waits for both results, because reading index 0 of an empty list would throw.
  ASSERT_TRUE(test::WaitUntil([&] { return own.Count() == 1 && explicit_delegate.Count() == 1; }));

  const BrowseResult to_explicit = explicit_delegate.Results().at(0);
  EXPECT_EQ(to_explicit.request_id, 1);
  EXPECT_EQ(to_explicit.code, 0);
  EXPECT_EQ(to_explicit.limit, 7);
  EXPECT_EQ(own.Results().at(0).request_id, 2);
  EXPECT_NE(explicit_delegate.Threads().at(0), std::this_thread::get_id());
  // The queued copy kept the parameters as they were when queued.
  bool movie_query_sent = false;
  JsonArray requests = Cloud().Requests("/api/media-library/browse");
  // Searches the whole log and not a fixed index, so the test does not depend on which of the two
  // browses was sent first. Parameters go out in key order, which puts limit before type.
  for (unsigned i = 0; i < requests.Size(); ++i) {
    JsonObject request;
    std::string query;
    if (requests.GetObject(i, request) && request.GetString("query", query)) {
      movie_query_sent |= query.find("limit=7&type=movie") != std::string::npos;
    }
  }
  EXPECT_TRUE(movie_query_sent) << requests.ToJsonString();
}

TEST_F(CloudWorkersTest, FailedBrowsesReportCodeThree) {
  BrowseRecorder own;
  client_->SetDelegate(&own);
  // Queued while logged out: no request, code 3.
  EXPECT_EQ(client_->BrowseMediaAsync(0, 0, 10), 1);
  ASSERT_TRUE(test::WaitUntil([&] { return own.Count() == 1; }));
  EXPECT_EQ(own.Results().at(0).code, 3);
  EXPECT_EQ(Cloud().Requests("/api/media-library/browse").Size(), 0u);

  LogIn();
  Cloud().SetFault("status", "/api/media-library/browse");
  // The arguments are the media type, the start and the limit: 1, 20 and 5 appear in the query as
  // type=tv, start=20 and limit=5.
  EXPECT_EQ(client_->BrowseMediaAsync(1, 20, 5), 2);
  ASSERT_TRUE(test::WaitUntil([&] { return own.Count() == 2; }));
  const BrowseResult refused = own.Results().at(1);
  EXPECT_EQ(refused.request_id, 2);
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.response["status"].AsString(), "error_fault") << "the refused answer stays";
  JsonArray requests = Cloud().Requests("/api/media-library/browse");
  ASSERT_EQ(requests.Size(), 1u);
  EXPECT_EQ(JsonObject(requests[0])["query"].AsString(), "token=" + client_->GetToken() + "&limit=5&start=20&type=tv");
}

TEST_F(CloudWorkersTest, FullQueueRefusesUntilAWorkerTakesATask) {
  client_->Stop();  // no worker takes anything meanwhile
  // Fills the queue to its limit. Each accepted task returns a positive id, so a refusal can be
  // told by its negative value.
  for (size_t i = 0; i < BoundedQueue<BrowseTask>::kCapacity; ++i) {
    ASSERT_GT(client_->BrowseMediaAsync(2, 0, 1), 0) << "task " << i;
  }
  test::CapturedLog log;
  EXPECT_EQ(client_->BrowseMediaAsync(2, 0, 1), -6);
  EXPECT_TRUE(log.Contains("Cannot add task to queue! Queue is full?")) << log.All();
  EXPECT_EQ(client_->QueuedBrowseCount(), 65535u) << "a stop keeps the queued tasks";

  // Starts the workers again on the tasks that were kept. Room appears only when a worker takes
  // one, so the test waits for the count to fall before it adds another. The accepted tasks have
  // used the ids up to 65535, and the next must be higher.
  ASSERT_TRUE(client_->Initialize());
  ASSERT_TRUE(test::WaitUntil([&] { return client_->QueuedBrowseCount() < 65535u; }));
  EXPECT_GT(client_->BrowseMediaAsync(2, 0, 1), 65535);
}

// A cloud that restarted no longer knows the session: the client reads
// "offline" at once, says why in one WARN, and logs in again with the saved
// account: 30 s after a failed try, by its clock; the new token is used from
// then on.
TEST_F(CloudWorkersTest, ASessionTheCloudForgotIsRenewedWithTheSavedAccount) {
  // The test moves this time by hand, while the login worker reads it from its own thread.
  std::atomic<int64_t> now{1000};
  client_->SetLoginClockForTest({test::SteadyFrom(now), [](int) {}});
  LogIn();
  const std::string old_token = client_->GetToken();
  std::string error;
  // A second cloud with the same account but no sessions stands in for the restarted one. The old
  // token is unknown there, while the saved email and password still work.
  std::unique_ptr<test::FakeCloud> restarted =
      test::FakeCloud::Start({std::string(kEmail) + ":" + kPassword}, &error);
  ASSERT_NE(restarted, nullptr) << error;
  restarted->SetFault("status", "/api/getToken");  // the first try fails
  client_->SetApiBaseUrl(restarted->BaseUrl());
  test::CapturedLog log;
  auto state = [&] {
    JsonObject status;
    client_->GetStatus(status);
    return status["status"].AsString();
  };

  // The failed call is what makes the client notice that the session is gone. The second one fails
  // too, but must not add another warning to the log.
  std::vector<FileTransferInfo> transfers;
  EXPECT_NE(client_->ListTransfers(transfers), 0);
  EXPECT_EQ(state(), "offline");
  ASSERT_TRUE(test::WaitUntil([&] { return restarted->Requests("/api/getToken").Size() == 1; }));
  EXPECT_NE(client_->ListTransfers(transfers), 0) << "still the old token";
  // Real time passes here while the client's clock stays at 1000, so a second login request would
  // mean that the 30 seconds were not kept.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(restarted->Requests("/api/getToken").Size(), 1u) << "not before 30 s";
  EXPECT_TRUE(client_->IsSessionLost());

  // Moves the clock to 1030, exactly 30 seconds after the failed try, which must be enough for the
  // next one.
  now += 30;
  ASSERT_TRUE(test::WaitUntil([&] { return !client_->IsSessionLost(); }));
  EXPECT_EQ(state(), "online");
  EXPECT_NE(client_->GetToken(), old_token);
  EXPECT_EQ(client_->ListTransfers(transfers), 0);
  EXPECT_EQ(log.Count("no longer knows this session"), 1u) << log.All();
  // The restarted cloud is destroyed at the end of this test, while the client belongs to the
  // fixture, so the client is pointed back to the shared cloud.
  client_->SetApiBaseUrl(Cloud().BaseUrl());
}

TEST_F(CloudWorkersTest, LoginWorkerTriesThreeTimesAtLeastThreeSecondsApart) {
  // Clock and delegate in one object, so that the callback can note the time at which an attempt
  // ended.
  struct AttemptClock : SteppingClock, CloudManagerDelegate {
    std::mutex mutex;
    std::vector<int64_t> attempts;
    // Called after each attempt and not just at the end. It loads the time without advancing it,
    // so that noting an attempt does not shorten the wait for the next.
    void OnLoginFinished(bool, const char*) override {
      std::lock_guard lock(mutex);
      attempts.push_back(seconds.load());
    }
  } clock;
  client_->SetDelegate(&clock);
  client_->SetLoginClockForTest(clock.Make());

  // The last argument limits the number of attempts. With 0 there is no limit, as other tests here
  // use it.
  client_->StartLoginThread(kEmail, "wrong", 3);
  ASSERT_TRUE(test::WaitUntil([&] { return !client_->IsLoginPending(); }));
  EXPECT_EQ(TokenRequests(), 3);
  EXPECT_FALSE(client_->IsLoggedIn());
  std::lock_guard lock(clock.mutex);
  ASSERT_EQ(clock.attempts.size(), 3u);
  for (size_t i = 1; i < clock.attempts.size(); ++i) {
    EXPECT_GE(clock.attempts[i] - clock.attempts[i - 1], 3) << "attempt " << i;
  }
  EXPECT_EQ(clock.pauses.load(), 2) << "no pause after the last attempt";
}

TEST_F(CloudWorkersTest, LoginWorkerStopsAfterSuccessOrAnAccountAlreadyLoggedIn) {
  SteppingClock clock;
  client_->SetLoginClockForTest(clock.Make());
  // With no limit on attempts, only the successful login can end this worker.
  client_->StartLoginThread(kEmail, kPassword, 0);
  ASSERT_TRUE(test::WaitUntil([&] { return !client_->IsLoginPending(); }));
  EXPECT_TRUE(client_->IsLoggedIn());
  EXPECT_EQ(TokenRequests(), 1);
  Lines logins;
  // Other events may be in the list as well, so only the login lines are kept. The delegate must
  // be told before the listener.
  for (const std::string& line : events_.Lines()) {
    if (line.find("login") != std::string::npos) logins.push_back(line);
  }
  EXPECT_EQ(logins, (Lines{"delegate: login ok", "listener: login ok"}));

  // Logged in already (-11): one attempt without a request, then done.
  Cloud().ClearRequests();
  client_->StartLoginThread(kEmail, kPassword, 0);
  ASSERT_TRUE(test::WaitUntil([&] { return !client_->IsLoginPending(); }));
  EXPECT_EQ(TokenRequests(), 0);
}

TEST_F(CloudWorkersTest, StartingALoginWorkerEndsThePreviousOneFirst) {
  SteppingClock first_clock;
  client_->SetLoginClockForTest(first_clock.Make());
  client_->StartLoginThread(kEmail, "wrong", 0);  // would try for ever
  // Makes sure that the first worker has sent a request, so that there is a running worker to end.
  ASSERT_TRUE(test::WaitUntil([] { return TokenRequests() >= 1; }));

  SteppingClock second_clock;
  client_->SetLoginClockForTest(second_clock.Make());
  client_->StartLoginThread(kEmail, "also wrong", 2);
  // Taken right after the second start has returned. Every reading moves the first clock on, so an
  // unchanged value later proves that the first worker made no further pass.
  const int64_t first_reading = first_clock.seconds.load();
  const int first_worker_requests = TokenRequestsWith("wrong");
  ASSERT_TRUE(test::WaitUntil([&] { return !client_->IsLoginPending(); }));
  EXPECT_EQ(first_clock.seconds.load(), first_reading) << "the first worker still runs";
  EXPECT_EQ(TokenRequestsWith("wrong"), first_worker_requests) << "the first worker still runs";
  EXPECT_EQ(TokenRequestsWith("also wrong"), 2);
}

TEST_F(CloudWorkersTest, CancelLoginTellsOnlyWhenAWorkerExisted) {
  client_->CancelLogin();
  EXPECT_TRUE(events_.Lines().empty());

  SteppingClock clock;
  client_->SetLoginClockForTest(clock.Make());
  // One failing attempt, after which the worker stops by itself. Its own failure events are
  // cleared before the cancel is checked.
  client_->StartLoginThread(kEmail, "wrong", 1);
  ASSERT_TRUE(test::WaitUntil([&] { return !client_->IsLoginPending(); }));
  events_.Clear();
  // A worker that stopped itself is still the client's until cancelled.
  client_->CancelLogin();
  EXPECT_EQ(events_.Lines(),
            (Lines{"delegate: login fail user cancelled login", "listener: login fail user cancelled login"}));
  events_.Clear();
  // The first cancel removed the worker, so this one finds none and must stay silent.
  client_->CancelLogin();
  EXPECT_TRUE(events_.Lines().empty());
}

// Stop must both end the worker and remove it. The clock no longer moves, and the cancel that
// follows has nothing left to report.
TEST_F(CloudWorkersTest, StopEndsARunningLoginWorker) {
  SteppingClock clock;
  client_->SetLoginClockForTest(clock.Make());
  client_->StartLoginThread(kEmail, "wrong", 0);
  ASSERT_TRUE(test::WaitUntil([] { return TokenRequests() >= 1; }));
  client_->Stop();
  EXPECT_FALSE(client_->IsLoginPending());
  const int64_t reading = clock.seconds.load();
  client_->CancelLogin();
  EXPECT_EQ(clock.seconds.load(), reading);
  const Lines lines = events_.Lines();
  // Looks for the cancel message alone, as the failed attempts may have left login lines of their
  // own.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "delegate: login fail user cancelled login"), 0)
      << "Stop deleted the worker";
}

}  // namespace
}  // namespace LURNA
