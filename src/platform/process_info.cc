#include "platform/process_info.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

std::vector<std::string> ListProcessImageNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || !std::all_of(entry.begin(), entry.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    std::error_code link_error;
    std::string target = std::filesystem::read_symlink(it->path() / "exe", link_error).string();
    if (link_error || target.empty()) continue;
    // The kernel marks an executable replaced or removed since the start.
    static constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    names.push_back(target.substr(target.rfind('/') + 1));
  }
  return names;
}

}  // namespace LURNA::platform
