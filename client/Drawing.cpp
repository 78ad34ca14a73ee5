#include "Drawing.h"

#include "ControlColours.h"
#include "Text.h"

#include <QPainter>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace murmelo::desk {

namespace {

// Qt moves what follows a tab on to the next tab stop, far from where the advances put it:
// a tab is measured and drawn as a blank.
QChar Drawn(QChar c) {
    return c == QLatin1Char('\t') ? QLatin1Char(' ') : c;
}

int Advance(const QFontMetrics& metrics, QChar c) {
    return metrics.horizontalAdvance(Drawn(c));
}

} // namespace

int TextWidth(const QFontMetrics& metrics, QStringView text) {
    std::int64_t width = 0;
    for (const QChar c : text)
        width += Advance(metrics, c);
    return static_cast<int>(std::min<std::int64_t>(width, INT_MAX));
}

namespace {

// Where each row of a line ends, the first beside "nick: ", the rest from the left edge.
std::vector<qsizetype> ChatRowEnds(const QFontMetrics& metrics, const QString& nick,
                                   const QString& text, const ChatGeometry& geometry) {
    const int x0 = geometry.pictureWidth + 2;
    const int limit = geometry.listWidth - 30;
    const qsizetype length = text.size();

    // Prefix sums of the advances: the width of any piece of the text in constant time.
    std::vector<std::int64_t> prefix(static_cast<std::size_t>(length) + 1, 0);
    for (qsizetype k = 0; k < length; ++k)
        prefix[static_cast<std::size_t>(k) + 1] =
            prefix[static_cast<std::size_t>(k)] + Advance(metrics, text[k]);
    const auto width = [&](qsizetype from, qsizetype to) {
        return prefix[static_cast<std::size_t>(to)] - prefix[static_cast<std::size_t>(from)];
    };

    // Characters per row, estimated from the first; none to go by gives no head start, and
    // neither does a long line, whose rows the estimate could run past the edge.
    const int first = length > 0 ? Advance(metrics, text[0]) : 0;
    const qsizetype perRow = first > 0 && length <= kLongChatLine ? geometry.listWidth / first : 0;

    std::vector<qsizetype> ends;
    // First row, beside "nick: ". A nick longer than the estimate leaves nothing to start
    // with rather than a position before the text.
    const std::int64_t lead = TextWidth(metrics, QString(nick + QStringLiteral(": ")));
    qsizetype i = std::clamp<qsizetype>(perRow - nick.size() + 1, 0, length);
    while (lead + width(0, i) + x0 < limit && i < length)
        ++i;
    ends.push_back(i);

    while (i < length) {
        qsizetype k = std::clamp<qsizetype>(perRow - 1, 0, length - i);
        while (width(i, i + k) < limit && i + k < length)
            ++k;
        k = std::max<qsizetype>(k, 1); // a row always takes a character
        i += k;
        ends.push_back(i);
    }
    return ends;
}

} // namespace

int MeasureChatLine(const QFontMetrics& metrics, const QString& nick, const QString& text,
                    const ChatGeometry& geometry) {
    std::int64_t height = 0;
    if (text.size() > kLongChatLine) {
        // As drawn: each row its text height and 2 pixels, and 2 more at the bottom.
        const auto rows =
            static_cast<std::int64_t>(ChatRowEnds(metrics, nick, text, geometry).size());
        height = std::max<std::int64_t>(geometry.itemHeight + 2, rows * (metrics.height() + 2) + 2);
    } else {
        const int span = std::max(1, geometry.listWidth - geometry.pictureWidth);
        const std::int64_t rows = TextWidth(metrics, text) / span + 1;
        height = rows == 1 ? geometry.itemHeight + 2 : rows * geometry.itemHeight + 2 * rows + 2;
    }
    return static_cast<int>(std::min<std::int64_t>(height, INT_MAX / 4));
}

ChatLayout LayoutChatLine(const QFontMetrics& metrics, const QString& nick, const QString& text,
                          const ChatGeometry& geometry) {
    const int x0 = geometry.pictureWidth + 2;
    ChatLayout layout;
    layout.nick = ChatRow{x0, 1, nick + QLatin1Char(':')};
    const std::vector<qsizetype> ends = ChatRowEnds(metrics, nick, text, geometry);
    const int nickWidth = TextWidth(metrics, layout.nick.text);
    layout.rows.push_back(ChatRow{nickWidth + x0, 1, QLatin1Char(' ') + text.left(ends.front())});
    int y = 1;
    for (std::size_t r = 1; r < ends.size(); ++r) {
        y += metrics.height() + 2;
        layout.rows.push_back(ChatRow{2, y, text.mid(ends[r - 1], ends[r] - ends[r - 1])});
    }
    return layout;
}

