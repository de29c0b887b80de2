/*
 * Builds the text records of an HTTP exchange and appends them to a daily log file. The builders
 * only return strings and touch no file; the caller passes each result to Append. Append opens the
 * file anew for every record, so no stream is shared between calls.
 */
#include "LuNetwork/http_trace.h"

#include <filesystem>
#include <fstream>

#include "foundation/app_folders.h"
#include "foundation/logger.h"
#include "foundation/secret_mask.h"
#include "foundation/time_utils.h"

namespace LURNA::http_trace {
namespace {

std::string Stamp() { return "[" + NowUtc() + "]"; }

}  // namespace

std::string Request(const std::string& method, const std::string& url) {
  return "\n" + std::string(52, '-') + "\n\n" + Stamp() + "[" + method + " " + MaskSecrets(url) + "]\n";
}

std::string Post(const std::string& url, const std::string& data) {
  return Request("POST", url) + "[POST_DATA] :\n" + MaskSecrets(data) + "\n\n";
}

std::string Response(const std::string& body) {
  return Stamp() + "[RESPONSE] :\n" + MaskSecrets(body) + "\n\n";
}

std::string Error(const std::string& error_text) { return Stamp() + "[ERROR] " + error_text + "\n"; }

std::string StatusError(long status, const std::string& error_text) {
  return Stamp() + "[ERROR:" + std::to_string(status) + "] " + error_text + "\n";
}

void Append(const std::string& record) {
  namespace fs = std::filesystem;
  const std::string path = MakeLogFileName(GetLogsFolder(Logger::Instance().Name(), ""), "http_data");
  std::error_code ec;
  // Must be asked before the stream opens, because opening in append mode creates a missing file.
  const bool existed = fs::exists(path, ec);
  std::ofstream file(path, std::ios::binary | std::ios::app);
  // Tracing is best effort: a file that cannot be opened drops the record silently.
  if (!file) return;
  // Files under the application-data root are the owner's alone.
  if (!existed) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
  file << record;
  file.flush();
}

}  // namespace LURNA::http_trace
