/*
 * Drives PatternMachine with JSON documents written in place and checks its results, its JSON form
 * and its log. A match sends the input through the global normalizers and then tries the patterns
 * from the highest weight down, each on its own normalized copy, until one sets at least one
 * field; post-normalizers then rewrite the found fields by key. Later tests cover refused
 * documents, files, the trace and use from several threads. Small helpers parse, build and match,
 * and report the document text when it cannot be read.
 */
#include "media/pattern_machine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

using Normalizer = PatternMachine::Normalizer;
using Pattern = PatternMachine::Pattern;

// EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
// function that returns one.
JsonObject Parse(const std::string& text) {
  Json value(text);
  EXPECT_TRUE(value.IsObject()) << text;
  return JsonObject(value);
}

// Only for documents that must be read in full; tests of refused ones call FromJsonObject
// themselves to see it return false.
PatternMachine MachineFrom(const std::string& document) {
  PatternMachine machine;
  EXPECT_TRUE(machine.FromJsonObject(Parse(document))) << document;
  return machine;
}

// The fields a match produced, or "no match".
std::string MatchText(const PatternMachine& machine, const std::string& input) {
  // A fresh object for each call, so the text holds just what this match set, including the weight
  // that a successful match adds.
  JsonObject out;
  if (!machine.Match(input, out, false)) return "no match";
  return out.ToJsonString();
}

// Two patterns of weight 5 that both match "abc", and one of weight 9 that matches too.
constexpr const char* kOrderDocument = R"~({"patterns": [
  {"pattern": "a(b)", "placeholders": [{"idx": 1, "name": "p"}], "weight": 5, "description": "first"},
  {"pattern": "(ab)c", "placeholders": [{"idx": 1, "name": "p"}], "weight": 5},
  {"pattern": "(a)", "placeholders": [{"idx": 1, "name": "p"}], "weight": 9},
  {"pattern": "(c)", "placeholders": [{"idx": 1, "name": "p"}], "weight": -3}
]})~";

TEST(PatternMachineTest, TriesHigherWeightThenGreaterTextFirst) {
  PatternMachine machine = MachineFrom(kOrderDocument);
  // "(a)" stands third in the document, so the order of writing has no say. All of the first three
  // match "abc", and the field would be "b" or "ab" had another one won.
  EXPECT_EQ(MatchText(machine, "abc"), R"~({ "p": "a", "weight": 9 })~");
  // Without the weight-9 pattern: "a(b)" sorts after "(ab)c" byte by byte ('a' > '('), so it goes first.
  machine = MachineFrom(R"~({"patterns": [
    {"pattern": "(ab)c", "placeholders": [{"idx": 1, "name": "p"}], "weight": 5},
    {"pattern": "a(b)", "placeholders": [{"idx": 1, "name": "p"}], "weight": 5}]})~");
  EXPECT_EQ(MatchText(machine, "abc"), R"~({ "p": "b", "weight": 5 })~");
  // Only the negative weight fits.
  machine = MachineFrom(kOrderDocument);
  // "xc" has no "a", which rules out the other three. A negative weight puts a pattern last but
  // does not switch it off.
  EXPECT_EQ(MatchText(machine, "xc"), R"~({ "p": "c", "weight": -3 })~");

  // patterns() runs from the lowest rank to the highest, so matching goes through it from the
  // back. Weight -3 comes first, then the two of weight 5 by text, then 9.
  std::vector<std::string> ascending;
  for (const Pattern& pattern : machine.patterns()) ascending.push_back(pattern.pattern());
  EXPECT_EQ(ascending, (std::vector<std::string>{"(c)", "(ab)c", "a(b)", "(a)"}));
}

TEST(PatternMachineTest, PatternOrderIgnoresEverythingButWeightAndText) {
  Pattern a("x");
  Pattern b("x", {{1, "name"}});
  // When neither is less than the other, an ordered container takes them for the same element,
  // even though only b has a placeholder.
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  Pattern c("y");
  EXPECT_TRUE(a < c);
  // 0x7F is 127 and 0xC3 is 195. As signed chars the second would be -61 and the order would turn
  // round.
  EXPECT_TRUE(Pattern("\x7F") < Pattern("\xC3\xA9"));  // bytes compare unsigned
}

