#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace LURNA::platform {
namespace {

// An address as the kernel keeps it: 4 or 16 bytes in network order.
struct Address {
  int family = AF_UNSPEC;  // AF_UNSPEC: any address
  std::array<uint8_t, 16> bytes{};

  [[nodiscard]] size_t size() const { return family == AF_INET ? 4 : 16; }
  [[nodiscard]] bool Matches(const uint8_t* other) const {
    return family == AF_UNSPEC || std::memcmp(bytes.data(), other, size()) == 0;
  }
};

// The address in the family a lookup uses: IPv4 for dotted quads and for
// IPv4-mapped IPv6 text (such a connection is an IPv4 one to the kernel).
std::optional<Address> ParseAddress(const std::string& text) {
  Address address;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    address.family = AF_INET;
    std::memcpy(address.bytes.data(), &v4, 4);
    return address;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    address.family = AF_INET;
    std::memcpy(address.bytes.data(), &v6.s6_addr[12], 4);
  } else {
    address.family = AF_INET6;
    std::memcpy(address.bytes.data(), &v6, 16);
  }
  return address;
}

// The same IPv4 address in the IPv4-mapped IPv6 form.
Address MappedForm(const Address& v4) {
  Address mapped;
  mapped.family = AF_INET6;
  mapped.bytes[10] = 0xff;
  mapped.bytes[11] = 0xff;
  std::memcpy(&mapped.bytes[12], v4.bytes.data(), 4);
  return mapped;
}

struct Query {
  int family = AF_UNSPEC;  // of the addresses given
  Address own;             // family AF_UNSPEC for any
  int own_port = 0;
  Address other;  // family AF_UNSPEC for any
  int other_port = 0;

  [[nodiscard]] size_t AddressSize() const { return family == AF_INET ? 4 : 16; }
};

std::optional<Query> MakeQuery(const TcpEndpoint& own, const TcpEndpoint& other) {
  if (own.port <= 0 || own.port > 65535 || other.port <= 0 || other.port > 65535) return std::nullopt;
  Query query;
  query.own_port = own.port;
  query.other_port = other.port;
  for (const auto& [text, address] : {std::pair{&own.address, &query.own}, std::pair{&other.address, &query.other}}) {
    if (text->empty()) continue;
    auto parsed = ParseAddress(*text);
    if (!parsed || (query.family != AF_UNSPEC && parsed->family != query.family)) return std::nullopt;
    *address = *parsed;
    query.family = parsed->family;
  }
  if (query.family == AF_UNSPEC) return std::nullopt;  // one end must be known
  return query;
}

// A socket that a process holds and that is not a listener.
bool IsHeld(uint64_t inode, int state) { return inode != 0 && state != TCP_LISTEN; }

// A sock_diag socket and its answer buffer, kept by each thread that asks:
// a listener thread asks once for every connection it accepts. A socket
// whose exchange failed is closed, so that a late answer to it is never
// read as the answer to the next question.
class DiagChannel {
 public:
  DiagChannel() = default;
  ~DiagChannel() { Close(); }
  DiagChannel(const DiagChannel&) = delete;
  DiagChannel& operator=(const DiagChannel&) = delete;

  // The socket, opened when needed; -1 when it cannot be.
  int Open() {
    if (fd_ >= 0) return fd_;
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ < 0) return -1;
    // The kernel answers at once; the bound only guards against surprises.
    timeval timeout{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd_;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] uint32_t NextSequence() { return ++sequence_; }
  [[nodiscard]] std::vector<char>& buffer() { return buffer_; }

 private:
  int fd_ = -1;
  uint32_t sequence_ = 0;
  std::vector<char> buffer_ = std::vector<char>(32768);
};

DiagChannel& ThisThreadsChannel() {
  thread_local DiagChannel channel;
  return channel;
}

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

