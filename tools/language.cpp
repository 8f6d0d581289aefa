/*
 * Picks the language of the program's texts and switches it while the program runs.
 * shownLanguage() reduces a saved or chosen LanguageChoice to one of two shown languages, and
 * show() swaps the application's translators to match. The captions are Chinese at the source, so
 * English needs translators for them, while Chinese needs one for Qt's own texts. restore() reads
 * the choice from the store and apply() writes it; both emit changed() at the end.
 */
#include "tools/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

#include <string>

#include "control/io/settings_store.h"
#include "protocol/line_names.h"
#include "protocol/register_names.h"
#include "tools/line_texts.h"
#include "window/register_list.h"

Q_LOGGING_CATEGORY(lcLanguage, "kvnt.language", QtWarningMsg)

namespace kvnt::tools {
namespace {

constexpr const char* kEnglishCaptions = ":/i18n/kvnt-host_en.qm";

QString utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The catalogue's remarks and the line's fault and exception names in English, straight from the core's
// tables, so the window and the command line share one translation of them.
class RemarkTranslator : public QTranslator {
public:
    // A null QString means no translation here, and Qt then asks the next installed translator.
    // Texts of other contexts pass through that way.
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (!context || !sourceText) return {};
        if (qstrcmp(context, kLineTextsContext) == 0) {
            const std::optional<std::string_view> english = protocol::englishLineName(sourceText);
            return english ? utf8(*english) : QString();
        }
        if (qstrcmp(context, window::kRemarkContext) != 0) return {};
        const int n = protocol::registerOfRemark(sourceText);
        if (n < 0) return {};
        return utf8(protocol::registerName(n).englishRemark);
    }
    // The base class would report empty, as no file is loaded, and installing an empty translator
    // sends no LanguageChange event.
    bool isEmpty() const override { return false; }
};

ShownLanguage g_shownNow = ShownLanguage::Designed;

} // namespace

ShownLanguage shownNow() {
    return g_shownNow;
}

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
    // Matching goes through choiceText(), so saving and reading cannot drift apart. The match is
    // exact: "EN" gives nothing.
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
    // The C and POSIX locales are the design's default, whatever LANGUAGE asks (as gettext has it).
    if (system.language() == QLocale::C) return ShownLanguage::Designed;
    const QStringList languages = system.uiLanguages();
    // The first preferred language decides, or the locale's own name if there is no list: zh-CN
    // gives Designed, de-DE English. A name QLocale does not know becomes the C locale and so
    // Designed.
    const QString first = languages.isEmpty() ? system.name() : languages.first();
    switch (QLocale(first).language()) {
    case QLocale::Chinese:
    case QLocale::C:
    case QLocale::AnyLanguage:
        return ShownLanguage::Designed;
    default:
        // English is what a user of any other language can read.
        return ShownLanguage::English;
    }
}

QString qtTranslationsFolder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

Language::Language(io::SettingsStore& store, QLocale system, QObject* parent)
    : QObject(parent), m_store(store), m_system(std::move(system)),
      m_captions(std::make_unique<QTranslator>()), m_remarks(std::make_unique<RemarkTranslator>()),
      m_qtChinese(std::make_unique<QTranslator>()) {
    if (!m_captions->load(QString::fromLatin1(kEnglishCaptions)))
        qCWarning(lcLanguage) << "no English captions in" << kEnglishCaptions;
    // Qt's own texts (Yes and No, the file dialogs, an edit box's menu) are English at the source.
    if (!m_qtChinese->load(QStringLiteral("qtbase_zh_CN"), qtTranslationsFolder()))
        qCInfo(lcLanguage) << "no Chinese translation of Qt in" << qtTranslationsFolder();
}

Language::~Language() {
    // Removing a translator that is not installed does nothing, so all three can be passed
    // whatever is shown.
    for (QTranslator* translator : {m_captions.get(), m_remarks.get(), m_qtChinese.get()})
        QCoreApplication::removeTranslator(translator);
    g_shownNow = ShownLanguage::Designed;
}

void Language::restore() {
    const std::optional<std::string> saved = m_store.text(kLanguageKey);
    const std::optional<LanguageChoice> choice = saved ? choiceFromText(*saved) : std::nullopt;
    if (saved && !choice)
        qCInfo(lcLanguage) << "unknown saved language" << QString::fromStdString(*saved)
                           << "- following the system";
    // Nothing is written back here: an unknown saved text stays in the store until apply()
    // replaces it.
    m_choice = choice.value_or(LanguageChoice::System);
    show(shownLanguage(m_choice, m_system));
    emit changed(m_choice);
}

void Language::apply(LanguageChoice choice) {
    m_choice = choice;
    show(shownLanguage(choice, m_system));
    // The language has already switched, so a failed save does not undo it for this run.
    if (!m_store.setText(kLanguageKey, std::string(choiceText(choice))))
        qCWarning(lcLanguage) << "could not save the language choice";
    emit changed(choice);
}

void Language::show(ShownLanguage shown) {
    // m_installed lets the first call through even if the wanted language equals m_shown's
    // starting value.
    if (shown == m_shown && m_installed) return;
    m_shown = shown;
    m_installed = true;
    // Set before the translators change, because those changes send LanguageChange events whose
    // handlers may call shownNow().
    g_shownNow = shown;
    if (shown == ShownLanguage::English) {
        QCoreApplication::removeTranslator(m_qtChinese.get());
        QCoreApplication::installTranslator(m_remarks.get());
        // Qt asks the last installed translator first, so the captions are tried before the
        // remarks.
        QCoreApplication::installTranslator(m_captions.get());
    } else {
        QCoreApplication::removeTranslator(m_captions.get());
        QCoreApplication::removeTranslator(m_remarks.get());
        if (!m_qtChinese->isEmpty()) QCoreApplication::installTranslator(m_qtChinese.get());
    }
}

} // namespace kvnt::tools
