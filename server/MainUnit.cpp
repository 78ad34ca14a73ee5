#include "MainUnit.h"

#include "BanUnit.h"
#include "HubService.h"
#include "Protocol.h"
#include "StdoutLog.h"
#include "TcpServerSocket.h"
#include "Text.h"
#include "WindowParts.h"
#include "WindowTexts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QStyledItemDelegate>

#include <sys/socket.h>

namespace murmelo::hub {
namespace {

const QColor kMoneyGreen(192, 220, 192);
const QColor kDisplayText(64, 64, 64);
// The window keeps the most recent lines; standard output has them all.
constexpr int kLogKeptLines = 20000;

// The entry of cbBanIP carries its connection.
struct NickEntry {
    platform::ConnectionHandle connection;
};

// The locale's long time format names the time zone on this platform; the log line
// keeps hours, minutes and seconds only.
QString logTimeFormat() {
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    format.replace(zone, QStringLiteral(" "));
    return format.trimmed();
}

QString stampedLine(const QString& text) {
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    return locale.toString(now.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(now.time(), logTimeFormat()) + QStringLiteral(": ") + text;
}

QByteArray droppedLinesNotice(qint64 dropped) {
    return (stampedLine(T(labels::kLogStdoutDropped) + QString::number(dropped)) +
            QLatin1Char('\n'))
        .toUtf8();
}

QString thisMachineAddress() {
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QHostAddress(QHostAddress::LocalHost).toString();
}

QLabel* label(const char* text, QWidget* parent, int x, int y) {
    auto* l = new QLabel(T(text), parent);
    l->move(x, y);
    l->adjustSize();
    return l;
}

QLineEdit* displayField(const char* name, QWidget* parent, QRect geometry) {
    auto* f = new QLineEdit(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setGeometry(geometry);
    f->setReadOnly(true);
    f->setEnabled(false);
    QPalette pal = f->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, kMoneyGreen);
    // Disabled, yet read at a glance: the style's pale grey is lost on the green.
    pal.setColor(QPalette::Disabled, QPalette::Text, kDisplayText);
    f->setPalette(pal);
    return f;
}

QPushButton* flatButton(const char* name, const char* text, const char* hint, QWidget* parent,
                        QRect geometry) {
    auto* b = new QPushButton(T(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setToolTip(T(hint));
    MakeFlat(b);
    return b;
}

QFrame* panel(const char* name, QWidget* parent, QRect geometry) {
    auto* p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setGeometry(geometry);
    MakeBevelled(p);
    return p;
}

} // namespace
} // namespace murmelo::hub

Q_DECLARE_METATYPE(murmelo::hub::NickEntry)

namespace murmelo::hub {

TfrmMain::TfrmMain(bool echoLog, Clock* clock)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      echoLog_(echoLog), stdoutLog_(echoLog ? new StdoutLog(droppedLinesNotice, this) : nullptr) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(T(labels::kAppTitle));
    setFont(WindowFont());
    setFixedSize(500, 300);

    pnMain = new QFrame(this);
    pnMain->setObjectName(QStringLiteral("pnMain"));
    pnMain->setFrameShape(QFrame::NoFrame);
    pnMain->setGeometry(0, 0, 500, 300);

    pnControl = panel("pnControl", pnMain, {0, 0, 249, 100});
    Label1 = label(labels::kPortLabel, pnControl, 8, 8);
    edPort = new QLineEdit(pnControl);
    edPort->setObjectName(QStringLiteral("edPort"));
    edPort->setGeometry(5, 25, 40, 19);
    edPort->setMaxLength(5);
    edPort->setToolTip(T(labels::kHintPort));
    btnStart =
        flatButton("btnStart", labels::kStart, labels::kHintStart, pnControl, {50, 22, 55, 25});
    btnExit = flatButton("btnExit", labels::kExit, labels::kHintExit, pnControl, {115, 22, 55, 25});
    Bevel1 = NewRule("Bevel1", pnControl, {1, 50, 247, 2});
    Label2 = label(labels::kNickLabel, pnControl, 8, 56);
    cbBanIP = new QComboBox(pnControl);
    cbBanIP->setObjectName(QStringLiteral("cbBanIP"));
    cbBanIP->setGeometry(5, 72, 100, 21);
    cbBanIP->setEditable(true);
    cbBanIP->setInsertPolicy(QComboBox::NoInsert);
    cbBanIP->setMaxVisibleItems(10);
    cbBanIP->setFrame(false);
    cbBanIP->setToolTip(T(labels::kHintNick));
    btnBan = flatButton("btnBan", labels::kBan, labels::kHintBan, pnControl, {115, 70, 55, 25});
    btnBanList = flatButton("btnBanList", labels::kConfig, labels::kHintConfig, pnControl,
                            {180, 70, 55, 25});

    pnStatus = panel("pnStatus", pnMain, {249, 0, 251, 100});
    Label4 = label(labels::kStateLabel, pnStatus, 8, 7);
    statusStateField = displayField("statusState", pnStatus, {120, 5, 120, 19});
    {
        QPalette pal = statusStateField->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::Text, Qt::black);
        statusStateField->setPalette(pal);
    }
    Label5 = label(labels::kClientCountLabel, pnStatus, 8, 32);
    statusClnNumField = displayField("statusClnNum", pnStatus, {120, 31, 120, 19});
    statusClnNumField->setText(QStringLiteral("0"));
    Label3 = label(labels::kClientIpLabel, pnStatus, 8, 57);
    statusIPClnField = displayField("statusIPCln", pnStatus, {5, 75, 85, 19});
    Label7 = label(labels::kServerIpLabel, pnStatus, 98, 57);
    statusIPServer = displayField("statusIPServer", pnStatus, {95, 75, 85, 19});

    pnLog = panel("pnLog", pnMain, {0, 100, 500, 200});
    lstLog = new QListWidget(pnLog);
    lstLog->setObjectName(QStringLiteral("lstLog"));
    lstLog->setGeometry(5, 5, 490, 150);
    lstLog->setItemDelegate(new FixedRowDelegate(kListRowHeight, lstLog));
    lstLog->setUniformItemSizes(true);
    lstLog->setSelectionMode(QAbstractItemView::SingleSelection);
    lstLog->setContextMenuPolicy(Qt::CustomContextMenu);
    btnLogClear = flatButton("btnLogClear", labels::kLogClear, labels::kHintLogClear, pnLog,
                             {5, 165, 75, 25});
    btnLogSave =
        flatButton("btnLogSave", labels::kLogSave, labels::kHintLogSave, pnLog, {85, 165, 75, 25});
    Label6 = new QLabel(T(labels::kCredit), pnLog);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->setGeometry(190, 176, 135, 13);
    Label6->setAlignment(Qt::AlignCenter);
    Label6->installEventFilter(this);
    chbLogState = NewCheckBox("chbLogState", labels::kLogState, pnLog, {395, 168, 97, 17}, true);

    popLog = new QMenu(this);
    popLog->setObjectName(QStringLiteral("popLog"));
    N1 = popLog->addAction(T(labels::kMenuClear));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = popLog->addAction(T(labels::kMenuSave));
    N2->setObjectName(QStringLiteral("N2"));
    N2->setEnabled(false);
    N3 = popLog->addAction(T(labels::kMenuToggle));
    N3->setObjectName(QStringLiteral("N3"));

    dlgSave = new QFileDialog(this);
    dlgSave->setObjectName(QStringLiteral("dlgSave"));
    dlgSave->setAcceptMode(QFileDialog::AcceptSave);
    dlgSave->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog: it runs the same nested loop everywhere and asks before replacing.
    dlgSave->setOption(QFileDialog::DontUseNativeDialog, true);
    dlgSave->setDefaultSuffix(QStringLiteral("log"));
    dlgSave->setNameFilters(
        {T(labels::kSaveFilterLog), T(labels::kSaveFilterText), T(labels::kSaveFilterAll)});
    dlgSave->selectNameFilter(T(labels::kSaveFilterLog));
    dlgSave->setSizeGripEnabled(true);

    for (QPushButton* b : {btnStart, btnExit, btnBan, btnBanList})
        connect(b, &QPushButton::clicked, this, [this, b] { btnCtrlClick(b); });
    for (QPushButton* b : {btnLogClear, btnLogSave})
        connect(b, &QPushButton::clicked, this, [this, b] { btnLogClick(b); });
    for (QAction* a : {N1, N2, N3})
        connect(a, &QAction::triggered, this, [this, a] { btnLogClick(a); });
    connect(cbBanIP, &QComboBox::activated, this, &TfrmMain::cbBanIPSelect);
    connect(lstLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popLog->popup(lstLog->viewport()->mapToGlobal(at)); });

