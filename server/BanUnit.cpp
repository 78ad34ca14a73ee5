/*
 * Builds and runs the access-list window, and supplies the font and small widget helpers it is
 * made with. Buttons, keys and double clicks end in Add, Delete, Edit or Clear, which change only
 * the AccessLists object; its signals then bring the list box up to date, so a change made
 * elsewhere takes the same path. One list box shows the list of the current tab, and its rows must
 * match that list's entries index by index, because row numbers are passed both ways. Texts are
 * converted from and to CP1251 where they cross between the lists and the widgets.
 */
#include "BanUnit.h"

#include "AccessLists.h"
#include "Fonts.h"
#include "WindowParts.h"
#include "WindowTexts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace murmelo::hub {
namespace {

// Backgrounds of the list box: grey for the banned tab, blue for the allowed one.
const QColor kMedGray(160, 160, 164);
const QColor kSkyBlue(166, 202, 240);
constexpr int kGlyph = 16;

enum class Glyph { Add, Delete, Edit, Clear };

// Outlines lie on half coordinates because a one-pixel pen is centred on its line: at 6.5 it fills
// the pixel from 6 to 7 exactly, while at 6 antialiasing would smear it over two.
QPixmap drawGlyph(Glyph glyph, bool enabled) {
    QPixmap pm(kGlyph, kGlyph);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled, every colour passed through here becomes the same grey, so a shape that must stand
    // out from its neighbour needs a colour of its own.
    const auto tint = [enabled](QColor c) { return enabled ? c : QColor(150, 150, 150); };
    switch (glyph) {
    case Glyph::Add:
        p.setPen(QPen(tint(QColor(0, 110, 0)), 1));
        p.setBrush(tint(QColor(60, 170, 60)));
        p.drawRect(QRectF(6.5, 2.5, 3, 11));
        p.drawRect(QRectF(2.5, 6.5, 11, 3));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(7, 7, 2, 2));
        break;
    case Glyph::Delete:
        p.setPen(QPen(tint(QColor(170, 0, 0)), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case Glyph::Edit: {
        // A pencil lying from the lower left to the upper right.
        QPainterPath body;
        body.moveTo(3, 13);
        body.lineTo(4, 10);
        body.lineTo(11, 3);
        body.lineTo(13, 5);
        body.lineTo(6, 12);
        body.closeSubpath();
        p.setPen(QPen(tint(QColor(80, 60, 0)), 1));
        p.setBrush(tint(QColor(230, 180, 40)));
        p.drawPath(body);
        p.setBrush(tint(QColor(40, 40, 40)));
        // The tip is drawn over three corners of the body, so a change to those points has to be
        // made in both places.
        p.drawPolygon(QPolygonF({QPointF(3, 13), QPointF(4, 10), QPointF(6, 12)}));
        break;
    }
    case Glyph::Clear:
        // A sheet with its lines struck out.
        p.setPen(QPen(tint(QColor(90, 90, 90)), 1));
        // Not passed through tint: the disabled sheet would get the same grey as its lines and
        // hide them.
        p.setBrush(enabled ? QColor(Qt::white) : QColor(225, 225, 225));
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
        p.setPen(QPen(tint(QColor(120, 120, 160)), 1));
        for (int y = 4; y <= 12; y += 2)
            p.drawLine(QPointF(5, y + 0.5), QPointF(11, y + 0.5));
        p.setPen(QPen(tint(QColor(200, 0, 0)), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2, 14), QPointF(14, 2));
        break;
    }
    return pm;
}

QIcon glyphIcon(Glyph glyph) {
    QIcon icon;
    icon.addPixmap(drawGlyph(glyph, true), QIcon::Normal);
    // With a pixmap given for the disabled state, the icon does not have to derive one from the
    // normal picture.
    icon.addPixmap(drawGlyph(glyph, false), QIcon::Disabled);
    return icon;
}

// Qt's list makes the first row current when it gains the focus without one, so the
// operator's first Down would select the second entry. Shown with nothing selected, the
// list stays without a current row until a key or click sets one.
class ItemsList final : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    void focusInEvent(QFocusEvent* event) override {
        // Read before the base handler runs, since that is what may set a current row.
        const bool hadCurrent = currentIndex().isValid();
        QListWidget::focusInEvent(event);
        if (!hadCurrent && selectedItems().isEmpty())
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
};

} // namespace

QFont WindowFont() {
    // The windows are laid out in pixels for a narrow 8-point face at 96 dpi, 11 pixels
    // high; in pixels, so that a desktop's higher DPI cannot push text out of its place.
    platform::SubstituteDesignFace();
    QFont font(QStringLiteral("MS Sans Serif"));
    // 8 points at 96 dpi are 8 * 96 / 72 = 10.67 pixels, rounded to 11.
    font.setPixelSize(11);
    return font;
}

// Inside a dialog a push button is auto-default, so Enter could press it; that is turned off here.
// The pressed rule has to follow the hover rule, because a pressed button is usually hovered too
// and the later of two equal rules wins.
void MakeFlat(QPushButton* button) {
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #808080; background: palette(button); padding: 0; }"
        "QPushButton:hover { background: palette(light); }"
        "QPushButton:pressed { background: palette(mid); }"
        "QPushButton:focus { border: 1px solid palette(highlight); }"
        "QPushButton:disabled { color: #a0a0a0; border-color: #c0c0c0; }"));
}

