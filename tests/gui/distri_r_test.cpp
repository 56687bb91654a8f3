// The posterior window on a screen whose free area makes its picture 1000 by
// 600 pixels when maximised (the test's offscreen screen is 1106 x 600).
#include "gui/distri_r.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <limits>
#include <cmath>
#include <memory>
#include <vector>

#include "app/analysis_run.hpp"
#include "app/report.hpp"
#include "numerics/normal_quantile.hpp"

using namespace polychoric;
using namespace polychoric::gui;

namespace {

const QString kBmpFilter = "Bitmap File (*.bmp)";
const QString kPngFilter = "PNG File (*.png)";

// A skewed posterior (log-normal), so that mode, quartiles, mean and interval
// ends fall on different columns of the plot.
std::vector<double> skewed_draws()
{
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

bool is_white(QRgb c) { return qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240; }

}  // namespace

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
    void resizingKeepsThePlot();
    void closeWritesNothing();
    void chainsLine_data();
    void chainsLine();

private:
    QWidget* child(const char* name) const { return window->findChild<QWidget*>(name); }
    int column(double v) const { return window->pos_x(figures().fraction(v)); }
    const PosteriorFigures& figures() const { return *last; }
    QRgb pixel(int x, int y) const { return window->picture().pixel(x, y); }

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
    window->SetFout(*session);
    window->show();
    QTRY_VERIFY(window->loaded());
    // The same figures again, from a session of their own (no report lines).
    ReportWriter scratch;
    PosteriorSession again(draws, scratch, 2);
    last = again.draw("0.005");
}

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
    for (const char* next : {"buttonDraw", "buttonSave", "buttonClose", "textBox1"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child(next));
    }
    QCOMPARE(child("pictureBox1")->focusPolicy(), Qt::NoFocus);
}

void DistriRTest::pictureBoxFillsTheMaximisedWindow()
{
    QVERIFY(window->isMaximized());
    QCOMPARE(window->size(), QSize(1106, 600));
    // left = Draw's width + Draw's left + 1; width = client width - left - 1.
    QCOMPARE(child("pictureBox1")->geometry(), QRect(105, 0, 1000, 600));
    QCOMPARE(window->picture().size(), QSize(1000, 600));
}

