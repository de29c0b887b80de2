/*
 * Supplies the pieces of an S3 URL: the endpoint from the settings, a check of the bucket name and
 * the escaped object key. The functions keep no state of their own.
 */
#include "transfer/s3_names.h"

#include "config/config_manager.h"

namespace LURNA {

std::string ConfiguredS3Host() {
  std::string host;
  if (!ConfigManager::Instance().GetValue(kS3HostSetting, host) || host.empty()) return kDefaultS3Host;
  return host;
}

namespace {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ASCII only, whatever the process locale says about other bytes.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Four all-digit labels read as an address by resolvers, never as a name.
bool LooksLikeIpv4(const std::string& name) {
  int labels = 1;
  for (char c : name) {
    if (c == '.') {
      ++labels;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return labels == 4;
}

}  // namespace

bool IsValidBucketName(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  size_t label_start = 0;
  // Runs one step past the last character so that the final label is checked like the others. In
  // "my..b" the second dot is at 3, where label_start already is, so the label is empty.
  for (size_t i = 0; i <= bucket.size(); ++i) {
    if (i == bucket.size() || bucket[i] == '.') {
      if (i == label_start) return false;  // empty label
      if (!IsLowerAlnum(bucket[label_start]) || !IsLowerAlnum(bucket[i - 1])) return false;
      label_start = i + 1;
    } else if (!IsLowerAlnum(bucket[i]) && bucket[i] != '-') {
      return false;
    }
  }
  return !LooksLikeIpv4(bucket);
}

std::string EncodeKey(const std::string& key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(key.size());
  // Unsigned, so that bytes from 0x80 up give valid kHex indexes: 0xC3 splits into 12 and 3 and
  // becomes "%C3".
  for (unsigned char c : key) {
    if (c == '/' || IsUnreserved(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

}  // namespace LURNA
