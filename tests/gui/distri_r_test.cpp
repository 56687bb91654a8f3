// The posterior window on a screen whose free area makes its picture 1000 by
// 600 pixels when maximised (the test's offscreen screen is 1106 x 600).
#include "gui/distri_r.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <limits>
#include <cmath>
#include <memory>
#include <vector>

#include "app/posterior_session.hpp"
#include "app/report.hpp"
#include "numerics/normal_quantile.hpp"

using namespace polychoric;
using namespace polychoric::gui;

namespace {

// The three filter strings must match the window's own, letter for letter and in this order:
// save() compares the dialog request's list with them, and save_data() hands one back as the
// filter the user chose.
const QString kBmpFilter = "Bitmap File (*.bmp)";
const QString kPngFilter = "PNG File (*.png)";
const QString kJpegFilter = "JPEG File (*.jpg *.jpeg)";

// A skewed posterior (log-normal), so that mode, quartiles, mean and interval
// ends fall on different columns of the plot.
std::vector<double> skewed_draws()
{
    // The draws are quantiles at the midpoints (i + 0.5) / n, so every run gets the same sample.
    // The half step keeps the argument off 0 and 1, where the normal quantile is infinite: the
    // ends are 0.000125 and 0.999875, about 3.66 standard deviations out. That gives values from
    // about 0.055 to 0.72 with the median at 0.2, already in ascending order because exp() rises.
    const int n = 4000;
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) {
        v[i] = 0.2 * std::exp(0.35 * cmmn::normal_quantile((i + 0.5) / n));
    }
    return v;
}

struct Message {
    MessageKind kind;
    QString text;
};

// Draws of a posterior with one of the shapes that crowd the plot's labels.
enum class Crowd { NearPlusOne, NearMinusOne, ModeAtTheLeftEnd, Narrow, PiledAtPlusOne, PiledAtMinusOne };

// Builds 4000 repeatable draws of the given shape, by the same midpoint quantiles as
// skewed_draws(). Every shape stays strictly between -1 and 1, which a new shape should do too,
// since the draws stand for a correlation.
std::vector<double> crowded_draws(Crowd shape)
{
    const int n = 4000;
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) {
        const double z = cmmn::normal_quantile((i + 0.5) / n);
        switch (shape) {
        case Crowd::NearPlusOne:  // piled against 1 with a long left tail
            // The distance from 1 is log-normal with its median at 0.004, so the median draw is
            // 0.996. At the far end z is about -3.66 or 3.66, and 0.004 * exp(0.9 * 3.66) is about
            // 0.108, which puts the end of the left tail near 0.892.
            v[i] = 1.0 - 0.004 * std::exp(0.9 * z);
            break;
        case Crowd::NearMinusOne:
            v[i] = -1.0 + 0.004 * std::exp(0.9 * z);
            break;
        case Crowd::ModeAtTheLeftEnd:  // the mode at the smallest draw, 0.200
            // This is the quantile of an exponential distribution with mean 0.05, shifted to begin
            // at 0.2. Its density is highest at the very start, so the mode sits at the left end,
            // while the right tail reaches about 0.65.
            v[i] = 0.2 - 0.05 * std::log(1.0 - (i + 0.5) / n);
            break;
        case Crowd::Narrow:
            // With z between about -3.66 and 3.66, all the draws lie between 0.496 and 0.504, so
            // their figures differ by a few thousandths at most.
            v[i] = 0.5 + 0.001 * z;
            break;
        case Crowd::PiledAtPlusOne:  // mean and mode both read 1.000
            // A value prints as 1.000 with three decimals when it is less than 0.0005 below 1.
            // Here the mean distance is 0.0002 * exp(0.125), about 0.00023, and the mode's is
            // smaller still, so crowdedLabels() can expect "1.000" for both. A wider spread would
            // break that expectation.
            v[i] = 1.0 - 0.0002 * std::exp(0.5 * z);
            break;
        case Crowd::PiledAtMinusOne:
            v[i] = -1.0 + 0.0002 * std::exp(0.5 * z);
            break;
        }
    }
    // The two shapes near +1 subtract a rising term and so come out in descending order. Sorting
    // gives every shape the ascending order that skewed_draws() has by construction.
    std::sort(v.begin(), v.end());
    return v;
}

// The labels of one picture: inside it, and a space apart from those on the
// same line; the mode's and the mean's inside the frame, clear of each other.
void check_labels_inside_and_apart(const plot::PlotPicture& plot, const QImage& image)
{
    // The least gap grows with the font actually painted: 0.4 * 21 = 8.4 pixels for a 21-pixel
    // font. Note that a failing QVERIFY2 in this helper marks the test as failed but returns only
    // from the helper, so the calling test runs on.
    const double space = 0.4 * plot.font_pixel_size;
    for (std::size_t i = 0; i < plot.labels.size(); ++i) {
        const plot::PlotLabel& a = plot.labels[i];
        const QRectF box(a.top_left, a.size);
        QVERIFY2(box.left() >= 0 && box.right() <= image.width() && box.top() >= 0 && box.bottom() <= image.height(),
                 qPrintable(QString("%1 at %2..%3").arg(a.text).arg(box.left()).arg(box.right())));
        for (std::size_t j = i + 1; j < plot.labels.size(); ++j) {
            const plot::PlotLabel& b = plot.labels[j];
            // Labels share a line only when their tops are exactly equal. Labels on different rows
            // are not compared in this loop; the mode and the mean, which stand on rows of their
            // own, get a separate check at the end.
            if (a.top_left.y() != b.top_left.y()) {
                continue;
            }
            // One of the two differences is the gap and the other is negative, whichever label is
            // on the left. For labels 50 wide at 0 and 60 they are 10 and -110, so the gap is 10.
            // When the labels overlap both are negative and the check fails.
            const double apart = std::max(b.top_left.x() - (a.top_left.x() + a.size.width()),
                                          a.top_left.x() - (b.top_left.x() + b.size.width()));
            QVERIFY2(apart >= space, qPrintable(QString("%1 and %2: %3").arg(a.text, b.text).arg(apart)));
        }
    }
    // The frame's lines are 2 pixels wide, centred on its edges.
    const plot::PlotGeometry& g = plot.geometry;
    // Rows count downwards, so pos_y(1) is the top edge and pos_y(0) the bottom one. Moving each
    // edge in by 1 leaves the space inside the lines: in a 1000 x 600 picture that is columns 51
    // to 949 and rows 91 to 509.
    const QRectF frame(QPointF(g.pos_x(0) + 1, g.pos_y(1) + 1), QPointF(g.pos_x(1) - 1, g.pos_y(0) - 1));
    const QRectF mode(plot.labels[plot::kModeLabel].top_left, plot.labels[plot::kModeLabel].size);
    const QRectF mean(plot.labels[plot::kMeanLabel].top_left, plot.labels[plot::kMeanLabel].size);
    for (const QRectF& box : {mode, mean}) {
        QVERIFY2(frame.contains(box), qPrintable(QString("%1..%2 in a frame of %3..%4")
                                                     .arg(box.left()).arg(box.right())
                                                     .arg(frame.left()).arg(frame.right())));
    }
    QVERIFY(!mode.intersects(mean));
}