TEST(PatternMachineTest, EquivalentPatternsKeepTheFirstRead) {
  PatternMachine machine = MachineFrom(R"~({"patterns": [
    {"pattern": "(a)(b)", "placeholders": [{"idx": 1, "name": "first"}], "weight": 1},
    {"pattern": "(a)(b)", "placeholders": [{"idx": 2, "name": "second"}], "weight": 1,
     "normalizers": [{"action": "boost::to_upper"}]}]})~");
  // The later entry is dropped whole, with its placeholders and its normalizer. Had it won, "ab"
  // would have become "AB" and no longer matched.
  ASSERT_EQ(machine.patterns().size(), 1u);
  EXPECT_TRUE(machine.patterns().begin()->normalizers().empty());
  EXPECT_EQ(MatchText(machine, "ab"), R"~({ "first": "a", "weight": 1 })~");
}

// One row of the placeholder table; each row puts its own list into the same pattern.
struct PlaceholderCase {
  const char* name;
  const char* placeholders;  // JSON array
  const char* input;
  const char* expected;      // JSON of the result, or "no match"
};

// Two rules meet here. Entries are applied by rising idx whatever their order in the list, so with
// one name for 1 and 2, "S01E02" first sets "01" and then "02". And a pattern that sets no field
// counts as no match even when its expression fits, as with idx 3, idx -1 or an empty list.
TEST(PatternMachineTest, Placeholders) {
  // Pattern: optional group 1, group 2; three groups counting group 0.
  const PlaceholderCase cases[] = {
      {"whole match", R"~([{"idx": 0, "name": "all"}])~", "xxS01E02yy", R"~({ "all": "S01E02", "weight": 0 })~"},
      {"groups hold only the marked digits", R"~([{"idx": 1, "name": "s"}, {"idx": 2, "name": "e"}])~",
       "Show.S01E02.720p", R"~({ "s": "01", "e": "02", "weight": 0 })~"},
      {"group that took no part sets nothing", R"~([{"idx": 1, "name": "s"}, {"idx": 2, "name": "e"}])~", "E07",
       R"~({ "e": "07", "weight": 0 })~"},
      {"only non-participating groups: no match", R"~([{"idx": 1, "name": "s"}])~", "E07", "no match"},
      {"idx equal to the group count", R"~([{"idx": 3, "name": "x"}])~", "S01E02", "no match"},
      {"negative idx", R"~([{"idx": -1, "name": "x"}])~", "S01E02", "no match"},
      {"empty list never wins", "[]", "S01E02", "no match"},
      {"same name: higher idx wins", R"~([{"idx": 2, "name": "n"}, {"idx": 1, "name": "n"}])~", "S01E02",
       R"~({ "n": "02", "weight": 0 })~"},
      {"same name: lower idx kept when the higher took no part", R"~([{"idx": 0, "name": "n"}, {"idx": 1, "name": "n"}])~",
       "E05", R"~({ "n": "E05", "weight": 0 })~"},
      {"first of two entries for one idx stays", R"~([{"idx": 2, "name": "a"}, {"idx": 2, "name": "b"}])~", "E05",
       R"~({ "a": "05", "weight": 0 })~"},
      {"entry without name left out", R"~([{"idx": 2}, {"idx": 1, "name": "s"}])~", "E05", "no match"},
      {"entry that is no object left out", R"~([2, {"idx": 2, "name": "e"}])~", "E05", R"~({ "e": "05", "weight": 0 })~"},
      {"idx given as a string", R"~([{"idx": "2", "name": "e"}])~", "E05", R"~({ "e": "05", "weight": 0 })~"},
  };
  for (const auto& c : cases) {
    // The raw string holds two backslashes, which JSON reads as one, so the expression is
    // (?:S(\d+))?E(\d+). It is searched for anywhere in the input, and with no weight given the
    // result carries 0.
    const std::string document = std::string(R"~({"patterns": [{"pattern": "(?:S(\\d+))?E(\\d+)", "placeholders": )~") +
                                 c.placeholders + "}]}";
    // MachineFrom expects success for all rows: an unusable entry inside the placeholders array is
    // skipped and does not refuse the pattern.
    EXPECT_EQ(MatchText(MachineFrom(document), c.input), c.expected) << c.name;
  }
}

