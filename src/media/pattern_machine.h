#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "foundation/json.h"
#include "media/bounded_regex.h"

namespace LURNA {

// Turns a text (a video file's full path) into named fields with weighted
// regular expressions (Boost.Regex, Perl syntax, case-sensitive):
//   1. the global normalisers rewrite the input;
//   2. the patterns are tried from the highest weight down (equal weights:
//      the greater pattern text first); each may rewrite its own copy of the
//      input first; the first one that binds at least one capture group to a
//      field name wins;
//   3. the post-normalisers clean the winner's fields, each then trimmed.
// A machine is read from and written to a JSON pattern document.
//
// A regular expression that does not compile is refused where it is read:
// a pattern entry with one ends the reading like any other bad entry, a
// normaliser with one is left out; both are logged.
//
// Every expression runs within a step budget (media/bounded_regex.h): one
// that runs out counts as no match (a normaliser then leaves the text as it
// was), so no text can hold a Match for long; the caller can also cancel it.
//
// Thread-safety: no locks. The const operations (Match, ToJsonObject) may run
// on several threads at once, also on copies that share compiled
// expressions; loading must not overlap anything else on the same object.
class PatternMachine {
 public:
  // One Match's link to its caller. Not shared between calls.
  struct MatchControl {
    const std::atomic<bool>* cancel = nullptr;    // borrowed; once set, Match ends soon with false
    int64_t step_budget = kRegexStepBudget;        // the steps each expression may take
    bool cancelled = false;                        // Match ended because `cancel` was set
    int exhausted = 0;                             // expressions that ran out of steps
  };

  // One rewriting step: "replace" (regex_replace under format_all),
  // "boost::trim", "boost::to_lower", "boost::to_upper"; any other action
  // leaves the text unchanged.
  class Normalizer {
   public:
    Normalizer() = default;
    explicit Normalizer(const std::string& action);
    // Compiles `pattern`; an expression that does not compile is logged and
    // leaves the normaliser without one.
    Normalizer(const std::string& action, const std::string& pattern, const std::string& formatter);
    // The copy compiles its own expression from the pattern text.
    Normalizer(const Normalizer& other);
    Normalizer& operator=(const Normalizer& other);
    Normalizer(Normalizer&&) noexcept = default;
    Normalizer& operator=(Normalizer&&) noexcept = default;
    ~Normalizer() = default;

    // False (this unchanged) without a string "action", or, for an action
    // not starting with "boost::", without string "pattern" and "formatter"
    // or with a pattern that does not compile.
    bool FromJsonObject(const JsonObject& object);
    // {"action", "pattern", "formatter"}
    [[nodiscard]] JsonObject ToJsonObject() const;
    // Never throws; a regex error is logged and gives `text` unchanged, as
    // does a "replace" without a compiled expression.
    [[nodiscard]] std::string Normalize(const std::string& text) const;
    // The same within `control`: an expression that runs out of steps is
    // counted there; RegexCancelled leaves when its flag is set.
    [[nodiscard]] std::string Normalize(const std::string& text, MatchControl& control) const;

    [[nodiscard]] const std::string& action() const { return action_; }
    [[nodiscard]] const std::string& pattern() const { return pattern_; }
    [[nodiscard]] const std::string& formatter() const { return formatter_; }
    [[nodiscard]] bool HasRegex() const { return regex_ != nullptr; }

   private:
    std::string action_;
    std::string pattern_;
    std::string formatter_;
    std::shared_ptr<const boost::regex> regex_;  // null: none compiled
  };

  // Binds capture group `idx` (0: the whole match) to the result key `name`.
  struct Placeholder {
    int idx = 0;
    std::string name;

    // False unless "idx" and "name" are both present; then "idx" is read as
    // an int and, when that succeeds, the result is reading "name".
    bool FromJsonObject(const JsonObject& object);
    [[nodiscard]] JsonObject ToJsonObject() const;
  };

  // One weighted expression with its placeholders and own normalisers.
  // Copies share the compiled expression. Ordered by weight, then by
  // pattern text (byte order); nothing else takes part in the order.
  class Pattern {
   public:
    // The empty expression.
    Pattern();
    // An expression that does not compile is logged; the pattern then
    // matches nothing (IsValid() is false).
    explicit Pattern(const std::string& regex);
    Pattern(const std::string& regex, const std::map<int, std::string>& placeholders);

