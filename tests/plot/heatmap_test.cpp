// The heatmap painter: the colour scale, and what lands where in the picture
// (squares of the value's colour, grey for no value, a dot on flagged pairs,
// names drawn in the Gothic face).
#include "plot/heatmap.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using namespace polychoric::plot;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(HeatmapColour, DivergingAroundWhite)
{
    EXPECT_EQ(heatmap_colour(0.0), QColor(255, 255, 255));
    EXPECT_EQ(heatmap_colour(1.0), QColor(178, 24, 43));
    EXPECT_EQ(heatmap_colour(-1.0), QColor(33, 102, 172));
    EXPECT_EQ(heatmap_colour(2.0), heatmap_colour(1.0));  // clipped
    EXPECT_EQ(heatmap_colour(kNaN), heatmap_missing_colour());
    // halfway: each channel halfway to white, on both sides
    EXPECT_EQ(heatmap_colour(0.5), QColor(217, 140, 149));
    EXPECT_EQ(heatmap_colour(-0.5), QColor(144, 179, 214));
    // the same distance from 0 is the same lightness step on either side
    EXPECT_GT(heatmap_colour(0.2).green(), heatmap_colour(0.4).green());
    EXPECT_GT(heatmap_colour(-0.2).red(), heatmap_colour(-0.4).red());
}

struct Sample {
    int rows;  // variables
};

class HeatmapPaint : public ::testing::TestWithParam<Sample> {};

TEST_P(HeatmapPaint, SquaresGreyAndDots)
{
    const int n = GetParam().rows;
    HeatmapData d;
    d.values.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.3));
    d.flagged.assign(static_cast<std::size_t>(n), std::vector<bool>(static_cast<std::size_t>(n), false));
    for (int k = 0; k < n; ++k) {
        d.names.push_back(k == 1 ? "満足度" : "Q" + std::to_string(k + 1));
        d.values[static_cast<std::size_t>(k)][static_cast<std::size_t>(k)] = 1.0;
    }
    d.values[0][1] = d.values[1][0] = -0.8;
    d.values[0][2] = d.values[2][0] = kNaN;
    d.flagged[1][2] = d.flagged[2][1] = true;
    d.title = "Polychoric correlations";
    d.flag_meaning = "R-hat >= 1.01 or ESS < 400";

    const QSize size = heatmap_size(d);
    QImage image(size, QImage::Format_RGB32);
    const HeatmapPicture pic = paint_heatmap(image, d);
    if (n <= 285) {
        EXPECT_GE(pic.cell, 14);
    } else {
        EXPECT_LE(n * pic.cell, 4000);  // the squares shrink instead of the picture growing
    }
    EXPECT_LE(pic.cell, 40);
    EXPECT_EQ(pic.names_written, pic.cell >= 10);
    EXPECT_EQ(heatmap_names_written(d), pic.names_written);
    EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(pic.grid));
    EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(pic.legend));
    EXPECT_FALSE(pic.legend.intersects(pic.grid));
    EXPECT_EQ(pic.values_written, pic.cell >= 30);

    // A point inside square (a, b), off the centre and off the corners where
    // text and dots go (the centre of a small square, which has neither).
    const auto at = [&](int a, int b, double fx, double fy) {
        if (pic.cell < 10) {
            fx = 0.5;
            fy = 0.5;
        }
        return image.pixelColor(pic.grid.left() + static_cast<int>((b + fx) * pic.cell),
                                pic.grid.top() + static_cast<int>((a + fy) * pic.cell));
    };
    EXPECT_EQ(at(0, 1, 0.15, 0.85), heatmap_colour(-0.8));
    EXPECT_EQ(at(1, 0, 0.15, 0.85), heatmap_colour(-0.8));
    EXPECT_EQ(at(3, 3, 0.15, 0.85), heatmap_colour(1.0));
    EXPECT_EQ(at(0, 2, 0.15, 0.85), heatmap_missing_colour());
    EXPECT_EQ(at(2, 3, 0.15, 0.85), heatmap_colour(0.3));
    // the dot: black where it sits (top right when values are written)
    const double fx = pic.values_written ? 0.84 : 0.5;
    const double fy = pic.values_written ? 0.16 : 0.5;
    EXPECT_EQ(at(1, 2, fx, fy), QColor(Qt::black));
    EXPECT_EQ(at(2, 1, fx, fy), QColor(Qt::black));
    EXPECT_NE(at(2, 3, fx, fy), QColor(Qt::black));

    // the bar runs from red at the top to blue at the bottom
    // (each line of the bar has the colour of its middle, a little inside the ends)
    const QColor top = image.pixelColor(pic.legend.center().x(), pic.legend.top() + 1);
    const QColor bottom = image.pixelColor(pic.legend.center().x(), pic.legend.bottom() - 1);
    EXPECT_NEAR(top.red(), heatmap_colour(1.0).red(), 3);
    EXPECT_NEAR(top.blue(), heatmap_colour(1.0).blue(), 3);
    EXPECT_NEAR(bottom.red(), heatmap_colour(-1.0).red(), 3);
    EXPECT_NEAR(bottom.blue(), heatmap_colour(-1.0).blue(), 3);

    // names left of the grid: some ink in row 1's label strip, where there are names
    bool ink = false;
    for (int x = 0; x < pic.grid.left() && !ink; ++x) {
        for (int y = pic.grid.top() + pic.cell; y < pic.grid.top() + 2 * pic.cell && !ink; ++y) {
            ink = image.pixelColor(x, y).lightness() < 128;
        }
    }
    EXPECT_EQ(ink, pic.names_written);
    // no white line covers a small square's edge
    if (pic.cell < 6) {
        EXPECT_EQ(image.pixelColor(pic.grid.left() + 6 * pic.cell, pic.grid.top() + 5 * pic.cell), heatmap_colour(0.3));
    }
}

