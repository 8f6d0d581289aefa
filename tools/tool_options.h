#pragma once

#include <QObject>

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

    explicit ToolOptions(io::SettingsStore& store, QObject* parent = nullptr);

    // A request whose reply does not come within the engine's timeout counts as unanswered, and the
    // next read may ask again. Off by default.
    bool retryEnabled() const { return m_retry; }
    // The adapter's echo of our own request is skipped before the reply. Off by default.
    bool skipOwnEcho() const { return m_skipOwnEcho; }

public slots:
    void setRetryEnabled(bool on);
    void setSkipOwnEcho(bool on);

signals:
    void retryChanged(bool on);
    void skipOwnEchoChanged(bool on);

private:
    io::SettingsStore& m_store;
    bool m_retry = false;
    bool m_skipOwnEcho = false;
};

} // namespace kvnt::tools
