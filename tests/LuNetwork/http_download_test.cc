/*
 * Tests how HttpClient stores answers in files and reads headers, with a server and a temporary
 * folder for each test. Download and DownloadBlock collect data in a partial file beside the
 * target and return 101, or 102 on failure; a partial file left behind makes the next call ask
 * only for the rest. DownloadFile is a separate path with its own temporary name, returning 0 or
 * -100. Header requests return 108 on success and 107 on failure, except GetContentLength, which
 * returns the length itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LuNetwork/http_client.h"
#include "foundation/time_utils.h"
#include "support/captured_log.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace LURNA {
namespace {

// Has to equal what the server sends for /file. Its 36 characters all differ, so a misplaced or
// repeated piece shows up in a comparison; the sizes and ranges below are built on this length.
constexpr const char* kContent = "0123456789abcdefghijklmnopqrstuvwxyz";

class HttpDownloadTest : public ::testing::Test {
 protected:
  DownloadTask Task(const std::string& path, const std::string& name = "data.bin") const {
    DownloadTask task;
    task.iUrl = server_.Url(path);
    task.iFileName = name;
    task.iDirectory = dir_.path();
    return task;
  }
  std::string Target(const std::string& name = "data.bin") const { return dir_.Join(name); }
  // Follows the client's own naming of partial files. Tests look for this file after a call, and
  // also plant one beforehand to make the client resume.
  std::string Partial(const std::string& name = "data.bin") const { return dir_.Join(".lu_tmp_" + name); }

  test::HttpTestServer server_;
  test::TempDir dir_;
  HttpClient client_;
};

TEST_F(HttpDownloadTest, DownloadsThroughTheHiddenFile) {
  EXPECT_EQ(client_.Download(Task("/file")), 101);
  EXPECT_EQ(test::ReadFile(Target()), kContent);
  EXPECT_FALSE(fs::exists(Partial()));
  // Without a partial file there is nothing to resume, so the request must ask for the whole file.
  EXPECT_FALSE(server_.RequestsTo("/file").at(0).Header("Range").has_value());
}

// A target that exists counts as done, whatever it holds: the result is 101 without a single
// request, and the old content stays.
TEST_F(HttpDownloadTest, ExistingTargetIsNotFetchedAgain) {
  dir_.WriteFile("data.bin", "old");
  EXPECT_EQ(client_.Download(Task("/file")), 101);
  EXPECT_EQ(test::ReadFile(Target()), "old");
  EXPECT_TRUE(server_.Requests().empty());
}

// The first answer breaks off after ten bytes. They are kept although the call fails, and their
// number becomes the start of the next range, bytes=10-, so that the remaining 26 are appended.
TEST_F(HttpDownloadTest, InterruptedDownloadResumesFromThePartialFile) {
  EXPECT_EQ(client_.Download(Task("/file?cut=10")), 102);
  EXPECT_FALSE(fs::exists(Target()));
  EXPECT_EQ(test::ReadFile(Partial()), "0123456789");

  EXPECT_EQ(client_.Download(Task("/file")), 101);
  EXPECT_EQ(test::ReadFile(Target()), kContent);
  EXPECT_FALSE(fs::exists(Partial()));
  const auto requests = server_.RequestsTo("/file");
  // Requests are matched by path without the query, so the one for /file?cut=10 is counted too.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Range").value_or(""), "bytes=10-");
}

// The five planted bytes make the client ask for bytes=5-. As the server sends the whole file
// instead, they must be dropped; appending would leave "stale" in front of the content.
TEST_F(HttpDownloadTest, ResumeAnsweredInFullStartsTheFileAgain) {
  dir_.WriteFile(".lu_tmp_data.bin", "stale");
  EXPECT_EQ(client_.Download(Task("/file?norange=1")), 101);
  EXPECT_EQ(test::ReadFile(Target()), kContent);
  EXPECT_EQ(server_.RequestsTo("/file").at(0).Header("Range").value_or(""), "bytes=5-");
}

// A server whose partial answers do not line up with the range asked for.
TEST_F(HttpDownloadTest, ResumeAppendsOnlyBytesThatLineUp) {
  const std::string whole = kContent;  // 36 bytes
  const struct {
    const char* name;
    // The answer to a request with a Range header; one without gets 200 and the whole body.
    std::optional<std::string> content_range;
    std::string body;
    bool partial_without_range;  // answers 206 even to a request from zero
    int result;
    // One request is enough when the first answer is usable: it continues at byte 10, or it starts
    // at 0 and replaces the partial file. Otherwise the client asks once more without a Range; if
    // that answer does not start at zero either, it gives up with 102 and sends no third request.
    int requests;
  } cases[] = {
      {"range that lines up", "bytes 10-35/36", whole.substr(10), false, 101, 1},
      {"whole body as 206", "bytes 0-35/36", whole, false, 101, 1},
      {"206 without Content-Range", std::nullopt, whole.substr(10), false, 101, 2},
      {"wrong start", "bytes 5-35/36", whole.substr(5), false, 101, 2},
      {"unreadable Content-Range", "bytes */36", whole.substr(10), false, 101, 2},
      {"never from zero", "bytes 5-35/36", whole.substr(5), true, 102, 2},
  };
  for (const auto& c : cases) {
    // A new folder and server for each case keep request counts and leftover files from carrying
    // over; only client_ is shared.
    test::TempDir dir;
    test::HttpTestServer server;
    server.SetRoute("/ranged", [&c, &whole](const test::ReceivedRequest& request) {
      if (!request.Header("Range") && !c.partial_without_range) {
        return test::CannedAnswer{200, "application/octet-stream", whole, {}};
      }
      test::CannedAnswer answer{206, "application/octet-stream", c.body, {}};
      if (c.content_range) answer.headers.emplace_back("Content-Range", *c.content_range);
      return answer;
    });
    // These are the first ten bytes of the content, so appending bytes 10-35 completes the file:
    // 10 + 26 = 36.
    dir.WriteFile(".lu_tmp_data.bin", "0123456789");
    DownloadTask task;
    task.iUrl = server.Url("/ranged");
    task.iFileName = "data.bin";
    task.iDirectory = dir.path();

    EXPECT_EQ(client_.Download(task), c.result) << c.name;
    const auto requests = server.RequestsTo("/ranged");
    ASSERT_EQ(static_cast<int>(requests.size()), c.requests) << c.name;
    EXPECT_EQ(requests[0].Header("Range").value_or(""), "bytes=10-") << c.name;
    if (c.requests > 1) {
      EXPECT_FALSE(requests[1].Header("Range").has_value()) << c.name;
    }
    if (c.result == 101) {
      EXPECT_EQ(test::ReadFile(dir.Join("data.bin")), whole) << c.name;
      EXPECT_FALSE(fs::exists(dir.Join(".lu_tmp_data.bin"))) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(dir.Join("data.bin"))) << c.name;
      // Nothing that did not line up was kept.
      EXPECT_EQ(test::ReadFile(dir.Join(".lu_tmp_data.bin")), "") << c.name;
    }
  }
}

