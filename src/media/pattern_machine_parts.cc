// The pieces of a pattern machine: normalisers, placeholders and patterns.
#include <exception>
#include <string>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "media/pattern_machine.h"

namespace LURNA {
namespace {

// A path is one line, whatever bytes its names hold (Linux allows line
// breaks): "^" and "$" match only at the start and the end of the whole text,
// never at a line break, and "." matches every character. Boost's default
// would start every anchored expression again after each line break, and read
// a mark after one as the start of a name.
constexpr boost::regex::flag_type kOneLine = boost::regex::perl | boost::regex::no_mod_m | boost::regex::mod_s;

// A compiled expression, or null (logged) when the text does not compile.
std::shared_ptr<const boost::regex> Compile(const std::string& text) {
  // Boost reports a syntax error by throwing from the constructor. Turning that into null lets the
  // callers test a pointer instead of each catching exceptions.
  try {
    return std::make_shared<const boost::regex>(text, kOneLine);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "[PatternMachine] Invalid regular expression '%s': %s", LogEscape(text).c_str(),
           LogEscape(e.what()).c_str());
    return nullptr;
  }
}

// The member's text when it is a string, whatever its length.
bool ReadString(const JsonObject& object, const std::string& key, std::string& out) {
  // The type is checked before `out` is written, so an absent member or a number leaves the
  // caller's value as it was.
  if (object.GetType(key) != JsonType::kString) return false;
  Json value;
  object.Get(key, value);
  out = value.AsString();
  return true;
}

}  // namespace

// Normalizer

PatternMachine::Normalizer::Normalizer(const std::string& action) : action_(action) {}

PatternMachine::Normalizer::Normalizer(const std::string& action, const std::string& pattern,
                                       const std::string& formatter)
    : action_(action), pattern_(pattern), formatter_(formatter), regex_(Compile(pattern)) {}

PatternMachine::Normalizer::Normalizer(const Normalizer& other)
    : action_(other.action_), pattern_(other.pattern_), formatter_(other.formatter_) {
  // A source without an expression gives a copy without one, so a pattern that failed before is
  // not compiled and logged again.
  if (other.regex_) regex_ = Compile(pattern_);
}

PatternMachine::Normalizer& PatternMachine::Normalizer::operator=(const Normalizer& other) {
  // The copy is built in full and then moved in, so an exception while copying leaves this object
  // as it was. The self test saves a needless compile.
  if (this != &other) *this = Normalizer(other);
  return *this;
}

bool PatternMachine::Normalizer::FromJsonObject(const JsonObject& object) {
  std::string action;
  if (!ReadString(object, "action", action)) return false;
  // These actions need no expression, so "pattern" and "formatter" are not looked at. The rest of
  // the name is not checked here: an unknown "boost::" action is accepted, and Normalize returns
  // its text unchanged.
  if (boost::algorithm::starts_with(action, "boost::")) {
    action_ = action;
    return true;
  }
  std::string pattern;
  std::string formatter;
  if (!ReadString(object, "pattern", pattern) || !ReadString(object, "formatter", formatter)) return false;
  // Compiled into a local first: the members are assigned once nothing can refuse the object any
  // more, which keeps a failed read from leaving a half-changed normaliser.
  auto regex = Compile(pattern);
  if (!regex) return false;
  action_ = action;
  pattern_ = pattern;
  formatter_ = formatter;
  regex_ = std::move(regex);
  return true;
}

JsonObject PatternMachine::Normalizer::ToJsonObject() const {
  JsonObject object;
  object.SetString("action", action_);
  object.SetString("pattern", pattern_);
  object.SetString("formatter", formatter_);
  return object;
}

std::string PatternMachine::Normalizer::Normalize(const std::string& text) const {
  // A fresh control has no cancel flag and the default budget; its count of exhausted expressions
  // is dropped on return.
  MatchControl control;
  return Normalize(text, control);
}

