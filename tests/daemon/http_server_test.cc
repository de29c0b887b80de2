/*
 * Drives the HTTP server over real loopback sockets: handlers are plain functions registered under
 * a path pattern with a user-data pointer, the server starts on a free port, and raw answers are
 * compared as text. The user data comes back to the handler as a bare pointer, so it has to
 * outlive the server. Routing is shared by the servers of a process: the one started last answers
 * requests on the ports of the others too, so the order of starts matters when a test runs two.
 */
#include "daemon/http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_log.h"
#include "support/raw_http_client.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

using test::AnswerBody;
using test::RawHttpExchange;
using test::RawHttpGet;

// The head gives no Content-Length, so for the client the body ends where the connection closes.
void Reply(HttpConnection& connection, const std::string& body) {
  connection.Printf("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
  // The body may contain percent signs, such as the query "b=%20", so it must not pass through
  // Printf as a format.
  connection.Write(body);
}

// Answers with what the handler saw of the request, prefixed by the route's name.
void Describe(HttpConnection& connection, const HttpRequestInfo& request, void* user_data) {
  // The client sends "X-Test"; finding it under this spelling shows that the case of header names
  // does not matter.
  const std::string* agent = request.FindHeader("x-test");
  // The user data must be a C string here: a null pointer cannot be turned into a std::string.
  Reply(connection, std::string(static_cast<const char*>(user_data)) + "|" + request.method + "|" + request.path + "|" +
                        request.query_string.value_or("<none>") + "|" + (agent != nullptr ? *agent : "<none>") + "|" +
                        request.remote_address + "|" + (request.remote_port > 0 ? "port" : "no port"));
}

// Starts `server` on a free loopback port and returns that port.
int StartOnFreePort(HttpServer& server) {
  // The host has to be set before the ports, because SetPorts is what puts it into the listening
  // address. Port 0 lets the system pick a free port, which ListeningPort reports after the start.
  server.SetHost("127.0.0.1");
  server.SetPorts(0, 8081);
  // Throws because the fatal gtest assertions cannot be used in a function that returns a value.
  if (!server.Start()) throw std::runtime_error("server did not start");
  return server.ListeningPort();
}

TEST(HttpServerOptionsTest, ListeningAddressFollowsHostAndPort) {
  HttpServer server;
  EXPECT_EQ(server.GetOption("listening_ports"), "8080");
  EXPECT_EQ(server.GetOption("num_threads"), "5");
  EXPECT_EQ(server.GetOption("document_root"), "");

  // Setting the host alone changes nothing yet; the address is rebuilt by the next SetPorts, and
  // an empty host leaves just the port.
  server.SetHost("127.0.0.1");
  EXPECT_EQ(server.GetOption("listening_ports"), "8080");
  server.SetPorts(47688, 8081);
  EXPECT_EQ(server.GetOption("listening_ports"), "127.0.0.1:47688");
  server.SetHost("");
  server.SetPorts(47688, 8081);
  EXPECT_EQ(server.GetOption("listening_ports"), "47688");

  HttpServer custom("localhost", 9000, 9001);
  EXPECT_EQ(custom.GetOption("listening_ports"), "localhost:9000");
  EXPECT_EQ(custom.GetOption("document_root"), "");
}

// A pattern has to cover the whole path even without anchors: "/exact" matches neither "/exactly"
// nor "/exact/more", and "/lurna" lacks the slash that "^/lurna/.*" demands. The path reaches the
// handler decoded, "x%20y" as "x y", while the query string keeps its "%20".
TEST(HttpServerTest, RoutesMatchTheWholePath) {
  HttpServer server;
  static const char kLurna[] = "lurna";
  static const char kExact[] = "exact";
  server.RegisterHandler("^/lurna/.*", &Describe, const_cast<char*>(kLurna));
  server.RegisterHandler("/exact", &Describe, const_cast<char*>(kExact));
  // Not a valid regular expression; the server must still start and serve the other routes.
  server.RegisterHandler("(unbalanced", &Describe, nullptr);
  const int port = StartOnFreePort(server);

  const struct {
    std::string target;
    std::string body;  // "" when no route may answer
  } cases[] = {
      {"/lurna/lusync/getStatus?a=1&b=%20", "lurna|GET|/lurna/lusync/getStatus|a=1&b=%20|<none>|127.0.0.1|port"},
      {"/lurna/x%20y/", "lurna|GET|/lurna/x y/|<none>|<none>|127.0.0.1|port"},
      {"/exact", "exact|GET|/exact|<none>|<none>|127.0.0.1|port"},
      {"/exact/more", ""},
      {"/exactly", ""},
      {"/x/lurna/a", ""},
      {"/lurna", ""},
  };
  for (const auto& c : cases) {
    const std::string answer = RawHttpGet(port, c.target);
    if (c.body.empty()) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << c.target << "\n" << answer;
    } else {
      EXPECT_EQ(AnswerBody(answer), c.body) << c.target;
    }
  }
  EXPECT_EQ(AnswerBody(RawHttpGet(port, "/exact", "X-Test: seen\r\n")), "exact|GET|/exact|<none>|seen|127.0.0.1|port");
}

