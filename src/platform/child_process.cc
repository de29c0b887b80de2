/*
 * Starts a program with posix_spawn and follows it by polling: Start prepares signals,
 * descriptors, arguments and environment, and Wait alternates between Reap and Drain until the
 * child has ended and its pipes are quiet. Once `status_` is set, by Reap or by Release, the pid
 * is no longer signalled or waited for, which matters because the kernel may reuse the number of a
 * reaped child. A pipe descriptor of -1 means that the stream was not captured or has been closed.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace LURNA::platform {
namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn's C structures, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Clean signal state for the child, plus optional setsid.
  void ResetSignals(bool new_session) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The actions of SIGKILL and SIGSTOP cannot be changed, so both stay out of the set to be
    // reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    // The mask and the default set take effect only through their flags; setting the attributes
    // alone changes nothing in the child.
    posix_spawnattr_setflags(&attr_, flags);
  }

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
  // Keyed by name so that a change replaces the inherited entry instead of adding a second one:
  // A=1 and B=2 with A set to 3 and B unset leave only A=3. The split is at the first '=', so
  // values may contain more of them.
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> result;
  result.reserve(vars.size());
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into `texts`, which must stay alive and unmodified until the spawn call
// returns. The final null marks the end of the array for exec.
std::vector<char*> PointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus Decode(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const ProcessOptions& options, std::string* error) {
  if (options.argv.empty()) {
    if (error) *error = "no program given";
    return nullptr;
  }
  // Starting at -1 lets the error path call CloseFd on all four ends, even when the first pipe2
  // failed and none exists.
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (options.capture_output &&
      (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    CloseFd(out_pipe[0]), CloseFd(out_pipe[1]), CloseFd(err_pipe[0]), CloseFd(err_pipe[1]);
    return nullptr;
  }

  SpawnSetup setup;
  setup.ResetSignals(options.new_session);
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    // The copy made by dup2 stays open across exec, while the original pipe ends are close-on-exec
    // and disappear from the child.
    posix_spawn_file_actions_adddup2(setup.actions(), out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(setup.actions(), err_pipe[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order they were added, so this open replaces whatever descriptor 1 was
  // given above. With capture_output also set, the output pipe then has no writer left and soon
  // reads as ended, while standard error is still captured.
  if (!options.stdout_file.empty()) {
    posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, options.stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  }
  // Added after the opens, so a relative `stdout_file` is resolved against the parent's folder,
  // not against `working_directory`.
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(setup.actions(), options.working_directory.c_str());
  }

  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = BuildEnvironment(options);
  std::vector<char*> argv = PointerArray(args);
  std::vector<char*> envp = PointerArray(env);

  pid_t pid = -1;
  auto spawn = options.search_path ? ::posix_spawnp : ::posix_spawn;
  int rc = spawn(&pid, args[0].c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
  // The parent must drop its write ends whether or not the spawn worked; as long as it held them,
  // the read ends would never report end of file.
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  if (rc != 0) {
    if (error) *error = args[0] + ": " + std::strerror(rc);
    CloseFd(out_pipe[0]);
    CloseFd(err_pipe[0]);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, out_pipe[0], err_pipe[0]));
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    // Blocks until the killed child is collected, so that no zombie remains.
    Reap(true);
  }
  CloseFd(out_fd_);
  CloseFd(err_fd_);
}

bool ChildProcess::SendSignal(int signal_number) { return !status_ && ::kill(pid_, signal_number) == 0; }

bool ChildProcess::Reap(bool block) {
  if (status_) return true;
  int status = 0;
  pid_t r;
  do {
    // With WNOHANG a child that is still running yields 0, which matches neither the retry nor the
    // pid and so ends as false.
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = Decode(status);
    return true;
  }
  return false;
}

std::optional<ExitStatus> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Checked before draining: all that the child itself wrote is in the pipes by the time its end
    // is seen, so a later drain that finds nothing means its output is complete.
    bool ended = Reap(false);
    // Once the child has ended, take what is buffered but do not wait for
    // grandchildren that may still hold the pipes.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // With 120 ms left this waits at most 50, so the end of a silent child is noticed soon. Past
    // the deadline it is 0, which makes a zero timeout still look once at the child and its pipes.
    int slice = ended ? 0 : static_cast<int>(std::clamp<long long>(left, 0, 50));
    bool got_data = Drain(slice);
    if (ended && !got_data) return status_;
    if (!ended && left <= 0) return std::nullopt;
  }
}

bool ChildProcess::Drain(int timeout_ms) {
  if (out_fd_ < 0 && err_fd_ < 0) {
    // Without pipes there is nothing to poll, and this sleep keeps the loop in Wait from spinning.
    if (timeout_ms > 0) ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return false;
  }
  // poll skips negative descriptors and leaves their revents at 0, so a closed stream needs no
  // special case.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int n = ::poll(fds, 2, timeout_ms);
  if (n <= 0) return false;
  bool got_data = false;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    int& fd = i == 0 ? out_fd_ : err_fd_;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(got));
      got_data = true;
    } else if (got == 0 || errno != EINTR) {
      // A stream at its end must be closed here, since its hang-up would otherwise make every
      // later poll return at once.
      CloseFd(fd);
    }
  }
  return got_data;
}

}  // namespace LURNA::platform
