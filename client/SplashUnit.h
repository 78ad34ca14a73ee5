// The splash window shown while the main window is created: one of five pictures, the
// title and a credit line, a progress bar, fading in from almost transparent.
#pragma once

#include <QImage>
#include <QWidget>

class QProgressBar;
class QTimer;

namespace murmelo::desk {

class TfrmSplash : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSplashWidth = 500;
    static constexpr int kSplashHeight = 375;
    static constexpr int kPictureCount = 5;
    static constexpr int kInitialAlpha = 50;
    static constexpr int kAlphaStep = 10;

    // pictureIndex < 0 chooses one of the five pictures at random.
    explicit TfrmSplash(QWidget* parent = nullptr, int pictureIndex = -1);
    ~TfrmSplash() override;

    // The start-up sequence waits until this has stopped.
    QTimer* tmSplash;
    QTimer* tmTransp;
    QTimer* tmProgress;
    QProgressBar* pbStatus;

    // The opacity as a value out of 255, and whether it is applied at all.
    int AlphaBlendValue() const { return alphaBlendValue_; }
    bool AlphaBlend() const { return alphaBlend_; }
    int PictureIndex() const { return pictureIndex_; }
    const QImage& SplashPicture() const { return splashPicture_; }

    void tmSplashTimer();
    void tmTranspTimer();
    void tmProgressTimer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setAlphaBlendValue(int value);

    QImage splashPicture_;
    int pictureIndex_ = 0;
    int nextAlpha_ = 0;
    int alphaBlendValue_ = kInitialAlpha;
    bool alphaBlend_ = true;
};

// The texts drawn over the picture.
QString SplashTitle();
QString SplashCredit();

// The progress timer's interval: the whole splash time spread over the bar's steps.
int ProgressInterval(int splashInterval, int barMaximum);

} // namespace murmelo::desk
