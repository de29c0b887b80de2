/*
 * Turns the command line into a DaemonOptions record in one pass from left to right, which ends at
 * the first word without a leading dash. Options are stored as they are read, so a repeated one
 * overrides the earlier, and a call that fails leaves the fields set before the error changed. The
 * usage and version texts go to whichever stream the caller passes.
 */
#include "daemon/daemon_options.h"

#include <cctype>

#include "cloud/api_defaults.h"
#include "daemon/version.h"

namespace LURNA {
namespace {

// Shared by help, version and every error, so the exit status alone does not tell them apart.
constexpr int kUsageExit = 1;

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char above 127 can be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The leading decimal digits, saturating at kMaxConcurrentUploads.
int LeadingNumber(const std::string& text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Tested after each digit, so `value` never grows past 649 and cannot overflow: "250" goes 2,
    // 25, 250 and returns 64. "12x" gives 12, and text without a leading digit gives 0.
    if (value > kMaxConcurrentUploads) return kMaxConcurrentUploads;
  }
  return value;
}

// The bound is tested first, so callers may pass an index past the end. A word with a leading dash
// is no value: "--provider --debug" is an error instead of a provider named "--debug".
bool IsValue(const std::vector<std::string>& args, size_t i) { return i < args.size() && args[i].rfind('-', 0) != 0; }

}  // namespace

DaemonOptions::DaemonOptions() : base_url(kDefaultApiBaseUrl) {}

void PrintUsage(const std::string& program, std::ostream& out) {
  out << "Usage: " << program << " [options] [cmd]\n"
      << "Options:\n"
      << "  -s | --standalone     standalone mode\n"
      << "  -h | --help           display this help and exit\n"
      << "  -v | --version        display version and exit\n"
      << "  --base-url <url>      override online api base url\n"
      << "                        (default: " << kDefaultApiBaseUrl << ")\n"
      << "  --concurrent <num>    max number of concurrent upload (Default: 3)\n"
      << "  --provider <provider> choose encoding provider\n"
      << "                        (available providers: default, pandastream)\n"
      << "\n"
      << "  --debug               debug mode\n"
      << "  --trace               trace mode\n"
      << "  --verbose             verbose mode\n"
      << "\nCommands:\n"
      << "  start                 start lusyncd\n"
      << "  stop                  shutdown running lusyncd instance\n"
      << "  status                print lusyncd status\n";
}

void PrintVersion(std::ostream& out) {
  out << "LURNA Sync Daemon\n"
      << "version " << kLuSyncVersion << " build " << kLuSyncBuild << "\n"
      << "Keeps local media folders in step with a LURNA cloud account.\n";
}

std::optional<int> ParseOptions(const std::vector<std::string>& args, DaemonOptions& options, std::ostream& out,
                                std::ostream& err) {
  const std::string program = args.empty() ? "lusyncd" : args[0];
  auto fail = [&](const std::string& text) {
    err << text;
    PrintUsage(program, err);
    return std::optional<int>(kUsageExit);
  };

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Words after the command are never looked at: "stop --debug" leaves `debug` false.
    if (word.rfind('-', 0) != 0) {
      options.command = word;
      break;
    }
    if (word == "-s" || word == "--standalone") {
      options.standalone = true;
    } else if (word == "-h" || word == "--help") {
      // Asked for, so it is the program's output, not an error.
      PrintUsage(program, out);
      return kUsageExit;
    } else if (word == "-v" || word == "--version") {
      // Asked for, like the help.
      PrintVersion(out);
      return kUsageExit;
    } else if (word == "--base-url") {
      // IsValue comes first because the prefix comparison indexes the same element.
      if (!IsValue(args, i + 1) || args[i + 1].compare(0, 4, "http") != 0) return fail("invalid base url!\n");
      options.base_url = Lower(args[++i]);
    } else if (word == "--concurrent") {
      if (!IsValue(args, i + 1)) return fail("invalid option!\n");
      options.concurrent = LeadingNumber(args[++i]);
    } else if (word == "--provider") {
      if (!IsValue(args, i + 1)) return fail("invalid args for option '" + word + "'!\n");
      std::string provider = Lower(args[++i]);
      // Compared in lower case, so "PandaStream" is accepted and stored as "pandastream"; a
      // refused name never reaches `options`.
      if (provider != "default" && provider != "pandastream") return fail("invalid provider! '" + provider + "'\n");
      options.provider = provider;
    } else if (word == "--debug") {
      options.debug = true;
    } else if (word == "--verbose") {
      options.verbose = true;
    } else if (word == "--trace") {
      options.trace = true;
    } else {
      return fail("invalid options!\n");
    }
  }
  // Also reached when no command was given; `options.command` is then untouched.
  return std::nullopt;
}

}  // namespace LURNA
