// The desk's main window: its controls, which show the session and the conversation below
// them and forward the user's clicks and keys to them; the client socket, bound to the
// session; the look of skins and the settings applied.
#pragma once

#include "ControlColours.h"
#include "Conversation.h"
#include "DeskLook.h"
#include "DeskWidgets.h"
#include "Session.h"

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
class DeskTray;

class TfrmMain final : public QWidget {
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
    QPixmap BmpOpen;
    QPixmap BmpClose;
    // The connection, private mode, and the conversation: the user chain, the directory and
    // the transcript.
    Session session;
    Conversation& conversation;
    TUser& OwnUser;
    TUser& ServerUser;
    // The colours of the controls and of the drawing, PrivSendHL and PrivRecvHL among them.
    ControlColours colours;
    // The history and the desktop notifications of the shown lines.
    std::unique_ptr<DeskNotices> notices;
    // The tray icon, which shows the unread lines of the notices.
    std::unique_ptr<DeskTray> tray;

    // The colour dialog's current colour: what the handshake sends.
    std::int32_t ClNickColor() const { return session.NickColour; }
    void SetClNickColor(std::int32_t colour) { session.NickColour = colour; }

    // Handlers.
    void btnCtrlsClick(QObject* sender);
    void ConnectToServer();
    void btnSendClick();
    void cbPrivateClick();
    void lbUserListClick();
    void lbUserListDblClick();
    // Returns the character to pass on; 0 swallows it.
    char FormKeyPress(char key);
    // The program is asked to end from outside (a signal, the tray's "Выход"): an open
    // dialog goes as Esc closes it, then the window as Esc closes it, also one hidden to the
    // tray.
    void CloseFromOutside();
    // Shown, raised and activated, from the tray, from the taskbar or minimised.
    void BringToFront();
    // The window has closed for good (FormClose has run), before the splash was over too.
    bool Closed() const { return closed_; }
    char edKeyPress(QObject* sender, char key);

    // Skins: the list of cbSkinSelect, and the look of the chosen entry.
    void ScanSkins();
    void cbSkinSelectSelect();
    bool ApplySkin(const TSkinParam* skin);
    void ResetDefaultLook();
    void ReleaseBgStatus();
    void ReleaseBgType();
    // Empties cbSkinSelect from the end, releasing the records.
    void ReleaseSkinEntries();
    // The record of an entry of cbSkinSelect; none for entry 0 and for no entry.
    const TSkinParam* SkinParamAt(int index) const;

    // chat.ini into the controls, and back.
    void LoadSettings();
    void SaveSettings();

protected:
    void closeEvent(QCloseEvent* event) override; // FormClose
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void bindSession();
    // The look while connected and while not.
    void showConnected(bool connected);
    void showPrivateMode();
    void repaintLook();
    void applyPicture(QLabel* picture, const SkinPicture& change);

    bool connAttached_ = true;
    bool centred_ = false;
    bool destroying_ = false;
    bool ending_ = false; // closing ends the program, tray or not
    bool closed_ = false;
};

} // namespace murmelo::desk