// Counts a pixel as blank when every channel is above 240, so the faintest antialiasing next to a
// line or a letter is not taken for ink.
bool is_white(QRgb c) { return qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240; }

}  // namespace

// Each test, and each row of a data-driven one, starts from a freshly loaded window, because Qt
// Test runs init() before and cleanup() after every one of them. Tests press the real buttons and
// then compare three things: the report's lines, the session's drawings and the window's picture.
// Message boxes and the save dialog are replaced by functions that record their calls and answer
// at once, so nothing modal can hold up a run. Expected columns come from a second session with
// the same draws, not from the window under test.
class DistriRTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void pictureBoxFillsTheMaximisedWindow();
    void geometryOfA1000x600Picture();
    void pixels();
    void eachDrawWritesThreeLines();
    void badBandwidthChangesNothing_data();
    void badBandwidthChangesNothing();
    void save_data();
    void save();
    void resizingRepaintsThePlot_data();
    void resizingRepaintsThePlot();
    void closeWritesNothing();
    void crowdedLabels_data();
    void crowdedLabels();
    void separateLabels_data();
    void separateLabels();
    void chainsLine_data();
    void chainsLine();
    void mlLine_data();
    void mlLine();
    void everyControlVisible_data();
    void everyControlVisible();

private:
    // Finds a control by its object name at any depth below the window and gives a null pointer
    // when there is none. Tests that look up a name from a table check for null first.
    QWidget* child(const char* name) const { return window->findChild<QWidget*>(name); }
    // Turns a value into a pixel column in two steps: the figures map it to a fraction of the
    // axis, and the window maps the fraction with its present geometry. The result is therefore
    // valid only until the window is resized.
    int column(double v) const { return window->pos_x(figures().fraction(v)); }
    // Dereferences the optional without a check, so it may be called only after init() has stored
    // the figures.
    const PosteriorFigures& figures() const { return *last; }
    QRgb pixel(int x, int y) const { return window->picture().pixel(x, y); }
    void set_diagnostics(const QList<double>& rhat, const QList<double>& ess_bulk, const QList<double>& ess_tail);

    // The session is built from these draws and the report, and the window is given the session.
    // The members are declared in that order, so that even without cleanup() they would be
    // destroyed from the window backwards.
    std::vector<double> draws;
    std::unique_ptr<ReportWriter> report;
    std::unique_ptr<PosteriorSession> session;
    std::unique_ptr<Distri_r> window;
    std::vector<Message> messages;
    std::vector<FileDialogRequest> requests;
    QString save_answer;
    QString save_filter;
    std::optional<PosteriorFigures> last;
};

// Builds the chain of objects from the bottom up and installs the recording hooks before the
// window is shown, so that a message during loading would be recorded too. Afterwards the report
// holds the three lines of the load's own drawing, which the tests take as their starting point.
void DistriRTest::init()
{
    draws = skewed_draws();
    report = std::make_unique<ReportWriter>();
    session = std::make_unique<PosteriorSession>(draws, *report, 2);
    messages.clear();
    requests.clear();
    window = std::make_unique<Distri_r>();
    window->message_box = [this](QWidget*, MessageKind kind, const QString& text) {
        messages.push_back({kind, text});
    };
    window->saveFileDialog1 = [this](QWidget*, const FileDialogRequest& r) {
        requests.push_back(r);
        return FileDialogAnswer{save_answer, save_filter};
    };
    window->data_folder = QDir::tempPath();
    window->SetFout(*session);
    window->show();
    // Loading finishes in the event loop, after show() has returned, so the test has to wait for
    // it. Going on at once could read a picture and a geometry that do not exist yet.
    QTRY_VERIFY(window->loaded());
    // The same figures again, from a session of their own (no report lines).
    ReportWriter scratch;
    PosteriorSession again(draws, scratch, 2);
    // The text must be the bandwidth that textBox1 starts with. With another one the mode found
    // here could differ from the one in the window's plot, and the expected columns would be
    // wrong.
    last = again.draw("0.005");
}

// Takes the objects down in the reverse order of init(), so the window goes while its session
// still exists, and the session while its report does. It runs after a failed test as well.
void DistriRTest::cleanup()
{
    window.reset();
    session.reset();
    report.reset();
}

void DistriRTest::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("textBox1") << "textBox1" << "0.005" << QRect(4, 35, 99, 22);
    QTest::newRow("buttonDraw") << "buttonDraw" << "Draw" << QRect(4, 94, 100, 29);
    QTest::newRow("buttonSave") << "buttonSave" << "Save" << QRect(4, 160, 100, 29);
    QTest::newRow("buttonClose") << "buttonClose" << "Close" << QRect(4, 249, 100, 29);
}

void DistriRTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);

    QWidget* w = child(name.toUtf8().constData());
    QVERIFY(w != nullptr);
    QCOMPARE(w->geometry(), geometry);
    // The rows mix two kinds of control. The cast succeeds for the three buttons; the row left
    // over is textBox1, so the cast to QLineEdit below cannot be null.
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(button->text(), text);
    } else {
        QCOMPARE(qobject_cast<QLineEdit*>(w)->text(), text);
    }

    auto* label = window->findChild<QLabel*>("label1");
    QCOMPARE(label->text(), QString("kw = "));
    QCOMPARE(label->pos(), QPoint(0, 11));
    QCOMPARE(label->font().pointSize(), 12);

    QCOMPARE(window->windowTitle(), QString("Distri_r"));
    // Tab order: box, Draw, Save, Close, and round again; the picture takes no focus.
    child("textBox1")->setFocus();
    // Each Tab goes to whichever control has the focus at that moment, so the loop follows the
    // chain the way a user would. Four presses that end in the text box again show that the ring
    // holds these four controls and no other.
    for (const char* next : {"buttonDraw", "buttonSave", "buttonClose", "textBox1"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child(next));
    }
    QCOMPARE(child("pictureBox1")->focusPolicy(), Qt::NoFocus);
}

