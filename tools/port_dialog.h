#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "control/io/port_failure.h"
#include "control/io/port_info.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kvnt::io {
class SettingsStore;
}

namespace kvnt::tools {

// 端口…: which device each COM n stands for and whether it can be opened, and the serial devices the
// system has now, with their makers and stable by-id names, kept current while the dialog is shown.
// Choosing a device for COM n writes the store's Ports/COMn, by its by-id name where it has one so the
// choice survives replugging into another socket.
class PortDialog : public QWidget {
    Q_OBJECT
public:
    enum ComColumn { ComNumberColumn, ComDeviceColumn, ComStateColumn, ComColumnCount };
    enum PortColumn { PathColumn, ByIdColumn, DescriptionColumn, MakerColumn, SerialColumn, PortColumnCount };
    static constexpr int kComPorts = 20;
    static constexpr std::chrono::milliseconds kPollInterval{1000};

    PortDialog(io::PortSource& source, io::SettingsStore& store, QWidget* parent = nullptr);

    QTableWidget* comTable() const { return m_coms; }
    QTableWidget* portTable() const { return m_ports; }
    QPushButton* assignButton() const { return m_assign; }
    QPushButton* defaultButton() const { return m_default; }
    QLabel* problemLabel() const { return m_problem; }
    QLineEdit* pathEdit() const { return m_path; }
    QPushButton* usePathButton() const { return m_usePath; }
    // Whether it looks for devices now (only while shown).
    bool polling() const { return m_poll.isActive(); }
    // The devices as last listed.
    const std::vector<io::PortInfo>& listed() const { return m_listed; }
    // For the tests: how a device is judged without opening it.
    void setDeviceLook(std::function<io::PortFailure(const QString&)> look) { m_look = std::move(look); }

public slots:
    // Shows the dialog raised, with COM `portNumber` (1 to 20) chosen.
    void openFor(int portNumber);
    // Lists the devices again and judges every COM n.
    void refresh();
    // What the window's last open of `device` found; shown while that device is chosen.
    void setOpenFailure(const QString& device, io::PortFailure failure, const QString& text);
    void assignSelected();
    void restoreDefault();
    // The device this program has open now (empty: none): its COM says so, not "can be opened".
    void setOpenHere(const QString& device);
    // The typed path for the chosen COM, once it names a character device or a link to one.
    void assignTypedPath();

signals:
    // The store's Ports/COMn now names `device` (empty: the default device).
    void mappingChanged(int portNumber, const QString& device);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void retranslate();
    int chosenCom() const; // 1 to 20, 0 when none
    QString deviceFor(int portNumber) const;
    void fillPorts();
    void fillComs();
    void showProblem();

    io::PortSource& m_source;
    io::SettingsStore& m_store;
    std::function<io::PortFailure(const QString&)> m_look = io::lookAtDevice;
    std::vector<io::PortInfo> m_listed;
    QString m_failedDevice;
    io::PortFailure m_failure = io::PortFailure::None;
    QString m_failureText;
    QTimer m_poll;
    QTableWidget* m_coms;
    QTableWidget* m_ports;
    QPushButton* m_assign;
    QPushButton* m_default;
    QLabel* m_problem;
    QLabel* m_comsCaption;
    QLabel* m_portsCaption;
    QLabel* m_pathCaption;
    QLineEdit* m_path;
    QPushButton* m_usePath;
    QString m_openHere;
};

} // namespace kvnt::tools
