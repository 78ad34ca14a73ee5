// How the transcript's lines and the user list's entries are measured and drawn. Widths
// are sums of the characters' advances, as the list's font gives them, in measuring and
// drawing alike.
#pragma once

#include "Conversation.h"

#include <QAbstractItemDelegate>
#include <QFontMetrics>
#include <QPixmap>
#include <QString>
#include <QStringView>

#include <string_view>
#include <vector>

class QPainter;

namespace murmelo::desk {

class ControlColours;

// The width of the btnSend picture: the transcript's left margin.
inline constexpr int kPictureWidth = 20;

struct ChatGeometry {
    int listWidth = 548;   // outer width of lbChat
    int pictureWidth = 20; // width of the btnSend picture, the left margin
    int itemHeight = 20;
};

// A line longer than this many characters, which no hub relays and only a hostile one
// sends, is wrapped without the estimate's head start, so that every row fits the list, and
// is measured as its rows are drawn; a shorter one is measured by its text width alone,
// which may leave a few pixels below its last row.
inline constexpr qsizetype kLongChatLine = 1024;

int TextWidth(const QFontMetrics& metrics, QStringView text);

// The height of a line of this text by this author, in pixels.
int MeasureChatLine(const QFontMetrics& metrics, const QString& nick, const QString& text,
                    const ChatGeometry& geometry);

struct ChatRow {
    int x = 0;
    int y = 0; // from the item's top
    QString text;
};

// The nick and ":" first, then the rows of the text: the first beside the nick (its text
// begins with the blank after the colon), the rest from the left edge.
struct ChatLayout {
    ChatRow nick;
    std::vector<ChatRow> rows;
};

ChatLayout LayoutChatLine(const QFontMetrics& metrics, const QString& nick, const QString& text,
                          const ChatGeometry& geometry);

// Measures and paints the lines of the transcript list, in the list's font and width, with
// the colours of the transcript and of the private lines; a line without a record is the
// server's.
class TranscriptDelegate {
public:
    TranscriptDelegate(const QWidget& list, const ControlColours& colours, const TUser& server,
                       QPixmap marker);

    // The height of a line; the list asks once, when the line is added.
    int lbChatMeasureItem(const ChatEntry& entry) const;
    void lbChatDrawItem(QPainter& canvas, const ChatEntry& entry, const QRect& rect,
                        bool selected) const;

private:
    ChatGeometry geometry() const;
    const TUser& author(const ChatEntry& entry) const;

    const QWidget& list_;
    const ControlColours& colours_;
    const TUser& server_;
    QPixmap marker_; // beside the selected line
};

// Paints a user-list entry from its record: the nick in the user's colour, and a frame in
// that colour around the selected entry.
class UserListDelegate final : public QAbstractItemDelegate {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 17;

    UserListDelegate(const QWidget& list, const ControlColours& colours, QObject* parent);

    void lbUserListDrawItem(QPainter& canvas, const TUser& user, const QRect& rect,
                            bool selected) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // No width of its own: the list gives every entry the width beside its scroll bar.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QWidget& list_;
    const ControlColours& colours_;
};

} // namespace murmelo::desk
