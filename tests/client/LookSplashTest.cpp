/*
 * Checks the splash window on its own: its JPEG resources, its state right after construction, the
 * fade, the progress bar, the painting and the random choice of a picture. Timer handlers are
 * mostly called by hand, so the steps can be counted without waiting; one test lets the fade run
 * on its real timer. Where pixels are compared, the picture's index is passed to the constructor,
 * because the default constructor picks one itself.
 */
#include "LookSupport.h"

#include "Jpeg.h"
#include "SplashUnit.h"

#include <QFontMetrics>
#include <QProgressBar>
#include <QTimer>

#include <array>
#include <cstdlib>

namespace murmelo::desk::testing {
namespace {

class SplashTest : public ::testing::Test {
protected:
    // Widgets and fonts need the application object, so it has to exist before a test body creates
    // a splash.
    void SetUp() override { EnsureApp(); }
};

TEST_F(SplashTest, EachPictureResourceDecodesThroughLibjpeg) {
    for (int i = 0; i < TfrmSplash::kPictureCount; ++i) {
        SCOPED_TRACE(i);
        QFile resource(QStringLiteral(":/SPL_PIC%1").arg(i));
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
        const QByteArray bytes = resource.readAll();
        // FF D8 is the marker that opens a JPEG stream, so a resource saved in another format
        // fails here before the decoder is tried.
        EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xD8"));
        EXPECT_EQ(platform::DecodeJpeg(bytes).size(), QSize(500, 375));
        // The second argument fixes the picture, so the window can be compared with the resource
        // just decoded.
        TfrmSplash splash(nullptr, i);
        EXPECT_EQ(splash.PictureIndex(), i);
        EXPECT_EQ(splash.SplashPicture().size(), QSize(500, 375));
    }
}

TEST_F(SplashTest, WindowAsCreated) {
    TfrmSplash splash;
    EXPECT_GE(splash.PictureIndex(), 0);
    EXPECT_LT(splash.PictureIndex(), 5);
    EXPECT_EQ(splash.size(), QSize(500, 375));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(splash.AlphaBlendValue(), 50);
    // The tolerance covers opacity being kept in steps of 1/255, about 0.004.
    EXPECT_NEAR(splash.windowOpacity(), 50 / 255.0, 0.01);
    EXPECT_TRUE(splash.tmSplash->isActive());
    EXPECT_EQ(splash.tmSplash->interval(), 4000);
    EXPECT_TRUE(splash.tmTransp->isActive());
    EXPECT_EQ(splash.tmTransp->interval(), 10);
    EXPECT_TRUE(splash.tmProgress->isActive());
    // The bar leaves 15 pixels on either side: 15 + 470 = 485 of 500.
    EXPECT_EQ(splash.pbStatus->geometry(), QRect(15, 352, 470, 9));
    EXPECT_EQ(splash.pbStatus->minimum(), 0);
    EXPECT_EQ(splash.pbStatus->maximum(), 100);
    EXPECT_EQ(splash.pbStatus->value(), 0);
    EXPECT_EQ(splash.font().pixelSize(), 21);
    EXPECT_TRUE(splash.font().bold());
}

TEST_F(SplashTest, ProgressIntervalIsTheTruncatedQuotient) {
    TfrmSplash splash;
    EXPECT_EQ(splash.tmProgress->interval(), 40);
    // The remainder is dropped: 4000 / 300 is 13.33 and gives 13, 1000 / 7 is 142.86 and gives
    // 142. With more steps than milliseconds the result is 0, which makes a QTimer fire whenever
    // the event loop is idle.
    const struct {
        int splash, maximum, interval;
    } cases[] = {{4000, 100, 40}, {4000, 300, 13}, {1000, 7, 142}, {50, 100, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ProgressInterval(c.splash, c.maximum), c.interval)
            << c.splash << " / " << c.maximum;
    // No event loop runs here, so the real timer adds no steps. A hundred calls fill the bar, and
    // the one after them must not push it past its maximum.
    for (int i = 0; i < 100; ++i)
        splash.tmProgressTimer();
    EXPECT_EQ(splash.pbStatus->value(), 100);
    splash.tmProgressTimer();
    EXPECT_EQ(splash.pbStatus->value(), 100);
}

TEST_F(SplashTest, FadeReachesOpaqueOnTheTwentyFirstTick) {
    TfrmSplash splash;
    splash.tmTransp->stop(); // the ticks are given by hand
    // The value climbs from 60 on the first tick to 250 on the twentieth. Another step would be
    // 260, beyond the 255 of an opaque window, so tick 21 ends the blending.
    for (int tick = 1; tick <= 20; ++tick) {
        splash.tmTranspTimer();
        ASSERT_TRUE(splash.AlphaBlend()) << tick;
        ASSERT_EQ(splash.AlphaBlendValue(), 50 + 10 * tick);
    }
    EXPECT_NEAR(splash.windowOpacity(), 250 / 255.0, 0.01);
    // Restarted so that the last tick has a running timer to stop.
    splash.tmTransp->start();
    splash.tmTranspTimer();
    EXPECT_FALSE(splash.AlphaBlend());
    EXPECT_FALSE(splash.tmTransp->isActive());
    EXPECT_DOUBLE_EQ(splash.windowOpacity(), 1.0);
}

TEST_F(SplashTest, FadeRunsOnItsOwnTimer) {
    TfrmSplash splash;
    splash.show();
    // 21 ticks of 10 ms are about a fifth of a second; the long limit is for slow machines.
    QTRY_VERIFY_WITH_TIMEOUT(!splash.AlphaBlend(), 10000);
    EXPECT_GE(splash.AlphaBlendValue(), 250);
}

TEST_F(SplashTest, CloseRequestIsRefused) {
    TfrmSplash splash;
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    EXPECT_FALSE(splash.close());
    EXPECT_TRUE(splash.isVisible());
    // Even after its time is up and the timer has stopped, the window still refuses to close.
    splash.tmSplashTimer();
    EXPECT_FALSE(splash.tmSplash->isActive());
    EXPECT_FALSE(splash.close());
    EXPECT_TRUE(splash.isVisible());
}

// The picture covers the window; the title sits on a black box from y = 20, the credit
// line's box ends six pixels above the bar.
TEST_F(SplashTest, PaintsPictureAndBoxedTexts) {
    TfrmSplash splash(nullptr, 1);
    const QImage shot = splash.grab().toImage();
    const QImage& picture = splash.SplashPicture();
    const QFontMetrics metrics(splash.font());
    const int titleWidth = metrics.horizontalAdvance(SplashTitle());
    // Both texts are centred in the 500 pixels: a title 200 wide would start at 150 and end at
    // 349.
    const int titleLeft = (500 - titleWidth) / 2;
    const int creditWidth = metrics.horizontalAdvance(SplashCredit());
    const int creditLeft = (500 - creditWidth) / 2;
    // The bar starts at 352, so six free rows put the box's end at 346, and 345 is its last row.
    // The point (250, 348) below falls into that gap.
    const int creditTop = 346 - metrics.height();
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 3 && std::abs(qGreen(a) - qGreen(b)) < 3 &&
               std::abs(qBlue(a) - qBlue(b)) < 3;
    };
    // Corners and the strip between the credit and the bar show the picture itself.
    for (const QPoint p : {QPoint(0, 0), QPoint(499, 0), QPoint(0, 374), QPoint(499, 374),
                           QPoint(250, 348), QPoint(titleLeft - 2, 25)})
        EXPECT_TRUE(near(shot.pixel(p), picture.pixel(p))) << p.x() << "," << p.y();
    // The boxes' edges are black, just inside them.
    for (const QPoint p : {QPoint(titleLeft, 20), QPoint(titleLeft + titleWidth - 1, 20),
                           QPoint(creditLeft, creditTop), QPoint(creditLeft, 345)})
        EXPECT_EQ(shot.pixel(p), qRgb(0, 0, 0)) << p.x() << "," << p.y();
    // Row 19 lies directly above the box, so this pins its upper edge to 20.
    EXPECT_NE(shot.pixel(titleLeft, 19), qRgb(0, 0, 0));
    // Some yellow text in the title's box.
    int yellow = 0;
    // Only pure yellow counts; the blended pixels at the letters' edges do not.
    for (int x = titleLeft; x < titleLeft + titleWidth; ++x)
        for (int y = 20; y < 20 + metrics.height(); ++y)
            yellow += shot.pixel(x, y) == qRgb(255, 255, 0);
    EXPECT_GT(yellow, 50);
}

TEST_F(SplashTest, PictureChoiceIsUniform) {
    std::srand(12345);
    // With a fixed seed, each of the five slots expects 10000 hits and may be 5 percent off. at()
    // throws for a result outside 0 to 4, so a wrong range cannot go unnoticed.
    std::array<int, 5> counts{};
    for (int i = 0; i < 50000; ++i)
        ++counts.at(static_cast<std::size_t>(RandomBelow(5)));
    for (const int n : counts) {
        EXPECT_GT(n, 9500);
        EXPECT_LT(n, 10500);
    }
}

} // namespace
} // namespace murmelo::desk::testing
