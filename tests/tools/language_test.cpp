/*
 * Checks which language is shown for a system locale and a saved choice, and that the main
 * window's texts follow it. A Language object reads the choice from the store with restore or
 * takes it with apply. The translation it sets holds for the whole application, and windows
 * already built learn of it by posted events, which the tests deliver themselves before looking.
 * Two shared checks then examine the window: one for English texts that fit their place, one for
 * the exact texts of the design.
 */
#include "tools/language.h"

#include "protocol/register_names.h"
#include "tests/fakes/memory_store.h"
#include "tests/window/sample_rows.h"
#include "window/main_window.h"
#include "window/names.h"
#include "window/register_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace kvnt::tools {
namespace {

using window::MainWindow;
using window::MainWindowWidgets;

// A new translation reaches the windows as posted events.
void deliverLanguageChange() {
    // The null receiver stands for every object, and the type keeps other posted events waiting.
    // Without this call after a switch, a window that already exists could still show its old
    // texts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

// Counts U+3000 to U+9FFF, which takes in CJK punctuation and ideographs. The blank U+2002 in the
// check box caption lies outside and does not count; nor do full-width forms from U+FF00 on.
bool hasChinese(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) return true;
    return false;
}

TEST(LanguageChoice, FollowsTheSystemLocaleUnlessAChoiceIsSaved) {
    struct Case {
        const char* system;
        // No value means that the key is never written to the store, which is not the same as a
        // saved text that names no language.
        std::optional<std::string> saved;
        ShownLanguage shown;
    };
    // A saved "zh" or "en" wins over the locale: de_DE alone gives English, de_DE with "zh" gives
    // the design. In the other rows the locale decides, and C, POSIX and the zh locales lead to
    // the design.
    const Case cases[] = {
        {"en_US", std::nullopt, ShownLanguage::English},
        {"en_GB", "system", ShownLanguage::English},
        {"C", std::nullopt, ShownLanguage::Designed},
        {"POSIX", std::nullopt, ShownLanguage::Designed},
        {"zh_CN", std::nullopt, ShownLanguage::Designed},
        {"zh_TW", "system", ShownLanguage::Designed},
        {"zh_SG", std::nullopt, ShownLanguage::Designed},
        // Any other language: English, which such a user can read, not the Chinese design.
        {"de_DE", std::nullopt, ShownLanguage::English},
        {"fr_FR", "system", ShownLanguage::English},
        {"ja_JP", std::nullopt, ShownLanguage::English},
        {"de_DE", "zh", ShownLanguage::Designed},
        {"en_US", "zh", ShownLanguage::Designed},
        {"C", "en", ShownLanguage::English},
        {"zh_CN", "en", ShownLanguage::English},
        // Not one of the three: the system decides, and the saved text stays as it is.
        {"en_US", "fr", ShownLanguage::English},
        {"C", "", ShownLanguage::Designed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " saved " + c.saved.value_or("(none)"));
        testing::MemoryStore store;
        if (c.saved) store.setText(kLanguageKey, *c.saved);
        // Taken after the test's own setText, so the comparison below shows that restoring a
        // choice writes nothing, whatever was saved.
        const int writes = store.writes();
        Language language(store, QLocale(QString::fromLatin1(c.system)));
        language.restore();
        EXPECT_EQ(language.shown(), c.shown);
        EXPECT_EQ(store.writes(), writes);
    }
}

TEST(LanguageChoice, SubmenuChoiceIsSavedAndReadBack) {
    testing::MemoryStore store;
    Language language(store, QLocale::c());
    language.apply(LanguageChoice::English);
    EXPECT_EQ(store.text(kLanguageKey), "en");
    language.apply(LanguageChoice::Chinese);
    EXPECT_EQ(store.text(kLanguageKey), "zh");
    language.apply(LanguageChoice::System);
    EXPECT_EQ(store.text(kLanguageKey), "system");

    // The C locale by itself would lead to the design, so English in the next object can only come
    // from this saved text.
    store.setText(kLanguageKey, "en");
    Language next(store, QLocale::c());
    next.restore();
    EXPECT_EQ(next.choice(), LanguageChoice::English);
    // A store that cannot write still switches the language.
    store.setFailing(true);
    // English was shown until now, so the design below is the work of this call, even though the
    // store refuses the write.
    next.apply(LanguageChoice::Chinese);
    EXPECT_EQ(next.shown(), ShownLanguage::Designed);
}

// Qt's own texts follow the shown language: the buttons of a confirmation, an edit box's menu.
TEST(LanguageChoice, QtsOwnTextsFollowTheShownLanguage) {
    // Without Qt's file its texts stay English, and the checks below would fail because of a
    // package, not because of the program.
    if (!QFileInfo::exists(qtTranslationsFolder() + QStringLiteral("/qtbase_zh_CN.qm")))
        GTEST_SKIP() << "Qt's Chinese translation is missing: install qt6-translations-l10n";
    // Builds a new box for each call, so its buttons take their texts from the translation in
    // force at that moment and no event has to be delivered first.
    const auto yesNo = [] {
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"),
                        QMessageBox::Yes | QMessageBox::No);
        return box.button(QMessageBox::Yes)->text() + box.button(QMessageBox::No)->text();
    };
    // Looks the text up directly by Qt's own context and source text; both must match Qt's for the
    // translation to be found.
    const auto undo = [] { return QCoreApplication::translate("QLineEdit", "&Undo"); };
    testing::MemoryStore store;
    Language language(store, QLocale::c());
    language.restore();
    EXPECT_TRUE(hasChinese(yesNo())) << yesNo().toStdString();
    EXPECT_TRUE(hasChinese(undo())) << undo().toStdString();
    language.apply(LanguageChoice::English);
    EXPECT_EQ(yesNo(), QStringLiteral("&Yes&No"));
    EXPECT_EQ(undo(), QStringLiteral("&Undo"));
    // The system locale is C here, so this choice leads back to Chinese.
    language.apply(LanguageChoice::System);
    EXPECT_TRUE(hasChinese(yesNo()));
}

