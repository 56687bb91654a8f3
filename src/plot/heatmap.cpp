#include "plot/heatmap.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "plot/fonts.hpp"

namespace polychoric::plot {

namespace {

// The ends of ColorBrewer's RdBu scale (Brewer 2003): blue and red that most
// colour-blind eyes still tell apart, meeting in white.
const QColor kBlue(33, 102, 172);
const QColor kRed(178, 24, 43);
const QColor kMissing(190, 190, 190);

constexpr int kMargin = 12;
// The squares take at most this many pixels a side, however many variables:
// past 285 of them the squares shrink, down to a pixel, so that the picture
// holds at most 4 bytes a pair (less than a pair's own record) instead of
// gigabytes at 14 pixels a square (3.2 GB for 2000 items).
constexpr int kLargestGrid = 4000;
// Smaller squares leave the names out (their rows would overlap) and the
// lines between squares, which would cover them.
constexpr int kNamedCell = 10;
constexpr int kLinedCell = 6;
constexpr int kBarWidth = 22;
constexpr int kBarHeight = 240;

struct Layout {
    int n = 0;
    int cell = 0;
    QFont label_font;
    QFont value_font;
    QFont title_font;
    QFont caption_font;
    int name_width = 0;  // widest name
    int title_height = 0;
    int caption_height = 0;
    int left = 0;  // of the grid
    int top = 0;
    int legend_left = 0;
    int legend_top = 0;
    int legend_width = 0;
    int width = 0;
    int height = 0;
    bool values = false;
    bool names = true;
};

QString qt(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QFont face(int pixels)
{
    QFont f(gothic_family(GothicFace::Proportional));
    f.setPixelSize(pixels);
    return f;
}

void check(const HeatmapData& d)
{
    const std::size_t n = d.names.size();
    bool square = d.values.size() == n && (d.flagged.empty() || d.flagged.size() == n);
    for (std::size_t k = 0; square && k < n; ++k) {
        square = d.values[k].size() == n && (d.flagged.empty() || d.flagged[k].size() == n);
    }
    if (!square) {
        throw std::invalid_argument("heatmap: the values and flags must be square, one row per name");
    }
}

Layout layout_of(const HeatmapData& d)
{
    check(d);
    Layout l;
    l.n = static_cast<int>(d.names.size());
    // About 720 pixels of squares, within a readable side.
    l.cell = std::clamp(l.n > 0 ? 720 / l.n : 40, 14, 40);
    if (l.n * l.cell > kLargestGrid) {
        l.cell = std::max(1, kLargestGrid / l.n);
    }
    l.names = l.cell >= kNamedCell;
    l.label_font = face(std::clamp(l.cell * 11 / 20, 10, 16));
    l.value_font = face(std::max(8, l.cell * 3 / 10));
    l.title_font = face(18);
    l.caption_font = face(14);
    l.values = l.cell >= 30;

    const QFontMetricsF label(l.label_font);
    double widest = 0;
    for (std::size_t k = 0; l.names && k < d.names.size(); ++k) {
        widest = std::max(widest, label.horizontalAdvance(qt(d.names[k])));
    }
    l.name_width = static_cast<int>(std::ceil(widest));
    const QFontMetricsF title(l.title_font);
    l.title_height = d.title.empty() ? 0 : static_cast<int>(std::ceil(title.height())) + kMargin;
    const QFontMetricsF caption(l.caption_font);
    l.caption_height = d.caption.empty() ? 0 : static_cast<int>(std::ceil(caption.height())) + kMargin / 2;

    l.left = kMargin + l.name_width + 6;
    l.top = kMargin + l.title_height + l.caption_height + l.name_width + 6;
    const int grid = l.n * l.cell;

    // Legend: the bar with its tick labels, then the key of grey and dot.
    const QFontMetricsF legend(l.label_font);
    const int key_width = static_cast<int>(std::ceil(
        std::max(legend.horizontalAdvance(QStringLiteral("not estimated")), legend.horizontalAdvance(qt(d.flag_meaning)))));
    l.legend_left = l.left + grid + 2 * kMargin;
    l.legend_top = l.top;
    l.legend_width = std::max(kBarWidth + 8 + static_cast<int>(std::ceil(legend.horizontalAdvance(QStringLiteral("-0.5")))),
                              18 + 6 + key_width);
    const int legend_height = kBarHeight + 3 * static_cast<int>(std::ceil(legend.height())) + 40;

    const int title_width =
        std::max(d.title.empty() ? 0 : static_cast<int>(std::ceil(title.horizontalAdvance(qt(d.title)))),
                 d.caption.empty() ? 0 : static_cast<int>(std::ceil(caption.horizontalAdvance(qt(d.caption)))));
    l.width = std::max(l.legend_left + l.legend_width + kMargin, 2 * kMargin + title_width);
    l.height = std::max(l.top + grid, l.legend_top + legend_height) + kMargin;
    return l;
}

QString value_text(double v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return QString::fromLatin1(buf);
}

}  // namespace

QColor heatmap_missing_colour() { return kMissing; }

QColor heatmap_colour(double v)
{
    if (std::isnan(v)) {
        return kMissing;
    }
    v = std::clamp(v, -1.0, 1.0);
    const QColor end = v < 0 ? kBlue : kRed;
    const double t = std::fabs(v);
    const auto mix = [t](int c) { return static_cast<int>(std::lround(255.0 + (c - 255.0) * t)); };
    return QColor(mix(end.red()), mix(end.green()), mix(end.blue()));
}

QSize heatmap_size(const HeatmapData& data)
{
    const Layout l = layout_of(data);
    return QSize(l.width, l.height);
}

bool heatmap_names_written(const HeatmapData& data) { return layout_of(data).names; }

// Long on purpose: one pass over the picture (names, squares, the lines between them, legend), in drawing order.
HeatmapPicture paint_heatmap(QImage& image, const HeatmapData& d)
{
    const Layout l = layout_of(d);
    HeatmapPicture pic;
    pic.cell = l.cell;
    pic.grid = QRect(l.left, l.top, l.n * l.cell, l.n * l.cell);
    pic.font_family = l.label_font.family();
    pic.values_written = l.values;
    pic.names_written = l.names;

    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    if (!d.title.empty()) {
        p.setFont(l.title_font);
        p.setPen(Qt::black);
        p.drawText(QRect(kMargin, kMargin, l.width - 2 * kMargin, l.title_height), Qt::AlignLeft | Qt::AlignTop,
                   qt(d.title));
    }
    if (!d.caption.empty()) {
        p.setFont(l.caption_font);
        p.setPen(Qt::black);
        p.drawText(QRect(kMargin, kMargin + l.title_height, l.width - 2 * kMargin, l.caption_height),
                   Qt::AlignLeft | Qt::AlignTop, qt(d.caption));
    }

    // Names: rows right-aligned left of the grid, columns read upwards above it.
    p.setFont(l.label_font);
    p.setPen(Qt::black);
    for (int k = 0; l.names && k < l.n; ++k) {
        const QString name = qt(d.names[static_cast<std::size_t>(k)]);
        p.drawText(QRect(kMargin, l.top + k * l.cell, l.name_width, l.cell), Qt::AlignRight | Qt::AlignVCenter, name);
        p.save();
        p.translate(l.left + k * l.cell, l.top - 6);
        p.rotate(-90);
        p.drawText(QRect(0, 0, l.name_width, l.cell), Qt::AlignLeft | Qt::AlignVCenter, name);
        p.restore();
    }

    // The squares; small ones edge to edge, without antialiasing.
    p.setRenderHint(QPainter::Antialiasing, l.names);
    for (int a = 0; a < l.n; ++a) {
        for (int b = 0; b < l.n; ++b) {
            const double v = d.values[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
            const QRect cell(l.left + b * l.cell, l.top + a * l.cell, l.cell, l.cell);
            p.fillRect(cell, heatmap_colour(v));
            const bool flagged = !d.flagged.empty() && d.flagged[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
            if (l.values && a != b && std::isfinite(v)) {
                p.setFont(l.value_font);
                p.setPen(std::fabs(v) > 0.6 ? Qt::white : Qt::black);
                p.drawText(cell, Qt::AlignCenter, value_text(v));
            }
            if (flagged) {
                // In the corner when the value is written, else in the middle.
                // At least 3 pixels across, so that a small square's dot shows.
                const double r = l.values ? l.cell * 0.1 : std::max(l.cell * 0.18, std::min(1.5, l.cell * 0.4));
                const QPointF at = l.values ? QPointF(cell.right() - 1.6 * r, cell.top() + 1.6 * r) : QRectF(cell).center();
                p.setRenderHint(QPainter::Antialiasing, true);
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::black);
                p.drawEllipse(at, r, r);
                p.setBrush(Qt::NoBrush);
                p.setRenderHint(QPainter::Antialiasing, l.names);
            }
        }
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    // Thin white lines between squares keep neighbours of one colour apart.
    p.setPen(QPen(QColor(255, 255, 255), 1));
    for (int k = 1; l.cell >= kLinedCell && k < l.n; ++k) {
        p.drawLine(l.left + k * l.cell, l.top, l.left + k * l.cell, l.top + l.n * l.cell);
        p.drawLine(l.left, l.top + k * l.cell, l.left + l.n * l.cell, l.top + k * l.cell);
    }
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.drawRect(pic.grid.adjusted(0, 0, -1, -1));

    // Legend: the bar from +1 at the top to -1 at the bottom, ticks every 0.5.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect bar(l.legend_left, l.legend_top, kBarWidth, kBarHeight);
    pic.legend = bar;
    for (int y = 0; y < kBarHeight; ++y) {
        const double v = 1.0 - 2.0 * (y + 0.5) / kBarHeight;
        p.fillRect(QRect(bar.left(), bar.top() + y, kBarWidth, 1), heatmap_colour(v));
    }
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.drawRect(bar.adjusted(0, 0, -1, -1));
    p.setFont(l.label_font);
    const QFontMetricsF lm(l.label_font);
    for (int t = 0; t <= 4; ++t) {
        const double v = 1.0 - 0.5 * t;
        const int y = bar.top() + static_cast<int>(std::lround((1.0 - v) / 2.0 * (kBarHeight - 1)));
        p.setPen(Qt::black);
        p.drawLine(bar.right(), y, bar.right() + 4, y);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        p.drawText(QPointF(bar.right() + 8, y + lm.ascent() / 2 - 1), QString::fromLatin1(buf));
    }
    const int line = static_cast<int>(std::ceil(lm.height())) + 6;
    int y = bar.bottom() + 20;
    p.fillRect(QRect(l.legend_left, y, 16, 16), kMissing);
    p.setPen(Qt::black);
    p.drawText(QPointF(l.legend_left + 22, y + 8 + lm.ascent() / 2 - 1), QStringLiteral("not estimated"));
    if (!d.flag_meaning.empty()) {
        y += line;
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(l.legend_left + 8, y + 8), 4.0, 4.0);
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::black);
        p.drawText(QPointF(l.legend_left + 22, y + 8 + lm.ascent() / 2 - 1), qt(d.flag_meaning));
    }
    return pic;
}

}  // namespace polychoric::plot
