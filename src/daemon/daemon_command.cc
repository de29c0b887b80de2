#include "daemon/daemon_command.h"

#include <chrono>
#include <optional>
#include <thread>

#include "LuNetwork/curl_handle.h"
#include "foundation/log_escape.h"
#include "platform/process_info.h"
#include "platform/socket_owner.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// The kernel names the accepting socket's user once the server has taken
// the connection from its queue; a busy daemon may take a moment.
constexpr auto kAcceptWait = 2s;
constexpr auto kAcceptPoll = 10ms;
constexpr size_t kMaxAnswerBytes = 1 << 20;

// What the check of the connection found, before the request went out.
struct OwnerCheck {
  bool checked = false;
  std::optional<unsigned> owner;
};

// Runs once the connection is made and before the request is sent: only a
// server of this user gets it.
int CheckServerOwner(void* user, char* server_ip, char* local_ip, int server_port, int local_port) {
  auto* check = static_cast<OwnerCheck*>(user);
  check->checked = true;
  const platform::TcpEndpoint server{server_ip, server_port};
  const platform::TcpEndpoint client{local_ip, local_port};
  const auto deadline = std::chrono::steady_clock::now() + kAcceptWait;
  // The server's end: its own address is our peer, its other end is us.
  while (!(check->owner = platform::TcpSocketOwner(server, client)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kAcceptPoll);
  }
  return check->owner == platform::EffectiveUserId() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t length = size * count;
  if (body->size() + length > kMaxAnswerBytes) return 0;
  body->append(data, length);
  return length;
}

// Which program of this user listens on `port` on loopback, when one does.
void FindPortHolder(int port, DaemonCommandResult& result) {
  const auto listeners = platform::TcpListenersOnPort(port);
  if (!listeners) return;
  for (const platform::TcpListener& listener : *listeners) {
    if (listener.uid != platform::EffectiveUserId() ||
        (!platform::ListenerServes(listener, "127.0.0.1") && !platform::ListenerServes(listener, "::1"))) {
      continue;
    }
    result.outcome = DaemonCommandResult::Outcome::kOtherProgram;
    if (const auto pid = platform::ProcessHoldingSocket(listener.inode)) {
      result.holder_pid = *pid;
      result.holder_name = platform::ProcessImageName(*pid);
      return;
    }
  }
}

}  // namespace

DaemonCommandResult SendDaemonCommand(int port, const std::string& command, int timeout_ms) {
  using Outcome = DaemonCommandResult::Outcome;
  DaemonCommandResult result;
  curl::Handle handle = curl::MakeHandle();
  if (!handle) return result;
  CURL* curl = handle.get();
  OwnerCheck check;
  std::string body;
  // localhost: 127.0.0.1 and ::1, both of which the daemon listens on.
  const std::string url = "http://localhost:" + std::to_string(port) + "/lurna/lusync/" + command;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Straight to the port: a proxy's owner says nothing about the daemon's.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, CheckServerOwner);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &check);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode code = curl_easy_perform(curl);
  if (check.checked && check.owner != platform::EffectiveUserId()) {
    result.outcome = check.owner ? Outcome::kOtherUser : Outcome::kOwnerUnknown;
    result.owner = check.owner.value_or(0);
    return result;
  }
  long status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) {
    result.outcome = Outcome::kAnswered;
    result.body = std::move(body);
  } else if (status == 403) {
    result.outcome = Outcome::kRefused;
  } else {
    FindPortHolder(port, result);
  }
  return result;
}

DaemonCommandMessage DescribeDaemonCommandResult(const DaemonCommandResult& result, int port) {
  using Outcome = DaemonCommandResult::Outcome;
  const std::string port_text = std::to_string(port);
  switch (result.outcome) {
    case Outcome::kAnswered: {
      // The service's JSON carries no line break of its own; a shell prompt
      // must not follow it on the same line.
      std::string text = result.body;
      if (text.empty() || text.back() != '\n') text += '\n';
      return {true, text};
    }
    case Outcome::kOtherProgram: {
      if (result.holder_name == "lusyncd") {
        return {false, "lusyncd (pid " + std::to_string(result.holder_pid) + ") holds port " + port_text +
                           " but gave no answer\n"};
      }
      std::string holder;
      if (result.holder_pid != 0) {
        holder = " (pid " + std::to_string(result.holder_pid) +
                 (result.holder_name.empty() ? "" : ": " + LogEscape(result.holder_name)) + ")";
      }
      return {false, "port " + port_text + " is held by another program of this user" + holder + ", not by lusyncd\n"};
    }
    case Outcome::kOtherUser:
      return {false, "port " + port_text + " is held by a program of user " + std::to_string(result.owner) +
                         ", not by lusyncd of this user\n"};
    case Outcome::kOwnerUnknown:
      return {false, "cannot tell which user's program holds port " + port_text + "; nothing was sent to it\n"};
    case Outcome::kRefused:
      return {false, "lusyncd on port " + port_text + " refused this user (it serves only the user it runs as)\n"};
    case Outcome::kNotRunning:
      break;
  }
  return {false, "lusyncd is not running!\n"};
}

}  // namespace LURNA