// Room for a text inside each kind of control, in the style's own margins.
int buttonRoom(const QPushButton& button) {
    // initFrom copies the widget's general state such as its rectangle and font, but not its
    // caption, so the text is set by hand. The style then gives the area inside the frame, and its
    // button margin is taken off that width.
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = window::shownCaption(button);
    const QRect contents = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    return contents.width() - button.style()->pixelMetric(QStyle::PM_ButtonMargin, &option, &button);
}

// The style answers in the box's own coordinates. Moving the result by the box's position gives
// the parent's coordinates, in which the geometry of the interval box is given too.
QRect checkBoxText(const QCheckBox& box) {
    QStyleOptionButton option;
    option.initFrom(&box);
    option.text = window::shownCaption(box);
    return box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box).translated(box.pos());
}

// Measures in the widget's own font, in the same pixels as the room it is compared with.
int advance(const QWidget& widget, const QString& text) {
    return QFontMetrics(widget.font()).horizontalAdvance(text);
}

// Every visible text of the window as drawn: it is translated, not empty, and not cut off.
void expectEnglishAndUncut(const MainWindow& window) {
    const MainWindowWidgets& w = window.widgets();
    // The blank at the end matters: the designed title has the same first 16 characters, but a
    // Chinese one follows them directly.
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("[Vorlund]KVNT_A1 ")))
        << window.windowTitle().toStdString();
    EXPECT_FALSE(hasChinese(window.windowTitle()));

    for (const QPushButton* button : {w.modeButton, w.readButton, w.connectButton}) {
        const QString shown = window::shownCaption(*button);
        SCOPED_TRACE(shown.toStdString());
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_FALSE(hasChinese(shown));
        EXPECT_LE(advance(*button, shown), buttonRoom(*button));
    }

    // The interval box sits in the run of blanks: the words before it end left of it, those after it
    // start right of it, and all end inside the check box.
    const QString caption = window::shownCaption(*w.autoReadBox);
    EXPECT_FALSE(hasChinese(caption));
    const qsizetype runStart = caption.indexOf(QChar(0x2002));
    // Zero would mean that no words stand before the interval box, and -1 that the caption has no
    // run of blanks.
    ASSERT_GT(runStart, 0) << caption.toStdString();
    qsizetype runEnd = runStart;
    while (runEnd < caption.size() && caption[runEnd] == QChar(0x2002)) ++runEnd;
    // For a caption of "ab", four blanks and "cd", runStart is 2 and runEnd is 6. The width of the
    // first 2 characters must end at or before the interval box, and the width of the first 6 must
    // reach its right edge or pass it. QRect::right() is the last pixel inside, hence the + 1.
    const QRect text = checkBoxText(*w.autoReadBox);
    const QRect interval = w.intervalBox->geometry();
    EXPECT_LE(text.left() + advance(*w.autoReadBox, caption.left(runStart)), interval.left());
    EXPECT_GE(text.left() + advance(*w.autoReadBox, caption.left(runEnd)), interval.right() + 1);
    EXPECT_LE(text.left() + advance(*w.autoReadBox, caption), text.right() + 1);

    // The device-ID selector lies over the end of its label.
    const int labelRoom =
        std::min(w.deviceIdLabel->contentsRect().width(), w.deviceId->x() - w.deviceIdLabel->x());
    EXPECT_FALSE(hasChinese(w.deviceIdLabel->text()));
    // The room is the smaller of the label's own width and the distance to the selector. With a
    // label 60 wide at x = 10 and the selector at x = 55, only 45 are left.
    EXPECT_LE(advance(*w.deviceIdLabel, w.deviceIdLabel->text()), labelRoom)
        << w.deviceIdLabel->text().toStdString();
    EXPECT_EQ(w.comLabel->text(), QStringLiteral("COM:"));

    const window::RegisterList& list = *w.registerList;
    const int headerMargin = list.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &list);
    for (int c = 0; c < list.columnCount(); ++c) {
        const QString header = list.horizontalHeaderItem(c)->text();
        SCOPED_TRACE(header.toStdString());
        EXPECT_FALSE(header.isEmpty());
        EXPECT_FALSE(hasChinese(header));
        // The header's margin is needed on both sides of the text, so it counts twice.
        EXPECT_LE(QFontMetrics(list.horizontalHeader()->font()).horizontalAdvance(header) + 2 * headerMargin,
                  list.columnWidth(c));
    }
    // Qt's item views keep this margin plus one pixel free on each side of a cell's text, so the
    // remark has the column's width less twice that.
    const int cellMargin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    const int remarkRoom = list.columnWidth(4) - 2 * cellMargin;
    for (int row = 0; row < list.rowCount(); ++row) {
        SCOPED_TRACE(row);
        // Row n of the list shows register n, so the row serves as the register number.
        EXPECT_EQ(list.shownText(row, 4).toStdString(), protocol::registerName(row).englishRemark);
    }
    // Every register's remark, not only the twelve the list shows now.
    for (int n = 0; n < protocol::kRegisterCount; ++n) {
        const std::string_view remark = protocol::registerName(n).englishRemark;
        // A string_view need not end in a null character, so its size is passed along.
        const QString text = QString::fromUtf8(remark.data(), qsizetype(remark.size()));
        EXPECT_LE(advance(list, text), remarkRoom) << text.toStdString();
    }
}

