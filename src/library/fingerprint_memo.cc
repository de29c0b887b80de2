#include "library/fingerprint_memo.h"

#include <sys/stat.h>

#include <utility>

#include "platform/regular_file.h"

namespace LURNA {

void FingerprintMemo::Put(const std::string& path, FileFacts facts) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = facts_.insert_or_assign(path, std::move(facts));
  if (inserted) order_.push_back(path);
  // The order may still name paths taken since: they are skipped here.
  while (facts_.size() > capacity_ && !order_.empty()) {
    facts_.erase(order_.front());
    order_.pop_front();
  }
  // Taken paths leave their names behind; they go once they outnumber the facts.
  if (order_.size() > 2 * capacity_) {
    std::deque<std::string> kept;
    for (std::string& name : order_) {
      if (facts_.count(name) > 0) kept.push_back(std::move(name));
    }
    order_.swap(kept);
  }
}

std::optional<std::string> FingerprintMemo::Take(const std::string& path, int64_t size, int64_t write_time) {
  std::lock_guard lock(mutex_);
  auto it = facts_.find(path);
  if (it == facts_.end()) return std::nullopt;
  FileFacts facts = std::move(it->second);
  facts_.erase(it);
  if (facts.size != size || facts.write_time != write_time) return std::nullopt;
  return std::move(facts.luhash);
}

void FingerprintMemo::Clear() {
  std::lock_guard lock(mutex_);
  facts_.clear();
  order_.clear();
}

size_t FingerprintMemo::SizeForTest() const {
  std::lock_guard lock(mutex_);
  return facts_.size();
}

std::optional<FileFacts> StatFacts(const std::string& path) {
  // One look for both, so that they describe the same moment of the file.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  FileFacts facts;
  facts.size = static_cast<int64_t>(info.st_size);
  facts.write_time = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  facts.write_seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  return facts;
}

FileFacts FactsOf(const platform::RegularFile& file) {
  FileFacts facts;
  facts.size = file.size();
  facts.write_time = file.mtime_ns();
  // Whole seconds, rounded down also before 1970.
  facts.write_seconds = facts.write_time / 1'000'000'000 - (facts.write_time % 1'000'000'000 < 0 ? 1 : 0);
  return facts;
}

}  // namespace LURNA
