/*
 * Keeps an MQTT client connected and publishes retained messages through it. start() sets the
 * client up and then starts the network thread, whose run() connects, drives mosquitto_loop and
 * retries. The callbacks record the broker's answer, the connection state and what was sent, and
 * m_answered wakes whoever waits in start(), flush() or pause(). m_mutex guards the answer,
 * refusal, counters and stop flag; a second mutex orders the availability words. The destructor
 * queues the "offline" words, asks for the stop and joins the thread before it frees the client.
 */
#include "cli/mqtt.h"

#include <mosquitto.h>

#include <system_error>

#include "cli/master.h"

namespace kvnt::cli {
namespace {

// libmosquitto is initialised once for the process and cleaned up at exit.
struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

// Codes 1 to 5 are the CONNACK return codes of MQTT 3.1.1; 0 means accepted and is not passed
// here. start() appends the text to its own sentence, so 4 ends as "refused the connection: bad
// user name or password".
std::string refusalText(int rc) {
    switch (rc) {
    case 1:
        return "it does not speak this MQTT protocol version";
    case 2:
        return "it rejected the client id";
    case 3:
        return "the server is unavailable";
    case 4:
        return "bad user name or password";
    case 5:
        return "not authorised (wrong user name or password, or no permission)";
    default:
        return "refused with code " + std::to_string(rc);
    }
}

} // namespace

MqttPublisher::~MqttPublisher() {
    if (!m_client) return;
    if (m_network.joinable()) {
        // A clean disconnect sends no last will: kvnt says it itself, and so does a connect that
        // happens on the way out.
        {
            const std::lock_guard lock(m_availabilityMutex);
            m_available.assign(m_available.size(), false);
        }
        if (m_connected)
            for (std::size_t n = 0; n < m_available.size(); ++n) publishAvailability(n);
        {
            const std::lock_guard lock(m_mutex);
            // Set after the "offline" words are queued: once run() sees it, it leaves its loop and
            // only sends what is already waiting.
            m_stopping = true;
        }
        m_answered.notify_all();
        // Not forced: the network thread sends what is queued, the last reply too, before it ends.
        m_network.join();
    }
    // Only after the join, because run() uses the client until it returns.
    mosquitto_destroy(m_client);
    // The password is not kept longer than the client that used it.
    volatile char* secret = m_settings.password.data();
    // Written through a volatile pointer, as the compiler could otherwise drop stores to a string
    // about to be destroyed.
    for (std::size_t i = 0; i < m_settings.password.size(); ++i) secret[i] = 0;
}

void MqttPublisher::onConnect(mosquitto*, void* self, int rc) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    if (rc == 0) {
        for (const MqttMessage& message : publisher->m_settings.onConnect)
            mosquitto_publish(publisher->m_client, nullptr, message.topic.c_str(),
                              int(message.payload.size()), message.payload.data(), 1, true);
        for (std::size_t n = 0; n < publisher->m_settings.availabilityTopics.size(); ++n)
            publisher->publishAvailability(n);
    }
    {
        const std::lock_guard lock(publisher->m_mutex);
        publisher->m_gotAnswer = true;
        if (rc != 0) publisher->m_refusal = refusalText(rc);
    }
    // Raised only after the onConnect messages and availability words are queued, so publish()
    // turns callers away until those are ahead of it.
    publisher->m_connected = rc == 0;
    publisher->m_answered.notify_all();
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int) {
    static_cast<MqttPublisher*>(self)->m_connected = false;
}

void MqttPublisher::onPublish(mosquitto*, void* self, int) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    {
        // Counted under the lock, so flush() cannot check the count, miss this change and then
        // sleep through the notify.
        const std::lock_guard lock(publisher->m_mutex);
        ++publisher->m_sent;
    }
    publisher->m_answered.notify_all();
}

