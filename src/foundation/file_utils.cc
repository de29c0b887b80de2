/*
 * Answers questions about paths and creates, renames, reads and removes files, mostly through the
 * error_code forms of std::filesystem, so that a failure becomes a log line and a plain return
 * value. IsSubPath and IsSamePath share Equivalent, which compares file-system objects, not
 * spellings. RemoveDirectoryFiles picks entries by the ends of their names,
 * SafeRemoveFilesInDirectory by a regex. No state is kept between calls.
 */
#include "foundation/file_utils.h"

#include <boost/regex.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

void LogFsError(const char* name, const std::error_code& ec, const std::string& path) {
  LU_LOG(ERROR, "[%s] filesystem_error: %s: \"%s\"", name, LogEscape(ec.message()).c_str(), LogEscape(path).c_str());
}

// Object identity of two paths; an error only when neither exists.
bool Equivalent(const fs::path& a, const fs::path& b, std::error_code& ec) {
  ec.clear();
  std::error_code ea, eb;
  bool a_exists = fs::exists(a, ea);
  bool b_exists = fs::exists(b, eb);
  if (ea) {
    ec = ea;
    return false;
  }
  if (eb) {
    ec = eb;
    return false;
  }
  if (!a_exists && !b_exists) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  // With one path missing the answer is a plain false; fs::equivalent could report an error
  // instead.
  if (!a_exists || !b_exists) return false;
  return fs::equivalent(a, b, ec);
}

}  // namespace

bool Exists(const std::string& path) {
  std::error_code ec;
  bool result = fs::exists(path, ec);
  if (ec) LogFsError("LURNA::Exists", ec, path);
  return result;
}

bool IsRegular(const std::string& path) {
  std::error_code ec;
  bool result = fs::is_regular_file(path, ec);
  // is_regular_file may set ec for a missing path, which is an ordinary "no" and stays out of the
  // log.
  if (ec && ec != std::errc::no_such_file_or_directory) LogFsError("LURNA::IsRegular", ec, path);
  return result && !ec;
}

bool IsValidDirectory(const std::string& path) {
  std::error_code ec;
  bool result = fs::is_directory(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) LogFsError("LURNA::IsValidDirectory", ec, path);
  return result && !ec;
}

bool IsValidFile(const std::string& path) {
  std::error_code ec;
  bool result = fs::is_regular_file(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) LogFsError("LURNA::IsValidFile", ec, path);
  return result && !ec;
}

bool IsValidPath(const std::string& path) { return IsValidDirectory(path) || IsValidFile(path); }

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    LogFsError("LURNA::FileSize", ec, path);
    return -1;
  }
  return static_cast<int64_t>(size);
}

int64_t LastWriteTime(const std::string& path) {
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);
  if (ec) {
    LogFsError("LURNA::LastWriteTime", ec, path);
    return 0;
  }
  // The file clock's epoch need not be 1970, so the time is converted to the system clock before
  // its seconds are counted.
  auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

bool IsSubPath(const std::string& path, const std::string& parent) {
  // "a/", "a/." and "a/b/.." all name "a", which is not its own ancestor.
  fs::path current = fs::path(path).lexically_normal();
  // Normalising leaves "a/" with an empty file name; without this step its first parent would be
  // "a" itself, and the path would count as its own ancestor.
  if (!current.has_filename() && current.has_relative_path()) current = current.parent_path();
  const fs::path target(parent);
  // "/a/b/c" tries "/a/b", "/a" and "/", which is its own parent and ends the walk. A relative
  // "a/b" ends after "a", so the working directory is not tried.
  while (current.has_parent_path() && current.parent_path() != current) {
    current = current.parent_path();
    std::error_code ec;
    bool same = Equivalent(current, target, ec);
    // A missing ancestor is no error while `parent` exists, so a path not yet created can be
    // tested; with both missing the walk ends here.
    if (ec) {
      LogFsError("LURNA::IsSubPath", ec, path);
      return false;
    }
    if (same) return true;
  }
  return false;
}

bool IsParentPath(const std::string& parent, const std::string& path) { return IsSubPath(path, parent); }

bool IsSamePath(const std::string& a, const std::string& b) {
  std::error_code ec;
  bool same = Equivalent(a, b, ec);
  if (ec) throw fs::filesystem_error("IsSamePath", a, b, ec);
  return same;
}

bool CheckCreateDirectory(const std::string& path) {
  std::error_code ec = platform::MakeOwnerOnlyDirectory(path);
  if (ec) {
    LogFsError("LURNA::CheckCreateDirectory", ec, path);
    return false;
  }
  return true;
}