TEST(PatternMachineTest, NonParticipatingMatchFallsThroughToTheNextPattern) {
  PatternMachine machine = MachineFrom(R"~({"patterns": [
    {"pattern": "(x)?abc", "placeholders": [{"idx": 1, "name": "x"}], "weight": 10},
    {"pattern": "a(b)c", "placeholders": [{"idx": 1, "name": "b"}], "weight": 1}]})~");
  // The weight-10 pattern fits "abc", but its optional group took no part and leaves nothing to
  // report, so the search goes on to weight 1.
  EXPECT_EQ(MatchText(machine, "abc"), R"~({ "b": "b", "weight": 1 })~");
}

TEST(PatternMachineTest, EmptyMachineLeavesOutUntouched) {
  PatternMachine machine;
  JsonObject out;
  // A field set beforehand shows that a failed match neither clears the caller's object nor adds a
  // weight to it.
  out.SetString("keep", "me");
  EXPECT_FALSE(machine.Match("anything", out, false));
  EXPECT_EQ(out.ToJsonString(), R"~({ "keep": "me" })~");
}

// One normalizer, given as JSON, with a text before and after it.
struct NormalizerCase {
  const char* name;
  const char* normalizer;  // JSON object
  const char* input;
  const char* expected;
};

TEST(PatternMachineTest, Normalizers) {
  // Formatters follow Boost's extended syntax. In "(?1A:(?2B))" group 1 gives A, otherwise group 2
  // gives B, so "abc" becomes "ABc": a fills group 1, b fills group 2, and c is not matched and is
  // copied. An unknown action is accepted when read and leaves the text as it is.
  const NormalizerCase cases[] = {
      {"replace every match", R"~({"action": "replace", "pattern": "[._]", "formatter": " "})~", "a.b_c.d", "a b c d"},
      {"group references", R"~({"action": "replace", "pattern": "(\\w+)-(\\w+)", "formatter": "$2-$1"})~", "ab-cd x-y",
       "cd-ab y-x"},
      {"conditional expression", R"~({"action": "replace", "pattern": "(a)|(b)", "formatter": "(?1A:(?2B))"})~", "abc",
       "ABc"},
      {"case escapes", R"~({"action": "replace", "pattern": "(\\w+)", "formatter": "\\U$1"})~", "ab cd", "AB CD"},
      {"no match keeps the text", R"~({"action": "replace", "pattern": "z", "formatter": "y"})~", "abc", "abc"},
      {"trim", R"~({"action": "boost::trim"})~", " \t a b \n", "a b"},
      {"to_lower", R"~({"action": "boost::to_lower"})~", "AbC", "abc"},
      {"to_upper", R"~({"action": "boost::to_upper"})~", "AbC", "ABC"},
      {"unknown boost action", R"~({"action": "boost::reverse"})~", "AbC", "AbC"},
      {"unknown action with pattern", R"~({"action": "remove", "pattern": "b", "formatter": ""})~", "abc", "abc"},
  };
  for (const auto& c : cases) {
    Normalizer normalizer;
    ASSERT_TRUE(normalizer.FromJsonObject(Parse(c.normalizer))) << c.name;
    EXPECT_EQ(normalizer.Normalize(c.input), c.expected) << c.name;
    // The copy has to bring a working expression along, or the replace rows would return their
    // input unchanged.
    EXPECT_EQ(Normalizer(normalizer).Normalize(c.input), c.expected) << c.name << " (copy)";
  }
}

// A Linux file name may hold line breaks; a path is still one line: "^" and
// "$" mean the ends of the whole text, in patterns and normalisers alike, and
// "." takes any character.
struct OneLineCase {
  const char* name;
  const char* input;
  const char* match;       // of kOneLineDocument
  const char* normalized;  // by kEndsMarked
};

// The word pattern has the higher weight, so "abc", which fits both, gives "word". The second
// pattern is reached only when the first fails, as for "a\nb", where the dot has to take the line
// feed.
constexpr const char* kOneLineDocument = R"~({"patterns": [
  {"pattern": "^([a-z]+)$", "placeholders": [{"idx": 1, "name": "word"}], "weight": 2},
  {"pattern": "^a.b$", "placeholders": [{"idx": 0, "name": "dot"}], "weight": 1}]})~";
