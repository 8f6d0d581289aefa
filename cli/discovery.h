#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/mqtt.h"
#include "cli/readings.h"

namespace kvnt::cli {

struct DiscoveryOptions {
    std::string prefix; // Home Assistant's discovery prefix; empty: no discovery
    std::string name = "kvnt";
};

inline constexpr std::string_view kDefaultDiscoveryPrefix = "homeassistant";
// Polls in a row without an answer before the meter counts as offline: one lost reply is no outage.
inline constexpr int kFailedPollsToOffline = 3;

// Empty when `text` can stand in a topic (not empty, no + or #, no NUL), else why not.
std::string topicPrefixProblem(const std::string& text);
// Empty when `name` can be the device's name (1 to 64 characters, no control characters, a letter or
// digit among them), else why not. Topics and unique ids take its slug: "House battery" is house_battery.
std::string deviceNameProblem(const std::string& name);
std::string nameSlug(const std::string& name);

// TOPIC_PREFIX/<id>/availability: "online" or "offline", retained.
std::string availabilityTopic(const std::string& topicPrefix, std::uint8_t id);

// TOPIC_PREFIX/availability: kvnt's own, when it polls several meters. The broker's last will can stand
// on one topic only, so each meter's sensors also follow this one.
std::string pollerAvailabilityTopic(const std::string& topicPrefix);

// The value template that takes the reading out of the state message kvnt publishes.
std::string stateTemplate(const Reading& reading);
// The state message with discovery: each reading's value by its key, in the units of kReadings, null
// where the meter's registers give none. The remarks stay out (they are the configs' names).
std::string compactState(std::uint8_t id, const std::string& time, std::span<const std::uint16_t> registers);

// One retained config per reading, to PREFIX/sensor/<name>_<id>_<key>/config. With more than one
// availability topic the sensor is available only while all of them say so.
std::vector<MqttMessage> discoveryConfigs(const DiscoveryOptions& options, const std::string& stateTopic,
                                          const std::vector<std::string>& availabilityTopics,
                                          std::uint8_t id);

// The meter is available while it answers, and stops being so after kFailedPollsToOffline polls in a
// row that brought no answer.
class MeterAvailability {
public:
    // True when the availability changed with this poll.
    bool note(bool answered);
    bool available() const { return m_available; }

private:
    bool m_available = false; // offline until the first good reply
    int m_failedInARow = 0;
};

} // namespace kvnt::cli
