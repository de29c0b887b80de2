#pragma once

#include <string>

namespace LURNA::cloud_settings {

// The settings the cloud client keeps in the shared settings store, and thin
// access to them. Thread-safe as the store is.

inline constexpr const char* kApiBaseUrl = "com.lurna.api.base-url";
inline constexpr const char* kWebBaseUrl = "com.lurna.web.base-url";
inline constexpr const char* kActiveToken = "com.lurna.account.active.token";
inline constexpr const char* kEmail = "com.lurna.account.email";
inline constexpr const char* kPassword = "com.lurna.account.password";
inline constexpr const char* kUsername = "com.lurna.account.username";
inline constexpr const char* kActiveProfile = "com.lurna.account.active.profile";
inline constexpr const char* kDeauthorised = "com.lurna.account.deauthorised";
inline constexpr const char* kLogin = "com.lurna.lusync.login";

// The value, or the empty text when the key is missing.
[[nodiscard]] std::string Read(const std::string& key);
// A failed write is logged; it never changes the caller's outcome.
void Write(const std::string& key, const std::string& value);
void Remove(const std::string& key);

}  // namespace LURNA::cloud_settings
