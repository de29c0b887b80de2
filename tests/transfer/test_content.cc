/*
 * Makes contents for transfer tests: the generator's fixed seed gives the same bytes in every run,
 * and the signing code's stream hash gives their MD5.
 */
#include "transfer/test_content.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "transfer/aws_signing.h"

namespace LURNA::test {

std::string RandomBytes(size_t count) {
  std::mt19937 random(20240531);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Md5Hex(const std::string& bytes) {
  std::istringstream in(bytes);
  return Md5HexOfStream(in);
}

void MakeSparseFile(const std::string& path, uint64_t size) {
  // resize_file needs an existing file, so an empty one is created first.
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, size);
}

}  // namespace LURNA::test
