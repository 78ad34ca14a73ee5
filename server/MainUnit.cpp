/*
 * Builds the console window at fixed coordinates and keeps it in step with the operator layer,
 * which holds the real state. Clicks go through btnCtrlClick or btnLogClick, which tell the
 * controls apart by sender, and on to HubOperator or its log. Results come back as signals that
 * update the fields, the nick box and the log rows. The constructor makes the widgets before
 * FormCreate fills them and connects those signals. An index in the nick box is used as an index
 * in the roster, so both must keep the same order.
 */
#include "MainUnit.h"

#include "BanUnit.h"
#include "HubOperator.h"
#include "TcpServerSocket.h"
#include "WindowParts.h"
#include "WindowTexts.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cstdint>

namespace murmelo::hub {
namespace {

const QColor kMoneyGreen(192, 220, 192);
const QColor kDisplayText(64, 64, 64);

// The log's lines as rows, read from the operator layer's log as they are shown. The rows
// follow the log one line at a time: the oldest leaves the top, a new one comes at the end.
class LogModel final : public QAbstractListModel {
public:
    // Starts with the lines the log already holds; later ones arrive through the signals. The book
    // is held by reference and must outlive the model.
    LogModel(const LogBook& book, QObject* parent)
        : QAbstractListModel(parent), book_(book), first_(book.first()), rows_(book.count()) {
        connect(&book, &LogBook::lineAdded, this, &LogModel::follow);
        // Clearing replaces all rows at once, so the model is reset and takes its position afresh
        // from the book.
        connect(&book, &LogBook::cleared, this, [this] {
            beginResetModel();
            first_ = book_.first();
            rows_ = book_.count();
            endResetModel();
        });
    }

    // A flat list: only the invisible root has rows, so a valid parent gets none.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        // A row on its way out has left the log already: it shows nothing.
        const std::int64_t line = first_ + index.row() - book_.first();
        return line >= 0 ? book_.line(static_cast<int>(line)) : QString();
    }

private:
    void follow() {
        while (first_ < book_.first() && rows_ > 0) {
            beginRemoveRows({}, 0, 0);
            // Both counters change between the begin and end calls, as Qt's model rules require,
            // and together, so the remaining rows still show the same lines.
            ++first_;
            --rows_;
            endRemoveRows();
        }
        // Matters when the rows ran out before first_ caught up: with first_ 5, two rows and a
        // book starting at 10, the loop stops at 7 and this moves on to 10.
        first_ = std::max(first_, book_.first());
        const std::int64_t shown = book_.first() + book_.count();
        if (first_ + rows_ < shown) {
            const int from = rows_;
            // The last new row, counted inclusively as beginInsertRows expects.
            const int to = static_cast<int>(shown - first_) - 1;
            beginInsertRows({}, from, to);
            rows_ = to + 1;
            endInsertRows();
        }
    }

