// JPEG decoding on arbitrary bytes, from memory and from a file: never a crash, a hang or
// a leak. A picture comes out in RGB888 at the size its header declares, and only when that
// header reads and stays within the pixel bound; the file gives what its bytes give. The
// bound is low here, so that a picture that decodes takes little time under the sanitizers.
#include "FuzzSupport.h"
#include "Jpeg.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <optional>
#include <string>

#include <jpeglib.h>

using murmelo::fuzz::require;
using murmelo::platform::DecodeJpeg;
using murmelo::platform::DecodeJpegFile;

namespace {

constexpr std::uint64_t kMaxPixels = 1u << 20;

struct Size {
    JDIMENSION width = 0;
    JDIMENSION height = 0;
};

struct HeaderError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void headerError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<HeaderError*>(cinfo->err)->jump, 1);
}

void quiet(j_common_ptr, int) {}

// The size the header declares, as libjpeg reads it; none when it does not read.
std::optional<Size> headerSize(const std::uint8_t* data, std::size_t size) {
    jpeg_decompress_struct cinfo;
    HeaderError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = headerError;
    err.pub.emit_message = quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    std::optional<Size> found;
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK)
        found = Size{cinfo.image_width, cinfo.image_height};
    jpeg_destroy_decompress(&cinfo);
    return found;
}

const QString& scratchFile() {
    static const QString path = [] {
        return QString::fromStdString(murmelo::fuzz::MakeScratchFolder("fuzz_jpeg") +
                                      "/picture.jpg");
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QImage image = DecodeJpeg(bytes, kMaxPixels);
    if (!image.isNull()) {
        const std::optional<Size> header = headerSize(data, size);
        require(header.has_value(), "a picture from bytes whose header does not read");
        require(image.format() == QImage::Format_RGB888, "a picture not in RGB888");
        require(image.width() == static_cast<int>(header->width) &&
                    image.height() == static_cast<int>(header->height),
                "a picture of another size than its header's");
        require(std::uint64_t{header->width} * header->height <= kMaxPixels,
                "a picture past the pixel bound");
        // One pixel fewer than the picture has is refused before decoding.
        require(DecodeJpeg(bytes, std::uint64_t{header->width} * header->height - 1).isNull(),
                "the pixel bound let a larger picture through");
    }

    QFile file(scratchFile());
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                file.write(bytes) == bytes.size(),
            "cannot write the scratch file");
    file.close();
    require(DecodeJpegFile(scratchFile(), kMaxPixels) == image,
            "the file decodes otherwise than its bytes");
    return 0;
}
