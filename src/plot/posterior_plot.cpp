#include "plot/posterior_plot.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <algorithm>
#include <cmath>

#include "numerics/number_format.hpp"
#include "plot/fonts.hpp"

namespace polychoric::plot {

namespace {

// Truncation toward zero, as the plot's pixel arithmetic is defined. A
// density of 0/0 (every grid point underflowed at a tiny bandwidth) or an
// absurd coordinate must not reach the int conversion, where it would be
// undefined; it is pinned far outside any picture instead.
int to_pixel(double v)
{
    constexpr double limit = 1.0e8;
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<int>(std::clamp(v, -limit, limit));
}

// GDI+ takes text positions as floats; so does this plot, so that the
// rounding of a label's place is the same.
double as_float(double v) { return static_cast<double>(static_cast<float>(v)); }

QString f3(double v) { return QString::fromStdString(cmmn::format_fixed(v, 3)); }

QPen flat_pen(const QColor& colour, double width)
{
    // GDI+ pens end flat; Qt's default square cap would lengthen every tick
    // by half the pen's width.
    return QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

// A run of labels side by side on one line, from labels[order[first]] on,
// each gap apart; left is where the run begins.
struct LabelRun {
    std::size_t first, count;
    double left, span;
};

}  // namespace

void separate_labels(std::vector<PlotLabel>& labels, double left, double right, double gap)
{
    // One line of text at a time: the labels whose boxes share a top.
    std::vector<bool> done(labels.size(), false);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (done[i]) {
            continue;
        }
        std::vector<std::size_t> order;
        for (std::size_t j = i; j < labels.size(); ++j) {
            if (labels[j].top_left.y() == labels[i].top_left.y()) {
                order.push_back(j);
                done[j] = true;
            }
        }
        // Left to right by where each wants to stand (its centre).
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return labels[a].top_left.x() + 0.5 * labels[a].size.width() <
                   labels[b].top_left.x() + 0.5 * labels[b].size.width();
        });
        // Clusters of labels that would touch, each laid out as one run where
        // its members' wanted places are best met on average (least squares),
        // then kept inside [left, right]; a run that meets its left neighbour
        // merges with it, and so on until none touch (the greedy cluster
        // placement of label layout).
        auto place = [&](LabelRun& run) {
            double sum = 0.0;
            double offset = 0.0;
            for (std::size_t k = 0; k < run.count; ++k) {
                const PlotLabel& l = labels[order[run.first + k]];
                sum += l.top_left.x() - offset;
                offset += l.size.width() + gap;
            }
            run.left = std::max(left, std::min(sum / static_cast<double>(run.count), right - run.span));
        };
        std::vector<LabelRun> runs;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const PlotLabel& l = labels[order[k]];
            runs.push_back(LabelRun{k, 1, l.top_left.x(), l.size.width()});
            place(runs.back());
            while (runs.size() >= 2) {
                LabelRun& a = runs[runs.size() - 2];
                const LabelRun& b = runs.back();
                if (a.left + a.span + gap <= b.left) {
                    break;
                }
                a.span += gap + b.span;
                a.count += b.count;
                runs.pop_back();
                place(runs.back());
            }
        }
        // A label alone in its run, already inside, keeps its place to the bit.
        for (const LabelRun& run : runs) {
            double x = run.left;
            for (std::size_t k = 0; k < run.count; ++k) {
                PlotLabel& l = labels[order[run.first + k]];
                if (x != l.top_left.x()) {
                    l.top_left.setX(as_float(x));
                }
                x += l.size.width() + gap;
            }
        }
    }
}

int PlotGeometry::pos_x(double x) const
{
    return to_pixel(static_cast<double>(xu) * x + static_cast<double>(x0));
}

int PlotGeometry::pos_y(double y) const
{
    return to_pixel(static_cast<double>(y0) - static_cast<double>(yu) * y);
}

int PlotGeometry::font_pixel_size() const { return pos_y(0.0) - pos_y(0.05); }

PlotGeometry plot_geometry(int pw, int ph)
{
    PlotGeometry g;
    g.pw = pw;
    g.ph = ph;
    g.x0 = to_pixel(pw * 0.05);
    g.y0 = to_pixel(ph * 0.85);
    g.xu = to_pixel(pw * 0.9);
    g.yu = to_pixel(ph * 0.7);
    return g;
}

