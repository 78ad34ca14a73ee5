/*
 * Builds the chat client's main window and ties its controls to the session, the transcript, the
 * user list, the skins, the tray and the notices. Received bytes go from the socket to the
 * session, whose signals change the controls; what the user does goes back through the session to
 * the socket, with text converted to CP1251 on the way. One event filter sees the keys of the
 * input controls and turns Enter and Esc into button clicks and closing. The constructor creates
 * each part before the ones that use it and loads the stored settings near the end, because they
 * act on finished controls. The destructor saves those settings before it takes anything apart.
 */
#include "MainUnit.h"

#include "Colors.h"
#include "DeskLook.h"
#include "DeskTexts.h"
#include "Drawing.h"
#include "Fonts.h"
#include "Notices.h"
#include "Protocol.h"
#include "TcpClientSocket.h"
#include "Text.h"
#include "Tray.h"

#include "Cp1251.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace murmelo::desk {

namespace {

using platform::T;

// Sizes are pixels, not points, so that text keeps in step with the fixed pixel geometry in
// buildControls whatever the screen's DPI.
QFont makeFont(const char* family, int pixels, bool bold = false, bool italic = false) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    // Widths are sums of advances; kerning would make the drawn text disagree with them.
    font.setKerning(false);
    return font;
}

QLabel* makeLabel(QWidget* parent, const char* caption, QRect place, const QFont& font) {
    auto* label = new QLabel(T(caption), parent);
    label->setGeometry(place);
    label->setFont(font);
    // The label paints no background of its own, so the panel's colour or a skin's picture shows
    // behind the caption.
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QToolButton* makeSpeedButton(QWidget* parent, QRect place, const char* hint) {
    auto* button = new QToolButton(parent);
    button->setGeometry(place);
    button->setAutoRaise(true);
    // A click leaves the focus where it was, so the user can go on typing after pressing a button.
    button->setFocusPolicy(Qt::NoFocus);
    if (hint)
        button->setToolTip(T(hint));
    return button;
}

FlatEdit* makeEdit(QWidget* parent, QRect place, const char* hint, int typingLimit,
                   const QFont& font) {
    auto* edit = new FlatEdit(parent);
    edit->setGeometry(place);
    edit->setFont(font);
    if (hint)
        edit->setToolTip(T(hint));
    edit->setTypingLimit(typingLimit);
    return edit;
}

// Re-attaches btnConn's click handler however the routine that detached it ends.
struct AttachOnExit {
    // Refers to the window's own flag, so the guard covers the early returns as well as the normal
    // end.
    bool& attached;
    ~AttachOnExit() { attached = true; }
};

// A value longer than its box shows its beginning, as one typed into a new window does.
void showBeginning(QLineEdit* box, const QString& text) {
    box->setText(text);
    // setText leaves the caret at the end, which would scroll a long value to its tail.
    box->setCursorPosition(0);
}

// The combo's model owns the records: removing an entry (or the combo) releases its record.
using SkinHandle = std::shared_ptr<const TSkinParam>;

// Reduces a key press to one character for FormKeyPress and edKeyPress: 27 for Esc, 13 for plain
// Enter, an ASCII character as itself. Arrow keys, which have no text, and letters outside ASCII,
// such as a Cyrillic one at 0x0436, give 1. That placeholder must not be 0, 13 or 27: edKeyPress
// answers 0 for a key to be swallowed and acts on the other two.
char keyChar(const QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Held with Ctrl, Shift or Alt it gives another character than Enter (Ctrl: LF).
        return event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)
                   ? '\n'
                   : '\r';
    default: {
        const QString text = event->text();
        return text.size() == 1 && text[0].unicode() < 0x80 ? static_cast<char>(text[0].unicode())
                                                            : '\x01';
    }
    }
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent), conversation(session.conversation), OwnUser(conversation.OwnUser),
      ServerUser(conversation.ServerUser) {
    buildControls();

    // FormCreate.
    btnConn->setToolTip(T(texts::kHintConnect));
    BmpOpen = QPixmap(QStringLiteral(":/BMP_OPEN"));
    BmpClose = QPixmap(QStringLiteral(":/BMP_CLOSE"));
    statusPanel->setText(statusPanel->text() + T(texts::kVersionPrefix) +
                         QString::fromLatin1(protocol::kVersion.data(),
                                             static_cast<qsizetype>(protocol::kVersion.size())));

    ClientSocket = new platform::TcpClientSocket(this);
    bindSession();

    btnConn->setIcon(QIcon(QPixmap(QStringLiteral(":/BMP_OPEN"))));

    // Must come before LoadSettings, which looks for the stored skin's name among the entries
    // added here.
    ScanSkins();

    // TranscriptDelegate draws a line that has no author's record under this nick and in this
    // colour.
    ServerUser.Nick = "omicron";
    // PrivRecvHL and PrivSendHL start as the built-in look's, as the server colour does.
    ServerUser.Color = kBuiltInLook.server;

    // The lists draw the conversation themselves; lines are measured in the transcript's font
    // from the first one on.
    lbChat->setDelegate(std::make_unique<TranscriptDelegate>(
        *lbChat, colours, ServerUser, btnSend->icon().pixmap(kPictureWidth, kPictureWidth)));
    lbChat->setTranscript(&conversation.transcript);
    // The taskbar entry flashes when a line arrives while the user is elsewhere.
    // A shown line also goes to the history and may become a desktop notification.
    connect(lbChat, &ChatListBox::lineAdded, this, [this](int index) {
        QApplication::alert(this);
        notices->lineShown(conversation.transcript.at(index));
    });
    // A view does not take ownership of its delegate; the list is its parent and deletes it.
    lbUserList->setItemDelegate(new UserListDelegate(*lbUserList, colours, lbUserList));

    // The lineAdded handler above uses notices without a check, so no line may be added to the
    // transcript before this point.
    notices = std::make_unique<DeskNotices>(*this, session);
    // Built on the notices' unread state, so it is created after them, and the destructor drops it
    // while they still exist.
    tray = std::make_unique<DeskTray>(*this, notices->unread);
    // Runs before tray->start so that the tray starts with the stored enabled and hideOnClose
    // values.
    LoadSettings();
    tray->start();
}

