/*
 * Speaks HTTP to a server as raw bytes, which leaves the caller to choose where a request is split
 * and whether the sending side closes early. The public calls prepare a socket address and hand it
 * to one blocking exchange, which connects, sends the pieces in order and collects the answer
 * until the server closes or time runs out. Every exchange opens and closes its own socket, so
 * calls share no state.
 */
#include "support/raw_http_client.h"

#include "support/loopback_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace LURNA::test {

namespace {

std::string Exchange(const sockaddr_storage& address, socklen_t length, const std::vector<std::string>& pieces,
                     std::chrono::milliseconds pause, bool close_after_send, std::chrono::milliseconds timeout) {
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return "";
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
    size_t sent = 0;
    while (sent < pieces[i].size()) {
      // MSG_NOSIGNAL makes a write to a closed connection fail here instead of raising SIGPIPE,
      // which would end the test process. send may take fewer bytes than offered, so the loop goes
      // on from `sent`.
      const ssize_t n = ::send(fd, pieces[i].data() + sent, pieces[i].size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  if (close_after_send) ::shutdown(fd, SHUT_WR);

  std::string answer;
  // The time limit starts after the last piece, so the pauses between pieces do not use it up.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as no limit at all, so a passed deadline must leave the loop
    // before it.
    if (left.count() <= 0) break;
    pollfd poll_fd{fd, POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace

std::string RawHttpExchange(int port, const std::vector<std::string>& pieces, std::chrono::milliseconds pause,
                            bool close_after_send, std::chrono::milliseconds timeout) {
  sockaddr_storage storage{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<uint16_t>(port));
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return Exchange(storage, sizeof v4, pieces, pause, close_after_send, timeout);
}

std::string RawHttpExchangeAt(const std::string& address, int port, const std::vector<std::string>& pieces) {
  sockaddr_storage storage{};
  const socklen_t length = SocketAddressOf(address, port, storage);
  if (length == 0) return "";
  return Exchange(storage, length, pieces, std::chrono::milliseconds(0), false, std::chrono::seconds(10));
}

std::string RawHttpGet(int port, const std::string& target, const std::string& extra_headers) {
  return RawHttpExchange(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n"});
}

std::string AnswerBody(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  // The 4 skips the "\r\n\r\n" itself; an answer cut off within its headers gives "".
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

}  // namespace LURNA::test