// The texts of the window's design, character for character.
void expectDesigned(const MainWindow& window) {
    const MainWindowWidgets& w = window.widgets();
    EXPECT_EQ(window.windowTitle(),
              QString::fromUtf8("[Vorlund]KVNT_A1高精度仪表Modbus协议上位机控制程序v1.0.0"));
    EXPECT_EQ(w.modeButton->text(), QString::fromUtf8("仪表模式切换"));
    EXPECT_EQ(w.readButton->text(), QString::fromUtf8("手动读取数据"));
    EXPECT_EQ(w.connectButton->text(), QString::fromUtf8("联机"));
    EXPECT_EQ(w.autoReadBox->text(), QString::fromUtf8("每隔     秒自动刷新数据"));
    EXPECT_EQ(w.deviceIdLabel->text(), QString::fromUtf8("设备ID:"));
    EXPECT_EQ(w.comLabel->text(), QStringLiteral("COM:"));
    const char* headers[] = {"10进制结果", "所对应数值", "16进制结果", "数据地址位", "数据备注项"};
    // The order of the headers above is the order of the columns, left to right.
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(w.registerList->horizontalHeaderItem(c)->text(), QString::fromUtf8(headers[c]));
    // Row n is compared with row n of the sample table, so the list must hold the sample rows in
    // their order and no more rows than the table has.
    for (int row = 0; row < w.registerList->rowCount(); ++row)
        EXPECT_EQ(w.registerList->shownText(row, 4),
                  QString::fromUtf8(window::testing::kSampleRows[std::size_t(row)][4]));
}

