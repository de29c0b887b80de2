#pragma once

namespace LURNA {

// Where the cloud service lives when no setting or option says otherwise.
inline constexpr const char* kDefaultApiBaseUrl = "https://api.lurna.example/api";
inline constexpr const char* kDefaultWebBaseUrl = "https://www.lurna.example";

}  // namespace LURNA
