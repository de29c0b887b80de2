#pragma once

#include <array>
#include <istream>
#include <streambuf>

#include "platform/regular_file.h"

namespace LURNA::platform {

// An input stream over an open RegularFile, so that code written for
// streams reads the very file that was opened and checked, never one
// opened again by name. Seeking moves the file's position. Borrows the
// file, which must outlive the stream; one thread at a time.
class RegularFileStream : public std::istream {
 public:
  explicit RegularFileStream(RegularFile& file);
  RegularFileStream(const RegularFileStream&) = delete;
  RegularFileStream& operator=(const RegularFileStream&) = delete;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(RegularFile& file) : file_(file) {}

   protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

   private:
    RegularFile& file_;
    std::array<char, 64 * 1024> data_{};
  };

  Buffer buffer_;
};

}  // namespace LURNA::platform