QCheckBox* NewCheckBox(const char* name, const char* utf8, QWidget* parent, QRect geometry,
                       bool checked) {
    auto* box = new QCheckBox(T(utf8), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(geometry);
    // Set before the caller can connect to the box, so the starting state is not reported as a
    // change.
    box->setChecked(checked);
    return box;
}

QFrame* NewRule(const char* name, QWidget* parent, QRect geometry) {
    auto* rule = new QFrame(parent);
    rule->setObjectName(QString::fromLatin1(name));
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule->setGeometry(geometry);
    return rule;
}

void MakeBevelled(QFrame* frame) {
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setLineWidth(1);
}

InputBox::InputBox(QWidget* parent, const QString& caption, const QString& promptText,
                   const QString& initial)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("InputBox"));
    setWindowTitle(caption);
    setFont(WindowFont());
    prompt = new QLabel(promptText, this);
    edit = new QLineEdit(this);
    // The limit also applies to the text set next: an initial text over kMaxLength characters is
    // cut to fit.
    edit->setMaxLength(kMaxLength);
    edit->setText(initial);
    // With everything selected, typing replaces the old text at once.
    edit->selectAll();
    auto* buttons = new QDialogButtonBox(this);
    btnOk = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    btnCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    btnOk->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    setMinimumWidth(300);
    edit->setFocus();
}

// exec() runs its own event loop, so the lists can change while the question is open; callers must
// not rely on rows or references taken before it. Cancel gives initial in full, so it looks the
// same as OK on an unchanged text.
QString InputBox::ask(QWidget* parent, const QString& caption, const QString& prompt,
                      const QString& initial) {
    InputBox box(parent, caption, prompt, initial);
    return box.exec() == QDialog::Accepted ? box.edit->text() : initial;
}