TEST(HttpServerTest, FirstPatternInTextOrderWinsAndIsNotReplaced) {
  HttpServer server;
  static const char kAny[] = "any";
  static const char kA[] = "a";
  static const char kLate[] = "late";
  // Registered first and also a match for "/abc", yet it loses, so the order of registration does
  // not decide.
  server.RegisterHandler("^/a.*", &Describe, const_cast<char*>(kA));
  server.RegisterHandler("^/.*", &Describe, const_cast<char*>(kAny));  // "^/." sorts before "^/a"
  server.RegisterHandler("^/.*", &Describe, const_cast<char*>(kLate));
  const int port = StartOnFreePort(server);
  EXPECT_EQ(AnswerBody(RawHttpGet(port, "/abc")).substr(0, 4), "any|");
}

TEST(HttpServerTest, ServesNoFiles) {
  test::TempDir dir;
  dir.WriteFile("index.html", "root file");
  dir.WriteFile("html/index.html", "html file");
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  // The working directory now holds real files, so a server that fell back to it would have
  // something to serve. It belongs to the whole process and is put back at the end for the tests
  // that follow.
  std::filesystem::current_path(dir.path());

  HttpServer server;
  // Null user data is acceptable only because none of the targets below reaches this route.
  server.RegisterHandler("^/lurna/.*", &Describe, nullptr);
  const int port = StartOnFreePort(server);
  for (const char* target : {"/", "/index.html", "/html/index.html", "/html/"}) {
    const std::string answer = RawHttpGet(port, target);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << target << "\n" << answer;
    // Both files contain the word "file", so its absence shows that no content leaked into the
    // error page.
    EXPECT_EQ(answer.find("file"), std::string::npos) << target << "\n" << answer;
  }
  std::filesystem::current_path(old_cwd);
}

// Holds every request until `kThreads` run at once (or a bound passes), and
// records the highest number that ever ran together.
struct Gate {
  // Has to equal the server's "num_threads" default of 5: with fewer workers the gate would never
  // open.
  static constexpr int kThreads = 5;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  bool open = false;
};

void WaitAtGate(HttpConnection& connection, const HttpRequestInfo& /*request*/, void* user_data) {
  auto* gate = static_cast<Gate*>(user_data);
  {
    std::unique_lock lock(gate->mutex);
    // Counts this request before comparing, so the record includes it.
    gate->most = std::max(gate->most, ++gate->running);
    if (gate->running >= Gate::kThreads) gate->open = true;
    gate->changed.notify_all();
    // The wait releases the mutex, which lets the other handlers in. After 10 s it gives up with
    // the gate still closed, so too few workers make the test fail instead of hang.
    gate->changed.wait_for(lock, std::chrono::seconds(10), [gate] { return gate->open; });
  }
  Reply(connection, "done");
  std::lock_guard lock(gate->mutex);
  --gate->running;
}

TEST(HttpServerTest, FiveWorkerThreadsServeRequestsConcurrently) {
  // Declared before the server and therefore destroyed after it, so the handlers never hold a
  // dangling pointer.
  Gate gate;
  HttpServer server;
  server.RegisterHandler("/gate", &WaitAtGate, &gate);
  const int port = StartOnFreePort(server);

  // Seven clients for five workers: five meet at the gate and open it, and the other two wait for
  // a free worker. With more workers than five, the highest count could pass 5. The vector has its
  // full size from the start, so each thread's reference to its own element stays valid.
  std::vector<std::string> answers(7);
  std::vector<std::thread> clients;
  for (auto& answer : answers) clients.emplace_back([&answer, port] { answer = AnswerBody(RawHttpGet(port, "/gate")); });
  for (auto& client : clients) client.join();

  for (const auto& answer : answers) EXPECT_EQ(answer, "done");
  // A client can have its answer before the handler has lowered the count, so the gate is still
  // shared here.
  std::lock_guard lock(gate.mutex);
  EXPECT_TRUE(gate.open);
  EXPECT_EQ(gate.most, Gate::kThreads);
}

