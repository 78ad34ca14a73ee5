// The hub's console window: starts and stops the server, shows its state and the
// connected nicks, bans by hand and shows the log. It shows the operator layer and forwards
// the operator's clicks and keys to it; a change made elsewhere (by "ctl") shows at once.
#pragma once

#include <QString>
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;

namespace murmelo::platform {
class TcpServerSocket;
}

namespace murmelo::hub {

class HubOperator;
class TfrmBan;

class TfrmMain final : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(HubOperator& hub, QWidget* parent = nullptr);
    ~TfrmMain() override;

    void StopServer();
    // The unattended start: as if the operator had typed the port and pressed the start
    // button. Nobody watches then: a start that fails logs why, and gives false.
    bool StartFromCommandLine(const QString& port);
    // A change to the lists could not be saved: the operator in front of the window reads
    // it in a box (the log has it anyway).
    void ShowWriteFailure(const QString& text);

    HubOperator& hub() const { return hub_; }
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
    // The log's lines, as a view of the operator layer's log.
    QListView* lstLog;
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
    void FormCreate();
    void FormClose();
    void btnCtrlClick(QObject* sender);
    void btnLogClick(QObject* sender);
    void cbBanIPSelect(int index);
    void BanSelectedClient();
    void saveLog();
    // What the window shows of the operator layer.
    void showStatus();
    void showRunning();
    void followRoster();

    HubOperator& hub_;
    TfrmBan* frmBan_ = nullptr;
    // The start button had the focus when the stop's farewell began.
    bool startHadFocus_ = false;
};

} // namespace murmelo::hub