bool MqttPublisher::start(MqttSettings settings, std::chrono::milliseconds firstWait, std::string& error) {
    static Library library;
    m_settings = std::move(settings);
    m_available.assign(m_settings.availabilityTopics.size(), false);
    // A shorter availableAtStart leaves the rest false, and surplus entries are ignored: three
    // topics with {true} give true, false, false.
    for (std::size_t n = 0; n < m_settings.availableAtStart.size() && n < m_available.size(); ++n)
        m_available[n] = m_settings.availableAtStart[n];
    // With no client id the library makes one up, which requires the clean session flag (true).
    // `this` comes back to the callbacks as `self`.
    m_client = mosquitto_new(nullptr, true, this);
    if (!m_client) {
        error = "cannot create an MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(m_client, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(m_client, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(m_client, &MqttPublisher::onPublish);
    if (!m_settings.user.empty() &&
        mosquitto_username_pw_set(m_client, m_settings.user.c_str(), m_settings.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        error = "cannot set the MQTT login";
        return false;
    }
    if (!m_settings.caFile.empty()) {
        const int rc =
            mosquitto_tls_set(m_client, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "cannot use " + m_settings.caFile + " for TLS: " + mosquitto_strerror(rc);
            return false;
        }
    }
    // The will travels in the connect packet, so it has to be set before run() makes its first
    // attempt.
    if (!m_settings.willTopic.empty() &&
        mosquitto_will_set(m_client, m_settings.willTopic.c_str(), int(kOffline.size()), kOffline.data(), 1,
                           true) != MOSQ_ERR_SUCCESS) {
        error = "cannot set the MQTT last will on " + m_settings.willTopic;
        return false;
    }
    // Tells libmosquitto that other threads call into the client while our own thread, not the
    // library's, runs its loop.
    mosquitto_threaded_set(m_client, true);
    try {
        m_network = threadWithoutStopSignals([this] { run(); });
    } catch (const std::system_error& failure) {
        error = std::string("cannot start the MQTT client: ") + failure.what();
        return false;
    }

    std::unique_lock lock(m_mutex);
    // Ends early on a connect, a refusal or a failed first attempt. Running out of time is no
    // error: only a refusal makes start() fail from here on, and the thread keeps trying.
    m_answered.wait_for(lock, firstWait, [this] { return m_gotAnswer; });
    if (!m_refusal.empty()) {
        error = "the MQTT broker " + m_settings.host + ":" + std::to_string(m_settings.port) +
                " refused the connection: " + m_refusal;
        return false;
    }
    return true;
}

bool MqttPublisher::pause(std::chrono::milliseconds span) {
    std::unique_lock lock(m_mutex);
    // Other events notify m_answered too; the predicate ignores them, so the full span passes
    // unless a stop is asked for.
    return !m_answered.wait_for(lock, span, [this] { return m_stopping; });
}

void MqttPublisher::run() {
    constexpr int kKeepAliveSeconds = 30;
    constexpr int kLoopWaitMs = 100;
    auto stopping = [this] {
        const std::lock_guard lock(m_mutex);
        return m_stopping;
    };
    auto refused = [this] {
        const std::lock_guard lock(m_mutex);
        return !m_refusal.empty();
    };
    int rc = mosquitto_connect_async(m_client, m_settings.host.c_str(), m_settings.port, kKeepAliveSeconds);
    bool running = true;
    while (running) {
        while (rc == MOSQ_ERR_SUCCESS && !stopping()) rc = mosquitto_loop(m_client, kLoopWaitMs, 1);
        // Any other rc means the attempt or the connection failed, and the code below waits and
        // retries.
        if (rc == MOSQ_ERR_SUCCESS) break; // asked to stop while connected
        m_connected = false;
        {
            // The first attempt has failed: start() need not wait out its time.
            const std::lock_guard lock(m_mutex);
            m_gotAnswer = true;
        }
        m_answered.notify_all();
        // A refused login stays refused: the caller stops on it, and asking again changes nothing.
        do running = pause(kRetryEvery);
        while (running && refused());
        // A failure here lands in rc, so the inner loop is skipped and the next round pauses again
        // before another attempt.
        if (running) rc = mosquitto_reconnect_async(m_client);
    }
    if (!m_connected) return;
    mosquitto_disconnect(m_client);
    // What is queued goes out ahead of the disconnect; the connection closes once it is written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline &&
           mosquitto_loop(m_client, kLoopWaitMs, 1) == MOSQ_ERR_SUCCESS) {
    }
}

bool MqttPublisher::publish(const std::string& topic, const std::string& payload) {
    // Refused rather than queued while offline, so old values do not pile up for the next connect.
    if (!m_client || !m_connected) return false;
    // Counted before the call: the network thread may report it sent before the call returns.
    {
        const std::lock_guard lock(m_mutex);
        ++m_handed;
    }
    const bool handed = mosquitto_publish(m_client, nullptr, topic.c_str(), int(payload.size()),
                                          payload.data(), 0, true) == MOSQ_ERR_SUCCESS;
    if (!handed) {
        // Taken back, or flush() would wait for a message that is never reported sent.
        const std::lock_guard lock(m_mutex);
        --m_handed;
    }
    return handed;
}

long MqttPublisher::flush(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    m_answered.wait_for(lock, wait, [this] { return m_sent >= m_handed || !m_connected; });
    return m_sent;
}

void MqttPublisher::setAvailable(std::size_t index, bool available) {
    {
        const std::lock_guard lock(m_availabilityMutex);
        // Also protects publishAvailability(), which does not check its index.
        if (index >= m_available.size()) return;
        m_available[index] = available;
    }
    // Outside the block above because publishAvailability() takes the same non-recursive mutex. It
    // reads the word again, so a newer change made in between is what goes out.
    if (m_client && m_connected) publishAvailability(index);
}

// Under the lock, so a connect on the network thread and a change on the main thread cannot leave the
// older word last.
void MqttPublisher::publishAvailability(std::size_t index) {
    const std::lock_guard lock(m_availabilityMutex);
    const std::string_view word = m_available[index] ? kOnline : kOffline;
    mosquitto_publish(m_client, nullptr, m_settings.availabilityTopics[index].c_str(), int(word.size()),
                      word.data(), 1, true);
}

std::string MqttPublisher::refusal() const {
    // Returns a copy made under the lock, as the network thread may be writing the text.
    const std::lock_guard lock(m_mutex);
    return m_refusal;
}

} // namespace kvnt::cli
