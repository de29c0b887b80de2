#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace LURNA {

// The account side of what the cloud service sends: the account with its
// cloud space and profiles, and a profile's linked social account.
//
// Plain copyable values, not thread-safe. Readers take each member with the
// JsonObject getters (ints also from digit strings); a member that is
// missing or of another type leaves the field as it was. Writers add every
// field in a fixed order, empty texts and zeros included.

// The social account linked to a profile.
struct ExternalAccountInfo {
  std::string id;
  std::string url;
  std::string image;
  std::string access_token;

  // True when the id is not empty.
  bool FromJson(const JsonObject& json);
  // id, url, image, accessToken.
  [[nodiscard]] JsonObject ToJson() const;
};

// One profile of the account.
struct ProfileInfo {
  int id = 0;
  int account_id = 0;
  std::string name;
  int status = 0;
  std::string created_at;
  std::string modified_at;
  ExternalAccountInfo external;

  // Reads the six plain members, and the external account from
  // external.facebook when that is an object. True when id > 0 and the name
  // is not empty; the fields read stay filled either way.
  bool FromJson(const JsonObject& json);
  // The seven members in field order; external is {"facebook": {...}},
  // written even when the external account is empty.
  [[nodiscard]] JsonObject ToJson() const;

  bool operator==(const ProfileInfo& other) const;
};

// The account's use of cloud space, in bytes.
struct CloudSpaceInfo {
  int64_t music = 0;
  int64_t tv = 0;
  int64_t movies = 0;
  int64_t capacity = 0;

  CloudSpaceInfo() = default;
  // Zeroes the fields, then reads.
  explicit CloudSpaceInfo(const JsonObject& json);

  // Always true.
  bool FromJson(const JsonObject& json);
  [[nodiscard]] JsonObject ToJson() const;
};

// The logged-in account.
struct AccountInfo {
  int id = 0;
  std::string username;
  std::string email;
  std::string account_type;
  std::string token;
  CloudSpaceInfo cloud_space;
  std::vector<ProfileInfo> profiles;

  AccountInfo() = default;
  explicit AccountInfo(const JsonObject& json);

  // Reads id, email, username, account_type and token, then cloud_space when
  // it is an object, then profiles when it is an array (the list is
  // replaced by its elements that read as valid profiles; without the
  // member the list stays). True when id > 0 and the e-mail is not empty.
  bool FromJson(const JsonObject& json);
  // id, username, email, account_type, token, cloudspace, profiles. The
  // space goes out as "cloudspace" although the service sends "cloud_space".
  [[nodiscard]] JsonObject ToJson() const;
};

}  // namespace LURNA
