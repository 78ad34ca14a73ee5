// The access-list window: its operations by key, button and double click, the policy it
// gives the connection handling, and bans by hand and by the flood guard over loopback.
#include "AppSupport.h"

#include "AccessLists.h"
#include "BanUnit.h"
#include "Cp1251.h"
#include "HubOperator.h"
#include "MainUnit.h"
#include "TcpServerSocket.h"
#include "Text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace murmelo::hub::test {
namespace {

using platform::T;

// Stored entries are CP1251 bytes, so they are decoded before comparison with QString
// expectations. Order and duplicates are kept, which makes each comparison exact.
QStringList textsOf(const std::vector<std::string>& list) {
    QStringList out;
    for (const auto& e : list)
        out << platform::FromCp1251(e);
    return out;
}

// Reads the widget rather than the lists behind it. Tests compare this with textsOf to notice a
// window that has fallen out of step with its store.
QStringList shownIn(const QListWidget* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->item(i)->text();
    return out;
}

// Looks at the selection and not at currentRow(), because in Qt an item can stay current after the
// selection is cleared. Returns -1 when nothing is selected.
int selectedRow(const QListWidget* box) {
    const auto items = box->selectedItems();
    return items.isEmpty() ? -1 : box->row(items.front());
}

// What the input box showed, and how it was answered.
struct InputSeen {
    // Stays false when no input box came up, which is how the operations table tells a silent
    // operation from one that asked.
    bool shown = false;
    QString caption, prompt, initial, selected;
    int maxLength = 0;
};

// Arms a watch that will answer the next input box, so it has to be called before the gesture that
// opens the box. The handler writes through a reference, so seen must outlive the returned watch;
// reply is captured by copy.
std::unique_ptr<ModalWatch> answerInput(InputSeen& seen, std::optional<QString> reply,
                                        int boundMs = 3000) {
    return std::make_unique<ModalWatch>(
        isA<InputBox>(),
        [&seen, reply](QWidget* w) {
            // The cast relies on the isA<InputBox>() filter given as the first argument.
            auto* box = static_cast<InputBox*>(w);
            seen.shown = true;
            seen.caption = box->windowTitle();
            seen.prompt = box->prompt->text();
            // The text and its selection are read before any reply is typed, since setText would
            // replace both.
            seen.initial = box->edit->text();
            seen.selected = box->edit->selectedText();
            seen.maxLength = box->edit->maxLength();
            // An empty QString is still an answer and is confirmed with OK; only nullopt presses
            // Cancel.
            if (reply) {
                box->edit->setText(*reply);
                QTest::mouseClick(box->btnOk, Qt::LeftButton);
            } else {
                // What the operator typed before cancelling counts for nothing.
                box->edit->setText(QStringLiteral("typed, then cancelled"));
                QTest::mouseClick(box->btnCancel, Qt::LeftButton);
            }
        },
        boundMs);
}

// Adds to the list of whichever tab is current, so callers choose the tab first. A failed
// ASSERT_TRUE leaves only this helper and the calling test carries on. The watch is declared after
// seen and is therefore destroyed before it.
void addByButton(TfrmBan& ban, const QString& text) {
    InputSeen seen;
    auto watch = answerInput(seen, text);
    QTest::mouseClick(ban.btnAdd, Qt::LeftButton);
    ASSERT_TRUE(seen.shown);
}

// The window on lists of its own.
class HubBanWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs the application object before the first widget, and Renew builds one.
        EnsureApp(labels::kAppTitle);
        Renew();
    }
    void TearDown() override {
        // The window was built on *lists, so it has to go before them.
        ban.reset();
        lists.reset();
    }
    // Replaces both objects with a fresh pair. The old window is dropped first, because assigning
    // to lists destroys the object that window works on. SetUp calls this once per test, and the
    // operations table once per row.
    void Renew() {
        ban.reset();
        lists = std::make_unique<AccessLists>();
        ban = std::make_unique<TfrmBan>(*lists);
        ban->show();
    }

    // Declared ahead of ban so that implicit destruction, which runs in reverse order, also takes
    // the window first.
    std::unique_ptr<AccessLists> lists;
    std::unique_ptr<TfrmBan> ban;
};