TEST(HttpServerTest, TakenPortFailsWithAFatalLine) {
  HttpServer first;
  const int port = StartOnFreePort(first);

  test::CapturedLog log;
  HttpServer second;
  second.SetHost("127.0.0.1");
  second.SetPorts(port, 8081);
  EXPECT_FALSE(second.Start());
  EXPECT_EQ(log.Count("FATAL: cannot start http server!"), 1u) << log.All();
  // A server that failed to start reports port 0.
  EXPECT_EQ(second.ListeningPort(), 0);
}

// Answers with the body status and the body's size and ends.
void ReadBodyRoute(HttpConnection& connection, const HttpRequestInfo& /*request*/, void* /*user_data*/) {
  std::string body;
  // Indexed by the numeric value of BodyStatus, so the names must stay in the order of that enum.
  const char* names[] = {"complete", "no length", "too large", "incomplete"};
  const HttpConnection::BodyStatus status = connection.ReadBody(body);
  const bool intact = body == std::string(body.size(), 'b');
  Reply(connection, std::string(names[static_cast<int>(status)]) + " " + std::to_string(body.size()) +
                        (intact ? "" : " corrupt"));
}

// The limit is inclusive: 65536 bytes are read, while 65537 are refused and leave the body empty.
// In the first case 20000 bytes arrive as four pieces of 5000 with pauses, so one read is not
// enough. A peer that stops after 5000 of 20000 gives "incomplete", and the part that came is
// kept.
TEST(HttpServerTest, BodyIsReadCompletelyUpTo64KiB) {
  HttpServer server;
  server.RegisterHandler("/body", &ReadBodyRoute, nullptr);
  const int port = StartOnFreePort(server);
  // The caller's header line brings its own line end, so an empty string gives a request without a
  // length.
  auto head = [](const std::string& length_line) {
    return "POST /body HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length_line + "\r\n";
  };
  const std::string piece(5000, 'b');

  const struct {
    const char* name;
    std::vector<std::string> pieces;
    bool close_after_send;
    std::string answer;
  } cases[] = {
      {"slow pieces", {head("Content-Length: 20000\r\n"), piece, piece, piece, piece}, false, "complete 20000"},
      {"exactly the limit", {head("Content-Length: 65536\r\n") + std::string(65536, 'b')}, false, "complete 65536"},
      {"over the limit", {head("Content-Length: 65537\r\n") + std::string(65537, 'b')}, false, "too large 0"},
      {"no length", {head("")}, false, "no length 0"},
      {"empty", {head("Content-Length: 0\r\n")}, false, "complete 0"},
      {"peer gives up", {head("Content-Length: 20000\r\n"), piece}, true, "incomplete 5000"},
  };
  for (const auto& c : cases) {
    const std::string answer =
        RawHttpExchange(port, c.pieces, std::chrono::milliseconds(50), c.close_after_send);
    EXPECT_EQ(AnswerBody(answer), c.answer) << c.name << "\n" << answer;
  }
}

void Throw(HttpConnection& /*connection*/, const HttpRequestInfo& /*request*/, void* /*user_data*/) {
  throw std::runtime_error("handler broke");
}

TEST(HttpServerTest, HandlerExceptionIsLoggedAndTheServerGoesOn) {
  HttpServer server;
  server.RegisterHandler("/throw", &Throw, nullptr);
  server.RegisterHandler("/ok", &Describe, const_cast<char*>("ok"));
  const int port = StartOnFreePort(server);
  test::CapturedLog log;
  // The handler throws before it writes anything, so the client gets an empty answer, not an error
  // page.
  EXPECT_EQ(RawHttpGet(port, "/throw"), "");
  EXPECT_TRUE(log.Contains("handler broke")) << log.All();
  EXPECT_EQ(AnswerBody(RawHttpGet(port, "/ok")).substr(0, 3), "ok|");
}

TEST(HttpServerTest, TheLastStartedServerRoutesEveryRequest) {
  HttpServer first;
  first.RegisterHandler("/who", &Describe, const_cast<char*>("first"));
  const int first_port = StartOnFreePort(first);
  {
    HttpServer second;
    second.RegisterHandler("/who", &Describe, const_cast<char*>("second"));
    StartOnFreePort(second);
    // The request goes to the first server's port, yet the second server's route answers it.
    EXPECT_EQ(AnswerBody(RawHttpGet(first_port, "/who")).substr(0, 7), "second|");
  }
  // With the current server gone, nothing routes: the request is not found.
  EXPECT_EQ(RawHttpGet(first_port, "/who").rfind("HTTP/1.1 404", 0), 0u);
  // Restarting makes this server the current one again. Its port is asked for anew below, because
  // a start on port 0 may pick a different one.
  first.Restart();
  EXPECT_EQ(AnswerBody(RawHttpGet(first.ListeningPort(), "/who")).substr(0, 6), "first|");
}

}  // namespace
}  // namespace LURNA
