/*
 * Exercises the sink through the state file it keeps under a temporary APPDATA. Records are added,
 * counted, deleted and saved, then read back as raw JSON and through a second sink, so the layout
 * and the reload are checked apart. Odd files are planted before a load to see which records come
 * out of them. The last test puts the importer on top and starts it twice over one sink.
 */
#include "watch/import_dummy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "watch/watch_folder_importer.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace fs = std::filesystem;

namespace LURNA::test {
namespace {

class ImportDummyTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string StatePath() const {
    return appdata_.path() + "/LURNA/LuSync/cache/watchfolder/lums_watch_profileid.json";
  }
  void WriteState(const std::string& text) {
    fs::create_directories(fs::path(StatePath()).parent_path());
    std::ofstream(StatePath()) << text;
  }
  // num_queued is 3, not 0, so that a 0 after a reload proves the value did not come from the
  // file.
  static WatchFolder Folder(const std::string& path, int imported = 0, int total = 0) {
    WatchFolder folder;
    folder.id = 7;
    folder.path = path;
    folder.status = "SCANNED";
    folder.scan_time = "1700000000";
    folder.num_imported = imported;
    folder.num_total = total;
    folder.num_queued = 3;
    folder.type = "video";
    return folder;
  }

  // The order of these members matters: env_ takes its value from appdata_, and APPDATA is set
  // before sink_ is constructed.
  TempDir appdata_;
  ScopedEnv env_{"APPDATA", appdata_.path()};
  ImportDummy sink_;
};

TEST_F(ImportDummyTest, StateFileLayout) {
  sink_.Load();
  EXPECT_EQ(sink_.StateFilePath(), StatePath());
  sink_.AddWatchFolder(Folder("/media/films", 2, 10));
  sink_.AddWatchFolder(Folder("/media/films", 9, 9));  // same path: kept once
  sink_.AddWatchFolder(Folder("/media/music"));
  // The record stands at 2 of 10 here, since the second add with 9 of 9 was ignored. The call with
  // 5 leaves 5 imported and a total of 10 + 5 = 15.
  EXPECT_TRUE(sink_.AddImportedCount("/media/films", 5));
  EXPECT_FALSE(sink_.AddImportedCount("/media/none", 5));
  sink_.DeleteWatchFolder("/media/music");
  sink_.Save();

  Json saved;
  ASSERT_TRUE(saved.LoadFromFile(StatePath()));
  // Comparing the whole text also pins the member order, the escaped slashes and the absence of
  // num_queued and type.
  EXPECT_EQ(saved.ToJsonString(),
            R"({ "data": [ { "id": 7, "path": "\/media\/films", "status": "SCANNED", "scan_time": "1700000000", )"
            R"("num_imported": 5, "num_total": 15 }, { "id": 7, "path": "\/media\/music", "status": "DELETED", )"
            R"("scan_time": "1700000000", "num_imported": 0, "num_total": 0 } ] })");
  EXPECT_EQ(fs::status(StatePath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Deleted records are dropped at the next load.
  ImportDummy again;
  again.Load();
  std::vector<WatchFolder> folders;
  again.GetWatchFolders(folders);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].path, "/media/films");
  EXPECT_EQ(folders[0].num_imported, 5);
  EXPECT_EQ(folders[0].num_total, 15);
  EXPECT_EQ(folders[0].num_queued, 0) << "not stored";
}

TEST_F(ImportDummyTest, LoadingOddFiles) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> paths;
  };
  // An element that is no object, or whose path is no string, still yields a record, with an empty
  // path.
  const Case cases[] = {
      {"all deleted", R"({"data": [{"path": "/a", "status": "DELETED"}]})", {}},
      {"no data", R"({"other": 1})", {}},
      {"data not an array", R"({"data": {"path": "/a"}})", {}},
      {"element not an object", R"({"data": [3, {"path": "/b"}]})", {"", "/b"}},
      {"members of the wrong type", R"({"data": [{"path": 5, "num_total": "x"}]})", {""}},
      {"not JSON", "{data", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteState(c.text);
    ImportDummy sink;
    sink.Load();
    std::vector<WatchFolder> folders;
    sink.GetWatchFolders(folders);
    std::vector<std::string> paths;
    for (const auto& f : folders) paths.push_back(f.path);
    EXPECT_EQ(paths, c.paths);
    // Even when nothing was loaded, saving must write "data" as an array.
    sink.Save();
    Json saved;
    ASSERT_TRUE(saved.LoadFromFile(StatePath()));
    EXPECT_EQ(JsonObject(saved).GetType("data"), JsonType::kArray);
  }
  EXPECT_TRUE(fs::exists(StatePath() + ".bad")) << "an unreadable file is kept";
}

TEST_F(ImportDummyTest, ImporterStartedTwiceKeepsOneRecordPerFolder) {
  TempDir media;
  const std::atomic<int64_t> still{3};
  WatchFolderImporter importer(WallFrom(still), SteadyFrom(still));
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(importer.Init(&sink_, nullptr, nullptr));
    // The second start adds nothing, so its folder can only come from what the sink already holds.
    if (start == 0) {
      ASSERT_TRUE(importer.AddWatchFolder(media.path()));
    }
    ASSERT_TRUE(importer.WaitForFirstScansForTest(std::chrono::seconds(20)));
    importer.Shutdown();
  }
  // The test itself never saves sink_, so the record read here was written while the importer ran.
  ImportDummy reread;
  reread.Load();
  std::vector<WatchFolder> folders;
  reread.GetWatchFolders(folders);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].path, media.path());
  EXPECT_EQ(folders[0].status, "SCANNED") << "its empty scan is complete";
}

}  // namespace
}  // namespace LURNA::test