void DistriRTest::geometryOfA1000x600Picture()
{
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
    QCOMPARE(window->pos_y(0.03), 497);
    QCOMPARE(window->pos_y(-0.03), 522);
    QCOMPARE(window->pos_y(-0.04), 526);
    QCOMPARE(window->pos_y(0.9), 132);
    QCOMPARE(window->pos_x(0.5), 500);

    const polychoric::plot::PlotPicture& plot = window->last_plot();
    QCOMPARE(plot.geometry.font_pixel_size(), 21);
    QCOMPARE(plot.labels.size(), std::size_t(10));
    const double h = plot.labels[0].size.height();
    QVERIFY2(h >= 21 && h < 26, qPrintable(QString::number(h)));

    // Three staggered lines under the axis from row 526, two labels above it,
    // the title above the frame; every label centred on its column.
    const double top[10] = {526, 526, 526, 493 - h, 526 + h, 526 + 2 * h, 90 - 2 * h, 526 + h, 526 + h,
                            double(493 - int(2.5 * h))};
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
        QVERIFY2(std::abs(l.top_left.x() + l.size.width() / 2 - columns[i]) < 1e-3, qPrintable(l.text));
    }
    QCOMPARE(plot.labels[6].text, "95% HPD Intvl = [" + QString::number(figures().L, 'f', 3) + ", " +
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
    struct Probe {
        const char* what;
        int x, y;
        QRgb colour;
    };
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
        QVERIFY2(img.pixel(p.x, p.y) == p.colour,
                 qPrintable(QString("%1 at (%2, %3): %4").arg(p.what).arg(p.x).arg(p.y).arg(img.pixel(p.x, p.y), 0, 16)));
    }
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
    while (top < 510 && is_white(img.pixel(m, top))) {
        ++top;
    }
    QVERIFY2(top >= 130 && top <= 132, qPrintable(QString::number(top)));

    const polychoric::plot::PlotPicture& plot = window->last_plot();
    // Labels under the axis begin at row 526: nothing between the frame and
    // that row in the lo label's columns, ink just below it.
    const plot::PlotLabel& lo = plot.labels[0];
    const int left = int(lo.top_left.x()) + 1;
    const int right = int(lo.top_left.x() + lo.size.width()) - 1;
    bool ink = false;
    for (int x = left; x <= right; ++x) {
        for (int y = 513; y < 526; ++y) {
            QVERIFY2(is_white(img.pixel(x, y)), qPrintable(QString("(%1, %2)").arg(x).arg(y)));
        }
        for (int y = 526; y < 526 + int(lo.size.height()); ++y) {
            ink = ink || !is_white(img.pixel(x, y));
        }
    }
    QVERIFY(ink);

    // The title's ink is centred on column 500.
    const plot::PlotLabel& title = plot.labels[6];
    int ink_left = img.width();
    int ink_right = -1;
    for (int y = int(title.top_left.y()); y < int(title.top_left.y() + title.size.height()); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (!is_white(img.pixel(x, y))) {
                ink_left = std::min(ink_left, x);
                ink_right = std::max(ink_right, x);
            }
        }
    }
    QVERIFY2(std::abs((ink_left + ink_right) / 2.0 - 500) <= 3, qPrintable(QString("%1..%2").arg(ink_left).arg(ink_right)));

    // Each label in its colour: the interval's ends blue, the mean red.
    auto colours_in = [&](const plot::PlotLabel& label, bool& has_blue, bool& has_red, bool& has_black) {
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
    QVERIFY(r && !b);
    colours_in(plot.labels[2], b, r, k);
    QVERIFY(k && !b && !r);
}

void DistriRTest::eachDrawWritesThreeLines()
{
    auto* box = window->findChild<QLineEdit*>("textBox1");
    auto* draw = window->findChild<QPushButton*>("buttonDraw");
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
    // numbers whose density has no mode: 0 or the same at every grid point
    QTest::newRow("density 0 everywhere") << "1e-300";
    QTest::newRow("density flat") << "1e10";
    QTest::newRow("density flat, 1e300") << "1e300";
}

void DistriRTest::badBandwidthChangesNothing()
{
    QFETCH(QString, text);
    const std::size_t lines = report->lines().size();
    const qint64 picture = window->picture().cacheKey();
    window->findChild<QLineEdit*>("textBox1")->setText(text);
    QTest::mouseClick(window->findChild<QPushButton*>("buttonDraw"), Qt::LeftButton);
    QCOMPARE(report->lines().size(), lines);
    QCOMPARE(window->picture().cacheKey(), picture);
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].kind, MessageKind::Warning);
    QVERIFY(messages[0].text.contains("kw"));
}

void DistriRTest::save_data()
{
    QTest::addColumn<QString>("answer");  // relative to a fresh folder; empty: cancelled
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("saved");  // the file expected, empty: none
    QTest::addColumn<QByteArray>("format");

    QTest::newRow("cancelled") << "" << kBmpFilter << "" << QByteArray();
    QTest::newRow("bitmap, extension added") << "plot" << kBmpFilter << "plot.bmp" << QByteArray("bmp");
    QTest::newRow("PNG filter adds .png") << "plot" << kPngFilter << "plot.png" << QByteArray("png");
    QTest::newRow("typed extension decides") << "plot.png" << kBmpFilter << "plot.png" << QByteArray("png");
    QTest::newRow("upper-case extension") << "PLOT.BMP" << kPngFilter << "PLOT.BMP" << QByteArray("bmp");
    QTest::newRow("trailing dot") << "plot." << kBmpFilter << "plot.bmp" << QByteArray("bmp");
    QTest::newRow("folder that does not exist") << "no/such/plot.bmp" << kBmpFilter << "" << QByteArray();
}

