#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kvnt::cli {

// ADDRESS:PORT, [IPv6]:PORT, :PORT or PORT as a numeric address (localhost: 127.0.0.1; none: 127.0.0.1,
// this machine only) and a port from `lowestPort` (0: a free one) to 65535. Empty, or what is wrong.
std::string parseListenAddress(const std::string& text, std::string& host, int& port, int lowestPort = 0);

// A non-blocking TCP listener on a numeric IPv4 or IPv6 address (port 0: a free one); -1 with the
// reason in `error`.
int listenTcp(const std::string& address, int port, std::string& error);
// The port a listener took.
int boundPort(int listener);

// How long a server's poll() may wait for the soonest of its deadlines: -1 (no limit) for none, else the
// milliseconds to it rounded up, at most a minute.
int pollWaitMs(std::chrono::steady_clock::time_point soonest);

// A server's start: the listener as listenTcp makes it, `wake` a non-blocking pipe (a byte on it ends the
// server's loop) and `run` on a thread kept from the stop signals. False with the reason in `error`; what
// was opened by then is the caller's to close.
bool startServer(const std::string& address, int port, int& listener, int (&wake)[2], std::thread& thread,
                 std::function<void()> run, std::string& error);

} // namespace kvnt::cli
