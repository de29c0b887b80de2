#pragma once

#include <string>

#include "cloud/account_records.h"

namespace LURNA {

// Per-account data folders under the application-data root:
// <root>/Users/<account id>, or <root>/Users/Unknown for an id below 1.
// Thread-safe.

// With `create`, missing folders are made and the result is empty when one
// cannot be; without it the path is returned as built.
[[nodiscard]] std::string GetUserDataDir(int accountId, bool create);
// The account folder, joined with the profile id when that is 1 or more.
[[nodiscard]] std::string GetProfileDataDir(const ProfileInfo& profile, bool create);

}  // namespace LURNA