TfrmBan::TfrmBan(AccessLists& lists, QWidget* parent)
    : QDialog(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      lists_(lists) {
    setObjectName(QStringLiteral("frmBan"));
    setWindowTitle(T(labels::kBanCaption));
    setFont(WindowFont());
    // The controls have fixed pixel places and no layout moves them, so the window cannot be
    // resized.
    setFixedSize(392, 300);

    gbConnPolice = new QGroupBox(T(labels::kConnPolice), this);
    gbConnPolice->setObjectName(QStringLiteral("gbConnPolice"));
    gbConnPolice->setFlat(true);
    gbConnPolice->setGeometry(0, 0, 209, 300);

    tcBan = new QTabWidget(gbConnPolice);
    tcBan->setObjectName(QStringLiteral("tcBan"));
    tcBan->setGeometry(2, 15, 205, 283);
    // The order of the tabs is the list number used with AccessLists: 0 is the banned list, 1 the
    // allowed one. The pages themselves stay empty.
    tcBan->addTab(new QWidget, T(labels::kTabBanned));
    tcBan->addTab(new QWidget, T(labels::kTabAllowed));
    tcBan->tabBar()->setAttribute(Qt::WA_Hover);
    tcBan->setCurrentIndex(0);

    // The list and its buttons lie on the tab control itself: one list box serves both tabs.
    lbItemsList = new ItemsList(tcBan);
    lbItemsList->setObjectName(QStringLiteral("lbItemsList"));
    lbItemsList->setGeometry(5, 25, 197, 225);
    lbItemsList->setFrameShape(QFrame::Box);
    lbItemsList->setFrameShadow(QFrame::Plain);
    lbItemsList->setSelectionMode(QAbstractItemView::SingleSelection);
    lbItemsList->setItemDelegate(new FixedRowDelegate(kListRowHeight, lbItemsList));
    // The delegate gives the rows one height, so the view need not measure each of them.
    lbItemsList->setUniformItemSizes(true);
    lbItemsList->setAutoFillBackground(true);
    // The tab pages take up the same area, so the list has to lie above them.
    lbItemsList->raise();

    const auto makeButton = [this](const char* name, const char* hint, Glyph glyph, int x) {
        auto* b = new QToolButton(tcBan);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 256, 23, 22);
        b->setAutoRaise(true);
        b->setIcon(glyphIcon(glyph));
        b->setIconSize(QSize(kGlyph, kGlyph));
        b->setToolTip(T(hint));
        // A click leaves the focus where it was, so after using a button the operator can go on
        // with the list's keys.
        b->setFocusPolicy(Qt::TabFocus);
        b->raise();
        connect(b, &QToolButton::clicked, this, [this, b] { btnClick(b); });
        return b;
    };
    btnAdd = makeButton("btnAdd", labels::kHintAdd, Glyph::Add, 10);
    btnDel = makeButton("btnDel", labels::kHintDel, Glyph::Delete, 40);
    btnEdit = makeButton("btnEdit", labels::kHintEdit, Glyph::Edit, 70);
    btnClear = makeButton("btnClear", labels::kHintClear, Glyph::Clear, 100);

    gbConnParams = new QGroupBox(T(labels::kConnParams), this);
    gbConnParams->setObjectName(QStringLiteral("gbConnParams"));
    gbConnParams->setFlat(true);
    // Starts at 207, two pixels inside the first group's width of 209, and ends at 207 + 185 =
    // 392, the window's width.
    gbConnParams->setGeometry(207, 0, 185, 300);

    rejectConnBox = NewCheckBox("cbRejectConn", labels::kRejectConn, gbConnParams, {5, 20, 130, 17},
                                lists_.cbRejectConn());
    antiFloodBox = NewCheckBox("cbAntiFlood", labels::kAntiFlood, gbConnParams, {5, 40, 130, 17},
                               lists_.cbAntiFlood());

    Bevel1 = NewRule("Bevel1", gbConnParams, {1, 263, 183, 2});

    btnExit = new QPushButton(T(labels::kClose), gbConnParams);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnExit->setGeometry(65, 269, 60, 25);
    MakeFlat(btnExit);
    connect(btnExit, &QPushButton::clicked, this, &TfrmBan::btnExitClick);

    // Connected only after the tabs are in: adding the first one also emits currentChanged, and at
    // that moment there was no list box for ShowList to fill.
    connect(tcBan, &QTabWidget::currentChanged, this, &TfrmBan::tcBanChange);
    // The switches work both ways: a click goes to the lists, and switchesChanged sets the boxes.
    // The circle ends there, because setChecked with an unchanged value emits no toggled.
    connect(rejectConnBox, &QCheckBox::toggled, &lists_, &AccessLists::SetRejectConn);
    connect(antiFloodBox, &QCheckBox::toggled, &lists_, &AccessLists::SetAntiFlood);
    followLists();

    setTabOrder(lbItemsList, btnAdd);
    setTabOrder(btnAdd, btnDel);
    setTabOrder(btnDel, btnEdit);
    setTabOrder(btnEdit, btnClear);
    setTabOrder(btnClear, rejectConnBox);
    setTabOrder(rejectConnBox, antiFloodBox);
    setTabOrder(antiFloodBox, btnExit);

    // Key preview: the window sees every key before the focused control.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    // Mouse events of a scrolling view arrive at its viewport, which is where eventFilter looks
    // for double clicks.
    lbItemsList->viewport()->installEventFilter(this);

    ShowList();
}

