#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

#include <boost/regex.hpp>

namespace LURNA {

// Regular-expression searches and replacements whose work is bounded.
//
// Boost.Regex has a budget of its own: a match raises error_complexity once
// it has visited S*S*N + 10^5 states (or N*N + 10^5, at most 10^8, where that
// is more), S being the length of the expression and N that of the text. For expressions of a few
// thousand characters, as the recognition patterns are, that is 10^9 states
// and more: minutes, so it bounds nothing here. Every search below instead
// walks the text through a StepIterator that counts each move of the engine
// over the text and ends the match with RegexStepsExhausted after
// kRegexStepBudget moves, or with RegexCancelled soon after `cancel` is set.
// A sound expression needs a few thousand moves for a path; a runaway one (a
// repeated group whose alternatives accept the same text) needs
// exponentially many. Boost's own budget, where it is the smaller (short expressions), ends a
// match the same way.
//
// The worst hostile path (the generator's tokens, tests/support/
// recognition_corpus.h, and random mixtures, tests/support/random_names.h)
// needs fewer than a fifth of the budget for any expression of the installed
// pattern files; a runaway expression spends the budget in about 25 ms.
//
// Thread-safety: each call keeps its count on its own stack; `cancel` is
// only read.
inline constexpr int64_t kRegexStepBudget = 500'000;

class RegexStepsExhausted : public std::runtime_error {
 public:
  RegexStepsExhausted() : std::runtime_error("regular expression gave up: too many steps") {}
};

class RegexCancelled : public std::runtime_error {
 public:
  RegexCancelled() : std::runtime_error("regular expression cancelled") {}
};

// The moves one search may still make. Not thread-safe: one per call.
class RegexSteps {
 public:
  explicit RegexSteps(const std::atomic<bool>* cancel, int64_t budget = kRegexStepBudget)
      : left_(budget), cancel_(cancel) {}
  RegexSteps(const RegexSteps&) = delete;
  RegexSteps& operator=(const RegexSteps&) = delete;

  void Take() {
    if (--left_ < 0) throw RegexStepsExhausted();
    // The flag is looked at every 1024 moves: about a microsecond apart.
    if ((left_ & 1023) == 0 && cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) throw RegexCancelled();
  }
  [[nodiscard]] int64_t left() const { return left_; }

 private:
  int64_t left_;
  const std::atomic<bool>* cancel_;  // borrowed, may be null
};

// A random-access iterator over a char range that charges every move to a
// RegexSteps. Copies share the count.
class StepIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  StepIterator() = default;
  StepIterator(const char* position, RegexSteps* steps) : position_(position), steps_(steps) {}

  [[nodiscard]] const char* base() const { return position_; }
  reference operator*() const { return *position_; }
  pointer operator->() const { return position_; }
  reference operator[](difference_type n) const { return position_[n]; }

  StepIterator& operator++() {
    steps_->Take();
    ++position_;
    return *this;
  }
  StepIterator operator++(int) {
    StepIterator old = *this;
    ++*this;
    return old;
  }
  StepIterator& operator--() {
    steps_->Take();
    --position_;
    return *this;
  }
  StepIterator operator--(int) {
    StepIterator old = *this;
    --*this;
    return old;
  }
  StepIterator& operator+=(difference_type n) {
    steps_->Take();
    position_ += n;
    return *this;
  }
  StepIterator& operator-=(difference_type n) {
    steps_->Take();
    position_ -= n;
    return *this;
  }
  friend StepIterator operator+(StepIterator it, difference_type n) { return it += n; }
  friend StepIterator operator+(difference_type n, StepIterator it) { return it += n; }
  friend StepIterator operator-(StepIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const StepIterator& a, const StepIterator& b) { return a.position_ - b.position_; }
  friend bool operator==(const StepIterator& a, const StepIterator& b) { return a.position_ == b.position_; }
  friend bool operator!=(const StepIterator& a, const StepIterator& b) { return a.position_ != b.position_; }
  friend bool operator<(const StepIterator& a, const StepIterator& b) { return a.position_ < b.position_; }
  friend bool operator>(const StepIterator& a, const StepIterator& b) { return a.position_ > b.position_; }
  friend bool operator<=(const StepIterator& a, const StepIterator& b) { return a.position_ <= b.position_; }
  friend bool operator>=(const StepIterator& a, const StepIterator& b) { return a.position_ >= b.position_; }

 private:
  const char* position_ = nullptr;
  RegexSteps* steps_ = nullptr;  // borrowed
};

using StepMatch = boost::match_results<StepIterator>;

// The text of a group of a StepMatch. The count behind its iterators is gone
// once the search returned: read groups only through this, never move them.
[[nodiscard]] inline std::string GroupText(const boost::sub_match<StepIterator>& group) {
  return group.matched ? std::string(group.first.base(), group.second.base()) : std::string();
}

// boost::regex_search over `text` within `budget` steps. Throws
// RegexStepsExhausted or RegexCancelled as above, and what Boost throws.
// `matches` points into `text`, which must outlive it.
bool BoundedSearch(const std::string& text, StepMatch& matches, const boost::regex& expression,
                   const std::atomic<bool>* cancel, int64_t budget = kRegexStepBudget);
// boost::regex_replace(text, expression, format, format_all) within
// `budget` steps; throws as BoundedSearch.
std::string BoundedReplace(const std::string& text, const boost::regex& expression, const std::string& format,
                           const std::atomic<bool>* cancel, int64_t budget = kRegexStepBudget);

}  // namespace LURNA
