#pragma once

#include <iosfwd>
#include <string>

#include "foundation/json.h"

namespace LURNA {

struct HttpRequestInfo;

// One local command request: which service and command the path named and
// the request's parameters. A value, built by the command service for one
// request and read by the command's handler on the same thread.
class ServiceRequest {
 public:
  // Empty texts, method "GET", no parameters.
  ServiceRequest();
  // The body's members become the parameters when the body is a JSON
  // object; otherwise there are none.
  ServiceRequest(const std::string& service, const std::string& command, const Json& body, const std::string& method);
  // Every name=value pair of the query with a non-empty name becomes a
  // string parameter (the first occurrence of a name wins; values are
  // percent-decoded, "+" stays "+").
  ServiceRequest(const std::string& service, const std::string& command, const std::string& query,
                 const std::string& method);
  // Shares the parameters' JSON value with `other`.
  ServiceRequest(const ServiceRequest& other) = default;
  ServiceRequest& operator=(const ServiceRequest& other) = default;

  // True when the remote address is "127.0.0.1".
  [[nodiscard]] bool IsLocal() const;
  // Service, command, parameters (secrets as "***"), URI and method, for debugging.
  void Dump(std::ostream& os) const;
  // The parameters as form data (key order).
  [[nodiscard]] std::string ToFormData() const;

  std::string service;  // as it stood in the path
  std::string command;  // as it stood in the path
  JsonObject params;
  std::string uri;  // the request path
  std::string method = "GET";
  std::string remote_address;  // left empty by the command service
  int remote_port = 0;
  // Borrowed from the server; valid while the request is being handled.
  const HttpRequestInfo* request_info = nullptr;
};

}  // namespace LURNA
