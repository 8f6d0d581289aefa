#pragma once

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "protocol/exchange.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace kvnt::control {
class LineClient;
class LinkControl;
} // namespace kvnt::control

namespace kvnt::tools {

class LiveLabel;

// 查找设备…: asks every device address the selector offers (0 to 50) for its voltage through the window's
// line client, one at a time with a short timeout and no retry, and lists those that answer. One chosen
// becomes the selector's address. It runs only while the link is open and no read waits for its answer.
class MeterFinder : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFirstAddress = 0;
    static constexpr int kLastAddress = 50;
    // For a reply's first byte. The engine keeps the line quiet as long again after a silent address (a
    // late answer must not pass for the next one's), so each silent address costs twice this: 51 of
    // them fit in 6 s at 9600 baud, and a meter still has 50 ms to begin its answer.
    static constexpr std::chrono::milliseconds kTimeout{50};

    struct Found {
        int address = 0;
        QString what;                    // "12.34 V", or the exception it answered with
        protocol::ExchangeResult answer; // what \c what is made from, again after a language change
    };

    MeterFinder(control::LineClient& client, control::LinkControl& link, QWidget* parent = nullptr);

    bool scanning() const { return m_next.has_value(); }
    const std::vector<Found>& found() const { return m_found; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* useButton() const { return m_use; }
    QTreeWidget* foundList() const { return m_list; }
    QLabel* statusLabel() const;

public slots:
    // Shows the dialog raised and starts a scan.
    void open();
    // False, with the reason in the status line, when the link cannot be used now.
    bool start();
    void cancel();
    void useSelected();

signals:
    // The user chose the meter at `address`.
    void chosen(int address);
    void scanEnded();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void askNext();
    void onFinished(const protocol::ExchangeResult& result);
    void onLineFailed();
    void finish(std::function<QString()> status);

    control::LineClient& m_client;
    control::LinkControl& m_link;
    std::optional<int> m_next; // the address asked now, while scanning
    std::vector<std::uint8_t> m_asked;
    protocol::LineSettings m_saved; // the client's settings before the scan
    std::vector<Found> m_found;

    QProgressBar* m_progress;
    QPushButton* m_start;
    QPushButton* m_cancel;
    QPushButton* m_use;
    QTreeWidget* m_list;
    LiveLabel* m_status;
};

} // namespace kvnt::tools
