#pragma once

#include <chrono>
#include <string_view>

namespace kvnt::io {

// Whether a device path names something now; links are followed, so a by-id link whose adapter is
// unplugged names nothing.
bool deviceExists(std::string_view path);

// When a lost line is opened again: one policy for the window's reconnect and kvnt's (poll, watch,
// serve). The driver looks for the device every kLookEvery and tells each look here; the device is
// opened at the second look in a row that finds it, because a node appears a moment before its driver
// and udev are done with it, and a request sent into that moment goes unanswered. An open that still
// fails (its permissions come a moment later) only means looking on.
//
// A peer that broke the framing is asked again only after a back-off, doubling from kFirstBackOff to
// kLongestBackOff, until an exchange with it goes well.
class ReconnectPolicy {
public:
    static constexpr std::chrono::milliseconds kLookEvery{200};
    static constexpr std::chrono::milliseconds kFirstBackOff{1000};
    static constexpr std::chrono::milliseconds kLongestBackOff{30000};

    // The line was lost: looking starts afresh.
    void startLooking() { m_seen = false; }
    // One look; true when the device is to be opened now.
    bool opensAfterLook(bool deviceFound);
    // The open asked for failed: the next look that finds the device tries again.
    void openFailed() { m_seen = true; }

    // The peer broke the framing, or answered well again.
    void peerMisbehaved();
    void peerBehaved() { m_backOff = {}; }
    // How long to wait before the next open; each wait asked for doubles the next, up to the longest.
    std::chrono::milliseconds takeBackOff();

private:
    bool m_seen = false; // the last look found the device
    std::chrono::milliseconds m_backOff{0};
};

} // namespace kvnt::io