DiagRequest MakeDiagRequest(const Query& query, bool dump) {
  DiagRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  request.body.sdiag_family = static_cast<uint8_t>(query.family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  // Every state but listening; a dump also filters on both ports.
  request.body.idiag_states = 0xFFFu & ~(1u << TCP_LISTEN);
  request.body.id.idiag_sport = htons(static_cast<uint16_t>(query.own_port));
  request.body.id.idiag_dport = htons(static_cast<uint16_t>(query.other_port));
  if (!dump) {
    std::memcpy(request.body.id.idiag_src, query.own.bytes.data(), query.AddressSize());
    std::memcpy(request.body.id.idiag_dst, query.other.bytes.data(), query.AddressSize());
  }
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

// The message's addresses in the query's family: a dual-stack IPv6 socket
// on an IPv4 connection is reported with IPv4-mapped addresses.
bool MatchesQuery(const inet_diag_msg& message, const Query& query) {
  if (message.id.idiag_sport != htons(static_cast<uint16_t>(query.own_port)) ||
      message.id.idiag_dport != htons(static_cast<uint16_t>(query.other_port))) {
    return false;
  }
  const auto* src = reinterpret_cast<const uint8_t*>(message.id.idiag_src);
  const auto* dst = reinterpret_cast<const uint8_t*>(message.id.idiag_dst);
  if (message.idiag_family == query.family) return query.own.Matches(src) && query.other.Matches(dst);
  if (query.family != AF_INET || message.idiag_family != AF_INET6) return false;
  const auto mapped = [](const uint8_t* bytes) {
    return IN6_IS_ADDR_V4MAPPED(reinterpret_cast<const in6_addr*>(bytes));
  };
  return mapped(src) && mapped(dst) && query.own.Matches(src + 12) && query.other.Matches(dst + 12);
}

// Sends `request` and hands each socket the kernel lists to `visit` until
// the answer ends or `visit` returns false. False when the kernel could not
// be asked or answered with an error other than "no such socket".
template <typename Visit>
bool ForEachDiagMessage(DiagRequest request, Visit visit) {
  DiagChannel& channel = ThisThreadsChannel();
  const int fd = channel.Open();
  if (fd < 0) return false;
  request.header.nlmsg_seq = channel.NextSequence();
  const bool dump = (request.header.nlmsg_flags & NLM_F_DUMP) != 0;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    channel.Close();
    return false;
  }
  std::vector<char>& buffer = channel.buffer();
  bool visiting = true;
  bool answered = false;
  for (;;) {
    ssize_t n;
    do {
      n = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      channel.Close();
      return false;
    }
    size_t left = static_cast<size_t>(n);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_seq != request.header.nlmsg_seq) continue;  // not this question's
      answered = true;
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // ENOENT: no such socket. Anything else: the kernel cannot answer.
        if (error->error == -ENOENT) return true;
        channel.Close();
        return false;
      }
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      if (visiting) visiting = visit(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
    }
    if (!dump && answered) return true;
  }
}

SocketOwnerLookup SockDiag(const Query& query) {
  // With both ends known the kernel looks the socket up directly; without
  // an address it lists the sockets on the two ports.
  const bool dump = query.own.family == AF_UNSPEC || query.other.family == AF_UNSPEC;
  SocketOwnerLookup lookup;
  const auto visit = [&](const inet_diag_msg& message) {
    if (!MatchesQuery(message, query) || !IsHeld(message.idiag_inode, message.idiag_state)) return true;
    lookup.uid = message.idiag_uid;
    lookup.inode = message.idiag_inode;
    return false;
  };
  lookup.answered = ForEachDiagMessage(MakeDiagRequest(query, dump), visit);
  if (lookup.uid || !dump || query.family != AF_INET) return lookup;
  // A listing is per family: dual-stack IPv6 sockets on IPv4 connections
  // are listed among the IPv6 ones.
  Query v6 = query;
  v6.family = AF_INET6;
  const bool answered = ForEachDiagMessage(MakeDiagRequest(v6, true), visit);
  lookup.answered = lookup.answered || answered;
  return lookup;
}

// The numeric text of a 4- or 16-byte address.
std::string AddressText(int family, const void* bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  return inet_ntop(family, bytes, text, sizeof text) != nullptr ? text : "";
}

bool ListenersBySockDiag(int family, int port, std::vector<TcpListener>& listeners) {
  Query query;
  query.family = family;
  DiagRequest request = MakeDiagRequest(query, true);
  request.body.idiag_states = 1u << TCP_LISTEN;
  return ForEachDiagMessage(request, [&](const inet_diag_msg& message) {
    if (message.idiag_state == TCP_LISTEN && message.idiag_inode != 0 &&
        message.id.idiag_sport == htons(static_cast<uint16_t>(port))) {
      listeners.push_back(
          {AddressText(message.idiag_family, message.id.idiag_src), message.idiag_uid, message.idiag_inode});
    }
    return true;
  });
}

// "0100007F:1F90" as /proc/net/tcp{,6} prints an address and port: each
// 32-bit word of the address as the host keeps it in memory, in hex.
bool ParseProcEndpoint(const std::string& text, size_t address_size, Address& address, int& port) {
  const size_t colon = text.find(':');
  if (colon != address_size * 2 || text.size() != colon + 5) return false;
  for (size_t word = 0; word < address_size / 4; ++word) {
    uint32_t value = 0;
    std::istringstream in(text.substr(word * 8, 8));
    if (!(in >> std::hex >> value)) return false;
    std::memcpy(&address.bytes[word * 4], &value, 4);
  }
  unsigned value = 0;
  std::istringstream in(text.substr(colon + 1));
  if (!(in >> std::hex >> value)) return false;
  port = static_cast<int>(value);
  return true;
}

// One socket of /proc/net/tcp{,6}, its addresses in the table's family.
struct ProcRow {
  Address local;
  int local_port = 0;
  Address remote;
  int remote_port = 0;
  int state = 0;
  unsigned uid = 0;
  uint64_t inode = 0;
};

