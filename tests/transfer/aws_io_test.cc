/*
 * Drives AWS_IO by hand, calling its header, write and read callbacks the way libcurl does during
 * a transfer, so no network is involved. Header lines set the status and the response headers,
 * Write passes answer bytes to output, and Read takes request bytes from input up to bytesToSend.
 * IsSuccess then judges the exchange from the status code and the error flag. The tests also pin
 * the callbacks' return values, because libcurl decides from them whether to go on or stop.
 */
#include "transfer/aws_io.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "support/captured_log.h"

namespace LURNA {
namespace {

// Works on a copy because HeaderCB takes a writable buffer. The full length must come back even
// for a line that is refused, since libcurl ends the transfer when a header callback returns any
// other count.
void Feed(AWS_IO& io, const std::string& line) {
  std::string copy = line;
  EXPECT_EQ(io.HeaderCB(copy.data(), 1, copy.size()), copy.size()) << line;
}

TEST(AwsIoTest, FreshAndResetState) {
  AWS_IO io;
  EXPECT_EQ(io.output, &io.bodyBuffer);
  EXPECT_EQ(io.input, nullptr);
  EXPECT_FALSE(io.IsSuccess());  // never sent

  std::ostringstream elsewhere;
  std::istringstream body("x");
  AWS_IO other(&elsewhere);
  EXPECT_EQ(other.output, &elsewhere);
  other.signature = "sig";
  other.requestHeaders["a"] = "b";
  other.statusText = "200 OK\r\n";
  other.statusCode = 200;
  other.input = &body;
  other.bytesToSend = 5;
  other.sentBytes = 3;
  other.abort = true;
  other.error = true;
  // Emptying the buffer would not clear a stream's error state, so Reset has to restore that
  // separately; a leftover failbit would make later writes fail.
  other.bodyBuffer.setstate(std::ios::failbit);
  // Passing null selects the object's own bodyBuffer and does not leave output null. The fields
  // were given other values first, so the checks below cannot pass on defaults.
  other.Reset(nullptr);
  EXPECT_TRUE(other.signature.empty());
  EXPECT_TRUE(other.requestHeaders.empty());
  EXPECT_TRUE(other.statusText.empty());
  EXPECT_EQ(other.statusCode, 0);
  EXPECT_EQ(other.input, nullptr);
  EXPECT_EQ(other.output, &other.bodyBuffer);
  EXPECT_TRUE(other.bodyBuffer.good());
  EXPECT_EQ(other.bytesToSend, 0);
  EXPECT_EQ(other.sentBytes, 0);
  EXPECT_FALSE(other.abort);
  EXPECT_FALSE(other.error);
}

TEST(AwsIoTest, StatusLinesOfEveryHttpVersion) {
  struct Case {
    std::vector<std::string> lines;
    const char* status_text;
    int status_code;
    bool success;
  };
  // The status text is what follows the version and its space, line ending included: "HTTP/2 204
  // \r\n" has no reason phrase and yields "204 \r\n". In the 100 Continue cases a second status
  // line follows the blank one and replaces the first, so 100 then 403 ends as 403 and a failure.
  const Case cases[] = {
      {{"HTTP/1.1 200 OK\r\n"}, "200 OK\r\n", 200, true},
      {{"HTTP/1.0 200 OK\r\n"}, "200 OK\r\n", 200, true},
      {{"HTTP/2 204 \r\n"}, "204 \r\n", 204, true},
      {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 403 Forbidden\r\n"}, "403 Forbidden\r\n", 403, false},
      {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"}, "200 OK\r\n", 200, true},
      {{"HTTP/1.1 301 Moved Permanently\r\n"}, "301 Moved Permanently\r\n", 301, false},
      {{"HTTP/1.1 503 Slow Down\r\n"}, "503 Slow Down\r\n", 503, false},
  };
  for (const Case& c : cases) {
    AWS_IO io;
    for (const std::string& line : c.lines) Feed(io, line);
    EXPECT_EQ(io.statusText, c.status_text) << c.lines.back();
    EXPECT_EQ(io.statusCode, c.status_code) << c.lines.back();
    EXPECT_EQ(io.IsSuccess(), c.success) << c.lines.back();
    // Neither a status line nor the blank line after it may end up among the headers.
    EXPECT_TRUE(io.responseHeaders.empty()) << c.lines.back();
  }
}

TEST(AwsIoTest, ErrorFlagSpoilsA2xxAnswer) {
  AWS_IO io;
  Feed(io, "HTTP/1.1 200 OK\r\n");
  // The status code remains 200, so the flag alone must turn the result into a failure.
  io.error = true;
  EXPECT_FALSE(io.IsSuccess());
}

TEST(AwsIoTest, HeaderLines) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: nothing stored
    const char* value;
  };
  // The name ends at the first colon, so the Location value keeps its later ones. Spaces before
  // the value are dropped but one at its end stays: "Server:   spaced out " gives "spaced out ".
  // The X-Bad literal is split because \x01 directly followed by b would be read as one longer hex
  // escape.
  const Case cases[] = {
      {"ETag: \"abc\"\r\n", "ETag", "\"abc\""},
      {"Content-Length: 5\n", "Content-Length", "5"},
      {"x-amz-request-id:tight\r\n", "x-amz-request-id", "tight"},
      {"Server:   spaced out \r\n", "Server", "spaced out "},
      {"X-Empty: \r\n", "X-Empty", ""},
      {"Location: http://b.s3.example/k?a=1:2\r\n", "Location", "http://b.s3.example/k?a=1:2"},
      {"X-Tab: a\tb\r\n", "X-Tab", "a\tb"},
      {"X-Bad: a\x01"
       "b\r\n",
       nullptr, nullptr},
      {"X-Split: a\rInjected: b\r\n", nullptr, nullptr},
      {"Bad Name: x\r\n", nullptr, nullptr},
      {": no name\r\n", nullptr, nullptr},
      {"garbage without colon\r\n", nullptr, nullptr},
      {"\r\n", nullptr, nullptr},
  };
  test::CapturedLog log;
  for (const Case& c : cases) {
    AWS_IO io;
    Feed(io, c.line);
    if (c.name == nullptr) {
      EXPECT_TRUE(io.responseHeaders.empty()) << c.line;
    } else {
      // The count is checked first because operator[] would insert an empty value for a missing
      // name, and the X-Empty case would then pass without being stored.
      ASSERT_EQ(io.responseHeaders.count(c.name), 1u) << c.line;
      EXPECT_EQ(io.responseHeaders[c.name], c.value) << c.line;
    }
  }
  // The log spans the whole loop. Six cases store nothing but only four messages are expected, so
  // two of those lines are dropped without a word.
  EXPECT_EQ(log.Count("[AWS_IO] refused answer header"), 4u) << log.All();
}

TEST(AwsIoTest, LaterHeaderReplacesEarlierOne) {
  AWS_IO io;
  Feed(io, "x-amz-meta-a: 1\r\n");
  Feed(io, "x-amz-meta-a: 2\r\n");
  // The values are not joined: the result is "2", not "1, 2".
  EXPECT_EQ(io.responseHeaders["x-amz-meta-a"], "2");
}

TEST(AwsIoTest, WriteCountsWhatItStores) {
  std::ostringstream out;
  AWS_IO io(&out);
  std::string chunk = "hello";
  EXPECT_EQ(io.Write(chunk.data(), 1, chunk.size()), 5u);
  // libcurl passes an item size and a count. 1 times 5 and 5 times 1 are both five bytes, and the
  // return value counts bytes, not items.
  EXPECT_EQ(io.Write(chunk.data(), 5, 1), 5u);
  EXPECT_EQ(out.str(), "hellohello");
  EXPECT_EQ(io.receivedBytes, 10);

  // A sink that cannot take the bytes stops the transfer instead of losing them.
  out.setstate(std::ios::badbit);
  // Zero is less than the five bytes offered, which libcurl treats as a write error. The count
  // stays at 10 because nothing was stored.
  EXPECT_EQ(io.Write(chunk.data(), 1, chunk.size()), 0u);
  EXPECT_EQ(io.receivedBytes, 10);

  AWS_IO dropping;
  dropping.output = nullptr;
  // With no output the bytes are reported as taken, so the transfer goes on, but they are not
  // counted as received.
  EXPECT_EQ(dropping.Write(chunk.data(), 1, chunk.size()), 5u);
  EXPECT_EQ(dropping.receivedBytes, 0);
}

TEST(AwsIoTest, ReadStreamsTheBodyUpToItsDeclaredLength) {
  std::istringstream in("0123456789");
  AWS_IO io;
  io.input = &in;
  io.bytesToSend = 8;  // the file grew after it was measured
  char buffer[6];
  EXPECT_EQ(io.Read(buffer, 1, sizeof(buffer)), 6u);
  EXPECT_EQ(std::string(buffer, 6), "012345");
  // Six of the eight declared bytes are gone, so only two are handed over although the buffer has
  // room for six and the stream still holds "6789". More would exceed the declared length.
  EXPECT_EQ(io.Read(buffer, 1, sizeof(buffer)), 2u);
  EXPECT_EQ(std::string(buffer, 2), "67");
  EXPECT_EQ(io.Read(buffer, 1, sizeof(buffer)), 0u);
  EXPECT_EQ(io.sentBytes, 8);
}

TEST(AwsIoTest, ReadAbortsWhenTheBodyEndsEarlyOrOnRequest) {
  char buffer[16];
  {
    // The file shrank after it was measured: the peer would wait forever.
    std::istringstream in("abc");
    AWS_IO io;
    io.input = &in;
    io.bytesToSend = 10;
    EXPECT_EQ(io.Read(buffer, 1, sizeof(buffer)), 3u);
    // The three existing bytes go out first. With seven still owed, the next call must return the
    // abort code, since libcurl takes 0 as the normal end of the body.
    EXPECT_EQ(io.Read(buffer, 1, sizeof(buffer)), static_cast<size_t>(CURL_READFUNC_ABORT));
  }
  {
    std::istringstream in("abc");
    AWS_IO io;
    io.input = &in;
    io.bytesToSend = 3;
    io.abort = true;
    // The flag is honoured before anything is read: three bytes are available, yet none is counted
    // as sent.
    EXPECT_EQ(io.Read(buffer, 1, sizeof(buffer)), static_cast<size_t>(CURL_READFUNC_ABORT));
    EXPECT_EQ(io.sentBytes, 0);
  }
  {
    AWS_IO io;  // no body at all
    // A missing input is an empty body and not a failure, so the answer is 0 instead of the abort
    // code.
    EXPECT_EQ(io.Read(buffer, 1, sizeof(buffer)), 0u);
  }
}

TEST(AwsIoTest, DumpListsStatusAndHeaders) {
  AWS_IO io;
  Feed(io, "HTTP/1.1 404 Not Found\r\n");
  Feed(io, "Content-Type: application/xml\r\n");
  Feed(io, "ETag: \"e\"\r\n");
  // The status text still has its own \r\n, so the added \n leaves an empty line before the
  // headers. Header values lost their line endings when parsed and are printed with a plain \n.
  EXPECT_EQ(io.Dump(), "result: 404 Not Found\r\n\nheaders:\nContent-Type: application/xml\nETag: \"e\"\n");
}

}  // namespace
}  // namespace LURNA
