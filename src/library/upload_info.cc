/*
 * Two independent helpers without shared state: one scales a byte count to a readable unit, the
 * other turns the cloud's signed data into upload settings, copying the plain fields first and
 * then splitting the canonical text into headers.
 */
#include "library/upload_info.h"

#include <cstdio>
#include <sstream>

#include "transfer/aws_text.h"

namespace LURNA {

std::string FormatByteCount(int64_t count) {
  static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  constexpr int kLargest = 5;
  int unit = 0;
  double value = static_cast<double>(count);
  if (count >= 0) {
    int64_t rest = count;
    // The limit on unit keeps the index inside kUnits and the shift below at 50 bits or less.
    while (rest >= 1024 && unit < kLargest) {
      rest >>= 10;
      ++unit;
    }
    // Divides the full count because the shifts drop the fraction: 1100 leaves rest at 1, but
    // value is 1.0742 and prints as "1.08 KB".
    value = static_cast<double>(count) / static_cast<double>(int64_t{1} << (10 * unit));
  }
  char text[64];
  // Rounded up for display; a negative count is printed as it is.
  std::snprintf(text, sizeof text, "%.02f %s", count >= 0 ? value + 0.005 : value, kUnits[unit]);
  return text;
}

AWS_Info MakeUploadInfo(const S3HeadersInfo& signed_data, const std::string& localPath, const std::string& s3Host) {
  AWS_Info info;
  info.bucket = signed_data.bucket;
  info.key = signed_data.key;
  info.localPath = localPath;
  info.signature = signed_data.signature;
  info.accessKeyId = signed_data.aws_id;
  info.s3Host = s3Host;
  std::istringstream lines(signed_data.canonical);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Splits at the first colon only, so a value with colons of its own stays whole.
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    SetMapValue(info.headers, line.substr(0, colon), line.substr(colon + 1));
  }
  return info;
}

}  // namespace LURNA
