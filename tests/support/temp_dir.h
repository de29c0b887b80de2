#pragma once

#include <optional>
#include <string>

namespace LURNA::test {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // path() + "/" + relative
  [[nodiscard]] std::string Join(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes `content` to path()/relative, creating parent folders.
  std::string WriteFile(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the lifetime
// of the object and restores the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Reads a whole file; "" when it cannot be read.
[[nodiscard]] std::string ReadFile(const std::string& path);

// The path of a program built beside lusyncd.
[[nodiscard]] std::string BinPath(const std::string& program);

}  // namespace LURNA::test
