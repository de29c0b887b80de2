#include "daemon/lusync_app.h"

#include <chrono>
#include <exception>
#include <thread>

#include "daemon/single_instance.h"
#include "foundation/logger.h"
#include "foundation/request_handler.h"
#include "foundation/no_destructor.h"
#include "foundation/time_utils.h"

namespace LURNA {

LuSyncApp& LuSyncApp::Instance() {
  static NoDestructor<LuSyncApp> instance;
  return *instance;
}

bool LuSyncApp::Initialize() {
  if (initialised_) return false;
  // The managers (cloud client, uploads, library, patterns, local service,
  // heartbeat) join here in start-up order as they are built.
  initialised_ = true;
  LU_LOG(LOG, "\nLuSync Initialized Successfully!\n");
  return true;
}

void LuSyncApp::Run() {
  start_time_ = Now();
  running_ = true;
  LU_LOG(LOG, "LuSync is running ...\n");
  try {
    while (running_ && !stop_requested_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "Exception caught in LuSyncApp!\n %s", e.what());
  }
  running_ = false;
}

void LuSyncApp::Stop() {
  stop_requested_ = true;
  running_ = false;
}

void LuSyncApp::Shutdown() {
  LU_LOG(LOG, "Shutting down LuSync daemon ...");
  // Managers stop here in the reverse of their start-up order as they are built.
  // The request queues stop while the log is still open, so that requests
  // still running are reported.
  RequestHandler::Instance().Stop();
  UnlockSingleInstance();
}

int64_t LuSyncApp::GetRunningTime() const { return running_ ? Now() - start_time_ : 0; }

}  // namespace LURNA