void DistriRTest::pictureBoxFillsTheMaximisedWindow()
{
    QVERIFY(window->isMaximized());
    // The numbers follow from the controls: the picture starts at 100 + 4 + 1 = 105, which leaves
    // 1106 - 105 - 1 = 1000 columns. The column and row numbers in the tests below hold for this
    // size only.
    QCOMPARE(window->size(), QSize(1106, 600));
    // left = Draw's width + Draw's left + 1; width = client width - left - 1.
    QCOMPARE(child("pictureBox1")->geometry(), QRect(105, 0, 1000, 600));
    QCOMPARE(window->picture().size(), QSize(1000, 600));
}

void DistriRTest::geometryOfA1000x600Picture()
{
    // x0 and y0 are the plot's origin at the bottom left of the frame, and xu and yu its width and
    // height. For this picture the frame spans columns 50 to 950 and rows 510 - 420 = 90 to 510.
    QCOMPARE(window->pw, 1000);
    QCOMPARE(window->ph, 600);
    QCOMPARE(window->x0, 50);
    QCOMPARE(window->y0, 510);
    QCOMPARE(window->xu, 900);
    QCOMPARE(window->yu, 420);
    QCOMPARE(window->pos_x(0), 50);
    QCOMPARE(window->pos_x(1), 950);
    QCOMPARE(window->pos_y(1), 90);
    QCOMPARE(window->pos_y(0), 510);
    // Fractions of the height are cut to whole rows, not rounded. 0.03 gives 510 - 12.6 = 497.4,
    // so 497, which either way would give; but -0.03 gives 522.6 and must become 522, and -0.04
    // gives 526.8 and must become 526. The ticks and the first line of labels are placed by these
    // rows.
    QCOMPARE(window->pos_y(0.03), 497);
    QCOMPARE(window->pos_y(-0.03), 522);
    QCOMPARE(window->pos_y(-0.04), 526);
    QCOMPARE(window->pos_y(0.9), 132);
    QCOMPARE(window->pos_x(0.5), 500);

    const polychoric::plot::PlotPicture& plot = window->last_plot();
    // The geometry proposes a font size and the plot records the one it painted with. They agree
    // here, so the text was not made smaller to fit this width.
    QCOMPARE(plot.geometry.font_pixel_size(), 21);
    QCOMPARE(plot.font_pixel_size, 21);
    QCOMPARE(plot.labels.size(), std::size_t(10));
    // The height of a text line depends on the font installed, so it is only bounded, and the
    // expected rows are computed from it. With h = 24, for example, the mode's label starts at row
    // 469, the mean's at 493 - 60 = 433, the title at 42, and the lines under the axis at 526, 550
    // and 574.
    const double h = plot.labels[0].size.height();
    QVERIFY2(h >= 21 && h < 26, qPrintable(QString::number(h)));

    // Three staggered lines under the axis from row 526, two labels above it,
    // the title above the frame; every label centred on its column.
    const double top[10] = {526, 526, 526, 493 - h, 526 + h, 526 + 2 * h, 90 - 2 * h, 526 + h, 526 + h,
                            double(493 - int(2.5 * h))};
    // The order is that of plot.labels: the two ends of the axis, first quartile, mode, second and
    // third quartile, title, lower and upper interval end, mean. The mode is stored as a grid
    // index, so it is divided by 2000 to get its fraction, while the others go through fraction().
    const int columns[10] = {50,
                             950,
                             column(figures().Q1),
                             window->pos_x(figures().i_star / 2000.0),
                             column(figures().Q2),
                             column(figures().Q3),
                             500,
                             column(figures().L),
                             column(figures().U),
                             column(figures().mean)};
    for (int i = 0; i < 10; ++i) {
        const plot::PlotLabel& l = plot.labels[i];
        QVERIFY2(std::abs(l.top_left.y() - top[i]) < 1e-3, qPrintable(l.text));
        // A label's middle is its left end plus half its width. That this equals the column for
        // all ten also shows that no label of this posterior had to be pushed aside, so a change
        // to the draws that crowds them would fail here.
        QVERIFY2(std::abs(l.top_left.x() + l.size.width() / 2 - columns[i]) < 1e-3, qPrintable(l.text));
    }
    QCOMPARE(plot.labels[6].text, "95% CI = [" + QString::number(figures().L, 'f', 3) + ", " +
                                      QString::number(figures().U, 'f', 3) + "]");
    QCOMPARE(plot.labels[9].text, QString::number(figures().mean, 'f', 3) + "(Mean)");
}

