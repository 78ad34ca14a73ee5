/*
 * Shows a frameless start window that fades in, fills a progress bar and paints a tiled picture
 * with a title and a credit line. Three timers started in the constructor drive it from the event
 * loop: one for opacity, one for the bar, one for the display time. When the last runs out it
 * merely stops, and close requests are refused, so hiding or deleting the window is left to its
 * owner.
 */
#include "SplashUnit.h"

#include "Conversation.h"
#include "DeskTexts.h"
#include "Jpeg.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

namespace murmelo::desk {

QString SplashTitle() {
    return QString::fromUtf8(texts::kSplashTitle);
}
QString SplashCredit() {
    return QString::fromUtf8(texts::kSplashCredit);
}

int ProgressInterval(int splashInterval, int barMaximum) {
    // Whole milliseconds, rounded down: 4000 / 100 = 40, 4000 / 300 = 13. A maximum of 0 would
    // divide by zero, so the full interval is used.
    return barMaximum > 0 ? splashInterval / barMaximum : splashInterval;
}

TfrmSplash::TfrmSplash(QWidget* parent, int pictureIndex)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), tmSplash(new QTimer(this)),
      tmTransp(new QTimer(this)), tmProgress(new QTimer(this)), pbStatus(new QProgressBar(this)) {
    setFixedSize(kSplashWidth, kSplashHeight);
    setCursor(Qt::BusyCursor);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(21);
    font.setBold(true);
    setFont(font);

    pbStatus->setGeometry(15, 352, 470, 9);
    pbStatus->setRange(0, 100);
    pbStatus->setValue(0);
    pbStatus->setTextVisible(false);

    // The window exists from here, so do its two running timers.
    tmSplash->setInterval(4000);
    tmTransp->setInterval(10);
    connect(tmSplash, &QTimer::timeout, this, &TfrmSplash::tmSplashTimer);
    connect(tmTransp, &QTimer::timeout, this, &TfrmSplash::tmTranspTimer);
    connect(tmProgress, &QTimer::timeout, this, &TfrmSplash::tmProgressTimer);
    tmSplash->start();
    tmTransp->start();
    setAlphaBlendValue(kInitialAlpha);

    // FormCreate.
    pictureIndex_ = pictureIndex >= 0 && pictureIndex < kPictureCount ? pictureIndex
                                                                      : RandomBelow(kPictureCount);
    {
        // If the resource cannot be opened the picture stays null, and paintEvent fills the window
        // with black.
        QFile resource(QStringLiteral(":/SPL_PIC%1").arg(pictureIndex_));
        if (resource.open(QIODevice::ReadOnly))
            splashPicture_ = platform::DecodeJpeg(resource.readAll());
    }
    // Qt no longer clears the background first, so paintEvent has to cover the whole area each
    // time.
    setAttribute(Qt::WA_OpaquePaintEvent);
    pbStatus->setAttribute(Qt::WA_OpaquePaintEvent);
    pbStatus->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #404040; background: #d4d0c8; }"
                       "QProgressBar::chunk { background-color: rgb(0, 128, 0); }"));
    // Needs the bar's range and tmSplash's interval set above: a step every 40 ms fills 100 steps
    // in about 4 seconds.
    tmProgress->setInterval(ProgressInterval(tmSplash->interval(), pbStatus->maximum()));
    tmProgress->start();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmSplash::~TfrmSplash() = default;

void TfrmSplash::setAlphaBlendValue(int value) {
    alphaBlendValue_ = value;
    // Scales 0..255 to 0..1, so 51 gives 0.2; once blending is off the window is opaque whatever
    // the value.
    setWindowOpacity(alphaBlend_ ? value / 255.0 : 1.0);
}

void TfrmSplash::tmSplashTimer() {
    // QTimer repeats by default; stopping it here makes this a single run.
    tmSplash->stop();
}

void TfrmSplash::tmTranspTimer() {
    nextAlpha_ = alphaBlendValue_ + kAlphaStep;
    if (nextAlpha_ < 255) {
        setAlphaBlendValue(nextAlpha_);
    } else {
        // The last step does not store a value of 255 or more; it switches blending off and ends
        // the fade.
        alphaBlend_ = false;
        setWindowOpacity(1.0);
        tmTransp->stop();
    }
}

void TfrmSplash::tmProgressTimer() {
    // At 100 the next value is out of range and QProgressBar ignores it, so the bar stays full
    // while the timer runs on.
    pbStatus->setValue(pbStatus->value() + 1);
}

void TfrmSplash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int cw = width();
    const int ch = height();
    // Also protects the divisions below, since a null picture has width and height 0.
    if (splashPicture_.isNull()) {
        painter.fillRect(rect(), Qt::black);
    } else {
        // The inclusive loop bounds cover a partial tile at the edge: a height of 375 with
        // 200-pixel tiles gives rows 0 and 1, reaching 400. What sticks out is clipped.
        const int w = splashPicture_.width();
        const int h = splashPicture_.height();
        for (int r = 0; r <= ch / h; ++r)
            for (int c = 0; c <= cw / w; ++c)
                painter.drawImage(c * w, r * h, splashPicture_);
    }

    // Yellow text on a black box the size of its character cells.
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const auto drawBoxed = [&](const QString& text, int y) {
        const int textWidth = metrics.horizontalAdvance(text);
        const int x = (cw - textWidth) / 2;
        painter.fillRect(QRect(x, y, textWidth, metrics.height()), Qt::black);
        painter.setPen(Qt::yellow);
        // drawText takes the baseline, so the ascent is added to keep the letters inside the box
        // that starts at y.
        painter.drawText(x, y + metrics.ascent(), text);
    };
    drawBoxed(SplashTitle(), 20);
    // The box ends 20 pixels plus the bar's height above the lower edge.
    drawBoxed(SplashCredit(), ch - metrics.height() - pbStatus->height() - 20);
}

void TfrmSplash::closeEvent(QCloseEvent* event) {
    event->ignore();
}

} // namespace murmelo::desk
