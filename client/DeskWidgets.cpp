/*
 * Paints the window's flat controls from their palettes and runs the transcript list. The list
 * holds no text: it keeps the top of each line in running coordinates and asks the transcript for
 * the line itself when measuring or painting. The transcript drives it through callbacks, which
 * keep the line tops and the selection in step with the transcript's indexes. Hit tests and
 * painting convert between those coordinates and the viewport through the first line's top and the
 * scroll bar's value.
 */
#include "DeskWidgets.h"

#include "Conversation.h"
#include "Drawing.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QValidator>

#include <algorithm>
#include <climits>

namespace murmelo::desk {

namespace {

void drawBevel(QPainter& painter, QRect rect, BevelPanel::Bevel bevel, const QPalette& palette) {
    if (bevel == BevelPanel::Bevel::None)
        return;
    const QColor light = palette.color(QPalette::Light);
    const QColor dark = palette.color(QPalette::Dark);
    const QColor& topLeft = bevel == BevelPanel::Bevel::Raised ? light : dark;
    const QColor& bottomRight = bevel == BevelPanel::Bevel::Raised ? dark : light;
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    // The second pair of lines shares the bottom-left and top-right corner pixels with the first
    // and, drawn later, gives them its colour.
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

} // namespace

BevelPanel::BevelPanel(QWidget* parent, Bevel outer, Bevel inner)
    : QWidget(parent), outer_(outer), inner_(inner) {
    // The fill comes from here, before the paint event, which draws only the bevels.
    setAutoFillBackground(true);
}

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect rect = this->rect();
    drawBevel(painter, rect, outer_, palette());
    // The inner bevel moves in by a pixel only when an outer one has taken the edge; otherwise it
    // stands on the edge itself.
    if (outer_ != Bevel::None)
        rect.adjust(1, 1, -1, -1);
    drawBevel(painter, rect, inner_, palette());
}

void BevelLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 1, width() - 1, 1);
}

FlatEdit::FlatEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setTextMargins(-1, 0, -1, 0);
}

namespace {

// A text the program sets arrives unmodified and is always taken; a user's edit is
// refused when it would grow the text past the limit. The edit's text has already changed
// when the validator runs, so the size before the edit is kept from the last change.
class TypingLimit final : public QValidator {
public:
    TypingLimit(QLineEdit* edit, int limit)
        : QValidator(edit), edit_(edit), limit_(limit), sizeBefore_(edit->text().size()) {
        // The signal comes after validation, so during validate() the kept size is still that of
        // the last accepted text.
        connect(edit, &QLineEdit::textChanged, this,
                [this](const QString& text) { sizeBefore_ = text.size(); });
    }

    State validate(QString& input, int&) const override {
        // With a limit of 5 and a text of 8 set by the program, deleting to 7 passes because 7 is
        // not above 8; typing back to 8 is then refused, since the kept size is now 7.
        if (!edit_->isModified() || input.size() <= limit_ || input.size() <= sizeBefore_)
            return Acceptable;
        return Invalid;
    }

private:
    QLineEdit* edit_;
    int limit_;
    qsizetype sizeBefore_;
};

} // namespace

void FlatEdit::setTypingLimit(int limit) {
    typingLimit_ = limit;
    // The edit does not own its validator, so the old one is deleted here, after the edit has
    // stopped pointing at it. On the first call it is null, which delete ignores.
    const QValidator* previous = validator();
    setValidator(limit >= 0 ? new TypingLimit(this, limit) : nullptr);
    delete previous;
}

void FlatEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    // A one-pixel pen draws a rectangle's right and bottom lines just outside its size, so the
    // rectangle is a pixel smaller to keep them within the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

namespace {

class FixedHeightItems final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(),
                     FlatComboBox::kItemHeight);
    }
};

} // namespace

FlatComboBox::FlatComboBox(QWidget* parent) : QComboBox(parent) {
    // The box takes no ownership of a delegate; as its child, the delegate is freed with it.
    setItemDelegate(new FixedHeightItems(this));
}

void FlatComboBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::Button));
    painter.setPen(colours.color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    // The arrow: a small solid triangle at the right end.
    const int cx = width() - 9;
    const int cy = height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.color(QPalette::ButtonText));
    painter.drawPolygon(
        QPolygon({QPoint(cx - 3, cy - 1), QPoint(cx + 3, cy - 1), QPoint(cx, cy + 2)}));

    // With the focus, the chosen entry stands in the selection's colours.
    const QString text = currentText();
    // The 18 pixels kept free at the right hold the arrow: in a box 100 wide the text ends at x =
    // 81 and the arrow spans 88 to 94.
    const QRect textArea = rect().adjusted(3, 2, -18, -2);
    QColor ink = colours.color(QPalette::ButtonText);
    if (hasFocus() && !text.isEmpty()) {
        // Two pixels more than the text, starting one to its left, leave a pixel on either side;
        // the cap keeps a long entry's band off the arrow.
        const int textWidth = std::min(fontMetrics().horizontalAdvance(text) + 2, textArea.width());
        painter.fillRect(QRect(textArea.left() - 1, textArea.top(), textWidth, textArea.height()),
                         colours.color(QPalette::Highlight));
        ink = colours.color(QPalette::HighlightedText);
    }
    painter.setPen(ink);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, text);
}

void FlatComboBox::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // Enter, Escape, the arrow keys and Ctrl or Alt combinations are not typed text and keep the
    // base class's handling.
    const bool typed = !text.isEmpty() && text.front().isPrint() &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (typed) {
        showPopup();
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

namespace {
// The height of a one-row line, for a list without a delegate and for a scroll step.
constexpr int kOneRowHeight = 22;
} // namespace

ChatListBox::ChatListBox(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills the exposed area with the list's own background colour, so the viewport
    // need not.
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(kOneRowHeight);
}

ChatListBox::~ChatListBox() {
    // The callbacks capture this list, so they must go before it does. The transcript set here
    // must therefore outlive the list or be replaced first.
    setTranscript(nullptr);
}

// Lines are measured only when appended, so those already in the list keep their heights; set the
// delegate before the transcript.
void ChatListBox::setDelegate(std::unique_ptr<TranscriptDelegate> delegate) {
    delegate_ = std::move(delegate);
    viewport()->update();
}

void ChatListBox::setTranscript(Transcript* transcript) {
    // Each callback has room for one listener, so a transcript serves one list at a time. `going`
    // belongs to the conversation and is left alone.
    if (transcript_) {
        transcript_->added = nullptr;
        transcript_->removedFirst = nullptr;
        transcript_->cleared = nullptr;
    }
    transcript_ = transcript;
    clearLines();
    if (!transcript_)
        return;
    // Lines already there are measured without being selected or announced by lineAdded.
    for (int i = 0; i < transcript_->count(); ++i)
        append(i);
    transcript_->added = [this](int index) {
        // The line goes in first, because setCurrentIndex ignores an index not yet in the list.
        append(index);
        setCurrentIndex(index);
        emit lineAdded(index);
    };
    transcript_->removedFirst = [this](int lines) { removeFirst(lines); };
    transcript_->cleared = [this] { clearLines(); };
}

int ChatListBox::heightOf(int index) const {
    const auto i = static_cast<std::size_t>(index);
    // A line ends where the next begins, the last one at total_: tops 0, 22 and 66 with a total of
    // 88 give heights 22, 44 and 22.
    return static_cast<int>((i + 1 < tops_.size() ? tops_[i + 1] : total_) - tops_[i]);
}

void ChatListBox::append(int index) {
    // Only the next line in order is taken, so that tops_ stays parallel to the transcript.
    if (index != count())
        return;
    const int height =
        delegate_ ? delegate_->lbChatMeasureItem(transcript_->at(index)) : kOneRowHeight;
    tops_.push_back(total_);
    // At least one pixel each keeps the tops strictly increasing, which the binary search in
    // indexAt relies on.
    total_ += std::max(1, height);
    updateScrollRange();
    viewport()->update();
}

void ChatListBox::removeFirst(int lines) {
    const auto n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(0, lines)), tops_.size());
    if (n == 0)
        return;
    // With tops 0, 22 and 44, dropping one line makes the base 22; the others keep their stored
    // tops and show 22 pixels higher.
    const std::int64_t next = n < tops_.size() ? tops_[n] : total_;
    const std::int64_t removed = next - base_;
    tops_.erase(tops_.begin(), tops_.begin() + static_cast<std::ptrdiff_t>(n));
    base_ = next;
    // With two lines gone, a selection at 5 becomes 3, and one at 0 or 1 becomes none.
    current_ = current_ >= static_cast<int>(n) ? current_ - static_cast<int>(n) : -1;
    // What was in view stays in view: the rest moves up by what went. The range follows
    // with the line that pushed these out: a range changed twice per line queues two events
    // per line in the scroll area, which pile up while one read brings thousands of lines.
    QScrollBar* bar = verticalScrollBar();
    const std::int64_t value = std::max<std::int64_t>(0, bar->value() - removed);
    bar->setValue(static_cast<int>(std::min<std::int64_t>(value, INT_MAX)));
    viewport()->update();
}

