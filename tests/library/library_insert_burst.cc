// Test helper: creates a library database and inserts rows one by one,
// printing "committed <n>" after each insert that returned, until killed or
// done. With "hand-over", each row is a file written beside the database
// (<db folder>/burst/<n>.mp3) and handed to the library as the importer
// hands files over. Usage: library_insert_burst <db path> <count> [hand-over]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cloud/cloud_manager.h"
#include "library/library_manager.h"
#include "library/pattern_manager.h"
#include "transfer/upload_manager.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <db path> <count> [hand-over]\n", argv[0]);
    return 2;
  }
  const bool hand_over = argc == 4 && std::string(argv[3]) == "hand-over";
  const std::string folder = std::filesystem::path(argv[1]).parent_path().string() + "/burst";
  std::filesystem::create_directories(folder);
  auto cloud = LURNA::CloudManager::CreateForTest();
  auto uploads = LURNA::UploadManager::CreateForTest();
  auto patterns = LURNA::PatternManager::CreateForTest();
  auto library = LURNA::LibraryManager::CreateForTest(*cloud, *uploads, *patterns);
  if (!library->CreateDatabase(argv[1])) return 1;
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    if (hand_over) {
      const std::string path = folder + "/" + std::to_string(i) + ".mp3";
      std::ofstream(path, std::ios::binary) << "burst " << i;
      library->OnFileAdded(path);
      if (!library->HasFile(path)) return 1;
    } else {
      LURNA::MediaFile file;
      file.filepath = "/burst/" + std::to_string(i) + ".mkv";
      file.filesize = 1000 + i;
      file.luhash = "h" + std::to_string(i);
      if (library->InsertMediaFile(file) != 0) return 1;
    }
    std::printf("committed %d\n", i);
    std::fflush(stdout);
  }
  return 0;
}