void DistriRTest::pixels()
{
    const QImage& img = window->picture();
    const int m = window->pos_x(figures().i_star / 2000.0);
    const int q1 = column(figures().Q1);
    const int q3 = column(figures().Q3);
    const int e = column(figures().mean);
    const int l = column(figures().L);
    const int u = column(figures().U);
    // The figures must stand apart for the checks below to mean anything.
    QVERIFY2(q1 + 6 < m && m + 6 < e && e + 6 < q3 && l + 10 < q1 && q3 + 10 < u,
             qPrintable(QString("L %1, Q1 %2, mode %3, mean %4, Q3 %5, U %6").arg(l).arg(q1).arg(m).arg(e).arg(q3).arg(u)));

    const QRgb black = qRgb(0, 0, 0);
    const QRgb blue = qRgb(0, 0, 255);
    const QRgb red = qRgb(255, 0, 0);
    // One pixel to look at: its name for the failure message, its place, and the colour it must
    // have. The list of blank places below fills the colour with 0 and does not read it.
    struct Probe {
        const char* what;
        int x, y;
        QRgb colour;
    };
    // The rows come from the geometry: the axis is row 510, the mode's tick begins at pos_y(0.03)
    // = 497, and the ticks below the axis stop at 521, one row short of pos_y(-0.03) = 522. The
    // curve is scaled so that its peak lies at pos_y(0.9) = 132. The blue bar lies over the axis
    // between the interval's ends, and the axis shows black again 3 pixels outside them.
    const Probe probes[] = {
        {"frame, top left", 50, 90, black},
        {"frame, top right", 950, 90, black},
        {"frame, bottom left", 50, 510, black},
        {"frame, bottom right", 950, 510, black},
        {"frame, left edge", 50, 300, black},
        {"frame, right edge", 950, 300, black},
        {"frame, top edge", 700, 90, black},
        {"mode tick", m, 500, black},
        {"mode tick's end", m, 497, black},
        {"quartile tick", q1, 515, black},
        {"quartile tick's end", q1, 521, black},
        {"third quartile tick", q3, 521, black},
        {"mean tick above", e, 498, red},
        {"mean tick below", e, 521, red},
        {"interval bar at its left", l + 2, 510, blue},
        {"interval bar at its right", u - 2, 510, blue},
        {"interval bar, upper edge", l + 2, 508, blue},
        {"interval bar, lower edge", u - 2, 511, blue},
        {"baseline left of the bar", l - 3, 510, black},
        {"baseline right of the bar", u + 3, 510, black},
        {"curve at the mode", m, 132, black},
    };
    for (const Probe& p : probes) {
        // The colours must match exactly, without the tolerance of is_white(), so each place is
        // chosen where a line covers the whole pixel.
        QVERIFY2(img.pixel(p.x, p.y) == p.colour,
                 qPrintable(QString("%1 at (%2, %3): %4").arg(p.what).arg(p.x).arg(p.y).arg(img.pixel(p.x, p.y), 0, 16)));
    }
    // These places lie just past the ends and edges checked above, such as row 496 over the mode's
    // tick that ends at 497. Together the two lists fix where each mark stops; the first alone
    // would also accept marks that are too long or too thick.
    const Probe blank[] = {
        {"outside the frame", 47, 300, 0},
        {"above the frame", 700, 87, 0},
        {"just above the mode tick", m, 496, 0},
        {"just below the quartile tick", q1, 522, 0},
        {"just below the mean tick", e, 522, 0},
        {"above the quartile tick", q1, 500, 0},
        {"above the bar", l + 2, 505, 0},
        {"above the curve", m, 127, 0},
    };
    for (const Probe& p : blank) {
        QVERIFY2(is_white(img.pixel(p.x, p.y)), qPrintable(QString("%1 at (%2, %3)").arg(p.what).arg(p.x).arg(p.y)));
    }

    // The curve's highest ink in the mode's column is at the top of its 3-pixel pen around row 132.
    int top = 92;
    // The scan starts at row 92, under the frame's top line, which would otherwise be found first.
    // It stops at the axis if the column is blank, and the check below then fails with 510.
    while (top < 510 && is_white(img.pixel(m, top))) {
        ++top;
    }
    // A 3-pixel pen centred on row 132 covers rows 131 to 133. The range from 130 to 132 allows
    // its top row to be off by one either way.
    QVERIFY2(top >= 130 && top <= 132, qPrintable(QString::number(top)));

    const polychoric::plot::PlotPicture& plot = window->last_plot();
    // Labels under the axis begin at row 526: nothing between the frame and
    // that row in the lo label's columns, ink just below it.
    const plot::PlotLabel& lo = plot.labels[0];
    // The label's left end is centred and so can be a fraction. Taking one column off each side
    // keeps the scan inside the label.
    const int left = int(lo.top_left.x()) + 1;
    const int right = int(lo.top_left.x() + lo.size.width()) - 1;
    bool ink = false;
    for (int x = left; x <= right; ++x) {
        for (int y = 513; y < 526; ++y) {
            QVERIFY2(is_white(img.pixel(x, y)), qPrintable(QString("(%1, %2)").arg(x).arg(y)));
        }
        for (int y = 526; y < 526 + int(lo.size.height()); ++y) {
            // One pixel that is not white anywhere in the label's box is enough; the blank rows
            // above it were checked pixel by pixel.
            ink = ink || !is_white(img.pixel(x, y));
        }
    }
    QVERIFY(ink);

    // The title's ink is centred on column 500.
    const plot::PlotLabel& title = plot.labels[6];
    int ink_left = img.width();
    int ink_right = -1;
    // Whole rows are scanned, not just the label's box, so ink that strayed out of the box would
    // count. The title's box ends one text line above the frame, so nothing else is inked in these
    // rows.
    for (int y = int(title.top_left.y()); y < int(title.top_left.y() + title.size.height()); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (!is_white(img.pixel(x, y))) {
                ink_left = std::min(ink_left, x);
                ink_right = std::max(ink_right, x);
            }
        }
    }
    // Letters do not fill their box evenly at both ends, so the middle of the ink may be up to 3
    // pixels off the column even though the box itself is centred exactly.
    QVERIFY2(std::abs((ink_left + ink_right) / 2.0 - 500) <= 3, qPrintable(QString("%1..%2").arg(ink_left).arg(ink_right)));

    // Each label in its colour: the interval's ends blue, the mean red.
    auto colours_in = [&](const plot::PlotLabel& label, bool& has_blue, bool& has_red, bool& has_black) {
        // The flags are cleared on each call, so one set of variables serves all the labels.
        // Antialiased edges are blends with white and pass none of the three tests; it takes a
        // pixel close to the pure colour.
        has_blue = has_red = has_black = false;
        const QRect r = QRectF(label.top_left, label.size).toAlignedRect();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb c = img.pixel(x, y);
                has_blue = has_blue || (qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60);
                has_red = has_red || (qRed(c) > 200 && qBlue(c) < 60 && qGreen(c) < 60);
                has_black = has_black || (qRed(c) < 60 && qGreen(c) < 60 && qBlue(c) < 60);
            }
        }
    };
    bool b = false, r = false, k = false;
    colours_in(plot.labels[7], b, r, k);
    QVERIFY(b && !r && !k);
    colours_in(plot.labels[8], b, r, k);
    QVERIFY(b && !r && !k);
    colours_in(plot.labels[9], b, r, k);
    // Black is not ruled out for the mean's label: it stands inside the frame, where the black
    // curve can run through its box.
    QVERIFY(r && !b);
    colours_in(plot.labels[2], b, r, k);
    QVERIFY(k && !b && !r);
}

void DistriRTest::eachDrawWritesThreeLines()
{
    auto* box = window->findChild<QLineEdit*>("textBox1");
    auto* draw = window->findChild<QPushButton*>("buttonDraw");
    // A QImage gets a new cache key whenever it is replaced or altered. Comparing keys therefore
    // shows that the plot was painted again even when the second picture looks just like the
    // first.
    const qint64 first = window->picture().cacheKey();
    QTest::mouseClick(draw, Qt::LeftButton);
    const qint64 second = window->picture().cacheKey();
    box->setText("0.02");
    QTest::mouseClick(draw, Qt::LeftButton);

    // The load's drawing, then one group per press, even with the bandwidth unchanged.
    const std::vector<PosteriorSession::Drawing>& d = session->drawings();
    QCOMPARE(d.size(), std::size_t(3));
    const std::vector<std::string> lines(report->lines().begin(), report->lines().end());
    QCOMPARE(lines.size(), std::size_t(9));
    const char* kw[3] = {"0.005", "0.005", "0.02"};
    for (int g = 0; g < 3; ++g) {
        QCOMPARE(lines[3 * g], std::string());
        QCOMPARE(lines[3 * g + 1], std::string("GraphRho was called with kw = ") + kw[g]);
        QVERIFY(lines[3 * g + 2].rfind("Rho_MAP = ", 0) == 0);
    }
    // The load and the first press use the same draws and the same bandwidth, so they must report
    // the same mode.
    QCOMPARE(lines[2], lines[5]);
    QVERIFY(first != second);
    QVERIFY(second != window->picture().cacheKey());
    QCOMPARE(window->picture().size(), QSize(1000, 600));
    QVERIFY(messages.empty());
}

