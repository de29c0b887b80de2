// The S3 client against a scripted loopback peer: what goes on the wire, and
// the answers and failures that a real S3 server will not produce on demand.
#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "transfer/aws_connection.h"
#include "transfer/aws_signing.h"
#include "transfer/scripted_peer.h"

namespace LURNA {
namespace {

using namespace std::string_literals;
using test::HeadHeader;
using test::PeerConnection;
using test::ReadHeadContinuing;
using test::ScriptedPeer;

constexpr const char* kKeyId = "AKIDLURNA";
constexpr const char* kSecret = "local-secret";

std::string RequestLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// Reads one request head and sends `answer`.
ScriptedPeer::Script Reply(std::string answer) {
  // The script owns its copy of the answer, so callers may pass a temporary. Only the head is
  // read: with an upload, the answer goes out while the body is still unread.
  return [answer = std::move(answer)](PeerConnection& connection) {
    connection.ReadHead();
    connection.Send(answer);
  };
}

// Answers every request on a connection with 200 and an empty body, after
// reading the request body.
void AnswerOk(PeerConnection& connection) {
  // One connection may carry several requests, as when a transfer handle is reused. The body has
  // to be consumed before the next round, or its bytes would be read as the next request's head.
  // An empty head ends the loop.
  for (;;) {
    const std::string head = ReadHeadContinuing(connection);
    if (head.empty()) return;
    const std::string length = HeadHeader(head, "Content-Length");
    if (!length.empty()) connection.ReadBody(std::stoull(length));
    if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) return;
  }
}

// The signature that the request in `head` must carry: rebuilt from what
// actually went on the wire.
std::string WireSignature(const std::string& head, const std::string& resource) {
  // Recomputing the signature from the received head, and not from what the client meant to send,
  // makes a header that was signed but altered or dropped on the way show up as a mismatch.
  std::vector<std::string> amz;
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The signed form has no blank after the colon, so "x-amz-acl: public-read" becomes
    // "x-amz-acl:public-read". The lines are then sorted, because signer and verifier must agree
    // on one order whatever the order on the wire.
    if (line.starts_with("x-amz-")) amz.push_back(line.replace(line.find(": "), 2, ":"));
  }
  std::sort(amz.begin(), amz.end());
  // The text to sign is the method, Content-MD5, Content-Type and date, one per line, then the
  // x-amz lines and the resource. The date line stays empty because x-amz-date is signed in its
  // place. A header that was not sent leaves an empty line, so a PUT without MD5 and type starts
  // with "PUT" and four line feeds.
  std::string text = RequestLine(head).substr(0, head.find(' ')) + "\n" + HeadHeader(head, "Content-MD5") + "\n" +
                     HeadHeader(head, "Content-Type") + "\n\n";
  for (const std::string& header : amz) text += header + "\n";
  return HmacSha1Base64(kSecret, text + "/" + resource);
}

// Gives each test a temporary folder and one connection with known credentials, aimed at a peer
// that the test scripts. Connect replaces the connection, so a reference from an earlier call is
// dangling after the next one.
class AwsConnectionPeerTest : public testing::Test {
 protected:
  struct Printed {
    std::string out;
    std::string err;
  };

  // A connection to `peer`, kept until the next call.
  AWS_Connection& Connect(const ScriptedPeer& peer, const std::string& secret = kSecret) {
    connection_ = std::make_unique<AWS_Connection>(kKeyId, secret);
    connection_->SetHost(peer.Host());
    S3TransferLimits limits;
    limits.connect_timeout = std::chrono::seconds(5);
    // Longer than the 10 seconds that the abort tests allow, so in those tests a stalled transfer
    // that ends in time was ended by the abort and not by this limit.
    limits.low_speed_time = std::chrono::seconds(30);
    connection_->SetTransferLimits(limits);
    return *connection_;
  }

  // What `action` printed on standard output and standard error.
  static Printed Capture(const std::function<void()>& action) {
    // GoogleTest allows one capture of each stream at a time, so calls to Capture must not be
    // nested. TimeWithAbortAfter captures by itself and must not be wrapped in another one.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    Printed printed;
    printed.out = testing::internal::GetCapturedStdout();
    printed.err = testing::internal::GetCapturedStderr();
    return printed;
  }

  // A sparse file: large on paper, no disk used.
  std::string SparseFile(const std::string& name, uintmax_t size) {
    std::string path = dir_.WriteFile(name, "");
    std::filesystem::resize_file(path, size);
    return path;
  }

