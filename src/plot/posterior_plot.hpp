// The posterior plot of rho: frame, mode and quartile ticks, mean tick, the
// ten labels, the interval bar and the density curve, painted on an image.
// The posterior window and polychoric-cli --plot both paint with this one
// function, so the window's picture and the command line's file agree.
//
// Needs a QGuiApplication (fonts); any platform will do, "offscreen" included.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <string>
#include <vector>

#include "posterior/density.hpp"

namespace polychoric::plot {

// The mapping of one drawing from plot fractions to pixels: horizontally 0 is
// lo and 1 is hi, vertically 0 is the baseline and 1 the top of the frame.
struct PlotGeometry {
    int pw = 0, ph = 0;  // picture size
    int x0 = 0, y0 = 0;  // left end of the axis, baseline
    int xu = 0, yu = 0;  // pixels per unit of plot fraction

    int pos_x(double x) const;
    int pos_y(double y) const;
    // Pixel height of the labels' font: the height of 5% of the frame.
    int font_pixel_size() const;
};

// The frame spans 5% to 95% of the width and 15% to 85% of the height.
PlotGeometry plot_geometry(int pw, int ph);

struct PlotLabel {
    QString text;
    QColor colour;
    QPointF top_left;  // of the measured text box
    QSizeF size;       // as measured in the plot's font
};

// What a painting produced, for the windows and for tests.
struct PlotPicture {
    PlotGeometry geometry;
    QString font_family;
    // The labels' font: geometry.font_pixel_size(), or smaller where the
    // widest label would not fit the picture's width.
    int font_pixel_size = 0;
    // In painting order: lo, hi, Q1, mode, Q2, Q3, title, L, U, mean.
    std::vector<PlotLabel> labels;
};
// The two labels that stand inside the frame, over the axis.
inline constexpr std::size_t kModeLabel = 3;
inline constexpr std::size_t kMeanLabel = 9;

// Paints the whole plot over image; the image's size decides the geometry.
// Each label is centred on its column unless that would put it outside the
// picture (half a space from its edges; the mode's and the mean's labels: the
// frame) or within a space of its neighbour on the same line; then
// separate_labels moves it as little as it can.
PlotPicture paint_posterior_plot(QImage& image, const PosteriorFigures& f);

// Moves labels sideways so that those sharing a line (the same top) stand at
// least gap apart and inside [left, right], each as near its own place as the
// others allow. Labels that already stand so are not moved. When a line's
// labels are wider together than right - left, they start at left and
// overflow right.
void separate_labels(std::vector<PlotLabel>& labels, double left, double right, double gap);

}  // namespace polychoric::plot
