#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace LURNA::test {

// One accepted connection of a ScriptedPeer, driven by the test's script on
// the peer's thread. Every wait also ends when the peer is stopped.
class PeerConnection {
 public:
  using Recorder = std::function<void(const std::string& head)>;
  PeerConnection(int fd, int stop_fd, Recorder recorder) : fd_(fd), stop_fd_(stop_fd), recorder_(std::move(recorder)) {}

  // Reads up to the blank line that ends the request head and returns the
  // head; "" when the client went away first.
  std::string ReadHead();
  // Reads until `count` body bytes arrived or the client stopped sending.
  std::string ReadBody(size_t count);
  // Writes all of `text`; false when the client is gone.
  bool Send(const std::string& text);
  // Reads nothing more and waits until the client hangs up or the peer is
  // stopped: a peer that stalls.
  void Stall();

 private:
  // Waits for `events` on the connection; false when stopped.
  bool WaitFor(short events);

  int fd_;
  int stop_fd_;
  Recorder recorder_;
  std::string pending_;  // bytes read past the head
};

// A tiny HTTP peer on 127.0.0.1 for what a real server will not do: it
// accepts connections one after another and runs `script` on each, on a
// thread of its own. The destructor stops every wait and joins the thread.
class ScriptedPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  explicit ScriptedPeer(Script script);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // The S3 host setting that reaches this peer.
  [[nodiscard]] std::string Host() const { return "s3.localhost:" + std::to_string(port_); }
  // The request heads read so far, oldest first.
  [[nodiscard]] std::vector<std::string> Requests() const;

 private:
  void Serve();

  Script script_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
};

// The value of header `name` in a request head ("" when absent).
[[nodiscard]] std::string HeadHeader(const std::string& head, const std::string& name);

// Reads a request head and, when the client waits for leave to send its
// body, gives it at once.
std::string ReadHeadContinuing(PeerConnection& connection);

}  // namespace LURNA::test
