// Test helper: creates a library database and inserts rows one by one,
// printing "committed <n>" after each insert that returned, until killed or
// done. Usage: library_insert_burst <db path> <count>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cloud/cloud_manager.h"
#include "library/library_manager.h"
#include "library/pattern_manager.h"
#include "transfer/upload_manager.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <db path> <count>\n", argv[0]);
    return 2;
  }
  auto cloud = LURNA::CloudManager::CreateForTest();
  auto uploads = LURNA::UploadManager::CreateForTest();
  auto patterns = LURNA::PatternManager::CreateForTest();
  auto library = LURNA::LibraryManager::CreateForTest(*cloud, *uploads, *patterns);
  if (!library->CreateDatabase(argv[1])) return 1;
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    LURNA::MediaFile file;
    file.filepath = "/burst/" + std::to_string(i) + ".mkv";
    file.filesize = 1000 + i;
    file.luhash = "h" + std::to_string(i);
    if (library->InsertMediaFile(file) != 0) return 1;
    std::printf("committed %d\n", i);
    std::fflush(stdout);
  }
  return 0;
}
