/*
 * Builds a command's parameters from a JSON body or a query string and renders them as form data
 * or debug text. Both constructors leave uri, the remote address and port, and request_info at
 * their defaults for the caller to fill in.
 */
#include "daemon/service_request.h"

#include <map>
#include <ostream>

#include "LuNetwork/http_client.h"
#include "foundation/secret_mask.h"

namespace LURNA {

ServiceRequest::ServiceRequest() = default;

ServiceRequest::ServiceRequest(const std::string& service, const std::string& command, const Json& body,
                               const std::string& method)
    : service(service), command(command), method(method) {
  if (body.IsObject()) params = JsonObject(body);
}

ServiceRequest::ServiceRequest(const std::string& service, const std::string& command, const std::string& query,
                               const std::string& method)
    : service(service), command(command), method(method) {
  // The map sorts by name, so "b=2&a=1" sets "a" before "b".
  std::map<std::string, std::string> pairs;
  HttpClient::ParseQueryString(query, pairs);
  for (const auto& [name, value] : pairs) {
    if (!name.empty()) params.SetString(name, value);
  }
}

// Compares the exact text: "::1" and the default empty address both give false.
bool ServiceRequest::IsLocal() const { return remote_address == "127.0.0.1"; }

void ServiceRequest::Dump(std::ostream& os) const {
  os << "\n\tService: " << service << "\n\tCommand: " << command << "\n\tData: " << MaskSecrets(params.ToJsonString())
     << "\n\nURI: " << uri << "\n\nMethod: " << method << "\n";
}

std::string ServiceRequest::ToFormData() const { return HttpClient::JsonToFormData(params); }

}  // namespace LURNA