TEST_F(HttpDownloadTest, DownloadedFilesAndFoldersAreOwnerOnly) {
  // perms::all covers the read, write and execute bits only, so a set-id or sticky bit does not
  // disturb the comparison.
  const auto mode = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
  const fs::perms file_mode = fs::perms::owner_read | fs::perms::owner_write;

  // Cutting the download short leaves the partial file in place, so its mode can be checked before
  // a target exists. Both folder levels made on the way must be closed to others, not just the
  // last one.
  DownloadTask task = Task("/file?cut=10");
  task.iDirectory = dir_.Join("Common/conf");
  EXPECT_EQ(client_.Download(task), 102);
  EXPECT_EQ(mode(dir_.Join("Common")), fs::perms::owner_all);
  EXPECT_EQ(mode(dir_.Join("Common/conf")), fs::perms::owner_all);
  EXPECT_EQ(mode(dir_.Join("Common/conf/.lu_tmp_data.bin")), file_mode);
  task.iUrl = server_.Url("/file");
  EXPECT_EQ(client_.Download(task), 101);
  EXPECT_EQ(mode(dir_.Join("Common/conf/data.bin")), file_mode);

  EXPECT_EQ(client_.DownloadFile(server_.Url("/file"), "plain.bin", dir_.path()), 0);
  EXPECT_EQ(mode(dir_.Join("plain.bin")), file_mode);
}

