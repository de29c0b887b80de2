#pragma once

#include <string>

namespace LURNA::http_trace {

// Records of the HTTP trace file. Each builder masks credentials in what it
// quotes and starts with the current UTC time in brackets.

// Separator line, time, "[METHOD url]".
[[nodiscard]] std::string Request(const std::string& method, const std::string& url);
// Request("POST", url) followed by the posted data.
[[nodiscard]] std::string Post(const std::string& url, const std::string& data);
[[nodiscard]] std::string Response(const std::string& body);
[[nodiscard]] std::string Error(const std::string& error_text);
[[nodiscard]] std::string StatusError(long status, const std::string& error_text);

// Appends `record` to logs/http_data_YYYYMMDD.log of the application (created
// owner-only), flushing and closing the file. Thread-safe; records of
// concurrent requests may interleave.
void Append(const std::string& record);

}  // namespace LURNA::http_trace