    // Read on demand, so no text is copied into the model.
    const LogBook& book_;
    std::int64_t first_; // the log's line of all time that row 0 shows
    int rows_;
};

QLabel* label(const char* text, QWidget* parent, int x, int y) {
    auto* l = new QLabel(T(text), parent);
    l->move(x, y);
    // No layout sizes these labels, so each must take the size of its own text.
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
    // Colours are set for each group because a disabled field is painted from the Disabled one,
    // not from Active or Inactive.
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

// The window flags are listed one by one to leave out a maximize button. ServerSocket is set from
// the parameter, not from hub_, because it is declared before hub_ and so initialized first.
TfrmMain::TfrmMain(HubOperator& hub, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      ServerSocket(&hub.socket()), hub_(hub) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(T(labels::kAppTitle));
    setFont(WindowFont());
    // The children sit at absolute positions, so the window must not be resized. The panels fill
    // it exactly: 249 and 251 across make 500, and 100 and 200 down make 300.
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
    // Five characters are enough for the highest port, 65535. This limits the length only, not the
    // value or the kind of character.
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
    // Text typed into the box must not become an item, or the items would no longer match the
    // roster's indexes.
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
        // Overrides the grey that displayField gave, so the server's state stands out from the
        // other fields.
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
    lstLog = new QListView(pnLog);
    lstLog->setObjectName(QStringLiteral("lstLog"));
    lstLog->setGeometry(5, 5, 490, 150);
    // A view does not own its model or its delegate; making the list their parent deletes them
    // along with it.
    lstLog->setModel(new LogModel(hub_.log(), lstLog));
    lstLog->setItemDelegate(new FixedRowDelegate(kListRowHeight, lstLog));
    // Lets the view assume one size for all items instead of measuring each, which holds only
    // while the delegate gives rows of equal height.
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
    // A label has no signal for a double click, so the window watches its events in eventFilter.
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
    // A name typed without an ending gets this one: "hub" is saved as "hub.log".
    dlgSave->setDefaultSuffix(QStringLiteral("log"));
    dlgSave->setNameFilters(
        {T(labels::kSaveFilterLog), T(labels::kSaveFilterText), T(labels::kSaveFilterAll)});
    dlgSave->selectNameFilter(T(labels::kSaveFilterLog));
    dlgSave->setSizeGripEnabled(true);

    // The lambda hands over the button itself, because btnCtrlClick chooses its action by
    // comparing pointers.
    for (QPushButton* b : {btnStart, btnExit, btnBan, btnBanList})
        connect(b, &QPushButton::clicked, this, [this, b] { btnCtrlClick(b); });
    for (QPushButton* b : {btnLogClear, btnLogSave})
        connect(b, &QPushButton::clicked, this, [this, b] { btnLogClick(b); });
    for (QAction* a : {N1, N2, N3})
        connect(a, &QAction::triggered, this, [this, a] { btnLogClick(a); });
    // activated comes only from a choice by the user. Index changes made by code in followRoster
    // do not emit it, so they are not sent back to the hub as picks.
    connect(cbBanIP, &QComboBox::activated, this, &TfrmMain::cbBanIPSelect);
    // The position arrives in the viewport's coordinates, so it is mapped from the viewport and
    // not from the list.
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

    frmBan_ = new TfrmBan(hub_.access(), this);
    FormCreate();

    // Centres within the part of the screen that desktop panels leave free; without a screen the
    // window stays where it is.
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    edPort->setFocus();
}

TfrmMain::~TfrmMain() = default;

// Joins the finished widgets to the operator layer. Signals tell only of later changes, so the
// present state is also shown once here.
void TfrmMain::FormCreate() {
    edPort->setText(T(labels::kDefaultPort));
    Label6->setText(Label6->text() + T(labels::kVersionSuffix) + T(labels::kVersion));

    // The first log line, the program's, is the operator layer's: the window shows it.
    LogBook& book = hub_.log();
    // The box takes the log's state before the two are connected both ways. No loop follows:
    // switching the box off disables the log, whose signal sets the box to the off state it
    // already has, and an unchanged box emits nothing.
    chbLogState->setChecked(book.enabled());
    connect(&book, &LogBook::enabledChanged, chbLogState, &QCheckBox::setChecked);
    connect(chbLogState, &QCheckBox::toggled, &book, &LogBook::setEnabled);
    // Saving from the menu is offered only while the log has lines. The direct call below covers
    // lines logged before the window existed.
    const auto followLog = [this] { N2->setEnabled(hub_.log().count() > 0); };
    connect(&book, &LogBook::lineAdded, this, followLog);
    connect(&book, &LogBook::cleared, this, followLog);
    followLog();

    connect(&hub_, &HubOperator::statusChanged, this, &TfrmMain::showStatus);
    connect(&hub_, &HubOperator::serverStarted, this, &TfrmMain::showRunning);
    connect(&hub_, &HubOperator::serverStopped, this, &TfrmMain::showRunning);
    // Disabling the focused button hands the focus on, to the exit button: an operator at
    // the keyboard gets it back, so the next Space starts the server instead of ending it.
    connect(&hub_, &HubOperator::farewellStarted, this, [this] {
        // Must be read before the button is disabled, as that already moves the focus away.
        startHadFocus_ = focusWidget() == btnStart;
        btnStart->setEnabled(false);
    });
    connect(&hub_, &HubOperator::farewellEnded, this, [this] {
        // Enabled first, because a disabled widget cannot take the focus.
        btnStart->setEnabled(true);
        if (startHadFocus_)
            btnStart->setFocus();
    });
    followRoster();
    showStatus();
    showRunning();
}

// Copies the nicks already in the roster, then repeats each change at the same index. A change
// that skipped the box would make later picks and bans hit the wrong client.
void TfrmMain::followRoster() {
    const Roster& roster = hub_.roster();
    for (int i = 0; i < roster.count(); ++i)
        cbBanIP->addItem(platform::FromCp1251(roster.at(i).nick));
    // Qt makes the first item added to an empty box current, so the roster's own selection is set
    // after the loop.
    cbBanIP->setCurrentIndex(roster.selected());
    connect(&roster, &Roster::appended, this, [this] {
        const Roster& r = hub_.roster();
        cbBanIP->addItem(platform::FromCp1251(r.at(r.count() - 1).nick));
    });
    connect(&roster, &Roster::removed, this, [this](int index) {
        cbBanIP->removeItem(index);
        // Removing an item can make the box choose a new current one by itself; the roster's
        // choice replaces it.
        cbBanIP->setCurrentIndex(hub_.roster().selected());
    });
    connect(&roster, &Roster::renamed, this, [this](int index) {
        cbBanIP->setItemText(index, platform::FromCp1251(hub_.roster().at(index).nick));
    });
    connect(&roster, &Roster::cleared, cbBanIP, &QComboBox::clear);
    connect(&roster, &Roster::selectionChanged, cbBanIP, &QComboBox::setCurrentIndex);
}

void TfrmMain::showStatus() {
    const HubOperator::Status& status = hub_.status();
    statusStateField->setText(status.state);
    statusClnNumField->setText(status.clients);
    statusIPClnField->setText(status.clientAddress);
    statusIPServer->setText(status.serverAddress);
}

// The port can be edited only while the server is stopped. The caption follows the same running()
// that btnCtrlClick asks, so it names what the next click does.
void TfrmMain::showRunning() {
    const bool running = hub_.running();
    edPort->setEnabled(!running);
    btnStart->setText(T(running ? labels::kStop : labels::kStart));
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

// Reached on every accepted way of closing, including the title bar. It does not ask running(), so
// the hub also gets this call when the server is already stopped.
void TfrmMain::FormClose() {
    StopServer();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Label6MouseDown: the second press of a right double click with Alt and Ctrl held.
    if (watched == Label6 && event->type() == QEvent::MouseButtonDblClick) {
        const auto* me = static_cast<QMouseEvent*>(event);
        const auto both = Qt::AltModifier | Qt::ControlModifier;
        // Both modifiers must remain after masking: Alt alone fails the comparison, while an extra
        // Shift does not matter.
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

// The index goes to the hub unchanged, as an index into the roster.
void TfrmMain::cbBanIPSelect(int index) {
    hub_.SelectClient(index);
    // The operator's pick shows its address even when the field showed it already.
    showStatus();
}

// Catching here also keeps exceptions out of Qt's event dispatch, which must not be unwound
// through.
void TfrmMain::btnCtrlClick(QObject* sender) {
    // An operator action that fails ends silently; the log is the only report.
    try {
        if (sender == btnStart) {
            if (hub_.running())
                StopServer();
            else
                hub_.StartServer(edPort->text());
        } else if (sender == btnExit) {
            // The nested call has its own catch, so a stop that throws does not prevent the close
            // that follows.
            if (hub_.running())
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

// The field only displays the port; the hub gets the full text. Without the length check, "123456"
// would be cut and shown as "12345", which is not what was asked for.
bool TfrmMain::StartFromCommandLine(const QString& port) {
    // The operator cannot type more than the field holds.
    if (port.size() <= edPort->maxLength())
        edPort->setText(port);
    return hub_.StartFromCommandLine(port);
}

void TfrmMain::StopServer() {
    hub_.StopServer();
}

// Acts on the current item's index, not on text typed into the box. When the hub reports no ban,
// the access-list window stays closed.
void TfrmMain::BanSelectedClient() {
    if (!hub_.BanClient(cbBanIP->currentIndex()))
        return;
    // The page is chosen first, since exec returns only once the window is closed.
    frmBan_->tcBan->setCurrentIndex(0);
    frmBan_->exec();
}

// A button and its menu entry share one action. The toggle changes only the log; the check box
// follows through enabledChanged.
void TfrmMain::btnLogClick(QObject* sender) {
    if (sender == btnLogSave || sender == N2)
        saveLog();
    else if (sender == btnLogClear || sender == N1)
        hub_.log().Clear();
    else if (sender == N3)
        hub_.log().setEnabled(!hub_.log().enabled());
}

// Cancelling the dialog ends here without a message.
void TfrmMain::saveLog() {
    if (dlgSave->exec() != QDialog::Accepted || dlgSave->selectedFiles().isEmpty())
        return;
    const QString path = dlgSave->selectedFiles().front();
    // An empty string means the log was saved; otherwise it is the reason shown to the operator.
    const QString error = hub_.log().Save(path);
    if (!error.isEmpty())
        QMessageBox::critical(this, QApplication::applicationName(),
                              T(labels::kSaveFailed).arg(QDir::toNativeSeparators(path), error));
}

void TfrmMain::ShowWriteFailure(const QString& text) {
    // Only an operator in front of the window can read a box; a service has the log.
    if (!isVisible() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    // Deletes itself when closed; as a child of this window it also goes if the window is
    // destroyed first.
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the change may come from inside a socket event.
    box->show();
}

} // namespace murmelo::hub
