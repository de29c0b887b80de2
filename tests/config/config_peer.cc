// A second process for the settings-store tests. It opens the store named by
// its options, runs its commands in order, prints one line per result and
// leaves the store (unless a command ends it first).
//
//   config_peer --prefix P --queue Q [--lock-timeout MS] [--interval MS]
//               [--log FILE] COMMAND...
//
// Commands: set K V | del K | get K | listen | await N MS (until N changes
// have come) | unlisten | lock-settings | unlock-settings | sleep MS |
// touch FILE | wait-file FILE | exit (at once, no leaving) | crash (SIGKILL)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config_manager_impl.h"
#include "foundation/log_stream.h"
#include "foundation/logger.h"

namespace {

using LURNA::ConfigEntries;
using LURNA::ConfigManagerImpl;

// The callback and the await command may run on different threads, so the mutex guards the count
// they share.
class PrintingListener : public LURNA::ConfigChangeListener {
 public:
  void OnConfigChanged(ConfigEntries entries) override {
    // Held while printing, so once WaitFor returns, the lines of all the entries it counted have
    // been written and flushed.
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries) {
      // The change goes out as a number: a set prints 1, and a delete prints 2 with an empty
      // value, which leaves two spaces in a row.
      std::cout << "entry " << entry->key << " " << entry->value << " " << entry->change << std::endl;
      ++received_;
    }
    cv_.notify_all();
  }
  // The count is a total since the start, not since the last await: "await 1" followed by "await
  // 2" waits for one more change. Returns at once if the total is already reached, and false on
  // timeout.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return received_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t received_ = 0;
};

int Usage() {
  std::cerr << "usage: config_peer --prefix P --queue Q [--lock-timeout MS] [--interval MS] [--log FILE] "
               "COMMAND...\n";
  // Becomes the exit code, distinct from the 1 of a failed Init.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  LURNA::ConfigOptions options = LURNA::GetGlobalConfigOptions("");
  ConfigManagerImpl& store = ConfigManagerImpl::Instance();
  std::unique_ptr<LURNA::FileLogStream> log;
  size_t i = 0;
  // Options come in pairs. The loop stops at the first argument without "--", leaving i on the
  // first command. A final option with no value also stops it and is then rejected as an unknown
  // command.
  for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
    const std::string& value = args[i + 1];
    if (args[i] == "--prefix") {
      options.shared_memory_prefix = value;
    } else if (args[i] == "--queue") {
      options.queue_id = value;
    } else if (args[i] == "--lock-timeout") {
      store.SetLockTimeoutForTest(std::chrono::milliseconds(std::stoi(value)));
    } else if (args[i] == "--interval") {
      store.SetNotificationIntervalForTest(std::stoi(value));
    } else if (args[i] == "--log") {
      log = std::make_unique<LURNA::FileLogStream>(value);
      LURNA::Logger::Instance().SetLevel(LURNA::TRACE);
      LURNA::Logger::Instance().SetStream(log.get());
    } else {
      return Usage();
    }
  }
  if (!store.Init(options)) {
    std::cout << "init failed" << std::endl;
    return 1;
  }
  // Declared outside the loop so that its count runs on across commands and it is still alive
  // during Shutdown.
  PrintingListener listener;
  // Reads past the end give an empty string, so a closing "get" asks for the key "".
  auto next = [&]() -> std::string { return i < args.size() ? args[i++] : std::string(); };
  while (i < args.size()) {
    const std::string command = next();
    if (command == "set") {
      std::string key = next();
      std::string value = next();
      std::cout << "set " << key << " " << store.SetValue(key, value) << std::endl;
    } else if (command == "del") {
      std::string key = next();
      std::cout << "del " << key << " " << store.DeleteValue(key) << std::endl;
    } else if (command == "get") {
      std::string key = next();
      std::string value;
      if (store.GetValue(key, value)) {
        std::cout << "get " << key << "=" << value << std::endl;
      } else {
        std::cout << "get " << key << " missing" << std::endl;
      }
    } else if (command == "listen") {
      std::cout << "listen " << store.AddListener(&listener) << std::endl;
    } else if (command == "await") {
      // Read in separate statements because the evaluation order of call arguments is not fixed.
      size_t count = std::stoul(next());
      int ms = std::stoi(next());
      // A timeout does not end the run; its line shows up when a test compares the output.
      if (!listener.WaitFor(count, std::chrono::milliseconds(ms))) std::cout << "await timed out" << std::endl;
    } else if (command == "unlisten") {
      std::cout << "unlisten " << store.RemoveListener(&listener) << std::endl;
    } else if (command == "lock-settings") {
      store.LockMutex(1);
      std::cout << "locked" << std::endl;
    } else if (command == "unlock-settings") {
      store.UnlockMutex(1);
      std::cout << "unlocked" << std::endl;
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(next())));
    } else if (command == "touch") {
      std::ofstream(next()) << "";
    } else if (command == "wait-file") {
      std::string path = next();
      while (!std::filesystem::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (command == "exit") {
      // _exit skips Shutdown and the destructors, so a lock taken by lock-settings stays held. It
      // does not flush streams either.
      std::cout.flush();
      ::_exit(0);
    } else if (command == "crash") {
      std::cout.flush();
      ::kill(::getpid(), SIGKILL);
    } else {
      return Usage();
    }
  }
  // Shutdown comes first so that its messages still reach the log file. The logger holds only a
  // raw pointer, so it must let go before log is destroyed.
  store.Shutdown();
  LURNA::Logger::Instance().SetStream(nullptr);
  return 0;
}
