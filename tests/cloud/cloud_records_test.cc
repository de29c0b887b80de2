/*
 * Checks how the cloud client's records are read from JSON, judged valid and written back, and how
 * transfer states map to names. JSON text goes through Parse into a record's FromJson or
 * constructor, then the fields and the verdict are compared. What ToJson returns is mostly
 * compared as exact text, so member order and spacing count as much as the values. The validity
 * rules of profiles and accounts are tables of cases, while the other tests build their own
 * records, and no state passes between tests. A verdict of false does not mean an untouched
 * record: some types keep the members they could read.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cloud/account_records.h"
#include "cloud/cloud_manager.h"
#include "cloud/transfer_records.h"

namespace LURNA {
namespace {

JsonObject Parse(const std::string& text) { return JsonObject(Json(text)); }

// ---- ProfileInfo and ExternalAccountInfo ----

struct ProfileCase {
  // Becomes the last part of the generated test's name, so it must be non-empty, unique in the
  // table and made of ASCII letters and digits.
  const char* name;
  const char* json;
  // The expected return of FromJson. The two fields below are compared for refused rows as well:
  // ZeroId gives false, yet the profile's name must still be "kids".
  bool valid;
  int id;
  std::string profile_name;
  // Names the case in test listings.
  friend void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileReadTest : public ::testing::TestWithParam<ProfileCase> {};

// Reads into a fresh profile, so an expected 0 or empty string means that the member was left at
// its default or was read as such a value.
TEST_P(ProfileReadTest, ReadsAndJudges) {
  const ProfileCase& c = GetParam();
  ProfileInfo profile;
  EXPECT_EQ(profile.FromJson(Parse(c.json)), c.valid);
  EXPECT_EQ(profile.id, c.id);
  EXPECT_EQ(profile.name, c.profile_name);
}

// These rows need a non-zero id and a non-empty name for a valid profile. A digit string counts as
// a number, so "7" is read as 7. A value of another type is skipped, not converted: the array [7]
// leaves id at 0, the number 12 leaves the name empty, and the profile is refused for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReadTest,
    ::testing::Values(ProfileCase{"IntId", R"({"id": 7, "name": "kids"})", true, 7, "kids"},
                      ProfileCase{"DigitStringId", R"({"id": "7", "name": "kids"})", true, 7, "kids"},
                      ProfileCase{"EmptyName", R"({"id": 7, "name": ""})", false, 7, ""},
                      ProfileCase{"ZeroId", R"({"id": 0, "name": "kids"})", false, 0, "kids"},
                      ProfileCase{"MissingId", R"({"name": "kids"})", false, 0, "kids"},
                      ProfileCase{"WrongTypesSkipped", R"({"id": [7], "name": 12})", false, 0, ""}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

// Covers the members that the table leaves out. The linked account sits two levels down, under
// external and then facebook, and its accessToken lands in access_token. account_id comes as the
// string "3" and must be read as a number.
TEST(ProfileInfoTest, ReadsEveryMemberAndTheLinkedAccount) {
  ProfileInfo profile;
  ASSERT_TRUE(profile.FromJson(Parse(R"({"id": 101, "account_id": "3", "name": "ann", "status": 1,
      "created_at": "2024-01-02T03:04:05Z", "modified_at": "2024-02-03T04:05:06Z",
      "external": {"facebook": {"id": "fb1", "url": "u", "image": "i", "accessToken": "at"}}})")));
  EXPECT_EQ(profile.account_id, 3);
  EXPECT_EQ(profile.status, 1);
  EXPECT_EQ(profile.created_at, "2024-01-02T03:04:05Z");
  EXPECT_EQ(profile.modified_at, "2024-02-03T04:05:06Z");
  EXPECT_EQ(profile.external.id, "fb1");
  EXPECT_EQ(profile.external.url, "u");
  EXPECT_EQ(profile.external.image, "i");
  EXPECT_EQ(profile.external.access_token, "at");
}

// Three near misses: facebook is a string, the id lies directly under external, or external is an
// array. In each case the linked account must stay empty. The verdict of FromJson is not compared,
// as only the linked account matters here.
TEST(ProfileInfoTest, LinkedAccountIsReadOnlyFromAnObjectUnderFacebook) {
  for (const char* text : {R"({"id": 1, "name": "a", "external": {"facebook": "fb1"}})",
                           R"({"id": 1, "name": "a", "external": {"id": "fb1"}})",
                           R"({"id": 1, "name": "a", "external": [{"facebook": {"id": "fb1"}}]})"}) {
    ProfileInfo profile;
    profile.FromJson(Parse(text));
    EXPECT_EQ(profile.external.id, "") << text;
  }
}

// Status, both times and the linked account are left unset to show that defaults are written as 0
// or "" and not left out. A reader of this JSON can therefore count on finding all seven keys.
TEST(ProfileInfoTest, WritesSevenMembersInOrderWithTheLinkedAccountAlways) {
  ProfileInfo profile;
  profile.id = 101;
  profile.account_id = 3;
  profile.name = "ann";
  EXPECT_EQ(profile.ToJson().ToJsonString(),
            R"({ "id": 101, "account_id": 3, "name": "ann", "status": 0, "created_at": "", "modified_at": "", )"
            R"("external": { "facebook": { "id": "", "url": "", "image": "", "accessToken": "" } } })");
}

// All seven members get a value other than the default, so one that is lost in writing or reading
// cannot pass for a default. The name and the url hold a non-ASCII letter and slashes, which must
// come through the text form unchanged.
TEST(ProfileInfoTest, WrittenAndReadBackGivesAnEqualProfile) {
  ProfileInfo profile;
  profile.id = 5;
  profile.account_id = 2;
  profile.name = "Zoë / kids";
  profile.status = 4;
  profile.created_at = "2024-01-02T03:04:05Z";
  profile.modified_at = "2024-01-03T03:04:05Z";
  profile.external = {"fb", "http://x/y", "img", "tok"};
  ProfileInfo back;
  ASSERT_TRUE(back.FromJson(Parse(profile.ToJson().ToJsonString())));
  EXPECT_EQ(back, profile);
}

// Both reads go into the same record. The first is refused for want of an id but keeps the url and
// skips the numeric accessToken. The second brings the id alone, and the url "u" is still in the
// output, so reading merges into a record and does not reset it.
TEST(ExternalAccountInfoTest, ValidWithAnIdAndWrittenInOrder) {
  ExternalAccountInfo account;
  EXPECT_FALSE(account.FromJson(Parse(R"({"url": "u", "accessToken": 5})")));
  EXPECT_EQ(account.url, "u");
  EXPECT_EQ(account.access_token, "");
  EXPECT_TRUE(account.FromJson(Parse(R"({"id": "x"})")));
  EXPECT_EQ(account.ToJson().ToJsonString(), R"({ "id": "x", "url": "u", "image": "", "accessToken": "" })");
}

// ---- CloudSpaceInfo and AccountInfo ----

TEST(CloudSpaceInfoTest, ReadsSixtyFourBitFiguresFromIntsAndDigitStrings) {
  // 5000000000 does not fit in 32 bits, so the number and the digit string both need a 64-bit
  // read. The string "x" and the array are skipped, which leaves movies and capacity at 0.
  CloudSpaceInfo space(Parse(R"({"music": 5000000000, "tv": "6000000000", "movies": "x", "capacity": [1]})"));
  EXPECT_EQ(space.music, 5000000000);
  EXPECT_EQ(space.tv, 6000000000);
  EXPECT_EQ(space.capacity, 0);
  // An empty object is accepted and clears nothing: the music and tv figures read above are still
  // there in the text written next.
  EXPECT_TRUE(space.FromJson(Parse("{}")));
  EXPECT_EQ(space.ToJson().ToJsonString(), R"({ "music": 5000000000, "tv": 6000000000, "movies": 0, "capacity": 0 })");
}

// A profile count of 1 has two meanings in this table: the list was left alone, or it was replaced
// by one valid profile. A count of 0 shows that it was emptied.
struct AccountCase {
  const char* name;
  const char* json;
  bool valid;
  size_t profiles;  // starting from one profile already in the list
  // Names the case in test listings.
  friend void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }
};

class AccountReadTest : public ::testing::TestWithParam<AccountCase> {};

TEST_P(AccountReadTest, ReadsAndJudges) {
  const AccountCase& c = GetParam();
  AccountInfo account;
  // Without this placeholder, an emptied list and an untouched one would both have size 0.
  account.profiles.resize(1);
  EXPECT_EQ(account.FromJson(Parse(c.json)), c.valid);
  EXPECT_EQ(account.profiles.size(), c.profiles);
}

// In InvalidProfilesDropped, id 2 has no name and 3 is not an object, so one of the three entries
// remains and the account is still valid. Had the array been appended to the placeholder, the size
// would be 2. An object in place of the array is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountReadTest,
    ::testing::Values(
        AccountCase{"Valid", R"({"id": 5, "email": "a@b.c"})", true, 1},
        AccountCase{"DigitStringId", R"({"id": "5", "email": "a@b.c"})", true, 1},
        AccountCase{"EmptyEmail", R"({"id": 5, "email": ""})", false, 1},
        AccountCase{"ZeroId", R"({"id": 0, "email": "a@b.c"})", false, 1},
        AccountCase{"InvalidProfilesDropped",
                    R"({"id": 5, "email": "a@b.c", "profiles": [{"id": 1, "name": "p"}, {"id": 2}, 3]})", true, 1},
        AccountCase{"EmptyProfileArrayEmptiesTheList", R"({"id": 5, "email": "a@b.c", "profiles": []})", true, 0},
        AccountCase{"ProfilesNotAnArrayKeepTheList", R"({"id": 5, "email": "a@b.c", "profiles": {}})", true, 1}),
    [](const ::testing::TestParamInfo<AccountCase>& info) { return std::string(info.param.name); });

// The space is read from cloud_space but written as cloudspace, so an account's own output does
// not restore its figures. The nested profile is written in full, with defaults for the members
// that the input left out.
TEST(AccountInfoTest, ReadsTheServiceKeyOfTheSpaceAndWritesTheClientKey) {
  AccountInfo account(Parse(R"({"id": 5, "username": "ann", "email": "ann@x.org", "account_type": "free",
      "token": "t1", "cloud_space": {"music": 1, "tv": 2, "movies": 3, "capacity": 4},
      "profiles": [{"id": 101, "account_id": 5, "name": "ann"}]})"));
  EXPECT_EQ(account.cloud_space.movies, 3);
  ASSERT_EQ(account.profiles.size(), 1u);
  EXPECT_EQ(account.ToJson().ToJsonString(),
            R"({ "id": 5, "username": "ann", "email": "ann@x.org", "account_type": "free", "token": "t1", )"
            R"("cloudspace": { "music": 1, "tv": 2, "movies": 3, "capacity": 4 }, )"
            R"("profiles": [ { "id": 101, "account_id": 5, "name": "ann", "status": 0, "created_at": "", )"
            R"("modified_at": "", "external": { "facebook": { "id": "", "url": "", "image": "", )"
            R"("accessToken": "" } } } ] })");

  // The text written above holds movies as 3 under cloudspace. Reading it gives 0, which shows
  // that the reader passes that key over.
  AccountInfo written(Parse(account.ToJson().ToJsonString()));
  EXPECT_EQ(written.cloud_space.movies, 0) << "only cloud_space is read";
}

// ---- DeviceInfo ----

TEST(DeviceInfoTest, RefusesWithoutAnIntegerIdAndTouchesNothingElse) {
  // A missing id and an id of the wrong type are refused alike. A profile keeps what it read
  // before it is refused, but a device must be judged by its id first: machine_id has to stay "m1"
  // and not become "m2".
  for (const char* text : {R"({"machine_id": "m2"})", R"({"id": {"x": 1}, "machine_id": "m2"})"}) {
    DeviceInfo device;
    device.machine_id = "m1";
    EXPECT_FALSE(device.FromJson(Parse(text))) << text;
    EXPECT_EQ(device.machine_id, "m1") << text;
  }
}

// The literal is already in the writer's format, so it serves as input and as expected output. It
// has no member at 0 or empty, so one that is dropped or swapped changes the text.
TEST(DeviceInfoTest, ReadsAndWritesElevenMembersInOrder) {
  const std::string text =
      R"({ "id": 301, "account_id": 1, "profile_id": 101, "machine_id": "M", "machine_ip": "10.0.0.2", )"
      R"("machine_name": "box", "client_type": "LURNA_WIN", "client_version": "2.0.0", )"
      R"("expiry_date": "2030-01-01T00:00:00Z", "enabled": 1, "active": 1 })";
  DeviceInfo device;
  ASSERT_TRUE(device.FromJson(Parse(text)));
  EXPECT_EQ(device.ToJson().ToJsonString(), text);
  EXPECT_EQ(DeviceInfo(Parse(R"({"id": "302"})")).id, 302);
}

// ---- FileTransferInfo and S3HeadersInfo ----

TEST(FileTransferInfoTest, ReadsSixtyFourBitDigitStringsAndSkipsWrongTypes) {
  // Figures come both as numbers and as digit strings, and filesize again needs 64 bits. The
  // numeric title and the object in bytes_total are of the wrong type. They stay at their defaults
  // and do not disturb the members around them.
  FileTransferInfo transfer(Parse(
      R"({"id": "7001", "filesize": "5000000000", "bytes_loaded": 12, "status": "Pending", "title": 3,
          "modified_at": 1700000000, "client_path": "/m/film.mkv", "bytes_total": {}})"));
  EXPECT_EQ(transfer.id, 7001);
  EXPECT_EQ(transfer.filesize, 5000000000);
  EXPECT_EQ(transfer.bytes_loaded, 12);
  EXPECT_EQ(transfer.modified_at, 1700000000);
  EXPECT_EQ(transfer.status, "Pending");
  EXPECT_EQ(transfer.client_path, "/m/film.mkv");
  EXPECT_EQ(transfer.title, "");
  EXPECT_EQ(transfer.bytes_total, 0);
}

// Comparing the list of keys fixes their order as well as their names, without depending on how
// the values are formatted.
TEST(FileTransferInfoTest, WritesTwentySixMembersInOrder) {
  FileTransferInfo transfer;
  transfer.id = 1;
  transfer.filesize = 5000000000;
  std::vector<std::string> keys = transfer.ToJson().Keys();
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "direction", "modified_at", "account_id", "machine_id", "media_id",
                                            "media_file_id", "encoder_job_id", "product_code",
                                            "number_of_encoder_jobs", "server_id", "username", "password",
                                            "user_agent", "library_id", "file_name", "file_path", "base_url",
                                            "upload_url", "status", "luhash", "client_path", "title", "filesize",
                                            "bytes_loaded", "bytes_total"}));
  // Builds the copy straight from the object, with no text in between, so the 64-bit size must
  // survive in the JsonObject itself.
  FileTransferInfo back(transfer.ToJson());
  EXPECT_EQ(back.filesize, 5000000000);
}

// Only bucket is set here, so the text in acl comes from the record's default, while the other
// five members start empty.
TEST(S3HeadersInfoTest, DefaultsToPublicReadAndWritesSevenMembers) {
  S3HeadersInfo headers;
  headers.bucket = "b";
  EXPECT_EQ(headers.ToJson().ToJsonString(),
            R"({ "bucket": "b", "key": "", "acl": "public-read", "aws_id": "", "signature": "", "canonical": "", )"
            R"("headers": "" })");
}

// ---- TransferStatus ----

TEST(TransferStatusTest, NamesSentToTheService) {
  // The position in this list is the numeric value of the state: 1 is Pending and 9 is
  // Remove_File. A state inserted in the middle would shift the names of those after it.
  const std::vector<std::string> names = {"Unknown",   "Pending",  "Uploading", "Encoding",   "Complete",
                                          "Cancelled", "Rejected", "Ftpdown",   "Encode_Err", "Remove_File"};
  for (int value = 0; value < 10; ++value) {
    EXPECT_EQ(CloudManager::GetTransferStatusName(static_cast<TransferStatus>(value)), names[value]);
  }
  // The nearest values outside the range on either side, 10 and -1, must give an empty name and
  // not an entry from beyond the table.
  EXPECT_EQ(CloudManager::GetTransferStatusName(static_cast<TransferStatus>(10)), "");
  EXPECT_EQ(CloudManager::GetTransferStatusName(static_cast<TransferStatus>(-1)), "");
}

// Letter case is ignored when reading, but the underscore counts as part of the name. An empty or
// unlisted name such as "paused" gives kUnknown, so a caller cannot tell it from a real "Unknown".
TEST(TransferStatusTest, NamesReadInAnyCase) {
  const struct {
    const char* name;
    TransferStatus status;
  } cases[] = {{"Pending", TransferStatus::kPending},        {"pending", TransferStatus::kPending},
               {"UPLOADING", TransferStatus::kUploading},    {"complete", TransferStatus::kComplete},
               {"rEmOvE_fIlE", TransferStatus::kRemoveFile}, {"Encode_Err", TransferStatus::kEncodeErr},
               {"Unknown", TransferStatus::kUnknown},        {"", TransferStatus::kUnknown},
               {"paused", TransferStatus::kUnknown}};
  for (const auto& c : cases) EXPECT_EQ(CloudManager::GetTransferStatusFromName(c.name), c.status) << c.name;
}

}  // namespace
}  // namespace LURNA