void DistriRTest::badBandwidthChangesNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("letters") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-0.01";
    QTest::newRow("trailing junk") << "0.005x";
    QTest::newRow("decimal comma") << "0,005";
    QTest::newRow("not a number") << "nan";
    // outside the range both programs take (the command line's check); the
    // largest froze the window for seconds before it was refused
    QTest::newRow("far below the range") << "1e-300";
    // This row and the next lie just past the two ends of the range, so a limit that was loosened
    // a little would show up here while the extreme values were still refused.
    QTest::newRow("just below the range") << "9.9e-7";
    QTest::newRow("just above the range") << "10.001";
    QTest::newRow("100") << "100";
    QTest::newRow("far above the range") << "1e300";
}

void DistriRTest::badBandwidthChangesNothing()
{
    QFETCH(QString, text);
    // The state is noted before the press because the load has already written three lines and
    // painted a picture. An unchanged cache key means that the picture was not even painted again
    // with the same content.
    const std::size_t lines = report->lines().size();
    const qint64 picture = window->picture().cacheKey();
    window->findChild<QLineEdit*>("textBox1")->setText(text);
    QTest::mouseClick(window->findChild<QPushButton*>("buttonDraw"), Qt::LeftButton);
    QCOMPARE(report->lines().size(), lines);
    QCOMPARE(window->picture().cacheKey(), picture);
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].kind, MessageKind::Warning);
    // The reason is taken from bandwidth_range_message() with the text exactly as typed, so the
    // window must pass that function's words on and add only its own beginning and end.
    QCOMPARE(messages[0].text, "kw: " + QString::fromStdString(bandwidth_range_message(text.toStdString())) +
                                   ".\nThe plot was not drawn again.");
}

void DistriRTest::save_data()
{
    QTest::addColumn<QString>("answer");  // relative to a fresh folder; empty: cancelled
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("saved");  // the file expected, empty: none
    QTest::addColumn<QByteArray>("format");

    // The rows fix how a name is completed. An extension that was typed decides the format,
    // whatever the filter and whatever its case; the filter supplies one only when the name has
    // none or ends in a dot; and an extension for a format that is not written is refused, not
    // replaced.
    QTest::newRow("cancelled") << "" << kBmpFilter << "" << QByteArray();
    QTest::newRow("bitmap, extension added") << "plot" << kBmpFilter << "plot.bmp" << QByteArray("bmp");
    QTest::newRow("PNG filter adds .png") << "plot" << kPngFilter << "plot.png" << QByteArray("png");
    QTest::newRow("typed extension decides") << "plot.png" << kBmpFilter << "plot.png" << QByteArray("png");
    QTest::newRow("upper-case extension") << "PLOT.BMP" << kPngFilter << "PLOT.BMP" << QByteArray("bmp");
    QTest::newRow("trailing dot") << "plot." << kBmpFilter << "plot.bmp" << QByteArray("bmp");
    QTest::newRow("folder that does not exist") << "no/such/plot.bmp" << kBmpFilter << "" << QByteArray();
    QTest::newRow("typed .jpg is JPEG") << "plot4.jpg" << kBmpFilter << "plot4.jpg" << QByteArray("jpeg");
    QTest::newRow("typed .jpeg is JPEG") << "plot.JPEG" << kPngFilter << "plot.JPEG" << QByteArray("jpeg");
    QTest::newRow("JPEG filter adds .jpg") << "plot" << kJpegFilter << "plot.jpg" << QByteArray("jpeg");
    QTest::newRow("format not written, refused") << "plot.gif" << kBmpFilter << "" << QByteArray();
    QTest::newRow("not a picture's name, refused") << "plot.txt" << kPngFilter << "" << QByteArray();
}

void DistriRTest::save()
{
    QFETCH(QString, answer);
    QFETCH(QString, filter);
    QFETCH(QString, saved);
    QFETCH(QByteArray, format);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The empty answer has to stay empty to mean cancelled. Joined to the folder it would become
    // the folder's own path, and the window would take it for a choice.
    save_answer = answer.isEmpty() ? QString() : dir.filePath(answer);
    save_filter = filter;
    const std::size_t lines = report->lines().size();
    QTest::mouseClick(window->findChild<QPushButton*>("buttonSave"), Qt::LeftButton);

    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].filters, (QStringList{kBmpFilter, kPngFilter, kJpegFilter}));
    QCOMPARE(requests[0].fileName, QString());
    QCOMPARE(requests[0].folder, window->data_folder);
    QVERIFY(requests[0].save);
    QCOMPARE(report->lines().size(), lines);

    // Folders are listed as well as files, so the row with "no/such/plot.bmp" also fails if the
    // window created the missing folder.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    if (saved.isEmpty()) {
        QVERIFY2(files.isEmpty(), qPrintable(files.join(", ")));
        // Cancelling is the user's own choice and must pass without a word, while a save that
        // failed must give exactly one error.
        if (answer.isEmpty()) {
            QVERIFY(messages.empty());
        } else {
            QCOMPARE(messages.size(), std::size_t(1));
            QCOMPARE(messages[0].kind, MessageKind::Error);
            QVERIFY(!messages[0].text.contains("was saved"));
        }
        return;
    }
    QCOMPARE(files, QStringList{saved});
    const QString path = QFileInfo(dir.filePath(saved)).absoluteFilePath();
    // The bytes are of the format the name asks for, whatever the name says.
    QImageReader reader(path);
    // By default the reader goes by the file's extension first. Deciding from the content is what
    // catches a PNG written under a .bmp name.
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), format);
    // Decoders may return other pixel formats, and two QImages of different formats are unequal
    // even when they look the same. Converting first makes the exact comparison below one of
    // colours alone.
    const QImage image = reader.read().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(window->pw, window->ph));
    if (format == "jpeg") {
        // Lossy: close to the picture on average, not equal.
        double sum = 0.0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                sum += std::abs(qGray(image.pixel(x, y)) - qGray(window->picture().pixel(x, y)));
            }
        }
        // The limit is a mean difference of 2 grey levels out of 255. For 1000 x 600 = 600,000
        // pixels the sum has to stay below 1,200,000.
        QVERIFY2(sum / (image.width() * image.height()) < 2.0, qPrintable(QString::number(sum)));
    } else {
        QCOMPARE(image, window->picture());
    }
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].kind, MessageKind::Information);
    QCOMPARE(messages[0].text, path + " was saved.");
}

