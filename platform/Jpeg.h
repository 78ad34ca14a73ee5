// JPEG pictures decoded through libjpeg's decompression interface.
//
// A picture that cannot be decoded gives a null QImage: bad data, a file cut short, an
// unreadable file, or a header that declares more than kMaxJpegPixels (refused before any
// pixel buffer exists, so a few hostile header bytes cannot exhaust memory). libjpeg's
// own error handler would end the process; this one returns instead.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

namespace murmelo::platform {

inline constexpr std::uint64_t kMaxJpegPixels = 64'000'000;

// RGB888 on success; grey and CMYK pictures are converted to it.
QImage DecodeJpeg(const QByteArray& data, std::uint64_t maxPixels = kMaxJpegPixels);
QImage DecodeJpegFile(const QString& path, std::uint64_t maxPixels = kMaxJpegPixels);

} // namespace murmelo::platform
