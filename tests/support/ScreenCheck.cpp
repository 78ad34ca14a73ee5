/*
 * Judges by its pixels whether a window's drawing has reached the screen. ScreenPixels captures
 * the screen where a widget lies, and both checks build on it: one compares the capture with the
 * widget's own grab until they agree or the time is up, the other looks for marks on a background
 * within a single capture. Colours are compared by the summed difference of their channels, with a
 * small bound for equality and a wide one for ink.
 */
#include "ScreenCheck.h"

#include "TestSupport.h"

#include <QHash>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <string>

namespace murmelo::testing {

namespace {

// The sum of the three channel differences, 0 to 765; alpha is left out. Black against (16, 16,
// 16) gives 48, which differing() still takes as equal.
int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

QHash<QRgb, int> histogram(const QImage& image) {
    QHash<QRgb, int> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++seen[image.pixel(x, y)];
    return seen;
}

// How many pixels of the screen differ visibly from the drawing; all of them when the
// sizes differ.
int differing(const QImage& screen, const QImage& drawn) {
    // The full count keeps the one-percent test of ScreenShowsDrawing from passing: a 200x100
    // screen gives 20000 where 200 are allowed.
    if (screen.size() != drawn.size())
        return screen.width() * screen.height();
    int count = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (distance(screen.pixel(x, y), drawn.pixel(x, y)) > 48)
                ++count;
    return count;
}

std::string nameOf(const QWidget* widget) {
    const QString name = widget->objectName().isEmpty()
                             ? QString::fromLatin1(widget->metaObject()->className())
                             : widget->objectName();
    return name.toStdString();
}

} // namespace

QImage ScreenPixels(const QWidget* widget, QRect area) {
    if (area.isNull())
        area = widget->rect();
    const QPoint at = widget->mapToGlobal(area.topLeft());
    QScreen* screen = widget->screen();
    // grabWindow() with window 0 counts from the screen's own corner, mapToGlobal() from the
    // desktop's: on a screen that starts at (1920, 0), global (2000, 50) is grabbed at (80, 50).
    const QPoint origin = screen->geometry().topLeft();
    return screen
        ->grabWindow(0, at.x() - origin.x(), at.y() - origin.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

::testing::AssertionResult ScreenShowsDrawing(QWidget* window, int boundMs) {
    const std::string title = window->windowTitle().toStdString();
    // The native window may not exist yet, so the handle is tested before it is asked.
    if (!WaitFor([window] { return window->windowHandle() && window->windowHandle()->isExposed(); },
                 boundMs))
        return ::testing::AssertionFailure() << "\"" << title << "\": never exposed";
    // Kept outside the condition, so that the failure message tells of the last try.
    QImage screen;
    QImage drawn;
    int off = 0;
    // The drawing reaches the server after the exposure; a window whose drawing never
    // gets there keeps differing until the bound. A blinking caret is the most that may
    // differ.
    const bool shown = WaitFor(
        [&] {
            drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            screen = ScreenPixels(window);
            off = differing(screen, drawn);
            return off * 100 <= screen.width() * screen.height();
        },
        boundMs);
    if (shown)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << title << "\" (" << nameOf(window) << ", " << window->width() << "x"
           << window->height() << "): " << off << " of " << screen.width() * screen.height()
           << " pixels on the screen differ from its drawing; the screen holds "
           << histogram(screen).size() << " colours there, the drawing " << histogram(drawn).size();
}

::testing::AssertionResult ScreenHasInk(const QWidget* part, QRect area) {
    // One capture, without waiting: the part must be on the screen already.
    const QImage screen = ScreenPixels(part, area);
    const QHash<QRgb, int> seen = histogram(screen);
    QRgb common = 0;
    int most = 0;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    // Text on its background: the glyphs' cores stand far from the most common colour.
    int ink = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (distance(screen.pixel(x, y), common) > 150)
                ++ink;
    // Three colours rule out a plain two-colour split, five far pixels a faint gradient; an empty
    // capture has neither and fails.
    if (seen.size() >= 3 && ink >= 5)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << nameOf(part) << " (" << screen.width() << "x"
                                         << screen.height() << "): the screen shows " << seen.size()
                                         << " colours and " << ink << " pixels of ink there";
}

} // namespace murmelo::testing
