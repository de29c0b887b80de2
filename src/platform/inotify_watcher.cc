/*
 * Turns raw inotify events into reports for each root that holds the path. The reader thread waits
 * in ReadLoop, gathers events with ReadBatch, translates them in HandleBatch and passes the result
 * to the handler in Deliver. Callers' threads and the reader change the same tables under mutex_:
 * two maps tie watch descriptors to directories in both directions, roots_ decides who hears of a
 * path, and missing_ holds directories refused at the watch limit. The lock is released before
 * directories are listed, so the tables may change between steps. Start must succeed before
 * AddRoot, and Stop is final.
 */
#include "platform/inotify_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/thread_name.h"

namespace fs = std::filesystem;

namespace LURNA::platform {
namespace {

// IN_ONLYDIR with IN_DONT_FOLLOW makes the call fail when a file or link has taken the directory's
// place since it was listed. IN_EXCL_UNLINK silences files that are unlinked but still open.
constexpr uint32_t kDirMask =
    IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A root also hears of itself going away (IN_UNMOUNT and IN_IGNORED come
// for every watch).
constexpr uint32_t kRootMask = IN_DELETE_SELF | IN_MOVE_SELF;
// How long a lone IN_MOVED_FROM waits for its IN_MOVED_TO before it counts
// as a move out of the tree; the kernel queues the pair back to back.
constexpr int kMovePairWaitMs = 10;
// A soft bound: ReadBatch tests it between reads, so a batch may exceed it by what one buffer
// holds.
constexpr size_t kMaxBatch = 4096;

std::string StripTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An event about the watched directory itself has no name, and its path is the directory's.
  if (name.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The part of `path` below `key`, or nullopt-like false when outside.
bool RelativeTo(const std::string& key, const std::string& path, std::string& rest) {
  // The root directory already ends in the slash that the general test looks for after the key:
  // "/" and "/a" leave "a".
  if (key == "/") {
    if (path.size() < 2 || path[0] != '/') return false;
    rest = path.substr(1);
    return true;
  }
  // The slash after the key keeps "/a/bc" from counting as below "/a/b", while "/a/b/c" leaves
  // "c". The key itself is not below itself.
  if (path.size() <= key.size() + 1 || path.compare(0, key.size(), key) != 0 || path[key.size()] != '/') return false;
  rest = path.substr(key.size() + 1);
  return true;
}

bool IsAtOrBelow(const std::string& key, const std::string& path) {
  std::string rest;
  return path == key || RelativeTo(key, path, rest);
}

}  // namespace

// A copy of one kernel event, as the read buffer is reused before the batch is handled. The cookie
// ties the two halves of a move together.
struct InotifyWatcher::RawEvent {
  int wd;
  uint32_t mask;
  uint32_t cookie;
  std::string name;
};

InotifyWatcher::InotifyWatcher(Handler handler) : handler_(std::move(handler)) {}

InotifyWatcher::~InotifyWatcher() {
  // The reader must have ended before the descriptors it polls are closed.
  Stop();
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

std::error_code InotifyWatcher::Start() {
  if (started_.load() || stopped_.load()) return std::make_error_code(std::errc::invalid_argument);
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return {errno, std::generic_category()};
  // Lets Stop end a poll that has no timeout.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    std::error_code ec(errno, std::generic_category());
    close(inotify_fd_);
    inotify_fd_ = -1;
    return ec;
  }
  try {
    reader_ = std::thread([this] {
      SetCurrentThreadName("watcher");
      ReadLoop();
    });
  } catch (const std::system_error& e) {
    return e.code();
  }
  started_.store(true);
  return {};
}

void InotifyWatcher::Stop() {
  // Set before the wake-up, so that the reader finds it when poll returns; a reader busy with a
  // batch sees it at its next check.
  stopped_.store(true);
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    ssize_t written = write(wake_fd_, &one, sizeof one);
    (void)written;  // a full counter wakes the reader as well
  }
  // Not joinable when no reader was started or it was joined already, so Stop may be repeated. A
  // thread cannot join itself.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

int InotifyWatcher::AddRoot(const std::string& root, bool recursive) {
  if (!started_.load() || stopped_.load()) return -EINVAL;
  // A root given through a link is watched where it leads and reported under
  // the path given; links below it are never followed.
  std::error_code ec;
  const fs::path real = fs::canonical(root, ec);
  if (ec) return ec.value() > 0 ? -ec.value() : -ENOENT;
  std::string key = StripTrailingSlash(real.string());
  struct stat st {};
  if (::stat(key.c_str(), &st) != 0) return -errno;
  int id;
  {
    std::lock_guard lock(mutex_);
    id = next_root_id_++;
    // Entered before the first watch is set: WatchOne gives the root mask only to keys found here,
    // and early events already find their root.
    roots_[id] = Root{root, key, recursive, false, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  int err = recursive ? WatchTree(key, false, nullptr) : WatchOne(key);
  if (err == ENOSPC) {
    // Watched in part: what the limit left out waits for RetryMissing.
    if (!recursive) {
      // WatchOne leaves it to its caller to remember the directory; WatchTree has already done so
      // for a recursive root.
      std::lock_guard lock(mutex_);
      missing_.insert(key);
    }
    return id;
  }
  if (err != 0) {
    {
      std::lock_guard lock(mutex_);
      roots_.erase(id);
    }
    // The root is out of roots_ by now, so only directories that another root holds stay watched.
    UnwatchTree(key, true);
    return -err;
  }
  return id;
}

void InotifyWatcher::RemoveRoot(int root_id) {
  std::string key;
  {
    std::lock_guard lock(mutex_);
    auto it = roots_.find(root_id);
    if (it == roots_.end()) return;
    key = it->second.key;
    roots_.erase(it);
    for (auto m = missing_.lower_bound(key); m != missing_.end();) {
      if (!IsAtOrBelow(key, *m)) {
        // A sibling such as "/a/b-2" sorts between "/a/b" and "/a/b/c", because '-' comes before
        // '/'. Stopping there would leave entries of the removed root behind.
        if (m->compare(0, key.size(), key) == 0) {
          ++m;
          continue;
        }
        break;
      }
      m = IsCoveredLocked(*m) ? std::next(m) : missing_.erase(m);
    }
  }
  UnwatchTree(key, true);
}

bool InotifyWatcher::IsRootCurrent(int root_id) const {
  Root root;
  {
    std::lock_guard lock(mutex_);
    auto it = roots_.find(root_id);
    if (it == roots_.end() || it->second.gone) return false;
    // Copied, so that the stat below, which may be slow, runs without the lock.
    root = it->second;
  }
  struct stat st {};
  // Looks up the path as given, so a link that now leads to another directory counts as a change
  // too.
  return ::stat(root.path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == root.device &&
         static_cast<uint64_t>(st.st_ino) == root.inode;
}

size_t InotifyWatcher::MissingCount(int root_id) const {
  std::lock_guard lock(mutex_);
  auto it = roots_.find(root_id);
  if (it == roots_.end()) return 0;
  const Root& root = it->second;
  size_t count = 0;
  for (const std::string& dir : missing_) {
    // A directory inside two overlapping recursive roots counts for both.
    if (dir == root.key || (root.recursive && IsAtOrBelow(root.key, dir))) ++count;
  }
  return count;
}

void InotifyWatcher::RetryMissing(int root_id, std::vector<std::string>& watched) {
  Root root;
  std::vector<std::string> dirs;
  {
    std::lock_guard lock(mutex_);
    auto it = roots_.find(root_id);
    if (it == roots_.end() || it->second.gone) return;
    root = it->second;
    for (auto m = missing_.begin(); m != missing_.end();) {
      if (*m == root.key || (root.recursive && IsAtOrBelow(root.key, *m))) {
        dirs.push_back(*m);
        // Taken out before the attempts, which run without the lock; what fails at the limit is
        // entered again.
        m = missing_.erase(m);
      } else {
        ++m;
      }
    }
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string& dir = dirs[i];
    std::error_code ec;
    // symlink_status does not follow a link, so one that replaced the directory is dropped from
    // the list.
    if (stopped_.load() || !fs::is_directory(fs::symlink_status(dir, ec))) {
      if (stopped_.load()) {
        std::lock_guard lock(mutex_);
        // The current directory and those not tried yet go back, so that stopping halfway forgets
        // none of them.
        missing_.insert(dirs.begin() + static_cast<std::ptrdiff_t>(i), dirs.end());
        return;
      }
      continue;  // gone meanwhile: its deletion was reported by its watched parent
    }
    const int err = root.recursive ? WatchTree(dir, false, nullptr) : WatchOne(dir);
    bool watched_now = false;
    {
      std::lock_guard lock(mutex_);
      // The table is asked because ENOSPC may concern only something deeper. With a limit of 5 and
      // 4 watches in use, a directory with one child takes the fifth and the child goes to
      // missing_: err is ENOSPC, yet the directory is watched and must be appended.
      watched_now = wd_by_dir_.contains(dir);
      if (!watched_now && err == ENOSPC) {
        // Still at the limit: the others wait for the next try.
        missing_.insert(dirs.begin() + static_cast<std::ptrdiff_t>(i), dirs.end());
        return;
      }
    }
    if (!watched_now) continue;  // cannot be watched for another reason
    std::string rest;
    // Translates back to the path given: for a root "/l" that leads to "/data", "/data/x" becomes
    // "/l/x" and "/data" becomes "/l".
    watched.push_back(RelativeTo(root.key, dir, rest) ? JoinPath(root.path, rest) : root.path);
  }
}

size_t InotifyWatcher::WatchedDirectoryCount() const {
  std::lock_guard lock(mutex_);
  return dir_by_wd_.size();
}

void InotifyWatcher::SetWatchLimitForTest(int limit) {
  std::lock_guard lock(mutex_);
  watch_limit_ = limit;
}

void InotifyWatcher::SetTreeHookForTest(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  tree_hook_ = std::move(hook);
}

int InotifyWatcher::WatchOne(const std::string& dir) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = tree_hook_;
  }
  // Run from a copy and without the lock, so that the hook may itself call the watcher.
  if (hook) hook(dir);
  std::lock_guard lock(mutex_);
  // A directory watched already passes even at the limit, since adding it again takes no new
  // watch.
  if (watch_limit_ >= 0 && !wd_by_dir_.contains(dir) && dir_by_wd_.size() >= static_cast<size_t>(watch_limit_)) {
    return ENOSPC;
  }
  uint32_t mask = kDirMask;
  for (const auto& [id, root] : roots_) {
    // Adding a watch again replaces its mask, so the root bits are worked out anew each time.
    // Otherwise a recursive root added around an existing one would stop the inner root from
    // hearing of its own end.
    if (root.key == dir) mask |= kRootMask;
  }
  // The lock stays held until both maps know the descriptor; otherwise the reader could look up an
  // event of the new watch, find nothing and drop it.
  int wd = inotify_add_watch(inotify_fd_, dir.c_str(), mask);
  if (wd < 0) return errno;
  missing_.erase(dir);
  // One inode has one watch: a directory known under another path (a rename
  // not seen yet) now lives here.
  auto old = dir_by_wd_.find(wd);
  if (old != dir_by_wd_.end() && old->second != dir) wd_by_dir_.erase(old->second);
  dir_by_wd_[wd] = dir;
  wd_by_dir_[dir] = wd;
  return 0;
}

int InotifyWatcher::WatchTree(const std::string& dir, bool report_contents, std::vector<Report>* reports) {
  int err = WatchOne(dir);
  if (err == ENOSPC) {
    std::lock_guard lock(mutex_);
    missing_.insert(dir);
  }
  // At the limit only the top directory is remembered; what lies below is found when it is tried
  // again.
  if (err != 0) return err;
  bool left_out = false;
  // Depth first with an explicit stack: trees may be deeper than a thread's stack allows.
  std::vector<std::string> pending{dir};
  while (!pending.empty() && !stopped_.load()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    // Listed after its watch is set, not before: an entry made in between may turn up both here
    // and in the queue, but it is not missed.
    fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator() && !stopped_.load(); it.increment(ec)) {
      const std::string child = it->path().string();
      if (report_contents && reports != nullptr) ReportPath(kCreated, child, *reports);
      std::error_code sec;
      // is_directory follows links, so links must be ruled out first.
      if (!it->is_symlink(sec) && it->is_directory(sec)) {
        int child_err = WatchOne(child);
        if (child_err == ENOSPC) {
          // It and its tree wait for RetryMissing; the rest goes on, so that
          // its siblings' contents are still reported.
          std::lock_guard lock(mutex_);
          missing_.insert(child);
          left_out = true;
        }
        // A directory gone meanwhile is no failure; its deletion is queued.
        if (child_err == 0) pending.push_back(child);
      }
    }
  }
  return left_out ? ENOSPC : 0;
}

void InotifyWatcher::ReportRootGone(const std::string& dir, std::vector<Report>& reports) {
  std::lock_guard lock(mutex_);
  for (auto& [id, root] : roots_) {
    // One deletion brings both IN_DELETE_SELF and IN_IGNORED; the flag keeps the second from
    // giving another report.
    if (root.key != dir || root.gone) continue;
    root.gone = true;
    reports.push_back(Report{id, kRootGone, root.path, ""});
  }
}

void InotifyWatcher::UnwatchTree(const std::string& dir, bool keep_covered) {
  std::lock_guard lock(mutex_);
  for (auto it = wd_by_dir_.lower_bound(dir); it != wd_by_dir_.end();) {
    if (!IsAtOrBelow(dir, it->first)) {
      // Paths below dir sort right after it, except siblings like "dir 2"
      // that sort between "dir" and "dir/"; step over those.
      if (it->first.compare(0, dir.size(), dir) == 0) {
        ++it;
        continue;
      }
      break;
    }
    // Without keep_covered even directories inside a root lose their watch, as a move out of the
    // tree needs.
    if (keep_covered && IsCoveredLocked(it->first)) {
      ++it;
      continue;
    }
    // The kernel answers with IN_IGNORED, which HandleBatch skips because the descriptor is no
    // longer in the table.
    inotify_rm_watch(inotify_fd_, it->second);
    dir_by_wd_.erase(it->second);
    it = wd_by_dir_.erase(it);
  }
}

// The caller holds mutex_. A non-recursive root covers just its own directory, a recursive one
// everything below as well.
bool InotifyWatcher::IsCoveredLocked(const std::string& dir) const {
  for (const auto& [id, root] : roots_) {
    if (root.key == dir) return true;
    if (root.recursive && IsAtOrBelow(root.key, dir)) return true;
  }
  return false;
}

// The caller holds mutex_. Unlike IsCoveredLocked this leaves out the root's own directory: for a
// recursive root "/a" it is true for "/a/b" and false for "/a".
bool InotifyWatcher::WantsRecursionLocked(const std::string& dir) const {
  for (const auto& [id, root] : roots_) {
    std::string rest;
    if (root.recursive && RelativeTo(root.key, dir, rest)) return true;
  }
  return false;
}

void InotifyWatcher::ReportPath(int action, const std::string& path, std::vector<Report>& reports) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, root] : roots_) {
    std::string rest;
    if (root.gone || !RelativeTo(root.key, path, rest)) continue;
    // Another root may have deeper directories watched: a non-recursive root "/a" hears of "/a/f"
    // but not of "/a/d/f".
    if (!root.recursive && rest.find('/') != std::string::npos) continue;
    reports.push_back(Report{id, action, root.path, rest});
  }
}