TfrmBan::~TfrmBan() = default;

bool TfrmBan::shows(int list) const {
    return tcBan->currentIndex() == list;
}

// Keeps the rows equal to the shown list. A handler ignores the list that is not shown, since
// ShowList reads it afresh when its tab is chosen. With this as the context object, the
// connections end with the window.
void TfrmBan::followLists() {
    connect(&lists_, &AccessLists::appended, this, [this](int list) {
        if (!shows(list))
            return;
        // Relies on the signal coming after the entry is stored, so that back() is the new one.
        // The new row is selected whoever added it.
        lbItemsList->addItem(platform::FromCp1251(lists_.List(list).back()));
        select(lbItemsList->count() - 1);
    });
    connect(&lists_, &AccessLists::inserted, this, [this](int list, int row) {
        if (!shows(list))
            return;
        const int at = selected();
        lbItemsList->insertItem(
            row, platform::FromCp1251(lists_.List(list)[static_cast<std::size_t>(row)]));
        // The selection stays on its entry: with row 3 selected, an insertion at 1 or at 3 moves
        // it to 4, one at 5 leaves it. With nothing selected, at is -1 and stays so.
        select(at >= row ? at + 1 : at);
    });
    connect(&lists_, &AccessLists::replaced, this, [this](int list, int row) {
        if (shows(list))
            lbItemsList->item(row)->setText(
                platform::FromCp1251(lists_.List(list)[static_cast<std::size_t>(row)]));
    });
    // A removal from outside takes the selection with its entry, or leaves none.
    connect(&lists_, &AccessLists::removed, this, [this](int list, int row) {
        if (!shows(list))
            return;
        // Taken before the row goes, because the view may choose another current row by itself.
        const int at = selected();
        // takeItem hands the item over to the caller, who has to delete it.
        delete lbItemsList->takeItem(row);
        // With row 4 selected, removing row 2 selects 3, removing row 4 selects nothing and
        // removing row 6 changes nothing.
        select(at > row ? at - 1 : at == row ? -1 : at);
    });
    connect(&lists_, &AccessLists::cleared, this, [this](int list) {
        if (shows(list))
            lbItemsList->clear();
    });
    connect(&lists_, &AccessLists::restored, this, &TfrmBan::ShowList);
    connect(&lists_, &AccessLists::switchesChanged, this, [this] {
        rejectConnBox->setChecked(lists_.cbRejectConn());
        antiFloodBox->setChecked(lists_.cbAntiFlood());
    });
}

void TfrmBan::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

bool TfrmBan::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Escape is tried first and works from any filtered control; the editing keys count only
        // while the list has the focus. Returning true keeps the key from the control.
        if (FormKeyDown(key->key()))
            return true;
        if (watched == lbItemsList && lbItemsListKeyDown(key->key(), key->modifiers()))
            return true;
    } else if (event->type() == QEvent::MouseButtonDblClick && watched == lbItemsList->viewport()) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            lbItemsListDblClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Reads the list afresh and drops the selection at each show. The focus goes to the list so that
// its keys work at once.
void TfrmBan::FormShow() {
    ShowList();
    lbItemsList->setFocus();
}

bool TfrmBan::FormKeyDown(int key) {
    if (key != Qt::Key_Escape)
        return false;
    btnExitClick();
    return true;
}

void TfrmBan::tcBanChange() {
    ShowList();
}

