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
                   const std::atomic<bool>* cancel) {
  RegexSteps steps(cancel);
  const StepIterator begin(text.data(), &steps);
  const StepIterator end(text.data() + text.size(), &steps);
  try {
    return boost::regex_search(begin, end, matches, expression);
  } catch (const std::runtime_error&) {
    RethrowCurrent();
  }
}

std::string BoundedReplace(const std::string& text, const boost::regex& expression, const std::string& format,
                           const std::atomic<bool>* cancel) {
  RegexSteps steps(cancel);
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
