#pragma once

#include <string>

#include "cli/commands.h"
#include "cli/web_server.h"

namespace kvnt::cli {

struct ServeOptions {
    PollOptions poll; // the meters, the interval, MQTT, discovery and metrics, as poll takes them
    WebOptions web;
    std::string tokenFile; // the web's writes need the token on its first line
};

// HOST:PORT, [IPv6]:PORT, :PORT or PORT (the last two on 127.0.0.1); empty when it is one, else why not.
std::string parseListenAddress(const std::string& text, std::string& host, int& port);

// The first line of `file` as the token, in `token`; why not in words when it cannot serve as one (no
// file, empty, readable by others).
std::string readTokenFile(const std::string& file, std::string& token);

// kvnt serve: polls as poll does and serves the readings on the web from the same process.
int runServe(const LineOptions& line, ServeOptions options);

} // namespace kvnt::cli
