/*
 * Loads a JSON settings file, completes its sections from built-in defaults, and reads or changes
 * members named by slash-separated paths such as "Config/Revision". Load comes first: it chooses
 * the file path, parses the defaults and fills data_, without which the accessors and Save return
 * false. Accessors that take no node check for data and pass *data_ to an overload that works on a
 * given node; the defaults are read through the same overloads. modified_ is set when a string
 * changes or the data is taken from the defaults, and a successful Save clears it.
 */
#include "config/config.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "foundation/app_folders.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/secret_mask.h"

namespace LURNA {
namespace {

// Walks `node` down to the object that holds the last part of `path`. On
// failure `unresolved` is the part of the path still to be resolved there.
bool FindParent(const JsonObject& node, const std::string& path, JsonObject& parent, std::string& last,
                std::string& unresolved) {
  // Each round goes one level down. For "a/b/c" the heads are "a" and "b", which leaves b's object
  // as parent and "c" as last. If "b" is missing or not an object, unresolved is "b/c". A path
  // without a slash gives node itself as the parent.
  JsonObject current = node;
  std::string rest = path;
  for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
    const std::string head = rest.substr(0, slash);
    JsonObject child;
    if (current.GetType(head) != JsonType::kObject || !current.GetObject(head, child)) {
      unresolved = rest;
      return false;
    }
    current = child;
    rest = rest.substr(slash + 1);
  }
  parent = current;
  last = rest;
  return true;
}

// Reads the member that `path` names with `read`(parent, key); a failure
// names the part of the path that could not be resolved.
template <typename Read>
bool ReadMember(const JsonObject& node, const std::string& path, Read read) {
  JsonObject parent;
  std::string last;
  std::string unresolved;
  if (!FindParent(node, path, parent, last, unresolved)) {
    LU_LOG(ERROR, "Unable to get '%s' from config", LogEscape(unresolved).c_str());
    return false;
  }
  // A failure past this point means that the walk succeeded and only the member itself could not
  // be read as asked, so the log names just the last part.
  if (read(parent, last)) return true;
  LU_LOG(ERROR, "Unable to get '%s' from config", LogEscape(last).c_str());
  return false;
}

// Switches on the type of a alone, so the caller must have found both types equal first, as
// IsArrayDifferent does. Doubles are compared exactly, without a tolerance.
bool SameScalar(const Json& a, const Json& b) {
  switch (a.GetType()) {
    case JsonType::kNull:
      return true;
    case JsonType::kBoolean:
      return a.AsBool() == b.AsBool();
    case JsonType::kInt:
      return a.AsInt64() == b.AsInt64();
    case JsonType::kDouble:
      return a.AsDouble() == b.AsDouble();
    case JsonType::kString:
      return a.AsString() == b.AsString();
    default:  // objects and arrays: the very same value only
      return a.IsSame(b);
  }
}

}  // namespace

// Resetting is switched off without a defaults text, because Load then has no defaults to clone.
// The test reads the member, as the parameter has already been moved from; defaults_text_ must
// therefore stay declared before reset_on_revision_change_.
Config::Config(std::string application_name, std::string defaults_text, bool reset_on_revision_change)
    : application_name_(std::move(application_name)),
      defaults_text_(std::move(defaults_text)),
      reset_on_revision_change_(reset_on_revision_change && !defaults_text_.empty()) {}

Config::~Config() = default;

// A given file name wins. Otherwise an application called "Player" gets "Player.conf" in its own
// folder, and the fixed name is used only when both names are empty.
std::string Config::MakeFilePath(const std::string& file_name) const {
  std::string folder;
  if (application_name_.empty()) {
    folder = GetAppDataRoot() + "/Common";
    CheckCreateDirectory(folder);
  } else {
    folder = GetConfFolder(application_name_, "");
  }
  if (!file_name.empty()) return folder + "/" + file_name;
  if (!application_name_.empty()) return folder + "/" + application_name_ + ".conf";
  std::string path = folder + "/UnnamedConfig.conf";
  LU_LOG(WARN, "No application name and no filename provided for ConfigFile, defaulting to '%s'",
         LogEscape(path).c_str());
  return path;
}

void Config::KeepBadFile() {
  // Cleared before anything can fail, so one load leads to at most one attempt to move the file.
  unreadable_file_ = false;
  if (!IsRegular(file_path_)) return;
  const std::string bad = file_path_ + ".bad";
  std::error_code ec;
  // The rename replaces an earlier ".bad" file, so only the latest unreadable file is kept.
  std::filesystem::rename(file_path_, bad, ec);
  if (ec) {
    LU_LOG(ERROR, "Cannot keep unreadable config file '%s' as '%s': %s", LogEscape(file_path_).c_str(),
           LogEscape(bad).c_str(), ec.message().c_str());
  } else {
    LU_LOG(WARN, "Unreadable config file kept as '%s'; using the defaults", LogEscape(bad).c_str());
  }
}

