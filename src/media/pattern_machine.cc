/*
 * Turns free text into JSON fields with a set of rules that is itself loaded from JSON. A text
 * passes through all normalizers in turn, then the patterns are tried until one matches, and the
 * fields of that match are polished by the post-normalizers before they reach the caller. Loading
 * and adding change the rule containers that matching walks, and no lock is taken here, so finish
 * setting up before matching from several threads. A cancelled regex leaves the matching code as
 * an exception and is turned into a flag at the public entry.
 */
#include "media/pattern_machine.h"

#include <boost/algorithm/string/trim.hpp>

#include "foundation/log_escape.h"
#include "foundation/logger.h"

namespace LURNA {

// The result of loading is not reported here; call FromJsonObject directly when a rejected
// document must be noticed.
PatternMachine::PatternMachine(const JsonObject& document) { FromJsonObject(document); }

bool PatternMachine::LoadFromFile(const std::string& path) {
  Json document;
  // A file that parses but holds, say, an array at the top is refused like an unreadable one, and
  // the rules already loaded stay as they are.
  if (!document.LoadFromFile(path) || !document.IsObject()) {
    LU_LOG(ERROR, "Cannot load PatternMachine from file: %s", LogEscape(path).c_str());
    return false;
  }
  return FromJsonObject(JsonObject(document));
}

// Each list is replaced only if the document has an array under its key, so a document with just
// "patterns" keeps the current normalizers. Malformed normalizers are skipped, while one malformed
// pattern ends the load with false.
bool PatternMachine::FromJsonObject(const JsonObject& document) {
  document.GetInt("revision", revision_);

  JsonArray normalizers;
  if (document.GetArray("normalizers", normalizers)) {
    normalizers_.clear();
    for (unsigned i = 0; i < normalizers.Size(); ++i) {
      JsonObject entry;
      Normalizer normalizer;
      // The order of the array is kept, since Match feeds each normalizer the output of the one
      // before.
      if (normalizers.GetObject(i, entry) && normalizer.FromJsonObject(entry)) {
        normalizers_.push_back(std::move(normalizer));
      }
    }
  }

  JsonArray post_normalizers;
  if (document.GetArray("post-normalizers", post_normalizers)) {
    post_normalizers_.clear();
    for (unsigned i = 0; i < post_normalizers.Size(); ++i) {
      JsonObject entry;
      JsonObject normalizer_object;
      Normalizer normalizer;
      // The type of "key" is tested first so that only a real string becomes the name of a result
      // field.
      if (post_normalizers.GetObject(i, entry) && entry.GetType("key") == JsonType::kString &&
          entry.GetObject("normalizer", normalizer_object) && normalizer.FromJsonObject(normalizer_object)) {
        AddPostNormalizer(entry["key"].AsString(), normalizer);
      }
    }
  }

  JsonArray patterns;
  if (document.GetArray("patterns", patterns)) {
    patterns_.clear();
    for (unsigned i = 0; i < patterns.Size(); ++i) {
      JsonObject entry;  // an element that is no object reads as an empty one
      patterns.GetObject(i, entry);
      Pattern pattern;
      // Failure here does not roll back: the lists read earlier are already replaced, and with
      // three patterns of which the second is bad, only the first is left in the machine.
      if (!pattern.FromJsonObject(entry)) {
        Json element;
        // Fetched again as plain Json so that the log shows the element as written, even when it
        // is no object and entry is empty.
        patterns.Get(i, element);
        LU_LOG(ERROR, "[Pattern::FromJsonObject] error create pattern from JSON:%s", element.ToJsonString().c_str());
        return false;
      }
      AddPattern(pattern);
    }
  }
  return true;
}

JsonObject PatternMachine::ToJsonObject() const {
  JsonArray normalizers;
  for (const Normalizer& normalizer : normalizers_) normalizers.Add(normalizer.ToJsonObject());
  JsonArray patterns;
  // Patterns come out in the sorted order of their container, which need not be the order in which
  // they were loaded.
  for (const Pattern& pattern : patterns_) patterns.Add(pattern.ToJsonObject());
  JsonObject document;
  document.Set("normalizers", normalizers);
  document.Set("patterns", patterns);
  return document;
}

bool PatternMachine::SaveToFile(const std::string& path) const {
  if (path.empty()) return false;
  return ToJsonObject().SaveToFile(path);
}

// The container sorts the pattern into place by its own ordering, and that place decides how early
// Match tries it.
void PatternMachine::AddPattern(const Pattern& pattern) { patterns_.insert(pattern); }

void PatternMachine::AddPostNormalizer(const std::string& key, const Normalizer& normalizer) {
  // The first normalizer for a key wins: adding a second one for "title" changes nothing.
  post_normalizers_.try_emplace(key, normalizer);
}

bool PatternMachine::Match(const std::string& input, JsonObject& out, bool verbose) const {
  MatchControl control;
  // The control is local, so callers of this overload cannot tell a cancelled match from no match;
  // both return false.
  return Match(input, out, verbose, control);
}

bool PatternMachine::Match(const std::string& input, JsonObject& out, bool verbose, MatchControl& control) const {
  try {
    return MatchWithin(input, out, verbose, control);
  } catch (const RegexCancelled&) {
    // Lets the caller tell a cancelled run from a plain mismatch. out is still untouched then,
    // because MatchWithin merges into it as its last step.
    control.cancelled = true;
    return false;
  }
}

bool PatternMachine::MatchWithin(const std::string& input, JsonObject& out, bool verbose,
                                 MatchControl& control) const {
  // Either switch turns tracing on. The log arguments serialise whole rules to JSON, so they stay
  // behind this test to cost nothing in a normal run.
  const bool trace = verbose || debug_;
  if (trace) LU_LOG(VERBOSE, "[PatternMachine::Match] original input: %s", LogEscape(input).c_str());

  std::string text = input;
  for (const Normalizer& normalizer : normalizers_) {
    if (trace) LU_LOG(VERBOSE, "[PatternMachine::Match] Normalizer: %s", normalizer.ToJsonObject().ToJsonString().c_str());
    // Works on the running text, not on the input, so swapping two normalizers can change what the
    // patterns see.
    text = normalizer.Normalize(text, control);
  }
  if (trace) LU_LOG(VERBOSE, "[PatternMachine::Match] _input: %s", LogEscape(text).c_str());

  JsonObject result;
  const Pattern* winner = nullptr;
  // Walks from the highest-sorted pattern down and stops at the first match; later candidates are
  // not tried or compared, so the container's ordering alone settles which of several matching
  // patterns wins.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (trace) {
      LU_LOG(VERBOSE, "[PatternMachine::Match] _input: %s", LogEscape(text).c_str());
      LU_LOG(VERBOSE, "[PatternMachine::Match] _pattern: %s", it->ToJsonObject().ToJsonString().c_str());
    }
    if (it->Match(text, result, trace, control)) {
      winner = &*it;
      break;
    }
  }
  if (winner == nullptr) {
    if (trace) LU_LOG(VERBOSE, "[PatternMachine::Match] no match!");
    return false;
  }

  // Set after the match, so it replaces a "weight" field the pattern may have produced. Being a
  // number, it is also passed over by a post-normalizer keyed "weight", which handles strings
  // only.
  result.SetInt("weight", winner->weight());
  if (trace) LU_LOG(VERBOSE, "[PatternMachine::Match] _bestMatch: %s", result.ToJsonString().c_str());

  for (const auto& [key, normalizer] : post_normalizers_) {
    // Post-normalizers apply only to fields this match produced as strings; what the caller
    // already had in out is not looked at.
    if (result.GetType(key) != JsonType::kString) continue;
    if (trace) {
      LU_LOG(VERBOSE, "[PatternMachine::Match] _postNormalizer: K: %s, A: %s, P: %s, F: %s", key.c_str(),
             normalizer.action().c_str(), normalizer.pattern().c_str(), normalizer.formatter().c_str());
    }
    // Trimming comes after normalizing to remove blanks the replacement leaves at the ends: if
    // dots become spaces, "The.Film." turns into "The Film " and is stored as "The Film". Setting
    // an existing key moves it to the end, so {title, weight} becomes {weight, title}. A cancel
    // raised here discards the whole match.
    result.SetString(key, boost::algorithm::trim_copy(normalizer.Normalize(result[key].AsString(), control)));
  }
  // The only write to out, kept last so that a mismatch or a cancel leaves the caller's object as
  // it was.
  out.Merge(result);
  return true;
}

}  // namespace LURNA