// Puts a bar wherever an end is found. If line breaks counted as ends, "abc\ndef" would come out
// with bars around the break as well.
constexpr const char* kEndsMarked = R"~({"action": "replace", "pattern": "^|$", "formatter": "|"})~";

TEST(PatternMachineTest, APathIsOneLine) {
  // A break at the very end is text too: "abc\n" is no match for the word pattern, and its closing
  // bar comes after the line feed.
  const OneLineCase cases[] = {
      {"no line break", "abc", R"~({ "word": "abc", "weight": 2 })~", "|abc|"},
      {"line feed inside", "abc\ndef", "no match", "|abc\ndef|"},
      {"line feed first", "\nabc", "no match", "|\nabc|"},
      {"line feed last", "abc\n", "no match", "|abc\n|"},
      {"carriage return", "abc\rdef", "no match", "|abc\rdef|"},
      {"form feed", "abc\fdef", "no match", "|abc\fdef|"},
      {"dot takes a line feed", "a\nb", R"~({ "dot": "a\nb", "weight": 1 })~", "|a\nb|"},
      {"dot takes a carriage return", "a\rb", R"~({ "dot": "a\rb", "weight": 1 })~", "|a\rb|"},
  };
  const PatternMachine machine = MachineFrom(kOneLineDocument);
  Normalizer normalizer;
  // ASSERT, since a normalizer that was not read would make all the rows below fail for the wrong
  // reason.
  ASSERT_TRUE(normalizer.FromJsonObject(Parse(kEndsMarked)));
  for (const auto& c : cases) {
    EXPECT_EQ(MatchText(machine, c.input), c.match) << c.name;
    EXPECT_EQ(normalizer.Normalize(c.input), c.normalized) << c.name;
  }
}

TEST(PatternMachineTest, RefusedNormalizers) {
  // In order: no action, an action that is no text, a replace without formatter, a replace without
  // pattern, and an expression that does not compile. A replace needs both of its texts, though
  // the formatter may be empty.
  const char* refused[] = {
      R"~({"pattern": "a", "formatter": "b"})~",
      R"~({"action": 3})~",
      R"~({"action": "replace", "pattern": "a"})~",
      R"~({"action": "replace", "formatter": "b"})~",
      R"~({"action": "replace", "pattern": "(a", "formatter": "b"})~",
  };
  for (const char* text : refused) {
    test::CapturedLog log;
    Normalizer normalizer;
    EXPECT_FALSE(normalizer.FromJsonObject(Parse(text))) << text;
    // An empty action shows that a refused object leaves the normalizer in its default state, not
    // half filled.
    EXPECT_TRUE(normalizer.action().empty()) << text;
  }
  test::CapturedLog log;
  Normalizer normalizer;
  // The empty formatter is allowed, so the expression alone causes this refusal and the log line
  // that quotes it.
  EXPECT_FALSE(normalizer.FromJsonObject(Parse(R"~({"action": "replace", "pattern": "a[", "formatter": ""})~")));
  EXPECT_TRUE(log.Contains("[PatternMachine] Invalid regular expression 'a['")) << log.All();
}

TEST(PatternMachineTest, ReplaceWithoutExpressionKeepsTheText) {
  EXPECT_EQ(Normalizer("replace").Normalize("abc"), "abc");
  test::CapturedLog log;
  // A constructor cannot report failure by a return value, so HasRegex is the way to learn that
  // the expression did not compile.
  const Normalizer broken("replace", "(", "x");
  EXPECT_FALSE(broken.HasRegex());
  // The input contains the "(" of the broken pattern: a fallback to plain text replacement would
  // give "axb" here.
  EXPECT_EQ(broken.Normalize("a(b"), "a(b");
  EXPECT_EQ(Normalizer(broken).Normalize("a(b"), "a(b");
}

TEST(PatternMachineTest, PatternNormalizersWorkOnTheirOwnCopy) {
  // Trace of "a_b": the global step gives "a.b", the weight-2 pattern tests "A.B" against A\.C and
  // fails, and the weight-1 pattern makes its own "A.B" and matches. The last pattern would also
  // fit "a.b" but ranks lower.
  const PatternMachine machine = MachineFrom(R"~({
    "normalizers": [{"action": "replace", "pattern": "_", "formatter": "."}],
    "patterns": [
      {"pattern": "^(A\\.C)$", "placeholders": [{"idx": 1, "name": "upper"}], "weight": 2,
       "normalizers": [{"action": "boost::to_upper"}]},
      {"pattern": "^(A\\.B)$", "placeholders": [{"idx": 1, "name": "upper"}], "weight": 1,
       "normalizers": [{"action": "boost::to_upper"}, {"action": "replace", "pattern": "^", "formatter": ""}]},
      {"pattern": "^(a\\.b)$", "placeholders": [{"idx": 1, "name": "plain"}], "weight": 0}]})~");
  // Global normaliser first, then each pattern's own chain on a copy.
  EXPECT_EQ(MatchText(machine, "a_b"), R"~({ "upper": "A.B", "weight": 1 })~");
  EXPECT_EQ(MatchText(machine, "a_c"), R"~({ "upper": "A.C", "weight": 2 })~");
  // The upper-casing of the patterns above does not reach the one below.
  const PatternMachine lower = MachineFrom(R"~({"patterns": [
      {"pattern": "^(Y)$", "placeholders": [{"idx": 1, "name": "upper"}], "weight": 2,
       "normalizers": [{"action": "boost::to_upper"}]},
      {"pattern": "^(x)$", "placeholders": [{"idx": 1, "name": "plain"}], "weight": 1}]})~");
  // Had the weight-2 pattern changed the shared text, "^(x)$" would have met "X" and failed.
  EXPECT_EQ(MatchText(lower, "x"), R"~({ "plain": "x", "weight": 1 })~");
}

