#pragma once

#include "control/io/settings_store.h"

#include <map>
#include <optional>
#include <string>

namespace kvnt::testing {

// The saved selections in memory. A key can also hold a value that is not text (a number or raw bytes
// in the registry, @Variant or a list in the file), which text() reports as nothing.
class MemoryStore : public io::SettingsStore {
public:
    std::optional<std::string> text(const std::string& key) const override {
        const auto it = m_values.find(key);
        if (it == m_values.end() || !it->second) return std::nullopt;
        return *it->second;
    }
    // While failing, nothing is stored and false comes back.
    bool setText(const std::string& key, const std::string& value) override {
        ++m_writes;
        if (m_failing) return false;
        m_values[key] = value;
        return true;
    }

    void setNonText(const std::string& key) { m_values[key] = std::nullopt; }
    void remove(const std::string& key) { m_values.erase(key); }
    bool contains(const std::string& key) const { return m_values.count(key) != 0; }
    void setFailing(bool failing) { m_failing = failing; }
    // Every call of setText, also the failed ones.
    int writes() const { return m_writes; }

private:
    std::map<std::string, std::optional<std::string>> m_values;
    bool m_failing = false;
    int m_writes = 0;
};

} // namespace kvnt::testing
