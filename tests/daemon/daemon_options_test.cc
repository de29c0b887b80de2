/*
 * Runs the daemon's command-line parser over a table of argument lists and compares the returned
 * status, both output streams and the parsed options with each row. A row names only what differs
 * from the defaults in Expected, so the defaults also check that an option changes nothing besides
 * its own field. Where a status is returned, the options are not compared. PrintUsage supplies the
 * help text for the rows, and a separate test pins its exact wording.
 */
#include "daemon/daemon_options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace LURNA {
namespace {

// The name passed here is the same word that the table uses as args[0], because the help text
// contains it.
std::string Usage() {
  std::ostringstream out;
  PrintUsage("lusyncd", out);
  return out.str();
}

// The defaults are the result of an empty command line. Designated initializers in the table must
// keep the order in which the fields are declared here.
struct Expected {
  // Empty means that parsing succeeded and the program may go on; help, version and errors all
  // give 1.
  std::optional<int> exit{};
  std::string err{};  // exact text on standard error
  std::string out{};  // exact text on standard output
  std::string command{};
  std::string base_url = "https://api.lurna.example/api";
  int concurrent = 3;
  std::string provider = "default";
  bool standalone = false, debug = false, verbose = false, trace = false;
};

struct Case {
  // Without the program name, which the loop puts in front.
  std::vector<std::string> args;
  Expected expected;
};

// The rows also fix where parsing stops and which message wins. "--help -x" prints the help
// without complaint, since parsing ends at the first of the two. "--provider --debug" reports a
// missing argument, not an unknown provider, because a word that starts with a dash is not taken
// as the value. The number with twenty digits exceeds even 64 bits and must still come out as 64,
// just as 65 does.
TEST(DaemonOptionsTest, Table) {
  const std::string usage = Usage();
  // The exact version and build are part of this text, so a new release number has to be entered
  // here too.
  const std::string version =
      "LURNA Sync Daemon\nversion 1.0.12 build 36\nKeeps local media folders in step with a LURNA cloud account.\n";
  const Case cases[] = {
      {{}, {}},
      {{"start"}, {.command = "start"}},
      {{"-s"}, {.standalone = true}},
      {{"--standalone", "--debug", "--verbose", "--trace"},
       {.standalone = true, .debug = true, .verbose = true, .trace = true}},
      // Help asked for is output, not an error; the status stays 1.
      {{"-h"}, {.exit = 1, .out = usage}},
      {{"--help", "-x"}, {.exit = 1, .out = usage}},
      {{"-v"}, {.exit = 1, .out = version}},
      {{"--version"}, {.exit = 1, .out = version}},
      {{"-x"}, {.exit = 1, .err = "invalid options!\n" + usage}},
      {{"--standalone=yes"}, {.exit = 1, .err = "invalid options!\n" + usage}},
      // The command ends parsing: later words are ignored.
      {{"start", "--debug"}, {.command = "start"}},
      {{"stop", "-x"}, {.command = "stop"}},
      {{"bogus"}, {.command = "bogus"}},
      // Base URL: must start with lower-case "http"; stored lower-cased.
      {{"--base-url", "http://Host/API"}, {.base_url = "http://host/api"}},
      {{"--base-url", "https://a/b", "--base-url", "http://c/d"}, {.base_url = "http://c/d"}},
      {{"--base-url", "HTTP://host"}, {.exit = 1, .err = "invalid base url!\n" + usage}},
      {{"--base-url", "ftp://host"}, {.exit = 1, .err = "invalid base url!\n" + usage}},
      {{"--base-url"}, {.exit = 1, .err = "invalid base url!\n" + usage}},
      {{"--base-url", "-s"}, {.exit = 1, .err = "invalid base url!\n" + usage}},
      // Concurrency: leading digits, 0 without any, capped at 64 without overflow.
      {{"--concurrent", "5"}, {.concurrent = 5}},
      {{"--concurrent", "7x"}, {.concurrent = 7}},
      {{"--concurrent", "abc"}, {.concurrent = 0}},
      {{"--concurrent", "99999999999999999999"}, {.concurrent = 64}},
      {{"--concurrent", "65"}, {.concurrent = 64}},
      {{"--concurrent"}, {.exit = 1, .err = "invalid option!\n" + usage}},
      {{"--concurrent", "-1"}, {.exit = 1, .err = "invalid option!\n" + usage}},
      // Provider: lower-cased, one of two names.
      {{"--provider", "PandaStream"}, {.provider = "pandastream"}},
      {{"--provider", "Default"}, {.provider = "default"}},
      {{"--provider", "Zencoder"}, {.exit = 1, .err = "invalid provider! 'zencoder'\n" + usage}},
      {{"--provider"}, {.exit = 1, .err = "invalid args for option '--provider'!\n" + usage}},
      {{"--provider", "--debug"}, {.exit = 1, .err = "invalid args for option '--provider'!\n" + usage}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"lusyncd"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    // Fresh options for each row, so that a value set by one row cannot satisfy the next.
    DaemonOptions options;
    std::ostringstream out, err;
    auto exit = ParseOptions(args, options, out, err);
    const Expected& e = c.expected;
    // An empty optional differs from one that holds 0, so a parser that returned 0 for "go on"
    // would fail here.
    EXPECT_EQ(exit, e.exit) << label;
    EXPECT_EQ(err.str(), e.err) << label;
    EXPECT_EQ(out.str(), e.out) << label;
    if (exit) continue;
    EXPECT_EQ(options.command, e.command) << label;
    EXPECT_EQ(options.base_url, e.base_url) << label;
    EXPECT_EQ(options.concurrent, e.concurrent) << label;
    EXPECT_EQ(options.provider, e.provider) << label;
    EXPECT_EQ(options.standalone, e.standalone) << label;
    EXPECT_EQ(options.debug, e.debug) << label;
    EXPECT_EQ(options.verbose, e.verbose) << label;
    EXPECT_EQ(options.trace, e.trace) << label;
  }
}

// A full path as the program name shows that it is printed as given, directory included. The text
// repeats the default base URL and the default of 3 uploads, which also stand in Expected, so a
// changed default needs both places.
TEST(DaemonOptionsTest, UsageText) {
  std::ostringstream out;
  PrintUsage("/opt/lusyncd", out);
  const std::string expected =
      "Usage: /opt/lusyncd [options] [cmd]\n"
      "Options:\n"
      "  -s | --standalone     standalone mode\n"
      "  -h | --help           display this help and exit\n"
      "  -v | --version        display version and exit\n"
      "  --base-url <url>      override online api base url\n"
      "                        (default: https://api.lurna.example/api)\n"
      "  --concurrent <num>    max number of concurrent upload (Default: 3)\n"
      "  --provider <provider> choose encoding provider\n"
      "                        (available providers: default, pandastream)\n"
      "\n"
      "  --debug               debug mode\n"
      "  --trace               trace mode\n"
      "  --verbose             verbose mode\n"
      "\nCommands:\n"
      "  start                 start lusyncd\n"
      "  stop                  shutdown running lusyncd instance\n"
      "  status                print lusyncd status\n";
  EXPECT_EQ(out.str(), expected);
}

}  // namespace
}  // namespace LURNA