TEST(PatternMachineTest, PostNormalizers) {
  PatternMachine machine = MachineFrom(R"~({
    "post-normalizers": [
      {"key": "title", "normalizer": {"action": "replace", "pattern": "\\.", "formatter": " "}},
      {"key": "title", "normalizer": {"action": "boost::to_upper"}},
      {"key": "weight", "normalizer": {"action": "replace", "pattern": ".*", "formatter": "x"}},
      {"key": "absent", "normalizer": {"action": "replace", "pattern": "^", "formatter": "x"}},
      {"key": 5, "normalizer": {"action": "boost::to_upper"}},
      {"key": "year", "normalizer": "boost::to_upper"}
    ],
    "patterns": [{"pattern": "^(.*?)\\((\\d+)\\)", "weight": 7,
                  "placeholders": [{"idx": 1, "name": "title"}, {"idx": 2, "name": "year"}]}]})~");
  // Six entries leave three. The numeric key and the normalizer given as plain text are skipped,
  // and of the two for "title" the first stays; with the second, the title would come out in
  // capitals.
  EXPECT_EQ(machine.post_normalizers().size(), 3u);
  JsonObject out;
  // One preset field is also named by a placeholder and the other is not, which shows that a match
  // overwrites its own fields and leaves the rest alone.
  out.SetString("year", "old");
  out.SetString("other", "stays");
  // Group 1 is lazy and ends before the bracket, so it takes ".The.Matrix. " with its last blank,
  // and group 2 takes "1999".
  ASSERT_TRUE(machine.Match(".The.Matrix. (1999).mkv", out, false));
  // The replace gives " The Matrix  ", always trimmed afterwards.
  const std::map<std::string, std::string> expected = {
      {"other", "stays"}, {"title", "The Matrix"}, {"year", "1999"}, {"weight", "7"}};
  // weight stays 7 although a post-normalizer is keyed to it, and no "absent" field appears
  // although its replace would make "x" out of an empty text: post-normalizers do not create
  // fields.
  EXPECT_EQ(out.ToStringMap(), expected);
}

