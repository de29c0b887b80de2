/*
 * Turns S3 operations into signed HTTP requests and runs them on libcurl through curlpp. An
 * operation on a bucket or object first builds the URL and the matching resource to sign, sets its
 * extra headers and body length on the AWS_IO, then calls Send. Send checks the headers, signs,
 * fills a transfer handle and performs it, while callbacks take the body from the AWS_IO and put
 * the answer into it. Headers must be complete before Send, because the signature covers the
 * "x-amz-" ones. The listing functions parse the answer's XML into buckets and objects.
 */
#include "transfer/aws_connection.h"

#include <curl/curl.h>

#include <curlpp/Options.hpp>
#include <iostream>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "platform/regular_file_stream.h"
#include "transfer/aws_signing.h"
#include "transfer/aws_text.h"
#include "transfer/upload_progress_log.h"

namespace LURNA {
namespace {

using ConnectTimeoutMs = curlpp::OptionTrait<long, CURLOPT_CONNECTTIMEOUT_MS>;
// The path goes out exactly as it was signed; no "." or ".." folding.
using PathAsIs = curlpp::OptionTrait<bool, CURLOPT_PATH_AS_IS>;

// Both constructors call this, so libcurl's global setup is done before any Send. When two threads
// construct connections at once, call_once lets one do the setup while the other waits.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Called by the transfer library about once a second even while nothing
// moves, so an abort also ends a transfer whose peer stopped reading.
int AbortCheck(void* client, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t upload_now) {
  // The pointer is the io that Send stored as CURLOPT_XFERINFODATA. A result other than 0 makes
  // libcurl end the transfer with an error, which reaches Send as an exception.
  auto* io = static_cast<AWS_IO*>(client);
  if (io->progressLog != nullptr) io->progressLog->Update(upload_now, upload_total);
  return io->abort ? 1 : 0;
}

// libcurl's blocks have no terminating null, so the prints are bounded by size. Outgoing headers
// pass through MaskSecretHeaders because they include the Authorization line. libcurl expects 0
// back.
int TraceToStderr(curl_infotype type, char* data, size_t size) {
  // Body blocks come here too, one per block sent: they are neither copied
  // nor printed.
  switch (type) {
    case CURLINFO_TEXT:
      std::cerr << "* " << std::string_view(data, size);
      break;
    case CURLINFO_HEADER_OUT:
      std::cerr << "> " << MaskSecretHeaders(std::string(data, size));
      break;
    case CURLINFO_HEADER_IN:
      std::cerr << "< " << std::string_view(data, size);
      break;
    default:
      break;
  }
  return 0;
}

// An absent header gives an empty string, which Sign needs: the line for that header stays in the
// signed text, only empty.
std::string HeaderValue(const std::map<std::string, std::string>& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// Restores io.output when a request that read into a local buffer ends.
class OutputRedirect {
 public:
  // Declare this after the local buffer it points to. It is then destroyed first, and io.output
  // never refers to a dead stream.
  OutputRedirect(AWS_IO& io, std::ostream* output) : io_(io), old_(io.output) { io_.output = output; }
  ~OutputRedirect() { io_.output = old_; }
  OutputRedirect(const OutputRedirect&) = delete;
  OutputRedirect& operator=(const OutputRedirect&) = delete;

 private:
  AWS_IO& io_;
  std::ostream* old_;
};

// Drops a borrowed request body from io.input when the request ends.
class InputLoan {
 public:
  // Unlike OutputRedirect this does not bring back an earlier input. The borrowed stream dies with
  // the request, and a null input makes a later Read return 0 instead of touching it.
  InputLoan(AWS_IO& io, std::istream* input) : io_(io) { io_.input = input; }
  ~InputLoan() { io_.input = nullptr; }
  InputLoan(const InputLoan&) = delete;
  InputLoan& operator=(const InputLoan&) = delete;

 private:
  AWS_IO& io_;
};

}  // namespace

AWS_Connection::AWS_Connection(std::string accessKeyId, std::string secretAccessKey)
    : access_key_id_(std::move(accessKeyId)), secret_access_key_(std::move(secretAccessKey)) {
  InitCurlOnce();
}

AWS_Connection::AWS_Connection(std::string authorization) : authorization_(std::move(authorization)) { InitCurlOnce(); }

bool AWS_Connection::BucketTarget(const std::string& bucket, const std::string& subresource, std::string& url,
                                  std::string& resource) const {
  // The name becomes part of the host in the URL, so it is checked before anything is built. On
  // refusal url and resource keep their old values.
  if (!IsValidBucketName(bucket)) {
    LU_LOG(ERROR, "[AWS_Connection] refused bucket \"%s\": not a DNS-style bucket name", LogEscape(bucket).c_str());
    return false;
  }
  url = "http://" + bucket + "." + host_ + (subresource.empty() ? "" : "/" + subresource);
  resource = bucket + "/" + subresource;
  return true;
}

bool AWS_Connection::ObjectTarget(const std::string& bucket, const std::string& key, const std::string& subresource,
                                  std::string& url, std::string& resource) const {
  if (key.empty()) {
    // An empty key would turn an object request into a bucket request.
    LU_LOG(ERROR, "[AWS_Connection] refused an object request without a key in bucket \"%s\"",
           LogEscape(bucket).c_str());
    return false;
  }
  if (!BucketTarget(bucket, "", url, resource)) return false;
  // The subresource is added after the key is encoded, so its "?" still starts the query. One path
  // serves both strings, which keeps the signed and the sent path equal: key "a.txt" with "?acl"
  // in bucket "photos" gives the resource "photos/a.txt?acl".
  const std::string path = EncodeKey(key) + subresource;
  url += "/" + path;
  resource += path;
  return true;
}

void AWS_Connection::PutObject(const std::string& bucket, const std::string& key, const std::string& acl,
                               const std::string& path, AWS_IO& io, TransferHandle* handle) const {
  std::error_code ec;
  platform::RegularFile file = platform::RegularFile::Open(path, ec);
  if (!file.is_open()) {
    std::cerr << "Could not read file " << path << std::endl;
    // No request runs on this path, so the reason is recorded here; without transferError,
    // FailureReason would only report "no answer".
    io.error = true;
    io.transferError = "cannot read " + path + ": " + ec.message();
    return;
  }
  PutObject(bucket, key, acl, file, io, handle);
}

void AWS_Connection::PutObject(const std::string& bucket, const std::string& key, const std::string& acl,
                               platform::RegularFile& file, AWS_IO& io, TransferHandle* handle) const {
  // The order matters: loan is destroyed before body, so io.input is null again by the time the
  // stream goes away.
  platform::RegularFileStream body(file);
  InputLoan loan(io, &body);
  PutObjectStream(bucket, key, acl, io, handle);
}

void AWS_Connection::PutObjectStream(const std::string& bucket, const std::string& key, const std::string& acl,
                                     AWS_IO& io, TransferHandle* handle) const {
  std::string url, resource;
  if (!ObjectTarget(bucket, key, "", url, resource)) return;
  // This must come before Send so that a local signature covers the header. If io.signature is
  // already set, it must have been made with this same acl value.
  if (!acl.empty()) SetMapValue(io.requestHeaders, "x-amz-acl", acl);
  int64_t length = 0;
  if (io.input != nullptr) {
    // A failure flag left by an earlier read would make the seeks fail, so the state is cleared
    // first. The length is the end position, for example 5 for a five-byte stream, and the second
    // seek goes back to the start. A stream that cannot seek yields -1 and is refused below.
    io.input->clear();
    io.input->seekg(0, std::ios::end);
    length = static_cast<int64_t>(io.input->tellg());
    io.input->seekg(0, std::ios::beg);
    if (length < 0 || !*io.input) {
      LU_LOG(ERROR, "[AWS_Connection] cannot measure the body for %s", LogEscape(url).c_str());
      io.error = true;
      return;
    }
  }
  // Send announces bytesToSend as the body length and Read subtracts sentBytes from it. A count
  // left over from an earlier upload would cut this body short.
  io.bytesToSend = length;
  io.sentBytes = 0;
  Send(url, resource, "PUT", io, handle);
}

void AWS_Connection::GetObject(const std::string& bucket, const std::string& key, AWS_IO& io,
                               TransferHandle* handle) const {
  std::string url, resource;
  if (ObjectTarget(bucket, key, "", url, resource)) Send(url, resource, "GET", io, handle);
}

void AWS_Connection::HeadObject(const std::string& bucket, const std::string& key, AWS_IO& io,
                                TransferHandle* handle) const {
  std::string url, resource;
  if (ObjectTarget(bucket, key, "", url, resource)) Send(url, resource, "HEAD", io, handle);
}

void AWS_Connection::DeleteObject(const std::string& bucket, const std::string& key, AWS_IO& io,
                                  TransferHandle* handle) const {
  std::string url, resource;
  if (ObjectTarget(bucket, key, "", url, resource)) Send(url, resource, "DELETE", io, handle);
}

void AWS_Connection::CopyObject(const std::string& sourceBucket, const std::string& sourceKey,
                                const std::string& bucket, const std::string& key, bool copyMetadata, AWS_IO& io,
                                TransferHandle* handle) const {
  std::string url, resource, source_url, source_resource;
  if (!ObjectTarget(sourceBucket, sourceKey, "", source_url, source_resource)) return;
  if (!ObjectTarget(bucket, key, "", url, resource)) return;
  // The source resource already has the form "bucket/encoded-key", so a leading slash completes
  // the value, as in "/photos/a.txt". Both targets were checked first, so a refused copy leaves io
  // untouched.
  SetMapValue(io.requestHeaders, "x-amz-copy-source", "/" + source_resource);
  SetMapValue(io.requestHeaders, "x-amz-metadata-directive", copyMetadata ? "COPY" : "REPLACE");
  // The service copies the data itself, so this PUT has no body. A length left from an earlier
  // upload would announce bytes that never come.
  io.bytesToSend = 0;
  Send(url, resource, "PUT", io, handle);
}

void AWS_Connection::ListAllMyBuckets(AWS_IO& io, TransferHandle* handle) const {
  // No bucket is named, so the resource is empty and Sign ends its text with just "/".
  Send("http://" + host_ + "/", "", "GET", io, handle);
}

void AWS_Connection::CreateBucket(const std::string& bucket, AWS_IO& io, TransferHandle* handle) const {
  std::string url, resource;
  if (!BucketTarget(bucket, "", url, resource)) return;
  io.bytesToSend = 0;
  Send(url, resource, "PUT", io, handle);
}

void AWS_Connection::ListBucket(const std::string& bucket, AWS_IO& io, TransferHandle* handle) const {
  std::string url, resource;
  if (BucketTarget(bucket, "", url, resource)) Send(url, resource, "GET", io, handle);
}

void AWS_Connection::DeleteBucket(const std::string& bucket, AWS_IO& io, TransferHandle* handle) const {
  std::string url, resource;
  if (BucketTarget(bucket, "", url, resource)) Send(url, resource, "DELETE", io, handle);
}

std::string AWS_Connection::SendForText(const std::string& url, const std::string& resource, AWS_IO& io,
                                        TransferHandle* handle) const {
  // The caller's own io.output receives nothing from this request. The text is copied out before
  // redirect and body are destroyed; after a failed request it is whatever had arrived, so the
  // caller has to check io.
  std::stringstream body;
  OutputRedirect redirect(io, &body);
  Send(url, resource, "GET", io, handle);
  return body.str();
}

void AWS_Connection::SendText(const std::string& url, const std::string& resource, const std::string& body, AWS_IO& io,
                              TransferHandle* handle) const {
  std::istringstream in(body);
  InputLoan loan(io, &in);
  // The length is in bytes, not characters, and has to match what Read will deliver from the
  // string.
  io.bytesToSend = static_cast<int64_t>(body.size());
  io.sentBytes = 0;
  Send(url, resource, "PUT", io, handle);
}

std::string AWS_Connection::GetObjectAcl(const std::string& bucket, const std::string& key, AWS_IO& io,
                                         TransferHandle* handle) const {
  std::string url, resource;
  if (!ObjectTarget(bucket, key, "?acl", url, resource)) return {};
  return SendForText(url, resource, io, handle);
}

std::string AWS_Connection::GetBucketAcl(const std::string& bucket, AWS_IO& io, TransferHandle* handle) const {
  std::string url, resource;
  if (!BucketTarget(bucket, "?acl", url, resource)) return {};
  return SendForText(url, resource, io, handle);
}

void AWS_Connection::PutObjectAcl(const std::string& bucket, const std::string& key, const std::string& aclXml,
                                  AWS_IO& io, TransferHandle* handle) const {
  std::string url, resource;
  if (ObjectTarget(bucket, key, "?acl", url, resource)) SendText(url, resource, aclXml, io, handle);
}

void AWS_Connection::PutBucketAcl(const std::string& bucket, const std::string& aclXml, AWS_IO& io,
                                  TransferHandle* handle) const {
  std::string url, resource;
  if (BucketTarget(bucket, "?acl", url, resource)) SendText(url, resource, aclXml, io, handle);
}

void AWS_Connection::SetObjectCannedAcl(const std::string& bucket, const std::string& key, const std::string& acl,
                                        AWS_IO& io, TransferHandle* handle) const {
  std::string url, resource;
  if (!ObjectTarget(bucket, key, "?acl", url, resource)) return;
  // The acl travels as a header here and the body is empty, whereas PutObjectAcl sends an XML
  // document to the same "?acl" target.
  SetMapValue(io.requestHeaders, "x-amz-acl", acl);
  io.bytesToSend = 0;
  Send(url, resource, "PUT", io, handle);
}

void AWS_Connection::SetBucketCannedAcl(const std::string& bucket, const std::string& acl, AWS_IO& io,
                                        TransferHandle* handle) const {
  std::string url, resource;
  if (!BucketTarget(bucket, "?acl", url, resource)) return;
  SetMapValue(io.requestHeaders, "x-amz-acl", acl);
  io.bytesToSend = 0;
  Send(url, resource, "PUT", io, handle);
}

bool AWS_Connection::ListBucket(AWS_Bucket& bucket) const {
  std::stringstream body;
  AWS_IO io(&body);
  ListBucket(bucket.name, io);
  const std::string xml = body.str();
  size_t position = 0;
  std::string key;
  // One position runs through the whole text, so the tags are asked for in the order in which the
  // listing holds them. Each Key found starts a new object.
  while (GetXmlTagValue(key, position, "Key", xml)) {
    AWS_Object object;
    object.key = key;
    GetXmlTagValue(object.lastModified, position, "LastModified", xml);
    GetXmlTagValue(object.eTag, position, "ETag", xml);
    GetXmlTagValue(object.size, position, "Size", xml);
    GetXmlTagValue(object.ownerId, position, "ID", xml);
    GetXmlTagValue(object.ownerDisplayName, position, "DisplayName", xml);
    GetXmlTagValue(object.storageClass, position, "StorageClass", xml);
    bucket.objects.push_back(std::move(object));
  }
  // Objects parsed before a failure stay in bucket.objects, so the result has to be checked before
  // the list is taken as complete. A refused bucket name also gives false, because io then has no
  // status.
  return io.IsSuccess();
}

bool AWS_Connection::ListBuckets(bool listObjects) {
  std::stringstream body;
  AWS_IO io(&body);
  ListAllMyBuckets(io);
  const std::string xml = body.str();
  // The old list is dropped whether or not the request succeeded, so a failed listing does not
  // leave the earlier buckets in place.
  buckets_.clear();
  size_t position = 0;
  std::string ignored;
  // The account owner's ID and DisplayName stand ahead of the buckets; reading them moves position
  // past them.
  GetXmlTagValue(ignored, position, "ID", xml);
  GetXmlTagValue(ignored, position, "DisplayName", xml);
  std::string name;
  while (GetXmlTagValue(name, position, "Name", xml)) {
    AWS_Bucket bucket;
    bucket.name = name;
    GetXmlTagValue(bucket.creationDate, position, "CreationDate", xml);
    buckets_.push_back(std::move(bucket));
  }
  if (listObjects) {
    // The results of these listings are not passed on: the return value speaks for the account
    // listing alone.
    for (AWS_Bucket& bucket : buckets_) ListBucket(bucket);
  }
  return io.IsSuccess();
}

const std::vector<AWS_Bucket>& AWS_Connection::GetBuckets(bool listObjects, bool refresh) {
  // An account without buckets is listed again on each call, since an empty list counts as not yet
  // loaded. When the stored list is returned, listObjects has no effect, so objects appear only if
  // an earlier listing asked for them.
  if (refresh || buckets_.empty()) ListBuckets(listObjects);
  return buckets_;
}

std::string AWS_Connection::Sign(AWS_IO& io, const std::string& resource, const std::string& method) const {
  // The text has a fixed layout: method, Content-MD5, Content-Type and Date, one per line, then
  // the "x-amz-" headers, then the resource. An absent value still takes its line; a GET with none
  // of the three starts "GET\n\n\n\n".
  std::string text = method + "\n";
  text += HeaderValue(io.requestHeaders, "Content-MD5") + "\n";
  text += HeaderValue(io.requestHeaders, "Content-Type") + "\n";
  text += HeaderValue(io.requestHeaders, "Date") + "\n";
  // These two must be in the map before the loop below, or they would be sent without being
  // signed.
  SetMapValue(io.requestHeaders, "x-amz-date", io.date);
  SetMapValue(io.requestHeaders, "x-amz-storage-class", "STANDARD");
  // The map iterates in sorted name order, which signature version 2 requires of these lines:
  // "x-amz-acl" comes before "x-amz-date". The prefix is compared in lower case, so names have to
  // be stored that way.
  for (const auto& [name, value] : io.requestHeaders) {
    if (name.compare(0, 6, "x-amz-") == 0) text += name + ":" + value + "\n";
  }
  text += "/" + resource;
  if (verbosity_ >= 3) std::cout << "#### sigtext:\n" << text << "\n#### end sigtext" << std::endl;
  return HmacSha1Base64(secret_access_key_, text);
}

bool AWS_Connection::HeadersAreSafe(const AWS_IO& io, const std::string& url) const {
  // Outside text (the cloud's headers and signature) must not add header
  // lines of its own.
  for (const auto& [name, value] : io.requestHeaders) {
    if (!IsValidHeaderName(name) || HasControlCharacters(value)) {
      LU_LOG(ERROR, "[AWS_Connection] refused request header \"%s\" for %s: malformed name or control characters",
             LogEscape(name).c_str(), LogEscape(url).c_str());
      return false;
    }
  }
  // Send joins these into the Authorization line. A signature made by Sign needs no such check, as
  // it is Base64 text and is computed only after this function has passed.
  if (HasControlCharacters(io.signature) || HasControlCharacters(access_key_id_) ||
      HasControlCharacters(authorization_)) {
    LU_LOG(ERROR, "[AWS_Connection] refused the Authorization header for %s: control characters",
           LogEscape(url).c_str());
    return false;
  }
  return true;
}

void AWS_Connection::Send(const std::string& url, const std::string& resource, const std::string& method, AWS_IO& io,
                          TransferHandle* handle) const {
  // This check comes before signing and before any handle is touched, so a refused request leaves
  // the caller's handle as it was.
  if (!HeadersAreSafe(io, url)) {
    io.error = true;
    return;
  }
  io.date = FormatHttpDate();
  // A signature given in io is used as it is, and Sign's two headers are then not added; whatever
  // it covers must already be in requestHeaders. With an authorization override and no given
  // signature, Sign still runs and adds its headers, but its result is not sent.
  const std::string signature = io.signature.empty() ? Sign(io, resource, method) : io.signature;
  if (verbosity_ >= 2) io.verbose = true;

  std::list<std::string> headers;
  headers.push_back("Date: " + io.date);
  headers.push_back("Authorization: " +
                    (authorization_.empty() ? "AWS " + access_key_id_ + ":" + signature : authorization_));
  for (const auto& [name, value] : io.requestHeaders) {
    if (verbosity_ >= 3) std::cout << "special header: " << PrintableHeader(name, value) << std::endl;
    // The transfer library would drop a header with nothing after its colon.
    if (!value.empty()) headers.push_back(name + ": " + value);
  }

  if (verbosity_ >= 3) {
    std::cout << "Headers:\n";
    for (const std::string& line : headers) std::cout << MaskSecretHeaders(line) << "\n";
    std::cout << std::flush;
  }

  try {
    // This owns a handle made for one request and frees it at the end of the try block, also when
    // perform throws. A handle made for the caller is stored in *handle and outlives the call.
    TransferHandle own;
    curlpp::Easy* easy = nullptr;
    if (handle == nullptr) {
      own = std::make_unique<curlpp::Easy>();
      easy = own.get();
    } else if (!*handle) {
      *handle = std::make_unique<curlpp::Easy>();
      easy = handle->get();
    } else {
      (*handle)->reset();
      easy = handle->get();
    }

    using namespace curlpp::options;
    // The callbacks hold io by reference, so io must live until perform returns. A reused handle
    // gets new callbacks here, after its reset, before it runs again.
    easy->setOpt(WriteFunction([&io](char* data, size_t size, size_t count) { return io.Write(data, size, count); }));
    easy->setOpt(
        HeaderFunction([&io](char* data, size_t size, size_t count) { return io.HeaderCB(data, size, count); }));
    if (method == "GET") {
      easy->setOpt(HttpGet(true));
    } else if (method == "PUT") {
      easy->setOpt(Upload(true));
      easy->setOpt(ReadFunction([&io](char* data, size_t size, size_t count) { return io.Read(data, size, count); }));
      // libcurl announces this number as the length of the body. Read keeps to it, neither sending
      // more nor ending early without an error.
      easy->setOpt(InfileSizeLarge(static_cast<curl_off_t>(io.bytesToSend)));
    } else if (method == "HEAD") {
      // An answer to HEAD may state a Content-Length but has no body; without this option libcurl
      // would wait for one.
      easy->setOpt(NoBody(true));
    } else {
      easy->setOpt(CustomRequest(method));
    }
    easy->setOpt(Url(url));
    easy->setOpt(PathAsIs(true));
    if (verbosity_ >= 3) {
      easy->setOpt(Verbose(true));
      easy->setOpt(DebugFunction(TraceToStderr));
    }
    easy->setOpt(HttpHeader(headers));
    // libcurl may otherwise use signals for timeouts, which does not suit a program that sends
    // from several threads.
    easy->setOpt(NoSignal(true));
    easy->setOpt(ConnectTimeoutMs(static_cast<long>(limits_.connect_timeout.count())));
    // The two settings work as a pair: with the defaults, a transfer that stays below 1024 bytes
    // per second for 60 seconds ends with an error.
    easy->setOpt(LowSpeedLimit(limits_.low_speed_bytes_per_second));
    easy->setOpt(LowSpeedTime(static_cast<long>(limits_.low_speed_time.count())));
    CURL* curl = easy->getHandle();
    // These options are set on the raw handle with libcurl's own callback signature. NOPROGRESS
    // has to be 0, because libcurl does not call the function otherwise and an abort would go
    // unnoticed while nothing moves.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&io));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    io.WillStart();
    // perform throws when the transfer itself fails, and DidFinish is then skipped. An HTTP error
    // such as 403 does not throw: it arrives as a normal answer, and DidFinish reports it.
    easy->perform();
    io.DidFinish();
  } catch (const std::exception& e) {
    // The flag is needed even if a 2xx status had already arrived, for example when the connection
    // breaks in the middle of the body; IsSuccess would otherwise return true.
    io.error = true;
    io.transferError = e.what();
    std::cerr << "Error: " << e.what() << std::endl;
    LU_LOG(ERROR, "[AWS_Connection] %s %s failed: %s", LogEscape(method).c_str(), LogEscape(url).c_str(),
           LogEscape(e.what()).c_str());
  }
}

}  // namespace LURNA
