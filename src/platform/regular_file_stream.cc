/*
 * Lets a RegularFile be read as a std::istream. The buffer refills from the file when it runs
 * empty, which leaves the file's own position ahead of the stream's by the unread bytes. A seek
 * moves the file and drops what was buffered, so the next read fills from the new place.
 */
#include "platform/regular_file_stream.h"

#include <system_error>

namespace LURNA::platform {

// The base is built before buffer_ exists, so it gets null first; rdbuf then installs the buffer
// and clears the bad state that null left.
RegularFileStream::RegularFileStream(RegularFile& file) : std::istream(nullptr), buffer_(file) { rdbuf(&buffer_); }

RegularFileStream::Buffer::int_type RegularFileStream::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  std::error_code ec;
  const int64_t got = file_.Read(data_.data(), data_.size(), ec);
  if (got <= 0) return traits_type::eof();
  setg(data_.data(), data_.data(), data_.data() + got);
  return traits_type::to_int_type(*gptr());
}

RegularFileStream::Buffer::pos_type RegularFileStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                                         std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  std::error_code ec;
  int64_t position = -1;
  switch (dir) {
    case std::ios_base::beg:
      position = file_.SeekTo(offset, ec);
      break;
    case std::ios_base::end:
      position = file_.SeekFromEnd(-offset, ec);
      break;
    default: {
      // The file's position is past what the buffer still holds.
      const int64_t here = file_.Position(ec);
      // If a first fill got 4096 bytes and 4000 are unread, offset 10 gives 4096 - 4000 + 10 =
      // 106.
      if (here >= 0) position = file_.SeekTo(here - (egptr() - gptr()) + offset, ec);
      break;
    }
  }
  setg(data_.data(), data_.data(), data_.data());
  return position < 0 ? pos_type(off_type(-1)) : pos_type(off_type(position));
}

RegularFileStream::Buffer::pos_type RegularFileStream::Buffer::seekpos(pos_type position,
                                                                         std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace LURNA::platform
