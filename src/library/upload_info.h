#pragma once

#include <cstdint>
#include <string>

#include "cloud/transfer_records.h"
#include "transfer/aws_info.h"

namespace LURNA {

// A byte count for people: "%.02f <unit>" with bytes, KB, MB, GB, TB or PB
// (1024 apart; PB also for anything larger). A negative count stays in bytes.
[[nodiscard]] std::string FormatByteCount(int64_t count);

// The S3 upload of `localPath` that the cloud signed: bucket, key,
// signature and access key from `signed_data`, and one header per line of
// its canonical text ("name:value", the value as it is but for a trailing
// CR; a later line of a name wins, lines without ':' are skipped).
[[nodiscard]] AWS_Info MakeUploadInfo(const S3HeadersInfo& signed_data, const std::string& localPath,
                                      const std::string& s3Host);

}  // namespace LURNA
