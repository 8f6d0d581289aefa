#pragma once

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kvnt::window {

class LinkIndicator;
class RegisterList;

struct MainWindowWidgets {
    QPushButton* modeButton = nullptr;      // 串口模式切换
    QLineEdit* maxLimitsBox = nullptr;      // 修改最大限制, hidden
    QLineEdit* unitsBox = nullptr;          // 数值对应单位, hidden
    QLineEdit* decimalsBox = nullptr;       // 小数位预设值, hidden
    QPlainTextEdit* remarksBox = nullptr;   // 数据备注说明, hidden
    QPushButton* readButton = nullptr;      // 读取数据
    QLineEdit* rxBufferBox = nullptr;       // 临时转换框, hidden
    QLineEdit* intervalBox = nullptr;       // 隔几秒
    QCheckBox* autoReadBox = nullptr;       // 自动读取选择框
    QComboBox* baudRate = nullptr;          // 波特率, hidden
    RegisterList* registerList = nullptr;   // 超级列表框1
    QComboBox* deviceId = nullptr;          // 设备ID
    QLabel* deviceIdLabel = nullptr;        // 标签2
    LinkIndicator* linkIndicator = nullptr; // 外形框1
    QLabel* comLabel = nullptr;             // 标签7
    QComboBox* portSelector = nullptr;      // 串口号
    QPushButton* connectButton = nullptr;   // 联机按钮
};

// The one window, built from the design table: a fixed client area of 689 x 313, centred by its frame on
// the primary screen. It holds no behaviour of its own.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    const MainWindowWidgets& widgets() const { return m_widgets; }

    // Centres the frame on the primary screen; call once the window has its frame (after show()).
    void centreOnScreen();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    MainWindowWidgets m_widgets;
    std::vector<std::pair<QLabel*, QString>> m_labels; // with their designed texts
};

// The designed captions are the source texts of this translation context; with no translation installed
// every text is the design's.
inline constexpr const char* kCaptionContext = "kvnt::window::MainWindow";
QString translatedCaption(const QString& designed);
// A button's or the check box's caption: its text is the translation of `designed` (the design's own text
// when none is installed), and it follows a language change. The link state, not this text, decides
// what a click does.
void setCaption(QAbstractButton& button, const QString& designed);
QString designedCaption(const QAbstractButton& button);
// What the check box draws: its text with the run of blanks widened to make room for the interval box;
// a button draws its text.
QString shownCaption(const QAbstractButton& button);

// The position setter of a drop-down list: past the last item selects the last, below -1 selects none.
void setComboPosition(QComboBox& combo, int position);

} // namespace kvnt::window
