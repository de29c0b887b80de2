// A program that does not link the accept filter cannot start the service:
// its gate would see no connection, and every other user's would be served.
#include <gtest/gtest.h>

#include "daemon/lu_service.h"
#include "daemon/service_delegate.h"
#include "support/captured_log.h"

namespace LURNA {
namespace {

class NoCommands : public ServiceDelegate {
 public:
  void RegisterCommands() override {}
};

TEST(UnfilteredStartTest, TheServiceDoesNotStartWithoutTheAcceptFilter) {
  test::CapturedLog log;
  NoCommands delegate;
  LuService service;
  ASSERT_TRUE(service.AddService("lusync", &delegate));
  EXPECT_FALSE(service.Start("127.0.0.1", 0));
  EXPECT_TRUE(log.Contains("FATAL: cannot start http server!")) << log.All();
  EXPECT_TRUE(log.Contains("[HttpServer] cannot check connections as they are accepted: the accept filter is not "
                           "linked into this program"))
      << log.All();
  EXPECT_EQ(service.ListeningPortForTest(), 0);
}

}  // namespace
}  // namespace LURNA
