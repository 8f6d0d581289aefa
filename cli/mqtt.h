#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct mosquitto;

namespace kvnt::cli {

// What the availability topic says.
inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";

struct MqttMessage {
    std::string topic;
    std::string payload;
};

struct MqttSettings {
    std::string host;
    int port = 1883;
    std::string user; // empty: no login
    std::string password;
    std::string caFile; // empty: plain TCP
    // Where kvnt says "online" or "offline" itself (setAvailable), retained, each topic with its own
    // word; all say "offline" when kvnt stops. Empty: none.
    std::vector<std::string> availabilityTopics;
    // One per availabilityTopics entry: true says "online" from the start (kvnt's own topic); a missing
    // or false one says "offline" until setAvailable says otherwise (a meter that has not answered yet).
    std::vector<bool> availableAtStart;
    // Empty: none. Else the broker's last will says "offline" there for a kvnt that dies: one topic
    // only, so with several meters it is a topic for kvnt itself, among availabilityTopics.
    std::string willTopic;
    // Retained, sent again on every connect (a broker without persistence forgets them on restart).
    std::vector<MqttMessage> onConnect;
};

// Publishes retained messages through libmosquitto on a network thread of its own, which connects and
// reconnects every kRetryEvery while the broker is away, from the very first attempt on (the library's
// own loop never retries a first connect that failed). A broker that refuses the login is final: the
// caller stops.
class MqttPublisher {
public:
    MqttPublisher() = default;
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts connecting and waits up to `firstWait` for the broker's first answer. False with `error`
    // set when it cannot start or the broker refused the login; an unreachable broker is not an error.
    bool start(MqttSettings settings, std::chrono::milliseconds firstWait, std::string& error);

    // Retained; false when the message could not be handed over (no connection right now).
    bool publish(const std::string& topic, const std::string& payload);
    // Waits up to `wait` for the messages handed over to leave for the broker; how many have left.
    long flush(std::chrono::milliseconds wait);

    // Says "online" or "offline" on availabilityTopics[index] now, and on every connect from now on.
    void setAvailable(std::size_t index, bool available);

    bool connected() const { return m_connected; }
    // Between connection attempts while the broker is away: a broker back up is connected within this
    // and the time a connect takes.
    static constexpr std::chrono::milliseconds kRetryEvery{500};
    // The broker's refusal in plain words; empty while it has not refused.
    std::string refusal() const;

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    void publishAvailability(std::size_t index);
    static void onPublish(mosquitto*, void* self, int mid);
    void run();                                 // the network thread
    bool pause(std::chrono::milliseconds span); // false once a stop is asked for

    mosquitto* m_client = nullptr;
    MqttSettings m_settings;
    std::atomic<bool> m_connected{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_gotAnswer = false; // the first attempt has ended: connected, refused or failed
    std::string m_refusal;
    long m_handed = 0; // publish() calls the client took
    long m_sent = 0;   // of those, written to the broker's connection
    std::thread m_network;
    bool m_stopping = false;        // under m_mutex
    std::mutex m_availabilityMutex; // one availability message at a time, so the last one says the truth
    std::vector<bool> m_available;  // one per availability topic
};

} // namespace kvnt::cli