// The order is binding: SaveSettings reads the edits, the skin combo's current text, the notices
// and the tray, so it runs before the tray is dropped and the combo emptied. The socket is null
// here if closeEvent has already let it go; otherwise its callbacks are cleared first, so that
// nothing it reports while being deleted reaches the session.
TfrmMain::~TfrmMain() {
    // FormDestroy.
    SaveSettings();
    tray.reset();
    ReleaseSkinEntries();
    if (ClientSocket) {
        ClientSocket->events = {};
        delete ClientSocket;
        ClientSocket = nullptr;
    }
    // The controls go before the session and the model they show; their last events find
    // no filter, and the session has nothing left to show.
    destroying_ = true;
    // Cuts the session's signals to this window; showConnected and showPrivateMode would otherwise
    // touch controls that are deleted next.
    session.disconnect(this);
    // Deletes the whole tree of controls, since the panels and everything on them descend from
    // pnMain.
    delete pnMain;
    pnMain = nullptr;
}

void TfrmMain::bindSession() {
    // socket -> session -> conversation, and every send back through the socket.
    ClientSocket->events.read = [this](std::string_view batch) { session.SocketRead(batch); };
    ClientSocket->events.error = [this](int& code) { session.SocketError(code); };
    ClientSocket->events.connect = [this] {
        session.SocketConnect(platform::ToCp1251(edNick->text()));
    };
    ClientSocket->events.disconnect = [this] { session.SocketDisconnect(); };
    // closeEvent sets ClientSocket to null while the session lives on, so these callbacks test it
    // on each call: open, close and send then do nothing, and active answers false.
    session.socket.open = [this](const std::string& address, int port) {
        if (ClientSocket)
            ClientSocket->open(address, port);
    };
    session.socket.close = [this] {
        if (ClientSocket)
            ClientSocket->close();
    };
    session.socket.active = [this] { return ClientSocket && ClientSocket->isActive(); };
    session.socket.send = [this](std::string_view bytes) {
        if (ClientSocket)
            ClientSocket->send(bytes);
    };
    connect(&session, &Session::connected, this, [this] { showConnected(true); });
    connect(&session, &Session::disconnected, this, [this] { showConnected(false); });
    connect(&session, &Session::privateChanged, this, [this] { showPrivateMode(); });
}

// Serves both directions: the button's picture and hint tell what the next click does, and the
// address, port, nick and nick colour stay locked for as long as the connection lasts.
void TfrmMain::showConnected(bool connected) {
    btnConn->setIcon(QIcon(connected ? BmpClose : BmpOpen));
    btnConn->setToolTip(T(connected ? texts::kHintDisconnect : texts::kHintConnect));
    for (QWidget* w : std::initializer_list<QWidget*>{edAddress, edPort, edNick, btnClNick})
        w->setEnabled(!connected);
}