TEST_F(HubBanWindowTest, StartsEmptyWithTheDefaultSwitches) {
    EXPECT_EQ(ban->windowTitle(), T("Бан контроль"));
    EXPECT_EQ(ban->size(), QSize(392, 300));
    // Equal minimum and maximum sizes mean the operator cannot resize the window.
    EXPECT_EQ(ban->minimumSize(), ban->maximumSize());
    EXPECT_TRUE(ban->windowFlags() & Qt::Tool);
    EXPECT_EQ(ban->tcBan->currentIndex(), 0);
    EXPECT_EQ(ban->tcBan->tabText(0), T("Запретить IP"));
    EXPECT_EQ(ban->tcBan->tabText(1), T("Разрешить IP"));
    // The restriction to the allow list starts switched off and the flood guard switched on.
    EXPECT_FALSE(lists->cbRejectConn());
    EXPECT_TRUE(lists->cbAntiFlood());
    EXPECT_TRUE(lists->BanList().empty());
    EXPECT_TRUE(lists->AllowList().empty());
    EXPECT_EQ(ban->lbItemsList->count(), 0);
    EXPECT_EQ(ban->btnAdd->toolTip(), T("Вставка (Insert)"));
    EXPECT_EQ(ban->btnDel->toolTip(), T("Удаление (Del)"));
    EXPECT_EQ(ban->btnEdit->toolTip(), T("Правка (Enter)"));
    EXPECT_EQ(ban->btnClear->toolTip(), T("Очистка (Shift+Del)"));
    for (const QToolButton* b : {ban->btnAdd, ban->btnDel, ban->btnEdit, ban->btnClear})
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
}

TEST_F(HubBanWindowTest, TabWalksTheControlsInOrder) {
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // walk has to wait for activation before it sends a key.
    QApplication::setActiveWindow(ban.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(ban.get()));
    ban->lbItemsList->setFocus();
    // The tab bar may take its turn anywhere; the rest come in this order and the walk
    // comes back to the list.
    const QList<QWidget*> order = {ban->btnAdd,   ban->btnDel,        ban->btnEdit,
                                   ban->btnClear, ban->rejectConnBox, ban->antiFloodBox,
                                   ban->btnExit,  ban->lbItemsList};
    int reached = 0;
    // The index advances only when focus lands on the next expected control, so an extra stop is
    // tolerated but a changed order is not. If the tab bar comes between btnExit and the list,
    // presses 1 to 7 match, press 8 hits the tab bar and press 9 completes the eight. Twelve
    // presses leave room for four such stops.
    for (int press = 0; press < 12 && reached < order.size(); ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == order[reached])
            ++reached;
    }
    EXPECT_EQ(reached, order.size());
}

TEST_F(HubBanWindowTest, ListColourFollowsTheTab) {
    // A lambda, so that the palette is read anew after each tab change.
    const auto base = [&] { return ban->lbItemsList->palette().color(QPalette::Base); };
    EXPECT_EQ(base(), QColor(160, 160, 164));
    QTabBar* tabs = ban->tcBan->tabBar();
    // Clicks the tab itself instead of calling setCurrentIndex, so the operator's own route to the
    // colour change is exercised.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    ASSERT_EQ(ban->tcBan->currentIndex(), 1);
    EXPECT_EQ(base(), QColor(166, 202, 240));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    EXPECT_EQ(base(), QColor(160, 160, 164));
}

// Each value is one operator gesture; perform turns it into events on the list or on a button.
enum class Action {
    Insert,
    CtrlInsert,
    Return,
    KeypadEnter,
    Delete,
    ShiftDelete,
    AddButton,
    DelButton,
    EditButton,
    ClearButton,
    DoubleClick,
};

// Returning the void call ends each case without a break. A gesture that opens the input box comes
// back only once the box has been answered, so the watch must already be armed when this is
// called.
void perform(TfrmBan& ban, Action action) {
    QListWidget* box = ban.lbItemsList;
    switch (action) {
    case Action::Insert:
        return QTest::keyClick(box, Qt::Key_Insert);
    case Action::CtrlInsert:
        return QTest::keyClick(box, Qt::Key_Insert, Qt::ControlModifier);
    case Action::Return:
        return QTest::keyClick(box, Qt::Key_Return);
    case Action::KeypadEnter:
        // Qt reports the keypad key as Key_Enter and the main one as Key_Return, so each needs a
        // case of its own.
        return QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
    case Action::Delete:
        return QTest::keyClick(box, Qt::Key_Delete);
    case Action::ShiftDelete:
        return QTest::keyClick(box, Qt::Key_Delete, Qt::ShiftModifier);
    case Action::AddButton:
        return QTest::mouseClick(ban.btnAdd, Qt::LeftButton);
    case Action::DelButton:
        return QTest::mouseClick(ban.btnDel, Qt::LeftButton);
    case Action::EditButton:
        return QTest::mouseClick(ban.btnEdit, Qt::LeftButton);
    case Action::ClearButton:
        return QTest::mouseClick(ban.btnClear, Qt::LeftButton);
    case Action::DoubleClick: {
        const int row = selectedRow(box);
        // The point is in viewport coordinates, because item views take their mouse events through
        // the viewport. With no row selected it lies 5 pixels above the bottom edge, which is
        // blank as long as the entries do not fill the view.
        const QPoint at = row >= 0
                              ? box->visualItemRect(box->item(row)).center()
                              : QPoint(box->viewport()->width() / 2, box->viewport()->height() - 5);
        return QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, at);
    }
    }
}

