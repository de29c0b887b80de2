/*
 * Builds the data folder path of an account or of one of its profiles, making the folders from the
 * top down on request.
 */
#include "cloud/user_data_dir.h"

#include "foundation/app_folders.h"
#include "foundation/file_utils.h"

namespace LURNA {

std::string GetUserDataDir(int accountId, bool create) {
  const std::string users = GetProfileFolder("Users", "");
  const std::string path = users + "/" + (accountId < 1 ? std::string("Unknown") : std::to_string(accountId));
  if (!create) return path;
  if (!CheckCreateDirectory(users) || !CheckCreateDirectory(path)) return {};
  return path;
}

std::string GetProfileDataDir(const ProfileInfo& profile, bool create) {
  const std::string account = GetUserDataDir(profile.account_id, create);
  // The account path is empty only when a folder could not be made, and that failure is passed on.
  if (profile.id < 1 || account.empty()) return account;
  const std::string path = account + "/" + std::to_string(profile.id);
  if (create && !CheckCreateDirectory(path)) return {};
  return path;
}

}  // namespace LURNA
