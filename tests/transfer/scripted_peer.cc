/*
 * Runs a scripted HTTP peer on a loopback port. The constructor opens the port and starts a
 * thread, where Serve accepts one connection at a time and hands it to the script. The poll calls
 * watch a stop pipe beside their socket, so the destructor can end them with a single byte.
 * Request heads are recorded under the mutex on the peer's thread, and Requests copies them out
 * for the test's thread.
 */
#include "transfer/scripted_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace LURNA::test {

bool PeerConnection::WaitFor(short events) {
  pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // Stop is tested before the connection, so a stopped peer gives up even when the client still
    // has data waiting.
    if (n < 0 || fds[1].revents != 0) return false;
    // Hang-ups and errors land here too, because poll reports them unasked. The recv or send that
    // follows then finds out what happened.
    if (fds[0].revents != 0) return true;
  }
}

std::string PeerConnection::ReadHead() {
  char buffer[4096];
  for (;;) {
    // The search covers everything pending, because the blank line may arrive split over two recv
    // calls. Bytes after it stay in pending_ for ReadBody.
    size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      recorder_(head);
      return head;
    }
    if (!WaitFor(POLLIN)) return {};
    ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (got <= 0) return {};
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

std::string PeerConnection::ReadBody(size_t count) {
  char buffer[65536];
  while (pending_.size() < count) {
    if (!WaitFor(POLLIN)) break;
    ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    pending_.append(buffer, static_cast<size_t>(got));
  }
  // Shorter than count when the client stopped early. Bytes beyond count stay pending for the next
  // head.
  std::string body = pending_.substr(0, std::min(count, pending_.size()));
  pending_.erase(0, body.size());
  return body;
}

bool PeerConnection::Send(const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    if (!WaitFor(POLLOUT)) return false;
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // end the test process.
    ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// POLLRDHUP ignores unread data, whereas POLLIN would return as soon as the client sent part of
// its body.
void PeerConnection::Stall() { WaitFor(POLLRDHUP); }

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, and getsockname reads it back for port_.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  // Started last, since Serve needs the listening socket and the pipe. By now mutex_ and requests_
  // exist as well, although they are declared after thread_.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  // Nobody reads this byte, so the pipe stays readable: it ends the script's current wait, its
  // later ones and then the poll in Serve.
  char byte = 0;
  (void)::write(stop_pipe_[1], &byte, 1);
  // The descriptors are closed only after the join, so the thread cannot poll a closed or reused
  // one.
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::vector<std::string> ScriptedPeer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedPeer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    PeerConnection connection(fd, stop_pipe_[0], [this](const std::string& head) {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
    });
    // Runs on this thread, so a further client waits in the listen backlog until the script
    // returns.
    script_(connection);
    ::close(fd);
  }
}

std::string HeadHeader(const std::string& head, const std::string& name) {
  // The leading line break keeps "Expect" from matching the tail of a longer header name. The
  // match is case-sensitive and needs exactly one space after the colon.
  const std::string needle = "\r\n" + name + ": ";
  size_t at = head.find(needle);
  if (at == std::string::npos) return {};
  at += needle.size();
  return head.substr(at, head.find("\r\n", at) - at);
}

std::string ReadHeadContinuing(PeerConnection& connection) {
  std::string head = connection.ReadHead();
  if (HeadHeader(head, "Expect") == "100-continue") connection.Send("HTTP/1.1 100 Continue\r\n\r\n");
  return head;
}

}  // namespace LURNA::test
