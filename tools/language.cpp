#include "tools/language.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTranslator>

#include <string>

#include "control/io/settings_store.h"
#include "protocol/register_names.h"
#include "window/register_list.h"

Q_LOGGING_CATEGORY(lcLanguage, "kvnt.language", QtWarningMsg)

namespace kvnt::tools {
namespace {

constexpr const char* kEnglishCaptions = ":/i18n/kvnt-host_en.qm";

// The catalogue's remarks in English, straight from the core's table, so the list and the command line
// share one translation of them.
class RemarkTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (!context || !sourceText || qstrcmp(context, window::kRemarkContext) != 0) return {};
        const int n = protocol::registerOfRemark(sourceText);
        if (n < 0) return {};
        const std::string_view remark = protocol::registerName(n).englishRemark;
        return QString::fromUtf8(remark.data(), qsizetype(remark.size()));
    }
    bool isEmpty() const override { return false; }
};

} // namespace

std::string_view choiceText(LanguageChoice choice) {
    switch (choice) {
    case LanguageChoice::System:
        return "system";
    case LanguageChoice::Chinese:
        return "zh";
    case LanguageChoice::English:
        return "en";
    }
    return "system";
}

std::optional<LanguageChoice> choiceFromText(std::string_view text) {
    for (const LanguageChoice choice :
         {LanguageChoice::System, LanguageChoice::Chinese, LanguageChoice::English})
        if (text == choiceText(choice)) return choice;
    return std::nullopt;
}

ShownLanguage shownLanguage(LanguageChoice choice, const QLocale& system) {
    switch (choice) {
    case LanguageChoice::Chinese:
        return ShownLanguage::Designed;
    case LanguageChoice::English:
        return ShownLanguage::English;
    case LanguageChoice::System:
        break;
    }
    const QStringList languages = system.uiLanguages();
    const QString first = languages.isEmpty() ? system.name() : languages.first();
    return QLocale(first).language() == QLocale::English ? ShownLanguage::English : ShownLanguage::Designed;
}

Language::Language(io::SettingsStore& store, QLocale system, QObject* parent)
    : QObject(parent), m_store(store), m_system(std::move(system)),
      m_captions(std::make_unique<QTranslator>()), m_remarks(std::make_unique<RemarkTranslator>()) {
    if (!m_captions->load(QString::fromLatin1(kEnglishCaptions)))
        qCWarning(lcLanguage) << "no English captions in" << kEnglishCaptions;
}

Language::~Language() {
    show(ShownLanguage::Designed);
}

void Language::restore() {
    const std::optional<std::string> saved = m_store.text(kLanguageKey);
    const std::optional<LanguageChoice> choice = saved ? choiceFromText(*saved) : std::nullopt;
    if (saved && !choice)
        qCInfo(lcLanguage) << "unknown saved language" << saved->c_str() << "- following the system";
    m_choice = choice.value_or(LanguageChoice::System);
    show(shownLanguage(m_choice, m_system));
    emit changed(m_choice);
}

void Language::apply(LanguageChoice choice) {
    m_choice = choice;
    show(shownLanguage(choice, m_system));
    if (!m_store.setText(kLanguageKey, std::string(choiceText(choice))))
        qCWarning(lcLanguage) << "could not save the language choice";
    emit changed(choice);
}

void Language::show(ShownLanguage shown) {
    if (shown == m_shown) return;
    m_shown = shown;
    if (shown == ShownLanguage::English) {
        QCoreApplication::installTranslator(m_remarks.get());
        QCoreApplication::installTranslator(m_captions.get());
    } else {
        QCoreApplication::removeTranslator(m_captions.get());
        QCoreApplication::removeTranslator(m_remarks.get());
    }
}

} // namespace kvnt::tools
