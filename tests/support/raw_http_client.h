#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace LURNA::test {

// Connects to 127.0.0.1:`port`, sends `pieces` one after another with
// `pause` between them, half-closes the connection when `close_after_send`,
// and reads until the server closes it or `timeout` passes. Returns what the
// server sent; "" when the connection failed.
std::string RawHttpExchange(int port, const std::vector<std::string>& pieces,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                            bool close_after_send = false,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

// As RawHttpExchange, connecting to `address` (numeric IPv4 or IPv6; an
// IPv4-mapped one over an IPv6 socket) instead of 127.0.0.1, without
// pauses; "" also for an address that does not parse.
std::string RawHttpExchangeAt(const std::string& address, int port, const std::vector<std::string>& pieces);

// A GET of `target` (path and query) with the given extra header lines.
std::string RawHttpGet(int port, const std::string& target, const std::string& extra_headers = "");

// The body of a raw answer: what follows the first empty line.
std::string AnswerBody(const std::string& answer);

}  // namespace LURNA::test
