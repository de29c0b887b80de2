#include "daemon/lusync_settings.h"

#include "cloud/cloud_settings.h"
#include "daemon/lusync_app.h"
#include "daemon/lusync_service.h"
#include "foundation/text_conversion.h"

namespace LURNA {
namespace {

constexpr const char* kSubtitlesLang = "com.lurna.player.subtitles-lang";
constexpr const char* kBgVideoEnabled = "com.lurna.player.bgvideo-enabled";

}  // namespace

const std::map<std::string, std::string>& ReadableSettings() {
  static const std::map<std::string, std::string> settings = {
      {cloud_settings::kEmail, ""},          {cloud_settings::kUsername, ""},
      {cloud_settings::kActiveProfile, ""},  {cloud_settings::kDeauthorised, "false"},
      {kSubtitlesLang, "eng"},               {kBgVideoEnabled, "false"},
  };
  return settings;
}

const std::set<std::string>& WritableSettings() {
  static const std::set<std::string> settings = {kSubtitlesLang, kBgVideoEnabled};
  return settings;
}

int LuSyncService::GetSettings(const ServiceRequest& request, ServiceResponse& response) {
  std::string key;
  if (!request.params.GetString("key", key)) return kParameterMissing;
  const auto& readable = ReadableSettings();
  auto it = readable.find(key);
  if (it == readable.end()) {
    response.SetError("Invalid key: " + key);
    return 0;
  }
  std::string value;
  if (!LuSyncApp::Instance().GetConfig(key, value)) value = it->second;
  JsonObject data;
  data.SetString("value", value);
  response.SetStatus("success");
  response.SetData(data);
  return 0;
}

int LuSyncService::SetSettings(const ServiceRequest& request, ServiceResponse& response) {
  std::string key;
  if (!request.params.GetString("key", key)) return kParameterMissing;
  if (WritableSettings().count(key) == 0) {
    response.SetError("Invalid key: " + key);
    return 0;
  }
  // Values end up in the shared settings and their JSON file: text only,
  // valid UTF-8, and no NUL (which the store would cut the value at). A
  // null value counts as none, as everywhere in the JSON classes.
  std::string value;
  if (request.params.HasKey("value") &&
      (!request.params.GetString("value", value) || !IsValidUtf8(value) || value.find('\0') != std::string::npos)) {
    response.SetError("Invalid value!");
    return 0;
  }
  // The store refuses a value equal to the stored one, and so does this command.
  response.SetStatus(LuSyncApp::Instance().SetConfig(key, value) ? "success" : "error");
  return 0;
}

}  // namespace LURNA