TEST(PatternMachineTest, PostNormalizersReadWithoutGlobalNormalizers) {
  PatternMachine machine = MachineFrom(R"~({"normalizers": [],
    "post-normalizers": [{"key": "a", "normalizer": {"action": "boost::trim"}},
                         {"key": "b", "normalizer": {"action": "boost::trim"}},
                         {"key": "c", "normalizer": {"action": "boost::trim"}}]})~");
  // The count must be the full three, so reading the post-normalizers may not depend on the length
  // of the empty global list.
  EXPECT_EQ(machine.post_normalizers().size(), 3u);
  EXPECT_TRUE(machine.normalizers().empty());
}

TEST(PatternMachineTest, ReadingReplacesOnlyTheListsPresent) {
  PatternMachine machine = MachineFrom(R"~({"revision": 4,
    "normalizers": [{"action": "boost::trim"}],
    "post-normalizers": [{"key": "a", "normalizer": {"action": "boost::trim"}}],
    "patterns": [{"pattern": "(a)", "placeholders": [{"idx": 1, "name": "a"}]}]})~");
  EXPECT_EQ(machine.revision(), 4);

  // A revision written as text is read as a number. None of the three lists is in this document,
  // so their old contents have to survive.
  EXPECT_TRUE(machine.FromJsonObject(Parse(R"~({"revision": "12"})~")));
  EXPECT_EQ(machine.revision(), 12);
  EXPECT_EQ(machine.patterns().size(), 1u);
  EXPECT_EQ(machine.normalizers().size(), 1u);
  EXPECT_EQ(machine.post_normalizers().size(), 1u);

  // A list that is present replaces the old one even when nothing usable is in it: both normalizer
  // entries are skipped and the list ends up empty. Unlike a bad pattern, bad normalizers do not
  // make the reading fail.
  EXPECT_TRUE(machine.FromJsonObject(Parse(R"~({"patterns": [], "normalizers": [7, {"x": 1}]})~")));
  EXPECT_TRUE(machine.patterns().empty());
  EXPECT_TRUE(machine.normalizers().empty());
  EXPECT_EQ(machine.post_normalizers().size(), 1u);
  EXPECT_EQ(machine.revision(), 12);
}

// An entry for the patterns array that must be refused, with the reason as its name.
struct RefusedPatternCase {
  const char* name;
  const char* entry;
};

TEST(PatternMachineTest, RefusedPatternEndsTheReading) {
  const RefusedPatternCase cases[] = {
      {"no pattern", R"~({"placeholders": []})~"},
      {"no placeholders", R"~({"pattern": "b"})~"},
      {"placeholders not an array", R"~({"pattern": "b", "placeholders": {}})~"},
      {"pattern not a string", R"~({"pattern": 1, "placeholders": []})~"},
      {"not an object", R"~("(b)")~"},
      {"does not compile", R"~({"pattern": "(b", "placeholders": [{"idx": 1, "name": "b"}]})~"},
  };
  for (const auto& c : cases) {
    test::CapturedLog log;
    PatternMachine machine;
    // The bad entry stands between two good ones, which shows both sides of the rule: what was
    // read before it stays, and what follows is not reached. A caller that gets false may
    // therefore hold a partly filled machine.
    const std::string document = std::string(R"~({"patterns": [{"pattern": "(a)", "placeholders": [{"idx": 1, "name": "a"}]}, )~") +
                                 c.entry + R"~(, {"pattern": "(c)", "placeholders": [{"idx": 1, "name": "c"}]}]})~";
    EXPECT_FALSE(machine.FromJsonObject(Parse(document))) << c.name;
    // ASSERT is needed because the next line dereferences begin(), which is undefined on an empty
    // container.
    ASSERT_EQ(machine.patterns().size(), 1u) << c.name;
    EXPECT_EQ(machine.patterns().begin()->pattern(), "(a)") << c.name;
    EXPECT_EQ(log.Count("[Pattern::FromJsonObject] error create pattern from JSON:"), 1u) << c.name << log.All();
  }
}

TEST(PatternMachineTest, ToJsonObject) {
  PatternMachine machine = MachineFrom(R"~({"revision": 3,
    "normalizers": [{"action": "boost::trim"}],
    "post-normalizers": [{"key": "a", "normalizer": {"action": "boost::trim"}}],
    "patterns": [
      {"pattern": "(b)", "placeholders": [{"idx": 2, "name": "y"}, {"idx": 1, "name": "x"}], "weight": 2,
       "description": "bee", "normalizers": [{"action": "replace", "pattern": "q", "formatter": "r"}]},
      {"pattern": "(a)", "placeholders": []}]})~");
  // Patterns come out by rising weight, so "(a)" with its default 0 precedes "(b)", and
  // placeholders come by idx, not as written. A pattern without normalizers omits that member. The
  // revision and the post-normalizers are not in the text, so code that stores this form must not
  // count on getting them back.
  EXPECT_EQ(machine.ToJsonObject().ToJsonString(),
            R"~({ "normalizers": [ { "action": "boost::trim", "pattern": "", "formatter": "" } ], )~"
            R"~("patterns": [ { "description": "", "pattern": "(a)", "placeholders": [ ], "weight": 0 }, )~"
            R"~({ "description": "bee", "pattern": "(b)", "placeholders": [ { "idx": 1, "name": "x" }, )~"
            R"~({ "idx": 2, "name": "y" } ], "weight": 2, "normalizers": [ { "action": "replace", "pattern": "q", )~"
            R"~("formatter": "r" } ] } ] })~");
}

