// JPEG pictures decoded through libjpeg's decompression interface.
//
// A picture that cannot be decoded gives a null QImage: bad data, a file cut short, an
// unreadable file, a header that declares more than kMaxJpegPixels (refused before any
// pixel buffer exists, so a few hostile header bytes cannot exhaust memory), or more than
// kMaxJpegScans scans (each scan of a progressive picture walks the whole picture again and
// costs a few bytes: 200 of them, 20 KB, kept an 8000 by 8000 picture decoding for 14 s).
// libjpeg's own error handler would end the process; this one returns instead.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

namespace murmelo::platform {

inline constexpr std::uint64_t kMaxJpegPixels = 64'000'000;
// Encoders write about ten scans to a progressive picture; a few dozen at the most.
inline constexpr int kMaxJpegScans = 100;

// RGB888 on success; grey and CMYK pictures are converted to it.
QImage DecodeJpeg(const QByteArray& data, std::uint64_t maxPixels = kMaxJpegPixels);
QImage DecodeJpegFile(const QString& path, std::uint64_t maxPixels = kMaxJpegPixels);

} // namespace murmelo::platform
