// How a transcript line is measured and laid out. Widths are sums of the characters'
// advances, as the list's font gives them, in measuring and drawing alike.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringView>

#include <vector>

namespace murmelo::desk {

struct ChatGeometry {
    int listWidth = 548;   // outer width of lbChat
    int pictureWidth = 20; // width of the btnSend picture, the left margin
    int itemHeight = 20;
};

int TextWidth(const QFontMetrics& metrics, QStringView text);

// The height of a line of this text, in pixels.
int MeasureChatLine(const QFontMetrics& metrics, QStringView text, const ChatGeometry& geometry);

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

} // namespace murmelo::desk
