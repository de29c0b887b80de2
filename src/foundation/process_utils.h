#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace LURNA {

// External programs. Every function may be called from any thread; each call
// owns its child process. A program is always started from an argument
// vector, never through a shell, so no character of a path or argument is
// interpreted.

// How long RunCommand lets a program run unless told otherwise.
inline constexpr std::chrono::milliseconds kDefaultCommandTimeout{60'000};

// Runs `program` (a name without '/' is looked up in PATH) with `arguments`
// as its argv[1..]; standard input is /dev/null.
// - capture: `output` receives the program's standard output, up to its
//   first zero byte; standard error is read and dropped. Without capture
//   both go to /dev/null and `output` is emptied.
// - capture or wait: blocks until the program has ended. The result is true
//   only when it exited with status 0. One that is still running at
//   `timeout` is killed (SIGKILL) and the result is false.
// - neither: true as soon as the program has started; the CommandReaper
//   waits for it on a thread of its own (killing it at `timeout`) and logs
//   a failure.
// A program that cannot be started gives false. Every failure is logged.
[[nodiscard]] bool RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                              std::string& output, bool capture, bool wait,
                              std::chrono::milliseconds timeout = kDefaultCommandTimeout);

// Runs `program` as RunCommand does with wait, its standard output going
// into the file `output_path`: written to a temporary file beside it and
// renamed over it only when the program exited with status 0, so that a
// failed run leaves `output_path` as it was. Standard error is dropped.
[[nodiscard]] bool RunCommandToFile(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::string& output_path,
                                    std::chrono::milliseconds timeout = kDefaultCommandTimeout);

// Whether some process of this user runs a program file whose name (the last
// component of its executable's path) equals `name` exactly, case included.
[[nodiscard]] bool IsProcessRunning(const std::string& name);

// Hands `path` (a file or a web address) to the desktop's opener, xdg-open
// (looked up in PATH), and waits for it to hand the path on, at most
// `timeout`. The result follows the desktop shell's numbering: 33 when the
// opener accepted the path; 2 when it reports the file missing; 31 when it
// finds no program for it; 0 when it cannot be started, or is killed at the
// timeout; another failing exit code as itself, at most 32.
[[nodiscard]] int ShellOpen(const std::string& path,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds{30'000});

}  // namespace LURNA
