#include "plot/image_file.hpp"

#include <QBuffer>
#include <string_view>

#include "io/safe_file.hpp"

namespace polychoric::plot {

std::optional<ImageFormat> image_format_for(const QString& path)
{
    if (path.endsWith(".bmp", Qt::CaseInsensitive)) {
        return ImageFormat::Bmp;
    }
    if (path.endsWith(".png", Qt::CaseInsensitive)) {
        return ImageFormat::Png;
    }
    return std::nullopt;
}

QByteArray encode_image(const QImage& image, ImageFormat format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format == ImageFormat::Png ? "PNG" : "BMP")) {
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