std::string PatternMachine::Normalizer::Normalize(const std::string& text, MatchControl& control) const {
  try {
    if (action_ == "replace") {
      if (!regex_) return text;
      return BoundedReplace(text, *regex_, formatter_, control.cancel, control.step_budget);
    }
    // Trimming and case changes work char by char under the global C++ locale. In the classic
    // locale only ASCII letters change, so the bytes of a UTF-8 "É" stay as they are.
    if (action_ == "boost::trim") return boost::algorithm::trim_copy(text);
    if (action_ == "boost::to_lower") return boost::algorithm::to_lower_copy(text);
    if (action_ == "boost::to_upper") return boost::algorithm::to_upper_copy(text);
  } catch (const RegexCancelled&) {
    // Passed on so that the whole match ends. Swallowed here, it would look like a normaliser that
    // changed nothing, and the work would go on.
    throw;
  } catch (const RegexStepsExhausted&) {
    ++control.exhausted;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Exception caught in PatternMachine::Normalizer::Normalize: %s", LogEscape(e.what()).c_str());
  }
  // Reached by an unknown action, an exhausted budget or a logged error. The next normaliser in a
  // list then carries on from the same text.
  return text;
}

// Placeholder

bool PatternMachine::Placeholder::FromJsonObject(const JsonObject& object) {
  if (!object.HasKey("idx") || !object.HasKey("name")) return false;
  // `idx` is written before "name" is read, so a false result can leave it changed.
  // Pattern::FromJsonObject drops the placeholder in that case.
  if (!object.GetInt("idx", idx)) return false;
  return object.GetString("name", name);
}

JsonObject PatternMachine::Placeholder::ToJsonObject() const {
  JsonObject object;
  object.SetInt("idx", idx);
  object.SetString("name", name);
  return object;
}

// Pattern

PatternMachine::Pattern::Pattern() : regex_(Compile("")) {}

PatternMachine::Pattern::Pattern(const std::string& regex) { SetPattern(regex); }

PatternMachine::Pattern::Pattern(const std::string& regex, const std::map<int, std::string>& placeholders)
    : placeholders_(placeholders) {
  SetPattern(regex);
}

bool PatternMachine::Pattern::SetPattern(const std::string& regex) {
  // The text is kept even when it does not compile, so pattern() and the ordering still work on an
  // invalid pattern.
  pattern_ = regex;
  regex_ = Compile(regex);
  return regex_ != nullptr;
}

void PatternMachine::Pattern::AddPlaceholder(const Placeholder& placeholder) {
  placeholders_.try_emplace(placeholder.idx, placeholder.name);
}

bool PatternMachine::Pattern::FromJsonObject(const JsonObject& object) {
  std::string text;
  // All the checks that can refuse the entry, the compile included, come before the first member
  // is written.
  if (!ReadString(object, "pattern", text) || object.GetType("placeholders") != JsonType::kArray) return false;
  auto regex = Compile(text);
  if (!regex) return false;
  pattern_ = text;
  regex_ = std::move(regex);

  JsonArray placeholders;
  object.GetArray("placeholders", placeholders);
  for (unsigned i = 0; i < placeholders.Size(); ++i) {
    JsonObject entry;
    if (!placeholders.GetObject(i, entry)) continue;
    Placeholder placeholder;
    // Entries add to the placeholders already held, and the first name for an idx stays: {1,
    // "title"} followed by {1, "name"} leaves group 1 bound to "title".
    if (placeholder.FromJsonObject(entry)) AddPlaceholder(placeholder);
  }
  // Both results are ignored because these members are optional; a new pattern without a weight
  // has weight 0.
  object.GetInt("weight", weight_);
  ReadString(object, "description", description_);

  JsonArray normalizers;
  if (object.GetArray("normalizers", normalizers)) {
    for (unsigned i = 0; i < normalizers.Size(); ++i) {
      JsonObject entry;
      // Declared inside the loop so that each entry starts from an empty normaliser. A reused one
      // could carry the pattern of an earlier entry into a "boost::" action.
      Normalizer normalizer;
      if (normalizers.GetObject(i, entry) && normalizer.FromJsonObject(entry)) {
        normalizers_.push_back(std::move(normalizer));
      }
    }
  }
  return true;
}

