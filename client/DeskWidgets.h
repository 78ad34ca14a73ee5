// The few widgets the main window needs that Qt has no exact match for: bevelled panels,
// bevel lines and the owner-drawn transcript list.
#pragma once

#include <QAbstractItemDelegate>
#include <QAbstractScrollArea>
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace murmelo::desk {

class Transcript;

// A panel with an outer and an inner bevel of one pixel each, filled with its palette's
// window colour.
class BevelPanel final : public QWidget {
    Q_OBJECT
public:
    enum class Bevel { None, Raised, Lowered };
    BevelPanel(QWidget* parent, Bevel outer, Bevel inner = Bevel::None);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevel outer_;
    Bevel inner_;
};

// A separator: a lowered line along the top edge.
class BevelLine final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A flat single-line edit: a one-pixel line instead of the themed frame, so that its
// colours are its palette's and five digits fit the port box.
class FlatEdit final : public QLineEdit {
    Q_OBJECT
public:
    explicit FlatEdit(QWidget* parent = nullptr);

    // A limit on what the user types, not on what the program puts in: a longer text
    // set from the settings stays whole, and typing can then only shorten it. A negative
    // limit lifts it.
    void setTypingLimit(int limit);
    int typingLimit() const { return typingLimit_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int typingLimit_ = -1;
};

// A drop-down list drawn flat in its palette's button colours, square, without a gradient.
// A typed letter opens the list and picks nothing; the list's items are 13 pixels high.
class FlatComboBox final : public QComboBox {
    Q_OBJECT
public:
    explicit FlatComboBox(QWidget* parent = nullptr);

    static constexpr int kItemHeight = 13;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// A list of owner-drawn items of variable height over the transcript. Heights are the
// ones measured when the lines were added; an append costs the same however long the
// transcript is.
class ChatListBox final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ChatListBox(QWidget* parent = nullptr);

    // Paints one item; the painter carries the list's font.
    std::function<void(QPainter& painter, int index, const QRect& rect, bool selected)> drawItem;

    void setTranscript(const Transcript* transcript);
    // The transcript grew by the line at `index`, or was emptied.
    void lineAdded(int index);
    void linesCleared();

    int count() const { return static_cast<int>(tops_.size()); }
    int currentIndex() const { return current_; }
    // Selects the line and scrolls it into view; -1 selects none.
    void setCurrentIndex(int index);
    QRect itemRect(int index) const;
    int indexAt(int y) const;

    void setBackgroundColour(const QColor& colour);
    QColor backgroundColour() const { return background_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateScrollRange();
    int heightOf(int index) const;

    const Transcript* transcript_ = nullptr;
    std::deque<std::int64_t> tops_; // top of each item in the whole list
    std::int64_t total_ = 0;
    int current_ = -1;
    QColor background_ = Qt::white;
};

// The user list. When the entry under the cursor goes, the list selects nobody: a view
// would otherwise move its selection to a neighbour the user never chose.
class UserListBox final : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;

protected:
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
};

// Hands the painting and measuring of user-list entries to the window.
class UserListDelegate final : public QAbstractItemDelegate {
    Q_OBJECT
public:
    using QAbstractItemDelegate::QAbstractItemDelegate;

    std::function<void(QPainter& painter, const QModelIndex& index, const QRect& rect,
                       bool selected)>
        drawItem;
    std::function<int(const QModelIndex& index)> measureItem;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace murmelo::desk
