/*
 * Holds the TV and movie machines in two slots and lets the heavier match decide what a path is.
 * Init and updates both load through LoadMachine, which works on a copy and publishes it at the
 * end, while Match takes both pointers first and then runs on those snapshots. An update downloads
 * and installs file by file, then loads the local files even when nothing new arrived.
 */
#include "library/pattern_manager.h"

#include <boost/algorithm/string/predicate.hpp>

#include "LuNetwork/http_client.h"
#include "cloud/cloud_manager.h"
#include "foundation/app_folders.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/no_destructor.h"
#include "library/pattern_update.h"

namespace LURNA {
namespace {

// The result's "weight", 0 (logged) when it has none.
int WeightOf(const JsonObject& result) {
  // Stays 0 when the field is missing, so such a result loses to a positive weight.
  int weight = 0;
  if (!result.HasKey("weight") || !result.GetInt("weight", weight)) {
    LU_LOG(WARN, "Missing 'weight' parameter in match result: %s", result.ToJsonString().c_str());
  }
  return weight;
}

}  // namespace

// Each slot starts with an empty machine, so Match has something to run on even before Init.
PatternManager::PatternManager() = default;

PatternManager::~PatternManager() = default;

PatternManager& PatternManager::GetInstance() {
  static NoDestructor<PatternManager> instance;
  return *instance;
}

std::unique_ptr<PatternManager> PatternManager::CreateForTest() {
  return std::unique_ptr<PatternManager>(new PatternManager());
}

bool PatternManager::Init() { return InitFrom(GetExecutableDirectory()); }

// The two files are independent: a failed TV load is logged and the movie file is still tried.
bool PatternManager::InitFrom(const std::string& folder) {
  const std::string tv_path = folder + "/" + kTvPatternFile.name;
  if (!Exists(tv_path) || !LoadMachine(tv_machine_, tv_path)) {
    LU_LOG(ERROR, "ERROR: Cannot load tv patterns from file: %s", LogEscape(tv_path).c_str());
  }
  const std::string movie_path = folder + "/" + kMoviePatternFile.name;
  if (!Exists(movie_path) || !LoadMachine(movie_machine_, movie_path)) {
    LU_LOG(ERROR, "ERROR: Cannot load movie patterns from file: %s", LogEscape(movie_path).c_str());
  }
  // Set even when both loads failed, so it tells that Init ran, not that patterns are present.
  initialized_ = true;
  return true;
}

bool PatternManager::LoadMachine(MachineSlot& slot, const std::string& path) {
  // Held from the copy to the swap; otherwise two loads of one slot could start from the same
  // machine and the later swap would drop what the earlier one loaded.
  std::lock_guard lock(load_mutex_);
  // The file replaces only the lists it has, as a load into the live machine would.
  auto machine = std::make_shared<PatternMachine>(*slot.Get());
  // A failed load may have changed the copy, which is simply dropped here.
  if (!machine->LoadFromFile(path)) return false;
  slot.Set(std::move(machine));
  return true;
}

bool PatternManager::Match(const std::string& fileName, JsonObject& out, bool verbose) const {
  PatternMachine::MatchControl control;
  return Match(fileName, out, verbose, control);
}

bool PatternManager::Match(const std::string& fileName, JsonObject& out, bool verbose,
                           PatternMachine::MatchControl& control) const {
  // Both snapshots are taken before any matching, so a machine swapped in meanwhile serves only
  // later calls, and the old one lives until this call ends.
  const std::shared_ptr<const PatternMachine> movie_machine = movie_machine_.Get();
  const std::shared_ptr<const PatternMachine> tv_machine = tv_machine_.Get();
  JsonObject movie;
  JsonObject tv;
  // The caller may reuse one control for several paths, so only the growth belongs to this path: 3
  // before and 5 after logs 2.
  const int exhausted_before = control.exhausted;
  const bool movie_matched = movie_machine->Match(fileName, movie, verbose, control);
  const bool tv_matched = !control.cancelled && tv_machine->Match(fileName, tv, verbose, control);
  // Checked before the results are used, so a movie match found before the cancellation is
  // discarded too.
  if (control.cancelled) return false;
  if (control.exhausted > exhausted_before) {
    LU_LOG(WARN, "Recognition of '%s': %d expression(s) ran too long and count as no match",
           LogEscape(fileName).c_str(), control.exhausted - exhausted_before);
  }
  if (!movie_matched && !tv_matched) {
    LU_LOG(WARN, "No match!");
    return false;
  }
  bool tv_wins = !movie_matched;
  // Strictly less, so weights 5 and 5 keep the movie while 5 and 6 give TV. Weights are read only
  // when both matched.
  if (movie_matched && tv_matched) tv_wins = WeightOf(movie) < WeightOf(tv);
  out.Merge(tv_wins ? tv : movie);
  // Set after the merge so that this label replaces any "type" the merged fields bring along.
  out.SetString("type", tv_wins ? "tv" : "movie");
  return true;
}

void PatternManager::Shutdown() {}

int PatternManager::GetPatternRevision(const std::string& path) const { return ReadPatternRevision(path); }

bool PatternManager::UpdatePatterns(const std::string& appName) {
  return UpdatePatternsFrom(kPatternUpdateBaseUrl, GetConfFolder(appName, ""));
}

bool PatternManager::UpdatePatternsFrom(const std::string& base_url, const std::string& folder) {
  LU_LOG(LOG, "Checking latest patterns ...");
  if (!boost::algorithm::istarts_with(base_url, "https://")) {
    LU_LOG(ERROR, "[LuPatternManager] Refusing to download patterns without https: %s", LogEscape(base_url).c_str());
    return false;
  }
  LU_LOG(LOG, "Downloading patterns ...");
  HttpClient client;
  // A redirect could leave https; the files are only taken from the address asked for.
  client.SetFollowLocation(false);
  // A failed download or install does not stop the other file and does not affect the return
  // value.
  for (const PatternFile* file : {&kTvPatternFile, &kMoviePatternFile}) {
    if (DownloadPatternFile(client, base_url, folder, *file)) InstallDownloadedPatterns(folder, *file);
  }

  LU_LOG(VERBOSE, "[LuPatternManager] Loading patterns from local file ...");
  const std::pair<MachineSlot*, const PatternFile*> loads[] = {{&tv_machine_, &kTvPatternFile},
                                                               {&movie_machine_, &kMoviePatternFile}};
  // TV comes first. If it fails, the movie machine is not reloaded; if the movie file fails, the
  // new TV machine stays in use.
  for (const auto& [slot, file] : loads) {
    const std::string path = folder + "/" + file->name;
    if (!LoadMachine(*slot, path)) {
      LU_LOG(ERROR, "[LuPatternManager] Cannot load patterns from file: %s", LogEscape(path).c_str());
      return false;
    }
  }
  return true;
}

bool PatternManager::UpdatePatternsFromCloud() {
  return ReadCloudPatterns([](const std::string& kind, JsonObject& document) {
    return CloudManager::GetInstance().GetPatterns(kind, document);
  });
}

bool PatternManager::ReadCloudPatterns(const DocumentFetcher& fetch) {
  for (const char* kind : {"tv", "movies"}) {
    JsonObject document;
    // A kind that cannot be fetched is skipped, and the next one is still tried.
    if (fetch(kind, document) != 0) continue;
    PatternMachine machine;  // read to check the document; the live machines stay
    machine.FromJsonObject(document);
  }
  return true;
}

}  // namespace LURNA
