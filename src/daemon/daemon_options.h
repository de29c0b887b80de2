#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace LURNA {

// What the command line asked for. A value type: main owns the one record.
struct DaemonOptions {
  std::string base_url;  // the built-in default unless --base-url
  bool standalone = false;
  bool debug = false;
  bool verbose = false;
  bool trace = false;
  int concurrent = 3;
  std::string provider = "default";
  std::string command;  // the first word that does not begin with "-"

  DaemonOptions();
};

// At most this many upload workers, whatever --concurrent says.
inline constexpr int kMaxConcurrentUploads = 64;

// Reads `args` (args[0] is the program path) into `options`. Returns the exit
// status when the program must end at once, or nullopt to go on with the
// command. The usage asked for with --help and the version go to `out`;
// errors and the usage after an error go to `err`.
[[nodiscard]] std::optional<int> ParseOptions(const std::vector<std::string>& args, DaemonOptions& options,
                                              std::ostream& out, std::ostream& err);

void PrintUsage(const std::string& program, std::ostream& out);
void PrintVersion(std::ostream& out);

}  // namespace LURNA
