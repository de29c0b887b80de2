/*
 * Checks how a Config combines its default text with a file on disk, and when it writes that file.
 * Load reads the file, merges or resets against the defaults, and keeps the result in memory; path
 * operations such as "a/b/c" then work on that copy until Save writes it. IsModified follows
 * changes that are not yet on disk. The fixture redirects APPDATA to a temporary folder and
 * captures the log, since several rules show only in messages.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/config.h"
#include "config/config_options.h"
#include "fresh_config_file.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace LURNA {
namespace {

// Keeps just the permission bits, without the file type. A failed stat gives 0, which no expected
// mode equals.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // A Config for the global store's file.
  [[nodiscard]] std::unique_ptr<Config> Global() const {
    ConfigOptions options = GetGlobalConfigOptions("q");
    return std::make_unique<Config>(options.application_name, options.defaults_text, false);
  }
  [[nodiscard]] std::string GlobalPath() const { return dir_.Join("LURNA/Common/conf/LURNA_GLOBAL_CONFIG.conf"); }
  std::string WriteGlobal(const std::string& text) const {
    return dir_.WriteFile("LURNA/Common/conf/LURNA_GLOBAL_CONFIG.conf", text);
  }
  // The helper returns a value, so it cannot use a fatal assertion; when the section is missing
  // the test goes on with an empty object and fails in the comparison too.
  [[nodiscard]] static std::string Pretty(Config& config) {
    JsonObject settings;
    EXPECT_TRUE(config.GetObject("Settings", settings));
    return settings.ToPrettyString();
  }

  test::TempDir dir_;
  // Reads the path of dir_, so it has to be declared after it.
  test::ScopedEnv appdata_{"APPDATA", dir_.path()};
  test::CapturedLog log_;
};

TEST_F(ConfigFileTest, FreshRootWritesTheDefaultsOwnerOnly) {
  auto config = Global();
  ASSERT_TRUE(config->Load("LURNA_GLOBAL_CONFIG.conf", true));
  EXPECT_EQ(config->GetFilePath(), GlobalPath());
  EXPECT_EQ(test::ReadFile(GlobalPath()), test::kFreshConfigFile);
  // The defaults were written during Load, so memory and disk agree and nothing is left to save.
  EXPECT_FALSE(config->IsModified());
  EXPECT_EQ(ModeOf(GlobalPath()), 0600u);
  EXPECT_EQ(ModeOf(dir_.Join("LURNA/Common/conf")), 0700u);
  EXPECT_EQ(ModeOf(dir_.Join("LURNA")), 0700u);
}

TEST_F(ConfigFileTest, WithoutCreateTheDefaultsStayInMemory) {
  auto config = Global();
  ASSERT_TRUE(config->Load("LURNA_GLOBAL_CONFIG.conf", false));
  // The flag is set because the defaults exist only in memory; a later Save would create the file.
  EXPECT_TRUE(config->IsModified());
  EXPECT_FALSE(std::filesystem::exists(GlobalPath()));
  // The data is a copy: changing it leaves the defaults as they were.
  ASSERT_TRUE(config->SetString("Settings/com.lurna.player.subtitles-lang", "ger"));
  JsonObject defaults;
  ASSERT_TRUE(config->GetDefaultsObject("Settings", defaults));
  std::string lang;
  ASSERT_TRUE(defaults.GetString("com.lurna.player.subtitles-lang", lang));
  EXPECT_EQ(lang, "eng");
}

// The file's value wins and a key it lacks comes from the defaults, but only in memory. The merge
// does not count as a change, so the user's file keeps its exact text.
TEST_F(ConfigFileTest, OneKeyFileMergesTheDefaultsWithoutRewrite) {
  const std::string text = "{\"Settings\": {\"com.lurna.player.subtitles-lang\": \"fre\"}, \"Extra\": {\"x\": 1}}";
  WriteGlobal(text);
  auto config = Global();
  ASSERT_TRUE(config->Load("LURNA_GLOBAL_CONFIG.conf", true));
  EXPECT_FALSE(config->IsModified());
  EXPECT_EQ(test::ReadFile(GlobalPath()), text);
  EXPECT_EQ(Pretty(*config),
            "{\n"
            "  \"com.lurna.player.bgvideo-enabled\": \"false\",\n"
            "  \"com.lurna.player.subtitles-lang\": \"fre\"\n"
            "}\n");
  // A top-level object that the defaults lack loads unchanged.
  int x = 0;
  EXPECT_TRUE(config->GetInt("Extra/x", x));
  EXPECT_EQ(x, 1);
}

TEST_F(ConfigFileTest, MergedSectionsMoveToTheEndInKeyOrder) {
  // The sections are given as b, then a, so that the saved order can show the sorting. The section
  // "only" is not brought in, because defaults are merged just into sections that the file has.
  Config config("App", R"({"b": {"d": "1"}, "a": {"d": "2"}, "only": {"x": "y"}})", false);
  dir_.WriteFile("LURNA/App/conf/App.conf", R"({"b": {"k": "v"}, "plain": 5, "a": {}})");
  // Without a file name, the application name "App" supplies both the folder and App.conf.
  ASSERT_TRUE(config.Load("", false));
  EXPECT_EQ(config.GetFilePath(), dir_.Join("LURNA/App/conf/App.conf"));
  JsonObject unused;
  EXPECT_FALSE(config.GetObject("only", unused));  // only the defaults have it
  ASSERT_TRUE(config.Save(dir_.Join("out.conf")));
  EXPECT_EQ(test::ReadFile(dir_.Join("out.conf")),
            "{\n  \"plain\": 5,\n  \"a\": {\n    \"d\": \"2\"\n  },\n  \"b\": {\n    \"d\": \"1\",\n    \"k\": \"v\"\n"
            "  }\n}\n");
}

// The text breaks off before its closing braces. With creation allowed, Load moves it aside under
// ".bad" before writing the defaults, so what the user had stays recoverable.
TEST_F(ConfigFileTest, BrokenFileIsKeptAsBad) {
  const std::string broken = "{\"Settings\": {\"com.lurna.account.email\": \"a@b\"";
  WriteGlobal(broken);
  auto config = Global();
  ASSERT_TRUE(config->Load("LURNA_GLOBAL_CONFIG.conf", true));
  EXPECT_EQ(test::ReadFile(GlobalPath() + ".bad"), broken);
  EXPECT_EQ(test::ReadFile(GlobalPath()), test::kFreshConfigFile);
  EXPECT_TRUE(log_.Contains("Error load json from: " + GlobalPath())) << log_.All();
  EXPECT_TRUE(log_.Contains("kept as '" + GlobalPath() + ".bad'")) << log_.All();
}

// Without creation, Load uses the defaults and leaves the unreadable file alone. The move to
// ".bad" waits for Save, the first step that would overwrite it.
TEST_F(ConfigFileTest, BrokenFileIsKeptUntilSomethingReplacesIt) {
  WriteGlobal("not json");
  auto config = Global();
  ASSERT_TRUE(config->Load("LURNA_GLOBAL_CONFIG.conf", false));
  EXPECT_EQ(test::ReadFile(GlobalPath()), "not json");
  EXPECT_FALSE(std::filesystem::exists(GlobalPath() + ".bad"));
  ASSERT_TRUE(config->Save(""));
  EXPECT_EQ(test::ReadFile(GlobalPath() + ".bad"), "not json");
  EXPECT_EQ(test::ReadFile(GlobalPath()), test::kFreshConfigFile);
}

// With neither a file nor default text there is nothing to hold or write, so Load fails and
// creates no file, even with creation allowed.
TEST_F(ConfigFileTest, MissingFileWithoutDefaultsFails) {
  Config config("App", "", true);
  EXPECT_FALSE(config.Load("none.conf", true));
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("LURNA/App/conf/none.conf")));
  EXPECT_FALSE(config.Save(""));  // no data
}

TEST_F(ConfigFileTest, UnnamedConfigLivesInCommon) {
  Config config("", "", false);
  dir_.WriteFile("LURNA/Common/UnnamedConfig.conf", "{}");
  ASSERT_TRUE(config.Load("", true));
  EXPECT_EQ(config.GetFilePath(), dir_.Join("LURNA/Common/UnnamedConfig.conf"));
  EXPECT_TRUE(log_.Contains("No application name and no filename provided for ConfigFile, defaulting to '" +
                            dir_.Join("LURNA/Common/UnnamedConfig.conf") + "'"))
      << log_.All();
}

TEST_F(ConfigFileTest, PathOperations) {
  Config config("App", "{}", false);
  ASSERT_TRUE(config.Load("p.conf", false));
  // The file did not exist, so this first Save clears the flag and gives the checks below a known
  // start.
  ASSERT_TRUE(config.Save(""));
  EXPECT_FALSE(config.IsModified());

  // Objects on the way are made.
  EXPECT_TRUE(config.SetString("a/b/c", "x"));
  EXPECT_TRUE(config.IsModified());
  EXPECT_TRUE(config.HasKey("a/b/c"));
  JsonObject b;
  ASSERT_TRUE(config.GetObject("a/b", b));
  EXPECT_EQ(b.ToJsonString(), "{ \"c\": \"x\" }");

  // Setting the same text again leaves the flag as it was and succeeds.
  ASSERT_TRUE(config.Save(""));
  EXPECT_TRUE(config.SetString("a/b/c", "x"));
  EXPECT_FALSE(config.IsModified());
  EXPECT_TRUE(config.SetString("a/b/c", "y"));
  EXPECT_TRUE(config.IsModified());

  // A string on the way is replaced by an object.
  EXPECT_TRUE(config.SetString("a/b/c/d", "z"));
  EXPECT_TRUE(config.HasKey("a/b/c/d"));

  // Removing: true once, false for what is not there, no log on the way.
  ASSERT_TRUE(config.Save(""));
  EXPECT_TRUE(config.RemoveKey("a/b/c/d"));
  // Unlike a set, a removal leaves the flag alone, so IsModified cannot tell a caller that a key
  // was removed.
  EXPECT_FALSE(config.IsModified());
  EXPECT_FALSE(config.RemoveKey("a/b/c/d"));
  EXPECT_FALSE(config.RemoveKey("Settings/k"));
  EXPECT_FALSE(config.RemoveKey("missing/k"));
  EXPECT_EQ(log_.Count("from config"), 0u) << log_.All();

  // Reads name the part of the path they could not resolve.
  int n = 0;
  // The first part, "a", resolves and "x" does not, so the message names the rest, 'x/y', and not
  // the full path.
  EXPECT_FALSE(config.GetInt("a/x/y", n));
  EXPECT_TRUE(log_.Contains("Unable to get 'x/y' from config")) << log_.All();
  JsonObject out;
  EXPECT_FALSE(config.GetObject("a/b/nothing", out));
  EXPECT_TRUE(log_.Contains("Unable to get 'nothing' from config")) << log_.All();
  EXPECT_TRUE(config.SetString("num", "42"));
  EXPECT_TRUE(config.GetInt("num", n));  // a string read as a number
  EXPECT_EQ(n, 42);
}

// Load is never called, so there is no data, and each operation must fail without touching its
// output or crashing.
TEST_F(ConfigFileTest, WithoutDataEveryPathOperationFails) {
  Config config("App", "", false);
  JsonObject out;
  int n = 0;
  EXPECT_FALSE(config.GetObject("a", out));
  EXPECT_FALSE(config.GetInt("a", n));
  EXPECT_FALSE(config.SetString("a", "v"));
  EXPECT_FALSE(config.RemoveKey("a"));
  EXPECT_FALSE(config.HasKey("a"));
  EXPECT_FALSE(config.RevisionMatches());
  EXPECT_EQ(log_.Count("No valid data in config file, cannot get value 'a'"), 2u) << log_.All();
  EXPECT_EQ(log_.Count("No valid data in config file, cannot set value 'a'"), 1u);
  // Two, because RemoveKey looks the key up first and HasKey does the same; the two reads and the
  // single set account for the other counts.
  EXPECT_EQ(log_.Count("No valid data in config file, cannot check for key 'a'"), 2u);
}

// The third constructor argument turns the revision check on. A file whose revision differs from
// the defaults, or that has none, is replaced as a whole: its "mine" is lost and not merged.
TEST_F(ConfigFileTest, ChangedRevisionResetsToTheDefaults) {
  const std::string defaults = R"({"Config": {"Revision": 2}, "Settings": {"k": "default"}})";
  struct Case {
    const char* name;
    std::string file;
    std::string expected_k;
  } cases[] = {
      {"same revision keeps the file", R"({"Config": {"Revision": 2}, "Settings": {"k": "mine"}})", "mine"},
      {"older revision resets", R"({"Config": {"Revision": 1}, "Settings": {"k": "mine"}})", "default"},
      {"no revision resets", R"({"Settings": {"k": "mine"}})", "default"},
  };
  for (const auto& c : cases) {
    dir_.WriteFile("LURNA/App/conf/r.conf", c.file);
    Config config("App", defaults, true);
    // Creation is off here, yet a reset still writes the file.
    ASSERT_TRUE(config.Load("r.conf", false)) << c.name;
    JsonObject settings;
    ASSERT_TRUE(config.GetObject("Settings", settings)) << c.name;
    std::string k;
    settings.GetString("k", k);
    EXPECT_EQ(k, c.expected_k) << c.name;
    // A reset is written at once.
    EXPECT_EQ(test::ReadFile(dir_.Join("LURNA/App/conf/r.conf")).find("mine") != std::string::npos,
              c.expected_k == "mine")
        << c.name;
  }
}

// Both Save and DebugDump put the data in the log, so both run before the search. The token and
// password values share one word, so a single search covers them, while the email is shown as it
// is.
TEST_F(ConfigFileTest, DumpsMaskTheSecrets) {
  test::CapturedLog log;
  auto config = Global();
  ASSERT_TRUE(config->Load("LURNA_GLOBAL_CONFIG.conf", false));
  ASSERT_TRUE(config->SetString("Settings/com.lurna.account.active.token", "tok-S3CRET"));
  ASSERT_TRUE(config->SetString("Settings/com.lurna.account.password", "pw-S3CRET"));
  ASSERT_TRUE(config->SetString("Settings/com.lurna.account.email", "a@b.example"));
  ASSERT_TRUE(config->Save(""));
  config->DebugDump();
  const std::string all = log.All();
  EXPECT_EQ(all.find("S3CRET"), std::string::npos) << all;
  EXPECT_TRUE(log.Contains("DUMP CONFDATA: ")) << all;
  EXPECT_TRUE(log.Contains("\"com.lurna.account.active.token\": \"***\"")) << all;
  EXPECT_TRUE(log.Contains("\"com.lurna.account.password\": \"***\"")) << all;
  EXPECT_TRUE(log.Contains("a@b.example")) << all;
  EXPECT_TRUE(log.Contains("Dumping contents of: " + GlobalPath())) << all;
  EXPECT_EQ(log.Count("Default data:"), 1u) << all;
  EXPECT_EQ(log.Count("Conf data:"), 1u) << all;
  // The file itself keeps the real values.
  EXPECT_NE(test::ReadFile(GlobalPath()).find("tok-S3CRET"), std::string::npos);
}

// Objects are compared by identity: another empty object counts as different although its content
// is equal. Arrays are compared element by element, including the type, so true and 1 differ.
TEST(ConfigCompareTest, ObjectAndArrayMembers) {
  JsonObject holder;
  JsonObject inner;
  holder.Set("o", inner);
  holder.Set("arr", Json(R"([1, "a", null, true, 2.5])"));
  const JsonObject other_object(Json("{}"));
  struct Case {
    const char* name;
    bool different;
    // The comparison runs while the table is built, so each row holds a finished result and the
    // loop only checks it.
    bool actual;
  } cases[] = {
      {"same object", false, Config::IsObjectDifferent(holder, "o", inner)},
      {"equal but other object", true, Config::IsObjectDifferent(holder, "o", other_object)},
      {"missing object", true, Config::IsObjectDifferent(holder, "none", inner)},
      {"equal array", false, Config::IsArrayDifferent(holder, "arr", JsonArray(Json(R"([1, "a", null, true, 2.5])")))},
      {"other element", true, Config::IsArrayDifferent(holder, "arr", JsonArray(Json(R"([1, "b", null, true, 2.5])")))},
      {"other type", true, Config::IsArrayDifferent(holder, "arr", JsonArray(Json(R"([1, "a", null, 1, 2.5])")))},
      {"other length", true, Config::IsArrayDifferent(holder, "arr", JsonArray(Json(R"([1, "a"])")))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.different) << c.name;
}

}  // namespace
}  // namespace LURNA