// The hidden catalogue boxes carry data, in every language.
void expectCatalogueBoxesUntouched(const MainWindow& window) {
    // Only the start of one box and the end of the other are compared; a translated catalogue
    // would already differ there.
    EXPECT_TRUE(window.widgets().remarksBox->toPlainText().startsWith(
        QString::fromUtf8("地址:0000H 本设备地址ID号//")));
    EXPECT_TRUE(window.widgets().unitsBox->text().endsWith(QString::fromUtf8("//次")));
}

TEST(EnglishWindow, EveryCaptionHeaderAndRemarkIsEnglishAndFits) {
    testing::MemoryStore store;
    Language language(store, QLocale(QStringLiteral("en_US")));
    // The language is set before the window is built, so its texts are in English from the start
    // and no switch has to be delivered.
    language.restore();
    MainWindow window;
    window::testing::fillSampleRows(*window.widgets().registerList);
    window.show();
    // The widths and positions measured below are those of the window as laid out on the screen,
    // so it has to be shown first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    expectEnglishAndUncut(window);
    expectCatalogueBoxesUntouched(window);
    // The link control sets the connect button's caption by its designed text; the button holds it in
    // the shown language.
    EXPECT_EQ(window.widgets().connectButton->text(), QStringLiteral("Connect"));
    window::setCaption(*window.widgets().connectButton, QString::fromUtf8(names::kDisconnectCaption));
    EXPECT_EQ(window.widgets().connectButton->text(), QStringLiteral("Disconnect"));
    // The fit is checked again because "Disconnect" needs more room than "Connect" in the same
    // button.
    expectEnglishAndUncut(window);

    // Not a check of pixels: a picture of the English window for a person to look at.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KVNT_SCREENSHOT_DIR)));
    // Puts the first caption back, so the picture shows the window as it is before a connection.
    window::setCaption(*window.widgets().connectButton, QString::fromUtf8(names::kConnectCaption));
    const QImage image = window.grab().toImage();
    // The image is measured in device pixels, so this size holds for a display scale of 1.
    EXPECT_EQ(image.size(), QSize(689, 313));
    EXPECT_TRUE(image.save(QStringLiteral(KVNT_SCREENSHOT_DIR "/window-en.png")));
}

TEST(DesignedWindow, UnderTheCLocaleEveryTextIsTheDesignedOne) {
    testing::MemoryStore store;
    Language language(store, QLocale::c());
    language.restore();
    MainWindow window;
    window::testing::fillSampleRows(*window.widgets().registerList);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    expectDesigned(window);
    expectCatalogueBoxesUntouched(window);
}

// Unlike the tests above, the window exists before the language changes, so every text has to be
// replaced in place, in both directions.
TEST(LanguageSwitch, RetranslatesEveryShownTextAtRunTime) {
    testing::MemoryStore store;
    Language language(store, QLocale::c());
    language.restore();
    MainWindow window;
    window::testing::fillSampleRows(*window.widgets().registerList);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    language.apply(LanguageChoice::English);
    deliverLanguageChange();
    expectEnglishAndUncut(window);
    expectCatalogueBoxesUntouched(window);
    // Rows that come after the switch are shown in English too.
    window::testing::fillSampleRows(*window.widgets().registerList);
    // Fills the list anew without another language event, so the remarks have to be put into
    // English as the rows come in.
    expectEnglishAndUncut(window);

    language.apply(LanguageChoice::Chinese);
    deliverLanguageChange();
    expectDesigned(window);
    // Two changes follow each other before any event is delivered. What counts is the language in
    // force when the window handles them, so English must leave no trace.
    language.apply(LanguageChoice::English);
    language.apply(LanguageChoice::System); // the C locale: the design
    deliverLanguageChange();
    expectDesigned(window);
    expectCatalogueBoxesUntouched(window);
}

TEST(LanguageSwitch, EndsWithTheDesignWhenTheLanguageGoes) {
    testing::MemoryStore store;
    // Declared outside the block so that the window outlives the Language object.
    MainWindow window;
    {
        Language language(store, QLocale(QStringLiteral("en_US")));
        language.restore();
        deliverLanguageChange();
        // The first 17 characters are the 16 that both titles share and the blank that only the
        // English one has next.
        EXPECT_EQ(window.windowTitle().left(17), QStringLiteral("[Vorlund]KVNT_A1 "));
    }
    // The end of the Language object takes its translation away, which the window also learns by a
    // posted event. Without this call it could still hold the English texts.
    deliverLanguageChange();
    expectDesigned(window);
}

} // namespace
} // namespace kvnt::tools