TEST(PatternMachineTest, SaveAndLoadFiles) {
  test::TempDir dir;
  PatternMachine machine = MachineFrom(kOrderDocument);
  // An empty file name is refused with false, not with an exception.
  EXPECT_FALSE(machine.SaveToFile(""));
  ASSERT_TRUE(machine.SaveToFile(dir.Join("saved.patterns")));
  PatternMachine loaded;
  ASSERT_TRUE(loaded.LoadFromFile(dir.Join("saved.patterns")));
  // Equal texts prove that the order of the patterns, their weights and the description went
  // through the file intact.
  EXPECT_EQ(loaded.ToJsonObject().ToJsonString(), machine.ToJsonObject().ToJsonString());
  EXPECT_EQ(MatchText(loaded, "abc"), R"~({ "p": "a", "weight": 9 })~");

  // A null content means that the file is not written at all. The second is valid JSON but holds
  // an array where an object is needed, and the third breaks off in the middle.
  const std::pair<const char*, const char*> bad_files[] = {
      {"missing.patterns", nullptr},
      {"array.patterns", "[1, 2]"},
      {"broken.patterns", "{\"patterns\": ["},
  };
  for (const auto& [name, content] : bad_files) {
    if (content != nullptr) dir.WriteFile(name, content);
    // A new log for each turn, so a message from an earlier file cannot satisfy the check; the
    // file name in the text guards against that too.
    test::CapturedLog log;
    EXPECT_FALSE(loaded.LoadFromFile(dir.Join(name))) << name;
    EXPECT_TRUE(log.Contains(std::string("Cannot load PatternMachine from file: ") + dir.Join(name))) << log.All();
    // All these loads fail before anything is replaced, so the four patterns of the earlier load
    // are still there.
    EXPECT_EQ(loaded.patterns().size(), 4u) << name;
  }
}

TEST(PatternMachineTest, MatchesIsAWholeTextTest) {
  // Unlike Match, which finds a pattern anywhere in the text, Matches needs the expression to
  // cover all of it. The ".*" is what lets the route go on after its prefix.
  const Pattern route("^/lurna/.*");
  EXPECT_TRUE(route.Matches("/lurna/lusync/status"));
  EXPECT_FALSE(route.Matches("/other/lurna/"));
  const Pattern url("(http|https)://.+/.*");
  EXPECT_TRUE(url.Matches("https://host/a"));
  // A search would find the address after "see ", but the first four characters stay uncovered, so
  // the answer is false.
  EXPECT_FALSE(url.Matches("see https://host/a"));
  // A default pattern has an empty expression, which covers the empty text and nothing longer.
  EXPECT_TRUE(Pattern().Matches(""));
  EXPECT_FALSE(Pattern().Matches("a"));

  test::CapturedLog log;
  const Pattern broken("([a-");
  EXPECT_FALSE(broken.IsValid());
  // The input repeats the broken expression letter for letter: an invalid pattern matches nothing
  // and is not compared as plain text.
  EXPECT_FALSE(broken.Matches("([a-"));
  EXPECT_TRUE(log.Contains("Invalid regular expression '([a-'")) << log.All();
}

