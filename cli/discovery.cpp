/*
 * Builds the MQTT topics and JSON texts through which Home Assistant finds a meter's readings and
 * follows them; nothing is sent from here. discoveryConfigs describes the sensors, and the
 * template in each config picks one key out of the object compactState writes, so both take their
 * keys from kReadings. The device name reaches topics and ids through nameSlug, after
 * deviceNameProblem has had the chance to refuse it. MeterAvailability turns the run of answered
 * and missed polls into the moments when the availability changes.
 */
#include "cli/discovery.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "cli/output.h"
#include "protocol/rows.h"

#ifndef KVNT_VERSION
// A definition from the build must be a quoted literal too: discoveryConfigs joins it to "kvnt "
// at compile time.
#define KVNT_VERSION "0.0.0"
#endif

namespace kvnt::cli {
namespace {

// Name "House battery", id 3 and key "volts" give house_battery_3_volts. Home Assistant knows a
// sensor by this text, so a changed name, id or key makes a new sensor there.
std::string uniqueId(const DiscoveryOptions& options, std::uint8_t id, std::string_view key) {
    return nameSlug(options.name) + "_" + std::to_string(id) + "_" + std::string(key);
}

// For text values only: numbers, arrays and nested objects must be joined by hand, or they would
// end up in quotes.
std::string field(std::string_view name, std::string_view text) {
    return jsonString(name) + ":" + jsonString(text);
}

} // namespace

std::string topicPrefixProblem(const std::string& text) {
    // + and # are MQTT's wildcards, which a published topic may not hold. NUL needs its own search
    // because it would end the "+#" literal.
    if (text.empty() || text.find_first_of("+#") != std::string::npos || text.find('\0') != std::string::npos)
        return "'" + text + "' is not a topic prefix (not empty, no + or #)";
    return {};
}

// Runs of other characters become one underscore, and none is added at the start or left at the
// end: "Ünit (2)" in UTF-8 becomes nit_2. Different names can share a slug, as "a b" and "a_b" do.
std::string nameSlug(const std::string& name) {
    std::string slug;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // isalnum depends on the locale and could take bytes of 0x80 and up; the second test keeps
        // the slug ASCII. The unsigned cast above keeps negative chars out of isalnum, where they
        // are undefined.
        if (std::isalnum(byte) && byte < 0x80)
            slug += char(std::tolower(byte));
        else if (c == '-' || c == '_')
            slug += c;
        else if (!slug.empty() && slug.back() != '_')
            slug += '_';
    }
    while (!slug.empty() && slug.back() == '_') slug.pop_back();
    return slug;
}

std::string deviceNameProblem(const std::string& name) {
    // Without the cast, UTF-8 bytes would be negative where char is signed, and would count as
    // control characters.
    const bool controls = std::any_of(
        name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    const std::string slug = nameSlug(name);
    // Asked of the slug, since ids are made from it: "--" survives nameSlug but tells nothing
    // apart, and a name without ASCII letters or digits leaves nothing usable.
    const bool letterOrDigit = std::any_of(slug.begin(), slug.end(), [](char c) { return std::isalnum(c); });
    if (name.empty() || name.size() > 64 || controls || !letterOrDigit)
        return "'" + name + "' is not a name of 1 to 64 characters with a letter or digit among them";
    return {};
}

std::string availabilityTopic(const std::string& topicPrefix, std::uint8_t id) {
    return topicPrefix + "/" + std::to_string(id) + "/availability";
}

std::string pollerAvailabilityTopic(const std::string& topicPrefix) {
    return topicPrefix + "/availability";
}

// The key follows a dot in the template, so it has to be a plain identifier: a hyphen would be
// read as a minus.
std::string stateTemplate(const Reading& reading) {
    return "{{ value_json." + std::string(reading.key) + " }}";
}

std::string compactState(std::uint8_t id, const std::string& time, std::span<const std::uint16_t> registers) {
    const ReadingValues values = readingValues(registers);
    std::string json = "{\"id\":" + std::to_string(id) + ",\"time\":" + jsonString(time);
    // One index serves both arrays, so readingValues must keep the order of kReadings.
    for (std::size_t n = 0; n < kReadings.size(); ++n) {
        std::string number = "null";
        if (values[n]) {
            // The shortest form of a double takes at most 24 characters, so to_chars cannot run
            // out of room here. It writes no terminating NUL, hence the assignment up to `end`.
            char digits[32];
            // The shortest text that reads back as the same double: 12.34, not 12.339999999999999.
            const auto end = std::to_chars(digits, digits + sizeof digits, *values[n]).ptr;
            number.assign(digits, end);
        }
        json += "," + jsonString(kReadings[n].key) + ":" + number;
    }
    return json + "}";
}

std::vector<MqttMessage> discoveryConfigs(const DiscoveryOptions& options, const std::string& stateTopic,
                                          const std::vector<std::string>& availabilityTopics,
                                          std::uint8_t id) {
    const std::string device = nameSlug(options.name) + "_" + std::to_string(id);
    // The same device object goes into all configs of this meter; its shared identifier is what
    // groups the sensors under one device.
    const std::string deviceJson = "\"device\":{\"identifiers\":[" + jsonString(device) + "]," +
                                   field("name", options.name + " " + std::to_string(id)) + "," +
                                   field("manufacturer", "Vorlund") + "," + field("model", "KVNT_A1") + "," +
                                   field("sw_version", "kvnt " KVNT_VERSION) + "}";
    std::string availability;
    if (availabilityTopics.size() == 1) {
        availability = field("availability_topic", availabilityTopics.front());
    } else {
        // With several topics, mode "all" demands that each one says online: a meter that answers
        // still shows as unavailable when the poller's own topic says offline.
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
        // A reading without a device class or unit gets no such field, rather than an empty one.
        if (!reading.deviceClass.empty()) json += "," + field("device_class", reading.deviceClass);
        if (!reading.unit.empty()) json += "," + field("unit_of_measurement", reading.unit);
        json += "," + field("state_class", reading.stateClass) + "," + availability + "," +
                field("payload_available", kOnline) + "," + field("payload_not_available", kOffline) + "," +
                deviceJson + "}";
        configs.push_back({options.prefix + "/sensor/" + unique + "/config", std::move(json)});
    }
    return configs;
}

// After a good reply, misses one and two return false and keep the meter available; the third
// makes it offline and returns true. Further misses return false again, and a single good reply
// brings it back.
bool MeterAvailability::note(bool answered) {
    const bool before = m_available;
    m_failedInARow = answered ? 0 : m_failedInARow + 1;
    // A meter that has never answered stays offline; one that has goes offline after a few misses.
    m_available = answered || (before && m_failedInARow < kFailedPollsToOffline);
    return m_available != before;
}

} // namespace kvnt::cli