bool Remove(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) {
    LogFsError("LURNA::Remove", ec, path);
    return false;
  }
  return true;
}

bool Rename(const std::string& from, const std::string& to) {
  std::error_code ec = platform::RenameNoReplace(from, to);
  if (ec) {
    LogFsError("LURNA::Rename", ec, from + "\" -> \"" + to);
    return false;
  }
  return true;
}

void RemoveDirectoryFiles(const std::string& folder, const std::string& prefix, const std::string& suffix,
                          bool recursive) {
  LU_LOG(WARN, "[LuUtils] RemoveDirectoryFiles: Not support unicode");
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    LogFsError("LURNA::RemoveDirectoryFiles", ec, folder);
    return;
  }
  // A failed increment sets ec and turns `it` into the end iterator, so the loop stops and the
  // error is logged after it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    // Never follow a link into another tree.
    bool is_dir = entry.is_directory(entry_ec) && !entry.is_symlink(entry_ec);
    // A sub-folder entered here is kept even if its own name matches. Without `recursive` it is
    // judged by name like a file, and fs::remove takes it only when empty.
    if (recursive && is_dir) {
      RemoveDirectoryFiles(entry.path().string(), prefix, suffix, recursive);
      continue;
    }
    const std::string name = entry.path().filename().string();
    // Either end is enough: with "tmp_" and ".part", both "tmp_1" and "a.part" go. The size check
    // keeps the subtraction from wrapping for a name shorter than the suffix, where compare would
    // throw.
    bool qualifies = (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0) ||
                     (!suffix.empty() && name.size() >= suffix.size() &&
                      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
    if (!qualifies) continue;
    fs::remove(entry.path(), entry_ec);
    if (entry_ec) LogFsError("LURNA::RemoveDirectoryFiles", entry_ec, entry.path().string());
  }
  if (ec) LogFsError("LURNA::RemoveDirectoryFiles", ec, folder);
}

namespace {

void RemoveMatchingFiles(const fs::path& folder, const boost::regex& expression) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    // Describes a link itself, not its target, so a link is neither folder nor regular file here:
    // not entered, not removed.
    fs::file_status status = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (fs::is_directory(status)) {
      RemoveMatchingFiles(it->path(), expression);
    } else if (fs::is_regular_file(status) && boost::regex_match(it->path().filename().string(), expression)) {
      fs::remove(it->path(), entry_ec);
    }
  }
}

}  // namespace

bool SafeRemoveFilesInDirectory(const std::string& folder, const std::string& pattern) {
  if (!IsValidDirectory(folder)) return false;
  try {
    // Compiled before the walk, so a malformed pattern throws before a file is touched. The whole
    // name must match: "log" spares "app.log".
    boost::regex expression(pattern, boost::regex::perl);
    RemoveMatchingFiles(folder, expression);
    return true;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "SafeRemoveFilesInDirectory(dir:'%s', pattern:'%s') error: %s!", LogEscape(folder).c_str(),
           LogEscape(pattern).c_str(), LogEscape(e.what()).c_str());
    return false;
  }
}

bool SafeRemoveDirectory(const std::string& folder) {
  if (!IsValidDirectory(folder)) return false;
  std::error_code ec;
  bool empty = fs::is_empty(folder, ec);
  if (ec) {
    LU_LOG(ERROR, "SafeRemoveDirectory('%s') error: %s", LogEscape(folder).c_str(), LogEscape(ec.message()).c_str());
    return false;
  }
  if (!empty) LU_LOG(ERROR, "directory '%s' is not empty! can't delete it!", LogEscape(folder).c_str());
  return true;
}

bool ReadFileToString(const std::string& path, std::string& out) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file) return false;
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  std::string text;
  if (!ec && size > 0) {
    text.assign(static_cast<size_t>(size), '\0');
    file.read(text.data(), static_cast<std::streamsize>(size));
    // The file may have shrunk since its size was taken; the zero bytes that read did not fill are
    // cut off.
    text.resize(static_cast<size_t>(file.gcount()));
  }
  size_t zero = text.find('\0');
  // Bytes 'a', 'b', 0, 'c' give "ab".
  if (zero != std::string::npos) text.resize(zero);
  out = std::move(text);
  return true;
}

std::string GetFileExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot in a folder name does not count: "/a.b/c" has its dot at 2 and its name at 5, so the
  // result is empty. "x.tar.gz" gives ".gz", and ".profile" is returned whole.
  if (dot == std::string::npos || dot < name_start) return {};
  return path.substr(dot);
}

}  // namespace LURNA
