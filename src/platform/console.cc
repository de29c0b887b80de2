#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

namespace LURNA::platform {

bool DetachFromConsole() {
  // Fails harmlessly when we already lead a session (started by the launcher).
  (void)::setsid();
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  bool ok = in >= 0 && out >= 0 && ::dup2(in, STDIN_FILENO) >= 0 && ::dup2(out, STDOUT_FILENO) >= 0 &&
            ::dup2(out, STDERR_FILENO) >= 0;
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

}  // namespace LURNA::platform
