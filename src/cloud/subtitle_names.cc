#include "cloud/subtitle_names.h"

#include "foundation/hash.h"
#include "media/url_helpers.h"

namespace LURNA {
namespace {

// The hidden partial file of a download is its name behind this prefix.
constexpr size_t kPartialPrefixBytes = sizeof(".lu_tmp_") - 1;
// A longer tail after the last dot is part of the stem, not an extension.
constexpr size_t kMaxExtensionBytes = 16;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string FitFileName(const std::string& prefix, const std::string& name, size_t reserve) {
  const size_t used = prefix.size() + reserve;
  const size_t room = used < kMaxFileNameBytes ? kMaxFileNameBytes - used : 0;
  if (name.size() <= room) return prefix + name;
  std::string extension;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes && name.size() - dot < room) {
    extension = name.substr(dot);
  }
  size_t keep = room - extension.size();
  while (keep > 0 && IsContinuationByte(name[keep])) --keep;
  return prefix + name.substr(0, keep) + extension;
}

std::string SubtitleDownloadName(const std::string& url) {
  const std::string name = GetUrlFileName(url);
  std::string prefix = "_tmp_" + Crc32Hex(url.data(), url.size());
  if (name.empty()) return prefix;
  return FitFileName(prefix + "_", name, kPartialPrefixBytes);
}

std::string ConvertedFileName(const std::string& to, const std::string& source_key, const std::string& source_name) {
  return FitFileName("encoded_" + to + "_" + Crc32Hex(source_key.data(), source_key.size()) + "_", source_name);
}

}  // namespace LURNA
