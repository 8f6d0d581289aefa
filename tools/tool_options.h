#pragma once

#include <QObject>

#include <chrono>

namespace kvnt::io {
class SettingsStore;
}

namespace kvnt::tools {

// The line options the tools offer, saved with the selections. Read once when made; every change is
// written through at once.
class ToolOptions : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kRetryKey = "Tools/RetryWhenNoReply";
    static constexpr const char* kSkipOwnEchoKey = "Tools/SkipOwnEcho";
    static constexpr const char* kFrameGapKey = "Tools/FrameGapMs";
    static constexpr std::chrono::milliseconds kLongestFrameGap{1000};

    explicit ToolOptions(io::SettingsStore& store, QObject* parent = nullptr);

    // A request whose reply does not come within the engine's timeout counts as unanswered, and the
    // next read may ask again. Off by default.
    bool retryEnabled() const { return m_retry; }
    // The adapter's echo of our own request is skipped before the reply. Off by default.
    bool skipOwnEcho() const { return m_skipOwnEcho; }
    // The silence within a reply after which the window's line takes it as ended short of its length,
    // 1 to 1000 ms; zero: the line's default (protocol::kDefaultFrameGap). Longer for an adapter that
    // hands replies over slowly.
    std::chrono::milliseconds frameGap() const { return m_frameGap; }

public slots:
    void setRetryEnabled(bool on);
    void setSkipOwnEcho(bool on);
    // Outside 0 to 1000 ms it is held to the nearer end.
    void setFrameGap(std::chrono::milliseconds gap);

signals:
    void retryChanged(bool on);
    void skipOwnEchoChanged(bool on);
    void frameGapChanged(std::chrono::milliseconds gap);

private:
    io::SettingsStore& m_store;
    bool m_retry = false;
    bool m_skipOwnEcho = false;
    std::chrono::milliseconds m_frameGap{0};
};

} // namespace kvnt::tools
