// Pictures written to files: the format a name asks for, the encoded bytes,
// and a save that leaves an earlier file as it was when writing fails.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>
#include <string>

namespace polychoric::plot {

enum class ImageFormat { Bmp, Png, Jpeg };

// By the file name's extension, ignoring case: ".bmp", ".png", ".jpg" or
// ".jpeg"; anything else gives no value, so that a picture is never written
// in one format under another format's name.
std::optional<ImageFormat> image_format_for(const QString& path);

// Whether this Qt can write the format: JPEG comes from an image-format
// plugin, which an installation may lack.
bool can_encode(ImageFormat format);

// The image's bytes in that format (JPEG at quality 90, where the plot's thin
// lines and text stay clean); empty when Qt cannot encode it.
QByteArray encode_image(const QImage& image, ImageFormat format);

// Writes the image whole or not at all (an earlier file stays as it was when
// writing fails). Throws io::FileError.
void save_image(const QImage& image, const std::string& path, ImageFormat format);

}  // namespace polychoric::plot
