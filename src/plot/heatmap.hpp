// A picture of a correlation matrix: one square per pair of variables,
// coloured on a diverging scale centred on 0 (blue at -1, white at 0, red at
// +1, linear in each channel between them), the variables' names along the
// left and the top, squares without a value in grey, flagged squares (pairs
// whose chains failed the convergence rule) marked with a black dot, and a
// legend of the colours and the marks on the right. Where the squares are
// large enough the value is written in them with two decimals.
//
// Plain figures in, nothing of the matrix program: the caller decides what a
// value and a flag mean. Needs a QGuiApplication (fonts); "offscreen" will do.
// Names are drawn in the Japanese Gothic face, so Japanese names render.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <string>
#include <vector>

namespace polychoric::plot {

struct HeatmapData {
    std::vector<std::string> names;           // UTF-8, one per variable
    std::vector<std::vector<double>> values;  // square; NaN: no value (grey); clipped to [-1, 1]
    std::vector<std::vector<bool>> flagged;   // square, or empty for none
    std::string title;                        // UTF-8; may be empty
    std::string caption;                      // UTF-8, a line under the title; may be empty
    std::string flag_meaning;                 // the legend's words for the dot
};

// The colour of a value: the scale above; NaN gives the grey of "no value".
QColor heatmap_colour(double v);
QColor heatmap_missing_colour();

// Where things went, for tests.
struct HeatmapPicture {
    QRect grid;      // the squares, cell by cell from the top left
    int cell = 0;    // side of one square in pixels
    QRect legend;    // the colour bar
    QString font_family;
    bool values_written = false;
    bool names_written = true;
};

// A size that gives every name room and the squares a readable side (14 to
// 40 pixels, smaller for more variables). Past 285 variables the squares
// shrink so that they take at most 4000 pixels a side (down to one pixel
// each), and below 10 pixels the names are left out.
QSize heatmap_size(const HeatmapData& data);

// Whether the picture names its variables (see heatmap_size).
bool heatmap_names_written(const HeatmapData& data);

// Paints the whole picture over image (use heatmap_size for its size; a
// smaller image cuts the picture). std::invalid_argument when the figures are
// not square or do not match the names.
HeatmapPicture paint_heatmap(QImage& image, const HeatmapData& data);

}  // namespace polychoric::plot
