// The hub's console window: starts and stops the server, shows its state and the
// connected nicks, bans by hand and keeps the log. It is the operator console of the
// connection handling.
#pragma once

#include "HubInterfaces.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
class StdoutLog;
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
    void cbBanIPRename(const platform::Connection& connection, std::string_view nick) override;

    void StopServer();
    // The unattended start: as if the operator had typed the port and pressed the start
    // button. Nobody watches then: a start that fails logs why, and gives false.
    bool StartFromCommandLine(const QString& port);

    // A registered client as the nick box lists it.
    struct ListedClient {
        int index; // in cbBanIP
        QString nick;
        std::string address;
    };
    // The entries of cbBanIP whose connection is still open, in the box's order.
    std::vector<ListedClient> ListedClients() const;
    // What "Бан" does for the entry at index, without showing the access-list window:
    // the log line, the close, the state, the ban list. False when the entry names no
    // open connection.
    bool BanClient(int index);
    // The address on the ban list, and every connection from it closed: a listed client's
    // as by BanClient, any other's plainly. Gives how many were closed.
    int BanAddress(const std::string& address);

    // The most connections one address may hold (0: no limit).
    void SetMaxPerAddress(int cap);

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

signals:
    // The listener has opened on the port, or has closed.
    void serverStarted(int port);
    void serverStopped();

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
    StdoutLog* stdoutLog_;
    TfrmBan* frmBan_ = nullptr;
    std::unique_ptr<HubService> service_;
};

} // namespace murmelo::hub