TEST_F(HttpDownloadTest, ErrorPageNeverBecomesTheTarget) {
  test::CapturedLog log;
  EXPECT_EQ(client_.Download(Task("/status/404")), 102);
  EXPECT_FALSE(fs::exists(Target()));
  // The error page may not land in the partial file either: the next call would take its bytes for
  // the start of the real file and resume after them.
  EXPECT_TRUE(test::ReadFile(Partial()).empty());
  EXPECT_TRUE(log.Contains("HTTP status 404")) << log.All();

  // A partial file from an earlier attempt survives an error answer intact.
  dir_.WriteFile(".lu_tmp_data.bin", "01234");
  EXPECT_EQ(client_.Download(Task("/json500")), 102);
  EXPECT_EQ(test::ReadFile(Partial()), "01234");

  // An unfollowed redirect is refused like an error page, so its body does not become the target.
  client_.SetFollowLocation(false);
  EXPECT_EQ(client_.Download(Task("/redirect?to=/file")), 102);
  EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(HttpDownloadTest, PartialFileAbove2GiBResumesFromItsFullSize) {
  // 3 << 30 is 3221225472, above the signed 32-bit maximum of 2147483647. The int64_t operand
  // makes the shift itself 64 bits wide.
  const int64_t size = int64_t{3} << 30;
  dir_.WriteFile(".lu_tmp_data.bin", "");
  fs::resize_file(Partial(), static_cast<uintmax_t>(size));  // sparse
  // The test file is shorter, so the server refuses the range.
  EXPECT_EQ(client_.Download(Task("/file")), 102);
  EXPECT_EQ(server_.RequestsTo("/file").at(0).Header("Range").value_or(""), "bytes=3221225472-");
  // The refused range must leave the partial file at its full length, neither truncated nor
  // extended by the error page.
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(Partial())), size);
}

TEST_F(HttpDownloadTest, FileNamesAreReducedToTheirBaseName) {
  const struct {
    // Folders in a relative name are dropped, so ../up.txt is stored as up.txt inside the task's
    // folder. An absolute name is refused, as is one whose last part is empty, "." or "..".
    std::string name;
    std::string stored;  // "" when refused
  } cases[] = {
      {"sub/name.txt", "name.txt"},
      {"../up.txt", "up.txt"},
      {"/etc/abs.txt", ""},
      {"", ""},
      {"..", ""},
      {"a/..", ""},
      {".", ""},
      {"dir/", ""},
  };
  for (const auto& c : cases) {
    const int expected = c.stored.empty() ? 102 : 101;
    EXPECT_EQ(client_.Download(Task("/file", c.name)), expected) << c.name;
    if (!c.stored.empty()) {
      EXPECT_EQ(test::ReadFile(Target(c.stored)), kContent) << c.name;
    }
    // The folder "simple" does not exist at first: DownloadFile makes a missing last level itself.
    // Using a folder of its own also keeps its files apart from those Download has just stored.
    EXPECT_EQ(client_.DownloadFile(server_.Url("/file"), c.name, dir_.Join("simple")), c.stored.empty() ? -100 : 0)
        << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_.path() + "/../up.txt"));
  // Two accepted names, each fetched by two methods, make four; a refused name causes no request.
  EXPECT_EQ(server_.RequestsTo("/file").size(), 4u);
}

TEST_F(HttpDownloadTest, FolderIsCreatedWithItsParentsOrIsTheCurrentOne) {
  DownloadTask nested = Task("/file");
  nested.iDirectory = dir_.Join("a/b/c");
  EXPECT_EQ(client_.Download(nested), 101);
  EXPECT_EQ(test::ReadFile(dir_.Join("a/b/c/data.bin")), kContent);

  // The working directory belongs to the whole process, so it is put back before the temporary
  // folder goes away. A failed EXPECT does not leave the function, so the restoring line is still
  // reached.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.path());
  for (const std::string directory : {"", "."}) {
    // Both cases store into the same folder, so their names must differ, here.bin and here..bin:
    // an existing target would give 101 without any download.
    DownloadTask here = Task("/file", "here" + directory + ".bin");
    here.iDirectory = directory;
    EXPECT_EQ(client_.Download(here), 101) << "'" << directory << "'";
  }
  fs::current_path(old_cwd);
  EXPECT_TRUE(fs::exists(dir_.Join("here.bin")));
  EXPECT_TRUE(fs::exists(dir_.Join("here..bin")));
}

