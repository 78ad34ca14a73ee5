#include "Drawing.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace murmelo::desk {

int TextWidth(const QFontMetrics& metrics, QStringView text) {
    std::int64_t width = 0;
    for (const QChar c : text)
        width += metrics.horizontalAdvance(c);
    return static_cast<int>(std::min<std::int64_t>(width, INT_MAX));
}

int MeasureChatLine(const QFontMetrics& metrics, QStringView text, const ChatGeometry& geometry) {
    const int span = std::max(1, geometry.listWidth - geometry.pictureWidth);
    const std::int64_t rows = TextWidth(metrics, text) / span + 1;
    const std::int64_t height =
        rows == 1 ? geometry.itemHeight + 2 : rows * geometry.itemHeight + 2 * rows + 2;
    return static_cast<int>(std::min<std::int64_t>(height, INT_MAX / 4));
}

ChatLayout LayoutChatLine(const QFontMetrics& metrics, const QString& nick, const QString& text,
                          const ChatGeometry& geometry) {
    const int x0 = geometry.pictureWidth + 2;
    const int limit = geometry.listWidth - 30;
    const qsizetype length = text.size();

    ChatLayout layout;
    layout.nick = ChatRow{x0, 1, nick + QLatin1Char(':')};

    // Prefix sums of the advances: the width of any piece of the text in constant time.
    std::vector<std::int64_t> prefix(static_cast<std::size_t>(length) + 1, 0);
    for (qsizetype k = 0; k < length; ++k)
        prefix[static_cast<std::size_t>(k) + 1] =
            prefix[static_cast<std::size_t>(k)] + metrics.horizontalAdvance(text[k]);
    const auto width = [&](qsizetype from, qsizetype to) {
        return prefix[static_cast<std::size_t>(to)] - prefix[static_cast<std::size_t>(from)];
    };

    // Characters per row, estimated from the first; none to go by gives no head start.
    const int first = length > 0 ? metrics.horizontalAdvance(text[0]) : 0;
    const qsizetype perRow = first > 0 ? geometry.listWidth / first : 0;

    // First row, beside "nick: ". A nick longer than the estimate leaves nothing to start
    // with rather than a position before the text.
    const std::int64_t lead = TextWidth(metrics, QString(nick + QStringLiteral(": ")));
    qsizetype i = std::clamp<qsizetype>(perRow - nick.size() + 1, 0, length);
    while (lead + width(0, i) + x0 < limit && i < length)
        ++i;
    const int nickWidth = TextWidth(metrics, layout.nick.text);
    layout.rows.push_back(ChatRow{nickWidth + x0, 1, QLatin1Char(' ') + text.left(i)});

    int y = 1;
    while (i < length) {
        y += metrics.height() + 2;
        qsizetype k = std::clamp<qsizetype>(perRow - 1, 0, length - i);
        while (width(i, i + k) < limit && i + k < length)
            ++k;
        k = std::max<qsizetype>(k, 1); // a row always takes a character
        layout.rows.push_back(ChatRow{2, y, text.mid(i, k)});
        i += k;
    }
    return layout;
}

} // namespace murmelo::desk
