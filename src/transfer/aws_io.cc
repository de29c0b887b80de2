/*
 * Holds the state of one request and its answer, and does the work of the transfer callbacks. Read
 * supplies the request body while counting and hashing it, HeaderCB stores the status and the
 * answer headers, and Write passes the answer body to output. IsSuccess, FailureReason and
 * EtagMismatch judge the outcome from those fields, so call them once the transfer has ended.
 */
#include "transfer/aws_io.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <iostream>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "transfer/aws_text.h"

namespace LURNA {
namespace {

// Blanks that wipe the rest of a longer previous progress line.
constexpr const char* kProgressTail = "                        \r";

// The blank is required because HeaderCB takes the text after it as the status.
bool IsStatusLine(const std::string& line) { return line.starts_with("HTTP/") && line.find(' ') != std::string::npos; }

void ReportUnknownHeader(const std::string& line) {
  std::cerr << "#### ERROR: HeaderCB, unknown header received: " << line << "#### length: " << line.size() << std::endl;
  // Printing the bytes as numbers makes invisible ones readable: a carriage return shows as 13,
  // and byte 0xC3 as -61.
  for (char c : line) std::cerr << static_cast<int>(static_cast<signed char>(c)) << ' ';
  std::cerr << std::endl;
}

}  // namespace

AWS_IO::AWS_IO() { Reset(nullptr); }

AWS_IO::AWS_IO(std::ostream* output) { Reset(output); }

void AWS_IO::Reset(std::ostream* output_stream) {
  signature.clear();
  date.clear();
  requestHeaders.clear();
  statusText.clear();
  statusCode = 0;
  responseHeaders.clear();
  bodyBuffer.clear();
  input = nullptr;
  // Without a stream from the caller the body is collected in bodyBuffer, so output is not null
  // after a reset.
  output = output_stream != nullptr ? output_stream : &bodyBuffer;
  expectedBytes = 0;
  receivedBytes = 0;
  bytesToSend = 0;
  sentBytes = 0;
  abort = false;
  verbose = false;
  error = false;
  transferError.clear();
  sentMd5.Reset();
}

// The status text begins with the code, so a leading '2' accepts the whole 2xx range. An empty
// text means no answer arrived.
bool AWS_IO::IsSuccess() const { return !statusText.empty() && statusText[0] == '2' && !error; }

std::string AWS_IO::FailureReason() const {
  // The most specific reason wins: the transfer's own error, then a missing status, then the
  // status itself. The stored status still has its line end, so "403 Forbidden\r\n" is trimmed and
  // becomes "HTTP 403 Forbidden".
  if (!transferError.empty()) return transferError;
  std::string status = statusText;
  while (!status.empty() && (status.back() == '\n' || status.back() == '\r' || status.back() == ' ')) status.pop_back();
  if (status.empty()) return abort ? "aborted" : "no answer";
  if (statusCode >= 100 && statusCode < 200) return "the connection ended after the interim answer \"" + status + "\"";
  return "HTTP " + status;
}

std::string AWS_IO::EtagMismatch() const {
  // HeaderCB keeps names as the server wrote them, so "ETag" and "etag" both have to match. An
  // empty result of this function means that the tag matches.
  const auto found = std::find_if(responseHeaders.begin(), responseHeaders.end(), [](const auto& header) {
    return std::equal(header.first.begin(), header.first.end(), std::string_view("etag").begin(),
                      std::string_view("etag").end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  });
  if (found == responseHeaders.end()) return "the answer carries no ETag";
  std::string etag = found->second;
  // The weak mark and the quotes are not part of the hash: W/"AB12" is reduced to AB12, and the
  // comparison below ignores the case of the tag.
  if (etag.starts_with("W/")) etag.erase(0, 2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  const std::string md5 = sentMd5.Hex();
  if (md5.empty()) return "the MD5 of the bytes sent could not be computed";
  const bool same = etag.size() == md5.size() &&
                    std::equal(etag.begin(), etag.end(), md5.begin(), [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == b;
                    });
  if (same) return {};
  return "the answer's ETag \"" + etag + "\" is not the MD5 " + md5 + " of the bytes sent";
}

std::string AWS_IO::Dump() const {
  std::string dump = "result: " + statusText + "\nheaders:\n";
  for (const auto& [name, value] : responseHeaders) dump += name + ": " + value + "\n";
  return dump;
}

void AWS_IO::WillStart() {}

void AWS_IO::DidFinish() {
  // Progress lines end in a carriage return only, so this moves on from the last one.
  if (verbose) std::cout << std::endl;
  if (!IsSuccess()) std::cerr << "#### ERROR: Operation failed:\n" << Dump() << std::endl;
}

size_t AWS_IO::Write(char* data, size_t size, size_t count) {
  const size_t length = size * count;
  // The full length is reported as taken although the data is dropped; a smaller number would make
  // libcurl fail the transfer.
  if (output == nullptr) return length;
  output->write(data, static_cast<std::streamsize>(length));
  // A body that cannot be stored must fail the transfer, not vanish.
  if (!*output) return 0;
  receivedBytes += static_cast<int64_t>(length);
  if (verbose) {
    std::cout << "received " << receivedBytes << " bytes, ";
    // Zero stands for an unknown size and must not be divided by. Otherwise 512 of 2048 bytes
    // prints 25%.
    if (expectedBytes != 0) {
      std::cout << receivedBytes * 100 / expectedBytes << "%";
    } else {
      std::cout << "content size unknown";
    }
    std::cout << kProgressTail << std::flush;
  }
  return length;
}

size_t AWS_IO::Read(char* buffer, size_t size, size_t count) {
  if (abort) return CURL_READFUNC_ABORT;
  if (input == nullptr) return 0;
  size_t wanted = size * count;
  const int64_t sent = sentBytes;
  // Never more than the declared length, even when the file grew meanwhile.
  if (bytesToSend > 0) {
    // With 100 bytes declared and 90 sent, a 64-byte buffer gets at most 10. Once all 100 are
    // sent, wanted is 0 and the return of 0 below ends the body.
    wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(wanted), bytesToSend - sent));
  }
  if (wanted == 0) return 0;
  input->read(buffer, static_cast<std::streamsize>(wanted));
  const auto got = static_cast<int64_t>(input->gcount());
  // A body shorter than its declared length would leave the peer waiting.
  if (got == 0 && sent < bytesToSend) return CURL_READFUNC_ABORT;
  sentBytes += got;
  // Only bytes handed to libcurl are hashed, so EtagMismatch compares what was read for sending,
  // not what the file holds later.
  sentMd5.Add(buffer, static_cast<size_t>(got));
  if (verbose) {
    std::cout << "sent " << sent + got << " bytes, ";
    if (bytesToSend != 0) {
      std::cout << (sent + got) * 100 / bytesToSend << "%";
    } else {
      std::cout << "content size unknown";
    }
    std::cout << kProgressTail << std::flush;
  }
  return static_cast<size_t>(got);
}

size_t AWS_IO::HeaderCB(char* data, size_t size, size_t count) {
  const size_t length = size * count;
  const std::string line(data, length);
  if (IsStatusLine(line)) {
    // An interim answer ("100 Continue") is replaced by the final one.
    statusText = line.substr(line.find(' ') + 1);
    // The number ends at the blank: "HTTP/1.1 200 OK" leaves "200 OK" as text and 200 as code.
    statusCode = static_cast<int32_t>(std::strtol(statusText.c_str(), nullptr, 0));
    return length;
  }
  if (line == "\r\n") return length;
  // Only the first colon separates name and value, so a time such as 10:30:00 stays whole.
  const size_t colon = line.find(':');
  if (colon == std::string::npos) {
    ReportUnknownHeader(line);
    return length;
  }
  const std::string name = line.substr(0, colon);
  size_t value_start = colon + 1;
  while (value_start < line.size() && (line[value_start] == ' ' || line[value_start] == '\t')) ++value_start;
  std::string value = line.substr(value_start);
  // The line end is removed, line feed first, before the check below, which would otherwise meet
  // control characters in ordinary headers.
  if (value.ends_with('\n')) value.pop_back();
  if (value.ends_with('\r')) value.pop_back();
  if (!IsValidHeaderName(name) || HasControlCharacters(value)) {
    LU_LOG(WARN, "[AWS_IO] refused answer header \"%s\": malformed name or control characters",
           LogEscape(name).c_str());
    // A refused header is left out but reported as consumed, so the transfer goes on.
    return length;
  }
  SetMapValue(responseHeaders, name, value);
  return length;
}

}  // namespace LURNA