bool Config::Load(const std::string& file_name, bool create_if_missing) {
  if (defaults_text_.empty() && !defaults_) create_if_missing = false;
  // The defaults are parsed once; later loads reuse the same object.
  if (!defaults_text_.empty() && !defaults_) defaults_ = std::make_unique<JsonObject>(Json(defaults_text_));

  file_path_ = MakeFilePath(file_name);
  if (file_path_.empty()) {
    LU_LOG(ERROR, "Cannot load config file, invalid path");
    return false;
  }

  // Dropping the old data first means that a failed load without defaults leaves no data, rather
  // than the values of the file loaded before.
  data_.reset();
  Json loaded;
  unreadable_file_ = false;
  if (loaded.LoadFromFile(file_path_)) {
    data_ = std::make_unique<JsonObject>(loaded);
    if (!reset_on_revision_change_ || RevisionMatches()) {
      MergeDefaults();
    } else {
      // A different revision discards all the loaded values. defaults_ is set here, since the
      // constructor allows a reset only with a defaults text. modified_ is set before Save, so it
      // stays true if the write fails.
      data_ = std::make_unique<JsonObject>(defaults_->Clone());
      modified_ = true;
      Save(file_path_);
    }
  } else {
    if (!defaults_) return false;
    // Tells a file that exists but could not be loaded from a missing one. Save uses the flag to
    // move the old file aside before writing over its path.
    unreadable_file_ = IsRegular(file_path_);
    // A copy: later changes to the data must not reach the defaults.
    data_ = std::make_unique<JsonObject>(defaults_->Clone());
    modified_ = true;
    if (create_if_missing) Save(file_path_);
  }
  // Called last, so the hook sees the data after merging or resetting.
  OnLoaded();
  return true;
}

bool Config::Save(const std::string& path) {
  if (!data_) return false;
  const std::string& target = path.empty() ? file_path_ : path;
  if (target.empty()) return false;
  // The level is checked first because turning the whole data into text is wasted work when the
  // message would not be logged.
  if (Logger::Instance().Level() >= EXTRAVERBOSE) {
    LU_LOG(EXTRAVERBOSE, "DUMP CONFDATA: %s", MaskSecrets(data_->ToJsonString()).c_str());
  }
  // This has to come before the write, which would otherwise replace the unreadable file. A save
  // to another path leaves both the file and the flag alone.
  if (unreadable_file_ && target == file_path_) KeepBadFile();
  if (!data_->SaveToFile(target)) {
    LU_LOG(ERROR, "Cannot save config file '%s'", LogEscape(target).c_str());
    return false;
  }
  modified_ = false;
  OnSaved();
  return true;
}

bool Config::GetObject(const std::string& path, JsonObject& out) {
  // The order matters: HasData logs and stops the expression before a null data_ is dereferenced.
  // The other accessors without a node rely on the same pattern.
  return HasData(DataUse::kGet, path) && GetObject(path, out, *data_);
}

bool Config::GetObject(const std::string& path, JsonObject& out, const JsonObject& node) {
  return ReadMember(node, path, [&](const JsonObject& parent, const std::string& key) {
    return parent.GetType(key) == JsonType::kObject && parent.GetObject(key, out);
  });
}

// Does not need loaded data, only parsed defaults. Without defaults it fails silently, while a
// member missing from them is logged by ReadMember.
bool Config::GetDefaultsObject(const std::string& path, JsonObject& out) {
  return defaults_ && GetObject(path, out, *defaults_);
}

bool Config::GetInt(const std::string& path, int& out) {
  return HasData(DataUse::kGet, path) && GetInt(path, out, *data_);
}

bool Config::GetInt(const std::string& path, int& out, const JsonObject& node) {
  return ReadMember(node, path,
                    [&](const JsonObject& parent, const std::string& key) { return parent.GetInt(key, out); });
}

bool Config::SetString(const std::string& path, const std::string& value) {
  if (!HasData(DataUse::kSet, path) || !SetString(path, value, *data_)) return false;
  // Runs after every successful write, even when the value was the same and modified_ did not
  // change.
  OnValueSet(path);
  return true;
}

bool Config::SetString(const std::string& path, const std::string& value, JsonObject& node) {
  JsonObject current = node;
  std::string rest = path;
  for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
    const std::string head = rest.substr(0, slash);
    // Unlike FindParent, this creates what is missing. A part that holds something else is
    // replaced, so writing "a/b" where "a" is a string loses that string.
    if (current.GetType(head) != JsonType::kObject) current.Set(head, JsonObject());
    JsonObject child;
    // The child is fetched back from current so that the next write lands in the stored object and
    // not in a temporary.
    if (!current.GetObject(head, child)) {
      LU_LOG(WARN, "Unable to write '%s' to config", LogEscape(rest).c_str());
      return false;
    }
    current = child;
    rest = rest.substr(slash + 1);
  }
  Json member;
  // The type counts too: a stored number 5 differs from the string "5", so replacing it marks the
  // config as modified.
  const bool same = current.GetType(rest) == JsonType::kString && current.Get(rest, member) &&
                    member.AsString() == value;
  if (!same) modified_ = true;
  current.SetString(rest, value);
  return true;
}