// Long on purpose: one pass down the picture (frame, curve, marks, labels), whose order is the drawing's.
PlotPicture paint_posterior_plot(QImage& image, const PosteriorFigures& f)
{
    PlotPicture picture;
    const PlotGeometry g = plot_geometry(image.width(), image.height());
    picture.geometry = g;

    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const double m = static_cast<double>(f.i_star) / PosteriorFigures::kGrid;
    const double q1 = f.fraction(f.Q1);
    const double q2 = f.fraction(f.Q2);
    const double q3 = f.fraction(f.Q3);
    const double e = f.fraction(f.mean);

    // Frame, mode tick (upward), quartile ticks (downward).
    painter.setPen(flat_pen(Qt::black, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(g.pos_x(0), g.pos_y(1), g.pos_x(1) - g.pos_x(0), g.pos_y(0) - g.pos_y(1)));
    painter.drawLine(QLineF(g.pos_x(m), g.pos_y(0), g.pos_x(m), g.pos_y(0.03)));
    for (const double q : {q1, q2, q3}) {
        painter.drawLine(QLineF(g.pos_x(q), g.pos_y(0), g.pos_x(q), g.pos_y(-0.03)));
    }

    // Mean tick, across the baseline.
    painter.setPen(flat_pen(Qt::red, 2));
    painter.drawLine(QLineF(g.pos_x(e), g.pos_y(0.03), g.pos_x(e), g.pos_y(-0.03)));

    // Labels: each measured first, then centred on its column; y is the top
    // of the text box, so the text is drawn one ascent lower.
    QFont font(gothic_family(GothicFace::Fixed));
    picture.font_family = font.family();
    const int under = g.pos_y(-0.04);
    const int over = g.pos_y(0.04);
    const QString texts[10] = {f3(f.lo),
                               f3(f.hi),
                               f3(f.Q1),
                               f3(f.rho_MAP) + "(MAP)",
                               f3(f.Q2),
                               f3(f.Q3),
                               "95% CI = [" + f3(f.L) + ", " + f3(f.U) + "]",
                               f3(f.L),
                               f3(f.U),
                               f3(f.mean) + "(Mean)"};
    // The font is 5% of the frame's height, which in a narrow, tall picture
    // makes the title, or a line of labels side by side, wider than the
    // picture: there it shrinks until every line fits with half a space to
    // spare at either side (the lines over the axis: inside the frame). At
    // the usual proportions nothing changes.
    struct Line {
        std::vector<int> members;
        bool in_frame;
    };
    const Line lines[] = {{{0, 1, 2}, false}, {{4, 7, 8}, false}, {{5}, false}, {{6}, false},
                          {{int(kModeLabel)}, true},  {{int(kMeanLabel)}, true}};
    int pixels = std::max(1, g.font_pixel_size());
    for (;;) {
        font.setPixelSize(pixels);
        const QFontMetricsF metrics(font, &image);
        const double space = metrics.horizontalAdvance(QLatin1Char(' '));
        double need = 0.0;  // the largest share of its room a line takes
        for (const Line& line : lines) {
            double width = space * static_cast<double>(line.members.size());
            for (const int i : line.members) {
                width += metrics.horizontalAdvance(texts[i]);
            }
            need = std::max(need, width / (line.in_frame ? g.pos_x(1) - g.pos_x(0) : g.pw));
        }
        if (pixels == 1 || need <= 1.0) {
            break;
        }
        pixels = std::max(1, std::min(pixels - 1, static_cast<int>(pixels / need)));
    }
    picture.font_pixel_size = pixels;
    painter.setFont(font);
    const QFontMetricsF metrics(font, &image);
    auto label = [&](const QString& text, const QColor& colour, int column, auto top_of) {
        const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
        const double x = as_float(column - 0.5 * size.width());
        const double y = as_float(top_of(size.height()));
        picture.labels.push_back(PlotLabel{text, colour, QPointF(x, y), size});
    };
    label(texts[0], Qt::black, g.pos_x(0), [&](double) { return double(under); });
    label(texts[1], Qt::black, g.pos_x(1), [&](double) { return double(under); });
    label(texts[2], Qt::black, g.pos_x(q1), [&](double) { return double(under); });
    label(texts[3], Qt::black, g.pos_x(m), [&](double h) { return over - h; });
    label(texts[4], Qt::black, g.pos_x(q2), [&](double h) { return under + h; });
    label(texts[5], Qt::black, g.pos_x(q3), [&](double h) { return under + 2.0 * h; });
    label(texts[6], Qt::black, g.pos_x(0.5), [&](double h) { return g.pos_y(1) - 2.0 * h; });
    label(texts[7], Qt::blue, g.pos_x(f.fraction(f.L)), [&](double h) { return under + h; });
    label(texts[8], Qt::blue, g.pos_x(f.fraction(f.U)), [&](double h) { return under + h; });
    // The mean's label stands higher than the mode's, so that the two do not
    // collide when mean and mode are close.
    label(texts[9], Qt::red, g.pos_x(e), [&](double h) { return double(over - to_pixel(2.5 * h)); });
    // A space apart. The mode's and the mean's labels stand inside the frame,
    // so they keep half a space clear of its sides: a posterior piled against
    // 1 or -1 would otherwise push them across the frame's edge. The lines
    // under the axis and the title may use the picture's whole width, half a
    // space clear of its edges.
    const double space = metrics.horizontalAdvance(QLatin1Char(' '));
    std::vector<PlotLabel> inside{picture.labels[kModeLabel], picture.labels[kMeanLabel]};
    separate_labels(inside, g.pos_x(0) + 0.5 * space, g.pos_x(1) - 0.5 * space, space);
    picture.labels[kModeLabel] = inside[0];
    picture.labels[kMeanLabel] = inside[1];
    separate_labels(picture.labels, 0.5 * space, g.pw - 0.5 * space, space);
    for (const PlotLabel& l : picture.labels) {
        painter.setPen(l.colour);
        painter.drawText(QPointF(l.top_left.x(), l.top_left.y() + metrics.ascent()), l.text);
    }

    // Interval bar along the baseline.
    painter.setPen(flat_pen(Qt::blue, 5));
    painter.drawLine(QLineF(g.pos_x(f.fraction(f.L)), g.pos_y(0), g.pos_x(f.fraction(f.U)), g.pos_y(0)));

    // Density curve, the mode at 0.9 of the frame's height.
    painter.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (static_cast<int>(f.dens.size()) == PosteriorFigures::kGrid + 1) {
        const double peak = f.dens[f.i_star];
        for (int i = 0; i < PosteriorFigures::kGrid; ++i) {
            const double xa = static_cast<double>(i) / PosteriorFigures::kGrid;
            const double xb = static_cast<double>(i + 1) / PosteriorFigures::kGrid;
            painter.drawLine(QLineF(g.pos_x(xa), g.pos_y(f.dens[i] * 0.9 / peak), g.pos_x(xb),
                                    g.pos_y(f.dens[i + 1] * 0.9 / peak)));
        }
    }
    return picture;
}

}  // namespace polychoric::plot
