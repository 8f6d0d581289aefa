// Every tool's texts in English and as designed: the whole program on a fake line, with the language the
// user saved or the system's.
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "tests/tools/hover.h"
#include "tests/tools/program_harness.h"
#include "tools/backup_dialog.h"
#include "tools/battery_view.h"
#include "tools/language.h"
#include "tools/link_monitor.h"
#include "tools/meter_finder.h"
#include "tools/port_dialog.h"
#include "tools/settings_form.h"
#include "tools/tools_menu.h"
#include "tools/trend_plot.h"
#include "window/link_indicator.h"

namespace kvnt::tools {
namespace {

using testing::ProgramHarness;

// Han characters and the CJK punctuation the source texts use (，：（） and the ideographic space).
const QRegularExpression kCjk(QStringLiteral("[\\x{3000}-\\x{303F}\\x{3400}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));

// Only direct children are searched, so a button inside a nested widget is not listed. The texts
// come in child order, and parts() compares them as an ordered list.
QStringList buttonTexts(const QWidget& widget) {
    QStringList texts;
    for (const QAbstractButton* button : widget.findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        texts << button->text();
    return texts;
}

// Reads the header item column by column, in the tree's own column order and not in an order the
// user may have dragged the sections to.
QStringList headerTexts(const QTreeWidget& tree) {
    QStringList texts;
    for (int c = 0; c < tree.columnCount(); ++c) texts << tree.headerItem()->text(c);
    return texts;
}

// The menu's entries in order, the language submenu's title among them; the language names stay in
// their own language and are left out.
QStringList menuTexts(ToolsMenu& menu) {
    QStringList texts;
    // A submenu is present in its parent as an ordinary action, which is how the language
    // submenu's title gets into the list.
    for (const QAction* action : menu.menu().actions())
        if (!action->isSeparator()) texts << action->text();
    // Appended last by hand, since the loop does not go into submenus; that is why the designed
    // list of the context menu ends with this text.
    texts << menu.languageAction(LanguageChoice::System).text();
    return texts;
}

// Finds the widget that holds the rows through the value label of "voltage", which therefore has
// to exist. Labels there that carry a "role" property are passed over, and what remains are the
// row names.
QStringList batteryRowNames(const BatteryView& view) {
    QStringList texts;
    const QWidget* values = view.valueLabel(QStringLiteral("voltage"))->parentWidget();
    for (const QLabel* label : values->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!label->property("role").isValid()) texts << label->text();
    return texts;
}

// The counters' lines before the one with the time they count from.
QStringList statisticsLines(const LinkMonitor& monitor) {
    QStringList lines = monitor.statistics().split(QLatin1Char('\n'));
    // The time differs from run to run, so that line cannot be compared with a fixed text.
    // Splitting gives at least one element even for an empty string, so there is a line to remove.
    lines.removeLast();
    return lines;
}

// Asks the model and not the view, so a hidden or moved section makes no difference to the result.
QStringList frameHeaders(LinkMonitor& monitor) {
    QStringList texts;
    const QAbstractItemModel& model = *monitor.frameView().model();
    for (int c = 0; c < model.columnCount(); ++c) texts << model.headerData(c, Qt::Horizontal).toString();
    return texts;
}

// One group of texts that belong together. The function is a plain pointer, so the lambdas in
// parts() cannot capture anything; they read the texts from the Tools they are given, at each
// call. The designed strings are UTF-8, in the order in which the function returns the texts.
struct Part {
    const char* name;
    QStringList (*texts)(Tools&);
    std::vector<const char*> designed;
};

const std::vector<Part>& parts() {
    // Built at the first call and shared by both expect functions. A text added to a tool has to
    // be added here at its place: expectEnglish compares the number of texts, expectDesigned the
    // texts and their order.
    static const std::vector<Part> kParts = {
        {"context menu",
         [](Tools& t) { return menuTexts(t.menu()); },
         {"链路监视", "记录 CSV…", "趋势图", "电池概览", "设备设置", "备份/恢复", "端口…", "查找设备…",
          "语言 (Language)", "跟随系统"}},
        {"link monitor buttons",
         [](Tools& t) { return buttonTexts(t.monitor()); },
         {"重置统计", "无应答时重试", "跳过本机回显", "暂停", "清除", "复制", "保存…"}},
        {"link monitor statistics",
         [](Tools& t) { return statisticsLines(t.monitor()); },
         {"请求 0　正常应答 0　异常应答 0　无应答 0", "损坏应答 0　迟到 0　杂散 0　回显 0　重试 0",
          "响应时间：还没有应答"}},
        {"frame columns",
         [](Tools& t) { return frameHeaders(t.monitor()); },
         {"时间", "方向", "字节", "说明"}},
        {"battery view rows",
         [](Tools& t) { return batteryRowNames(t.batteryView()); },
         {"电压", "电流", "功率", "温度", "剩余容量", "已耗电能", "循环次数", "第二路电压", "剩余时间"}},
        {"settings form headers",
         [](Tools& t) { return headerTexts(*t.settingsForm().registerTree()); },
         {"地址", "说明", "数值", "单位", "写入上限", "原始值"}},
        {"settings form groups",
         [](Tools& t) {
             QStringList texts;
             const QTreeWidget& tree = *t.settingsForm().registerTree();
             // The tree's top-level items are the groups and the registers are their children, so
             // only the group titles in column 0 are read.
             for (int g = 0; g < tree.topLevelItemCount(); ++g) texts << tree.topLevelItem(g)->text(0);
             return texts;
         },
         {"标识", "测量值", "报警限值", "时间与显示", "校准", "状态"}},
        {"backup dialog",
         [](Tools& t) { return buttonTexts(t.backupDialog()) + headerTexts(*t.backupDialog().planTable()); },
         {"备份到文件…", "从文件恢复…", "写入更改", "也写入文件中的校准值（寄存器 23、33）", "寄存器",
          "当前值", "文件中的值", "处理", "说明"}},
        {"tool windows' titles",
         [](Tools& t) {
             // The order of the titles is that of the designed list below and has to change
             // together with it.
             return QStringList{t.monitor().windowTitle(), t.trendPlot().windowTitle(),
                                t.batteryView().windowTitle(), t.settingsForm().windowTitle(),
                                t.backupDialog().windowTitle()};
         },
         {"链路监视", "趋势图", "电池概览", "设备设置", "备份/恢复"}},
    };
    return kParts;
}

// Does not compare the English wording. It checks that there are as many texts as designed, that
// none is blank and that none holds a character of kCjk, so a text left untranslated is found
// without a second list to maintain.
void expectEnglish(Tools& tools) {
    for (const Part& part : parts()) {
        SCOPED_TRACE(part.name);
        const QStringList texts = part.texts(tools);
        // The number comes first because an empty list would pass the loop below without a single
        // check.
        EXPECT_EQ(texts.size(), qsizetype(part.designed.size())) << texts.join(u'|').toStdString();
        for (const QString& text : texts) {
            EXPECT_FALSE(text.trimmed().isEmpty());
            EXPECT_FALSE(text.contains(kCjk)) << text.toStdString();
        }
    }
    // The remarks come from the register catalogue's English.
    const QTreeWidget& tree = *tools.settingsForm().registerTree();
    // Item 1 is the second group, the measured values, and column 1 holds the remark; the first
    // register of that group stands for the rest.
    EXPECT_EQ(tree.topLevelItem(1)->child(0)->text(1).contains(kCjk), false);
    const QString tip =
        testing::hoverTip(*tools.monitor().parentWidget()->findChild<window::LinkIndicator*>());
    // An empty tip has no Chinese in it either, so the next check alone would not notice a missing
    // one.
    EXPECT_FALSE(tip.isEmpty());
    EXPECT_FALSE(tip.contains(kCjk)) << tip.toStdString();
}

// Compares word for word and in order. It holds only for a program that has had no traffic and is
// not connected: the designed counters are all 0 and the indicator's tip begins with the text for
// "not connected".
void expectDesigned(Tools& tools) {
    for (const Part& part : parts()) {
        SCOPED_TRACE(part.name);
        QStringList designed;
        for (const char* text : part.designed) designed << QString::fromUtf8(text);
        EXPECT_EQ(part.texts(tools), designed);
    }
    EXPECT_TRUE(testing::hoverTip(*tools.monitor().parentWidget()->findChild<window::LinkIndicator*>())
                    .startsWith(QString::fromUtf8("未联机：")));
}

// In the program the menu and the monitor stand before the saved language is known.
TEST(ToolTexts, FollowTheLanguageTheProgramStartsIn) {
    // A null "saved" means that no language was stored before the start.
    struct Case {
        const char* system;
        const char* saved;
        bool english;
    };
    // The saved language wins over the system's in both directions: "C" with "en" gives English,
    // "en_GB" with "zh" gives the designed texts. With nothing saved, "en_US" gives English and
    // "C" does not.
    const Case cases[] = {
        {"en_US", nullptr, true},
        {"C", "en", true},
        {"C", nullptr, false},
        {"en_GB", "zh", false},
    };
    for (const Case& c : cases) {
        // The null pointer has to be replaced before it is added, since a std::string cannot be
        // built from one.
        SCOPED_TRACE(std::string(c.system) + " saved " + (c.saved ? c.saved : "(none)"));
        ProgramHarness h(QLocale(QString::fromLatin1(c.system)), c.saved);
        ASSERT_NE(h.tools, nullptr);
        // Qt posts the language change to the top-level windows instead of sending it at once. No
        // event loop runs here, so the pending events are delivered by hand before the texts are
        // read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        if (c.english)
            expectEnglish(*h.tools);
        else
            expectDesigned(*h.tools);
    }
}

TEST(ToolTexts, ChangeWithTheLanguageAlsoWhatIsShownAlready) {
    ProgramHarness h(QLocale::c());
    ASSERT_NE(h.tools, nullptr);
    Tools& tools = *h.tools;
    // Shown while the reply comes in: these are what must change language in place.
    tools.openMonitor();
    tools.batteryView().open();
    h.connect();
    ASSERT_TRUE(h.read());
    const QAbstractItemModel& frames = *tools.monitor().frameView().model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.rowCount() >= 2; }, 3000));
    // Both lambdas fetch the text anew at each call, so the same row and the same label can be
    // compared before and after a switch.
    const auto meaning = [&] { return frames.index(0, FrameLogModel::MeaningColumn).data().toString(); };
    const auto current = [&] { return tools.batteryView().valueLabel(QStringLiteral("current"))->text(); };
    // Proves that the texts start out in Chinese; otherwise the checks after the switch could pass
    // without anything having changed.
    EXPECT_TRUE(meaning().startsWith(QString::fromUtf8("读取请求"))) << meaning().toStdString();
    EXPECT_TRUE(current().endsWith(QString::fromUtf8("（放电）"))) << current().toStdString();

    // Applying the language and delivering the posted events belong together; without the second
    // step the windows would still show the old texts.
    tools.language().apply(LanguageChoice::English);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    expectEnglish(tools);
    EXPECT_FALSE(meaning().contains(kCjk)) << meaning().toStdString();
    EXPECT_FALSE(current().contains(kCjk)) << current().toStdString();
    EXPECT_FALSE(statisticsLines(tools.monitor()).join(u' ').contains(kCjk));

    tools.language().apply(LanguageChoice::Chinese);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    // expectDesigned cannot be used here, because it expects idle counters and the tip of a closed
    // line. The row logged before both switches has to read as it did at first.
    EXPECT_TRUE(meaning().startsWith(QString::fromUtf8("读取请求")));
    EXPECT_TRUE(current().endsWith(QString::fromUtf8("（放电）")));
    // The request sent before the switches is still counted, so a change of language does not
    // reset the statistics.
    EXPECT_TRUE(statisticsLines(tools.monitor()).first().startsWith(QString::fromUtf8("请求 1")));
}

// What a screen reader gets from a window and everything shown in it: each node's name, description and
// value, and each widget's tool tip, with where it was found.
void readAloud(QAccessibleInterface* node, const QString& path, QStringList& heard, int depth = 0) {
    // A hidden node is left out with everything below it. Depth 0 to 40 is visited, which bounds
    // the recursion; a null child ends here too, so the loop below need not check.
    if (!node || !node->isValid() || node->state().invisible || depth > 40) return;
    const QString here = path + QLatin1Char('/') + node->text(QAccessible::Name);
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
        if (const QString text = node->text(kind); !text.isEmpty())
            heard << here + QStringLiteral(": ") + text;
    // Cells and other nodes without a widget of their own give a null pointer here and have no
    // tool tip to read.
    if (const QWidget* widget = qobject_cast<const QWidget*>(node->object());
        widget && !widget->toolTip().isEmpty())
        heard << here + QStringLiteral(" tip: ") + widget->toolTip();
    for (int i = 0; i < node->childCount(); ++i) readAloud(node->child(i), here, heard, depth + 1);
}

QStringList heardInChinese(const std::vector<QWidget*>& windows) {
    QStringList chinese;
    for (QWidget* window : windows) {
        QStringList heard;
        readAloud(QAccessible::queryAccessibleInterface(window), window->objectName(), heard);
        // A window that was not shown yields nothing and would count as free of Chinese. More than
        // two entries have to be heard, so the windows must be open before this is called.
        EXPECT_GT(heard.size(), 2) << window->objectName().toStdString();
        for (const QString& text : heard)
            if (text.contains(kCjk)) chinese << text;
    }
    return chinese;
}

// Every tool open, each with a status line of its own standing, as a user would have them.
std::vector<QWidget*> openEverything(ProgramHarness& h) {
    Tools& tools = *h.tools;
    tools.meterFinder().show();
    tools.meterFinder().start(); // the port is not open yet: a status line says so
    h.connect();
    // EXPECT and not ASSERT, because a function that returns a value cannot use gtest's ASSERT
    // macros.
    EXPECT_TRUE(h.read());
    tools.openMonitor();
    tools.trendPlot().show();
    tools.batteryView().open();
    tools.settingsForm().show();
    tools.settingsForm().readAll();
    // The ellipsis stands in the status line while the read is running. Waiting for it to go works
    // in either language, where waiting for a finished text would not.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tools.settingsForm().statusLabel()->text().contains(u'…'); }));
    // Fixed answers take the place of file dialogs. The second names a file that does not exist,
    // so the click on restore leaves a problem in the dialog's status line.
    tools.backupDialog().setFileChoosers([] { return QString(); },
                                         [] { return QStringLiteral("/nonexistent/settings.json"); });
    tools.backupDialog().open();
    QTest::mouseClick(tools.backupDialog().restoreButton(), Qt::LeftButton);
    tools.portDialog().openFor(1);
    // readAloud's paths begin with the object name, so a window without one is called "window" to
    // keep failures readable. A name that is already set is kept.
    for (QWidget* window :
         std::initializer_list<QWidget*>{&h.window(), &tools.monitor(), &tools.portDialog()})
        window->setObjectName(window->objectName().isEmpty() ? QStringLiteral("window")
                                                             : window->objectName());
    return {&h.window(),           &tools.monitor(),      &tools.trendPlot(),  &tools.batteryView(),
            &tools.settingsForm(), &tools.backupDialog(), &tools.portDialog(), &tools.meterFinder()};
}

// The order matters to the callers: the switch test takes the first line as the meter finder's.
QStringList statusLines(Tools& tools) {
    return {tools.meterFinder().statusLabel()->text(), tools.settingsForm().statusLabel()->text(),
            tools.backupDialog().statusLabel()->text(), tools.portDialog().problemLabel()->text()};
}

TEST(ToolTexts, AScreenReaderHearsEveryWindowInEnglish) {
    ProgramHarness h(QLocale(QStringLiteral("en_US")));
    ASSERT_NE(h.tools, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    const std::vector<QWidget*> windows = openEverything(h);
    // Compared with an empty list instead of testing for emptiness, so that a failure prints each
    // text found and its path.
    EXPECT_EQ(heardInChinese(windows), QStringList());
    for (const QString& line : statusLines(*h.tools)) EXPECT_FALSE(line.isEmpty());
    // The selectors and the interval box say what they hold, not only their number: by their label
    // (the way a reader on Linux asks) and by their own name.
    const window::MainWindowWidgets& w = h.window().widgets();
    // Gives the names of the nodes that are related to the widget as its label. Comparing with a
    // list of one also shows that no second label is attached.
    const auto labelOf = [](QWidget* widget) {
        QStringList labels;
        for (const auto& [label, relation] :
             QAccessible::queryAccessibleInterface(widget)->relations(QAccessible::Label))
            labels << label->text(QAccessible::Name);
        return labels;
    };
    EXPECT_EQ(labelOf(w.portSelector), QStringList{QStringLiteral("COM:")});
    EXPECT_EQ(labelOf(w.deviceId), QStringList{QStringLiteral("Addr:")});
    EXPECT_EQ(w.portSelector->accessibleName(), QStringLiteral("COM port"));
    EXPECT_EQ(w.deviceId->accessibleName(), QStringLiteral("Device address"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w.intervalBox)->text(QAccessible::Name),
              QStringLiteral("Seconds between automatic reads"));
}

TEST(ToolTexts, ASwitchWithEveryToolOpenChangesEveryTextAndStatusLine) {
    ProgramHarness h(QLocale::c());
    ASSERT_NE(h.tools, nullptr);
    const std::vector<QWidget*> windows = openEverything(h);
    Tools& tools = *h.tools;
    // Kept to be compared whole after the way to English and back.
    const QStringList designed = statusLines(tools);
    EXPECT_EQ(designed.first(), QString::fromUtf8("串口没有打开：先点击“联机”，再查找。"));
    EXPECT_EQ(tools.portDialog().windowTitle(), QString::fromUtf8("端口"));
    EXPECT_EQ(tools.meterFinder().windowTitle(), QString::fromUtf8("查找设备"));
    // The walk hears the designed texts: the buttons, the check box, the remarks in the list.
    const QString heard = heardInChinese(windows).join(u'\n');
    // Shows that the walk does find Chinese where it stands; without this, the empty result after
    // the switch would prove nothing.
    for (const char* text :
         {"断开", "手动读取数据", "仪表模式切换", "每隔     秒自动刷新数据", "本设备地址ID号"})
        EXPECT_TRUE(heard.contains(QString::fromUtf8(text))) << text;

    tools.language().apply(LanguageChoice::English);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    // The window pointers were taken before the switch, so the tools have to change their texts in
    // place and not build new windows.
    EXPECT_EQ(heardInChinese(windows), QStringList());
    for (const QString& line : statusLines(tools)) {
        EXPECT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.contains(kCjk)) << line.toStdString();
    }
    EXPECT_EQ(h.window().widgets().connectButton->text(), QStringLiteral("Disconnect"));

    tools.language().apply(LanguageChoice::Chinese);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    // Each status line has to return exactly as it was, though what caused it happened before both
    // switches.
    EXPECT_EQ(statusLines(tools), designed);
    EXPECT_EQ(h.window().widgets().connectButton->text(), QString::fromUtf8("断开"));
    EXPECT_EQ(tools.portDialog().windowTitle(), QString::fromUtf8("端口"));
}

} // namespace
} // namespace kvnt::tools