// Runs every row of the table through the same steps: a fresh window, one entry in the other tab,
// the initial entries, the selection, the gesture. Then the stored list, the shown list, the
// selection and the untouched list are each compared.
TEST_F(HubBanWindowTest, OperationsByKeyButtonAndDoubleClick) {
    const QString add = T("Введите добавляемый элемент:");
    const QString edit = T("Введите изменяемый элемент:");
    struct Case {
        const char* name;
        // 0 works on the ban list and 1 on the allow list.
        int tab;
        QStringList initial;
        // -1 stands for no selection, here and in selectionAfter.
        int selection;
        Action action;
        // The input box: not expected when prompt is empty; nullopt answers Cancel.
        QString prompt;
        // Expected both as the box's text and as its selected text: an edit opens with the whole
        // entry selected, an add opens empty.
        QString initialText;
        std::optional<QString> reply;
        QStringList after;
        // Deleting row 1 of a, b, c leaves row 1 selected, which is now c. Deleting row 2 leaves
        // two entries, so the selection falls back to row 1. Deleting the only entry leaves -1.
        int selectionAfter;
    };
    const QStringList abc{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // The rows pin some easily lost differences: an empty add stores nothing while an empty edit
    // stores the empty text, the add button accepts a duplicate, and " b " keeps its blanks.
    const Case cases[] = {
        {"Insert on an empty list",
         0,
         {},
         -1,
         Action::Insert,
         add,
         {},
         QStringLiteral("10.0.0.1"),
         {QStringLiteral("10.0.0.1")},
         0},
        {"add button appends a duplicate",
         0,
         {QStringLiteral("a")},
         0,
         Action::AddButton,
         add,
         {},
         QStringLiteral("a"),
         {QStringLiteral("a"), QStringLiteral("a")},
         1},
        {"Ctrl+Insert adds as well",
         1,
         {QStringLiteral("a")},
         -1,
         Action::CtrlInsert,
         add,
         {},
         QStringLiteral(" b "),
         {QStringLiteral("a"), QStringLiteral(" b ")},
         1},
        {"cancelled add stores nothing",
         0,
         {QStringLiteral("a")},
         0,
         Action::Insert,
         add,
         {},
         std::nullopt,
         {QStringLiteral("a")},
         0},
        {"empty add stores nothing",
         0,
         {QStringLiteral("a")},
         -1,
         Action::AddButton,
         add,
         {},
         QString(),
         {QStringLiteral("a")},
         -1},
        {"delete in the middle keeps the position",
         0,
         abc,
         1,
         Action::Delete,
         {},
         {},
         {},
         {QStringLiteral("a"), QStringLiteral("c")},
         1},
        {"delete of the last selects the new last",
         1,
         abc,
         2,
         Action::DelButton,
         {},
         {},
         {},
         {QStringLiteral("a"), QStringLiteral("b")},
         1},
        {"delete of the only entry",
         0,
         {QStringLiteral("a")},
         0,
         Action::Delete,
         {},
         {},
         {},
         {},
         -1},
        {"delete without a selection", 0, abc, -1, Action::DelButton, {}, {}, {}, abc, -1},
        {"Delete on an empty list", 0, {}, -1, Action::Delete, {}, {}, {}, {}, -1},
        {"Enter edits",
         0,
         abc,
         1,
         Action::Return,
         edit,
         QStringLiteral("b"),
         QStringLiteral("x"),
         {QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("c")},
         1},
        {"keypad Enter edits",
         1,
         abc,
         0,
         Action::KeypadEnter,
         edit,
         QStringLiteral("a"),
         QStringLiteral("y"),
         {QStringLiteral("y"), QStringLiteral("b"), QStringLiteral("c")},
         0},
        {"cancelled edit keeps the entry", 0, abc, 2, Action::EditButton, edit, QStringLiteral("c"),
         std::nullopt, abc, 2},
        {"edit to an empty text stores it",
         0,
         abc,
         0,
         Action::EditButton,
         edit,
         QStringLiteral("a"),
         QString(),
         {QString(), QStringLiteral("b"), QStringLiteral("c")},
         0},
        {"double click edits",
         0,
         abc,
         1,
         Action::DoubleClick,
         edit,
         QStringLiteral("b"),
         QStringLiteral("z"),
         {QStringLiteral("a"), QStringLiteral("z"), QStringLiteral("c")},
         1},
        {"Enter on an empty list", 0, {}, -1, Action::Return, {}, {}, {}, {}, -1},
        {"Enter without a selection", 1, abc, -1, Action::Return, {}, {}, {}, abc, -1},
        {"Shift+Delete clears", 0, abc, 1, Action::ShiftDelete, {}, {}, {}, {}, -1},
        {"clear button clears", 1, abc, -1, Action::ClearButton, {}, {}, {}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh pair the entries of one row would leak into the next.
        Renew();
        // The other tab's list holds an entry that no operation here may touch.
        ban->tcBan->setCurrentIndex(1 - c.tab);
        addByButton(*ban, QStringLiteral("other"));
        // The add button works on the shown tab, so the tab under test is chosen before its
        // initial entries go in.
        ban->tcBan->setCurrentIndex(c.tab);
        for (const QString& e : c.initial)
            addByButton(*ban, e);
        // An add leaves its new entry selected, so a row that wants no selection has to clear it
        // explicitly.
        if (c.selection < 0)
            ban->lbItemsList->clearSelection();
        else
            ban->lbItemsList->setCurrentRow(c.selection);

        InputSeen seen;
        {
            // A row with no prompt expects no box, so its watch gets a bound of 200 ms instead of
            // 3000.
            auto watch = answerInput(seen, c.reply, c.prompt.isEmpty() ? 200 : 3000);
            perform(*ban, c.action);
            // Has to be read inside this block, since the watch is gone at its end.
            EXPECT_EQ(watch->strays(), 0);
        }
        // Fails both ways: when an expected box stays away and when an unexpected one appears.
        EXPECT_EQ(seen.shown, !c.prompt.isEmpty());
        if (seen.shown) {
            EXPECT_EQ(seen.caption, T("Введите значение"));
            EXPECT_EQ(seen.prompt, c.prompt);
            EXPECT_EQ(seen.initial, c.initialText);
            EXPECT_EQ(seen.selected, c.initialText);
            EXPECT_EQ(seen.maxLength, 255);
        }
        const auto& list = c.tab == 0 ? lists->BanList() : lists->AllowList();
        const auto& other = c.tab == 0 ? lists->AllowList() : lists->BanList();
        // The store and the widget are checked separately, so a change that reaches only one of
        // them is caught.
        EXPECT_EQ(textsOf(list), c.after);
        EXPECT_EQ(shownIn(ban->lbItemsList), c.after);
        EXPECT_EQ(selectedRow(ban->lbItemsList), c.selectionAfter);
        EXPECT_EQ(textsOf(other), QStringList{QStringLiteral("other")});
    }
}

TEST_F(HubBanWindowTest, LookUpsIgnoreLetterCaseAndAddBannedRefusesDuplicates) {
    addByButton(*ban, T("Хост-А"));
    // Every letter differs in case from the stored entry, so the match needs case folding for
    // Cyrillic in CP1251 and not just for ASCII.
    EXPECT_EQ(lists->IndexOfBanned(protocol::Cp1251Literal("хОСТ-а")), 0);
    EXPECT_EQ(lists->IndexOfBanned("10.0.0.1"), -1);
    EXPECT_EQ(lists->IndexOfAllowed(protocol::Cp1251Literal("Хост-А")), -1);

    // Differs from the stored entry only in case and is therefore refused as a duplicate; the
    // empty text after it is refused too. The first spelling stays in the list.
    lists->AddBanned(protocol::Cp1251Literal("ХОСТ-а"));
    lists->AddBanned("");
    EXPECT_EQ(textsOf(lists->BanList()), QStringList{T("Хост-А")});
    lists->AddBanned("10.0.0.1");
    EXPECT_EQ(textsOf(lists->BanList()), QStringList({T("Хост-А"), QStringLiteral("10.0.0.1")}));
    // AddBanned goes straight to the lists, yet the window follows, because the ban tab is
    // showing: the new entry appears and row 1 becomes selected.
    EXPECT_EQ(shownIn(ban->lbItemsList), textsOf(lists->BanList()));
    EXPECT_EQ(selectedRow(ban->lbItemsList), 1);
    EXPECT_EQ(lists->IndexOfBanned("10.0.0.1"), 1);
}

TEST_F(HubBanWindowTest, AddBannedWhileTheAllowTabIsShown) {
    ban->tcBan->setCurrentIndex(1);
    addByButton(*ban, QStringLiteral("192.168.0.7"));
    // The ban goes into its own list while the window keeps showing the allow list. The entry
    // becomes visible after the switch to tab 0, with nothing selected.
    lists->AddBanned("10.0.0.9");
    EXPECT_EQ(lists->IndexOfBanned("10.0.0.9"), 0);
    EXPECT_EQ(shownIn(ban->lbItemsList), QStringList{QStringLiteral("192.168.0.7")});
    ban->tcBan->setCurrentIndex(0);
    EXPECT_EQ(shownIn(ban->lbItemsList), QStringList{QStringLiteral("10.0.0.9")});
    EXPECT_EQ(selectedRow(ban->lbItemsList), -1);
}

TEST_F(HubBanWindowTest, ABanArrivingWhileTheInputBoxIsOpenDoesNotMoveTheEdit) {
    for (const char* e : {"a", "b"})
        addByButton(*ban, QString::fromLatin1(e));
    ban->lbItemsList->setCurrentRow(0);
    // The flood guard bans meanwhile: the list grows and its selection moves to the end.
    ModalWatch box(isA<InputBox>(), [&](QWidget* w) {
        // Runs while the Enter key below is still being handled, after the row was chosen and
        // before the answer is stored. An edit that asked for the selection again at that point
        // would overwrite row 2, the new ban, instead of row 0.
        lists->AddBanned("10.9.9.9");
        auto* input = static_cast<InputBox*>(w);
        input->edit->setText(QStringLiteral("edited"));
        QTest::mouseClick(input->btnOk, Qt::LeftButton);
    });
    QTest::keyClick(ban->lbItemsList, Qt::Key_Return);
    ASSERT_TRUE(box.handled());
    const QStringList expected{QStringLiteral("edited"), QStringLiteral("b"),
                               QStringLiteral("10.9.9.9")};
    EXPECT_EQ(textsOf(lists->BanList()), expected);
    EXPECT_EQ(shownIn(ban->lbItemsList), expected);
    // The selection comes back from the new ban to the edited row.
    EXPECT_EQ(selectedRow(ban->lbItemsList), 0);
}

TEST_F(HubBanWindowTest, EscapeClosesAModalShowAndNothingIsReset) {
    // SetUp left the window shown; hiding it makes exec() a real new show.
    ban->hide();
    addByButton(*ban, QStringLiteral("1.2.3.4"));
    ban->tcBan->setCurrentIndex(1);
    // Both switches are moved away from their defaults, so a reset on show or on close would be
    // noticed.
    ban->rejectConnBox->setChecked(true);
    ban->antiFloodBox->setChecked(false);

    bool focused = false;
    // Starts at a value the check below rejects, so the test cannot pass on a handler that did not
    // run.
    int selection = 0;
    ModalWatch shown([&](QWidget* w) { return w == ban.get(); },
                     [&](QWidget*) {
                         focused = ban->focusWidget() == ban->lbItemsList;
                         selection = selectedRow(ban->lbItemsList);
                         QTest::keyClick(ban->lbItemsList, Qt::Key_Escape);
                     });
    // Blocks until the handler closes the window, which is why the watch is set up first.
    ban->exec();
    EXPECT_TRUE(shown.handled());
    EXPECT_FALSE(ban->isVisible());
    EXPECT_TRUE(focused);
    EXPECT_EQ(selection, -1);
    EXPECT_EQ(ban->tcBan->currentIndex(), 1);
    EXPECT_TRUE(lists->cbRejectConn());
    EXPECT_FALSE(lists->cbAntiFlood());
    EXPECT_EQ(textsOf(lists->BanList()), QStringList{QStringLiteral("1.2.3.4")});

    // The close button ends the modal show as well.
    ModalWatch again([&](QWidget* w) { return w == ban.get(); },
                     [&](QWidget*) { QTest::mouseClick(ban->btnExit, Qt::LeftButton); });
    ban->exec();
    EXPECT_TRUE(again.handled());
    EXPECT_FALSE(ban->isVisible());
}

TEST_F(HubBanWindowTest, TheFirstDownSelectsTheFirstEntry) {
    ban->hide();
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        lists->AddBanned(address);
    // Each show starts from no selection, the second after a row had been selected.
    const QStringList afterDelete[] = {{QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")},
                                       {QStringLiteral("10.0.0.3")}};
    for (const QStringList& expected : afterDelete) {
        // Each starting value is the opposite of what is expected below, so a handler that stopped
        // early fails the checks.
        int selectedOnShow = 0, currentOnShow = 0, selectedAfterDown = -1;
        ModalWatch shown([&](QWidget* w) { return w == ban.get(); },
                         [&](QWidget*) {
                             // The selection is read only after focus has reached the list, so
                             // what is seen is the state the operator would start from.
                             ASSERT_TRUE(WaitFor(
                                 [&] { return QApplication::focusWidget() == ban->lbItemsList; }));
                             selectedOnShow = selectedRow(ban->lbItemsList);
                             // The current row matters as well as the selection: were row 0 still
                             // current, Down would move on to row 1 and skip the first entry.
                             currentOnShow = ban->lbItemsList->currentRow();
                             QTest::keyClick(ban->lbItemsList, Qt::Key_Down);
                             selectedAfterDown = selectedRow(ban->lbItemsList);
                             QTest::keyClick(ban->lbItemsList, Qt::Key_Delete);
                             QTest::keyClick(ban->lbItemsList, Qt::Key_Escape);
                         });
        ban->exec();
        ASSERT_TRUE(shown.handled());
        EXPECT_EQ(selectedOnShow, -1);
        EXPECT_EQ(currentOnShow, -1);
        EXPECT_EQ(selectedAfterDown, 0);
        EXPECT_EQ(textsOf(lists->BanList()), expected);
    }
}

// The console with its server running.
class HubRunningTest : public ConsoleTest {
protected:
    void SetUp() override {
        // Comes first because the base class supplies the window used below. The server is then
        // started through the port field and the button, as an operator would do it.
        ConsoleTest::SetUp();
        port = FreePort();
        window->edPort->setText(QString::number(port));
        QTest::mouseClick(window->btnStart, Qt::LeftButton);
        ASSERT_TRUE(window->ServerSocket->isActive());
    }

    // Compares the whole of what the peer received, so a refusal followed or preceded by anything
    // else does not count. The wait comes first, because receivedAtClose is meaningful only after
    // the close.
    bool refused(Peer& peer) {
        return peer.waitClosed() && peer.receivedAtClose == "\rID:__SERVER__\rERROR:ERR_BANNED";
    }

    int port = 0;
};

TEST_F(HubRunningTest, ManualBan) {
    TfrmBan& ban = window->frmBan();
    // Without a selected nick nothing happens.
    {
        auto none = ModalWatch::forbidAll();
        // The count is taken before the click, so that a click with no nick selected can be shown
        // to log nothing.
        const int lines = LogCount(*window);
        QTest::mouseClick(window->btnBan, Qt::LeftButton);
        EXPECT_EQ(none->strays(), 0);
        EXPECT_EQ(LogCount(*window), lines);
        EXPECT_EQ(window->statusStateField->text(), T("Запущен"));
    }

    Peer alice(port), bob(port);
    ASSERT_TRUE(alice.registerAs("alice", *window));
    ASSERT_TRUE(bob.registerAs("bob", *window));
    // The last to register is the current nick, so the ban button will take bob without a choice
    // being made.
    ASSERT_EQ(window->cbBanIP->currentText(), T("bob"));
    // Set to the allow tab on purpose: seeing tab 0 in the handler shows that the ban itself
    // switched the window to the ban list.
    ban.tcBan->setCurrentIndex(1);

    int tab = -1;
    QStringList shown;
    ModalWatch banWindow([&](QWidget* w) { return w == &ban; },
                         [&](QWidget*) {
                             tab = ban.tcBan->currentIndex();
                             shown = shownIn(ban.lbItemsList);
                             QTest::keyClick(ban.lbItemsList, Qt::Key_Escape);
                         });
    const int before = LogCount(*window);
    QTest::mouseClick(window->btnBan, Qt::LeftButton);
    ASSERT_TRUE(banWindow.handled());
    EXPECT_EQ(tab, 0);
    EXPECT_EQ(shown, QStringList{QStringLiteral("127.0.0.1")});

    // Skips everything logged before the click, leaving the ban line first and the disconnect line
    // second.
    const QStringList log = LogTexts(*window).mid(before);
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[0], T("Забанен клиент с IP 127.0.0.1(Nick: \"bob\")"));
    EXPECT_EQ(log[1], T("Отключается клиент с IP: 127.0.0.1"));
    EXPECT_EQ(window->statusStateField->text(), T("Бан"));
    ASSERT_TRUE(bob.waitClosed());
    // A banned client is closed without a BYE, while the others still learn of it through
    // DISCONNECT.
    EXPECT_FALSE(bob.receivedAtClose.contains("BYE"));
    ASSERT_TRUE(alice.waitFor("\rID:bob\rDISCONNECT"));
    EXPECT_EQ(window->cbBanIP->count(), 1);
    EXPECT_EQ(window->cbBanIP->currentText(), T("alice"));
    // Alice has the same address, 127.0.0.1. Banning bob closes his connection only; the listed
    // address counts against new connections.
    EXPECT_TRUE(alice.connected());

    // A new connection from the banned address is refused.
    Peer carol(port);
    EXPECT_TRUE(refused(carol));

    // Banning a client whose address is listed already: the line, the close and the
    // window all happen; the list keeps one entry.
    ModalWatch again([&](QWidget* w) { return w == &ban; },
                     [&](QWidget*) { QTest::mouseClick(ban.btnExit, Qt::LeftButton); });
    QTest::mouseClick(window->btnBan, Qt::LeftButton);
    EXPECT_TRUE(again.handled());
    EXPECT_TRUE(alice.waitClosed());
    EXPECT_TRUE(LogTexts(*window).contains(T("Забанен клиент с IP 127.0.0.1(Nick: \"alice\")")));
    EXPECT_EQ(textsOf(window->hub().access().BanList()), QStringList{QStringLiteral("127.0.0.1")});
}

// The console with the web desk beside its server: "Старт" and "Стоп" open and close it, and
// "Бан" takes a web participant as it takes a desk.
TEST_F(ConsoleTest, TheWebDeskStartsStopsAndIsBannedWithTheConsole) {
    const int port = FreePort();
    // Two calls to FreePort may give the same number, and the server and the web desk cannot share
    // one, so the second is drawn until it differs.
    int webPort = FreePort();
    while (webPort == port)
        webPort = FreePort();
    // Set before the start button is clicked, because the start is what opens the web desk.
    window->hub().SetWebPort(webPort);
    window->edPort->setText(QString::number(port));
    QTest::mouseClick(window->btnStart, Qt::LeftButton);
    ASSERT_TRUE(window->hub().webListening());
    EXPECT_TRUE(LogTexts(*window).last().startsWith(
        T("Веб-чат запущен на порту %1: http://").arg(webPort)));

    struct Page {
        // The QWebSocket argument is the origin sent with the handshake; here it matches the
        // address the web desk is served from.
        explicit Page(int at) : socket(QStringLiteral("http://127.0.0.1:%1").arg(at)) {
            // The handlers are connected before open(), so a refusal that arrives at once is still
            // recorded. They capture this, so a Page has to stay where it was built.
            QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                             [this](const QByteArray& m) { messages << m; });
            QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
            socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/chat").arg(at)));
        }
        // Returns once the batch is handed to the socket, not once the nick is accepted; the
        // caller waits for the nick to show up in cbBanIP.
        bool join(const QByteArray& batch) {
            if (!WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
                return false;
            socket.sendBinaryMessage(batch);
            return true;
        }
        // Refused at once, before it could say anything.
        bool refused(const QByteArray& why) {
            // Exactly one message, the refusal, must have come before the close.
            return WaitFor([&] { return closed; }) && messages == QList<QByteArray>{why};
        }
        QWebSocket socket;
        QList<QByteArray> messages;
        bool closed = false;
    };
    Peer alice(port);
    ASSERT_TRUE(alice.registerAs("alice", *window));
    Page wendy(webPort);
    ASSERT_TRUE(wendy.join("\rNICK:wendy\rNICK_COLOR:1"));
    // Two entries mean that the web participant stands beside the desk client in the same list.
    // She joined last, so she is the current nick.
    ASSERT_TRUE(WaitFor([&] { return window->cbBanIP->count() == 2; }));
    EXPECT_EQ(window->cbBanIP->currentText(), T("wendy"));

    ModalWatch banWindow(
        [&](QWidget* w) { return w == &window->frmBan(); },
        [&](QWidget*) { QTest::mouseClick(window->frmBan().btnExit, Qt::LeftButton); });
    QTest::mouseClick(window->btnBan, Qt::LeftButton);
    ASSERT_TRUE(banWindow.handled());
    EXPECT_TRUE(WaitFor([&] { return wendy.closed; }));
    EXPECT_TRUE(LogTexts(*window).contains(T("Забанен клиент с IP 127.0.0.1(Nick: \"wendy\")")));
    ASSERT_TRUE(alice.waitFor("\rID:wendy\rDISCONNECT"));
    Page again(webPort);
    EXPECT_TRUE(again.refused("\rID:__SERVER__\rERROR:ERR_BANNED"));

    // The same button stops a running server. The web desk is checked without a wait, so it has to
    // be closed by the time the click returns.
    QTest::mouseClick(window->btnStart, Qt::LeftButton);
    EXPECT_FALSE(window->hub().webListening());
    EXPECT_TRUE(alice.waitClosed());
    window->edPort->setText(QString::number(port));
    // SetWebPort is not called again, so the web port has to survive a stop.
    QTest::mouseClick(window->btnStart, Qt::LeftButton);
    EXPECT_TRUE(window->hub().webListening());
}

// One address goes through four states: on no list, allowed, on both lists, and allowed with the
// restriction off and the ban cleared. A ban outranks the allow list.
TEST_F(HubRunningTest, RestrictionToTheAllowList) {
    TfrmBan& ban = window->frmBan();
    ban.rejectConnBox->setChecked(true);
    {
        // Each peer lives in its own block, so its connection is gone before the rules change
        // again.
        Peer stranger(port);
        EXPECT_TRUE(refused(stranger));
    }
    ban.tcBan->setCurrentIndex(1);
    addByButton(ban, QStringLiteral("127.0.0.1"));
    {
        Peer friendly(port);
        EXPECT_TRUE(friendly.registerAs("erin", *window));
    }
    // An address on both lists is refused.
    window->hub().access().AddBanned("127.0.0.1");
    {
        Peer both(port);
        EXPECT_TRUE(refused(both));
    }
    // Without the restriction the allow list plays no part; the ban still holds.
    ban.rejectConnBox->setChecked(false);
    // Shift+Delete clears the list that is shown, so the ban tab has to be chosen first or the
    // allow list would be emptied instead.
    ban.tcBan->setCurrentIndex(0);
    QTest::keyClick(ban.lbItemsList, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_TRUE(window->hub().access().BanList().empty());
    Peer free(port);
    EXPECT_TRUE(free.registerAs("frank", *window));
}

TEST_F(HubRunningTest, AFloodWhileTheAccessListWindowIsModalIsBanned) {
    TfrmBan& ban = window->frmBan();
    Peer flooder(port), listener(port);
    ASSERT_TRUE(flooder.registerAs("mallory", *window));
    ASSERT_TRUE(listener.registerAs("walter", *window));

    bool inside = false;
    ModalWatch modal([&](QWidget* w) { return w == &ban; },
                     [&](QWidget*) {
                         inside = true;
                         // Each line is relayed before the next is sent, so each is a batch of its
                         // own.
                         for (int i = 1; i <= 9; ++i) {
                             const QByteArray line = "line " + QByteArray::number(i);
                             flooder.send(line);
                             EXPECT_TRUE(listener.waitFor("mallory\r" + line)) << i;
                         }
                         // Nine lines have been relayed; the tenth gets the sender closed and does
                         // not reach the listener.
                         flooder.send("line 10");
                         EXPECT_TRUE(flooder.waitClosed());
                         EXPECT_TRUE(listener.waitFor("\rID:mallory\rDISCONNECT"));
                         EXPECT_FALSE(listener.received.contains("line 10"));
                         // The ban list was empty, so the new entry is at index 0, and the open
                         // window shows it without being reopened.
                         EXPECT_EQ(window->hub().access().IndexOfBanned("127.0.0.1"), 0);
                         EXPECT_EQ(shownIn(ban.lbItemsList),
                                   QStringList{QStringLiteral("127.0.0.1")});
                         // Still modal, and new connections are refused meanwhile.
                         Peer late(port);
                         EXPECT_TRUE(refused(late));
                         EXPECT_EQ(QApplication::activeModalWidget(), &ban);
                         QTest::mouseClick(ban.btnExit, Qt::LeftButton);
                     });
    QTest::mouseClick(window->btnBanList, Qt::LeftButton);
    ASSERT_TRUE(modal.handled());
    EXPECT_TRUE(inside);
    const QStringList log = LogTexts(*window);
    const int at = log.indexOf(T("Дефлудер: клиент с IP 127.0.0.1(Nick: \"mallory\")"));
    ASSERT_GE(at, 0);
    // Guards the log[at + 1] read below. The disconnect line has to follow the flood line
    // directly.
    ASSERT_LT(at + 1, log.size());
    EXPECT_EQ(log[at + 1], T("Отключается клиент с IP: 127.0.0.1"));
    EXPECT_TRUE(listener.connected());
}

} // namespace
} // namespace murmelo::hub::test
