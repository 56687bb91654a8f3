// The posterior window: the plot of the posterior of rho, redrawn with the
// bandwidth typed in its box, and saved as a picture file.
#pragma once

#include <QDialog>
#include <QImage>
#include <QWidget>
#include <optional>

#include "gui/dialogs.hpp"
#include "plot/posterior_plot.hpp"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QShowEvent;

namespace polychoric {
class PosteriorSession;
}

namespace polychoric::gui {

// Shows one image at its top-left corner, at the image's own size.
class PictureBox : public QWidget {
    Q_OBJECT

public:
    explicit PictureBox(QWidget* parent = nullptr);
    void set_image(QImage image);
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class Distri_r : public QDialog {
    Q_OBJECT

public:
    explicit Distri_r(QWidget* parent = nullptr);
    ~Distri_r() override;

    // The run's posterior: the draws to plot and the report the drawings write
    // to. Must be set before the window is shown.
    void SetFout(PosteriorSession& hfout);
    PosteriorSession* fout = nullptr;

    // The geometry of the last drawing (PlotGeometry).
    int pw = 0, ph = 0;
    int x0 = 0, y0 = 0;
    int xu = 0, yu = 0;
    int pos_x(double x) const;
    int pos_y(double y) const;

    // Estimates the density with the bandwidth in the box, writes its three
    // report lines and paints a new picture. A bandwidth that is not a
    // positive number gets a message and changes nothing.
    void DrawDistri_r();

    // The folder the picture's save dialog opens in: the data file's.
    QString data_folder;

    // Replaceable for tests.
    FileDialog saveFileDialog1 = qt_file_dialog;
    MessageBox message_box = qt_message_box;

    const QImage& picture() const;
    const plot::PlotPicture& last_plot() const { return plot_; }

    // The lines under the buttons on the convergence of the chains: the worst
    // R-hat and the smallest ESS over all parameters, naming the parameter;
    // a warning when any parameter fails the usual rule.
    QString chains_text() const;
    bool chains_warning() const;
    bool loaded() const { return loaded_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void InitializeComponent();
    void Distri_r_Load();
    void maximise();
    // The column of controls left of the picture: at their designed places
    // when the window is tall enough, drawn closer together when it is not;
    // the chains' and ML lines as tall as their wrapped text. The window's
    // minimum size is what the closest column needs beside a small picture.
    void place_controls();
    // The picture fills the window right of the buttons; it is painted again
    // from the last drawing's figures at each new size (no report lines).
    void fit_picture_box();
    void paint_picture();
    void buttonDraw_Click();
    void buttonSave_Click();
    void buttonClose_Click();

    QLabel* label1 = nullptr;
    QLineEdit* textBox1 = nullptr;
    QPushButton* buttonDraw = nullptr;
    QPushButton* buttonSave = nullptr;
    QPushButton* buttonClose = nullptr;
    PictureBox* pictureBox1 = nullptr;
    QLabel* labelML = nullptr;
    QLabel* labelChains = nullptr;

    std::optional<PosteriorFigures> figures_;
    plot::PlotPicture plot_;
    bool load_queued_ = false;
    bool loaded_ = false;
};

}  // namespace polychoric::gui