    setTabOrder(edPort, btnStart);
    setTabOrder(btnStart, btnExit);
    setTabOrder(btnExit, cbBanIP);
    setTabOrder(cbBanIP, btnBan);
    setTabOrder(btnBan, btnBanList);
    setTabOrder(btnBanList, lstLog);
    setTabOrder(lstLog, btnLogClear);
    setTabOrder(btnLogClear, btnLogSave);
    setTabOrder(btnLogSave, chbLogState);

    frmBan_ = new TfrmBan(this);
    FormCreate(clock);

    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    edPort->setFocus();
}

TfrmMain::~TfrmMain() {
    // A window torn down without being closed still releases every connection's record,
    // while the controls the connection handling reports to are there.
    service_.reset();
}

void TfrmMain::FormCreate(Clock* clock) {
    edPort->setText(T(labels::kDefaultPort));
    Label6->setText(Label6->text() + T(labels::kVersionSuffix) + T(labels::kVersion));

    // Owned by the window rather than the application, so that it never outlives the
    // console it reports to.
    service_ = clock ? std::make_unique<HubService>(*this, *frmBan_, *clock)
                     : std::make_unique<HubService>(*this, *frmBan_);
    service_->onListen = [this] { ServerListen(); };
    ServerSocket = &service_->Socket();

    statusStateField->setText(T(labels::kStateStopped));
    logLine(windowTitle() + T(labels::kLogVersion) + T(labels::kVersion) + T(labels::kLogLoaded));
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TfrmMain::FormClose() {
    StopServer();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Label6MouseDown: the second press of a right double click with Alt and Ctrl held.
    if (watched == Label6 && event->type() == QEvent::MouseButtonDblClick) {
        const auto* me = static_cast<QMouseEvent*>(event);
        const auto both = Qt::AltModifier | Qt::ControlModifier;
        if (me->button() == Qt::RightButton && (me->modifiers() & both) == both) {
            QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                            T(labels::kSecret), QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("secretBox"));
            box.exec();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::Log(std::string_view text) {
    logLine(platform::FromCp1251(text));
}

void TfrmMain::logLine(const QString& text) {
    if (!chbLogState->isChecked())
        return;
    const QString line = stampedLine(text);
    lstLog->addItem(line);
    if (lstLog->count() > kLogKeptLines)
        delete lstLog->takeItem(0);
    N2->setEnabled(true);
    if (echoLog_) {
        const QByteArray utf8 = Printable(line).toUtf8() + '\n';
        stdoutLog_->append(utf8);
    }
}

void TfrmMain::statusState(std::string_view text) {
    statusStateField->setText(platform::FromCp1251(text));
}

void TfrmMain::statusClnNum(std::string_view text) {
    statusClnNumField->setText(platform::FromCp1251(text));
}

void TfrmMain::statusIPCln(std::string_view text) {
    statusIPClnField->setText(platform::FromCp1251(text));
}

void TfrmMain::cbBanIPAppend(std::string_view nick, platform::ConnectionHandle connection) {
    cbBanIP->addItem(platform::FromCp1251(nick),
                     QVariant::fromValue(NickEntry{std::move(connection)}));
    cbBanIP->setCurrentIndex(cbBanIP->count() - 1);
}

void TfrmMain::cbBanIPRemove(const platform::Connection& connection) {
    for (int i = 0; i < cbBanIP->count(); ++i) {
        const auto entry = cbBanIP->itemData(i).value<NickEntry>();
        if (entry.connection.lock().get() == &connection) {
            cbBanIP->removeItem(i);
            return;
        }
    }
}

void TfrmMain::cbBanIPRename(const platform::Connection& connection, std::string_view nick) {
    for (int i = 0; i < cbBanIP->count(); ++i) {
        if (cbBanIP->itemData(i).value<NickEntry>().connection.lock().get() == &connection) {
            cbBanIP->setItemText(i, platform::FromCp1251(nick));
            return;
        }
    }
}

void TfrmMain::cbBanIPSelectFirst() {
    if (cbBanIP->count() > 0)
        cbBanIP->setCurrentIndex(0);
}

void TfrmMain::cbBanIPSelect(int index) {
    const auto connection = cbBanIP->itemData(index).value<NickEntry>().connection.lock();
    statusIPClnField->setText(connection ? platform::FromCp1251(connection->remoteAddress())
                                         : QString());
}

void TfrmMain::btnCtrlClick(QObject* sender) {
    // An operator action that fails ends silently; the log is the only report.
    try {
        if (sender == btnStart) {
            if (service_->IsActive())
                StopServer();
            else
                StartServer();
        } else if (sender == btnExit) {
            if (service_->IsActive())
                btnCtrlClick(btnStart);
            close();
        } else if (sender == btnBan) {
            BanSelectedClient();
        } else if (sender == btnBanList) {
            frmBan_->exec();
        }
    } catch (...) {
    }
}

void TfrmMain::StartServer() {
    bool isNumber = false;
    const int port = edPort->text().toInt(&isNumber, 10);
    if (!isNumber)
        return;
    // A port outside 1..65535 or one that cannot be bound fails to open: silence, as
    // for a text that is not a number.
    if (!service_->Open(port))
        return;
    if (!service_->IsActive()) {
        logLine(T(labels::kLogStartError));
        return;
    }
    edPort->setEnabled(false);
    btnStart->setText(T(labels::kStop));
    cbBanIP->clear();
    statusStateField->setText(T(labels::kStateRunning));
    // Before the line that tells a watcher of the log the hub is there.
    emit serverStarted(port);
    logLine(T(labels::kLogStarted) + edPort->text());
}

bool TfrmMain::StartFromCommandLine(const QString& port) {
    // The operator cannot type more than the field holds; a longer text is not a port.
    if (port.size() <= edPort->maxLength()) {
        edPort->setText(port);
        btnCtrlClick(btnStart);
    }
    if (ServerSocket->isActive())
        return true;
    bool isNumber = false;
    const int number = port.toInt(&isNumber, 10);
    QString reason;
    if (!isNumber || number < 1 || number > 65535 || port.size() > edPort->maxLength())
        reason = T(labels::kListenBadPort);
    else if (ServerSocket->listenError() == QAbstractSocket::AddressInUseError)
        reason = T(labels::kListenPortBusy);
    else if (ServerSocket->listenError() == QAbstractSocket::SocketAccessError)
        reason = T(labels::kListenNoAccess);
    else
        reason = ServerSocket->listenErrorString();
    logLine(T(labels::kLogListenFailed).arg(port, reason));
    return false;
}

void TfrmMain::SetMaxPerAddress(int cap) {
    service_->Core().setMaxPerAddress(cap);
}

void TfrmMain::StopServer() {
    if (!service_->IsActive())
        return;
    // Disabling the focused button hands the focus on, to the exit button: an operator at
    // the keyboard gets it back, so the next Space starts the server instead of ending it.
    const bool hadFocus = focusWidget() == btnStart;
    btnStart->setEnabled(false);
    service_->EndConnections();
    btnStart->setEnabled(true);
    if (hadFocus)
        btnStart->setFocus();
    service_->CloseListener();
    if (service_->IsActive()) {
        logLine(T(labels::kLogStopError));
        return;
    }
    edPort->setEnabled(true);
    btnStart->setText(T(labels::kStart));
    cbBanIP->clear();
    statusIPClnField->clear();
    statusClnNumField->setText(QStringLiteral("0"));
    statusIPServer->clear();
    statusStateField->setText(T(labels::kStateStopped));
    emit serverStopped();
    logLine(T(labels::kLogStopped));
}

void TfrmMain::BanSelectedClient() {
    if (!BanClient(cbBanIP->currentIndex()))
        return;
    frmBan_->tcBan->setCurrentIndex(0);
    frmBan_->exec();
}

bool TfrmMain::BanClient(int index) {
    if (index < 0 || index >= cbBanIP->count())
        return false;
    const auto connection = cbBanIP->itemData(index).value<NickEntry>().connection.lock();
    // An entry whose connection has gone names nobody to ban.
    if (!connection || !connection->isOpen())
        return false;
    const std::string address = connection->remoteAddress();
    const QString nick = cbBanIP->itemText(index);
    logLine(T(labels::kLogBanned) + platform::FromCp1251(address) + T(labels::kLogNick) + nick +
            T(labels::kLogNickEnd));
    connection->close();
    statusStateField->setText(T(labels::kStateBan));
    frmBan_->AddBanned(address);
    return true;
}

std::vector<TfrmMain::ListedClient> TfrmMain::ListedClients() const {
    std::vector<ListedClient> out;
    for (int i = 0; i < cbBanIP->count(); ++i) {
        const auto connection = cbBanIP->itemData(i).value<NickEntry>().connection.lock();
        if (connection && connection->isOpen())
            out.push_back({i, cbBanIP->itemText(i), connection->remoteAddress()});
    }
    return out;
}

int TfrmMain::BanAddress(const std::string& address) {
    frmBan_->AddBanned(address);
    int closed = 0;
    // Each ban takes its entry out of the box: look again from the start.
    for (bool found = true; found;) {
        found = false;
        for (int i = 0; i < cbBanIP->count(); ++i) {
            const auto connection = cbBanIP->itemData(i).value<NickEntry>().connection.lock();
            if (connection && connection->isOpen() && connection->remoteAddress() == address &&
                BanClient(i)) {
                ++closed;
                found = true;
                break;
            }
        }
    }
    // Connections that have not registered a nick yet have no entry.
    for (int i = 0, n = ServerSocket->count(); i < n; ++i) {
        platform::Connection& connection = ServerSocket->at(i);
        if (connection.isOpen() && connection.remoteAddress() == address) {
            connection.close();
            ++closed;
        }
    }
    return closed;
}

void TfrmMain::btnLogClick(QObject* sender) {
    if (sender == btnLogSave || sender == N2) {
        saveLog();
    } else if (sender == btnLogClear || sender == N1) {
        lstLog->clear();
        N2->setEnabled(false);
    } else if (sender == N3) {
        chbLogState->setChecked(!chbLogState->isChecked());
    }
}

void TfrmMain::saveLog() {
    if (dlgSave->exec() != QDialog::Accepted || dlgSave->selectedFiles().isEmpty())
        return;
    const QString path = dlgSave->selectedFiles().front();
    QByteArray bytes;
    for (int i = 0; i < lstLog->count(); ++i) {
        const std::string line = platform::ToCp1251(lstLog->item(i)->text());
        bytes.append(line.data(), static_cast<qsizetype>(line.size()));
        bytes.append("\r\n");
    }
    // Written beside the old file and renamed over it, so a failed save loses nothing.
    QSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly))
        error = file.errorString();
    else if (file.write(bytes) != bytes.size() || !file.commit())
        error = file.errorString();
    if (!error.isEmpty())
        QMessageBox::critical(this, QApplication::applicationName(),
                              T(labels::kSaveFailed).arg(QDir::toNativeSeparators(path), error));
}

void TfrmMain::ServerListen() {
    statusIPServer->setText(thisMachineAddress());
}

} // namespace murmelo::hub
