#include "gui/distri_r.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/analysis_run.hpp"
#include "io/safe_file.hpp"
#include "plot/fonts.hpp"
#include "plot/image_file.hpp"

namespace polychoric::gui {

namespace {

const QString kBmpFilter = "Bitmap File (*.bmp)";
const QString kPngFilter = "PNG File (*.png)";

// The density of a drawing takes a moment; say so with the cursor.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::set_image(QImage image)
{
    image_ = std::move(image);
    update();
}

void PictureBox::paintEvent(QPaintEvent*)
{
    if (!image_.isNull()) {
        QPainter painter(this);
        painter.drawImage(0, 0, image_);
    }
}

Distri_r::Distri_r(QWidget* parent) : QDialog(parent) { InitializeComponent(); }

Distri_r::~Distri_r() = default;

void Distri_r::InitializeComponent()
{
    setObjectName("Distri_r");
    setWindowTitle("Distri_r");
    // A window of its own with the usual title-bar buttons, not a dialog's
    // reduced set: it opens maximised and may be resized.
    setWindowFlags(Qt::Window);
    resize(379, 328);

    pictureBox1 = new PictureBox(this);
    pictureBox1->setObjectName("pictureBox1");
    pictureBox1->setGeometry(195, 80, 133, 62);
    pictureBox1->setFocusPolicy(Qt::NoFocus);

    buttonClose = new QPushButton("Close", this);
    buttonClose->setObjectName("buttonClose");
    buttonClose->setGeometry(4, 249, 100, 29);
    buttonClose->setAutoDefault(false);
    connect(buttonClose, &QPushButton::clicked, this, &Distri_r::buttonClose_Click);

    buttonSave = new QPushButton("Save", this);
    buttonSave->setObjectName("buttonSave");
    buttonSave->setGeometry(4, 160, 100, 29);
    buttonSave->setAutoDefault(false);
    connect(buttonSave, &QPushButton::clicked, this, &Distri_r::buttonSave_Click);

    buttonDraw = new QPushButton("Draw", this);
    buttonDraw->setObjectName("buttonDraw");
    buttonDraw->setGeometry(4, 94, 100, 29);
    // Enter in the bandwidth box redraws.
    buttonDraw->setDefault(true);
    connect(buttonDraw, &QPushButton::clicked, this, &Distri_r::buttonDraw_Click);

    textBox1 = new QLineEdit("0.005", this);
    textBox1->setObjectName("textBox1");
    textBox1->setGeometry(4, 35, 99, 22);

    label1 = new QLabel("kw = ", this);
    label1->setObjectName("label1");
    QFont font(plot::gothic_family(plot::GothicFace::Proportional));
    font.setPointSize(12);
    label1->setFont(font);
    label1->setGeometry(0, 11, 53, 20);
    label1->adjustSize();

    // Under the buttons, where the picture never reaches: whether the four
    // chains of rho agree, by the usual rule (R-hat < 1.01, ESS >= 400).
    labelChains = new QLabel(this);
    labelChains->setObjectName("labelChains");
    labelChains->setGeometry(4, 292, 100, 34);
    labelChains->setWordWrap(true);

    setTabOrder(textBox1, buttonDraw);
    setTabOrder(buttonDraw, buttonSave);
    setTabOrder(buttonSave, buttonClose);
}

void Distri_r::SetFout(PosteriorSession& hfout)
{
    fout = &hfout;
    labelChains->setText(chains_text());
    labelChains->setStyleSheet(chains_warning() ? "color: red;" : "");
    labelChains->setToolTip(chains_warning() ? "The four chains may not agree: R-hat should be below 1.01 and the "
                                               "effective sample size at least 400."
                                             : "");
}

QString Distri_r::chains_text() const
{
    if (fout == nullptr) {
        return {};
    }
    const Diagnostics& d = fout->rho_diagnostics;
    const QString rhat = std::isfinite(d.rhat) ? QString::number(d.rhat, 'f', 3) : QStringLiteral("NA");
    const QString ess = std::isfinite(d.ess_bulk) ? QString::number(d.ess_bulk, 'f', 0) : QStringLiteral("NA");
    return QStringLiteral("R-hat %1\nESS %2").arg(rhat, ess);
}

bool Distri_r::chains_warning() const { return fout != nullptr && !diagnostics_pass(fout->rho_diagnostics); }

int Distri_r::pos_x(double x) const { return plot::PlotGeometry{pw, ph, x0, y0, xu, yu}.pos_x(x); }

int Distri_r::pos_y(double y) const { return plot::PlotGeometry{pw, ph, x0, y0, xu, yu}.pos_y(y); }

const QImage& Distri_r::picture() const { return pictureBox1->image(); }

void Distri_r::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Loading waits until the window is on the screen, so that maximising it
    // has a window to act on.
    if (!load_queued_) {
        load_queued_ = true;
        QMetaObject::invokeMethod(this, [this]() { Distri_r_Load(); }, Qt::QueuedConnection);
    }
}

// Closing this window ends the analysis; Escape, a dialog's way out, must not.
void Distri_r::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Distri_r::Distri_r_Load()
{
    maximise();
    repaint();
    // Fitted once: the plot keeps this size when the window is resized later.
    const int left = buttonDraw->width() + buttonDraw->x() + 1;
    pictureBox1->setGeometry(left, 0, std::max(1, width() - left - 1), std::max(1, height()));
    DrawDistri_r();
    loaded_ = true;
}

void Distri_r::maximise()
{
    const QRect available = screen()->availableGeometry();
    auto filled = [&]() {
        const QRect frame = frameGeometry();
        return frame.width() >= available.width() * 9 / 10 && frame.height() >= available.height() * 9 / 10;
    };
    setWindowState(windowState() | Qt::WindowMaximized);
    // A window manager maximises in its own time; the picture's size depends
    // on the outcome, so wait for it a little. A bare X server has nobody to
    // do it, and the window then fills the free area of the screen itself.
    QElapsedTimer clock;
    clock.start();
    while (!filled() && clock.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    if (!filled()) {
        setGeometry(available);
        QCoreApplication::processEvents();
    }
}

void Distri_r::DrawDistri_r()
{
    if (fout == nullptr) {
        return;
    }
    std::optional<PosteriorFigures> figures;
    {
        const WaitCursor wait;
        figures = fout->draw(textBox1->text().toStdString());
    }
    if (!figures) {
        message_box(this, MessageKind::Warning,
                    QString::fromStdString(fout->error()) + "\nThe plot was not drawn again.");
        return;
    }
    QImage image(pictureBox1->size(), QImage::Format_RGB32);
    plot_ = plot::paint_posterior_plot(image, *figures);
    pw = plot_.geometry.pw;
    ph = plot_.geometry.ph;
    x0 = plot_.geometry.x0;
    y0 = plot_.geometry.y0;
    xu = plot_.geometry.xu;
    yu = plot_.geometry.yu;
    pictureBox1->set_image(std::move(image));
}

void Distri_r::buttonDraw_Click() { DrawDistri_r(); }

void Distri_r::buttonSave_Click()
{
    const FileDialogAnswer answer = saveFileDialog1(this, {QString(), {kBmpFilter, kPngFilter}, QString(), true});
    if (answer.path.isEmpty()) {
        return;
    }
    const QString path =
        QFileInfo(with_default_suffix(answer.path, answer.filter == kPngFilter ? "png" : "bmp")).absoluteFilePath();
    // A name with some other extension still gets the window's own format.
    const plot::ImageFormat format = plot::image_format_for(path).value_or(plot::ImageFormat::Bmp);
    try {
        plot::save_image(picture(), QFile::encodeName(path).toStdString(), format);
    } catch (const io::FileError& e) {
        message_box(this, MessageKind::Error, "The picture was not saved.\n" + QString::fromLocal8Bit(e.what()));
        return;
    }
    message_box(this, MessageKind::Information, path + " was saved.");
}

void Distri_r::buttonClose_Click() { close(); }

}  // namespace polychoric::gui
