#pragma once

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meter/history.h"
#include "meter/registers.h"
#include "meter/time_to_go.h"
#include "protocol/catalogue.h"
#include "protocol/exchange.h"
#include "tools/confirmer.h"

class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;

namespace kvnt::tools {

// A big round gauge for the state of charge, 0 to 100 %.
class ChargeGauge : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setPercent(std::optional<double> percent);
    std::optional<double> percent() const { return m_percent; }
    QSize sizeHint() const override { return {220, 220}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> m_percent;
};

// A value on a bar between its lower and upper bound; past either bound it turns red.
class BoundBar : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void set(std::optional<double> value, std::optional<double> lower, std::optional<double> upper);
    bool pastBound() const { return m_past; }
    QSize sizeHint() const override { return {180, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> m_value, m_lower, m_upper;
    bool m_past = false;
};

// 电池概览: the battery at a glance, fed with every good reply. It never asks the meter itself.
class BatteryView : public QWidget {
    Q_OBJECT
public:
    // The history lives in `historyPath` (meter::defaultHistoryPath() in the program).
    explicit BatteryView(std::string historyPath, QWidget* parent = nullptr);
    ~BatteryView() override;
    // Writes the history now if a mark moved since the last write.
    void saveHistory();

    void setConfirmer(Confirmer confirmer) { m_confirm = std::move(confirmer); }

    // Value labels by role, for tests and screenshots: "voltage", "current", "power", "temperature",
    // "remaining", "consumed", "cycles", "secondVoltage", "timeLeft", "lastReply"; a bar's limits under
    // its role and "Limits" ("voltageLimits"); the status bytes "voltageStatus", "temperatureStatus",
    // "currentStatus", "relayStatus".
    QLabel* valueLabel(const QString& role) const;
    BoundBar* bar(const QString& role) const;
    ChargeGauge* gauge() const { return m_gauge; }
    QPushButton* resetButton() const { return m_reset; }
    const meter::HistoryStore& history() const { return m_history; }

public slots:
    void open();
    // The 35 registers of one good reply and when it came.
    void setRegisters(const kvnt::meter::Registers& registers, const QDateTime& at);
    // For the watcher's exchangeEnded: a good read of registers 0..34 feeds the view; no answer greys it.
    void takeExchange(const kvnt::protocol::ExchangeResult& result);
    void setAnswering(bool answering);
    void resetHistory();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();
    struct Reading {
        meter::Registers registers;
        QDateTime at;
    };
    void retranslate();
    void showValues();
    void showState();
    void showHistory();
    void showStatus();
    // Why there is no time to go: no answer, no capacity set, no current, or too short a history.
    QString noTimeLeft(const meter::ScaledRegisters& r) const;
    // `caption` is marked with QT_TR_NOOP: the row shows it translated, also after a language change.
    QLabel* addRow(QGridLayout* grid, int row, const char* caption, const QString& role, bool withBar);

    protocol::Catalogue m_catalogue = protocol::defaultCatalogue();
    meter::CurrentHistory m_currents;
    meter::HistoryStore m_history;
    Confirmer m_confirm;
    bool m_answering = false;
    std::optional<Reading> m_last;
    bool m_renderPending = false;
    QTimer m_historySave;
    std::string m_historyFailure;
    bool m_noAnswerNoted = false; // the state line says the meter stopped answering
    std::vector<std::pair<QLabel*, const char*>> m_captions;

    QWidget* m_values;
    ChargeGauge* m_gauge;
    QLabel* m_state;
    QGroupBox* m_statusBox;
    QGroupBox* m_historyBox;
    QLabel* m_historyText;
    QPushButton* m_reset;
};

} // namespace kvnt::tools