bool Config::RemoveKey(const std::string& path) { return HasData(DataUse::kCheck, path) && RemoveKey(path, *data_); }

bool Config::RemoveKey(const std::string& path, JsonObject& node) {
  JsonObject parent;
  std::string last;
  std::string unresolved;
  // A missing key or path gives false without a log line. After a removal the parent object stays,
  // even if it is now empty.
  if (!FindParent(node, path, parent, last, unresolved) || !parent.HasKey(last)) return false;
  parent.Remove(last);
  return true;
}

bool Config::HasKey(const std::string& path) { return HasData(DataUse::kCheck, path) && HasKey(path, *data_); }

bool Config::HasData(DataUse use, const std::string& path) const {
  if (data_) return true;
  // The use selects only the wording of the message; the result is false in each case.
  switch (use) {
    case DataUse::kGet:
      LU_LOG(ERROR, "No valid data in config file, cannot get value '%s'", LogEscape(path).c_str());
      break;
    case DataUse::kSet:
      LU_LOG(ERROR, "No valid data in config file, cannot set value '%s'", LogEscape(path).c_str());
      break;
    case DataUse::kCheck:
      LU_LOG(ERROR, "No valid data in config file, cannot check for key '%s'", LogEscape(path).c_str());
      break;
  }
  return false;
}

bool Config::HasKey(const std::string& path, const JsonObject& node) {
  JsonObject parent;
  std::string last;
  std::string unresolved;
  return FindParent(node, path, parent, last, unresolved) && parent.HasKey(last);
}

bool Config::RevisionMatches() {
  if (!data_) return false;
  if (!defaults_) return true;
  int revision = 0;
  // A file without a readable revision counts as a mismatch, whereas defaults without one count as
  // revision 0 and so match a file that says 0.
  if (!GetInt("Config/Revision", revision, *data_)) return false;
  int default_revision = 0;
  if (!GetInt("Config/Revision", default_revision, *defaults_)) default_revision = 0;
  return revision == default_revision;
}

void Config::MergeDefaults() {
  if (!defaults_ || !data_) return;
  // The keys are a separate list, so replacing sections of data_ inside the loop does not disturb
  // the iteration.
  std::vector<std::string> keys = data_->Keys();
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    // Only sections that are objects on both sides are merged. The loop follows the file's keys,
    // so it adds no top-level section found only in the defaults.
    if (data_->GetType(key) != JsonType::kObject || defaults_->GetType(key) != JsonType::kObject) continue;
    JsonObject defaults_section;
    JsonObject data_section;
    if (!defaults_->GetObject(key, defaults_section) || !data_->GetObject(key, data_section)) continue;
    // Going through text gives an independent copy, so merging the file's section into it cannot
    // change the defaults.
    JsonObject merged(Json(defaults_section.ToJsonString()));
    merged.Merge(data_section);
    data_->Set(key, merged);
  }
  OnDefaultsMerged();
}

namespace {

// A multi-line dump as one log line per line: the logger escapes line
// breaks inside a message.
void DumpLines(const char* title, const std::string& text) {
  LU_LOG(LOG, "----------------");
  LU_LOG(LOG, "%s", title);
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    LU_LOG(LOG, "%s", text.substr(begin, end - begin).c_str());
    // Steps over the line break. For "a\nb" begin goes 0, 2, 4, and 4 is past the size of 3, which
    // ends the loop.
    begin = end + 1;
  }
  LU_LOG(LOG, "-------------------");
}

}  // namespace

void Config::DebugDump() {
  LU_LOG(LOG, "Dumping contents of: %s", LogEscape(file_path_).c_str());
  if (data_) {
    // The text is masked as a whole before it is split, so the masking sees complete JSON rather
    // than single lines.
    DumpLines("Conf data:", MaskSecrets(data_->ToPrettyString()));
  } else {
    LU_LOG(WARN, "Cannot debug dump config, no data available");
  }
  if (defaults_) {
    DumpLines("Default data:", MaskSecrets(defaults_->ToPrettyString()));
  }
}

bool Config::IsObjectDifferent(const JsonObject& object, const std::string& key, const JsonObject& value) {
  JsonObject mine;
  // A member that is missing or not an object counts as different, so a caller that writes on a
  // difference also fills the gap.
  if (object.GetType(key) != JsonType::kObject || !object.GetObject(key, mine)) return true;
  return !mine.IsSame(value);
}

bool Config::IsArrayDifferent(const JsonObject& object, const std::string& key, const JsonArray& value) {
  JsonArray mine;
  if (object.GetType(key) != JsonType::kArray || !object.GetArray(key, mine)) return true;
  if (mine.Size() != value.Size()) return true;
  for (unsigned i = 0; i < mine.Size(); ++i) {
    // Elements are compared by position, so [1, 2] and [2, 1] differ. Checking the types here
    // meets the precondition of SameScalar.
    if (mine.GetType(i) != value.GetType(i)) return true;
    if (!SameScalar(Json::Share(mine.GetRaw(i)), Json::Share(value.GetRaw(i)))) return true;
  }
  return false;
}

}  // namespace LURNA