  // Sets io.abort after `delay` and reports how long `transfer` took (its
  // printed output is dropped).
  // Aborts `delay` after `ready` turns true (at once true when not given), so
  // that a loaded machine cannot abort before the peer has played its part.
  static std::chrono::milliseconds TimeWithAbortAfter(AWS_IO& io, std::chrono::milliseconds delay,
                                                      const std::function<void()>& transfer,
                                                      const std::atomic<bool>* ready = nullptr) {
    // The measured time starts before the aborter does, so it includes the wait for `ready` and
    // the delay itself. A transfer that ends early still costs the full delay, because the thread
    // is joined first.
    const auto start = std::chrono::steady_clock::now();
    // The thread uses io, delay and ready by reference, so it has to be joined before this
    // function returns. If `ready` is given, the peer's script must set it in every case, or the
    // join never ends.
    std::thread aborter([&] {
      while (ready != nullptr && !ready->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(delay);
      io.abort = true;
    });
    Capture(transfer);
    aborter.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  test::TempDir dir_;
  std::unique_ptr<AWS_Connection> connection_;
};

TEST_F(AwsConnectionPeerTest, LocallySignedPutOnTheWire) {
  std::string body;
  ScriptedPeer peer([&](PeerConnection& c) {
    const std::string head = ReadHeadContinuing(c);
    body = c.ReadBody(std::stoull(HeadHeader(head, "Content-Length")));
    c.Send("HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 0\r\n\r\n");
  });
  // The s suffix keeps the NUL byte: the string has 18 bytes, while a plain literal would be cut
  // to the 11 before it. The upload thus also proves that binary content passes unchanged.
  const std::string content = "film bytes \x00\x01\xff end"s;
  const std::string path = dir_.WriteFile("film.mp4", content);
  AWS_Connection& connection = Connect(peer);
  connection.SetVerbosity(3);  // the trace level prints the header list
  AWS_IO io;
  io.requestHeaders["Content-Type"] = "";  // no type known: none is sent

  const std::string printed =
      Capture([&] { connection.PutObject("media", "films/a b.mp4", "public-read", path, io); }).out;

  ASSERT_TRUE(io.IsSuccess()) << io.Dump();
  EXPECT_EQ(io.statusCode, 200);
  EXPECT_EQ(io.responseHeaders["ETag"], "\"e\"");
  EXPECT_EQ(io.bytesToSend, static_cast<int64_t>(content.size()));
  EXPECT_EQ(io.sentBytes, static_cast<int64_t>(content.size()));
  EXPECT_EQ(io.input, nullptr);  // the file was only lent for the call
  EXPECT_EQ(body, content);

  ASSERT_EQ(peer.Requests().size(), 1u);
  const std::string head = peer.Requests()[0];
  EXPECT_EQ(RequestLine(head), "PUT /films/a%20b.mp4 HTTP/1.1");
  // The bucket travels as a subdomain of the S3 host and is absent from the path, yet the signed
  // resource below names it first.
  EXPECT_EQ(HeadHeader(head, "Host"), "media." + peer.Host());
  EXPECT_EQ(HeadHeader(head, "Date"), io.date);
  EXPECT_EQ(HeadHeader(head, "x-amz-date"), io.date);
  EXPECT_EQ(HeadHeader(head, "x-amz-storage-class"), "STANDARD");
  EXPECT_EQ(HeadHeader(head, "x-amz-acl"), "public-read");
  EXPECT_EQ(head.find("Content-Type"), std::string::npos);
  EXPECT_EQ(HeadHeader(head, "Content-Length"), std::to_string(content.size()));
  // The resource is signed with the key in its encoded form, a%20b.mp4, exactly as it stands in
  // the request line. Signing the raw blank would give another signature.
  const std::string signature = WireSignature(head, "media/films/a%20b.mp4");
  EXPECT_EQ(HeadHeader(head, "Authorization"), std::string("AWS ") + kKeyId + ":" + signature);

  // The printed header list shows everything but the signature.
  EXPECT_NE(printed.find("Headers:\nDate: " + io.date + "\nAuthorization: ***\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("x-amz-acl: public-read\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(signature), std::string::npos) << printed;
}

TEST_F(AwsConnectionPeerTest, SuppliedSignatureIsSentUnchanged) {
  ScriptedPeer peer(AnswerOk);
  const std::string path = dir_.WriteFile("song.mp3", "music");
  AWS_Connection& connection = Connect(peer, "");
  connection.SetVerbosity(3);
  AWS_IO io;
  io.signature = "Y2xvdWQtc2lnbmF0dXJl+/=";
  io.requestHeaders["Content-Type"] = "audio/mp3";
  io.requestHeaders["x-amz-acl"] = "private";  // the call's access control wins

  const Printed printed = Capture([&] { connection.PutObject("media", "k", "public-read", path, io); });

  ASSERT_TRUE(io.IsSuccess()) << io.Dump();
  const std::string head = peer.Requests().at(0);
  EXPECT_EQ(HeadHeader(head, "Authorization"), std::string("AWS ") + kKeyId + ":Y2xvdWQtc2lnbmF0dXJl+/=");
  EXPECT_EQ(HeadHeader(head, "Content-Type"), "audio/mp3");
  EXPECT_EQ(HeadHeader(head, "x-amz-acl"), "public-read");
  // The x-amz headers are part of the signed text. With a signature made elsewhere, the client
  // must not add a date or storage class of its own, since the signer did not cover them and S3
  // would refuse the request.
  EXPECT_EQ(head.find("x-amz-date"), std::string::npos);
  EXPECT_EQ(head.find("x-amz-storage-class"), std::string::npos);
  // Neither the printed headers nor the transfer library's trace show it.
  EXPECT_NE(printed.err.find("> PUT /k HTTP/1.1"), std::string::npos) << printed.err;
  EXPECT_NE(printed.err.find("Authorization: ***"), std::string::npos) << printed.err;
  // Only the leading part of the signature is searched for, so output that shows it cut short is
  // caught too.
  EXPECT_EQ(printed.err.find("Y2xvdWQtc2lnbmF0dXJl"), std::string::npos) << printed.err;
  EXPECT_NE(printed.out.find("special header: x-amz-acl: public-read\n"), std::string::npos) << printed.out;
  EXPECT_EQ(printed.out.find("Y2xvdWQtc2lnbmF0dXJl"), std::string::npos) << printed.out;
}

TEST_F(AwsConnectionPeerTest, AuthorizationOverrideReplacesTheSignature) {
  ScriptedPeer peer(AnswerOk);
  // This constructor takes the complete Authorization value. It has to arrive exactly as given,
  // with no key id put before it and no signature computed.
  AWS_Connection connection("AWS other:c2lnbmVk");
  connection.SetHost(peer.Host());
  AWS_IO io;
  const std::string printed = Capture([&] { connection.GetObject("media", "k", io); }).out;
  ASSERT_TRUE(io.IsSuccess()) << io.Dump();
  EXPECT_EQ(HeadHeader(peer.Requests().at(0), "Authorization"), "AWS other:c2lnbmVk");
  EXPECT_EQ(printed.find("c2lnbmVk"), std::string::npos) << printed;
}

TEST_F(AwsConnectionPeerTest, EveryOperationReachesItsUrlWithItsSignedResource) {
  // One row per operation. request_line leaves out the HTTP version, and resource has no leading
  // slash because WireSignature adds it. Only the headers listed in a row are compared; others may
  // be present.
  struct Case {
    const char* name;
    std::function<void(const AWS_Connection&, AWS_IO&)> run;
    const char* request_line;
    const char* host_prefix;  // before the S3 host
    const char* resource;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* body;
  };
  const std::string path = dir_.WriteFile("f", "file");
  const std::string xml = "<AccessControlPolicy/>";
  const Case cases[] = {
      {"PutObject",
       [&](auto& s3, auto& io) { s3.PutObject("media", "d/k.mp4", "public-read", path, io); },
       "PUT /d/k.mp4",
       "media.",
       "media/d/k.mp4",
       {{"x-amz-acl", "public-read"}, {"Content-Length", "4"}},
       "file"},
      {"PutObjectStream",
       [&](auto& s3, auto& io) {
         // The stream stands at offset 2 when it is handed over, and still all 6 bytes of "stream"
         // must arrive. Starting from the current position would send 4.
         std::istringstream in("stream");
         in.seekg(2);  // sent from its start whatever the position
         io.input = &in;
         s3.PutObjectStream("media", "k", "", io);
         // `in` ends with this lambda, while io is still used by the checks afterwards, so no
         // pointer to the stream may stay behind.
         io.input = nullptr;
       },
       "PUT /k",
       "media.",
       "media/k",
       {{"Content-Length", "6"}},
       "stream"},
      {"GetObject",
       [](auto& s3, auto& io) { s3.GetObject("media", "d/k", io); },
       "GET /d/k",
       "media.",
       "media/d/k",
       {},
       ""},
      {"HeadObject",
       [](auto& s3, auto& io) { s3.HeadObject("media", "k", io); },
       "HEAD /k",
       "media.",
       "media/k",
       {},
       ""},
      {"DeleteObject",
       [](auto& s3, auto& io) { s3.DeleteObject("media", "k", io); },
       "DELETE /k",
       "media.",
       "media/k",
       {},
       ""},
      {"CopyObject",
       [](auto& s3, auto& io) { s3.CopyObject("source", "s k", "media", "k", true, io); },
       "PUT /k",
       "media.",
       "media/k",
       {{"x-amz-copy-source", "/source/s%20k"}, {"x-amz-metadata-directive", "COPY"}, {"Content-Length", "0"}},
       ""},
      {"CopyObject replacing metadata",
       [](auto& s3, auto& io) { s3.CopyObject("source", "s", "media", "k", false, io); },
       "PUT /k",
       "media.",
       "media/k",
       {{"x-amz-metadata-directive", "REPLACE"}},
       ""},
      {"ListAllMyBuckets", [](auto& s3, auto& io) { s3.ListAllMyBuckets(io); }, "GET /", "", "", {}, ""},
      {"CreateBucket",
       [](auto& s3, auto& io) { s3.CreateBucket("media", io); },
       "PUT /",
       "media.",
       "media/",
       {{"Content-Length", "0"}},
       ""},
      {"ListBucket", [](auto& s3, auto& io) { s3.ListBucket("media", io); }, "GET /", "media.", "media/", {}, ""},
      {"DeleteBucket",
       [](auto& s3, auto& io) { s3.DeleteBucket("media", io); },
       "DELETE /",
       "media.",
       "media/",
       {},
       ""},
      {"GetObjectAcl",
       [](auto& s3, auto& io) { (void)s3.GetObjectAcl("media", "k", io); },
       "GET /k?acl",
       "media.",
       "media/k?acl",
       {},
       ""},
      {"GetBucketAcl",
       [](auto& s3, auto& io) { (void)s3.GetBucketAcl("media", io); },
       "GET /?acl",
       "media.",
       "media/?acl",
       {},
       ""},
      {"PutObjectAcl",
       [&](auto& s3, auto& io) { s3.PutObjectAcl("media", "k", xml, io); },
       "PUT /k?acl",
       "media.",
       "media/k?acl",
       {{"Content-Length", std::to_string(xml.size())}},
       "<AccessControlPolicy/>"},
      {"PutBucketAcl",
       [&](auto& s3, auto& io) { s3.PutBucketAcl("media", xml, io); },
       "PUT /?acl",
       "media.",
       "media/?acl",
       {},
       "<AccessControlPolicy/>"},
      {"SetObjectCannedAcl",
       [](auto& s3, auto& io) { s3.SetObjectCannedAcl("media", "k", "private", io); },
       "PUT /k?acl",
       "media.",
       "media/k?acl",
       {{"x-amz-acl", "private"}, {"Content-Length", "0"}},
       ""},
      {"SetBucketCannedAcl",
       [](auto& s3, auto& io) { s3.SetBucketCannedAcl("media", "public-read", io); },
       "PUT /?acl",
       "media.",
       "media/?acl",
       {{"x-amz-acl", "public-read"}},
       ""},
  };
  // Each row gets a new peer, connection and AWS_IO, so neither headers nor results carry over and
  // exactly one request is expected per peer.
  for (const Case& c : cases) {
    std::string body;
    ScriptedPeer peer([&](PeerConnection& connection) {
      const std::string head = ReadHeadContinuing(connection);
      const std::string length = HeadHeader(head, "Content-Length");
      if (!length.empty()) body = connection.ReadBody(std::stoull(length));
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    AWS_Connection& connection = Connect(peer);
    AWS_IO io;
    Capture([&] { c.run(connection, io); });
    EXPECT_TRUE(io.IsSuccess()) << c.name << "\n" << io.Dump();
    // This has to be an ASSERT: without a recorded request, the element access below would be out
    // of range.
    ASSERT_EQ(peer.Requests().size(), 1u) << c.name;
    const std::string head = peer.Requests()[0];
    EXPECT_EQ(RequestLine(head), std::string(c.request_line) + " HTTP/1.1") << c.name;
    EXPECT_EQ(HeadHeader(head, "Host"), c.host_prefix + peer.Host()) << c.name;
    // The subresource is signed along with the path, so "media/k?acl" and "media/k" give different
    // signatures. For the bucket list the resource is empty and the signed text ends in a single
    // "/".
    EXPECT_EQ(HeadHeader(head, "Authorization"), std::string("AWS ") + kKeyId + ":" + WireSignature(head, c.resource))
        << c.name;
    for (const auto& [name, value] : c.headers) EXPECT_EQ(HeadHeader(head, name), value) << c.name << " " << name;
    EXPECT_EQ(body, c.body) << c.name;
  }
}

TEST_F(AwsConnectionPeerTest, AclGettersReturnTheBodyAndRestoreTheOutput) {
  ScriptedPeer peer(Reply("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n<Acl>x</Acl>"));
  AWS_Connection& connection = Connect(peer);
  // The getter has to collect the body as its return value although the caller set an output
  // stream of its own. That stream must stay empty and be back in place afterwards, ready for the
  // next transfer.
  std::ostringstream mine;
  AWS_IO io(&mine);
  Capture([&] { EXPECT_EQ(connection.GetBucketAcl("media", io), "<Acl>x</Acl>"); });
  EXPECT_EQ(io.output, &mine);
  EXPECT_EQ(mine.str(), "");
}

TEST_F(AwsConnectionPeerTest, OutsideTextNeverShapesTheRequest) {
  ScriptedPeer peer(AnswerOk);
  AWS_Connection& connection = Connect(peer);
  const std::string path = dir_.WriteFile("f", "x");
  test::CapturedLog log;
  struct Case {
    const char* name;
    std::function<void(AWS_IO&)> run;
    const char* log_text;
  };
  // Every row must be refused before anything is sent. The names would end up in the host or path
  // of the URL, and the header values in the request head, where a line break would start a header
  // of its own.
  const Case cases[] = {
      {"bucket with a path", [&](AWS_IO& io) { connection.GetObject("evil.example/x?", "k", io); },
       "not a DNS-style bucket name"},
      {"upper-case bucket", [&](AWS_IO& io) { connection.PutObject("Media", "k", "", path, io); },
       "not a DNS-style bucket name"},
      {"bad copy source", [&](AWS_IO& io) { connection.CopyObject("a b", "k", "media", "k", true, io); },
       "not a DNS-style bucket name"},
      {"bucket listing of a bad name", [&](AWS_IO& io) { connection.ListBucket("x", io); },
       "not a DNS-style bucket name"},
      {"object without key", [&](AWS_IO& io) { connection.DeleteObject("media", "", io); }, "without a key"},
      {"header injection in a value",
       [&](AWS_IO& io) {
         // Sent as it is, this value would end the Content-Type line and add an access control
         // header that the caller never asked for.
         io.requestHeaders["Content-Type"] = "video/mp4\r\nx-amz-acl: private";
         connection.PutObject("media", "k", "", path, io);
       },
       "refused request header \"Content-Type\""},
      {"header name with a blank",
       [&](AWS_IO& io) {
         io.requestHeaders["Bad Name"] = "v";
         connection.GetObject("media", "k", io);
       },
       "refused request header \"Bad Name\""},
      {"signature with a line break",
       [&](AWS_IO& io) {
         io.signature = "sig\r\nX-Injected: 1";
         connection.GetObject("media", "k", io);
       },
       "refused the Authorization header"},
  };
  for (const Case& c : cases) {
    AWS_IO io;
    Capture([&] { c.run(io); });
    EXPECT_FALSE(io.IsSuccess()) << c.name;
    // An empty status text shows that no answer was received, so the failure came from the
    // client's own check and not from the peer.
    EXPECT_TRUE(io.statusText.empty()) << c.name;
    EXPECT_TRUE(log.Contains(c.log_text)) << c.name << "\n" << log.All();
  }
  // The peer would have answered 200 to anything, so an empty record shows that none of the rows
  // reached the wire.
  EXPECT_TRUE(peer.Requests().empty());
  // The log has to name the refused header without repeating the raw line break, or the value
  // could forge a log line.
  EXPECT_EQ(log.All().find("\r\nx-amz-acl"), std::string::npos);
}

TEST_F(AwsConnectionPeerTest, MissingFileSendsNothing) {
  ScriptedPeer peer(AnswerOk);
  AWS_Connection& connection = Connect(peer);
  AWS_IO io;
  const std::string errors =
      Capture([&] { connection.PutObject("media", "k", "public-read", dir_.Join("missing.mp4"), io); }).err;
  EXPECT_EQ(errors, "Could not read file " + dir_.Join("missing.mp4") + "\n");
  EXPECT_FALSE(io.IsSuccess());
  // The file is opened before any header is prepared, so a failed call leaves the caller's AWS_IO
  // without leftovers.
  EXPECT_TRUE(io.requestHeaders.empty());
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(AwsConnectionPeerTest, KeysAreSentAsSigned) {
  ScriptedPeer peer(AnswerOk);
  AWS_Connection& connection = Connect(peer);
  // By default libcurl shortens dot segments, turning /a/../b into /b. The signature covers the
  // key as given, so such a path would no longer match it. The third key has characters that would
  // otherwise end the path or read as an escape.
  for (const char* key : {"a/../b", "./x", "100% #1?.mkv"}) {
    AWS_IO io;
    Capture([&] { connection.GetObject("media", key, io); });
    EXPECT_TRUE(io.IsSuccess()) << key;
  }
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(RequestLine(requests[0]), "GET /a/../b HTTP/1.1");
  EXPECT_EQ(RequestLine(requests[1]), "GET /./x HTTP/1.1");
  // The percent sign becomes %25, the blank %20, the hash %23 and the question mark %3F; letters,
  // digits and the dot stay as they are.
  EXPECT_EQ(RequestLine(requests[2]), "GET /100%25%20%231%3F.mkv HTTP/1.1");
  EXPECT_EQ(HeadHeader(requests[0], "Authorization"),
            std::string("AWS ") + kKeyId + ":" + WireSignature(requests[0], "media/a/../b"));
}

TEST_F(AwsConnectionPeerTest, LargeFileDeclaresItsFull64BitSize) {
  ScriptedPeer peer(Reply("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  // 5 GiB is 5368709120 bytes, more than 32 bits can hold. A size cut to 32 bits would be declared
  // as 1073741824. The peer refuses after the head, so the test need not transfer the file.
  const std::string path = SparseFile("huge.mkv", 5ull * 1024 * 1024 * 1024);
  AWS_Connection& connection = Connect(peer);
  AWS_IO io;
  Capture([&] { connection.PutObject("media", "huge.mkv", "public-read", path, io); });
  EXPECT_EQ(io.bytesToSend, 5368709120);
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(HeadHeader(peer.Requests()[0], "Content-Length"), "5368709120");
  EXPECT_FALSE(io.IsSuccess());
  EXPECT_LT(io.sentBytes, io.bytesToSend);
}

TEST_F(AwsConnectionPeerTest, HeadReadsHeadersWithoutBody) {
  ScriptedPeer peer(
      Reply("HTTP/1.1 200 OK\r\nContent-Length: 12345\r\nETag: \"abc\"\r\nContent-Type: video/mp4\r\n\r\n"));
  AWS_Connection& connection = Connect(peer);
  AWS_IO io;
  Capture([&] { connection.HeadObject("media", "k", io); });
  ASSERT_TRUE(io.IsSuccess()) << io.Dump();
  EXPECT_EQ(io.responseHeaders["Content-Length"], "12345");
  EXPECT_EQ(io.responseHeaders["ETag"], "\"abc\"");
  // In an answer to HEAD, Content-Length describes a body that is not sent. A client that waited
  // for the 12345 bytes would hang or report a cut connection.
  EXPECT_EQ(io.receivedBytes, 0);
}

TEST_F(AwsConnectionPeerTest, Http10StatusLine) {
  ScriptedPeer peer(Reply("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
  AWS_Connection& connection = Connect(peer);
  AWS_IO io;
  const std::string errors = Capture([&] { connection.GetObject("media", "k", io); }).err;
  ASSERT_TRUE(io.IsSuccess()) << io.Dump() << errors;
  EXPECT_EQ(io.statusCode, 200);
  // The status text is the rest of the line after the protocol version, with its line end kept.
  // Tests that compare it must include the CRLF.
  EXPECT_EQ(io.statusText, "200 OK\r\n");
  EXPECT_EQ(io.bodyBuffer.str(), "hello");
  EXPECT_EQ(errors.find("unknown header"), std::string::npos) << errors;
}

TEST_F(AwsConnectionPeerTest, ContinueThenForbidden) {
  const std::string error_body = "<Error><Code>SignatureDoesNotMatch</Code></Error>";
  ScriptedPeer peer([&](PeerConnection& c) {
    // Plain ReadHead is used because this script sends the 100 Continue itself. The interim answer
    // has a status line of its own, and the 403 that follows must replace it in the result.
    const std::string head = c.ReadHead();
    c.Send("HTTP/1.1 100 Continue\r\n\r\n");
    c.ReadBody(std::stoull(HeadHeader(head, "Content-Length")));
    c.Send("HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\nContent-Length: " +
           std::to_string(error_body.size()) + "\r\n\r\n" + error_body);
  });
  const std::string path = dir_.WriteFile("clip.mp4", std::string(3000, 'c'));
  AWS_Connection& connection = Connect(peer);
  AWS_IO io;
  const std::string errors = Capture([&] { connection.PutObject("media", "clip.mp4", "public-read", path, io); }).err;
  EXPECT_EQ(io.statusCode, 403);
  EXPECT_EQ(io.statusText, "403 Forbidden\r\n");
  EXPECT_FALSE(io.IsSuccess());
  // The exchange itself was complete, so error stays false and only the status makes IsSuccess
  // false. Transport failures, as in the tests below, set error.
  EXPECT_FALSE(io.error);
  EXPECT_EQ(io.sentBytes, 3000);
  EXPECT_EQ(io.bodyBuffer.str(), error_body);
  EXPECT_EQ(io.responseHeaders["Content-Type"], "application/xml");
  EXPECT_NE(errors.find("#### ERROR: Operation failed:\nresult: 403 Forbidden"), std::string::npos) << errors;
}

TEST_F(AwsConnectionPeerTest, ConnectionCutMidBodyIsAFailure) {
  // Declares 1000 bytes but delivers 100. The 200 has already been recorded by then, so success
  // cannot be judged from the status alone.
  ScriptedPeer peer(Reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'x')));
  AWS_Connection& connection = Connect(peer);
  AWS_IO io;
  io.expectedBytes = 1000;
  const std::string errors = Capture([&] { connection.GetObject("media", "k", io); }).err;
  EXPECT_EQ(io.statusCode, 200);
  EXPECT_TRUE(io.error);
  EXPECT_FALSE(io.IsSuccess());
  EXPECT_EQ(io.receivedBytes, 100);
  EXPECT_NE(errors.find("Error: "), std::string::npos) << errors;
}

TEST_F(AwsConnectionPeerTest, ConnectionCutDuringUploadIsAFailure) {
  ScriptedPeer peer([](PeerConnection& c) {
    ReadHeadContinuing(c);
    c.ReadBody(1000);
  });
  // 64 MiB is far more than the peer reads and the socket buffers hold, so the client is still
  // sending when the connection goes away.
  const std::string path = SparseFile("big.mp4", 64 * 1024 * 1024);
  AWS_Connection& connection = Connect(peer);
  AWS_IO io;
  Capture([&] { connection.PutObject("media", "big.mp4", "", path, io); });
  EXPECT_TRUE(io.error);
  EXPECT_FALSE(io.IsSuccess());
  EXPECT_LT(io.sentBytes, io.bytesToSend);
}

TEST_F(AwsConnectionPeerTest, AbortEndsADownloadThatStalledAfterItsHeaders) {
  std::atomic<bool> headers_sent{false};
  ScriptedPeer peer([&](PeerConnection& c) {
    c.ReadHead();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(10, 'x'));
    // Set only after the send, so the abort's 300 ms start once the answer is on its way and the
    // 200 can be expected in the result.
    headers_sent = true;
    c.Stall();
  });
  AWS_Connection& connection = Connect(peer);
  AWS_IO io;
  const auto took = TimeWithAbortAfter(
      io, std::chrono::milliseconds(300), [&] { connection.GetObject("media", "k", io); }, &headers_sent);
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(io.statusCode, 200);
  EXPECT_TRUE(io.error);
  EXPECT_FALSE(io.IsSuccess());
}

TEST_F(AwsConnectionPeerTest, AbortEndsAnUploadThatThePeerStoppedReading) {
  ScriptedPeer peer([](PeerConnection& c) {
    ReadHeadContinuing(c);
    c.Stall();
  });
  // The file must be larger than what the socket buffers on both ends can take in. A small one
  // would be handed over completely, and the upload would no longer be blocked when the abort
  // comes.
  const std::string path = SparseFile("big.mp4", 256 * 1024 * 1024);
  AWS_Connection& connection = Connect(peer);
  AWS_IO io;
  // No ready flag is passed, so the 500 ms run from the start of the transfer and include
  // connecting and sending the head.
  const auto took = TimeWithAbortAfter(io, std::chrono::milliseconds(500),
                                       [&] { connection.PutObject("media", "big.mp4", "", path, io); });
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(io.error);
  EXPECT_FALSE(io.IsSuccess());
  EXPECT_GT(io.sentBytes, 0);  // the body was flowing until the peer stopped reading
  EXPECT_LT(io.sentBytes, io.bytesToSend);
}

TEST_F(AwsConnectionPeerTest, LowSpeedLimitEndsAStalledTransfer) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.ReadHead();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
    c.Stall();
  });
  AWS_Connection& connection = Connect(peer);
  // Replaces the limits set by Connect. Less than 1024 bytes per second for one second now ends
  // the transfer, where the fixture's 30 seconds would overrun the bound checked below.
  S3TransferLimits limits;
  limits.low_speed_bytes_per_second = 1024;
  limits.low_speed_time = std::chrono::seconds(1);
  connection.SetTransferLimits(limits);
  AWS_IO io;
  const auto start = std::chrono::steady_clock::now();
  const std::string errors = Capture([&] { connection.GetObject("media", "k", io); }).err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(io.error);
  EXPECT_NE(errors.find("Error: "), std::string::npos) << errors;
}

TEST_F(AwsConnectionPeerTest, UnreachableHostIsAFailure) {
  int closed_port;
  {
    // A peer is created only to learn a port number. Once it is destroyed nothing listens there,
    // so a connection attempt is refused at once and needs no timeout.
    ScriptedPeer gone(AnswerOk);
    closed_port = gone.port();
  }
  AWS_Connection connection(kKeyId, kSecret);
  // The bucket is put in front of the host, giving media.s3.localhost. Names under localhost stand
  // for the loopback host, so no outside server is contacted.
  connection.SetHost("s3.localhost:" + std::to_string(closed_port));
  AWS_IO io;
  test::CapturedLog log;
  const std::string errors = Capture([&] { connection.GetObject("media", "k", io); }).err;
  EXPECT_TRUE(io.error);
  EXPECT_FALSE(io.IsSuccess());
  EXPECT_TRUE(io.statusText.empty());
  EXPECT_NE(errors.find("Error: "), std::string::npos) << errors;
  EXPECT_TRUE(log.Contains("[AWS_Connection] GET http://media.s3.localhost:")) << log.All();
}

TEST_F(AwsConnectionPeerTest, ReusedTransferHandle) {
  ScriptedPeer peer(AnswerOk);
  AWS_Connection& connection = Connect(peer);
  AWS_Connection::TransferHandle handle;
  AWS_IO first;
  Capture([&] { connection.HeadObject("media", "a", first, &handle); });
  ASSERT_NE(handle, nullptr);
  // Remembered as a raw pointer for comparison only: the same address after the second call shows
  // that the handle was reused and not replaced.
  curlpp::Easy* kept = handle.get();
  AWS_IO second;
  Capture([&] { connection.GetObject("media", "b", second, &handle); });
  EXPECT_TRUE(first.IsSuccess());
  EXPECT_TRUE(second.IsSuccess()) << second.Dump();
  EXPECT_EQ(handle.get(), kept);
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Reset cleared the HEAD option: the second request is a GET.
  EXPECT_EQ(RequestLine(requests[1]), "GET /b HTTP/1.1");
}

TEST_F(AwsConnectionPeerTest, VerboseProgress) {
  ScriptedPeer peer(Reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody"));
  AWS_Connection& connection = Connect(peer);
  connection.SetVerbosity(2);
  AWS_IO io;
  io.expectedBytes = 4;
  const std::string printed = Capture([&] { connection.GetObject("media", "k", io); }).out;
  EXPECT_TRUE(io.verbose);
  // 4 of the 4 expected bytes give 100%. The carriage return lets the next progress text overwrite
  // this one on a terminal, and the blanks cover what a longer text left behind.
  EXPECT_NE(printed.find("received 4 bytes, 100%                        \r"), std::string::npos) << printed;
}

}  // namespace
}  // namespace LURNA