void TfrmMain::showPrivateMode() {
    // The partner cannot be changed while private mode lasts.
    lbUserList->setEnabled(!session.PrivateMode);
    // setChecked emits toggled but not clicked, and only clicked is wired to cbPrivateClick, so
    // showing the session's state here does not feed back into the session.
    cbPrivate->setChecked(session.PrivateMode);
    cbPrivate->setEnabled(session.PrivateEnabled());
}

// Lays everything out at fixed positions. The font substitution comes before the first font is
// made. Within a panel, a control created later lies above the earlier ones, which is why each
// background picture is the first child of its panel.
void TfrmMain::buildControls() {
    platform::SubstituteDesignFace();
    setWindowTitle(T(texts::kCaption));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The parts add up to this size. Across: 2 of border, 550 for the chat, 138 for the right
    // panel, 2 of border, which is 692. Down: 2, then 450, 50 for the input panel, 19 for the
    // status line and 2, which is 523. A change to one panel has to be balanced in its neighbours.
    setFixedSize(692, 523);
    setFont(makeFont("MS Sans Serif", 11));

    const QFont sansBold = makeFont("MS Sans Serif", 11, true);
    const QFont sans = makeFont("MS Sans Serif", 11);
    const QFont arialBoldItalic = makeFont("Arial", 13, true, true);

    pnMain = new BevelPanel(this, BevelPanel::Bevel::Raised, BevelPanel::Bevel::Lowered);
    pnMain->setGeometry(0, 0, 692, 523);

    statusPanel = new QLabel(T(texts::kCredit), pnMain);
    statusPanel->setGeometry(2, 502, 688, 19);
    statusPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusPanel->setIndent(2);
    statusPanel->setAutoFillBackground(true);

    pnType = new BevelPanel(pnMain, BevelPanel::Bevel::Raised);
    pnType->setGeometry(2, 452, 688, 50);
    pnStatus = new BevelPanel(pnMain, BevelPanel::Bevel::Raised);
    pnStatus->setGeometry(552, 2, 138, 450);
    pnChat = new BevelPanel(pnMain, BevelPanel::Bevel::Raised);
    pnChat->setGeometry(2, 2, 550, 450);

    lbChat = new ChatListBox(pnChat);
    lbChat->setGeometry(1, 1, 548, 448);
    // Row heights are computed from this font and the list's width when a line is added, and are
    // not asked for again. Both must be settled before the first line; a later change would leave
    // the existing rows with their old heights.
    lbChat->setFont(makeFont("Arial", 16, true));

    // Bottom panel.
    imgBgType = new QLabel(pnType);
    imgBgType->setGeometry(1, 1, 686, 48);
    imgBgType->setScaledContents(true);
    imgBgType->setAlignment(Qt::AlignCenter);
    // Hidden until applyPicture shows a skin's picture in it.
    imgBgType->hide();
    btnSend = makeSpeedButton(pnType, QRect(555, 10, 30, 30), texts::kHintSend);
    btnSend->setIcon(QIcon(QStringLiteral(":/BTN_SEND")));
    // The constructor takes the transcript's selection marker from this icon at the same size, so
    // the icon has to be set by then.
    btnSend->setIconSize(QSize(kPictureWidth, kPictureWidth));
    // ConnectToServer replaces this typing limit with the session's own.
    edChat = makeEdit(pnType, QRect(5, 10, 545, 28), nullptr, -1, makeFont("Arial", 19));

    // Right panel.
    imgBgStatus = new QLabel(pnStatus);
    imgBgStatus->setGeometry(1, 1, 136, 448);
    imgBgStatus->setScaledContents(true);
    imgBgStatus->setAlignment(Qt::AlignCenter);
    imgBgStatus->hide();
    Label1 =
        makeLabel(pnStatus, texts::kLabelPort, QRect(8, 375, 27, 14), makeFont("Arial", 11, true));
    Label2 = makeLabel(pnStatus, texts::kLabelAddress, QRect(43, 375, 90, 13), sansBold);
    Label3 = makeLabel(pnStatus, texts::kLabelUsers, QRect(8, 5, 86, 13), sansBold);
    btnConn = makeSpeedButton(pnStatus, QRect(5, 415, 30, 30), nullptr);
    btnConn->setIconSize(QSize(27, 26));
    Label4 = makeLabel(pnStatus, texts::kLabelNick, QRect(8, 300, 68, 13), sansBold);
    btnClNick = makeSpeedButton(pnStatus, QRect(5, 340, 30, 30), texts::kHintClNick);
    {
        // One strip holds two 24 by 24 pictures: the left one for the enabled button, the right
        // one for the disabled button seen while connected.
        const QPixmap strip(QStringLiteral(":/BTN_CLNICK"));
        QIcon icon;
        icon.addPixmap(strip.copy(0, 0, 24, 24), QIcon::Normal);
        icon.addPixmap(strip.copy(24, 0, 24, 24), QIcon::Disabled);
        btnClNick->setIcon(icon);
        btnClNick->setIconSize(QSize(24, 24));
    }
    Bevel1 = new BevelLine(pnStatus);
    Bevel1->setGeometry(0, 295, 137, 6);
    btnAvatar = makeSpeedButton(pnStatus, QRect(45, 340, 30, 30), texts::kHintAvatar);
    btnAvatar->setIcon(QIcon(QStringLiteral(":/BTN_AVATAR")));
    btnAvatar->setIconSize(QSize(26, 26));
    btnAvatar->hide();
    Bevel2 = new BevelLine(pnStatus);
    Bevel2->setGeometry(1, 215, 137, 6);
    Label5 = makeLabel(pnStatus, texts::kLabelSkin, QRect(8, 220, 30, 13), sansBold);
    // Five characters are enough for the highest TCP port, 65535.
    edPort = makeEdit(pnStatus, QRect(5, 390, 30, 19), texts::kHintPort, 5, sans);
    edAddress = makeEdit(pnStatus, QRect(40, 390, 85, 19), texts::kHintAddress, 15, sans);
    edNick = makeEdit(pnStatus, QRect(5, 315, 128, 22), texts::kHintNick, 20, arialBoldItalic);

    lbUserList = new UserListBox(pnStatus);
    lbUserList->setGeometry(5, 25, 128, 150);
    lbUserList->setToolTip(T(texts::kHintUserList));
    lbUserList->setFont(arialBoldItalic);
    lbUserList->setFrameStyle(QFrame::Box | QFrame::Plain);
    // Lets the view measure one entry and use its size for all; this holds because
    // UserListDelegate::sizeHint gives the same height for every entry.
    lbUserList->setUniformItemSizes(true);
    lbUserList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbUserList->setSelectionMode(QAbstractItemView::SingleSelection);
    lbUserList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Set before the model is attached, so that the names the view reads are decoded from CP1251
    // from the start.
    conversation.directory.displayText = [](std::string_view text) {
        return platform::FromCp1251(text);
    };
    lbUserList->setModel(&conversation.directory);
    // The choice of an entry is the session's: private mode talks to it.
    QItemSelectionModel* own = lbUserList->selectionModel();
    // Has to follow setModel, which installs a new selection model of the view's own and would
    // replace this one. The view does not delete a selection model that is swapped out, so the old
    // one is deleted here. session.selection must work on the same directory model, or the view
    // refuses it.
    lbUserList->setSelectionModel(&session.selection);
    delete own;

    cbPrivate = new QCheckBox(T(texts::kPrivate), pnStatus);
    cbPrivate->setGeometry(5, 180, 65, 17);
    cbPrivate->setToolTip(T(texts::kHintPrivate));
    cbPrivate->setFont(sansBold);
    // Stays disabled until the session reports a change and showPrivateMode asks it again.
    cbPrivate->setEnabled(false);

    cbSkinSelect = new FlatComboBox(pnStatus);
    cbSkinSelect->setGeometry(5, 235, 128, 21);
    cbSkinSelect->setToolTip(T(texts::kHintSkin));
    cbSkinSelect->setEditable(false);
    // Entry 0 is the built-in look and carries no record, so SkinParamAt gives null for it and
    // ApplySkin resets the look. It must stay first, because cbSkinSelectSelect and LoadSettings
    // fall back to index 0.
    cbSkinSelect->addItem(T(texts::kDefaultSkin));
    cbSkinSelect->setCurrentIndex(0);

    stAbout = new QLabel(pnStatus);
    stAbout->setGeometry(5, 260, 127, 32);
    stAbout->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    stAbout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    dlgClNick = new QColorDialog(this);
    dlgClNick->setOption(QColorDialog::DontUseNativeDialog);
    session.NickColour = clRed;

    // applyLook is later given a look but no control, so the controls a look recolours, and the
    // server's colour, are named here.
    colours.attach({this, lbChat, lbUserList, edChat, pnStatus, pnType, edNick, cbSkinSelect,
                    stAbout,
                    std::vector<QWidget*>{Label1, Label2, Label3, Label4, Label5, cbPrivate},
                    &ServerUser.Color});
    // The design's colours.
    colours.SetColor(this, clBtnFace);
    colours.SetFontColor(this, clWindowText);
    colours.SetColor(pnMain, clMoneyGreen);
    colours.SetColor(statusPanel, clMoneyGreen);
    colours.SetColor(pnType, clSkyBlue);
    colours.SetColor(pnStatus, clMoneyGreen);
    colours.SetColor(pnChat, clBtnFace);
    colours.SetColor(lbChat, clWhite);
    colours.SetFontColor(lbChat, clBlack);
    colours.SetColor(edChat, clWindow);
    colours.SetFontColor(edChat, clWindowText);
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5})
        colours.SetFontColor(label, clMaroon);
    colours.SetColor(edPort, clNavy);
    colours.SetFontColor(edPort, clWhite);
    colours.SetColor(edAddress, clSilver);
    colours.SetFontColor(edAddress, clBlack);
    colours.SetFontColor(edNick, clWindowText);
    colours.SetColor(lbUserList, clWhite);
    colours.SetFontColor(lbUserList, clWindowText);
    colours.SetFontColor(cbPrivate, clMaroon);

    // Focus order: the chat area, the input area, the right panel.
    setTabOrder(lbChat, edChat);
    // Each call starts from the widget the one before it ended on; the chain holds only if the
    // pairs are set in this order.
    setTabOrder(edChat, edPort);
    setTabOrder(edPort, edAddress);
    setTabOrder(edAddress, edNick);
    setTabOrder(edNick, lbUserList);
    setTabOrder(lbUserList, cbPrivate);
    setTabOrder(cbPrivate, cbSkinSelect);
    for (QWidget* w :
         std::initializer_list<QWidget*>{pnMain, pnType, pnStatus, pnChat, statusPanel, stAbout})
        w->setFocusPolicy(Qt::NoFocus);
    edNick->setFocus();

    // Key preview: the window sees every key of its controls first.
    for (QWidget* w : std::initializer_list<QWidget*>{lbChat, edChat, edPort, edAddress, edNick,
                                                      lbUserList, cbPrivate, cbSkinSelect})
        w->installEventFilter(this);

    // connAttached_ is false while ConnectToServer runs, so a click delivered from a nested event
    // loop, such as that of its message box, starts no second attempt.
    connect(btnConn, &QToolButton::clicked, this, [this] {
        if (connAttached_)
            btnCtrlsClick(btnConn);
    });
    connect(btnClNick, &QToolButton::clicked, this, [this] { btnCtrlsClick(btnClNick); });
    connect(btnAvatar, &QToolButton::clicked, this, [this] { btnCtrlsClick(btnAvatar); });
    connect(btnSend, &QToolButton::clicked, this, [this] { btnSendClick(); });
    connect(cbPrivate, &QCheckBox::clicked, this, [this] { cbPrivateClick(); });
    connect(lbUserList, &QListView::clicked, this, [this] { lbUserListClick(); });
    // Catches selection changes made with the keyboard, while clicked also catches a click on the
    // entry already selected. A click that moves the selection raises both signals, so the
    // session's handler has to bear being called twice. This connects to the session's selection
    // model and so must come after setSelectionModel.
    connect(lbUserList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { lbUserListClick(); });
    // A list box keeps its selection when the empty space below the entries is clicked, and
    // its double click works anywhere in it.
    lbUserList->viewport()->installEventFilter(this);
}

