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
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/posterior_session.hpp"
#include "io/safe_file.hpp"
#include "numerics/number_format.hpp"
#include "plot/fonts.hpp"
#include "plot/image_file.hpp"
#include "posterior/policy.hpp"

namespace polychoric::gui {

namespace {

const QString kBmpFilter = "Bitmap File (*.bmp)";
const QString kPngFilter = "PNG File (*.png)";
const QString kJpegFilter = "JPEG File (*.jpg *.jpeg)";

// The density of a drawing takes a moment; say so with the cursor.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The column left of the picture. Its designed places (the button tops) hold
// whenever the window is tall enough; below that the gaps close up to these.
constexpr int kColumnLeft = 4;
constexpr int kColumnWidth = 100;
constexpr int kDesignedDraw = 94;
constexpr int kDesignedSave = 160;
constexpr int kDesignedClose = 249;
constexpr int kDesignedChains = 292;
constexpr int kButtonHeight = 29;
constexpr int kTightGap = 6;
constexpr int kLineGap = 4;
constexpr int kMargin = 4;
// Narrower than this the plot's labels grow too small to read.
constexpr int kSmallestPicture = 250;

QString worst_line(const char* what, const WorstFigure& w, int decimals)
{
    if (w.name.empty()) {
        return QString();
    }
    const QString value = QString::fromStdString(cmmn::number_or_na(w.value, decimals));
    return QStringLiteral("%1 %2\n(%3)").arg(what, value, QString::fromStdString(w.name));
}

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

    textBox1 = new QLineEdit(QString::fromUtf8(kDefaultBandwidth.data(), static_cast<qsizetype>(kDefaultBandwidth.size())), this);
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
    // chains agree, by the usual rule (rule_text()) over rho and
    // every threshold.
    labelChains = new QLabel(this);
    labelChains->setObjectName("labelChains");
    labelChains->setWordWrap(true);

    // Under it, the maximum-likelihood estimate that users compare with.
    labelML = new QLabel(this);
    labelML->setObjectName("labelML");
    labelML->setWordWrap(true);

    setTabOrder(textBox1, buttonDraw);
    setTabOrder(buttonDraw, buttonSave);
    setTabOrder(buttonSave, buttonClose);
    place_controls();
}

void Distri_r::place_controls()
{
    auto text_height = [](const QLabel* label) {
        return label->text().isEmpty() ? 0 : label->heightForWidth(kColumnWidth);
    };
    const int chains_height = text_height(labelChains);
    const int ml_height = text_height(labelML);
    const int ml_gap = ml_height > 0 ? kLineGap : 0;

    // Closest: each control a small gap under the one before.
    const int top = textBox1->geometry().bottom() + 1;
    const int tight_draw = top + 2 * kTightGap;
    const int tight_save = tight_draw + kButtonHeight + kTightGap;
    const int tight_close = tight_save + kButtonHeight + kTightGap;
    const int tight_chains = tight_close + kButtonHeight + 2 * kTightGap;
    const int tight_bottom = tight_chains + chains_height + ml_gap + ml_height + kMargin;
    const int designed_bottom = kDesignedChains + chains_height + ml_gap + ml_height + kMargin;
    setMinimumSize(kColumnLeft + kColumnWidth + 2 + kSmallestPicture, tight_bottom);

    // Between the two, every gap opens in proportion, so that the column
    // moves smoothly as the window is resized.
    const double open = std::clamp(double(height() - tight_bottom) / double(designed_bottom - tight_bottom), 0.0, 1.0);
    auto place = [&](int tight, int designed) { return tight + static_cast<int>(std::lround((designed - tight) * open)); };
    buttonDraw->setGeometry(kColumnLeft, place(tight_draw, kDesignedDraw), kColumnWidth, kButtonHeight);
    buttonSave->setGeometry(kColumnLeft, place(tight_save, kDesignedSave), kColumnWidth, kButtonHeight);
    buttonClose->setGeometry(kColumnLeft, place(tight_close, kDesignedClose), kColumnWidth, kButtonHeight);
    const int chains_top = place(tight_chains, kDesignedChains);
    labelChains->setGeometry(kColumnLeft, chains_top, kColumnWidth, chains_height);
    labelML->setGeometry(kColumnLeft, chains_top + chains_height + ml_gap, kColumnWidth, ml_height);
}

void Distri_r::SetFout(PosteriorSession& hfout)
{
    fout = &hfout;
    labelML->setText(QString::fromStdString(fout->ml_line));
    labelChains->setText(chains_text());
    labelChains->setStyleSheet(chains_warning() ? "color: red;" : "");
    labelChains->setToolTip(chains_warning()
                                ? QString::fromStdString("The four chains may not agree: " +
                                                         rule_text(RuleWording::Advice) + " for every parameter.")
                                : QString());
    place_controls();
}

// The worst R-hat and the smallest ESS (bulk or tail) over all parameters,
// each with its parameter's name: the figures the usual rule judges by.
QString Distri_r::chains_text() const
{
    if (fout == nullptr || fout->diagnostics.empty()) {
        return {};
    }
    return worst_line("R-hat", worst_rhat(fout->diagnostics), 3) + "\n" +
           worst_line("ESS", smallest_ess(fout->diagnostics), 0);
}

bool Distri_r::chains_warning() const
{
    if (fout == nullptr) {
        return false;
    }
    return !all_pass(fout->diagnostics);
}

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
    fit_picture_box();
    DrawDistri_r();
    loaded_ = true;
}

void Distri_r::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    place_controls();
    // Before the load the window is still being maximised, and the load fits
    // and paints the picture itself.
    if (loaded_) {
        fit_picture_box();
        paint_picture();
    }
}

void Distri_r::fit_picture_box()
{
    const int left = buttonDraw->width() + buttonDraw->x() + 1;
    pictureBox1->setGeometry(left, 0, std::max(1, width() - left - 1), std::max(1, height()));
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
    figures_ = std::move(figures);
    paint_picture();
}

void Distri_r::paint_picture()
{
    if (!figures_) {
        return;
    }
    QImage image(pictureBox1->size(), QImage::Format_RGB32);
    plot_ = plot::paint_posterior_plot(image, *figures_);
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
    QStringList filters{kBmpFilter, kPngFilter};
    if (plot::can_encode(plot::ImageFormat::Jpeg)) {
        filters << kJpegFilter;
    }
    const FileDialogAnswer answer = saveFileDialog1(this, {QString(), filters, QString(), true, data_folder});
    if (answer.path.isEmpty()) {
        return;
    }
    const QString suffix = answer.filter == kPngFilter ? "png" : answer.filter == kJpegFilter ? "jpg" : "bmp";
    const QString path = QFileInfo(with_default_suffix(answer.path, suffix)).absoluteFilePath();
    // The name decides the format; a name no writer here can honour is
    // refused rather than filled with some other format's bytes.
    const std::optional<plot::ImageFormat> format = plot::image_format_for(path);
    if (!format || !plot::can_encode(*format)) {
        message_box(this, MessageKind::Error,
                    "The picture was not saved.\n" + QFileInfo(path).fileName() +
                        ": this program writes pictures as .bmp, .png or .jpg; choose a name with one of these.");
        return;
    }
    try {
        plot::save_image(picture(), QFile::encodeName(path).toStdString(), *format);
    } catch (const io::FileError& e) {
        message_box(this, MessageKind::Error, "The picture was not saved.\n" + QString::fromLocal8Bit(e.what()));
        return;
    }
    message_box(this, MessageKind::Information, path + " was saved.");
}

void Distri_r::buttonClose_Click() { close(); }

}  // namespace polychoric::gui