    // Stores the text and compiles it; false (logged, no expression held)
    // when it does not compile.
    bool SetPattern(const std::string& regex);
    // An idx already present keeps its name.
    void AddPlaceholder(const Placeholder& placeholder);

    // False (this unchanged) unless "pattern" is a string that compiles and
    // "placeholders" an array. Unusable placeholders and normalisers are
    // left out; "weight" and "description" are read when present.
    bool FromJsonObject(const JsonObject& object);
    // "description", "pattern", "placeholders" (ascending idx), "weight",
    // and "normalizers" when there are any.
    [[nodiscard]] JsonObject ToJsonObject() const;

    // Searches the text, after this pattern's own normalisers, and on a
    // match sets out[name] for every placeholder whose group took part
    // (ascending idx, so the higher idx wins a shared name). True when at
    // least one was set; otherwise `out` is untouched.
    bool Match(const std::string& text, JsonObject& out, bool verbose) const;
    // The same within `control`: running out of steps is no match (counted
    // there); RegexCancelled leaves when its flag is set.
    bool Match(const std::string& text, JsonObject& out, bool verbose, MatchControl& control) const;
    // Whether the whole text matches the expression; normalisers and
    // placeholders are not used. A regex error is logged and gives false.
    [[nodiscard]] bool Matches(const std::string& text) const;
    // One VERBOSE entry listing every group of `matches`.
    void DumpMatches(const StepMatch& matches) const;

    [[nodiscard]] bool IsValid() const { return regex_ != nullptr; }
    [[nodiscard]] const std::string& description() const { return description_; }
    [[nodiscard]] const std::string& pattern() const { return pattern_; }
    [[nodiscard]] const std::map<int, std::string>& placeholders() const { return placeholders_; }
    [[nodiscard]] const std::vector<Normalizer>& normalizers() const { return normalizers_; }
    [[nodiscard]] int32_t weight() const { return weight_; }

    bool operator<(const Pattern& other) const;

   private:
    std::string description_;
    std::string pattern_;
    std::map<int, std::string> placeholders_;
    std::vector<Normalizer> normalizers_;
    int32_t weight_ = 0;
    std::shared_ptr<const boost::regex> regex_;  // null: the text did not compile
  };

  PatternMachine() = default;
  // FromJsonObject(document), its result dropped.
  explicit PatternMachine(const JsonObject& document);

  // False (logged, the machine as it was) when the file cannot be read as a
  // JSON object; otherwise FromJsonObject's result.
  bool LoadFromFile(const std::string& path);
  // Reads "revision", "normalizers", "post-normalizers" and "patterns";
  // each list present replaces the machine's, each one absent leaves it.
  // The first refused pattern entry is logged and ends the reading with
  // false, the patterns read before it kept; refused normalisers are left out.
  bool FromJsonObject(const JsonObject& document);
  // {"normalizers": [...], "patterns": [...]} with the patterns ascending.
  [[nodiscard]] JsonObject ToJsonObject() const;
  // False for an empty path or a failed write.
  bool SaveToFile(const std::string& path) const;

  // An equivalent pattern already present wins.
  void AddPattern(const Pattern& pattern);
  // A key already present wins.
  void AddPostNormalizer(const std::string& key, const Normalizer& normalizer);

  // Runs the input through the machine. On a winner: its fields, post-
  // normalised, plus "weight" (int) are merged into `out` and the result is
  // true; otherwise `out` is untouched. `verbose` (or the debug switch)
  // traces every step at VERBOSE.
  bool Match(const std::string& input, JsonObject& out, bool verbose) const;
  // The same within `control`: false, `out` untouched and
  // control.cancelled set when its flag ended the match.
  bool Match(const std::string& input, JsonObject& out, bool verbose, MatchControl& control) const;

  [[nodiscard]] int revision() const { return revision_; }
  [[nodiscard]] const std::set<Pattern>& patterns() const { return patterns_; }
  [[nodiscard]] const std::vector<Normalizer>& normalizers() const { return normalizers_; }
  [[nodiscard]] const std::map<std::string, Normalizer>& post_normalizers() const { return post_normalizers_; }
  void SetDebug(bool debug) { debug_ = debug; }

 private:
  // Match; RegexCancelled leaves it.
  bool MatchWithin(const std::string& input, JsonObject& out, bool verbose, MatchControl& control) const;

  int revision_ = 0;
  std::set<Pattern> patterns_;
  std::vector<Normalizer> normalizers_;
  std::map<std::string, Normalizer> post_normalizers_;
  bool debug_ = false;
};

}  // namespace LURNA
