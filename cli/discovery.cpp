#include "cli/discovery.h"

#include "cli/output.h"
#include "protocol/rows.h"

namespace kvnt::cli {
namespace {

std::string uniqueId(const DiscoveryOptions& options, std::uint8_t id, std::string_view key) {
    return options.name + "_" + std::to_string(id) + "_" + std::string(key);
}

std::string field(std::string_view name, std::string_view text) {
    return jsonString(name) + ":" + jsonString(text);
}

} // namespace

std::string topicPrefixProblem(const std::string& text) {
    if (text.empty() || text.find_first_of("+#") != std::string::npos || text.find('\0') != std::string::npos)
        return "'" + text + "' is not a topic prefix (not empty, no + or #)";
    return {};
}

std::string deviceNameProblem(const std::string& name) {
    const bool allowed = !name.empty() && name.size() <= 64 &&
                         name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789_-") == std::string::npos;
    if (!allowed) return "'" + name + "' is not a name of 1 to 64 letters, digits, _ and -";
    return {};
}

std::string availabilityTopic(const std::string& topicPrefix, std::uint8_t id) {
    return topicPrefix + "/" + std::to_string(id) + "/availability";
}

std::string pollerAvailabilityTopic(const std::string& topicPrefix) {
    return topicPrefix + "/availability";
}

// The state message is the register list as JSON, register n at index n: registers 0 to 11 carry their
// scaled value, the rest only their raw one.
std::string stateTemplate(const Reading& reading) {
    const std::string reg = "value_json.registers[" + std::to_string(reading.reg) + "]";
    if (reading.reg < protocol::kShownRegisters) return "{{ " + reg + ".value }}";
    if (reading.reg == kSecondVoltageRegister)
        return "{{ " + reg + ".raw / 10 ** (value_json.registers[" + std::to_string(kFormatRegister) +
               "].raw // 4096) }}";
    const int decimals = catalogueDecimals(reading.reg);
    if (decimals <= 0) return "{{ " + reg + ".raw }}";
    return "{{ " + reg + ".raw / 10 ** " + std::to_string(decimals) + " }}";
}

std::vector<MqttMessage> discoveryConfigs(const DiscoveryOptions& options, const std::string& stateTopic,
                                          const std::vector<std::string>& availabilityTopics,
                                          std::uint8_t id) {
    const std::string device = options.name + "_" + std::to_string(id);
    const std::string deviceJson = "\"device\":{\"identifiers\":[" + jsonString(device) + "]," +
                                   field("name", options.name + " " + std::to_string(id)) + "," +
                                   field("model", "KVNT_A1") + "}";
    std::string availability;
    if (availabilityTopics.size() == 1) {
        availability = field("availability_topic", availabilityTopics.front());
    } else {
        availability = "\"availability\":[";
        for (std::size_t n = 0; n < availabilityTopics.size(); ++n)
            availability += (n ? ",{" : "{") + field("topic", availabilityTopics[n]) + "}";
        availability += "]," + field("availability_mode", "all");
    }
    std::vector<MqttMessage> configs;
    for (const Reading& reading : kReadings) {
        const std::string unique = uniqueId(options, id, reading.key);
        std::string json = "{" + field("name", reading.name) + "," + field("unique_id", unique) + "," +
                           field("state_topic", stateTopic) + "," +
                           field("value_template", stateTemplate(reading));
        if (!reading.deviceClass.empty()) json += "," + field("device_class", reading.deviceClass);
        if (!reading.unit.empty()) json += "," + field("unit_of_measurement", reading.unit);
        json += "," + field("state_class", reading.stateClass) + "," + availability + "," +
                field("payload_available", kOnline) + "," + field("payload_not_available", kOffline) + "," +
                deviceJson + "}";
        configs.push_back({options.prefix + "/sensor/" + unique + "/config", std::move(json)});
    }
    return configs;
}

bool MeterAvailability::note(bool answered) {
    const bool before = m_available;
    m_failedInARow = answered ? 0 : m_failedInARow + 1;
    // A meter that has never answered stays offline; one that has goes offline after a few misses.
    m_available = answered || (before && m_failedInARow < kFailedPollsToOffline);
    return m_available != before;
}

} // namespace kvnt::cli
