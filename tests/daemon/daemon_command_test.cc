// What `lusyncd status` and `lusyncd stop` print when a program of this user
// holds the port and gave no usable answer: the holder as far as it is known.
#include "daemon/daemon_command.h"

#include <gtest/gtest.h>

namespace LURNA {
namespace {

TEST(DaemonCommandMessageTest, AHolderOfThePortIsNamedAsFarAsItIsKnown) {
  struct Case {
    const char* name;
    int pid;
    std::string program;
    std::string text;
  } cases[] = {
      {"another program", 321, "python3", "port 47688 is held by another program of this user (pid 321: python3), not by lusyncd\n"},
      {"no readable name", 321, "", "port 47688 is held by another program of this user (pid 321), not by lusyncd\n"},
      {"no process found", 0, "", "port 47688 is held by another program of this user, not by lusyncd\n"},
      {"a name with a line break", 321, "evil\nname",
       "port 47688 is held by another program of this user (pid 321: evil\\nname), not by lusyncd\n"},
      {"lusyncd itself", 321, "lusyncd", "lusyncd (pid 321) holds port 47688 but gave no answer\n"},
  };
  for (const Case& c : cases) {
    DaemonCommandResult result;
    result.outcome = DaemonCommandResult::Outcome::kOtherProgram;
    result.holder_pid = c.pid;
    result.holder_name = c.program;
    const DaemonCommandMessage message = DescribeDaemonCommandResult(result, 47688);
    EXPECT_FALSE(message.to_standard_output) << c.name;
    EXPECT_EQ(message.text, c.text) << c.name;
  }
}

}  // namespace
}  // namespace LURNA
