// Not a test: walks through one whole analysis in the real windows and
// photographs the screen at each stage (the posterior window maximised and
// resized), to look at the program as a user sees it. scripts/screenshots
// runs it under a virtual X display:
//
//   gui_tour DATA_FILE OUTPUT_FOLDER
//
// The file dialogs answer with DATA_FILE and OUTPUT_FOLDER/tour-report.txt;
// everything else (progress windows, posterior window, message boxes) is the
// program's own.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <set>

#include "gui/disp_message.hpp"
#include "gui/distri_r.hpp"
#include "gui/my_form.hpp"

using namespace polychoric::gui;

namespace {

QString folder;
std::set<QString> taken;

// The whole screen as the X server has it, window manager's frames included.
void shoot(const QString& name)
{
    if (!taken.insert(name).second) {
        return;
    }
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(60);
    }
    const QString file = folder + "/" + name + ".png";
    QProcess::execute("import", {"-window", "root", file});
    std::printf("%s\n", qPrintable(file));
}

std::vector<DispMessage*> progress_windows()
{
    std::vector<DispMessage*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<DispMessage*>(w); d != nullptr && d->isVisible() && d->text().contains('/')) {
            found.push_back(d);
        }
    }
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: gui_tour DATA_FILE OUTPUT_FOLDER\n");
        return 2;
    }
    const QString data = QString::fromLocal8Bit(argv[1]);
    folder = QString::fromLocal8Bit(argv[2]);

    MyForm form;
    form.openFileDialog1 = [&](QWidget*, const FileDialogRequest& r) { return FileDialogAnswer{data, r.filters[0]}; };
    form.saveFileDialog1 = [&](QWidget*, const FileDialogRequest& r) {
        return FileDialogAnswer{folder + "/tour-report.txt", r.filters[0]};
    };

    QTimer watch;
    bool busy = false;  // shoot() serves events, this timer's among them
    QObject::connect(&watch, &QTimer::timeout, [&]() {
        if (busy) {
            return;
        }
        busy = true;
        const std::vector<DispMessage*> shown = progress_windows();
        if (shown.size() == 1 && shown[0]->text().startsWith("Adaptive")) {
            shoot("adaptive-stage");
        }
        if (shown.size() == 4) {
            shoot("main-run");
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* w = qobject_cast<Distri_r*>(modal); w != nullptr && w->loaded()) {
            shoot("posterior-window");
            w->grab().save(folder + "/posterior-window-grab.png");
            // The largest bandwidth the window takes: how long the user waits.
            w->findChild<QLineEdit*>("textBox1")->setText("10");
            QElapsedTimer clock;
            clock.start();
            w->findChild<QPushButton*>("buttonDraw")->click();
            std::printf("Draw at kw = 10: %lld ms\n", static_cast<long long>(clock.elapsed()));
            w->findChild<QLineEdit*>("textBox1")->setText("0.005");
            w->findChild<QPushButton*>("buttonDraw")->click();
            // Un-maximised (the size it returns to), then smaller and odd
            // shapes: the picture is painted at the new size, and the column
            // of controls closes up where the window is low.
            w->showNormal();
            shoot("posterior-window-normal");
            w->setGeometry(120, 80, 760, 480);
            shoot("posterior-window-resized");
            for (const QSize size : {QSize(600, 250), QSize(420, 950)}) {
                w->resize(size);
                shoot(QString("posterior-window-%1x%2").arg(size.width()).arg(size.height()));
            }
            w->close();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && box->isVisible()) {
            shoot("saved-message");
            box->accept();
        }
        busy = false;
    });
    watch.start(50);
    QTimer::singleShot(1000, [&]() {
        shoot("main-window");
        form.findChild<QPushButton*>("buttonGo")->click();
    });
    form.exec();
    return 0;
}
