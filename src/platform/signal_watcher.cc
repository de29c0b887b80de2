/*
 * Turns blocked signals into ordinary calls on one thread. The constructor blocks them, opens a
 * signalfd and starts the thread, which polls that descriptor beside an eventfd; the destructor
 * writes to the eventfd to end the loop. Fatal signals go another way, through process-wide
 * handlers that exit at once.
 */
#include "platform/signal_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/thread_name.h"

namespace LURNA::platform {

SignalWatcher::SignalWatcher(std::initializer_list<int> signals, Handler handler) : handler_(std::move(handler)) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return;
  // Blocking comes before the signalfd: an unblocked signal would take its usual action instead of
  // waiting to be read.
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  thread_ = std::thread([this] {
    SetCurrentThreadName("signals");
    Loop();
  });
}

SignalWatcher::~SignalWatcher() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  // Closed only after the join, since Loop uses both descriptors until it returns.
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void SignalWatcher::Loop() {
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the signals, so once shutdown is seen, those still pending are not handed
    // over.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    // Drains what is pending; the descriptor is non-blocking, so the last read fails instead of
    // hanging the loop.
    while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      try {
        handler_(static_cast<int>(info.ssi_signo));
      } catch (...) {
        // A handler's failure must not end signal delivery.
      }
    }
  }
}

namespace {

extern "C" void ExitOnFatalSignal(int signal_number) { ::_exit(signal_number == SIGABRT ? 2 : 1); }

}  // namespace

void InstallFatalSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = ExitOnFatalSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGABRT, &action, nullptr);
  ::sigaction(SIGSEGV, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace LURNA::platform