TEST_F(HttpDownloadTest, TaskFieldsReachTheServer) {
  DownloadTask task = Task("/echo");
  // Filling the parameters turns the download into a POST; they are encoded and ordered by name,
  // as PostForm does it.
  task.iPostParams = {{"b", "2 3"}, {"a", "1"}};
  task.iReferer = "http://ref/";
  task.iUserAgent = "TestAgent/1";
  task.iUserName = "user";
  task.iPassword = "pass";
  EXPECT_EQ(client_.Download(task), 101);
  EXPECT_EQ(test::ReadFile(Target()), "POST a=1&b=2%203");
  const auto request = server_.RequestsTo("/echo").at(0);
  EXPECT_EQ(request.Header("Referer").value_or(""), "http://ref/");
  EXPECT_EQ(request.Header("User-Agent").value_or(""), "TestAgent/1");
  // The user name and password travel together in one header, as HTTP Basic authentication
  // prescribes.
  EXPECT_EQ(request.Header("Authorization").value_or(""), "Basic dXNlcjpwYXNz");
}

TEST_F(HttpDownloadTest, StalledDownloadEndsAtTheLowSpeedLimit) {
  client_.SetLowSpeedLimit(1, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client_.Download(Task("/stall")), 102);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The limit belongs to the client, so it also ends a stalled call made through DownloadFile.
  EXPECT_EQ(client_.DownloadFile(server_.Url("/stall"), "s.bin", dir_.path()), -100);
}

TEST_F(HttpDownloadTest, DownloadBlockReportsEachResultOnce) {
  struct Calls {
    std::vector<std::pair<int, int>> seen;
  } calls;
  client_.SetCallback(
      [](const int* id_and_result, void* owner) {
        // The client hands over two ints, the task's iId and its result, along with the pointer
        // given to SetCallback. The lambda captures nothing, so it reaches the list through that
        // pointer.
        static_cast<Calls*>(owner)->seen.emplace_back(id_and_result[0], id_and_result[1]);
      },
      &calls);
  DownloadTask good = Task("/file");
  good.iId = 7;
  DownloadTask bad = Task("/status/500", "bad.bin");
  bad.iId = 8;
  EXPECT_EQ(client_.DownloadBlock(good), 101);
  EXPECT_EQ(client_.DownloadBlock(bad), 102);
  EXPECT_EQ(calls.seen, (std::vector<std::pair<int, int>>{{7, 101}, {8, 102}}));

  // A folder that cannot be made ends the download before any callback.
  dir_.WriteFile("plain", "x");
  DownloadTask blocked = Task("/file");
  blocked.iDirectory = dir_.Join("plain/sub");
  test::CapturedLog log;
  EXPECT_EQ(client_.DownloadBlock(blocked), 102);
  // Still the two calls from before: when the folder fails, the caller learns of it from the
  // result and the log alone.
  EXPECT_EQ(calls.seen.size(), 2u);
  EXPECT_TRUE(log.Contains("Error in DownloadBlock.")) << log.All();
}

TEST_F(HttpDownloadTest, DownloadFileNeedsTheParentAndRefusesErrorPages) {
  EXPECT_EQ(client_.DownloadFile(server_.Url("/file"), "f.bin", dir_.path()), 0);
  EXPECT_EQ(test::ReadFile(dir_.Join("f.bin")), kContent);
  // DownloadFile's temporary name is the target's with a dot in front, not the .lu_tmp_ form, and
  // it must be gone after success.
  EXPECT_FALSE(fs::exists(dir_.Join(".f.bin")));

  test::CapturedLog log;
  // Neither x nor x/y exists. Only the last level would be made, so the missing parent ends the
  // call.
  EXPECT_EQ(client_.DownloadFile(server_.Url("/file"), "f.bin", dir_.Join("x/y")), -100);
  EXPECT_TRUE(log.Contains("cannot create temp location")) << log.All();

  EXPECT_EQ(client_.DownloadFile(server_.Url("/status/404"), "e.bin", dir_.path()), -100);
  EXPECT_FALSE(fs::exists(dir_.Join("e.bin")));
  // This client still has its default of following redirects, yet DownloadFile does not follow
  // this one and refuses its page.
  EXPECT_EQ(client_.DownloadFile(server_.Url("/redirect?to=/file"), "r.bin", dir_.path()), -100);
  EXPECT_FALSE(fs::exists(dir_.Join("r.bin")));
}