// Connection and sending.

void TfrmMain::btnCtrlsClick(QObject* sender) {
    if (sender == btnConn) {
        // The nick is taken over on both paths, before it is known whether this click connects or
        // disconnects.
        session.CaptureOwnUser(platform::ToCp1251(edNick->text()));
        if (session.Active())
            session.DisconnectFromServer();
        else
            ConnectToServer();
    } else if (sender == btnClNick) {
        dlgClNick->setCurrentColor(TColorToQColor(session.NickColour));
        if (dlgClNick->exec() == QDialog::Accepted) {
            session.NickColour = QColorToTColor(dlgClNick->currentColor());
            // White is accepted as the nick's colour, but the nick box then keeps the ink it had.
            if (session.NickColour != clWhite)
                colours.SetFontColor(edNick, session.NickColour);
        }
    }
}

// Hands the three boxes to the session and shows the outcome. No port in the answer means that the
// nick was empty: the user is told, and the focus goes to the nick box once the message is closed.
// The typing limit is read only after the session has accepted the attempt.
void TfrmMain::ConnectToServer() {
    // Cleared before the guard is made; from there each way out, including the two early returns,
    // sets it again.
    connAttached_ = false;
    AttachOnExit reattach{connAttached_};
    if (!ClientSocket)
        return;
    const std::optional<int> port = session.ConnectToServer(
        platform::ToCp1251(edNick->text()), edPort->text(), platform::ToCp1251(edAddress->text()));
    if (!port) {
        QMessageBox box(QMessageBox::Critical, T(texts::kEmptyNickCaption), T(texts::kEmptyNick),
                        QMessageBox::Ok, this);
        box.exec();
        edNick->setFocus();
        return;
    }
    // What is typed already stays whole; the hub cuts a line that is too long.
    edChat->setTypingLimit(session.InputLimit());
    // Shows the number the session settled on, in place of whatever was typed.
    showBeginning(edPort, QString::number(*port));
}

