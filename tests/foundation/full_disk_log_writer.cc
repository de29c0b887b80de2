// Logs through a FileLogStream while the file system fills up and empties
// again, then prints the log file. Run by the logger test on a small tmpfs
// of its own:
//
//   full_disk_log_writer <folder on a small file system>
//
// Writes one line, fills the file system with another file, writes
// kLinesWhileFull numbered lines, removes the other file, writes two more
// lines and prints the log on standard output. Exit status 0, or 3 when the
// file system could not be filled.
#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/log_stream.h"
#include "platform/append_file.h"

namespace {

constexpr int kLinesWhileFull = 200;

// Writes to `path` until the file system refuses; whether it did.
bool Fill(const std::string& path) {
  LURNA::platform::AppendFile filler;
  if (filler.Open(path)) return false;
  const std::string block(4096, 'x');
  while (!filler.Write(block)) {
  }
  // The last block may have been cut: the bytes still free take single ones.
  while (!filler.Write("x")) {
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: full_disk_log_writer <folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  const std::string log = folder + "/test.log";
  const std::string filler = folder + "/filler";
  {
    LURNA::FileLogStream stream(log);
    stream.Write("before the disk filled");
    if (!Fill(filler)) return 3;
    for (int i = 0; i < kLinesWhileFull; ++i) stream.Write(("while full " + std::to_string(i)).c_str());
    std::remove(filler.c_str());
    stream.Write("after 1");
    stream.Write("after 2");
  }
  FILE* file = std::fopen(log.c_str(), "rb");
  if (file == nullptr) return 3;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) std::cout.write(buffer, static_cast<std::streamsize>(n));
  std::fclose(file);
  return 0;
}
