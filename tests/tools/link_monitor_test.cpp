#include "tools/link_monitor.h"

#include <QAbstractItemModelTester>
#include <QBackingStore>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolTip>

#include <gtest/gtest.h>

#include "protocol/line_names.h"
#include "tests/fakes/memory_store.h"
#include "tests/tools/tools_test_support.h"
#include "tools/language.h"
#include "tools/line_texts.h"
#include "tools/tool_options.h"

namespace kvnt::tools {
namespace {

using namespace std::chrono_literals;
using protocol::testing::exceptionReply;
using protocol::testing::kSampleRegisters;
using protocol::testing::replyFor;
using protocol::testing::reseal;
using testing::Bytes;
using testing::LineStep;

// The read request for address 1 (a published frame: 01 03 00 00 00 23 04 13) and the write of 1500 to
// register 3 (01 06 00 03 05 DC 7B 03).
const Bytes kRead{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};
const Bytes kWrite{0x01, 0x06, 0x00, 0x03, 0x05, 0xDC, 0x7B, 0x03};

Bytes goodReply() {
    return replyFor(1, kSampleRegisters);
}
Bytes badCrcReply() {
    Bytes frame = goodReply();
    frame.back() ^= 0x5A;
    return frame;
}
Bytes cutReply() {
    Bytes frame = goodReply();
    frame.resize(40);
    return frame;
}
// Byte count 68 for 35 registers, with a good CRC: the frame ends two bytes early.
Bytes shortCountReply() {
    Bytes frame = goodReply();
    frame.erase(frame.begin() + 3, frame.begin() + 5);
    frame[2] = 68;
    reseal(frame);
    return frame;
}
Bytes otherFunctionReply() {
    Bytes frame = goodReply();
    frame[1] = 0x04;
    reseal(frame);
    return frame;
}

struct Monitored {
    explicit Monitored(protocol::LineSettings settings = {}) : watch(settings), options(store) {}
    kvnt::testing::MemoryStore store;
    control::LineWatch watch;
    ToolOptions options;
    LinkMonitor monitor{watch, options, store, nullptr};

