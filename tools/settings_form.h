#pragma once

#include <QWidget>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "meter/registers.h"
#include "protocol/catalogue.h"
#include "protocol/exchange.h"
#include "tools/confirmer.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kvnt::control {
class LineClient;
}

namespace kvnt::tools {

class LiveLabel;

// 设备设置: all 35 registers from one read, grouped, each in its unit with its limit; one register at a
// time is written (function 06, the same clamp rule as the list, refused and said rather than clamped)
// and read back. Everything goes through the window's LineClient.
class SettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit SettingsForm(control::LineClient& client, QWidget* parent = nullptr);

    void setConfirmer(Confirmer confirmer) { m_confirm = std::move(confirmer); }
    int address() const { return m_address; }

    QTreeWidget* registerTree() const { return m_tree; }
    QLineEdit* valueEdit() const { return m_value; }
    QPushButton* writeButton() const { return m_write; }
    QPushButton* readButton() const { return m_read; }
    QLabel* rawLabel() const { return m_raw; }
    QLabel* frameLabel() const { return m_frame; }
    QLabel* statusLabel() const;
    // The tree's row of register n.
    QTreeWidgetItem* itemFor(int n) const { return m_items[std::size_t(n)]; }

public slots:
    // Shows the form, raised, and reads the meter.
    void open();
    // The device address the window's selector shows.
    void setAddress(int address) { m_address = address; }
    void readAll();
    void writeSelected();
    // Any exchange on the port: a write, by the list, a restore or the form, may have changed what the
    // form shows, so a shown form reads the meter again.
    void noteExchange(const kvnt::protocol::ExchangeResult& result);
    // The port opened again: a shown form reads the meter again, which may be another one now.
    void readAgainIfShown();

signals:
    // A write to register 0 went out: the meter now answers at `address`.
    void addressChanged(int address);
    // Every good read, for whoever wants the values.
    void registersRead(const kvnt::meter::Registers& registers);

protected:
    void changeEvent(QEvent* event) override;

private:
    enum class Purpose { Read, Write };
    struct Pending {
        Purpose purpose;
        std::vector<std::uint8_t> frame;
        int reg = 0;
        std::int64_t value = 0;
    };
    struct Checked {
        std::optional<std::int64_t> raw; // what will be written, when it may be
        QString problem;                 // why not, otherwise
    };

    void submit(Pending pending);
    void onFinished(const protocol::ExchangeResult& result);
    void onLineFailed();
    void onRead(const protocol::ExchangeResult& result);
    void onWritten(const Pending& pending, const protocol::ExchangeResult& result);
    void retranslate();
    void fill();
    void showValues();
    void showSelected();
    void selectionChanged();
    void previewEdit();
    Checked check() const;
    int selectedRegister() const;
    bool confirmWrite(int reg, std::int64_t raw);
    QString remark(int reg) const;

    control::LineClient& m_client;
    protocol::Catalogue m_catalogue = protocol::defaultCatalogue();
    std::optional<meter::Registers> m_registers;
    int m_address = 1;
    std::deque<Pending> m_pending;
    std::optional<std::pair<int, std::int64_t>> m_readBack; // the write the next read confirms
    Confirmer m_confirm;

    QTreeWidget* m_tree;
    std::array<QTreeWidgetItem*, meter::kRegisterCount> m_items{};
    std::array<QTreeWidgetItem*, 6> m_groups{};
    QLineEdit* m_value;
    QLabel* m_selected;
    QLabel* m_valueCaption;
    QLabel* m_rawCaption;
    QLabel* m_frameCaption;
    QLabel* m_raw;
    QLabel* m_frame;
    LiveLabel* m_status;
    QPushButton* m_write;
    QPushButton* m_read;
};

// A catalogue unit as shown: its translation where the unit is a word (秒, 次).
QString shownUnit(const std::string& unit);
// The words for a failed exchange, for the tools' status lines.
QString exchangeProblem(const protocol::ExchangeResult& result);

} // namespace kvnt::tools
