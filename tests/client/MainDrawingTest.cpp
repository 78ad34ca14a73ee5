// The transcript and the user list as they are drawn: heights, rows, the marker, the
// private backgrounds and the selection frame, checked on the layout and on the image.
#include "MainTestSupport.h"

#include "Colors.h"
#include "Drawing.h"

#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace murmelo::desk;
using namespace murmelo::desk::testing;
namespace platform = murmelo::platform;

namespace {

QString Repeat(const QString& piece, int times) {
    QString s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// The text of all rows together, without the blank after the colon.
QString Joined(const ChatLayout& layout) {
    QString all;
    for (std::size_t i = 0; i < layout.rows.size(); ++i)
        all += i == 0 ? layout.rows[i].text.mid(1) : layout.rows[i].text;
    return all;
}

QImage Grab(QWidget* w) {
    w->repaint();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(DeskDrawing, LineHeightsFollowTheTextWidth) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    const QFontMetrics fm(w.lbChat->font());
    const int span = 548 - 20;
    const int wWidth = fm.horizontalAdvance(QLatin1Char('W'));
    const int fits = span / wWidth; // the most W a row holds
    struct Case {
        int chars;
        int height;
    };
    for (const Case c : {Case{0, 22}, Case{1, 22}, Case{fits, 22}, Case{fits + 1, 46},
                         Case{2 * fits, 46}, Case{2 * fits + 1, 68}, Case{3 * fits, 68}}) {
        const QString text = Repeat(QStringLiteral("W"), c.chars);
        SCOPED_TRACE(c.chars);
        // Width just below or at the boundary decides, as the rule says.
        const int expectedRows = TextWidth(fm, text) / span + 1;
        ASSERT_EQ(expectedRows, c.height == 22 ? 1 : c.height == 46 ? 2 : 3);
        EXPECT_EQ(w.lbChat->delegate()->lbChatMeasureItem(ChatEntry{platform::ToCp1251(text), {}}),
                  c.height);
    }
    // The list keeps the measured heights.
    w.conversation.AddChatLine("short", "omicron", kKindOrdinary);
    w.conversation.AddChatLine(platform::ToCp1251(Repeat("W", fits + 1)), "omicron", kKindOrdinary);
    EXPECT_EQ(w.lbChat->itemRect(0).height(), 22);
    EXPECT_EQ(w.lbChat->itemRect(1).height(), 46);
    EXPECT_EQ(w.lbChat->itemRect(1).top(), 22);
}

TEST(DeskDrawing, RowsGrowToTheLimitAndCoverTheTextOnce) {
    WindowFixture f;
    const QFontMetrics fm(f.window->lbChat->font());
    const ChatGeometry g;
    const int limit = 548 - 30;

    // A wide first letter makes a small estimate, so every row grows to the limit.
    const QString text = QStringLiteral("W") + Repeat(QStringLiteral("il"), 200);
    const ChatLayout layout = LayoutChatLine(fm, QStringLiteral("Bob"), text, g);
    EXPECT_EQ(layout.nick.text, QStringLiteral("Bob:"));
    EXPECT_EQ(layout.nick.x, 22);
    EXPECT_EQ(layout.nick.y, 1);
    ASSERT_GE(layout.rows.size(), 3u);
    EXPECT_EQ(Joined(layout), text);
    EXPECT_EQ(layout.rows[0].x, TextWidth(fm, QStringLiteral("Bob:")) + 22);
    EXPECT_TRUE(layout.rows[0].text.startsWith(QLatin1Char(' ')));
    const int lead = TextWidth(fm, QStringLiteral("Bob: "));
    const QString first = layout.rows[0].text.mid(1);
    EXPECT_GE(lead + TextWidth(fm, first) + 22, limit);
    EXPECT_LT(lead + TextWidth(fm, first.chopped(1)) + 22, limit);
    for (std::size_t i = 1; i + 1 < layout.rows.size(); ++i) {
        SCOPED_TRACE(i);
        const ChatRow& row = layout.rows[i];
        EXPECT_EQ(row.x, 2);
        EXPECT_EQ(row.y, 1 + static_cast<int>(i) * (fm.height() + 2));
        EXPECT_GE(TextWidth(fm, row.text), limit);
        EXPECT_LT(TextWidth(fm, row.text.chopped(1)), limit);
    }

    // A narrow first character gives a large head start that runs past the edge.
    const QString dotted = QStringLiteral(".") + Repeat(QStringLiteral("W"), 100);
    const ChatLayout wide = LayoutChatLine(fm, QStringLiteral("Bob"), dotted, g);
    const int perRow = 548 / fm.horizontalAdvance(QLatin1Char('.'));
    EXPECT_EQ(wide.rows[0].text.size(), 1 + std::min<int>(perRow - 3 + 1, dotted.size()));
    EXPECT_EQ(Joined(wide), dotted);
}

TEST(DeskDrawing, NickLongerThanTheEstimateAndTextsWithoutAnEstimate) {
    WindowFixture f;
    const QFontMetrics fm(f.window->lbChat->font());
    const ChatGeometry g;
    struct Case {
        const char* name;
        QString nick;
        QString text;
    };
    const std::vector<Case> cases = {
        {"nick longer than a row", Repeat(QStringLiteral("n"), 60),
         QStringLiteral("W") + Repeat("x", 300)},
        {"empty text", QStringLiteral("Bob"), QString()},
        {"zero-width first character", QStringLiteral("Bob"), QChar(0x200B) + Repeat("y", 120)},
        {"only zero-width characters", QStringLiteral("Bob"), Repeat(QChar(0x200B), 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatLayout layout = LayoutChatLine(fm, c.nick, c.text, g);
        EXPECT_EQ(layout.nick.text, c.nick + QLatin1Char(':'));
        ASSERT_FALSE(layout.rows.empty());
        EXPECT_EQ(Joined(layout), c.text);
    }
    // The window draws them too.
    TfrmMain& w = *f.window;
    w.conversation.AddChatLine("", "omicron", kKindOrdinary);
    w.conversation.AddChatLine(std::string("\x98\x98"
                                           "abc",
                                           5),
                               "omicron", kKindOrdinary);
    const QImage image = Grab(w.lbChat);
    EXPECT_FALSE(image.isNull());
}

TEST(DeskDrawing, MarkerOnTheNewestLineAndNickBackgroundsByKind) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255"));
    ASSERT_TRUE(f.deliver("\rID:Bob\rPRIVATE:received"));
    w.session.PrivateMode = true; // as if a partner were chosen; kind 1 is the own private line
    QTest::keyClicks(w.edChat, QStringLiteral("sent"));
    QTest::keyClick(w.edChat, Qt::Key_Return);
    w.session.PrivateMode = false;
    ASSERT_TRUE(f.deliver("Bob\rordinary"));
    ASSERT_EQ(w.conversation.transcript.count(), 3);
    EXPECT_EQ(w.lbChat->currentIndex(), 2);

    const QImage image = Grab(w.lbChat);
    const QImage marker =
        QImage(QStringLiteral(":/BTN_SEND")).convertToFormat(QImage::Format_ARGB32);
    // A pixel of the marker picture that is fully opaque.
    QPoint inside;
    for (int y = 0; y < 20 && inside.isNull(); ++y)
        for (int x = 0; x < 20; ++x)
            if (qAlpha(marker.pixel(x, y)) == 255) {
                inside = QPoint(x, y);
                break;
            }
    const QFontMetrics fm(w.lbChat->font());
    const std::int32_t kinds[] = {w.colours.PrivRecvHL, w.colours.PrivSendHL,
                                  w.colours.Color(w.lbChat)};
    const char* nicks[] = {"Bob:", "Anna:", "Bob:"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QRect r = w.lbChat->itemRect(i);
        EXPECT_EQ(r.height(), 22);
        const QColor markerPixel = image.pixelColor(1 + inside.x(), r.top() + 1 + inside.y());
        if (i == 2)
            EXPECT_EQ(markerPixel.rgb(), marker.pixelColor(inside).rgb());
        else
            EXPECT_EQ(markerPixel, QColor(Qt::white));
        // The top row of the nick's cell shows its background; the text after it the
        // transcript colour.
        EXPECT_EQ(image.pixelColor(22, r.top() + 1), TColorToQColor(kinds[i]));
        const int after = 22 + TextWidth(fm, QString::fromLatin1(nicks[i])) + 1;
        EXPECT_EQ(image.pixelColor(after, r.top() + 1), QColor(Qt::white));
    }
    // The nick is written in the author's colour: red for Bob.
    const QRect bob = w.lbChat->itemRect(2);
    int red = 0;
    for (int y = bob.top(); y < bob.bottom(); ++y)
        for (int x = 22; x < 22 + TextWidth(fm, QStringLiteral("Bob:")); ++x)
            red += image.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_GT(red, 10);

    // A click on an earlier line moves the marker there.
    QTest::mouseClick(w.lbChat->viewport(), Qt::LeftButton, {}, w.lbChat->itemRect(0).center());
    const QImage moved = Grab(w.lbChat);
    EXPECT_EQ(moved.pixelColor(1 + inside.x(), 1 + inside.y()).rgb(),
              marker.pixelColor(inside).rgb());
    EXPECT_EQ(moved.pixelColor(1 + inside.x(), w.lbChat->itemRect(2).top() + 1 + inside.y()),
              QColor(Qt::white));
}

TEST(DeskDrawing, ContinuationRowsAreDrawnBelowTheNick) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    const QString text = QStringLiteral("W") + Repeat(QStringLiteral("il"), 120);
    w.conversation.AddChatLine(platform::ToCp1251(text), "omicron", kKindOrdinary);
    w.lbChat->setCurrentIndex(-1);
    const QImage image = Grab(w.lbChat);
    const QFontMetrics fm(w.lbChat->font());
    const ChatLayout layout = LayoutChatLine(fm, QStringLiteral("omicron"), text, ChatGeometry{});
    ASSERT_GE(layout.rows.size(), 2u);
    // Every row leaves ink where the layout puts it, in the transcript's text colour.
    for (const ChatRow& row : layout.rows) {
        SCOPED_TRACE(row.y);
        int ink = 0;
        for (int y = row.y; y < row.y + fm.height() && y < image.height(); ++y)
            for (int x = row.x; x < std::min(row.x + TextWidth(fm, row.text), image.width()); ++x)
                ink += qGray(image.pixel(x, y)) < 80;
        EXPECT_GT(ink, 20);
    }
}

// Lines far longer than any hub relays, as a hostile one sends them: each is as tall as its
// drawn rows, no row runs past the list's edge, and the view of the newest shows its text.
TEST(DeskDrawing, VeryLongLinesAreMeasuredAsDrawn) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255"));
    const QFontMetrics fm(w.lbChat->font());
    const int pitch = fm.height() + 2;
    const int listWidth = w.lbChat->width();
    const auto isInk = [](QRgb pixel) { return qGray(pixel) < 80; };
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"10 000 letters", std::string(10000, 'a')},
        {"a narrow first character, then wide ones", "." + std::string(12000, 'W')},
        {"words", Repeat(QStringLiteral("lorem ipsum "), 1500).toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int reads = f.reads;
        ASSERT_TRUE(f.deliver("Bob\r" + c.text));
        ASSERT_EQ(f.reads, reads + 1); // read whole, as one line
        const int index = w.lbChat->count() - 1;
        ASSERT_EQ(Lines(w).back().text, c.text);
        const int height = w.lbChat->itemRect(index).height();

        // The line drawn alone into more room than it was measured for, beside and below.
        QImage canvas(listWidth + 100, height + 100, QImage::Format_RGB32);
        canvas.fill(Qt::magenta);
        {
            QPainter painter(&canvas);
            painter.setFont(w.lbChat->font());
            w.lbChat->delegate()->lbChatDrawItem(painter, w.conversation.transcript.at(index),
                                                 QRect(0, 0, listWidth, height + 100), false);
        }
        int outside = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = listWidth; x < canvas.width(); ++x)
                outside += canvas.pixelColor(x, y) != QColor(Qt::magenta);
        EXPECT_EQ(outside, 0) << "a row runs past the edge";
        int below = 0;
        for (int y = height; y < canvas.height(); ++y)
            for (int x = 0; x < listWidth; ++x)
                below += isInk(canvas.pixel(x, y));
        EXPECT_EQ(below, 0) << "text below the measured height";
        // Rows follow one another down to the measured bottom, each with text.
        const int rows = (height - 2) / pitch;
        EXPECT_LT(height - 2 - rows * pitch, pitch);
        int bare = 0;
        for (int r = 0; r < rows; ++r) {
            int ink = 0;
            for (int y = 1 + r * pitch; y < 1 + r * pitch + fm.height(); ++y)
                for (int x = 0; x < listWidth; ++x)
                    ink += isInk(canvas.pixel(x, y));
            bare += ink == 0;
        }
        EXPECT_EQ(bare, 0) << "of " << rows << " rows";