TEST(PatternMachineTest, VerboseTrace) {
  PatternMachine machine = MachineFrom(R"~({"normalizers": [{"action": "boost::trim"}],
    "post-normalizers": [{"key": "e", "normalizer": {"action": "boost::trim"}}],
    "patterns": [{"pattern": "E(\\d+)", "placeholders": [{"idx": 1, "name": "e"}]}]})~");
  test::CapturedLog log;
  JsonObject out;
  ASSERT_TRUE(machine.Match(" xE05 ", out, true));
  // The input is logged before the trim, so the blanks around xE05 have to be in the line.
  EXPECT_TRUE(log.Contains("[PatternMachine::Match] original input:  xE05 "));
  EXPECT_TRUE(log.Contains(R"~([PatternMachine::Match] Normalizer: { "action": "boost::trim")~"));
  EXPECT_EQ(log.Count("[PatternMachine::Match] _input: xE05"), 2u);
  EXPECT_TRUE(log.Contains("[PatternMachine::Match] _pattern: { \"description\""));
  EXPECT_TRUE(log.Contains("[PatternMachine::Pattern::Match] Pattern:        E(\\d+)"));
  const std::vector<std::string> messages = log.Messages();
  const auto matches = std::find(messages.begin(), messages.end(), " [matches]");
  // The header and two group lines make three. This guards the two reads below, and if the header
  // was not found the distance is 0 and the test stops here.
  ASSERT_GE(std::distance(matches, messages.end()), 3) << log.All();
  EXPECT_EQ(*(matches + 1), "\t[0] : \"E05\"");
  EXPECT_EQ(*(matches + 2), "\t[1] : \"05\"");
  EXPECT_TRUE(log.Contains(R"~([PatternMachine::Match] _bestMatch: { "e": "05", "weight": 0 })~"));
  EXPECT_TRUE(log.Contains("[PatternMachine::Match] _postNormalizer: K: e, A: boost::trim, P: , F: "));

  EXPECT_FALSE(machine.Match("nothing", out, true));
  EXPECT_TRUE(log.Contains("[PatternMachine::Match] no match!"));
  // The line count is the base for two checks: without the verbose argument no line may be added,
  // and after SetDebug(true) lines must appear although the argument is still false.
  const size_t lines = log.Messages().size();
  EXPECT_FALSE(machine.Match("nothing", out, false));
  EXPECT_EQ(log.Messages().size(), lines);
  machine.SetDebug(true);
  EXPECT_FALSE(machine.Match("nothing", out, false));
  EXPECT_GT(log.Messages().size(), lines);
}

TEST(PatternMachineTest, ConcurrentMatchesOnSharedExpressions) {
  // The post-normalizer strips leading zeros as long as a digit follows, so "03" becomes "3" and a
  // lone "0" would stay.
  const PatternMachine machine = MachineFrom(R"~({
    "post-normalizers": [{"key": "s", "normalizer": {"action": "replace", "pattern": "^0+(?=\\d)", "formatter": ""}}],
    "patterns": [{"pattern": "S(\\d+)E(\\d+)", "placeholders": [{"idx": 1, "name": "s"}, {"idx": 2, "name": "e"}]}]})~");
  // Even-numbered threads use the original and odd ones the copy, so matching runs at once on one
  // object and across an object and its copy.
  const PatternMachine copy = machine;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, so the threads must be joined before these variables go out of scope.
    threads.emplace_back([&, t] {
      const PatternMachine& use = t % 2 == 0 ? machine : copy;
      for (int i = 0; i < 200; ++i) {
        JsonObject out;
        // For t = 2 and i = 13 the input is "Show.S03E13"; the season is cut to "3" and compared
        // with t + 1. A result mixed up between threads would show as a wrong season and a lower
        // count.
        if (use.Match("Show.S0" + std::to_string(t + 1) + "E1" + std::to_string(i % 10), out, false) &&
            out["s"].AsString() == std::to_string(t + 1)) {
          ++good[t];
        }
      }
    });
  }
  // Joining first makes the counts complete and visible to this thread before they are compared.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, (std::vector<int>{200, 200, 200, 200}));
}

}  // namespace
}  // namespace LURNA
