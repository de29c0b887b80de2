#pragma once

#include <cstdint>
#include <string>

namespace LURNA::test {

// File contents for transfer tests.

// Deterministic bytes that compress badly.
[[nodiscard]] std::string RandomBytes(size_t count);
// Lower-case hexadecimal MD5, as S3 gives it in an ETag.
[[nodiscard]] std::string Md5Hex(const std::string& bytes);
// A sparse file of `size` bytes at `path`: large on paper, no disk used.
void MakeSparseFile(const std::string& path, uint64_t size);

}  // namespace LURNA::test
