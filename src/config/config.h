#pragma once

#include <memory>
#include <string>

#include "foundation/json.h"

namespace LURNA {

// A JSON configuration file in memory: found from an application name,
// loaded, laid over built-in defaults, read and written by "/"-separated
// paths ("Settings/com.lurna.x") and saved back atomically (owner-only).
//
// Not thread-safe: one thread at a time (the settings store uses it under
// its settings lock). Owns its data and defaults.
class Config {
 public:
  // Copies the three; no file is touched. An empty defaults text turns the
  // reset on a changed revision off.
  Config(std::string application_name, std::string defaults_text, bool reset_on_revision_change);
  virtual ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Finds the file (the application's conf folder; "Common" under the
  // app-data root without a name), reads it and merges the defaults under
  // it. A missing or unreadable file leaves the defaults as the data (and
  // writes them when `create_if_missing`). False without a file and without
  // defaults.
  virtual bool Load(const std::string& file_name, bool create_if_missing);
  // Writes the data pretty-printed to `path` (the file's own path when
  // empty). An unreadable file that this replaces is first kept as
  // NAME.bad. False without data or when the write fails.
  virtual bool Save(const std::string& path);

  // Hooks, empty here: after a successful load, after a successful save,
  // after the defaults are merged, after a value is set through the data.
  virtual void OnLoaded() {}
  virtual void OnSaved() {}
  virtual void OnDefaultsMerged() {}
  virtual void OnValueSet(const std::string& /*path*/) {}

  // Path operations on the data, or on `node`. A missing or non-object
  // member on the way fails (logged); SetString makes the objects it needs.
  bool GetObject(const std::string& path, JsonObject& out);
  bool GetObject(const std::string& path, JsonObject& out, const JsonObject& node);
  // The object at `path` in the defaults; false without defaults.
  bool GetDefaultsObject(const std::string& path, JsonObject& out);
  bool GetInt(const std::string& path, int& out);
  bool GetInt(const std::string& path, int& out, const JsonObject& node);
  // True once the member holds `value`; the modified flag is set only when
  // the member was missing, not a string, or held another text.
  bool SetString(const std::string& path, const std::string& value);
  bool SetString(const std::string& path, const std::string& value, JsonObject& node);
  // True when the member existed and is gone. Leaves the modified flag.
  bool RemoveKey(const std::string& path);
  bool RemoveKey(const std::string& path, JsonObject& node);
  [[nodiscard]] bool HasKey(const std::string& path);
  [[nodiscard]] bool HasKey(const std::string& path, const JsonObject& node);

  // Whether "Config/Revision" of the data matches the defaults' (0 when the
  // defaults have none); true without defaults, false without data.
  [[nodiscard]] bool RevisionMatches();
  // Every top-level object that both the data and the defaults have becomes
  // the defaults' members overlaid by the data's.
  void MergeDefaults();
  // Logs the file path, the data and the defaults (secrets masked).
  void DebugDump();

  [[nodiscard]] bool IsModified() const { return modified_; }
  [[nodiscard]] const std::string& GetFilePath() const { return file_path_; }

  // Whether object[key] differs from `value`: an object unless it is the
  // very same object; an array unless it has the same length and equal
  // elements (objects and arrays by identity, nulls equal).
  [[nodiscard]] static bool IsObjectDifferent(const JsonObject& object, const std::string& key,
                                              const JsonObject& value);
  [[nodiscard]] static bool IsArrayDifferent(const JsonObject& object, const std::string& key,
                                             const JsonArray& value);

 private:
  enum class DataUse { kGet, kSet, kCheck };
  // True with data; otherwise logs what could not be done with `path`.
  [[nodiscard]] bool HasData(DataUse use, const std::string& path) const;
  // The folder and file name of `file_name` for this application.
  [[nodiscard]] std::string MakeFilePath(const std::string& file_name) const;
  // Moves the unreadable file aside before something replaces it.
  void KeepBadFile();

  const std::string application_name_;
  std::string file_path_;
  const std::string defaults_text_;
  std::unique_ptr<JsonObject> defaults_;  // built by the first Load
  std::unique_ptr<JsonObject> data_;      // null until loaded
  bool modified_ = false;
  bool unreadable_file_ = false;  // the file at file_path_ could not be loaded
  const bool reset_on_revision_change_;
};

}  // namespace LURNA
