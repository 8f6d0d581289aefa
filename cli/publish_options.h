// The poll options that publish beyond MQTT states: Home Assistant discovery and the metrics endpoint.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "cli/commands.h"

namespace kvnt::cli {

// What the command line gave, before finishPublishOptions turns it into PollOptions.
struct PublishTexts {
    CLI::Option* discovery = nullptr;
    std::string discoveryPrefix;
    std::string metrics;
};

// --mqtt-discovery [PREFIX], --name NAME and --metrics ADDRESS:PORT on the poll command.
void addPublishOptions(CLI::App& poll, PublishTexts& texts, PollOptions& options, CLI::Option* mqtt);

// After parsing: empty when they hold, else the message for a usage error, naming the option.
std::string finishPublishOptions(const PublishTexts& texts, PollOptions& options);

} // namespace kvnt::cli