void TfrmMain::btnSendClick() {
    // The input is cleared only when the session has accepted the line; a refused one stays for
    // another try.
    if (session.SendLine(platform::ToCp1251(edChat->text())))
        edChat->clear();
}

void TfrmMain::cbPrivateClick() {
    session.cbPrivateClick();
}

void TfrmMain::lbUserListClick() {
    session.lbUserListClick();
}

void TfrmMain::lbUserListDblClick() {
    const QModelIndexList selected = lbUserList->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const QString nick = selected.front().data(Qt::DisplayRole).toString();
    // Adds to what is already typed: with "hello " in the box and the nick "kit" the result is
    // "hello kit, ", with the caret behind the blank, ready for the message.
    edChat->setText(edChat->text() + nick + QStringLiteral(", "));
    edChat->setCursorPosition(static_cast<int>(edChat->text().size()));
    edChat->setFocus();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // While the tray takes closes, the window only hides and the connection stays up.
    // CloseFromOutside sets ending_ to get past this branch.
    if (!ending_ && tray->hidesOnClose()) {
        event->ignore();
        tray->hideWindow();
        return;
    }
    // FormClose.
    closed_ = true;
    if (ClientSocket) {
        // Closed while the callbacks are still bound, so that a disconnect reported by this call
        // still reaches the session.
        if (ClientSocket->isActive())
            ClientSocket->close();
        ClientSocket->events = {};
        // Deletion waits for the event loop, since the close may have been started from within one
        // of the socket's own calls. With the pointer null, the session's callbacks do nothing and
        // the destructor skips the socket.
        ClientSocket->deleteLater();
        ClientSocket = nullptr;
    }
    event->accept();
}

