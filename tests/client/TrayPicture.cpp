// Draws the picture of the tray icon for the README from what the desk's item offers a
// tray: a desk in a profile of its own, on a session bus of its own with a watcher, is told
// a public line from Алла, then a private one from Боб and another from Алла while another
// window is active; the pictures and the tooltip are read over the bus as a panel reads
// them. Left, the marked icon at the size of a panel with its tooltip below; right, the
// pictures at 64 pixels: no new lines, new lines, a private line among them.
//   desk_tray_picture OUT.png     (scripts/screenshot-tray.sh runs it)
#include "BusSupport.h"
#include "MainTestSupport.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

using namespace murmelo::desk::testing;

QImage ToImage(const TrayItem::Picture& picture) {
    QImage image(picture.width, picture.height, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            image.setPixelColor(x, y, picture.at(x, y));
    return image;
}

QImage OfSize(const std::vector<TrayItem::Picture>& pictures, int size) {
    for (const TrayItem::Picture& p : pictures)
        if (p.width == size)
            return ToImage(p);
    return {};
}

int Fail(const char* what) {
    std::fprintf(stderr, "desk_tray_picture: %s\n", what);
    return 1;
}

int Draw(const QString& out) {
    const BusFirst busFirst;
    if (TestBus::Get().address.isEmpty())
        return Fail("dbus-daemon did not start");
    FakeWatcher watcher;
    const OwnConnection panel(QStringLiteral("panel"));
    WindowFixture desk;
    desk.window->edNick->setText(QString::fromUtf8("Аня"));
    if (!watcher.waitItems(1) ||
        !desk.connect("\rNICK:" + Cp1251("Аня") +
                      "\rNICK_COLOR:255\rFRAMED:1\rGET_USER_LIST\rGET_SERVER_INFO"))
        return Fail("the desk did not start");
    const TrayItem item{panel.bus, watcher.items.back().service};
    QWidget elsewhere;
    if (!desk.deliver("\rID:" + Cp1251("Боб") + "\rONLINE\rNICK_COLOR:255\rID:" + Cp1251("Алла") +
                      "\rONLINE\rNICK_COLOR:0") ||
        !Activate(elsewhere))
        return Fail("the desk did not go behind another window");

    const auto waitToolTip = [&](const char* text) {
        return WaitFor([&] { return item.toolTip().second == text; });
    };
    if (!desk.deliver(Cp1251("Алла") + "\r" + Cp1251("кто идёт обедать?")) ||
        !waitToolTip("1 новое: Алла"))
        return Fail("no tooltip for a public line");
    const QImage grey = OfSize(item.pictures(QStringLiteral("AttentionIconPixmap")), 64);
    if (!desk.deliver("\rID:" + Cp1251("Боб") + "\rPRIVATE:" + Cp1251("Аня, ты где?")) ||
        !desk.deliver(Cp1251("Алла") + "\r" + Cp1251("через пять минут")) ||
        !waitToolTip("3 новых: Боб (приват), Алла"))
        return Fail("no tooltip for a private line");
    const auto marked = item.pictures(QStringLiteral("AttentionIconPixmap"));
    const QImage red = OfSize(marked, 64);
    const QImage small = OfSize(marked, 22);
    const QImage plain = OfSize(item.pictures(QStringLiteral("IconPixmap")), 64);
    const auto [title, text] = item.toolTip();
    if (grey.isNull() || red.isNull() || small.isNull() || plain.isNull())
        return Fail("a picture is missing");

    QFont titleFont(QStringLiteral("DejaVu Sans"));
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    QFont textFont(QStringLiteral("DejaVu Sans"));
    textFont.setPixelSize(13);
    const QString tipTitle = QString::fromStdString(title);
    const QString tipText = QString::fromStdString(text);
    const int tipWidth = std::max(QFontMetrics(titleFont).horizontalAdvance(tipTitle),
                                  QFontMetrics(textFont).horizontalAdvance(tipText)) +
                         20;

    const int left = 16 + std::max(tipWidth, 120);
    QImage picture(left + 3 * 80 + 8, 150, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0xF2, 0xF2, 0xF2));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // A panel with the icon in it, and its tooltip below.
    p.fillRect(QRect(0, 0, left, 34), QColor(0x2E, 0x34, 0x40));
    p.drawImage(QPoint(left - 40, 6), small);
    const QRect tip(8, 46, tipWidth, 48);
    QPainterPath box;
    box.addRoundedRect(QRectF(tip).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(box, QColor(0xFF, 0xFF, 0xF4));
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawPath(box);
    p.setPen(Qt::black);
    p.setFont(titleFont);
    p.drawText(tip.adjusted(10, 6, -10, 0), Qt::AlignLeft | Qt::AlignTop, tipTitle);
    p.setFont(textFont);
    p.drawText(tip.adjusted(10, 26, -10, 0), Qt::AlignLeft | Qt::AlignTop, tipText);
    // The three pictures at 64 pixels.
    int x = left + 8;
    for (const QImage& image : {plain, grey, red}) {
        p.drawImage(QPoint(x, 43), image);
        x += 80;
    }
    p.end();
    return picture.save(out) ? 0 : Fail("the picture could not be written");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return Fail("usage: desk_tray_picture OUT.png");
    const QString out = QString::fromLocal8Bit(argv[1]);
    return Draw(out);
}