    QString cell(int row, int column) {
        return monitor.frames().data(monitor.frames().index(row, column), Qt::DisplayRole).toString();
    }
    // The list, found by its design name as from outside; null when it is not there.
    QTableView* list() { return monitor.findChild<QTableView*>(QStringLiteral("frames")); }
    // The read request and this reply to it, cut and joined to the list.
    bool readAnsweredWith(const Bytes& reply) {
        const bool cut = testing::feed(watch, {{LineStep::Sent, kRead}, {LineStep::Received, reply}}, 2);
        monitor.frames().flush();
        return cut;
    }
};

TEST(LinkMonitorFrames, EachFrameSaysWhatItIs) {
    struct Case {
        const char* name;
        std::vector<LineStep> steps;
        protocol::EchoMode echo;
        // The last frame cut.
        const char* direction;
        const char* meaning;
        const char* traceNote; // what `kvnt --trace` puts in parentheses
        FrameLook look;
    };
    const Case cases[] = {
        {"read request",
         {{LineStep::Sent, kRead}},
         protocol::EchoMode::Off,
         "TX",
         "读取请求：地址 1，寄存器 0 至 34",
         "",
         FrameLook::Normal},
        {"good read reply",
         {{LineStep::Sent, kRead}, {LineStep::Received, goodReply()}},
         protocol::EchoMode::Off,
         "RX",
         "应答：35 个寄存器",
         "",
         FrameLook::Normal},
        {"write request",
         {{LineStep::Sent, kWrite}},
         protocol::EchoMode::Off,
         "TX",
         "写入请求：地址 1，寄存器 3 写入 1500",
         "",
         FrameLook::Normal},
        {"the write's echo",
         {{LineStep::Sent, kWrite}, {LineStep::Received, kWrite}},
         protocol::EchoMode::Off,
         "RX",
         "写入的应答（回送）：寄存器 3 = 1500",
         "",
         FrameLook::Normal},
        {"mode switch",
         {{LineStep::Sent, testing::textBytes("QRMZ")}},
         protocol::EchoMode::Off,
         "TX",
         "模式切换命令 \"QRMZ\"",
         "",
         FrameLook::Normal},
        {"bad CRC",
         {{LineStep::Sent, kRead}, {LineStep::Received, badCrcReply()}},
         protocol::EchoMode::Off,
         "RX",
         "损坏的应答：CRC 错误",
         "bad CRC",
         FrameLook::Bad},
        {"cut short",
         {{LineStep::Sent, kRead}, {LineStep::Received, cutReply()}},
         protocol::EchoMode::Off,
         "RX",
         "损坏的应答：不完整",
         "truncated",
         FrameLook::Bad},
        {"byte count two short",
         {{LineStep::Sent, kRead}, {LineStep::Received, shortCountReply()}},
         protocol::EchoMode::Off,
         "RX",
         "损坏的应答：字节数不符",
         "bad byte count",
         FrameLook::Bad},
        {"other function",
         {{LineStep::Sent, kRead}, {LineStep::Received, otherFunctionReply()}},
         protocol::EchoMode::Off,
         "RX",
         "损坏的应答：功能码不符",
         "other function",
         FrameLook::Bad},
        {"exception 02",
         {{LineStep::Sent, kRead}, {LineStep::Received, exceptionReply(1, 0x03, 0x02)}},
         protocol::EchoMode::Off,
         "RX",
         "异常应答：非法数据地址（代码 02）",
         "exception",
         FrameLook::Bad},
        {"adapter echo",
         {{LineStep::Sent, kRead}, {LineStep::Received, kRead}},
         protocol::EchoMode::On,
         "RX",
         "本机回显：请求被送回",
         "echo",
         FrameLook::Echo},
        {"another station's reply",
         {{LineStep::Sent, kRead}, {LineStep::Received, replyFor(2, kSampleRegisters)}},
         protocol::EchoMode::Off,
         "RX",
         "其他站的帧，已丢弃",
         "not for this request, dropped",
         FrameLook::Dropped},
        {"stray byte",
         {{LineStep::Received, {0xFF}}},
         protocol::EchoMode::Off,
         "RX",
         "杂散字节，已丢弃",
         "stray, dropped",
         FrameLook::Dropped},
        {"late reply",
         {{LineStep::Sent, kRead}, {LineStep::UntilUnanswered, {}}, {LineStep::Received, goodReply()}},
         protocol::EchoMode::Off,
         "RX",
         "迟到的应答，已丢弃",
         "late, dropped",
         FrameLook::Dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::LineSettings settings;
        settings.echo = c.echo;
        settings.timeout = 100ms;
        Monitored m(settings);
        const int frames = int(std::count_if(c.steps.begin(), c.steps.end(), [](const LineStep& s) {
            return s.direction != LineStep::UntilUnanswered;
        }));
        ASSERT_TRUE(testing::feed(m.watch, c.steps, frames));
        m.monitor.frames().flush();
        // Each unanswered request adds a row of its own.
        const int unanswered = int(c.steps.size()) - frames;
        ASSERT_EQ(m.monitor.frames().size(), frames + unanswered);
        const int last = frames + unanswered - 1;
        EXPECT_EQ(m.cell(last, FrameLogModel::DirectionColumn), c.direction);
        EXPECT_EQ(m.cell(last, FrameLogModel::MeaningColumn), QString::fromUtf8(c.meaning));
        EXPECT_EQ(frameLook(m.monitor.frames().at(last).kind), c.look);
        const Bytes& bytes = c.steps.back().bytes;
        EXPECT_EQ(m.cell(last, FrameLogModel::BytesColumn).toStdString(),
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
                      .toHex(' ')
                      .toUpper()
                      .toStdString());
        const std::string line = traceLine(m.monitor.frames().at(last));
        const std::string note = *c.traceNote ? std::string(" (") + c.traceNote + ")" : "";
        EXPECT_TRUE(line.size() > note.size() &&
                    line.compare(line.size() - note.size(), note.size(), note) == 0)
            << line;
        // Bad frames stand out.
        const QVariant background =
            m.monitor.frames().data(m.monitor.frames().index(last, 0), Qt::BackgroundRole);
        EXPECT_EQ(background.isValid(), c.look == FrameLook::Bad || c.look == FrameLook::Dropped);
    }
}

// The window names faults and exceptions in its language; in English the names are the line engine's,
// which the command line and the trace use.
TEST(LinkMonitorFrames, FaultAndExceptionNamesSpeakTheWindowsLanguage) {
    kvnt::testing::MemoryStore store;
    Language language(store, QLocale::c());
    std::vector<protocol::ReplyFault> faults;
    for (int f = int(protocol::ReplyFault::None); f <= int(protocol::ReplyFault::BadEcho); ++f)
        faults.push_back(protocol::ReplyFault(f));
    const auto utf8 = [](std::string_view text) {
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    };
    for (const LanguageChoice choice : {LanguageChoice::English, LanguageChoice::Chinese}) {
        language.apply(choice);
        const bool english = choice == LanguageChoice::English;
        SCOPED_TRACE(english ? "English" : "Chinese");
        for (const protocol::ReplyFault fault : faults) {
            const protocol::LineName name = protocol::faultNames(fault);
            EXPECT_EQ(faultName(fault), utf8(english ? name.english : name.chinese)) << int(fault);
            EXPECT_EQ(faultName(fault) == utf8(protocol::describe(fault)), english) << int(fault);
        }
        for (std::uint8_t code = 0; code <= 0x0C; ++code) {
            const protocol::LineName name = protocol::exceptionNames(code);
            EXPECT_EQ(exceptionName(code), utf8(english ? name.english : name.chinese)) << int(code);
            EXPECT_EQ(exceptionName(code) == utf8(protocol::exceptionName(code)), english) << int(code);
        }
    }
    language.apply(LanguageChoice::Chinese);
    // The code beside the name is upper-case hex in every tool, as kvnt prints it.
    EXPECT_EQ(exceptionCodeText(0x02), QStringLiteral("02"));
    EXPECT_EQ(exceptionCodeText(0x0A), QStringLiteral("0A"));
    EXPECT_EQ(exceptionCodeText(0xFF), QStringLiteral("FF"));
}

TEST(LinkMonitorFrames, SavedTextIsTheTraceFormat) {
    Monitored m;
    ASSERT_TRUE(testing::feed(m.watch,
                              {{LineStep::Sent, kRead},
                               {LineStep::Received, exceptionReply(1, 0x03, 0x02)},
                               {LineStep::Sent, testing::textBytes("QRMZ")}},
                              3));
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.txt");
    QString error;
    ASSERT_TRUE(m.monitor.saveTrace(path, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // As kvnt --trace writes them: time of day with milliseconds, direction, hex, note.
    const char* expected[] = {"TX 01 03 00 00 00 23 04 13", "RX 01 83 02 C0 F1 (exception)",
                              "TX 51 52 4D 5A"};
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[3], "");
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(stamp.match(lines[i]).hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(lines[i].mid(13).toStdString(), expected[i]);
    }

    // A folder that does not exist: the system's reason, and no file.
    EXPECT_FALSE(m.monitor.saveTrace(dir.filePath("missing/trace.txt"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(LinkMonitorFrames, TheListDrawsEachFramesTextAndABadOnesColour) {
    Monitored m;
    ASSERT_TRUE(m.readAnsweredWith(badCrcReply()));
    auto* view = m.list();
    ASSERT_NE(view, nullptr);
    view->resize(700, 200);
    const QImage image = view->viewport()->grab().toImage();
    // Dark pixels of text in a cell, and none but the cell's own colour past the end of a short one.
    const auto textIn = [&](int row, int column) {
        const QRect cell = view->visualRect(m.monitor.frames().index(row, column));
        int dark = 0;
        for (int x = cell.left(); x <= cell.right(); ++x)
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                if (qGray(image.pixel(x, y)) < 128) ++dark;
        return dark;
    };
    for (int column = 0; column < FrameLogModel::ColumnCount; ++column) {
        SCOPED_TRACE(column);
        EXPECT_GT(textIn(0, column), 5);
        EXPECT_GT(textIn(1, column), 5);
    }
    const QRect request = view->visualRect(m.monitor.frames().index(0, FrameLogModel::DirectionColumn));
    const QRect reply = view->visualRect(m.monitor.frames().index(1, FrameLogModel::DirectionColumn));
    EXPECT_EQ(image.pixelColor(reply.right() - 2, reply.center().y()), QColor(0xFF, 0xE0, 0xE0));
    EXPECT_NE(image.pixelColor(request.right() - 2, request.center().y()), QColor(0xFF, 0xE0, 0xE0));

    // A selected row has the selection's colour; a bad frame keeps its own.
    view->selectRow(0);
    const QImage selected = view->viewport()->grab().toImage();
    const QColor highlight = view->palette().color(QPalette::Inactive, QPalette::Highlight);
    EXPECT_EQ(selected.pixelColor(request.right() - 2, request.center().y()).rgb(), highlight.rgb());
    EXPECT_EQ(selected.pixelColor(reply.right() - 2, reply.center().y()), QColor(0xFF, 0xE0, 0xE0));
}

// The cells draw their texts their own way, from a copy laid out once and, for a long frame, only what the
// column can show: at every width they look as the view's own item delegate draws them, a text too long
// for its column ending in an ellipsis.
TEST(LinkMonitorFrames, ACellLooksAsAnyItemDoesAtEveryWidth) {
    Monitored m;
    ASSERT_TRUE(m.readAnsweredWith(exceptionReply(1, 0x03, 0x02)));
    ASSERT_TRUE(m.readAnsweredWith(goodReply()));
    auto* view = m.list();
    ASSERT_NE(view, nullptr);
    view->resize(1800, 200);
    QAbstractItemDelegate* own = view->itemDelegate();
    QStyledItemDelegate standard;
    const auto drawn = [&](QAbstractItemDelegate* delegate, const QModelIndex& index) {
        view->setItemDelegate(delegate);
        return view->viewport()->grab(view->visualRect(index)).toImage();
    };
    for (const int column : {int(FrameLogModel::BytesColumn), int(FrameLogModel::MeaningColumn)}) {
        for (const int row : {1, 3}) { // an exception, a reply of 35 registers
            const QModelIndex index = m.monitor.frames().index(row, column);
            for (const int width : {40, 97, 150, 330, 333, 600, 1700}) {
                SCOPED_TRACE(::testing::Message()
                             << "column " << column << ", row " << row << ", width " << width);
                view->setColumnWidth(column, width);
                EXPECT_EQ(drawn(own, index), drawn(&standard, index));
            }
        }
    }
    view->setItemDelegate(own);
}

// A pause leaves a marked row where it began and one where it ended, saying how many frames went by;
// both are in the saved trace too.
TEST(LinkMonitorFrames, PauseKeepsNewFramesOutLeavesAMarkAndClearEmptiesTheList) {
    Monitored m;
    ASSERT_TRUE(testing::feed(m.watch, {{LineStep::Sent, kRead}}, 1));
    QTest::mouseClick(m.monitor.findChild<QPushButton*>("pause"), Qt::LeftButton);
    EXPECT_TRUE(m.monitor.isPaused());
    ASSERT_TRUE(testing::feed(m.watch, {{LineStep::Received, goodReply()}}, 1));
    m.monitor.frames().flush();
    ASSERT_EQ(m.monitor.frames().size(), 2);
    EXPECT_EQ(m.monitor.frames().at(1).note, FrameEntry::Note::Paused);
    // Counting goes on while the list stands still.
    EXPECT_EQ(m.watch.counters().replies, 1);

    QTest::mouseClick(m.monitor.findChild<QPushButton*>("pause"), Qt::LeftButton);
    ASSERT_TRUE(testing::feed(m.watch, {{LineStep::Sent, kRead}}, 1));
    m.monitor.frames().flush();
    ASSERT_EQ(m.monitor.frames().size(), 4);
    EXPECT_EQ(m.cell(2, FrameLogModel::MeaningColumn), QStringLiteral("—— 继续：暂停期间 1 帧未记入 ——"));
    EXPECT_EQ(m.cell(2, FrameLogModel::DirectionColumn), QStringLiteral("—"));
    EXPECT_TRUE(m.monitor.frames().data(m.monitor.frames().index(1, 0), Qt::BackgroundRole).isValid());
    const QStringList trace = m.monitor.traceText(false).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(trace.size(), 4);
    EXPECT_EQ(trace[1].mid(13), QStringLiteral("-- paused: frames from here on are not listed"));
    EXPECT_EQ(trace[2].mid(13), QStringLiteral("-- resumed: 1 frames not listed while paused"));

    QTest::mouseClick(m.monitor.findChild<QPushButton*>("clear"), Qt::LeftButton);
    EXPECT_EQ(m.monitor.frames().size(), 0);
    EXPECT_EQ(m.monitor.traceText(false), "");
}

// Minimised, as closed, the monitor joins no frames: they wait, and join the list the moment it is back.
TEST(LinkMonitorFrames, AMinimisedMonitorJoinsTheFramesWhenItIsBack) {
    Monitored m;
    m.monitor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.monitor));
    ASSERT_TRUE(testing::feed(m.watch, {{LineStep::Sent, kRead}}, 1));
    m.monitor.showMinimized();
    ASSERT_TRUE(testing::feed(m.watch, {{LineStep::Received, goodReply()}}, 1));
    // Past the refresh period and its late run: nothing may come, so this waits out its bound.
    EXPECT_FALSE(QTest::qWaitFor([&m] { return m.monitor.frames().size() > 0; }, 2500));
    m.monitor.showNormal();
    ASSERT_EQ(m.monitor.frames().size(), 2);
    EXPECT_EQ(m.cell(0, FrameLogModel::DirectionColumn), QStringLiteral("TX"));
    EXPECT_EQ(m.cell(1, FrameLogModel::DirectionColumn), QStringLiteral("RX"));
    EXPECT_TRUE(m.monitor.statistics().startsWith(QStringLiteral("请求 1　正常应答 1")))
        << m.monitor.statistics().toStdString();
}

// Silence leaves no frame; the monitor gives the request that had no answer a row of its own.
TEST(LinkMonitorFrames, AnUnansweredRequestGetsARow) {
    Monitored m;
    ASSERT_TRUE(testing::feed(m.watch, {{LineStep::Sent, kRead}, {LineStep::UntilUnanswered, {}}}, 1));
    m.monitor.frames().flush();
    ASSERT_EQ(m.monitor.frames().size(), 2);
    EXPECT_EQ(m.monitor.frames().at(1).note, FrameEntry::Note::NoAnswer);
    EXPECT_TRUE(m.cell(1, FrameLogModel::MeaningColumn).startsWith(QStringLiteral("无应答")))
        << m.cell(1, FrameLogModel::MeaningColumn).toStdString();
    EXPECT_EQ(m.cell(1, FrameLogModel::BytesColumn), QStringLiteral("01 03 00 00 00 23 04 13"));
    EXPECT_TRUE(
        m.monitor.traceText(false).contains(QStringLiteral("-- no answer to 01 03 00 00 00 23 04 13")));
}

// Ctrl+C in the list copies the selected rows whole, as 复制 does; a cell cut short by its column shows
// its whole text as a tip, one shown whole shows none.
TEST(LinkMonitorFrames, CtrlCCopiesTheSelectedRowsAndACutCellTipsItsText) {
    Monitored m;
    m.monitor.resize(760, 480);
    m.monitor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.monitor));
    ASSERT_TRUE(m.readAnsweredWith(goodReply()));
    ASSERT_TRUE(m.readAnsweredWith(exceptionReply(1, 0x03, 0x02)));
    QTableView& list = *m.list();
    list.selectRow(1);
    list.selectionModel()->select(list.model()->index(3, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QApplication::clipboard()->clear();
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(copied[0].endsWith(QString::fromStdString(traceLine(m.monitor.frames().at(1))).mid(13)));
    EXPECT_TRUE(copied[1].contains(QStringLiteral("RX 01 83 02 C0 F1")));

    const auto tipAt = [&](int row, int column) {
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QRect cell = list.visualRect(list.model()->index(row, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(), list.viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list.viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // A reply's 75 bytes are far wider than their column; the time of day is not.
    EXPECT_EQ(tipAt(1, FrameLogModel::BytesColumn), m.cell(1, FrameLogModel::BytesColumn));
    EXPECT_EQ(tipAt(1, FrameLogModel::TimeColumn), QString());
}

FrameEntry numbered(int n) {
    FrameEntry entry;
    entry.bytes = {std::uint8_t(n >> 8), std::uint8_t(n & 0xFF)};
    return entry;
}

int numberOf(const FrameEntry& entry) {
    return entry.bytes[0] << 8 | entry.bytes[1];
}

TEST(FrameLog, KeepsTheLastTenThousandFrames) {
    const struct {
        const char* name;
        std::vector<int> batches; // frames appended before each flush
    } cases[] = {
        {"one batch past the cap", {10050}},
        {"filled, then one by one", {10000, 1, 1, 48}},
        {"many small batches", std::vector<int>(201, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameLogModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QTableView view;
        view.setModel(&model);
        int appended = 0;
        for (const int batch : c.batches) {
            for (int i = 0; i < batch; ++i) model.append(numbered(appended++));
            model.flush();
        }
        ASSERT_EQ(model.rowCount(), 10000);
        EXPECT_EQ(view.model()->rowCount(), 10000);
        EXPECT_EQ(numberOf(model.at(0)), appended - 10000);
        EXPECT_EQ(numberOf(model.at(9999)), appended - 1);
        for (int row = 1; row < 10000; ++row)
            if (numberOf(model.at(row)) != numberOf(model.at(row - 1)) + 1) FAIL() << "gap at row " << row;
    }
}

// The view scrolls what it shows when frames come in at its end and paints only the new rows: what it
// then shows must be what it would draw afresh, before and after the cap drops frames at the top.
TEST(LinkMonitorFrames, NewFramesScrollInAsIfTheListWereDrawnAnew) {
    Monitored m;
    m.monitor.resize(700, 400);
    m.monitor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.monitor));
    auto* view = m.list();
    ASSERT_NE(view, nullptr);
    FrameLogModel& frames = m.monitor.frames();
    int count = 0;
    const auto add = [&](int n) {
        for (int i = 0; i < n; ++i) frames.append(numbered(count++));
        frames.flush();
        QTest::qWait(30);
    };
    const auto shown = [&] {
        const auto* store = dynamic_cast<const QImage*>(m.monitor.backingStore()->paintDevice());
        const QRect area(view->viewport()->mapTo(&m.monitor, QPoint()), view->viewport()->size());
        return store ? store->copy(area).convertToFormat(QImage::Format_RGB32) : QImage();
    };
    const auto drawnAnew = [&] {
        return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    // The scroll bar beside it, once there is more than a page, as the window shows it and drawn afresh.
    QScrollBar* bar = view->verticalScrollBar();
    const auto barShown = [&] {
        const auto* store = dynamic_cast<const QImage*>(m.monitor.backingStore()->paintDevice());
        const QRect area(bar->mapTo(&m.monitor, QPoint()), bar->size());
        return store ? store->copy(area).convertToFormat(QImage::Format_RGB32) : QImage();
    };
    const auto barAnew = [&] { return bar->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    // Pixels that differ in colour (any alpha byte aside); -1 when the sizes differ.
    const auto differing = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return -1;
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (qRgb(qRed(a.pixel(x, y)), qGreen(a.pixel(x, y)), qBlue(a.pixel(x, y))) !=
                    qRgb(qRed(b.pixel(x, y)), qGreen(b.pixel(x, y)), qBlue(b.pixel(x, y))))
                    ++n;
        return n;
    };
    const auto lastRowShown = [&] {
        const QRect last = view->visualRect(frames.index(frames.rowCount() - 1, 0));
        return view->viewport()->rect().contains(last);
    };

    const struct {
        const char* name;
        int frames;
    } steps[] = {{"less than a page", 3},    {"past a page", 40},           {"one more", 1},
                 {"a few more", 5},          {"up to the cap", 10000 - 49}, {"one past the cap", 1},
                 {"a batch past the cap", 7}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        add(step.frames);
        ASSERT_EQ(frames.rowCount(), std::min(count, 10000));
        EXPECT_TRUE(lastRowShown());
        EXPECT_EQ(differing(shown(), drawnAnew()), 0);
        if (bar->isVisible()) {
            EXPECT_EQ(differing(barShown(), barAnew()), 0);
        }
    }

    // Scrolled back to read older frames: new ones do not pull the view away.
    frames.clear();
    count = 0;
    add(60);
    bar->setValue(bar->maximum() - 10);
    const int top = view->rowAt(0);
    add(4);
    EXPECT_EQ(view->rowAt(0), top);
    EXPECT_FALSE(lastRowShown());
    EXPECT_EQ(differing(shown(), drawnAnew()), 0);
    EXPECT_EQ(differing(barShown(), barAnew()), 0);
}

TEST(LinkMonitorOptions, RetryAndSkipEchoAreOffUntilTickedAndSaved) {
    kvnt::testing::MemoryStore store;
    control::LineWatch watch;
    {
        ToolOptions options(store);
        LinkMonitor monitor(watch, options, store, nullptr);
        EXPECT_FALSE(options.retryEnabled());
        EXPECT_FALSE(options.skipOwnEcho());
        auto* retry = monitor.findChild<QCheckBox*>("retryWhenNoReply");
        auto* skip = monitor.findChild<QCheckBox*>("skipOwnEcho");
        ASSERT_NE(retry, nullptr);
        ASSERT_NE(skip, nullptr);
        EXPECT_EQ(retry->text(), QString::fromUtf8("无应答时重试"));
        EXPECT_EQ(skip->text(), QString::fromUtf8("跳过本机回显"));
        EXPECT_FALSE(retry->isChecked());
        EXPECT_FALSE(skip->isChecked());
        monitor.show();
        QSignalSpy retryChanged(&options, &ToolOptions::retryChanged);
        QTest::mouseClick(retry, Qt::LeftButton);
        EXPECT_TRUE(options.retryEnabled());
        ASSERT_EQ(retryChanged.count(), 1);
        EXPECT_TRUE(retryChanged[0][0].toBool());
        EXPECT_EQ(store.text(ToolOptions::kRetryKey), "1");
        EXPECT_FALSE(store.contains(ToolOptions::kSkipOwnEchoKey));
    }
    ToolOptions again(store);
    EXPECT_TRUE(again.retryEnabled());
    EXPECT_FALSE(again.skipOwnEcho());
    again.setSkipOwnEcho(true);
    EXPECT_EQ(store.text(ToolOptions::kSkipOwnEchoKey), "1");
}

// The frame gap is saved as whole milliseconds; what no program wrote gives the line's default.
TEST(LinkMonitorOptions, FrameGapIsReadBackHeldToItsRangeAndSetFromTheMonitor) {
    struct Case {
        const char* saved;
        int ms;
    };
    const Case cases[] = {
        {"", 0},                        // never set: the default
        {"100", 100},                   //
        {"abc", 0},                     // no number
        {"12ms", 0},                    // a unit after it: not what the program writes
        {"-5", 0},                      // below the range
        {"5000", 1000},                 // above it
        {"99999999999999999999", 1000}, // past any integer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        kvnt::testing::MemoryStore store;
        if (*c.saved) store.setText(ToolOptions::kFrameGapKey, c.saved);
        EXPECT_EQ(ToolOptions(store).frameGap(), std::chrono::milliseconds(c.ms));
    }

    kvnt::testing::MemoryStore store;
    control::LineWatch watch;
    ToolOptions options(store);
    LinkMonitor monitor(watch, options, store, nullptr);
    auto* gap = monitor.findChild<QSpinBox*>("frameGap");
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->value(), 0);
    gap->setValue(120);
    EXPECT_EQ(options.frameGap(), std::chrono::milliseconds(120));
    EXPECT_EQ(store.text(ToolOptions::kFrameGapKey), "120");
    options.setFrameGap(std::chrono::milliseconds(4000));
    EXPECT_EQ(gap->value(), 1000);
}

TEST(LinkMonitorWindow, OpensAgainAtItsLastPlaceAndSize) {
    kvnt::testing::MemoryStore store;
    control::LineWatch watch;
    ToolOptions options(store);
    const QRect place(120, 140, 700, 420);
    {
        LinkMonitor monitor(watch, options, store, nullptr);
        monitor.openTool();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
        EXPECT_FALSE(monitor.isModal());
        monitor.setGeometry(place);
        monitor.close();
    }
    ASSERT_TRUE(store.contains("Tools/LinkMonitor/geometry"));
    LinkMonitor monitor(watch, options, store, nullptr);
    monitor.openTool();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
    EXPECT_EQ(monitor.geometry(), place);
}

// The statistics are drawn as plain text until the pointer comes onto them; there they can be selected
// with the mouse, and both ways they look the same.
TEST(LinkMonitorStatistics, SelectableUnderThePointerAndReadTheSameEitherWay) {
    Monitored m;
    ASSERT_TRUE(m.readAnsweredWith(goodReply()));
    m.monitor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.monitor));
    auto* label = m.monitor.findChild<QLabel*>(QStringLiteral("statistics"));
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m.monitor.statistics().contains(QString::fromUtf8("请求 1")); }));
    const QString plain = label->text();
    const Qt::TextFormat format = label->textFormat();
    const QSize size = label->sizeHint();

    // The pointer makes the text selectable and changes nothing a reader gets or the layout uses.
    QTest::mouseMove(label, QPoint(2, 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->underMouse(); }));
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(label->text(), plain);
    EXPECT_EQ(label->textFormat(), format);
    EXPECT_EQ(label->sizeHint(), size);
    // Corner to corner, wherever the font puts the lines.
    const QPoint end(label->width() - 2, label->height() - 2);
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseMove(label, end);
    QTest::mouseRelease(label, Qt::LeftButton, {}, end);
    EXPECT_TRUE(label->hasSelectedText());
    QString selected = label->selectedText();
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    EXPECT_EQ(selected, m.monitor.statistics());
}

TEST(LinkMonitorStatistics, ResetCountsFromNothing) {
    Monitored m;
    ASSERT_TRUE(m.readAnsweredWith(badCrcReply()));
    m.monitor.show();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m.monitor.statistics().contains(QString::fromUtf8("CRC 错误 1")); }));
    EXPECT_TRUE(m.monitor.statistics().contains(QString::fromUtf8("请求 1")));
    QTest::mouseClick(m.monitor.findChild<QPushButton*>("resetStatistics"), Qt::LeftButton);
    EXPECT_EQ(m.watch.counters().requests, 0);
    EXPECT_EQ(m.watch.counters().damagedTotal(), 0);
    EXPECT_TRUE(m.monitor.statistics().contains(QString::fromUtf8("请求 0")));
    EXPECT_FALSE(m.monitor.statistics().contains(QString::fromUtf8("CRC 错误")));
}

} // namespace
} // namespace kvnt::tools
