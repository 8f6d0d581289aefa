#include "tools/tool_options.h"

#include "control/io/settings_store.h"

namespace kvnt::tools {
namespace {

// "1" is on; anything else, a missing value included, is off.
bool flagIn(const io::SettingsStore& store, const char* key) {
    return store.text(key).value_or("") == "1";
}

} // namespace

ToolOptions::ToolOptions(io::SettingsStore& store, QObject* parent)
    : QObject(parent), m_store(store), m_retry(flagIn(store, kRetryKey)),
      m_skipOwnEcho(flagIn(store, kSkipOwnEchoKey)) {}

void ToolOptions::setRetryEnabled(bool on) {
    if (on == m_retry) return;
    m_retry = on;
    m_store.setText(kRetryKey, on ? "1" : "0");
    emit retryChanged(on);
}

void ToolOptions::setSkipOwnEcho(bool on) {
    if (on == m_skipOwnEcho) return;
    m_skipOwnEcho = on;
    m_store.setText(kSkipOwnEchoKey, on ? "1" : "0");
    emit skipOwnEchoChanged(on);
}

} // namespace kvnt::tools