void DistriRTest::save()
{
    QFETCH(QString, answer);
    QFETCH(QString, filter);
    QFETCH(QString, saved);
    QFETCH(QByteArray, format);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    save_answer = answer.isEmpty() ? QString() : dir.filePath(answer);
    save_filter = filter;
    const std::size_t lines = report->lines().size();
    QTest::mouseClick(window->findChild<QPushButton*>("buttonSave"), Qt::LeftButton);

    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].filters, (QStringList{kBmpFilter, kPngFilter}));
    QCOMPARE(requests[0].fileName, QString());
    QVERIFY(requests[0].save);
    QCOMPARE(report->lines().size(), lines);

    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    if (saved.isEmpty()) {
        QVERIFY2(files.isEmpty(), qPrintable(files.join(", ")));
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
    QImage image;
    QVERIFY(image.load(path, format.constData()));
    QCOMPARE(image.size(), QSize(window->pw, window->ph));
    QCOMPARE(image.convertToFormat(QImage::Format_RGB32), window->picture());
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].kind, MessageKind::Information);
    QCOMPARE(messages[0].text, path + " was saved.");
}

void DistriRTest::resizingKeepsThePlot()
{
    const QRect box = child("pictureBox1")->geometry();
    window->showNormal();
    window->resize(500, 400);
    QTRY_COMPARE(window->size(), QSize(500, 400));
    QCOMPARE(child("pictureBox1")->geometry(), box);
    QTest::mouseClick(window->findChild<QPushButton*>("buttonDraw"), Qt::LeftButton);
    QCOMPARE(window->picture().size(), QSize(1000, 600));
    QCOMPARE(window->pw, 1000);
}

void DistriRTest::closeWritesNothing()
{
    const std::size_t lines = report->lines().size();
    QCOMPARE(lines, std::size_t(3));
    QTest::keyClick(child("textBox1"), Qt::Key_Escape);
    QVERIFY(window->isVisible());
    QTest::mouseClick(window->findChild<QPushButton*>("buttonClose"), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    QCOMPARE(report->lines().size(), lines);
}


void DistriRTest::chainsLine_data()
{
    QTest::addColumn<double>("rhat");
    QTest::addColumn<double>("ess_bulk");
    QTest::addColumn<double>("ess_tail");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("warning");
    const double na = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("agree") << 1.0012 << 1706.4 << 2355.0 << "R-hat 1.001\nESS 1706" << false;
    QTest::newRow("rhat too high") << 1.013 << 1706.4 << 2355.0 << "R-hat 1.013\nESS 1706" << true;
    QTest::newRow("bulk ESS too low") << 1.002 << 399.6 << 2355.0 << "R-hat 1.002\nESS 400" << true;
    QTest::newRow("tail ESS too low") << 1.002 << 900.0 << 380.0 << "R-hat 1.002\nESS 900" << true;
    QTest::newRow("not available") << na << na << na << "R-hat NA\nESS NA" << true;
}

void DistriRTest::chainsLine()
{
    QFETCH(double, rhat);
    QFETCH(double, ess_bulk);
    QFETCH(double, ess_tail);
    QFETCH(QString, text);
    QFETCH(bool, warning);
    session->rho_diagnostics.rhat = rhat;
    session->rho_diagnostics.ess_bulk = ess_bulk;
    session->rho_diagnostics.ess_tail = ess_tail;
    window->SetFout(*session);
    auto* label = window->findChild<QLabel*>("labelChains");
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), text);
    QCOMPARE(window->chains_warning(), warning);
    QCOMPARE(label->styleSheet().contains("red"), warning);
    // in the free area under the buttons, clear of the picture
    QVERIFY(label->geometry().top() >= child("buttonClose")->geometry().bottom());
    QVERIFY(label->geometry().right() < child("pictureBox1")->geometry().left());
}

QTEST_MAIN(DistriRTest)
#include "distri_r_test.moc"