void TfrmBan::btnClick(QObject* sender) {
    if (sender == btnAdd)
        Add();
    else if (sender == btnDel)
        Delete();
    else if (sender == btnEdit)
        Edit();
    else if (sender == btnClear)
        Clear();
}

void TfrmBan::btnExitClick() {
    // Unless Qt::WA_DeleteOnClose is set, this only hides the window, and the list box goes on
    // following the lists.
    close();
}

bool TfrmBan::lbItemsListKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Edit();
        return true;
    case Qt::Key_Insert:
        Add();
        return true;
    case Qt::Key_Delete:
        // Shift+Delete empties the whole shown list, and no question is asked here first.
        if (modifiers & Qt::ShiftModifier)
            Clear();
        else
            Delete();
        return true;
    default:
        return false;
    }
}

void TfrmBan::lbItemsListDblClick() {
    Edit();
}

// Goes by the selection and not by the current row, as a row can be current without being
// selected. Gives -1 when nothing is selected.
int TfrmBan::selected() const {
    const auto items = lbItemsList->selectedItems();
    return items.isEmpty() ? -1 : lbItemsList->row(items.front());
}

// Any row outside the list means no selection, so callers may pass -1 or a row that has just gone.
// The current row is reset too, or the arrow keys would go on from the old place.
void TfrmBan::select(int row) {
    if (row < 0 || row >= lbItemsList->count()) {
        lbItemsList->clearSelection();
        lbItemsList->setCurrentRow(-1);
        return;
    }
    lbItemsList->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

void TfrmBan::ShowList() {
    const bool allowed = tcBan->currentIndex() == 1;
    QPalette pal = lbItemsList->palette();
    const QColor colour = allowed ? kSkyBlue : kMedGray;
    // Set for all three groups, so the list keeps its colour when the window is inactive or
    // disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, colour);
    lbItemsList->setPalette(pal);
    lbItemsList->clear();
    for (const auto& entry : lists_.List(tcBan->currentIndex()))
        lbItemsList->addItem(platform::FromCp1251(entry));
    // The selection does not carry over: a row number of one list means nothing in the other.
    select(-1);
}

void TfrmBan::Add() {
    // The tab cannot change while the box is open: the list is the one shown now.
    const int index = tcBan->currentIndex();
    const QString text = InputBox::ask(this, T(labels::kInputCaption), T(labels::kInputAdd), {});
    if (text.isEmpty())
        return; // String is void
    // The row is not added here; the handler of appended adds and selects it if this list is
    // shown.
    lists_.Append(index, platform::ToCp1251(text));
}

void TfrmBan::Delete() {
    const int row = selected();
    if (row < 0)
        return;
    lists_.Remove(tcBan->currentIndex(), row);
    // By now the handler of removed has taken the row out and cleared the selection, so count() is
    // the new number. Of five entries, deleting row 1 selects the next one, now row 1; deleting
    // row 4 selects row 3; deleting a sole entry passes -1.
    select(row < lbItemsList->count() ? row : row - 1);
}

void TfrmBan::Edit() {
    const int index = tcBan->currentIndex();
    const int row = selected();
    const auto& entries = lists_.List(index);
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return;
    // The entry is followed through what others change meanwhile (a ban, a removal by
    // "ctl"): the edit lands on it.
    const QString initial = platform::FromCp1251(entries[static_cast<std::size_t>(row)]);
    // From here on the lists keep track of the entry, and neither row nor entries is used again.
    // The checks come before this call, so that each BeginEdit is followed by FinishEdit, after
    // Cancel too, with the initial text.
    lists_.BeginEdit(index, row);
    const QString text =
        InputBox::ask(this, T(labels::kInputCaption), T(labels::kInputEdit), initial);
    // Selects the row FinishEdit gives, which may differ from the one the edit began on; a number
    // outside the list clears the selection.
    select(lists_.FinishEdit(platform::ToCp1251(text)));
}

void TfrmBan::Clear() {
    // The rows disappear through the handler of cleared.
    lists_.Clear(tcBan->currentIndex());
}

} // namespace murmelo::hub