void InotifyWatcher::ReadLoop() {
  std::vector<RawEvent> events;
  while (!stopped_.load()) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake counter is not read back, since a wake-up only ever ends the loop.
    if (fds[1].revents != 0 || stopped_.load()) return;
    if (fds[0].revents == 0) continue;
    events.clear();
    if (!ReadBatch(events)) return;
    // Give a trailing IN_MOVED_FROM the chance to meet its IN_MOVED_TO.
    while (!events.empty() && (events.back().mask & IN_MOVED_FROM) != 0) {
      pollfd more = {inotify_fd_, POLLIN, 0};
      if (poll(&more, 1, kMovePairWaitMs) <= 0) break;
      size_t before = events.size();
      // Waits again only if something arrived and the last event is once more half a move; without
      // growth the move counts as one out of the tree.
      if (!ReadBatch(events) || events.size() == before) break;
    }
    HandleBatch(events);
  }
}

bool InotifyWatcher::ReadBatch(std::vector<RawEvent>& events) {
  alignas(inotify_event) char buffer[64 * 1024];
  // Bounded, so that a storm of changes is delivered as it goes instead of
  // piling up here; the kernel's queue holds the rest.
  const size_t limit = events.size() + kMaxBatch;
  while (events.size() < limit) {
    ssize_t n = read(inotify_fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN means that the queue is empty, the normal end of a batch; another error ends the
      // reader.
      return errno == EAGAIN;
    }
    if (n == 0) return true;
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // The kernel pads names with zero bytes, which reading the name as a C string drops.
      events.push_back(RawEvent{event->wd, event->mask, event->cookie,
                                event->len > 0 ? std::string(event->name) : std::string()});
      // Steps by len, which includes the padding: a 16-byte header and the name "ab" padded to 16
      // put the next event 32 bytes on.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return true;
}

void InotifyWatcher::HandleBatch(std::vector<RawEvent>& events) {
  std::vector<Report> reports;
  // Looked up when the event's turn comes, so renames handled earlier in the batch are already in
  // the path. An event whose watch has left the table gives false and is dropped.
  auto path_of = [this](const RawEvent& event, std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = dir_by_wd_.find(event.wd);
    if (it == dir_by_wd_.end()) return false;
    path = JoinPath(it->second, event.name);
    return true;
  };
  auto wants_recursion = [this](const std::string& dir) {
    std::lock_guard lock(mutex_);
    return WantsRecursionLocked(dir);
  };
  auto watch_new_dir = [&](const std::string& dir) {
    if (!wants_recursion(dir)) return;
    if (WatchTree(dir, true, &reports) == ENOSPC) ReportPath(kWatchFailed, dir, reports);
  };

  for (size_t i = 0; i < events.size() && !stopped_.load(); ++i) {
    const RawEvent& event = events[i];
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      std::vector<std::pair<int, Root>> roots;
      {
        std::lock_guard lock(mutex_);
        // Copied because WatchTree takes mutex_ itself and would deadlock if called under it.
        roots.assign(roots_.begin(), roots_.end());
      }
      for (const auto& [id, root] : roots) {
        if (root.gone) continue;
        // Directories made while events were lost have no watch yet.
        if (root.recursive && WatchTree(root.key, false, nullptr) == ENOSPC) {
          reports.push_back(Report{id, kWatchFailed, root.path, ""});
        }
        reports.push_back(Report{id, kOverflow, root.path, ""});
      }
      continue;
    }
    if ((event.mask & IN_IGNORED) != 0) {
      // Not one this watcher removed (those are out of the table already):
      // the kernel ended it, the directory is gone.
      std::string dir;
      {
        std::lock_guard lock(mutex_);
        auto it = dir_by_wd_.find(event.wd);
        if (it != dir_by_wd_.end()) {
          dir = it->second;
          auto back = wd_by_dir_.find(it->second);
          // The path may belong to a newer watch already: if "/a/b" was deleted and made again,
          // the end of watch 7 must not remove the entry that now says 9.
          if (back != wd_by_dir_.end() && back->second == event.wd) wd_by_dir_.erase(back);
          dir_by_wd_.erase(it);
        }
      }
      // Reports something only when the directory is itself a root.
      if (!dir.empty()) ReportRootGone(dir, reports);
      continue;
    }
    std::string path;
    if (event.name.empty()) {
      if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) == 0 || !path_of(event, path)) continue;
      ReportRootGone(path, reports);
      if ((event.mask & IN_UNMOUNT) != 0) {
        // A file system mounted inside a tree went away: the directory under
        // it is there but unwatched until RetryMissing finds it.
        std::lock_guard lock(mutex_);
        if (WantsRecursionLocked(path)) missing_.insert(path);
      }
      continue;
    }
    if (!path_of(event, path)) continue;
    const bool is_dir = (event.mask & IN_ISDIR) != 0;

    if ((event.mask & IN_CREATE) != 0) {
      ReportPath(kCreated, path, reports);
      // Comes after the report of the directory itself, so that its creation precedes that of its
      // contents.
      if (is_dir) watch_new_dir(path);
    } else if ((event.mask & IN_DELETE) != 0) {
      ReportPath(kDeleted, path, reports);
    } else if ((event.mask & IN_CLOSE_WRITE) != 0) {
      ReportPath(kModified, path, reports);
    } else if ((event.mask & IN_MOVED_FROM) != 0) {
      std::string to;
      // The halves must be adjacent, share a cookie and lead to a known directory; otherwise the
      // move is treated as one out of the tree.
      const bool paired = i + 1 < events.size() && (events[i + 1].mask & IN_MOVED_TO) != 0 &&
                          events[i + 1].cookie == event.cookie && path_of(events[i + 1], to);
      if (!paired) {
        ReportPath(kDeleted, path, reports);
        // keep_covered is false because a root may still cover these paths, while the directories
        // behind them now live elsewhere and would be reported under a wrong name.
        if (is_dir) UnwatchTree(path, false);
        continue;
      }
      // Skips the second half, which would otherwise be reported again as a move in.
      ++i;
      // Per root: old and new name inside it are a rename, otherwise a move out or in.
      std::vector<Report> from_reports, to_reports;
      // Say "/a/x" moves to "/b/y", with roots "/a", "/b" and "/", all recursive. "/a" gets
      // kDeleted "x", "/b" gets kCreated "y", and "/" gets kRenamedOld "a/x" directly followed by
      // kRenamedNew "b/y".
      ReportPath(kRenamedOld, path, from_reports);
      ReportPath(kRenamedNew, to, to_reports);
      for (auto& from : from_reports) {
        bool both = false;
        for (const auto& dest : to_reports) both = both || dest.root_id == from.root_id;
        if (!both) from.action = kDeleted;
        reports.push_back(from);
        for (auto& dest : to_reports) {
          if (dest.root_id == from.root_id) reports.push_back(dest);
        }
      }
      for (auto& dest : to_reports) {
        bool both = false;
        for (const auto& from : from_reports) both = both || dest.root_id == from.root_id;
        if (!both) {
          dest.action = kCreated;
          reports.push_back(dest);
        }
      }
      if (is_dir) {
        {
          std::lock_guard lock(mutex_);
          std::vector<std::pair<std::string, int>> moved;
          for (auto it = wd_by_dir_.lower_bound(path); it != wd_by_dir_.end();) {
            if (IsAtOrBelow(path, it->first)) {
              // Only the front of the path changes: when "/a/d" becomes "/a/k", "/a/d/e" becomes
              // "/a/k/e". The new paths are entered after the loop, so that it does not meet them
              // while it walks the map.
              moved.emplace_back(to + it->first.substr(path.size()), it->second);
              it = wd_by_dir_.erase(it);
            } else if (it->first.compare(0, path.size(), path) == 0) {
              ++it;
            } else {
              break;
            }
          }
          for (const auto& [new_path, wd] : moved) {
            wd_by_dir_[new_path] = wd;
            dir_by_wd_[wd] = new_path;
          }
          std::vector<std::string> moved_missing;
          for (auto m = missing_.begin(); m != missing_.end();) {
            if (IsAtOrBelow(path, *m)) {
              // Directories still waiting at the limit move along, or RetryMissing would look for
              // them under the old name and forget them.
              moved_missing.push_back(to + m->substr(path.size()));
              m = missing_.erase(m);
            } else {
              ++m;
            }
          }
          missing_.insert(moved_missing.begin(), moved_missing.end());
        }
        // Moved from a place that was not watched recursively: watch it now.
        if (from_reports.empty()) watch_new_dir(to);
        // No recursive root holds the new place, as when a directory moves from a recursive root
        // into a non-recursive one: its watches end, except those of roots inside it.
        if (!wants_recursion(to)) UnwatchTree(to, true);
      }
    } else if ((event.mask & IN_MOVED_TO) != 0) {
      // A lone second half comes from a directory that is not watched, so the entry is new here
      // and a directory's contents are reported with it.
      ReportPath(kCreated, path, reports);
      if (is_dir) watch_new_dir(path);
    }
  }
  Deliver(reports);
}

void InotifyWatcher::Deliver(std::vector<Report>& reports) {
  for (const auto& report : reports) {
    // Tested before each report, so that Stop waits for at most the handler call in progress and
    // the rest of the batch is dropped.
    if (stopped_.load()) return;
    try {
      handler_(report.root_id, report.action, report.root, report.name);
    } catch (...) {
      // The handler owns its error reporting; nothing may end the reader.
    }
  }
}

}  // namespace LURNA::platform
