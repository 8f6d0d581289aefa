#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kvnt::io {

// Reads a serial descriptor on a thread of its own, so every chunk is stamped with the time it came in,
// however busy the window thread is. The window thread takes what was read when told to: while a reply
// of known length is still arriving it is told once the reply is complete (or overdue), not once a
// chunk. Meanwhile the reader itself pauses until shortly before the rest is due, then reads its last
// bytes as they come: a reply wakes it a few times, not once a byte, and its end keeps a true stamp.
// Every member is called on the owner's thread; only `wake` runs on the reader's.
class ArrivalReader {
public:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        QByteArray bytes;
        Clock::time_point at;
        // Read after a pause in reading: it may have waited since the chunk before, so the time
        // between says nothing of silence on the line.
        bool heldBack = false;
    };
    struct Taken {
        std::vector<Chunk> chunks;
        std::optional<QString> loss; // the device went away: the system's words
    };

    ArrivalReader() = default;
    ~ArrivalReader() { stop(); }
    ArrivalReader(const ArrivalReader&) = delete;
    ArrivalReader& operator=(const ArrivalReader&) = delete;

    // Starts reading `fd` (non-blocking); `wake` asks the owner's thread to take(). False when no
    // thread could be started: the owner reads the descriptor itself then.
    bool start(int fd, std::function<void()> wake);
    // Joins the thread; what it read and was not taken is dropped. The descriptor stays open.
    void stop();
    bool running() const { return m_thread.joinable(); }

    // Runs `purge` with no read under way, and drops what was read and not taken: what the driver
    // held before and what this had read are gone alike. Counting for the expected reply starts again.
    void purge(const std::function<void()>& purge);
    // The answer to the request just sent has this many bytes (0: none expected); at `baudRate` the
    // rest of it is due that long after each chunk.
    void expect(std::size_t replyBytes, int baudRate);
    Taken take();

    // Read and not taken yet.
    std::size_t pendingBytes() const;
    // The loss waits to be taken (the thread has stopped reading).
    bool lost() const;
    // While part of a reply is held back, when it is handed over unless the rest comes first.
    std::optional<Clock::time_point> heldUntil() const;

private:
    void run();
    // Under the lock: reads what the driver has, stamps it, and says whether the owner must be told.
    bool readLocked();
    bool holdLocked(Clock::time_point now);
    void wakeOwnerLocked();
    // The thread looks at its state again (a purge or a new reply ends a pause in reading).
    void nudge();

    int m_fd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::function<void()> m_wake;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::vector<Chunk> m_chunks;
    std::size_t m_pendingBytes = 0;
    std::optional<QString> m_loss;
    bool m_dead = false; // the loss was seen: the descriptor is no longer watched
    bool m_stop = false;
    bool m_woken = false; // the owner was told and has not taken yet
    std::size_t m_expected = 0;
    std::size_t m_received = 0;  // since the last expect()
    std::uint8_t m_function = 0; // the reply's second byte, once it came
    int m_baudRate = 0;
    std::optional<Clock::time_point> m_heldUntil;
    std::optional<Clock::time_point> m_readsPausedUntil;
    bool m_readAfterPause = false; // the next chunk is read after a pause
};

} // namespace kvnt::io