TranscriptDelegate::TranscriptDelegate(const QWidget& list, const ControlColours& colours,
                                       const TUser& server, QPixmap marker)
    : list_(list), colours_(colours), server_(server), marker_(std::move(marker)) {}

ChatGeometry TranscriptDelegate::geometry() const {
    return ChatGeometry{list_.width(), kPictureWidth, 20};
}

const TUser& TranscriptDelegate::author(const ChatEntry& entry) const {
    return entry.Line && entry.Line->User ? *entry.Line->User : server_;
}

int TranscriptDelegate::lbChatMeasureItem(const ChatEntry& entry) const {
    const QFontMetrics metrics(list_.font());
    return MeasureChatLine(metrics, platform::FromCp1251(author(entry).Nick),
                           platform::FromCp1251(entry.Text), geometry());
}

void TranscriptDelegate::lbChatDrawItem(QPainter& canvas, const ChatEntry& entry, const QRect& rect,
                                        bool selected) const {
    const TUser& sender = author(entry);
    const std::int32_t chatBackground = colours_.Color(&list_);
    const QColor chatColour = TColorToQColor(chatBackground);
    const QFontMetrics metrics(canvas.font());

    if (selected)
        canvas.drawPixmap(1, rect.top() + 1, marker_);
    else
        canvas.fillRect(rect, chatColour);

    std::int32_t nickBackground = chatBackground;
    if (entry.Line && entry.Line->Kind == kKindPrivateReceived)
        nickBackground = colours_.PrivRecvHL;
    else if (entry.Line && entry.Line->Kind == kKindPrivateSent)
        nickBackground = colours_.PrivSendHL;

    const ChatLayout layout = LayoutChatLine(metrics, platform::FromCp1251(sender.Nick),
                                             platform::FromCp1251(entry.Text), geometry());
    // Text is drawn opaque: each piece fills its cell first. Rows outside the clip are
    // laid out but not painted.
    const QRect clip = canvas.hasClipping() ? canvas.clipBoundingRect().toAlignedRect() : rect;
    const auto textOut = [&](const ChatRow& row, const QColor& background, const QColor& ink) {
        const int top = rect.top() + row.y;
        if (top > clip.bottom() || top + metrics.height() < clip.top())
            return;
        canvas.fillRect(
            QRect(rect.left() + row.x, top, TextWidth(metrics, row.text), metrics.height()),
            background);
        QString shown = row.text;
        for (QChar& c : shown)
            c = Drawn(c);
        canvas.setPen(ink);
        canvas.drawText(QPoint(rect.left() + row.x, top + metrics.ascent()), shown);
    };
    textOut(layout.nick, TColorToQColor(nickBackground), TColorToQColor(sender.Color));
    const QColor ink = TColorToQColor(colours_.FontColor(&list_));
    for (const ChatRow& row : layout.rows)
        textOut(row, chatColour, ink);
}

UserListDelegate::UserListDelegate(const QWidget& list, const ControlColours& colours,
                                   QObject* parent)
    : QAbstractItemDelegate(parent), list_(list), colours_(colours) {}

void UserListDelegate::lbUserListDrawItem(QPainter& canvas, const TUser& user, const QRect& rect,
                                          bool selected) const {
    const QColor listColour = TColorToQColor(colours_.Color(&list_));
    const QColor userColour = TColorToQColor(user.Color);
    canvas.fillRect(rect, listColour);
    canvas.setPen(selected ? userColour : listColour);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(rect.adjusted(0, 0, -1, -1));
    const QFontMetrics metrics(canvas.font());
    const QString nick = platform::FromCp1251(user.Nick);
    canvas.fillRect(QRect(rect.topLeft(), QSize(metrics.horizontalAdvance(nick), metrics.height())),
                    listColour);
    canvas.setPen(userColour);
    canvas.drawText(QPoint(rect.left(), rect.top() + metrics.ascent()), nick);
}

void UserListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const auto* user =
        static_cast<const TUserList*>(index.data(DirectoryModel::kUserRole).value<void*>());
    if (!user)
        return;
    painter->save();
    painter->setFont(option.font);
    lbUserListDrawItem(*painter, *user, option.rect, (option.state & QStyle::State_Selected) != 0);
    painter->restore();
}

QSize UserListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(0, kItemHeight);
}

} // namespace murmelo::desk
