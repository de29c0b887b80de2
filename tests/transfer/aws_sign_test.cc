/*
 * Checks the exact text that AWS_Connection::Sign signs. At verbosity 3 Sign prints that text to
 * standard output, so the tests capture the output, compare it with a hand-written string between
 * two marker lines, and then compute the HMAC of the same string to check the returned signature.
 * A wrong text and a wrong digest therefore show up as separate failures. The last test checks
 * that verbosity 2 prints nothing.
 */
#include <gtest/gtest.h>

#include "transfer/aws_connection.h"
#include "transfer/aws_signing.h"

namespace LURNA {
namespace {

constexpr const char* kDate = "Tue, 27 Mar 2007 19:36:42 GMT";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

TEST(AwsSignTest, StringToSignOfAnUpload) {
  AWS_Connection connection("AKIDEXAMPLE", kSecret);
  connection.SetVerbosity(3);
  AWS_IO io;
  io.date = kDate;
  io.requestHeaders["x-amz-acl"] = "public-read";
  io.requestHeaders["Content-Type"] = "video/mp4";
  // Method, Content-MD5, Content-Type and Date come first, one per line and empty when the header
  // is absent; the sorted x-amz- headers and the resource follow. The time goes in as x-amz-date,
  // so the Date line stays empty. The resource gains a leading slash: b/k is signed as /b/k.
  const std::string expected =
      "PUT\n"
      "\n"
      "video/mp4\n"
      "\n"
      "x-amz-acl:public-read\n"
      "x-amz-date:Tue, 27 Mar 2007 19:36:42 GMT\n"
      "x-amz-storage-class:STANDARD\n"
      "/b/k";
  testing::internal::CaptureStdout();
  const std::string signature = connection.Sign(io, "b/k", "PUT");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "#### sigtext:\n" + expected + "\n#### end sigtext\n");
  EXPECT_EQ(signature, HmacSha1Base64(kSecret, expected));
  // The two signed amz headers are also sent.
  EXPECT_EQ(io.requestHeaders["x-amz-date"], kDate);
  EXPECT_EQ(io.requestHeaders["x-amz-storage-class"], "STANDARD");
}

TEST(AwsSignTest, StringToSignTable) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    const char* method;
    const char* resource;
    std::string expected;
  };
  // Sign adds both headers itself, so both lines occur in each expected text. The sorting row cuts
  // the string after its first line end, because x-amz-meta-title sorts between the date and the
  // storage class.
  const std::string amz = "x-amz-date:Tue, 27 Mar 2007 19:36:42 GMT\nx-amz-storage-class:STANDARD\n";
  const Case cases[] = {
      {"plain get", {}, "GET", "media/films/a.mkv", "GET\n\n\n\n" + amz + "/media/films/a.mkv"},
      {"account listing", {}, "GET", "", "GET\n\n\n\n" + amz + "/"},
      {"bucket", {}, "PUT", "media/", "PUT\n\n\n\n" + amz + "/media/"},
      {"bucket acl", {}, "GET", "media/?acl", "GET\n\n\n\n" + amz + "/media/?acl"},
      {"md5, type and a date header",
       {{"Content-MD5", "kAFQmDzST7DWlj99KOF/cg=="}, {"Content-Type", "text/plain"}, {"Date", "yesterday"}},
       "PUT",
       "m/k",
       "PUT\nkAFQmDzST7DWlj99KOF/cg==\ntext/plain\nyesterday\n" + amz + "/m/k"},
      {"amz headers sorted by name, others left out",
       {{"x-amz-meta-title", "  two  spaces "},
        {"x-amz-copy-source", "/src/k"},
        {"X-Amz-Meta-Upper", "no"},
        {"Cache-Control", "no-cache"}},
       "PUT",
       "m/k",
       "PUT\n\n\n\nx-amz-copy-source:/src/k\n" + amz.substr(0, amz.find('\n') + 1) +
           "x-amz-meta-title:  two  spaces \nx-amz-storage-class:STANDARD\n/m/k"},
      {"a supplied amz date is replaced by the request's",
       {{"x-amz-date", "old"}},
       "DELETE",
       "m/k",
       "DELETE\n\n\n\n" + amz + "/m/k"},
  };
  AWS_Connection connection("AKIDEXAMPLE", kSecret);
  connection.SetVerbosity(3);
  for (const Case& c : cases) {
    // Sign writes its own headers into the AWS_IO, so each row needs a fresh one.
    AWS_IO io;
    io.date = kDate;
    io.requestHeaders = c.headers;
    testing::internal::CaptureStdout();
    const std::string signature = connection.Sign(io, c.resource, c.method);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "#### sigtext:\n" + c.expected + "\n#### end sigtext\n") << c.name;
    EXPECT_EQ(signature, HmacSha1Base64(kSecret, c.expected)) << c.name;
  }
}

TEST(AwsSignTest, QuietBelowVerbosityThree) {
  AWS_Connection connection("AKIDEXAMPLE", kSecret);
  // Printing starts at 3, so 2 is the highest level that must stay silent.
  connection.SetVerbosity(2);
  AWS_IO io;
  io.date = kDate;
  testing::internal::CaptureStdout();
  (void)connection.Sign(io, "b/k", "GET");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace LURNA
