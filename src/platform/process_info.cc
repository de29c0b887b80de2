#include "platform/process_info.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace LURNA::platform {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

bool IsProcessAlive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // A zombie still answers kill(); its state letter in /proc says it has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return true;
  char state = line[paren + 2];
  return state != 'Z' && state != 'X';
}

namespace {

// The program file name behind a /proc/<pid> folder; empty when unreadable.
std::string ImageNameIn(const std::filesystem::path& process) {
  std::error_code error;
  std::string target = std::filesystem::read_symlink(process / "exe", error).string();
  if (error || target.empty()) return "";
  // The kernel marks an executable replaced or removed since the start.
  static constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target.substr(target.rfind('/') + 1);
}

// Calls `visit` with the pid and folder of every process in /proc until it
// returns false.
template <typename Visit>
void ForEachProcess(Visit visit) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || !std::all_of(entry.begin(), entry.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    if (!visit(std::atoi(entry.c_str()), it->path())) return;
  }
}

}  // namespace

std::vector<std::string> ListProcessImageNames() {
  std::vector<std::string> names;
  ForEachProcess([&](int, const std::filesystem::path& process) {
    std::string name = ImageNameIn(process);
    if (!name.empty()) names.push_back(std::move(name));
    return true;
  });
  return names;
}

std::string ProcessImageName(int pid) {
  return pid > 0 ? ImageNameIn(std::filesystem::path("/proc") / std::to_string(pid)) : "";
}

std::optional<int> ProcessHoldingSocket(uint64_t socket_inode) {
  if (socket_inode == 0) return std::nullopt;
  const std::string wanted = "socket:[" + std::to_string(socket_inode) + "]";
  std::optional<int> holder;
  ForEachProcess([&](int pid, const std::filesystem::path& process) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(process / "fd", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_error;
      if (std::filesystem::read_symlink(it->path(), link_error).native() == wanted && !link_error) {
        holder = pid;
        return false;
      }
    }
    return true;
  });
  return holder;
}

}  // namespace LURNA::platform