void DistriRTest::resizingRepaintsThePlot_data()
{
    QTest::addColumn<QSize>("size");  // of the window, un-maximised
    QTest::newRow("smaller") << QSize(500, 400);
    QTest::newRow("wide and low") << QSize(900, 300);
    QTest::newRow("narrow and tall") << QSize(400, 580);
}

void DistriRTest::resizingRepaintsThePlot()
{
    QFETCH(QSize, size);
    const std::size_t lines = report->lines().size();
    const std::size_t drawings = session->drawings().size();
    // This is a copy, since the window's own plot is replaced when it is painted again at the new
    // size.
    const plot::PlotPicture before = window->last_plot();
    window->showNormal();
    window->resize(size);
    // A window system may apply the new size later, so the test waits for it before it reads
    // anything that depends on it.
    QTRY_COMPARE(window->size(), size);

    // The picture fills the window right of the buttons, its geometry scaled
    // to the new size, the same drawing painted again.
    const QSize picture(size.width() - 106, size.height());
    QCOMPARE(child("pictureBox1")->geometry(), QRect(QPoint(105, 0), picture));
    QCOMPARE(window->picture().size(), picture);
    const plot::PlotGeometry g = plot::plot_geometry(picture.width(), picture.height());
    QCOMPARE(window->pw, g.pw);
    QCOMPARE(window->ph, g.ph);
    QCOMPARE(window->x0, g.x0);
    QCOMPARE(window->y0, g.y0);
    QCOMPARE(window->xu, g.xu);
    QCOMPARE(window->yu, g.yu);
    QCOMPARE(window->last_plot().labels.size(), before.labels.size());
    for (std::size_t i = 0; i < before.labels.size(); ++i) {
        // Only the texts must be the same as before. The positions, and the font too, may change
        // with the size.
        QCOMPARE(window->last_plot().labels[i].text, before.labels[i].text);
    }
    // The frame's corners are where the new geometry puts them.
    QCOMPARE(pixel(g.pos_x(0), g.pos_y(1)), qRgb(0, 0, 0));
    QCOMPARE(pixel(g.pos_x(1), g.pos_y(0)), qRgb(0, 0, 0));
    // Resizing draws nothing: no report lines, no new drawing.
    QCOMPARE(report->lines().size(), lines);
    // The session's count must stay the same as well: the plot is painted again from the figures
    // it already has, not computed anew.
    QCOMPARE(session->drawings().size(), drawings);

    // Draw keeps the new size; maximised again, the picture is 1000 x 600 again.
    QTest::mouseClick(window->findChild<QPushButton*>("buttonDraw"), Qt::LeftButton);
    // A press on Draw paints a new picture, and it must take the present size, not the one the
    // window had when it was loaded.
    QCOMPARE(window->picture().size(), picture);
    window->showMaximized();
    QTRY_COMPARE(window->picture().size(), QSize(1000, 600));
    QCOMPARE(window->pw, 1000);
}