// Keys.

char TfrmMain::FormKeyPress(char key) {
    // Goes through closeEvent, so Esc may only hide the window in the tray. The key itself is
    // handed on unchanged, for edKeyPress to swallow if an edit has the focus.
    if (key == 27)
        close();
    return key;
}

void TfrmMain::CloseFromOutside() {
    // Dialogs are closed from the innermost outwards, because their nested event loops would
    // otherwise still be running under the closed window. The loop ends at the first one that
    // refuses, which would otherwise be returned again for ever.
    while (QWidget* modal = QApplication::activeModalWidget())
        if (!modal->close())
            break;
    // Makes closeEvent close for real. It stays set after a successful close; if the close is
    // refused it is cleared again, so that the user's next close can go to the tray as usual.
    ending_ = true;
    // Has to be noted before the close, after which the window is hidden in either case.
    const bool hidden = isHidden();
    const bool closed = close();
    ending_ = closed;
    // Closing a hidden window is no last window closed: the event loop would go on.
    if (closed && hidden)
        QCoreApplication::quit();
}

void TfrmMain::BringToFront() {
    // show alone would leave a minimised window minimised.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

// Gives Enter the meaning of the button that belongs to the edit: send, nick colour or connect.
// click goes through the button itself, so a disabled button ignores it and the check on
// connAttached_ still applies. The answer 0 tells eventFilter to swallow the key: 13 in the
// address box clicks btnConn and becomes 0, while the letter a, 97, comes back unchanged and is
// typed.
char TfrmMain::edKeyPress(QObject* sender, char key) {
    if (key == 13) {
        if (sender == edChat)
            btnSend->click();
        else if (sender == edNick)
            btnClNick->click();
        else if (sender == edAddress || sender == edPort)
            btnConn->click();
        key = 0;
    }
    // FormKeyPress has already acted on Esc, so the edit need not see it.
    if (key == 27)
        key = 0;
    return key;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Must be the first test: while pnMain is being deleted, lbUserList may already be gone, and
    // the next condition uses it.
    if (destroying_)
        return false;
    if (watched == lbUserList->viewport() && (event->type() == QEvent::MouseButtonPress ||
                                              event->type() == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The filter sits on the viewport, so the mouse position is already in the coordinates
        // indexAt expects.
        const bool onEntry = lbUserList->indexAt(mouse->position().toPoint()).isValid();
        if (event->type() == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) {
            // The press before it has selected the entry under the pointer already.
            lbUserListDblClick();
            return true;
        }
        // True swallows the event: a press on empty space never reaches the view, which would
        // clear the selection, while a press on an entry goes on and selects it.
        return !onEntry;
    }
    // QLineEdit may select its whole text as it handles this event, which happens after the filter
    // returns. The zero timer therefore runs deselect on the next pass of the event loop, and
    // having edChat as its context cancels it if the edit is deleted first.
    if (watched == edChat && event->type() == QEvent::FocusIn) {
        // The input line keeps its caret and selects nothing when it gains the focus.
        QTimer::singleShot(0, edChat, [this] { edChat->deselect(); });
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const char key = keyChar(static_cast<QKeyEvent*>(event));
        const char passed = FormKeyPress(key);
        // Only the four edits can swallow a key. For the lists, the check box and the combo,
        // FormKeyPress has had its look and the key continues to the control.
        if (watched == edChat || watched == edNick || watched == edAddress || watched == edPort)
            return edKeyPress(watched, passed) == 0;
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::showEvent(QShowEvent* event) {
    // Only the first showing centres the window; one brought back from the tray keeps the place
    // the user gave it.
    if (!centred_) {
        centred_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect desktop = screen->availableGeometry();
            // With an available area of 1920 by 1040 at the origin, the centre is (959, 519);
            // taking off half of 692 by 523, which is (346, 261), puts the top left corner at
            // (613, 258).
            move(desktop.center() - QPoint(width() / 2, height() / 2));
        }
    }
    QWidget::showEvent(event);
}

// Skins.

void TfrmMain::ScanSkins() {
    // activated comes only from the user's choice, not from setCurrentIndex, so code that moves
    // the index has to call cbSkinSelectSelect itself if the skin is to be applied.
    connect(cbSkinSelect, &QComboBox::activated, this, [this](int) { cbSkinSelectSelect(); });
    for (TSkinParam& skin : ListSkins()) {
        // Copied first, because the record, name included, is moved away in the call that adds the
        // entry.
        const QString itemText = skin.SkinName;
        cbSkinSelect->addItem(itemText, QVariant::fromValue(SkinHandle(
                                            std::make_shared<TSkinParam>(std::move(skin)))));
    }
}

const TSkinParam* TfrmMain::SkinParamAt(int index) const {
    if (index < 0 || index >= cbSkinSelect->count())
        return nullptr;
    const QVariant record = cbSkinSelect->itemData(index);
    // Null stands for the built-in look, whose entry has no record. The pointer is borrowed from
    // the combo's model and is good only until that entry is removed.
    return record.canConvert<SkinHandle>() ? record.value<SkinHandle>().get() : nullptr;
}

void TfrmMain::cbSkinSelectSelect() {
    // Moves only the entry shown: setCurrentIndex does not emit activated, so ApplySkin is not run
    // a second time.
    if (!ApplySkin(SkinParamAt(cbSkinSelect->currentIndex())))
        cbSkinSelect->setCurrentIndex(0);
}

// False has two meanings: the skin could not be read, and nothing has changed, or it was read in
// part, and that part is already applied. Null is no failure but the request for the built-in
// look.
bool TfrmMain::ApplySkin(const TSkinParam* skin) {
    if (!skin) {
        ResetDefaultLook();
        return true;
    }
    const std::optional<SkinLook> look = ReadSkin(*skin);
    if (!look)
        return false;
    applyPicture(imgBgStatus, look->bgStatus);
    applyPicture(imgBgType, look->bgType);
    // A skin that brings no colours leaves the present ones in place.
    if (look->colours)
        colours.applyLook(*look->colours, true);
    stAbout->setText(look->about);
    repaintLook();
    return look->complete;
}

void TfrmMain::applyPicture(QLabel* picture, const SkinPicture& change) {
    switch (change.change) {
    case SkinPicture::Change::Keep:
        return;
    case SkinPicture::Change::Release:
        picture == imgBgStatus ? ReleaseBgStatus() : ReleaseBgType();
        return;
    case SkinPicture::Change::Show:
        picture->setPixmap(QPixmap::fromImage(change.image));
        // Keeps the picture behind the panel's labels, edits and buttons.
        picture->lower();
        picture->show();
        return;
    }
}

void TfrmMain::ResetDefaultLook() {
    ReleaseBgStatus();
    ReleaseBgType();
    colours.applyLook(kBuiltInLook, false);
    repaintLook();
    stAbout->setText(QString::fromUtf8(texts::kBuiltInLook));
}

void TfrmMain::ReleaseBgStatus() {
    imgBgStatus->hide();
    imgBgStatus->clear();
}

void TfrmMain::ReleaseBgType() {
    imgBgType->hide();
    imgBgType->clear();
}

void TfrmMain::ReleaseSkinEntries() {
    // Taking the last entry each time leaves the indexes of the others alone. With each entry goes
    // the shared record it holds.
    while (cbSkinSelect->count() > 0)
        cbSkinSelect->removeItem(cbSkinSelect->count() - 1);
}

void TfrmMain::repaintLook() {
    // With the background erased: a list paints its viewport.
    for (QWidget* w :
         std::initializer_list<QWidget*>{pnStatus, pnChat, pnType, lbChat, lbUserList}) {
        w->update();
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
            area->viewport()->update();
    }
}

// Settings.

void TfrmMain::LoadSettings() {
    // Each value is optional: one that is not stored leaves the default set by the constructor and
    // its parts.
    const DeskSettings s = ReadSettings();
    if (s.Port)
        showBeginning(edPort, *s.Port);
    if (s.IP)
        showBeginning(edAddress, *s.IP);
    if (s.Skin) {
        const std::string skin = platform::ToCp1251(*s.Skin);
        // A stored name that matches no entry, as when the skin has since been removed, leaves 0,
        // the built-in look. The comparison ignores case, and the first match wins.
        int entry = 0;
        for (int i = 0; i < cbSkinSelect->count(); ++i) {
            if (protocol::Cp1251EqualsNoCase(platform::ToCp1251(cbSkinSelect->itemText(i)), skin)) {
                entry = i;
                break;
            }
        }
        // Setting the index does not apply anything, hence the direct call that follows.
        cbSkinSelect->setCurrentIndex(entry);
        cbSkinSelectSelect();
    }
    if (s.NickName)
        showBeginning(edNick, *s.NickName);
    if (s.NickColor) {
        // Comes after the skin, because edNick is among the controls a look can recolour; the
        // stored colour is to have the last word.
        colours.SetFontColor(edNick, *s.NickColor);
        session.NickColour = *s.NickColor;
        dlgClNick->setCurrentColor(TColorToQColor(*s.NickColor));
    }
    NotifyRules& rules = notices->rules;
    rules.Private = s.NotifyPrivate.value_or(rules.Private);
    rules.Mention = s.NotifyMention.value_or(rules.Mention);
    rules.Public = s.NotifyPublic.value_or(rules.Public);
    notices->sound = s.NotifySound.value_or(notices->sound);
    if (s.HistoryEnabled)
        notices->historyEnabled = *s.HistoryEnabled;
    tray->enabled = s.TrayEnabled.value_or(tray->enabled);
    tray->hideOnClose = s.TrayHideOnClose.value_or(tray->hideOnClose);
}

void TfrmMain::SaveSettings() {
    const NotifyRules& rules = notices->rules;
    // The values are matched to the fields by position, so their order must follow the declaration
    // of DeskSettings. The skin is stored by its displayed name, which is what LoadSettings
    // searches for.
    WriteSettings(DeskSettings{edPort->text(), edAddress->text(), cbSkinSelect->currentText(),
                               edNick->text(), colours.FontColor(edNick), rules.Private,
                               rules.Mention, rules.Public, notices->sound, notices->historyEnabled,
                               tray->enabled, tray->hideOnClose});
}

} // namespace murmelo::desk