TEST_F(HttpDownloadTest, DownloadFileReportsAFailedRename) {
  dir_.WriteFile("busy/inside", "x");  // the target is a folder that cannot be replaced
  test::CapturedLog log;
  EXPECT_EQ(client_.DownloadFile(server_.Url("/file"), "busy", dir_.path()), -100);
  EXPECT_TRUE(log.Contains("[HttpClient] Can't rename downloaed file:")) << log.All();
  // When the rename fails, the complete download stays under its temporary name.
  EXPECT_EQ(test::ReadFile(dir_.Join(".busy")), kContent);
}

TEST_F(HttpDownloadTest, RemoteFileInfoDescribesTheAnswer) {
  DownloadTask task = Task("/file");
  RemoteFileInfo info;
  ASSERT_EQ(client_.GetRemoteFileInfo(task, info), 108);
  EXPECT_EQ(info.size, 36);
  EXPECT_EQ(info.fileTime, test::HttpTestServer::kLastModified);
  EXPECT_EQ(info.fileTimeText, FormatLocalTime(test::HttpTestServer::kLastModified, "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(info.contentType, "application/octet-stream");
  EXPECT_EQ(info.httpStatus, 200);
  // The answer is stored in the task as well as in the separate output argument.
  EXPECT_EQ(task.iRemoteInfo.fileTimeText, info.fileTimeText);
  EXPECT_EQ(server_.RequestsTo("/file").at(0).method, "HEAD");

  RemoteFileInfo undated;
  ASSERT_EQ(client_.GetRemoteUrlInfo(server_.Url("/nolm"), undated), 108);
  // Without a Last-Modified header the time is -1 and its text empty.
  EXPECT_EQ(undated.fileTime, -1);
  EXPECT_EQ(undated.fileTimeText, "");

  RemoteFileInfo missing;
  // 108 means only that the server answered; whether the file exists has to be read from
  // httpStatus.
  ASSERT_EQ(client_.GetRemoteUrlInfo(server_.Url("/status/404"), missing), 108);
  EXPECT_EQ(missing.httpStatus, 404);

  RemoteFileInfo unreachable;
  unreachable.contentType = "kept";
  EXPECT_EQ(client_.GetRemoteUrlInfo("http://127.0.0.1:1/x", unreachable), 107);
  // When no answer comes, the caller's structure keeps what it held.
  EXPECT_EQ(unreachable.contentType, "kept");
}

TEST_F(HttpDownloadTest, HeadCollectsEveryHeaderBlock) {
  std::string headers;
  EXPECT_EQ(client_.Head(server_.Url("/redirect?to=/file"), headers), 108);
  // The redirect's headers and those of the target it leads to end up in the same string, so a
  // search for a header may hit either block.
  EXPECT_NE(headers.find("HTTP/1.1 302"), std::string::npos) << headers;
  EXPECT_NE(headers.find("HTTP/1.1 200"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT"), std::string::npos) << headers;

  std::string missing;
  // Here an error status is a failure, unlike in GetRemoteUrlInfo, which gives 108 for the same
  // page.
  EXPECT_EQ(client_.Head(server_.Url("/status/404"), missing), 107);
  EXPECT_EQ(client_.Head("http://127.0.0.1:1/x", missing), 107);
}

TEST_F(HttpDownloadTest, ContentLengthOfTheUnfollowedAnswer) {
  EXPECT_EQ(client_.GetContentLength(server_.Url("/file")), 36);
  EXPECT_EQ(client_.GetContentLength(server_.Url("/redirect?to=/file")), 5);  // "moved"
  // An unreachable server gives 0 and not a negative number.
  EXPECT_EQ(client_.GetContentLength("http://127.0.0.1:1/x"), 0);
}

}  // namespace
}  // namespace LURNA
