#pragma once

namespace LURNA::test {

// The global settings file as a fresh application-data root gets it.
inline constexpr char kFreshConfigFile[] =
    "{\n"
    "  \"Settings\": {\n"
    "    \"com.lurna.player.subtitles-lang\": \"eng\",\n"
    "    \"com.lurna.player.bgvideo-enabled\": \"false\"\n"
    "  }\n"
    "}\n";

}  // namespace LURNA::test
