#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace LURNA::test {

// Paths an attacker might name a file, for the recognition bound: seeded
// random mixtures of brackets, separators, season and episode marks, digits,
// years, release words, line breaks, tabs, non-ASCII and invalid UTF-8, in
// three shapes: pieces at random, a short motif repeated to fill a name (runs
// like "[(" or "a" and ten blanks and "["), and a name in a real shape with
// random pieces put in. Components hold at most 255 bytes (never "/" or a
// NUL), a path at most 4,000; each name ends in a random ending, many of
// which half-match ("S01E01!.mkv", "(2001", ".mk").
//
// The same seed and count give the same paths on every machine: the pieces
// are drawn from std::mt19937_64, whose sequence the standard fixes.
[[nodiscard]] std::vector<std::string> RandomPaths(uint64_t seed, int count);

// The seed and size of the set the tests and the recognition bench use.
inline constexpr uint64_t kRandomPathSeed = 0x5eed'1e55'a7a7'0001;
inline constexpr int kRandomPathCount = 4000;

// `path` as one printable line for a report: control bytes, bytes above 0x7e
// and backslashes as \xHH, cut to `limit` characters with its length after.
[[nodiscard]] std::string PrintablePath(const std::string& path, size_t limit = 60);

}  // namespace LURNA::test
