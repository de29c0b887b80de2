#pragma once

#include <string>

namespace LURNA {

// The client side of `lusyncd stop` and `lusyncd status`: one command sent
// to the daemon's local service, but only once the kernel has said that the
// program which accepted the connection runs as this user. Another user's
// program on the port gets no byte. Without a usable answer, a program of
// this user that listens on the port is named: no daemon could start there.
//
// Thread-safe (each call uses its own connection and transfer handle).

struct DaemonCommandResult {
  enum class Outcome {
    kAnswered,       // HTTP 200: `body` holds the answer
    kNotRunning,     // no connection, or no usable answer and no listener
    kOtherProgram,   // no usable answer from this user's listener `holder_pid`
    kOtherUser,      // the listener is `owner`'s, not ours: nothing was sent
    kOwnerUnknown,   // the listener's user could not be told: nothing was sent
    kRefused,        // the daemon answered 403
  };
  Outcome outcome = Outcome::kNotRunning;
  std::string body;
  unsigned owner = 0;
  int holder_pid = 0;       // 0: the holding process could not be found
  std::string holder_name;  // its program file name, when readable
};

// Sends GET /lurna/lusync/<command> to the daemon on loopback `port`
// (localhost: 127.0.0.1 or ::1), within about `timeout_ms`.
[[nodiscard]] DaemonCommandResult SendDaemonCommand(int port, const std::string& command, int timeout_ms);

// The text `lusyncd` prints for `result` and where: answers on standard
// output, everything else on standard error. Ends with a line break.
struct DaemonCommandMessage {
  bool to_standard_output = false;
  std::string text;
};
[[nodiscard]] DaemonCommandMessage DescribeDaemonCommandResult(const DaemonCommandResult& result, int port);

}  // namespace LURNA
