// The few widgets the main window needs that Qt has no exact match for: bevelled panels,
// bevel lines and the owner-drawn transcript list.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace murmelo::desk {

class Transcript;
class TranscriptDelegate;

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

// A list of owner-drawn items of variable height over the transcript. Each line is measured
// by the delegate once, when it is added; an append costs the same however long the
// transcript is.
class ChatListBox final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ChatListBox(QWidget* parent = nullptr);
    ~ChatListBox() override;

    // Measures and paints the lines.
    void setDelegate(std::unique_ptr<TranscriptDelegate> delegate);
    const TranscriptDelegate* delegate() const { return delegate_.get(); }
    // Shows this transcript from now on: each new line is added and selected.
    void setTranscript(Transcript* transcript);

    int count() const { return static_cast<int>(tops_.size()); }
    int currentIndex() const { return current_; }
    // Selects the line and scrolls it into view; -1 selects none.
    void setCurrentIndex(int index);
    QRect itemRect(int index) const;
    int indexAt(int y) const;

    void setBackgroundColour(const QColor& colour);
    QColor backgroundColour() const { return background_; }

signals:
    // A line has been added at the end and selected.
    void lineAdded(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void append(int index);
    void removeFirst(int lines);
    void clearLines();
    void updateScrollRange();
    int heightOf(int index) const;

    Transcript* transcript_ = nullptr;
    std::unique_ptr<TranscriptDelegate> delegate_;
    // Top of each item since the list was last emptied; the first item's top is `base_`,
    // so that the oldest lines go without moving the others.
    std::deque<std::int64_t> tops_;
    std::int64_t base_ = 0;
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

} // namespace murmelo::desk
