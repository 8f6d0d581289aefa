#pragma once

#include <QLocale>
#include <QObject>

#include <memory>
#include <optional>
#include <string_view>

class QTranslator;

namespace kvnt::io {
class SettingsStore;
}

namespace kvnt::tools {

// What the user picked in the language submenu; saved under kLanguageKey as "system", "zh" or "en".
enum class LanguageChoice { System, Chinese, English };
// What the window shows: the design's Chinese texts, or their English translation.
enum class ShownLanguage { Designed, English };

inline constexpr const char* kLanguageKey = "Tools/Language";

std::string_view choiceText(LanguageChoice choice);
std::optional<LanguageChoice> choiceFromText(std::string_view text);
// System follows the locale's first UI language: the design for zh_* and the C/POSIX locale, English for
// every other language.
ShownLanguage shownLanguage(LanguageChoice choice, const QLocale& system);

// Installs and removes the English translation for the whole application, and Qt's Chinese translation
// of its own texts for the designed window. Switching sends every widget
// a LanguageChange, so shown texts change at once. One per application.
class Language : public QObject {
    Q_OBJECT
public:
    explicit Language(io::SettingsStore& store, QLocale system = QLocale::system(),
                      QObject* parent = nullptr);
    ~Language() override;
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

    // At start, before or after the window is made: the saved choice, System when none is saved or the
    // saved text is none of the three. Writes nothing.
    void restore();
    // The submenu's entries: shows the choice at once and saves it.
    void apply(LanguageChoice choice);

    LanguageChoice choice() const { return m_choice; }
    ShownLanguage shown() const { return m_shown; }

signals:
    void changed(kvnt::tools::LanguageChoice choice);

private:
    void show(ShownLanguage shown);

    io::SettingsStore& m_store;
    QLocale m_system;
    LanguageChoice m_choice = LanguageChoice::System;
    ShownLanguage m_shown = ShownLanguage::Designed;
    std::unique_ptr<QTranslator> m_captions;  // from the .qm resource
    std::unique_ptr<QTranslator> m_remarks;   // from the core's register names
    std::unique_ptr<QTranslator> m_qtChinese; // Qt's own texts, for the designed (Chinese) window
    bool m_installed = false;                 // whether show() has installed the shown language yet
};

// What the application shows now: Designed until a Language installs English.
ShownLanguage shownNow();

// Where Qt's own translations are, on every platform: the one place that finds them.
QString qtTranslationsFolder();

} // namespace kvnt::tools
