#pragma once

#include <string>

namespace kvnt::cli {

// A non-blocking TCP listener on a numeric IPv4 or IPv6 address (port 0: a free one); -1 with the
// reason in `error`.
int listenTcp(const std::string& address, int port, std::string& error);
// The port a listener took.
int boundPort(int listener);

} // namespace kvnt::cli
