#pragma once

#include <list>
#include <mutex>
#include <vector>

namespace LURNA {

// The listeners of a Notifier in registration order, with a cursor for
// walking them. Not thread-safe; the Notifier guards it.
template <typename Listener>
class NotifyPolicy_Default {
 public:
  // Refuses null.
  bool Add(Listener* listener) {
    if (listener == nullptr) return false;
    listeners_.push_back(listener);
    return true;
  }
  [[nodiscard]] bool Contains(Listener* listener) const {
    for (Listener* each : listeners_) {
      if (each == listener) return true;
    }
    return false;
  }
  // False when it was not there. Removing the listener under the cursor
  // moves the cursor to the end.
  bool Remove(Listener* listener) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (*it != listener) continue;
      if (it == cursor_) cursor_ = listeners_.end();
      listeners_.erase(it);
      return true;
    }
    return false;
  }
  // The first listener and the ones after it; nullptr at the end.
  Listener* First() {
    cursor_ = listeners_.begin();
    return cursor_ == listeners_.end() ? nullptr : *cursor_;
  }
  Listener* Next() {
    if (cursor_ == listeners_.end()) return nullptr;
    ++cursor_;
    return cursor_ == listeners_.end() ? nullptr : *cursor_;
  }
  [[nodiscard]] size_t Count() const { return listeners_.size(); }

 private:
  std::list<Listener*> listeners_;
  typename std::list<Listener*>::iterator cursor_ = listeners_.end();
};

// A list of listeners that calls one member function on each, in
// registration order. Listeners are borrowed, never owned.
//
// Thread-safe: listeners may be added and removed from any thread, also from
// inside a callback. No lock is held while a listener is called; a listener
// removed during a walk is not called after its removal. REQUIRES: a caller
// that destroys a listener makes sure no Notify on another thread may still
// be calling it.
template <typename Listener, template <typename> class Policy = NotifyPolicy_Default>
class Notifier {
 public:
  Notifier() = default;
  virtual ~Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // False for a null listener.
  bool AddListener(Listener* listener) {
    {
      std::lock_guard lock(mutex_);
      if (!policy_.Add(listener)) return false;
    }
    OnListenerAdded(listener);
    return true;
  }
  // False when the listener was not registered.
  bool RemoveListener(Listener* listener) {
    {
      std::lock_guard lock(mutex_);
      if (!policy_.Remove(listener)) return false;
    }
    OnListenerRemoved(listener);
    return true;
  }
  [[nodiscard]] bool HasListener(Listener* listener) const {
    std::lock_guard lock(mutex_);
    return policy_.Contains(listener);
  }
  [[nodiscard]] size_t ListenerCount() const {
    std::lock_guard lock(mutex_);
    return policy_.Count();
  }

  // Calls `function` on every listener, each with its own copy of the
  // arguments.
  template <typename... Params, typename... Args>
  void Notify(void (Listener::*function)(Params...), const Args&... args) {
    std::vector<Listener*> walk;
    {
      std::lock_guard lock(mutex_);
      for (Listener* each = policy_.First(); each != nullptr; each = policy_.Next()) walk.push_back(each);
    }
    for (Listener* each : walk) {
      if (!HasListener(each)) continue;
      (each->*function)(args...);
    }
  }

 protected:
  virtual void OnListenerAdded(Listener* /*listener*/) {}
  virtual void OnListenerRemoved(Listener* /*listener*/) {}

 private:
  mutable std::mutex mutex_;
  Policy<Listener> policy_;  // guarded by mutex_
};

}  // namespace LURNA