void ChatListBox::clearLines() {
    tops_.clear();
    base_ = 0;
    total_ = 0;
    current_ = -1;
    updateScrollRange();
    viewport()->update();
}

void ChatListBox::updateScrollRange() {
    // The scroll bar counts from the first kept line, so its value is independent of base_.
    // Content of 500 pixels in a viewport of 200 gives a range of 0 to 300.
    const std::int64_t range = std::max<std::int64_t>(0, total_ - base_ - viewport()->height());
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<std::int64_t>(range, INT_MAX)));
    verticalScrollBar()->setPageStep(viewport()->height());
}

QRect ChatListBox::itemRect(int index) const {
    if (index < 0 || index >= count())
        return {};
    const std::int64_t top =
        tops_[static_cast<std::size_t>(index)] - base_ - verticalScrollBar()->value();
    // Clamping to half the int range leaves room to add the height to the top without overflow.
    return QRect(0, static_cast<int>(std::clamp<std::int64_t>(top, INT_MIN / 2, INT_MAX / 2)),
                 viewport()->width(), heightOf(index));
}

int ChatListBox::indexAt(int y) const {
    const std::int64_t pos = static_cast<std::int64_t>(y) + verticalScrollBar()->value() + base_;
    if (pos < base_ || pos >= total_)
        return -1;
    const auto it = std::upper_bound(tops_.begin(), tops_.end(), pos);
    return static_cast<int>(it - tops_.begin()) - 1;
}

void ChatListBox::setCurrentIndex(int index) {
    if (index < -1 || index >= count())
        return;
    if (current_ >= 0)
        viewport()->update(itemRect(current_));
    current_ = index;
    if (index < 0)
        return;
    const std::int64_t top = tops_[static_cast<std::size_t>(index)] - base_;
    const std::int64_t bottom = top + heightOf(index);
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value())
        bar->setValue(static_cast<int>(std::min<std::int64_t>(top, INT_MAX)));
    else if (bottom > static_cast<std::int64_t>(bar->value()) + viewport()->height())
        bar->setValue(static_cast<int>(std::min<std::int64_t>(
            std::max<std::int64_t>(top, bottom - viewport()->height()), INT_MAX)));
    viewport()->update(itemRect(index));
}

void ChatListBox::setBackgroundColour(const QColor& colour) {
    background_ = colour;
    viewport()->update();
}

void ChatListBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect clip = event->rect();
    painter.fillRect(clip, background_);
    painter.setFont(font());
    if (!delegate_ || !transcript_)
        return;
    for (int index = std::max(0, indexAt(clip.top())); index >= 0 && index < count(); ++index) {
        const QRect rect = itemRect(index);
        if (rect.top() > clip.bottom())
            break;
        // Saving and restoring keeps a delegate's pen, font or clip from reaching the next line.
        painter.save();
        painter.setClipRect(rect.intersected(clip));
        delegate_->lbChatDrawItem(painter, transcript_->at(index), rect, index == current_);
        painter.restore();
    }
}

void ChatListBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int index = indexAt(event->position().toPoint().y());
        // A click below the last line leaves the selection as it is.
        if (index >= 0)
            setCurrentIndex(index);
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ChatListBox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        // With nothing selected this picks the first line; in an empty list setCurrentIndex
        // refuses index 0.
        setCurrentIndex(std::max(0, current_ - 1));
        return;
    case Qt::Key_Down:
        setCurrentIndex(std::min(count() - 1, current_ + 1));
        return;
    case Qt::Key_Home:
        setCurrentIndex(count() > 0 ? 0 : -1);
        return;
    case Qt::Key_End:
        setCurrentIndex(count() - 1);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void ChatListBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The range depends on the viewport's height; line heights stay as measured, whatever the new
    // width.
    updateScrollRange();
}

void UserListBox::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.parent() == parent && current.row() >= start &&
        current.row() <= end && selectionModel())
        selectionModel()->clear();
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

} // namespace murmelo::desk