JsonObject PatternMachine::Pattern::ToJsonObject() const {
  JsonObject object;
  object.SetString("description", description_);
  object.SetString("pattern", pattern_);
  JsonArray placeholders;
  for (const auto& [idx, name] : placeholders_) placeholders.Add(Placeholder{idx, name}.ToJsonObject());
  object.Set("placeholders", placeholders);
  object.SetInt("weight", weight_);
  if (!normalizers_.empty()) {
    JsonArray normalizers;
    for (const Normalizer& normalizer : normalizers_) normalizers.Add(normalizer.ToJsonObject());
    object.Set("normalizers", normalizers);
  }
  return object;
}

bool PatternMachine::Pattern::Match(const std::string& text, JsonObject& out, bool verbose) const {
  MatchControl control;
  return Match(text, out, verbose, control);
}

bool PatternMachine::Pattern::Match(const std::string& text, JsonObject& out, bool verbose,
                                    MatchControl& control) const {
  std::string input = text;
  // Each normaliser works on the result of the one before, so their order matters. With "replace"
  // of "_" by " " and then "boost::trim", "_A_b_" becomes " A b " and then "A b".
  for (const Normalizer& normalizer : normalizers_) input = normalizer.Normalize(input, control);
  if (verbose) {
    LU_LOG(VERBOSE, "[PatternMachine::Pattern::Match] Normalized input: %s", LogEscape(input).c_str());
    LU_LOG(VERBOSE, "[PatternMachine::Pattern::Match] Pattern:        %s", pattern_.c_str());
  }
  // Tested after the trace, so a verbose run also shows a pattern that has no expression.
  if (!regex_) return false;

  StepMatch matches;  // points into `input`, which outlives it
  try {
    if (!BoundedSearch(input, matches, *regex_, control.cancel, control.step_budget)) return false;
  } catch (const RegexCancelled&) {
    throw;
  } catch (const RegexStepsExhausted&) {
    ++control.exhausted;
    // An exhausted budget ends this pattern's search alone; the caller is free to try another
    // pattern with the same control.
    return false;
  } catch (const std::exception& e) {
    LU_LOG(ERROR, " Error in PatternMachine::Pattern::Match, %s ", LogEscape(e.what()).c_str());
    return false;
  }
  bool found = false;
  // For "(\d+)-(\w+)?" on "12-" with 1 bound to "episode" and 2 to "title", group 1 sets "12".
  // Group 2 took no part and is skipped, so "title" stays unset and the result is still true. A
  // group that matched empty text does count and sets "".
  for (const auto& [idx, name] : placeholders_) {
    // Unsigned on purpose: a negative idx never names a group.
    if (static_cast<size_t>(idx) >= matches.size() || !matches[idx].matched) continue;
    out.SetString(name, GroupText(matches[idx]));
    found = true;
  }
  if (found && verbose) DumpMatches(matches);
  return found;
}

bool PatternMachine::Pattern::Matches(const std::string& text) const {
  if (!regex_) return false;
  try {
    // Only yes or no is wanted, so match_any lets the engine accept whichever full match it finds.
    return boost::regex_match(text, *regex_, boost::match_any);
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Exception caught in PatternMachine::Pattern::Match: %s", LogEscape(e.what()).c_str());
    return false;
  }
}

void PatternMachine::Pattern::DumpMatches(const StepMatch& matches) const {
  // One line each: the logger escapes line breaks inside a message.
  LU_LOG(VERBOSE, " [matches]");
  for (size_t i = 0; i < matches.size(); ++i) {
    LU_LOG(VERBOSE, "\t[%zu] : \"%s\"", i, GroupText(matches[i]).c_str());
  }
}

bool PatternMachine::Pattern::operator<(const Pattern& other) const {
  // Two patterns with equal weight and text are equivalent even if their placeholders differ, so a
  // std::set keeps just one of them. Ascending order is (10, "a"), (10, "b"), (20, "a"); trying
  // the highest weight first means walking it backwards.
  if (weight_ != other.weight_) return weight_ < other.weight_;
  return pattern_ < other.pattern_;
}

}  // namespace LURNA