// A questionnaire of thousands of items: the picture stays some 4000 pixels
// a side (it was 14 a square: 28,000 pixels, 3.2 GB, at 2000 items), and
// past 4000 items a pixel a square.
TEST(HeatmapSize, ThousandsOfItemsStayWithinTheLargestGrid)
{
    for (const int n : {286, 2000, 5000}) {
        HeatmapData d;
        d.values.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.1));
        for (int k = 0; k < n; ++k) {
            d.names.push_back("item_with_a_long_name_" + std::to_string(k));
        }
        const QSize size = heatmap_size(d);
        const int grid = std::max(4000, n);
        EXPECT_LE(size.width(), grid + 400) << n;
        EXPECT_LE(size.height(), grid + 400) << n;
        EXPECT_EQ(heatmap_names_written(d), n == 286) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeatmapPaint, ::testing::Values(Sample{4}, Sample{25}, Sample{80}, Sample{400}, Sample{700}),
                         [](const auto& info) { return std::to_string(info.param.rows) + "Items"; });

// An item the matrix program could not use (a constant one) keeps its row and
// column, grey all along, its diagonal square too.
TEST(HeatmapPaint, AnItemWithoutValuesIsGreyAlongItsRowAndColumn)
{
    HeatmapData d;
    d.names = {"A", "Const", "B"};
    d.values = {{1.0, kNaN, 0.4}, {kNaN, kNaN, kNaN}, {0.4, kNaN, 1.0}};
    QImage image(heatmap_size(d), QImage::Format_RGB32);
    const HeatmapPicture pic = paint_heatmap(image, d);
    const auto at = [&](int a, int b) {
        return image.pixelColor(pic.grid.left() + static_cast<int>((b + 0.15) * pic.cell),
                                pic.grid.top() + static_cast<int>((a + 0.85) * pic.cell));
    };
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(at(1, k), heatmap_missing_colour()) << k;
        EXPECT_EQ(at(k, 1), heatmap_missing_colour()) << k;
    }
    EXPECT_EQ(at(0, 2), heatmap_colour(0.4));
    EXPECT_EQ(at(2, 2), heatmap_colour(1.0));
}

// The caption (the matrix program's note of a repair) stands between the
// title and the names: the grid moves down, the picture widens to a long one,
// and it has ink; without one, the layout is as before.
TEST(HeatmapPaint, CaptionUnderTheTitle)
{
    HeatmapData d;
    d.names = {"A", "B"};
    d.values = {{1.0, 0.4}, {0.4, 1.0}};
    d.title = "Polychoric correlations";
    QImage plain(heatmap_size(d), QImage::Format_RGB32);
    const HeatmapPicture before = paint_heatmap(plain, d);
    d.caption = "Not positive definite: matrix_repaired.csv holds its repair, and a long line it is";
    const QSize size = heatmap_size(d);
    QImage image(size, QImage::Format_RGB32);
    const HeatmapPicture after = paint_heatmap(image, d);
    EXPECT_GT(after.grid.top(), before.grid.top());
    EXPECT_EQ(after.grid.left(), before.grid.left());
    EXPECT_GT(size.width(), plain.width());
    // Above the grid (title, names and the caption), the caption's ink more.
    const auto ink = [](const QImage& im, int bottom) {
        int dark = 0;
        for (int x = 0; x < im.width(); ++x) {
            for (int y = 0; y < bottom; ++y) {
                dark += im.pixelColor(x, y).lightness() < 128 ? 1 : 0;
            }
        }
        return dark;
    };
    EXPECT_GT(ink(image, after.grid.top()), ink(plain, before.grid.top()) + 200);
}

TEST(HeatmapPaintRefuses, FiguresThatAreNotSquare)
{
    HeatmapData d;
    d.names = {"A", "B"};
    d.values = {{1, 0.2}, {0.2}};
    QImage image(10, 10, QImage::Format_RGB32);
    EXPECT_THROW(paint_heatmap(image, d), std::invalid_argument);
    d.values = {{1, 0.2}, {0.2, 1}};
    d.flagged = {{false}};
    EXPECT_THROW(heatmap_size(d), std::invalid_argument);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    static int qt_argc = 3;
    static char arg0[] = "test_plot";
    static char arg1[] = "-platform";
    static char arg2[] = "offscreen";
    static char* qt_argv[] = {arg0, arg1, arg2, nullptr};
    const QGuiApplication app(qt_argc, qt_argv);
    return RUN_ALL_TESTS();
}
