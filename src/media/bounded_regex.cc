#include "media/bounded_regex.h"

#include <iterator>

namespace LURNA {
namespace {

// Boost's own limits (its state budget, its stack, its memory) end a match
// the same way as ours. Boost raises them as a plain std::runtime_error; a
// regex_error is something else.
[[noreturn]] void RethrowCurrent() {
  try {
    throw;
  } catch (const boost::regex_error&) {
    throw;
  } catch (const RegexStepsExhausted&) {
    throw;
  } catch (const RegexCancelled&) {
    throw;
  } catch (const std::runtime_error&) {
    throw RegexStepsExhausted();
  }
}

}  // namespace

bool BoundedSearch(const std::string& text, StepMatch& matches, const boost::regex& expression,
                   const std::atomic<bool>* cancel, int64_t budget) {
  RegexSteps steps(cancel, budget);
  const StepIterator begin(text.data(), &steps);
  const StepIterator end(text.data() + text.size(), &steps);
  try {
    return boost::regex_search(begin, end, matches, expression);
  } catch (const std::runtime_error&) {
    RethrowCurrent();
  }
}

std::string BoundedReplace(const std::string& text, const boost::regex& expression, const std::string& format,
                           const std::atomic<bool>* cancel, int64_t budget) {
  RegexSteps steps(cancel, budget);
  const StepIterator begin(text.data(), &steps);
  const StepIterator end(text.data() + text.size(), &steps);
  std::string result;
  try {
    boost::regex_replace(std::back_inserter(result), begin, end, expression, format,
                         boost::match_default | boost::format_all);
  } catch (const std::runtime_error&) {
    RethrowCurrent();
  }
  return result;
}

}  // namespace LURNA

#if defined(__SANITIZE_THREAD__)
// The matcher's backtracking stack comes in blocks that libboost_regex keeps
// in a cache of its own and hands from one search to the next, also across
// threads. The library is not built for ThreadSanitizer, so the hand-over is
// invisible to it and the next search's writes to a reused block look like
// a race with the last one's. Every match state here belongs to one call.
extern "C" const char* __tsan_default_suppressions() { return "race:perl_matcher<LURNA::StepIterator\n"; }
#endif
