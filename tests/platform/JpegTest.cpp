#include "Jpeg.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

using murmelo::platform::DecodeJpeg;
using murmelo::platform::DecodeJpegFile;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString splashFile(int i) {
    return QStringLiteral(MURMELO_SPLASH_DIR "/SPL_PIC%1.jpg").arg(i);
}

// A small picture written by libjpeg itself, in the colour space asked for, with the scans
// of the script when one is given.
QByteArray encode(int width, int height, J_COLOR_SPACE space, int components,
                  const std::vector<unsigned char>& pixel,
                  const std::vector<jpeg_scan_info>* script = nullptr) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (script) {
        cinfo.scan_info = script->data();
        cinfo.num_scans = static_cast<int>(script->size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row;
    for (int x = 0; x < width; ++x)
        row.insert(row.end(), pixel.begin(), pixel.end());
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    std::free(out);
    return bytes;
}

// A progressive grey picture of `scans` scans, every one a valid step: the DC scan, each AC
// coefficient's first scan at half precision, then refinements of them in order.
QByteArray encodeProgressive(int scans, unsigned char grey) {
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k <= 63 && static_cast<int>(script.size()) < scans; ++k)
        script.push_back({1, {0}, k, k, 0, 1});
    for (int k = 1; k <= 63 && static_cast<int>(script.size()) < scans; ++k)
        script.push_back({1, {0}, k, k, 1, 0});
    return encode(16, 16, JCS_GRAYSCALE, 1, {grey}, &script);
}

// Puts width and height into the first SOF marker of a JPEG.
QByteArray withSize(QByteArray jpeg, int width, int height) {
    for (qsizetype i = 2; i + 8 < jpeg.size(); ++i) {
        const auto m = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no SOF marker";
    return jpeg;
}

int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

// Qt's own reader serves as the reference here, so a channel mix-up or a row
// misalignment in ours shows.
TEST(Jpeg, EachSplashPictureDecodesTo500By375WithItsColours) {
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QImage ours = DecodeJpegFile(splashFile(i));
        ASSERT_FALSE(ours.isNull());
        EXPECT_EQ(ours.size(), QSize(500, 375));
        QImage reference(splashFile(i), "JPG");
        ASSERT_FALSE(reference.isNull());
        int worst = 0;
        for (int y = 0; y < 375; y += 7)
            for (int x = 0; x < 500; x += 7)
                worst = std::max(worst, channelDistance(ours.pixel(x, y), reference.pixel(x, y)));
        EXPECT_LE(worst, 4);
    }
}

TEST(Jpeg, GreyAndCmykPicturesComeOutAsRgb) {
    const QImage grey = DecodeJpeg(encode(9, 5, JCS_GRAYSCALE, 1, {200}));
    ASSERT_EQ(grey.size(), QSize(9, 5));
    EXPECT_LE(channelDistance(grey.pixel(4, 2), qRgb(200, 200, 200)), 2);

    // libjpeg marks CMYK as Adobe's, inks stored inverted: 20 % cyan, no black.
    const QImage cmyk = DecodeJpeg(encode(8, 8, JCS_CMYK, 4, {204, 255, 255, 255}));
    ASSERT_EQ(cmyk.size(), QSize(8, 8));
    EXPECT_LE(channelDistance(cmyk.pixel(3, 3), qRgb(204, 255, 255)), 3);
}

// Each of these would end the process under libjpeg's default error handler; getting
// to the next line of the test is half of what is checked.
TEST(Jpeg, BrokenDataFailsAndTheProcessGoesOn) {
    const QByteArray good = readFile(splashFile(0));
    ASSERT_GT(good.size(), 1000);
    QByteArray badSampling = withSize(good, 500, 375);
    badSampling[badSampling.indexOf("\xFF\xC0") + 11] = 0x00; // first component 0 x 0
    QByteArray badScan = good;
    for (qsizetype i = good.size() / 2; i < good.size() / 2 + 64; i += 2) {
        badScan[i] = static_cast<char>(0xFF);
        badScan[i + 1] = 0x01;
    }
    QByteArray badTables = good;
    for (qsizetype i = 20; i < 200; ++i)
        badTables[i] = static_cast<char>(0xFF);
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", {}},
        {"no JPEG at all", QByteArray("GIF89a, certainly not a JPEG picture")},
        {"start of image only", good.left(2)},
        {"header cut off", good.left(150)},
        {"cut in the middle", good.left(good.size() / 2)},
        {"last bytes missing", good.left(good.size() - 2)},
        {"sampling factor zero", badSampling},
        {"marker in the scan data", badScan},
        {"tables overwritten", badTables},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(DecodeJpeg(c.data).isNull());
    }
    EXPECT_TRUE(DecodeJpegFile(QStringLiteral("/nonexistent/picture.jpg")).isNull());
    // And the decoder still works afterwards.
    EXPECT_FALSE(DecodeJpeg(good).isNull());
}

TEST(Jpeg, PixelLimitIsCheckedOnTheHeader) {
    EXPECT_EQ(murmelo::platform::kMaxJpegPixels, 64'000'000u);
    const QByteArray picture = encode(100, 80, JCS_RGB, 3, {10, 20, 30});
    EXPECT_FALSE(DecodeJpeg(picture, 8000).isNull());
    EXPECT_TRUE(DecodeJpeg(picture, 7999).isNull());
    // Headers alone that declare far more than the default limit: refused at once (were
    // they not, a buffer of gigabytes would be asked for first).
    EXPECT_TRUE(DecodeJpeg(withSize(picture, 65000, 65000)).isNull());
    EXPECT_TRUE(DecodeJpeg(withSize(picture, 8001, 8000)).isNull()); // 64 008 000 pixels
}

// Every scan of a progressive picture is a pass over all of it, at a few bytes a scan; past
// the bound the picture is refused instead of keeping the desk busy for minutes.
TEST(Jpeg, ScansAreBoundedPerPicture) {
    ASSERT_EQ(murmelo::platform::kMaxJpegScans, 100);
    for (const int scans : {64, 100}) {
        SCOPED_TRACE(scans);
        const QImage image = DecodeJpeg(encodeProgressive(scans, 90));
        ASSERT_EQ(image.size(), QSize(16, 16));
        EXPECT_LE(channelDistance(image.pixel(5, 3), qRgb(90, 90, 90)), 2);
    }
    EXPECT_TRUE(DecodeJpeg(encodeProgressive(101, 90)).isNull());
    EXPECT_TRUE(DecodeJpeg(encodeProgressive(127, 90)).isNull());
}
