/*
 * Computes digests by pushing bytes through a Botan pipe that hashes them and writes the result as
 * hexadecimal text. Memory goes through Hash in one message; files go through FileDigest, which
 * checks and opens them, and on to HashStream. Both build a new pipe per call and turn exceptions,
 * an unknown algorithm name included, into a log line and an empty text.
 */
#include "foundation/hash.h"

#include <botan/filters.h>
#include <botan/hex_filt.h>
#include <botan/pipe.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <memory>
#include <system_error>

#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"

namespace LURNA {
namespace {

// The pipe owns its filters once built; until then the unique_ptrs do, so a
// failed lookup of the algorithm leaks nothing.
std::unique_ptr<Botan::Pipe> MakeHexDigestPipe(const std::string& algorithm) {
  auto hash = std::make_unique<Botan::Hash_Filter>(algorithm);
  auto hex = std::make_unique<Botan::Hex_Encoder>(Botan::Hex_Encoder::Uppercase);
  // Data passes the filters in list order: the hash must come first, or the digest would be turned
  // neither into text nor taken over the raw bytes.
  return std::make_unique<Botan::Pipe>(std::initializer_list<Botan::Filter*>{hash.release(), hex.release()});
}

std::string FileDigest(const char* algorithm, const std::string& path) {
  // Checked before opening, since opening a folder for reading can succeed on some systems and
  // fail only at the read.
  if (!Exists(path) || !IsRegular(path)) {
    LU_LOG(ERROR, "Invalid file! %s", LogEscape(path).c_str());
    return {};
  }
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  if (!stream.is_open()) {
    // errno is read before the logging calls, which could overwrite it.
    std::string reason = std::error_code(errno, std::generic_category()).message();
    LU_LOG(ERROR, "Cannot open file for %s digest: %s: %s", algorithm, LogEscape(path).c_str(),
           LogEscape(reason).c_str());
    return {};
  }
  return HashStream(algorithm, stream);
}

}  // namespace

std::string Hash(const std::string& algorithm, const void* data, size_t length) {
  try {
    auto pipe = MakeHexDigestPipe(algorithm);
    // Starts, writes and ends one message. A length of 0 is valid input and gives the digest of
    // the empty message, not an empty text.
    pipe->process_msg(static_cast<const uint8_t*>(data), length);
    return pipe->read_all_as_string();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "exception caught in Hash: %s", LogEscape(e.what()).c_str());
    return {};
  }
}

std::string HashStream(const std::string& algorithm, std::istream& stream) {
  try {
    auto pipe = MakeHexDigestPipe(algorithm);
    pipe->start_msg();
    stream >> *pipe;  // throws on a read error, so a partial read never yields a digest
    // The hash filter hands on its digest only when the message ends, so reading the pipe earlier
    // would find nothing.
    pipe->end_msg();
    return pipe->read_all_as_string();
  } catch (const std::exception& e) {
    LU_LOG(ERROR, "exception caught in Hash: %s", LogEscape(e.what()).c_str());
    return {};
  }
}

std::string Md5Hex(const void* data, size_t length) { return Hash("MD5", data, length); }
std::string Sha1Hex(const void* data, size_t length) { return Hash("SHA-1", data, length); }
std::string Crc32Hex(const void* data, size_t length) { return Hash("CRC32", data, length); }

std::string FileMd5Hex(const std::string& path) { return FileDigest("MD5", path); }
std::string FileSha1Hex(const std::string& path) { return FileDigest("SHA-1", path); }
std::string FileCrc32Hex(const std::string& path) { return FileDigest("CRC32", path); }

}  // namespace LURNA
