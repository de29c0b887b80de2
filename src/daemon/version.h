/*
 * Holds the version text and build number, neither derived from the other.
 */
#pragma once

namespace LURNA {

inline constexpr const char* kLuSyncVersion = "1.0.12";
inline constexpr int kLuSyncBuild = 36;

}  // namespace LURNA
