// "lusyncd status" and "lusyncd stop" ask who holds the port before they
// send anything: another user's program gets no byte, and a daemon that
// refuses this user is reported as such, never as not running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/algorithm/string/replace.hpp>

#include <string>
#include <vector>

#include "support/daemon_runner.h"
#include "support/http_test_server.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

test::RunResult RunCommand(const std::string& command, int port) {
  test::TempDir appdata;
  return test::RunProgram(test::BinPath("lusyncd"), {command},
                          {{"APPDATA", appdata.path()}, {"LUSYNC_TEST_COMMAND_PORT", std::to_string(port)}});
}

TEST(DaemonCommandOwnerTest, AnotherUsersProgramOnThePortGetsNothing) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "only root can act as another user";
  test::OtherUsersCountingListener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string expected = "port " + std::to_string(listener.port()) +
                               " is held by a program of user 65534, not by lusyncd of this user\n";
  for (const char* command : {"status", "stop"}) {
    const test::RunResult result = RunCommand(command, listener.port());
    EXPECT_TRUE(result.status.exited) << command;
    EXPECT_EQ(result.status.code, 0) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_EQ(result.err, expected) << command;
  }
  const auto received = listener.Stop();
  ASSERT_TRUE(received);
  // Both reached it, and neither sent a byte.
  EXPECT_EQ(received->connections, 2u);
  EXPECT_EQ(received->bytes, 0u);
}

// A program of this user on the port: its answer decides what is printed.
// Without a usable answer, the program holding the port (this test) is named.
TEST(DaemonCommandOwnerTest, ThisUsersProgramIsAskedAndItsAnswerReported) {
  struct Case {
    const char* name;
    const char* command;
    const char* path;
    int status;
    std::string out;
    std::string err;  // with PORT and PID in place of the server's port and this process's id
  } cases[] = {
      {"status answered", "status", "/lurna/lusync/getStatus", 200, "{ \"status\": \"success\" }\n", ""},
      {"stop answered", "stop", "/lurna/lusync/shutdown", 200, "{ \"status\": \"success\" }\n", ""},
      {"status refused", "status", "/lurna/lusync/getStatus", 403, "",
       "lusyncd on port PORT refused this user (it serves only the user it runs as)\n"},
      {"stop refused", "stop", "/lurna/lusync/shutdown", 403, "",
       "lusyncd on port PORT refused this user (it serves only the user it runs as)\n"},
      {"server error", "status", "/lurna/lusync/getStatus", 500, "",
       "port PORT is held by another program of this user (pid PID: e2e_test), not by lusyncd\n"},
      {"stop not found", "stop", "/lurna/lusync/shutdown", 404, "",
       "port PORT is held by another program of this user (pid PID: e2e_test), not by lusyncd\n"},
  };
  for (const Case& c : cases) {
    test::HttpTestServer server;
    server.SetRoute(c.path, [&](const test::ReceivedRequest&) {
      return test::CannedAnswer{c.status, "application/json", "{ \"status\": \"success\" }", {}};
    });
    const test::RunResult result = RunCommand(c.command, server.port());
    EXPECT_EQ(result.status.code, 0) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    std::string err = c.err;
    boost::replace_all(err, "PORT", std::to_string(server.port()));
    boost::replace_all(err, "PID", std::to_string(::getpid()));
    EXPECT_EQ(result.err, err) << c.name;
    EXPECT_EQ(server.RequestsTo(c.path).size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace LURNA
