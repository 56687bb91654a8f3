// The main window: Go runs one analysis, Close ends the program, About names
// the program and its version.
#pragma once

#include <QDialog>

#include "api/cancel.hpp"
#include "frontend/analysis.hpp"
#include "gui/dialogs.hpp"

class QKeyEvent;
class QPushButton;

namespace polychoric::gui {

class GuiRunUI;

class MyForm : public QDialog {
    Q_OBJECT

public:
    explicit MyForm(QWidget* parent = nullptr);
    ~MyForm() override;

    // Replaceable for tests; the program keeps Qt's dialogs.
    FileDialog openFileDialog1 = qt_file_dialog;
    FileDialog saveFileDialog1 = qt_file_dialog;
    MessageBox message_box = qt_message_box;
    Confirm confirm = qt_confirm;
    // The program always runs with the defaults; tests shrink them.
    frontend::AnalysisSettings settings;

    bool running() const { return running_; }
    // How the last run ended (Idle before any).
    frontend::RunStatus last_status() const { return last_status_; }
    // The main run's chains of the current run have all finished.
    bool chains_finished() const { return chains_done_; }

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class GuiRunUI;

    void buttonGo_Click();
    void buttonClose_Click();
    // The program's name and version (CMake's project version).
    void buttonAbout_Click();
    void ask_to_stop();
    // The main run's chains are done: a stop question still open has
    // nothing left to stop, and closes.
    void chains_have_finished();

    QPushButton* buttonGo = nullptr;
    QPushButton* buttonClose = nullptr;
    QPushButton* buttonAbout = nullptr;

    bool running_ = false;
    bool report_chosen_ = false;
    bool asking_ = false;
    QuestionHandle* open_question_ = nullptr;
    // A data file accepted by a run whose report was then refused: the next
    // Go asks only for the report (cancelling that dialog forgets it).
    QString kept_data_;
    bool chains_done_ = false;
    // Set on the GUI thread when the user says yes; the run stops at its
    // chains' next iteration.
    api::CancelFlag cancel_;
    frontend::RunStatus last_status_ = frontend::RunStatus::Idle;
};

// The program: shows the main window modally and returns 0 once it has closed.
int show_main_window();

}  // namespace polychoric::gui
