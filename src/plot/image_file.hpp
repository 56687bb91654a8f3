// Pictures written to files: the format a name asks for, the encoded bytes,
// and a save that leaves an earlier file as it was when writing fails.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>
#include <string>

namespace polychoric::plot {

enum class ImageFormat { Bmp, Png };

// By the file name's extension, ignoring case: ".bmp" or ".png"; anything else
// gives no value.
std::optional<ImageFormat> image_format_for(const QString& path);

// The image's bytes in that format; empty when Qt cannot encode it.
QByteArray encode_image(const QImage& image, ImageFormat format);

// Writes the image whole or not at all (an earlier file stays as it was when
// writing fails). Throws io::FileError.
void save_image(const QImage& image, const std::string& path, ImageFormat format);

}  // namespace polychoric::plot
