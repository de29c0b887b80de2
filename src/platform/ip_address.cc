/*
 * Classifies numeric address text by parsing it with inet_pton, first as IPv4 and then as IPv6;
 * text that parses as neither gives false.
 */
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace LURNA::platform {

bool IsLoopbackAddress(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // Bytes 12 to 15 hold the embedded IPv4 address, first octet first.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool IsSpecificAddress(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return v4.s_addr != htonl(INADDR_ANY);
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && !IN6_IS_ADDR_UNSPECIFIED(&v6);
}

}  // namespace LURNA::platform
