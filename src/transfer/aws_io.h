#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "transfer/aws_signing.h"

namespace LURNA {

class UploadProgressLog;

// One S3 request and its answer: what AWS_Connection sends (signature, extra
// headers, body source) and what comes back (status, headers, body, counts).
// The transfer library calls the virtual callbacks on the sending thread.
//
// Belongs to one request on one thread, except that another thread may set
// `abort` and read `sentBytes` and `bytesToSend` at any time (atomic). Borrows `input` and
// `output`; the caller keeps them alive during a request. Not copyable.
class AWS_IO {
 public:
  AWS_IO();
  explicit AWS_IO(std::ostream* output);
  virtual ~AWS_IO() = default;
  AWS_IO(const AWS_IO&) = delete;
  AWS_IO& operator=(const AWS_IO&) = delete;

  // Empties the texts and maps, clears the counters and flags and the body
  // buffer's error state, drops the input, and sends the answer body to
  // `output` (null: the own body buffer).
  void Reset(std::ostream* output);

  // A final status 2xx arrived and the transfer did not fail.
  [[nodiscard]] bool IsSuccess() const;

  // Why the request did not succeed, for a log line: the transfer library's
  // error, or the final status line without its line end; "no answer" when
  // nothing came back.
  [[nodiscard]] std::string FailureReason() const;
  // For a plain PUT that succeeded: "" when the answer's ETag is the MD5 of
  // the bytes sent (as S3 answers it), otherwise why not (no ETag, another
  // value).
  [[nodiscard]] std::string EtagMismatch() const;

  // "result: <status text>\nheaders:\n" and one "name: value" line per
  // answer header.
  [[nodiscard]] std::string Dump() const;

  // Called before a transfer starts; does nothing here.
  virtual void WillStart();
  // Called after a transfer that did not fail inside the transfer library;
  // reports an unsuccessful answer on standard error.
  virtual void DidFinish();
  // Answer body sink. Returns the bytes taken; fewer stop the transfer.
  virtual size_t Write(char* data, size_t size, size_t count);
  // Request body source. Returns the bytes given, 0 at the end, or the
  // transfer library's abort code once `abort` is set.
  virtual size_t Read(char* buffer, size_t size, size_t count);
  // One answer header line, line end included.
  virtual size_t HeaderCB(char* data, size_t size, size_t count);

  std::string signature;  // sent as is when set; empty: the connection signs
  std::string date;       // written when the request is sent
  std::map<std::string, std::string> requestHeaders;
  std::string statusText;  // after the protocol version, line end included
  int32_t statusCode = 0;
  std::map<std::string, std::string> responseHeaders;
  std::stringstream bodyBuffer;
  std::istream* input = nullptr;
  std::ostream* output = nullptr;
  int64_t expectedBytes = 0;
  int64_t receivedBytes = 0;
  std::atomic<int64_t> bytesToSend{0};
  std::atomic<int64_t> sentBytes{0};
  std::atomic<bool> abort{false};
  bool verbose = false;  // progress lines on standard output
  // Told of the bytes sent about once a second while a transfer runs;
  // borrowed, null for none.
  UploadProgressLog* progressLog = nullptr;
  bool error = false;    // the transfer failed inside the transfer library
  std::string transferError;  // the transfer library's message when it failed
  Md5Accumulator sentMd5;     // of the request body bytes given so far
};

}  // namespace LURNA
