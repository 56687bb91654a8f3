#include "plot/image_file.hpp"

#include <QBuffer>
#include <QImageWriter>
#include <string_view>

#include "io/safe_file.hpp"

namespace polychoric::plot {

namespace {

const char* qt_format(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Jpeg:
        return "jpeg";
    case ImageFormat::Bmp:
        break;
    }
    return "bmp";
}

}  // namespace

std::optional<ImageFormat> image_format_for(const QString& path)
{
    if (path.endsWith(".bmp", Qt::CaseInsensitive)) {
        return ImageFormat::Bmp;
    }
    if (path.endsWith(".png", Qt::CaseInsensitive)) {
        return ImageFormat::Png;
    }
    if (path.endsWith(".jpg", Qt::CaseInsensitive) || path.endsWith(".jpeg", Qt::CaseInsensitive)) {
        return ImageFormat::Jpeg;
    }
    return std::nullopt;
}

bool can_encode(ImageFormat format)
{
    return QImageWriter::supportedImageFormats().contains(qt_format(format));
}

QByteArray encode_image(const QImage& image, ImageFormat format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, qt_format(format));
    if (format == ImageFormat::Jpeg) {
        writer.setQuality(90);
    }
    if (!writer.write(image)) {
        return {};
    }
    return bytes;
}

void save_image(const QImage& image, const std::string& path, ImageFormat format)
{
    const QByteArray bytes = encode_image(image, format);
    if (bytes.isEmpty()) {
        throw io::FileError(path + ": the picture could not be encoded");
    }
    io::save_file_atomically(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace polychoric::plot
