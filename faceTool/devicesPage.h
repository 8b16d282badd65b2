#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "callbackTool/sighting.h"
#include "faceTool/session.h"
#include "fleetTool/batch.h"
#include "fleetTool/deviceList.h"
#include "fleetTool/keyring.h"
#include "fleetTool/passwords.h"
#include "fleetTool/sightingInbox.h"

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace fleetTool {
class Batch;
class CompareModel;
class Comparison;
} // namespace fleetTool

namespace faceTool {

class BatchDialog;

// The page "设备列表" (objectName "devicePage"): the terminals the operator works with, added by
// hand, imported from a sheet or found from their pushes, with their online state; one can be made
// the window's target. The list itself (rows, state, files) lives in fleetTool; here the window
// shows it.
class DevicesPage : public QWidget, private SessionUser {
    Q_OBJECT
public:
    DevicesPage(Session& session, QWidget* parent);

    // A pointer's objectName is its member name.
    struct Ui {
        QLineEdit* deviceName = nullptr;
        QLineEdit* deviceAddress = nullptr;
        QLineEdit* devicePass = nullptr;
        QCheckBox* deviceRemember = nullptr; // "记住密码"
        QPushButton* deviceAdd = nullptr;
        QPushButton* deviceEdit = nullptr;
        QPushButton* deviceRemove = nullptr;
        QPushButton* deviceKeep = nullptr; // "保留": a found terminal joins the kept list
        QPushButton* deviceUse = nullptr;  // "设为当前"
        QPushButton* deviceImport = nullptr;
        QPushButton* deviceExport = nullptr;
        QPushButton* deviceBatch = nullptr;
        QPushButton* deviceCompare = nullptr;
        QTableView* deviceList = nullptr;
    } ui;

    void deviceAddClick();
    void deviceEditClick();
    void deviceRemoveClick();
    void deviceKeepClick();
    void deviceUseClick();
    void deviceImportClick();
    void deviceExportClick();
    void deviceBatchClick();   // the batch dialog for the selected terminals
    void deviceCompareClick(); // the two selected terminals' records side by side

    fleetTool::DeviceList& devices() { return *m_devices; }
    fleetTool::PasswordBook& passwords() { return *m_passwords; }
    // Made by the first "批量操作..." / "比较配置..."; null before.
    BatchDialog* batchDialog() const { return m_batchDialog; }
    QDialog* compareDialog() const { return m_compareDialog; }
    QTableView* compareTable() const { return m_compareTable; }
    // The keyring "记住密码" keeps passwords in: the desktop's, given by the program at start
    // (tests give one in memory). Without one the tick stays disabled.
    void useKeyring(std::unique_ptr<fleetTool::Keyring> keyring);
    // The password for a terminal: typed in `devicePass` while it is the selected row, else the
    // one held; asked for once when none is (null when the operator cancels).
    QString passwordFor(int row);
    // Where the receivers put their sightings, from any thread; the page takes them in batches.
    fleetTool::SightingInbox& inbox() { return m_inbox; }
    // "在线 n / 共 m"
    QString summary() const;

signals:
    void summaryChanged();

private:
    QList<int> selectedRows() const; // model rows, in order
    int currentRow() const;          // the one selected row, else -1
    void showSelected();             // the selected row's name and address in the fields
    void stateChanged(int row, fleetTool::State from, fleetTool::State to);
    void armTimer(); // for the next state change the list foresees

    // The password typed for the row (the selected one) or held for it, without asking.
    std::optional<QString> knownPassword(int row);
    void takeSightings();
    // The selected terminals with their passwords (asked for once where none is known).
    QList<fleetTool::Target> selectedTargets();
    QList<fleetTool::Target> allTargets() const; // without passwords: the copy's possible sources
    void batchEnded(const QString& action, const QList<fleetTool::Target>& targets,
                    const QStringList& results);
    void comparisonRead();
    // A command the window sent to a listed terminal: its 最近操作, and a heartbeat interval set.
    void commandAnswered(const QString& command, const commandTool::Values& values, const QString& address,
                         const commandTool::Reply& reply);
    void rememberToggled(bool remember);
    void showKeyring(); // the tick enabled, or disabled with the reason

    fleetTool::DeviceList* m_devices = nullptr;
    fleetTool::SightingInbox m_inbox;
    std::unique_ptr<fleetTool::Keyring> m_keyring;
    std::unique_ptr<fleetTool::PasswordBook> m_passwords;
    BatchDialog* m_batchDialog = nullptr;
    QDialog* m_compareDialog = nullptr;
    QTableView* m_compareTable = nullptr;
    QLabel* m_compareStatus = nullptr;
    fleetTool::CompareModel* m_compareModel = nullptr;
    fleetTool::Batch* m_compareRun = nullptr;
    std::shared_ptr<fleetTool::Comparison> m_comparison;
    QList<fleetTool::Target> m_compared;
    QTimer* m_stateTimer = nullptr;
};

} // namespace faceTool