void DistriRTest::closeWritesNothing()
{
    const std::size_t lines = report->lines().size();
    QCOMPARE(lines, std::size_t(3));
    // Escape would hide an ordinary QDialog. Here it must do nothing, even with the focus in the
    // text box; the Close button is then shown to work.
    QTest::keyClick(child("textBox1"), Qt::Key_Escape);
    QVERIFY(window->isVisible());
    QTest::mouseClick(window->findChild<QPushButton*>("buttonClose"), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    QCOMPARE(report->lines().size(), lines);
}

void DistriRTest::crowdedLabels_data()
{
    // The shape travels as an int, so the enum need not be made known to Qt's type system;
    // crowdedLabels() casts it back. Six shapes in three sizes give 18 rows.
    QTest::addColumn<int>("shape");
    QTest::addColumn<QSize>("size");
    const std::pair<const char*, Crowd> shapes[] = {{"near +1", Crowd::NearPlusOne},
                                                    {"near -1", Crowd::NearMinusOne},
                                                    {"mode at the left end", Crowd::ModeAtTheLeftEnd},
                                                    {"narrow", Crowd::Narrow},
                                                    {"piled at +1", Crowd::PiledAtPlusOne},
                                                    {"piled at -1", Crowd::PiledAtMinusOne}};
    for (const auto& [name, shape] : shapes) {
        // the maximised window's picture, a small one, and a narrow, tall one
        // whose font would make the title wider than the picture
        for (const QSize size : {QSize(1000, 600), QSize(400, 300), QSize(314, 950)}) {
            QTest::addRow("%s, %dx%d", name, size.width(), size.height()) << int(shape) << size;
        }
    }
}

// The window and polychoric-cli --plot paint with the same function; this
// paints as both do, with the figures of posteriors that crowd the labels.
void DistriRTest::crowdedLabels()
{
    QFETCH(int, shape);
    QFETCH(QSize, size);
    const std::vector<double> crowded = crowded_draws(Crowd(shape));
    // The figures come from a session and a report made for this row, so the fixture's own report
    // and window stay as init() left them.
    ReportWriter scratch;
    PosteriorSession crowd(crowded, scratch, 2);
    const std::optional<PosteriorFigures> f = crowd.draw("0.005");
    QVERIFY(f.has_value());
    // A QImage made from a size and a format has undefined content. The painting function has to
    // fill the background itself, and the white edge columns checked at the end depend on that.
    QImage image(size, QImage::Format_RGB32);
    const plot::PlotPicture plot = plot::paint_posterior_plot(image, *f);
    // A pile at an end of the range puts both labels on the frame's edge.
    if (Crowd(shape) == Crowd::PiledAtPlusOne || Crowd(shape) == Crowd::PiledAtMinusOne) {
        const QString end = Crowd(shape) == Crowd::PiledAtPlusOne ? "1.000" : "-1.000";
        QCOMPARE(plot.labels[plot::kModeLabel].text, end + "(MAP)");
        QCOMPARE(plot.labels[plot::kMeanLabel].text, end + "(Mean)");
    }
    check_labels_inside_and_apart(plot, image);
    // No ink in the picture's outermost columns: no label is cut at an edge.
    for (int y = 0; y < image.height(); ++y) {
        // A label's box may lie inside the picture while its letters reach beyond the box, so the
        // ink at both edges is checked besides the boxes.
        QVERIFY2(is_white(image.pixel(0, y)) && is_white(image.pixel(image.width() - 1, y)),
                 qPrintable(QString("row %1").arg(y)));
    }
}

void DistriRTest::separateLabels_data()
{
    QTest::addColumn<QList<double>>("wanted");  // left ends, each label 50 wide, all on one line
    QTest::addColumn<QList<double>>("placed");
    // A picture 300 wide, labels 10 apart.
    QTest::newRow("apart and inside: not moved") << QList<double>{0, 60, 250} << QList<double>{0, 60, 250};
    // Labels 50 wide with a space of 10 need left ends 60 apart. These are 30 apart, so 30 are
    // missing and each label moves 15: 100 becomes 85 and 130 becomes 145.
    QTest::newRow("overlapping pair: both move half") << QList<double>{100, 130} << QList<double>{85, 145};
    QTest::newRow("order does not matter") << QList<double>{130, 100} << QList<double>{145, 85};
    QTest::newRow("cut at the left") << QList<double>{-20, 150} << QList<double>{0, 150};
    // The last left end that fits is 300 - 50 = 250. The other label is far enough away to stay
    // where it is.
    QTest::newRow("cut at the right") << QList<double>{100, 265} << QList<double>{100, 250};
    // Sharing the missing 45 equally would put the right label at 267.5, past the end. It stops at
    // 250 instead, and the left one gives way to 250 - 60 = 190.
    QTest::newRow("pair against the right end") << QList<double>{230, 245} << QList<double>{190, 250};
    // The first label is already at 0 and cannot move left, so the second takes the whole push to
    // 60. That brings it too close to the third, which moves on to 120.
    QTest::newRow("pushed into a third") << QList<double>{0, 40, 100} << QList<double>{0, 60, 120};
    // Six labels need 6 * 50 + 5 * 10 = 350 pixels and only 300 are there. The spacing is kept and
    // the limit given up: they are laid out from 0 in steps of 60, and the last one runs past the
    // right end.
    QTest::newRow("one line too narrow: from 0 on") << QList<double>{0, 100, 100, 100, 100, 250}
                                                    << QList<double>{0, 60, 120, 180, 240, 300};
}

void DistriRTest::separateLabels()
{
    QFETCH(QList<double>, wanted);
    QFETCH(QList<double>, placed);
    std::vector<plot::PlotLabel> labels;
    for (const double x : wanted) {
        labels.push_back(plot::PlotLabel{"x", Qt::black, QPointF(x, 10), QSizeF(50, 20)});
    }
    // A label on another line is not in the way.
    labels.push_back(plot::PlotLabel{"y", Qt::black, QPointF(wanted.front(), 30), QSizeF(50, 20)});
    plot::separate_labels(labels, 0, 300, 10);
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        // The labels are moved in place and keep their positions in the vector, so entry i is
        // still the label wanted at wanted[i], even in the row that gives them from right to left.
        QCOMPARE(labels[std::size_t(i)].top_left.x(), placed[i]);
        QCOMPARE(labels[std::size_t(i)].top_left.y(), 10.0);
    }
    // The label on the other line obeys only the two ends. A wanted place of -20 becomes 0, while
    // 130 stays 130 although the labels on the first line had to move.
    QCOMPARE(labels.back().top_left, QPointF(std::clamp(wanted.front(), 0.0, 250.0), 30));
}

void DistriRTest::chainsLine_data()
{
    // R-hat, bulk and tail ESS of rho, Cx[0] and Cy[0], in that order.
    QTest::addColumn<QList<double>>("rhat");
    QTest::addColumn<QList<double>>("ess_bulk");
    QTest::addColumn<QList<double>>("ess_tail");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("warning");
    // The text names the worst of each kind: the largest R-hat, and the smallest ESS over bulk and
    // tail together, each with its parameter; on a tie the first parameter is named. NaN stands
    // for a figure that is not available, and since every ordering comparison with NaN is false, a
    // plain search for the largest or smallest would pass over it.
    const double na = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("agree") << QList<double>{1.0012, 1.004, 1.002} << QList<double>{1706.4, 900, 1500}
                           << QList<double>{2355, 1200, 800} << "R-hat 1.004\n(Cx[0])\nESS 800\n(Cy[0])" << false;
    QTest::newRow("rho's R-hat too high") << QList<double>{1.013, 1.004, 1.002} << QList<double>{1706.4, 900, 1500}
                                          << QList<double>{2355, 1200, 800} << "R-hat 1.013\n(rho)\nESS 800\n(Cy[0])"
                                          << true;
    QTest::newRow("a threshold's R-hat too high, rho's fine")
        << QList<double>{1.001, 1.002, 1.021} << QList<double>{1706.4, 900, 1500} << QList<double>{2355, 1200, 800}
        << "R-hat 1.021\n(Cy[0])\nESS 800\n(Cy[0])" << true;
    QTest::newRow("a threshold's bulk ESS too low") << QList<double>{1.001, 1.002, 1.003}
                                                    << QList<double>{1706.4, 249.2, 1500} << QList<double>{2355, 1200, 800}
                                                    << "R-hat 1.003\n(Cy[0])\nESS 249\n(Cx[0])" << true;
    // The limit applies to the number before it is rounded for display: 399.6 reads 400 and still
    // warns. All three R-hats are equal here, so rho, the first, is named.
    QTest::newRow("ESS that rounds to 400 is still too low")
        << QList<double>{1.002, 1.002, 1.002} << QList<double>{399.6, 900, 900} << QList<double>{2355, 900, 900}
        << "R-hat 1.002\n(rho)\nESS 400\n(rho)" << true;
    QTest::newRow("a tail ESS too low") << QList<double>{1.002, 1.002, 1.002} << QList<double>{900, 900, 900}
                                        << QList<double>{2355, 380, 900} << "R-hat 1.002\n(rho)\nESS 380\n(Cx[0])"
                                        << true;
    QTest::newRow("not available beats any number")
        << QList<double>{1.5, na, 1.002} << QList<double>{100, na, 900} << QList<double>{2355, na, 900}
        << "R-hat NA\n(Cx[0])\nESS NA\n(Cx[0])" << true;
}

void DistriRTest::set_diagnostics(const QList<double>& rhat, const QList<double>& ess_bulk,
                                  const QList<double>& ess_tail)
{
    // Replaces whatever the session holds with three entries, so each list must have at least
    // three numbers. The callers then hand the session to SetFout() again, which brings the
    // window's lines up to date.
    session->diagnostics.clear();
    const char* names[3] = {"rho", "Cx[0]", "Cy[0]"};
    for (int i = 0; i < 3; ++i) {
        Diagnostics d;
        d.rhat = rhat[i];
        d.ess_bulk = ess_bulk[i];
        d.ess_tail = ess_tail[i];
        session->diagnostics.push_back({names[i], d});
    }
}

