#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace LURNA::test {

// Runs a built program the way a user would, with its own APPDATA folder.
struct RunResult {
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

// Runs `program` with `args` to completion (bounded by `timeout`).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace LURNA::test
