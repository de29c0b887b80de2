// The settings store within one process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "config/password_mask.h"
#include "foundation/password_scramble.h"
#include "fresh_config_file.h"
#include "store_fixture.h"

namespace LURNA {
namespace {

using namespace std::chrono_literals;

// Stores each change as "key|value|change", for example "com.lurna.k|v2|1", so that tests can
// compare whole lists. The mutex is there because entries may arrive on another thread while the
// test reads.
class CollectingListener : public ConfigChangeListener {
 public:
  void OnConfigChanged(ConfigEntries entries) override {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries) received_.push_back(entry->key + "|" + entry->value + "|" +
                                                          std::to_string(entry->change));
  }
  // Returns a copy made under the lock, so the caller can compare it while further entries come
  // in.
  [[nodiscard]] std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> received_;
};

using ConfigStoreTest = StoreTest;

// Needs no store, hence no fixture. An empty prefix falls back to LURNA; any other prefix replaces
// it entirely and is not added to it.
TEST(SegmentNamesTest, PrefixOrLurna) {
  auto names = ConfigManagerImpl::MakeSegmentNames("");
  EXPECT_EQ(names.globals, "LURNA_SharedMem_Globals");
  EXPECT_EQ(names.settings, "LURNA_SharedMem_Settings");
  EXPECT_EQ(names.users, "LURNA_SharedMem_Users");
  names = ConfigManagerImpl::MakeSegmentNames("LURNA_GLOBAL_CONFIG");
  EXPECT_EQ(names.globals, "LURNA_GLOBAL_CONFIG_SharedMem_Globals");
  EXPECT_EQ(names.users, "LURNA_GLOBAL_CONFIG_SharedMem_Users");
}

TEST_F(ConfigStoreTest, NothingWorksBeforeInitAndInitTwiceIsHarmless) {
  test::CapturedLog log;
  std::string value;
  // The same key is read again after Init, where it has a default. The failure here therefore
  // comes from the missing Init and not from a missing key.
  EXPECT_FALSE(Store().GetValue("com.lurna.player.subtitles-lang", value));
  EXPECT_FALSE(Store().SetValue("com.lurna.x", "1"));
  EXPECT_FALSE(Store().DeleteValue("com.lurna.x"));
  EXPECT_FALSE(Store().LogStatus());
  ASSERT_TRUE(Store().Init(Options()));
  // The second call succeeds but its options are ignored: the queue stays "main", not "other", and
  // the start is logged once.
  ASSERT_TRUE(Store().Init(Options("other")));
  EXPECT_EQ(log.Count("Initializing Config Manager"), 1u);
  EXPECT_EQ(Store().QueueId(), Queue("main"));
  EXPECT_TRUE(Store().IsInitialized());
  EXPECT_TRUE(Store().GetValue("com.lurna.player.subtitles-lang", value));
  EXPECT_EQ(value, "eng");
}

TEST_F(ConfigStoreTest, FreshStoreWritesTheDefaultFileAndItsSegments) {
  ASSERT_TRUE(Store().Init(Options()));
  EXPECT_EQ(FileText(), test::kFreshConfigFile);
  struct stat st {};
  ASSERT_EQ(::stat(FilePath().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto segments = test::StoreSegments(Prefix());
  std::sort(segments.begin(), segments.end());
  EXPECT_EQ(segments, (std::vector<std::string>{Prefix() + "_SharedMem_Globals", Prefix() + "_SharedMem_Settings",
                                                Prefix() + "_SharedMem_Users", Queue("main")}));
  struct stat shm {};
  // Linux shows POSIX shared memory as files under /dev/shm, so stat can read a segment's
  // permissions. PerUserName turns the segment's name into the one used there.
  ASSERT_EQ(::stat(("/dev/shm/" + platform::PerUserName(Prefix() + "_SharedMem_Settings")).c_str(), &shm), 0);
  EXPECT_EQ(shm.st_mode & 0777, 0600u);

  std::vector<std::string> users;
  // Users has one entry per process, with the name of its queue as the key.
  ASSERT_TRUE(Store().GetAllEntriesForSegment(Prefix() + "_SharedMem_Users", users));
  EXPECT_EQ(users, std::vector<std::string>{Queue("main")});
  std::string count;
  EXPECT_TRUE(Store().GetSettings(Prefix() + "_SharedMem_Users", Queue("main"), count));
  // The value is the number of listeners. None is registered here; the status report further down
  // shows '1' after one AddListener.
  EXPECT_EQ(count, "0");
}

TEST_F(ConfigStoreTest, SetGetAndDelete) {
  test::CapturedLog log;
  ASSERT_TRUE(Store().Init(Options()));
  EXPECT_TRUE(Store().SetValue("com.lurna.account.email", "a@b.example"));
  EXPECT_EQ(FileValue("com.lurna.account.email"), "a@b.example");
  // The number of these log lines stands in for the number of saves, so an unchanged count shows
  // that a set did not write the file.
  const size_t saves = log.Count("DUMP CONFDATA");

  // The value already stored: false, nothing saved.
  EXPECT_FALSE(Store().SetValue("com.lurna.account.email", "a@b.example"));
  EXPECT_EQ(log.Count("DUMP CONFDATA"), saves);

  std::string value;
  ASSERT_TRUE(Store().GetValue("com.lurna.account.email", value));
  EXPECT_EQ(value, "a@b.example");
  EXPECT_TRUE(Store().SetValue("com.lurna.account.email", ""));  // an empty value is a value
  ASSERT_TRUE(Store().GetValue("com.lurna.account.email", value));
  EXPECT_EQ(value, "");
  // Looks at the raw text, to tell a key stored with an empty value from a key that is not there.
  EXPECT_NE(FileText().find("\"com.lurna.account.email\": \"\""), std::string::npos);

  EXPECT_TRUE(Store().DeleteValue("com.lurna.account.email"));
  EXPECT_FALSE(Store().GetValue("com.lurna.account.email", value));
  EXPECT_EQ(FileText().find("com.lurna.account.email"), std::string::npos);
  // Deleting a missing key returns false, just as setting an unchanged value does: true means that
  // something changed.
  EXPECT_FALSE(Store().DeleteValue("com.lurna.account.email"));

  // An empty key is refused by all three calls, unlike an empty value.
  EXPECT_FALSE(Store().SetValue("", "v"));
  EXPECT_FALSE(Store().GetValue("", value));
  EXPECT_FALSE(Store().DeleteValue(""));
  // Without a listener nothing is queued for this process.
  std::vector<std::string> queued;
  ASSERT_TRUE(Store().GetAllEntriesForSegment(Queue("main"), queued));
  EXPECT_TRUE(queued.empty());
}

TEST_F(ConfigStoreTest, FileWithOnePlayerKeyIsNotRewritten) {
  // Has one of the player keys but not the other. The missing one must still read as its default,
  // "false", while the file stays as it is, byte for byte.
  const std::string text = "{\"Settings\": {\"com.lurna.player.subtitles-lang\": \"fre\", \"com.lurna.n\": 7}}";
  dir_.WriteFile("LURNA/Common/conf/LURNA_GLOBAL_CONFIG.conf", text);
  ASSERT_TRUE(Store().Init(Options()));
  EXPECT_EQ(FileText(), text);
  std::string value;
  ASSERT_TRUE(Store().GetValue("com.lurna.player.subtitles-lang", value));
  EXPECT_EQ(value, "fre");
  ASSERT_TRUE(Store().GetValue("com.lurna.player.bgvideo-enabled", value));
  EXPECT_EQ(value, "false");
  ASSERT_TRUE(Store().GetValue("com.lurna.n", value));  // other values as their JSON text
  EXPECT_EQ(value, "7");
}

TEST_F(ConfigStoreTest, BrokenFileIsKeptAsBadAndReplacedByTheDefaults) {
  // Cut off after an opening brace, so it cannot be parsed as JSON.
  dir_.WriteFile("LURNA/Common/conf/LURNA_GLOBAL_CONFIG.conf", "{\"Settings\": {");
  test::CapturedLog log;
  ASSERT_TRUE(Store().Init(Options()));
  // The broken text survives unchanged under the new name, so nothing the user had in the file is
  // lost when the defaults take its place.
  EXPECT_EQ(test::ReadFile(FilePath() + ".bad"), "{\"Settings\": {");
  EXPECT_EQ(FileText(), test::kFreshConfigFile);
  EXPECT_TRUE(log.Contains("kept as '" + FilePath() + ".bad'")) << log.All();
}

TEST_F(ConfigStoreTest, FullSegmentRefusesNewValuesAndKeepsTheOld) {
  ASSERT_TRUE(Store().Init(Options()));
  test::CapturedLog log;
  const std::string big(1000, 'x');
  // Counts the sets that succeed. The loop ends at the first refusal, and the limit of 200 ends it
  // if the segment never fills up.
  int stored = 0;
  while (stored < 200 && Store().SetValue("com.lurna.big." + std::to_string(stored), big)) ++stored;
  // A rough range, so the test does not depend on exactly how much room each entry takes: between
  // 31 and 69 values of 1000 characters must fit.
  EXPECT_GT(stored, 30);
  EXPECT_LT(stored, 70);
  // Keys are numbered from 0, so the count is also the number of the refused key: with 50 stored,
  // 0 to 49 are in and 50 was refused.
  EXPECT_TRUE(log.Contains("ERROR, cannot set key 'com.lurna.big." + std::to_string(stored) + "'")) << log.All();
  std::string value;
  ASSERT_TRUE(Store().GetValue("com.lurna.big.0", value));
  EXPECT_EQ(value, big);
  // A longer value for a stored key fails too, and the old value stays.
  EXPECT_FALSE(Store().SetValue("com.lurna.big.1", std::string(5000, 'y')));
  ASSERT_TRUE(Store().GetValue("com.lurna.big.1", value));
  EXPECT_EQ(value, big);
  // The failed set must not reach the file either, so file and shared memory still agree.
  EXPECT_EQ(FileValue("com.lurna.big.1"), big);
}

TEST_F(ConfigStoreTest, DumpsAndReportsNeverShowSecrets) {
  // A pass would deliver the queued change and empty the queue. With a minute between passes, the
  // entry is still there when the queue is dumped.
  Store().SetNotificationIntervalForTest(60000);
  ASSERT_TRUE(Store().Init(Options()));
  test::CapturedLog log;
  ASSERT_TRUE(Store().SetValue("com.lurna.account.active.token", "tok-S3CRET"));
  ASSERT_TRUE(Store().SetValue("com.lurna.account.password", "pw-S3CRET"));
  CollectingListener listener;
  // Without a listener the delete below would not be queued for this process, and there would be
  // nothing to dump.
  ASSERT_TRUE(Store().AddListener(&listener));
  std::this_thread::sleep_for(200ms);  // the worker's first pass is over; the next is a minute away
  ASSERT_TRUE(Store().DeleteValue("com.lurna.player.bgvideo-enabled"));

  // Opens the segments directly by name, because DumpSegment is static and takes the segment as an
  // argument.
  auto queue = platform::OpenSegment(Queue("main"));
  EXPECT_EQ(ConfigManagerImpl::DumpSegment(Queue("main"), queue.get()),
            "Shared memory segment '" + Queue("main") +
                "', 1 named items:\n'com.lurna.player.bgvideo-enabled' = DELETED\n------------------\n");
  const std::string settings_name = Prefix() + "_SharedMem_Settings";
  auto settings = platform::OpenSegment(settings_name);
  const std::string settings_dump = ConfigManagerImpl::DumpSegment(settings_name, settings.get());
  // The key stays readable and only the value is masked. An ordinary setting such as the subtitle
  // language is still shown in full.
  EXPECT_NE(settings_dump.find("'com.lurna.account.active.token' = '***'\n"), std::string::npos) << settings_dump;
  EXPECT_NE(settings_dump.find("'com.lurna.account.password' = '***'\n"), std::string::npos);
  EXPECT_NE(settings_dump.find("'com.lurna.player.subtitles-lang' = 'eng'\n"), std::string::npos);
  const std::string globals_name = Prefix() + "_SharedMem_Globals";
  auto globals = platform::OpenSegment(globals_name);
  const std::string globals_dump = ConfigManagerImpl::DumpSegment(globals_name, globals.get());
  EXPECT_NE(globals_dump.find("'settings_mutex' = UNLOCKED\n"), std::string::npos) << globals_dump;
  EXPECT_NE(globals_dump.find("'users_mutex' = UNLOCKED\n"), std::string::npos);
  // A null segment gives an error text in place of a dump.
  EXPECT_EQ(ConfigManagerImpl::DumpSegment("X", nullptr), "ERROR cannot dump segment X");

  ASSERT_TRUE(Store().LogStatus());
  const std::string report = ConfigManagerImpl::StatusReport(Options());
  EXPECT_NE(report.find("Config file path: '" + FilePath() + "'\n"), std::string::npos) << report;
  EXPECT_NE(report.find("'" + Queue("main") + "' = '1'\n"), std::string::npos) << report;
  EXPECT_TRUE(Store().RemoveListener(&listener));

  // Both secrets contain the same marker, so one search over the log, the settings dump and the
  // report covers them. The log includes what the sets, the delete and LogStatus wrote.
  const std::string all = log.All() + settings_dump + report;
  EXPECT_EQ(all.find("S3CRET"), std::string::npos) << all;
  EXPECT_TRUE(log.Contains("Shared memory segment '" + settings_name + "'")) << log.All();
  // The file keeps the real values.
  EXPECT_EQ(FileValue("com.lurna.account.active.token"), "tok-S3CRET");
}

TEST_F(ConfigStoreTest, PasswordMaskIsASetting) {
  // Asking for the mask must work even before Init, when GetValue fails; the default is the answer
  // then.
  EXPECT_EQ(GetPasswordMask(), kDefaultPasswordMask);  // no store at all
  ASSERT_TRUE(Store().Init(Options()));
  // A null text means that the key is absent. A mask counts only if it is a number that fits in 32
  // bits, is not negative and has a zero low byte. Hex and decimal both work: 287453952 is
  // 0x11223300. The value 0x1122330000 needs more than 32 bits, so the default applies.
  struct Case {
    const char* text;
    uint32_t mask;
  } cases[] = {
      {nullptr, kDefaultPasswordMask},
      {"0x11223300", 0x11223300u},
      {"287453952", 0x11223300u},
      {"0x112233ff", kDefaultPasswordMask},  // a low byte would end passwords early
      {"junk", kDefaultPasswordMask},
      {"-256", kDefaultPasswordMask},
      {"0x1122330000", kDefaultPasswordMask},
  };
  // The cases share one store. The first bad text follows a valid mask, so it also shows that the
  // default comes back and the earlier mask is not kept.
  for (const auto& c : cases) {
    if (c.text == nullptr) {
      // The result is not checked, since DeleteValue returns false when the key is not there.
      Store().DeleteValue(kPasswordMaskKey);
    } else {
      Store().SetValue(kPasswordMaskKey, c.text);
    }
    EXPECT_EQ(GetPasswordMask(), c.mask) << (c.text ? c.text : "missing");
  }
}

TEST_F(ConfigStoreTest, ListenerGetsOneEntryPerKeyWithTheValueAtDelivery) {
  // Long enough for both of the writer's sets to fall between two passes, and short enough for
  // each delivery to arrive within the 5 s waits below.
  Store().SetNotificationIntervalForTest(1500);
  ASSERT_TRUE(Store().Init(Options()));
  // The flags split the writer's work into three steps: one set before there is a listener, two
  // sets to be merged, then a set and a delete. Each step starts only when the test allows it.
  auto writer = StartPeer("writer", {"set", "com.lurna.early", "1", "touch", Flag("up"), "wait-file", Flag("go"),
                                     "set", "com.lurna.k", "v1", "set", "com.lurna.k", "v2", "wait-file",
                                     Flag("go-again"), "set", "com.lurna.k", "v3", "del", "com.lurna.k"});
  ASSERT_TRUE(WaitForFile(Flag("up")));
  // Changes made while this process has no listener are not queued for it.
  std::vector<std::string> queued;
  ASSERT_TRUE(Store().GetAllEntriesForSegment(Queue("main"), queued));
  EXPECT_TRUE(queued.empty());

  CollectingListener listener;
  ASSERT_TRUE(Store().AddListener(&listener));
  EXPECT_TRUE(Store().AddListener(&listener));  // already there: a warning, no second registration
  // Both sets land between the worker's first pass and its next.
  std::this_thread::sleep_for(100ms);
  std::ofstream(Flag("go")) << "";
  ASSERT_TRUE(test::WaitFor([&] { return !listener.Received().empty(); }, 5s));
  // The exact list proves three things: the early change is not delivered, the two sets arrive as
  // one entry with the later value, and adding the listener twice does not deliver it twice.
  EXPECT_EQ(listener.Received(), std::vector<std::string>{"com.lurna.k|v2|1"});

  // Raised only after the first delivery, so v3 cannot merge with v2. The set and the delete then
  // arrive as one entry with an empty value and change 2.
  std::ofstream(Flag("go-again")) << "";
  ASSERT_TRUE(test::WaitFor([&] { return listener.Received().size() > 1; }, 5s));
  EXPECT_EQ(listener.Received(), (std::vector<std::string>{"com.lurna.k|v2|1", "com.lurna.k||2"}));
  auto status = writer->Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << writer->ErrorOutput();
  EXPECT_TRUE(Store().RemoveListener(&listener));
  // One removal is enough although AddListener was called twice, because the second call
  // registered nothing.
  EXPECT_FALSE(Store().RemoveListener(&listener));
}

}  // namespace
}  // namespace LURNA
