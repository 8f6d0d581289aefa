#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "meter/backup.h"
#include "protocol/exchange.h"
#include "tools/confirmer.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace kvnt::control {
class LineClient;
}

namespace kvnt::tools {

class LiveLabel;

// 备份/恢复: the meter's settings to a file and back, through the window's LineClient and the same plan
// and steps as kvnt restore.
class BackupDialog : public QWidget {
    Q_OBJECT
public:
    // Gives the file to save to or restore from; an empty text is a cancel. Tests give their own.
    using FileChooser = std::function<QString()>;

    explicit BackupDialog(control::LineClient& client, QWidget* parent = nullptr);

    void setConfirmer(Confirmer confirmer) { m_confirm = std::move(confirmer); }
    void setFileChoosers(FileChooser saveTo, FileChooser restoreFrom);

    QPushButton* backupButton() const { return m_backup; }
    QPushButton* restoreButton() const { return m_restore; }
    QPushButton* writeButton() const { return m_write; }
    QCheckBox* calibrationBox() const { return m_calibration; }
    QTreeWidget* planTable() const { return m_plan; }
    QLabel* statusLabel() const;

public slots:
    void open();
    void setAddress(int address) { m_address = address; }
    void backup();
    void chooseRestore();
    void writePlan();

signals:
    // A backup file was written, or a restore ended (complete or not).
    void backupSaved(const QString& path);
    void restoreEnded(bool complete);

protected:
    void changeEvent(QEvent* event) override;

private:
    enum class Step { Idle, ReadingForBackup, ReadingTarget, Restoring };
    void submit(const protocol::RequestFrame& frame);
    void onFinished(const protocol::ExchangeResult& result);
    void onLineFailed();
    void retranslate();
    void showPlan();
    void finishRestore();
    static QString restoreWords(const meter::RestoreReport& report);

    control::LineClient& m_client;
    int m_address = 1;
    Step m_step = Step::Idle;
    std::vector<std::uint8_t> m_waitingFor;
    QString m_path;
    std::optional<meter::Backup> m_file;
    std::optional<meter::Registers> m_target;
    std::optional<meter::RestoreRun> m_run;
    Confirmer m_confirm;
    FileChooser m_saveTo;
    FileChooser m_restoreFrom;

    QPushButton* m_backup;
    QPushButton* m_restore;
    QPushButton* m_write;
    QCheckBox* m_calibration;
    QTreeWidget* m_plan;
    LiveLabel* m_status;
};

} // namespace kvnt::tools
