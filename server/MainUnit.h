// The hub's console window: starts and stops the server, shows its state and the
// connected nicks, bans by hand and keeps the log. It is the operator console of the
// connection handling.
#pragma once

#include "HubInterfaces.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <string_view>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;

namespace murmelo::platform {
class TcpServerSocket;
}

namespace murmelo::hub {

class HubService;
class TfrmBan;

class TfrmMain final : public QWidget, public OperatorConsole {
    Q_OBJECT
public:
    // With echoLog every line that enters the log is also written to standard output. The
    // hub runs on `clock` when one is given, on the steady clock of the system otherwise.
    explicit TfrmMain(bool echoLog = false, Clock* clock = nullptr);
    ~TfrmMain() override;

    // OperatorConsole.
    void Log(std::string_view text) override;
    void statusState(std::string_view text) override;
    void statusClnNum(std::string_view text) override;
    void statusIPCln(std::string_view text) override;
    void cbBanIPAppend(std::string_view nick, platform::ConnectionHandle connection) override;
    void cbBanIPRemove(const platform::Connection& connection) override;
    void cbBanIPSelectFirst() override;

    void StopServer();
    // The unattended start: as if the operator had typed the port and pressed the start
    // button.
    void StartFromCommandLine(const QString& port);

    TfrmBan& frmBan() const { return *frmBan_; }

    // The service's listener.
    platform::TcpServerSocket* ServerSocket;

    QFrame* pnMain;
    QFrame* pnControl;
    QLabel* Label1;
    QLineEdit* edPort;
    QPushButton* btnStart;
    QPushButton* btnExit;
    QFrame* Bevel1;
    QLabel* Label2;
    QComboBox* cbBanIP;
    QPushButton* btnBan;
    QPushButton* btnBanList;
    QFrame* pnStatus;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label3;
    QLabel* Label7;
    // The display fields; their object names are the names of the console operations.
    QLineEdit* statusStateField;
    QLineEdit* statusClnNumField;
    QLineEdit* statusIPClnField;
    QLineEdit* statusIPServer;
    QFrame* pnLog;
    QListWidget* lstLog;
    QPushButton* btnLogClear;
    QPushButton* btnLogSave;
    QLabel* Label6;
    QCheckBox* chbLogState;
    QMenu* popLog;
    QAction* N1;
    QAction* N2;
    QAction* N3;
    QFileDialog* dlgSave;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(Clock* clock);
    void FormClose();
    void btnCtrlClick(QObject* sender);
    void btnLogClick(QObject* sender);
    void cbBanIPSelect(int index);
    void BanSelectedClient();
    void StartServer();
    void ServerListen();
    void logLine(const QString& text);
    void saveLog();

    bool echoLog_;
    TfrmBan* frmBan_ = nullptr;
    std::unique_ptr<HubService> service_;
};

} // namespace murmelo::hub