void DistriRTest::chainsLine()
{
    QFETCH(QList<double>, rhat);
    QFETCH(QList<double>, ess_bulk);
    QFETCH(QList<double>, ess_tail);
    QFETCH(QString, text);
    QFETCH(bool, warning);
    set_diagnostics(rhat, ess_bulk, ess_tail);
    // The window is already loaded, so this also shows that a second call of SetFout() renews the
    // chains' line.
    window->SetFout(*session);
    auto* label = window->findChild<QLabel*>("labelChains");
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), text);
    QCOMPARE(window->chains_warning(), warning);
    // The colour must agree with chains_warning() in both directions: red when there is a warning,
    // and no red left over when there is none.
    QCOMPARE(label->styleSheet().contains("red"), warning);
    // in the free area under the buttons, clear of the picture, and tall
    // enough for its four lines
    QVERIFY(label->geometry().top() >= child("buttonClose")->geometry().bottom());
    QVERIFY(label->geometry().right() < child("pictureBox1")->geometry().left());
    // heightForWidth() gives the height the text needs when wrapped at the label's present width.
    // If it were more than the label has, the last line would be cut off.
    QVERIFY(label->heightForWidth(label->width()) <= label->height());
}

// The two kinds of ML line: an estimate, and the longest words the window
// shows there, an estimate on the boundary with its reason.
const char* const kMlEstimate = "ML rho = -0.41050 (SE 0.01855)";
// These words are much wider than the column beside the picture, so they must wrap over several
// lines. That makes this the harder case for the label's height and for the window's minimum size.
const char* const kMlBoundary =
    "ML rho: on the boundary: rho = 1 (the observed cells rise like a staircase: perfect positive association)";

void DistriRTest::mlLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("estimate") << kMlEstimate;
    QTest::newRow("on the boundary, wrapped") << kMlBoundary;
}

// The maximum-likelihood line stands under the chains' line, clear of the
// picture, and says what the run found (or why there is no estimate), every
// word of it.
void DistriRTest::mlLine()
{
    QFETCH(QString, text);
    // The figures of the row without a warning give the chains' line its four lines of text, so
    // the ML line is tested below a label of its usual height.
    set_diagnostics({1.0012, 1.004, 1.002}, {1706.4, 900, 1500}, {2355, 1200, 800});
    session->ml_line = text.toStdString();
    window->SetFout(*session);
    auto* label = window->findChild<QLabel*>("labelML");
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), text);
    QVERIFY(label->wordWrap());
    QVERIFY(label->geometry().top() >= child("labelChains")->geometry().bottom());
    QVERIFY(label->geometry().right() < child("pictureBox1")->geometry().left());
    QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
             qPrintable(QString("%1 needs %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
    QVERIFY(label->geometry().bottom() < window->height());
}

void DistriRTest::everyControlVisible_data()
{
    QTest::addColumn<QSize>("size");  // asked for, un-maximised
    QTest::addColumn<QString>("ml");
    for (const char* ml : {kMlEstimate, kMlBoundary}) {
        // Both sides are const char pointers, so this compares addresses. It works because the
        // loop runs over the very same two constants; the check in everyControlVisible() compares
        // a QString and so goes by the text.
        const char* kind = ml == kMlEstimate ? "estimate" : "boundary";
        // the size the window returns to when un-maximised, one lower than
        // the column, one narrow and tall
        for (const QSize size : {QSize(379, 328), QSize(600, 250), QSize(420, 950), QSize(200, 100)}) {
            QTest::addRow("%dx%d, ML %s", size.width(), size.height(), kind) << size << QString(ml);
        }
    }
}

// Whatever size the window is given, it keeps at least its minimum size, and
// every control and line lies inside it, clear of the others, the lines as
// tall as their wrapped text; the plot's labels stay in the picture.
void DistriRTest::everyControlVisible()
{
    QFETCH(QSize, size);
    QFETCH(QString, ml);
    set_diagnostics({1.013, 1.004, 1.002}, {1706.4, 900, 1500}, {2355, 1200, 800});
    session->ml_line = ml.toStdString();
    window->SetFout(*session);
    window->showNormal();
    window->resize(size);
    // expandedTo() takes the larger width and the larger height, each on its own: if the minimum
    // were 379 x 328, a request for 600 x 250 would give 600 x 328. The minimum is read after
    // SetFout() has put the texts in, so one that depends on them is the one compared.
    const QSize expected = size.expandedTo(window->minimumSize());
    QTRY_COMPARE(window->size(), expected);
    if (ml == kMlEstimate) {
        // The size the window was designed at holds everything as it is.
        QVERIFY(window->minimumSize().width() <= 379 && window->minimumSize().height() <= 328);
    }

    const char* names[] = {"label1",     "textBox1",    "buttonDraw", "buttonSave",
                           "buttonClose", "labelChains", "labelML",    "pictureBox1"};
    // Boxes already seen are kept, and each new one is compared with all of them, so every pair of
    // the eight controls is checked once. The boxes can be compared directly because geometry() is
    // relative to the parent, which is also why each must lie inside window->rect().
    std::vector<QRect> boxes;
    for (const char* name : names) {
        QWidget* w = child(name);
        QVERIFY(w != nullptr);
        QVERIFY(w->isVisible());
        const QRect box = w->geometry();
        QVERIFY2(!box.isEmpty() && window->rect().contains(box),
                 qPrintable(QString("%1 at %2,%3 %4x%5 in %6x%7")
                                .arg(name).arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                                .arg(window->width()).arg(window->height())));
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            QVERIFY2(!boxes[i].intersects(box), qPrintable(QString("%1 and %2").arg(names[i], name)));
        }
        boxes.push_back(box);
        // Only labels that wrap can need more height at a smaller width, so the others are left
        // out.
        if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && label->wordWrap()) {
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(), name);
        }
    }
    // Equal sizes mean that the picture is shown pixel for pixel, neither scaled nor cut, so
    // labels that lie inside the picture are also visible in the window.
    QCOMPARE(window->picture().size(), child("pictureBox1")->size());
    check_labels_inside_and_apart(window->last_plot(), window->picture());
}

// Supplies main() with a QApplication, which widgets need, and runs the private slots in the order
// they are declared. The .moc file below has to be included because a class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_MAIN(DistriRTest)
#include "distri_r_test.moc"
