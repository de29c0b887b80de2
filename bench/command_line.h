#pragma once

// What a benchmark program does with its command line before it starts
// anything (servers, daemons, files): --help answers with the usage, and an
// option it does not know is refused, so that neither runs the benchmark.

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace lusync_bench {

// nullopt: run. 0 after printing `usage` on standard output for --help or
// -h; 2 after printing it on standard error for an argument that starts
// with "-" and with none of `known_prefixes`.
[[nodiscard]] inline std::optional<int> AnswerCommandLine(int argc, char** argv, const char* usage,
                                                          std::initializer_list<const char*> known_prefixes = {}) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    bool known = false;
    for (const char* prefix : known_prefixes) known = known || std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0;
    if (!known) {
      std::fprintf(stderr, "unknown option %s\n%s", argv[i], usage);
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace lusync_bench
