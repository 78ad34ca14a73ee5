// The desk's main window: its controls, the connection to the hub, the conversation and
// the drawing of the transcript and the user list.
#pragma once

#include "ControlColours.h"
#include "Conversation.h"
#include "DeskWidgets.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace murmelo::platform {
class TcpClientSocket;
}

namespace murmelo::desk {

class DeskNotices;

class TfrmMain final : public QWidget, private ConversationHost {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Controls, in the order of the layout.
    BevelPanel* pnMain = nullptr;
    QLabel* statusPanel = nullptr;
    BevelPanel* pnType = nullptr;
    BevelPanel* pnStatus = nullptr;
    BevelPanel* pnChat = nullptr;

    ChatListBox* lbChat = nullptr;

    QLabel* imgBgType = nullptr;
    QToolButton* btnSend = nullptr;
    FlatEdit* edChat = nullptr;

    QLabel* imgBgStatus = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QToolButton* btnConn = nullptr;
    QLabel* Label4 = nullptr;
    QToolButton* btnClNick = nullptr;
    BevelLine* Bevel1 = nullptr;
    QToolButton* btnAvatar = nullptr;
    BevelLine* Bevel2 = nullptr;
    QLabel* Label5 = nullptr;
    FlatEdit* edPort = nullptr;
    FlatEdit* edAddress = nullptr;
    FlatEdit* edNick = nullptr;
    UserListBox* lbUserList = nullptr;
    QCheckBox* cbPrivate = nullptr;
    FlatComboBox* cbSkinSelect = nullptr;
    QLabel* stAbout = nullptr;

    QColorDialog* dlgClNick = nullptr;

    // State.
    platform::TcpClientSocket* ClientSocket = nullptr; // released when the window closes
    bool PrivateMode = false;
    QPixmap BmpOpen;
    QPixmap BmpClose;
    Conversation conversation; // the user chain, the directory and the transcript
    TUser& OwnUser;
    TUser& ServerUser;
    // The colours of the controls and of the drawing, PrivSendHL and PrivRecvHL among them.
    ControlColours colours;
    // The history and the desktop notifications of the shown lines.
    std::unique_ptr<DeskNotices> notices;

    // The colour dialog's current colour: what the handshake sends.
    std::int32_t ClNickColor() const { return clNickColor_; }
    void SetClNickColor(std::int32_t colour) { clNickColor_ = colour; }

    // Handlers.
    void btnCtrlsClick(QObject* sender);
    void ConnectToServer();
    void DisconnectFromServer();
    void SocketConnect();
    void SocketDisconnect();
    void SocketError(int& errorCode);
    void ResetConnectionState();
    void btnSendClick();
    void cbPrivateClick();
    void lbUserListClick();
    void lbUserListDblClick();
    // Returns the character to pass on; 0 swallows it.
    char FormKeyPress(char key);
    char edKeyPress(QObject* sender, char key);

protected:
    void closeEvent(QCloseEvent* event) override; // FormClose
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();

    // ConversationHost.
    bool socketActive() const override;
    void closeSocket() override;
    void privateDeclined() override;
    void userRemoved() override;
    int randomBelow(int n) override;

    bool connAttached_ = true;
    bool centred_ = false;
    bool destroying_ = false;
    std::int32_t clNickColor_ = 0x0000FF;
};

} // namespace murmelo::desk
