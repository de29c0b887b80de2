#include "daemon/log_setup.h"

#include <memory>
#include <mutex>

#include "foundation/app_folders.h"
#include "foundation/log_stream.h"
#include "foundation/logger.h"

namespace LURNA {
namespace {

std::mutex g_log_file_mutex;
std::unique_ptr<FileLogStream> g_log_file;  // guarded by g_log_file_mutex

}  // namespace

void InitLog(const std::string& name, int level) {
  Logger& logger = Logger::Instance();
  logger.SetName(name);
  logger.SetLevel(level);
  std::string path = MakeLogFileName(GetLogsFolder(name, ""), name);
  std::lock_guard lock(g_log_file_mutex);
  if (!g_log_file) g_log_file = std::make_unique<FileLogStream>(path);
  logger.SetStream(g_log_file.get());
}

void CloseLogFile() {
  std::lock_guard lock(g_log_file_mutex);
  // SetStream waits for lines in flight, so the file can go right after.
  Logger::Instance().SetStream(nullptr);
  g_log_file.reset();
}

}  // namespace LURNA
