#pragma once

#include <string>
#include <vector>

namespace LURNA::test {

// Faults a test may make only for itself: a file system it mounts (a small
// tmpfs that fills up, one it unmounts under a watch folder) or a kernel
// limit it lowers (the inotify watches of its user). The current test runs
// again in a child process of the test program inside `unshare` (a user
// namespace of its own, with a mount namespace of its own for "-m"), where
// it is root of nothing but itself; the machine is not touched.
//
//   TEST_F(Suite, Name) {
//     if (!test::InOwnNamespace()) return test::RunInOwnNamespace({"-U", "-r", "-m"});
//     ... the test, free to mount and to lower limits ...
//   }
//
// Where no such namespace can be made the test is skipped with the reason.

// Whether this process is the child started by RunInOwnNamespace.
[[nodiscard]] bool InOwnNamespace();
// Runs the current test in the child and takes over its result.
void RunInOwnNamespace(const std::vector<std::string>& unshare_flags);

// Inside the namespace: mounts a tmpfs of `size` (as mount's size= option,
// "64k", "4m") on the existing folder `dir`, or unmounts it; false with
// `*error` set when mount or umount fails.
[[nodiscard]] bool MountTmpfs(const std::string& dir, const std::string& size, std::string* error);
[[nodiscard]] bool Unmount(const std::string& dir, std::string* error);
// Inside the namespace: shows the folder `source` at the existing folder
// `target` as well (mount --bind).
[[nodiscard]] bool BindMount(const std::string& source, const std::string& target, std::string* error);

}  // namespace LURNA::test