        // The list shows the end of the newest line, which is text.
        const QImage view = Grab(w.lbChat->viewport());
        int ink = 0;
        for (int y = 0; y < view.height(); ++y)
            for (int x = 0; x < view.width(); ++x)
                ink += isInk(view.pixel(x, y));
        EXPECT_GT(ink, 1000);
    }
}

TEST(DeskDrawing, UserListShowsEachNickInItsColourAndFramesTheSelected) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:255\rID:Carl\rONLINE\rNICK_COLOR:65280"));
    const QRect bob = w.lbUserList->visualRect(w.conversation.directory.index(0));
    const QRect carl = w.lbUserList->visualRect(w.conversation.directory.index(1));
    EXPECT_EQ(bob.height(), 17);
    QTest::mouseClick(w.lbUserList->viewport(), Qt::LeftButton, {}, carl.center());
    const QImage image = Grab(w.lbUserList->viewport());
    // Carl's frame in green on the right and bottom edges; Bob's item shows none.
    EXPECT_EQ(image.pixelColor(carl.right(), carl.center().y()), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(carl.center().x(), carl.bottom()), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(bob.right(), bob.center().y()), QColor(Qt::white));
    int red = 0;
    for (int y = bob.top(); y <= bob.bottom(); ++y)
        for (int x = bob.left(); x < bob.left() + 40; ++x)
            red += image.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_GT(red, 5);
}