// Hands each row of the table to `visit` until it returns false; false
// when the table could not be read.
template <typename Visit>
bool ForEachProcRow(const char* path, int family, Visit visit) {
  std::ifstream table(path);
  if (!table) return false;
  const size_t address_size = family == AF_INET ? 4 : 16;
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, timeout;
    ProcRow row;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> row.uid >> timeout >>
          row.inode) ||
        !ParseProcEndpoint(local, address_size, row.local, row.local_port) ||
        !ParseProcEndpoint(remote, address_size, row.remote, row.remote_port)) {
      continue;
    }
    row.state = static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
    if (!visit(row)) break;
  }
  return true;
}

// Looks through one table; answered when the table could be read.
SocketOwnerLookup ScanProcTable(const char* path, const Query& query) {
  SocketOwnerLookup lookup;
  lookup.answered = ForEachProcRow(path, query.family, [&](const ProcRow& row) {
    if (row.local_port != query.own_port || row.remote_port != query.other_port ||
        !query.own.Matches(row.local.bytes.data()) || !query.other.Matches(row.remote.bytes.data()) ||
        !IsHeld(row.inode, row.state)) {
      return true;
    }
    lookup.uid = row.uid;
    lookup.inode = row.inode;
    return false;
  });
  return lookup;
}

SocketOwnerLookup ProcNet(const Query& query) {
  if (query.family == AF_INET6) return ScanProcTable("/proc/net/tcp6", query);
  SocketOwnerLookup lookup = ScanProcTable("/proc/net/tcp", query);
  if (lookup.uid) return lookup;
  // An IPv6 socket connected to an IPv4 address is listed with mapped addresses.
  Query mapped = query;
  mapped.family = AF_INET6;
  if (query.own.family != AF_UNSPEC) mapped.own = MappedForm(query.own);
  if (query.other.family != AF_UNSPEC) mapped.other = MappedForm(query.other);
  SocketOwnerLookup in_v6 = ScanProcTable("/proc/net/tcp6", mapped);
  in_v6.answered = in_v6.answered || lookup.answered;
  return in_v6;
}

bool ListenersInProcTable(const char* path, int family, int port, std::vector<TcpListener>& listeners) {
  return ForEachProcRow(path, family, [&](const ProcRow& row) {
    if (row.state == TCP_LISTEN && row.inode != 0 && row.local_port == port) {
      listeners.push_back({AddressText(family, row.local.bytes.data()), row.uid, row.inode});
    }
    return true;
  });
}

}  // namespace

SocketOwnerLookup TcpSocketOwnerBySockDiag(const TcpEndpoint& own, const TcpEndpoint& other) {
  auto query = MakeQuery(own, other);
  if (!query) return {true, std::nullopt};
  return SockDiag(*query);
}

SocketOwnerLookup TcpSocketOwnerInProcNet(const TcpEndpoint& own, const TcpEndpoint& other) {
  auto query = MakeQuery(own, other);
  if (!query) return {true, std::nullopt};
  return ProcNet(*query);
}

std::optional<unsigned> TcpSocketOwner(const TcpEndpoint& own, const TcpEndpoint& other) {
  SocketOwnerLookup lookup = TcpSocketOwnerBySockDiag(own, other);
  if (!lookup.answered) lookup = TcpSocketOwnerInProcNet(own, other);
  return lookup.uid;
}

std::optional<std::vector<TcpListener>> TcpListenersOnPort(int port) {
  if (port <= 0 || port > 65535) return std::vector<TcpListener>{};
  std::vector<TcpListener> listeners;
  if (ListenersBySockDiag(AF_INET, port, listeners) && ListenersBySockDiag(AF_INET6, port, listeners)) {
    return listeners;
  }
  listeners.clear();
  if (!ListenersInProcTable("/proc/net/tcp", AF_INET, port, listeners)) return std::nullopt;
  // Absent where the machine has no IPv6.
  (void)ListenersInProcTable("/proc/net/tcp6", AF_INET6, port, listeners);
  return listeners;
}

bool ListenerServes(const TcpListener& listener, const std::string& destination) {
  const auto wanted = ParseAddress(destination);
  const auto listening = ParseAddress(listener.address);
  if (!wanted || !listening) return false;
  const auto is_wildcard = [](const Address& address) {
    return std::all_of(address.bytes.begin(), address.bytes.begin() + address.size(), [](uint8_t b) { return b == 0; });
  };
  if (is_wildcard(*listening)) return listening->family == AF_INET6 || wanted->family == AF_INET;
  return listening->family == wanted->family &&
         std::memcmp(listening->bytes.data(), wanted->bytes.data(), wanted->size()) == 0;
}

unsigned EffectiveUserId() { return ::geteuid(); }

}  // namespace LURNA::platform