// More users than fit: the list scrolls vertically only, and every entry, its frame
// included, spans exactly the width left beside the scroll bar.
TEST(DeskDrawing, UserListScrollsVerticallyOnly) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    std::string batch;
    for (int i = 0; i < 12; ++i)
        batch += "\rID:user" + std::to_string(10 + i) + "\rONLINE\rNICK_COLOR:255";
    ASSERT_TRUE(f.deliver(batch));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.lbUserList->verticalScrollBar()->isVisible());
    EXPECT_FALSE(w.lbUserList->horizontalScrollBar()->isVisible());
    EXPECT_EQ(w.lbUserList->horizontalScrollBar()->maximum(), 0);
    const int last = w.conversation.directory.count() - 1;
    w.lbUserList->scrollToBottom();
    QCoreApplication::processEvents();
    const QRect bottom = w.lbUserList->visualRect(w.conversation.directory.index(last));
    EXPECT_EQ(bottom.left(), 0);
    EXPECT_EQ(bottom.width(), w.lbUserList->viewport()->width());
    EXPECT_LE(bottom.bottom(), w.lbUserList->viewport()->height() - 1);
    // The selected entry's frame shows on its right edge too.
    QTest::mouseClick(w.lbUserList->viewport(), Qt::LeftButton, {}, bottom.center());
    const QImage image = Grab(w.lbUserList->viewport());
    EXPECT_EQ(image.pixelColor(bottom.right(), bottom.center().y()), QColor(255, 0, 0));
}
