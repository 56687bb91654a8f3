#include "gui/my_form.hpp"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "gui/disp_message.hpp"
#include "gui/distri_r.hpp"

namespace polychoric::gui {

// The run's user, as the main window is: dialogs and message boxes over it,
// progress windows beside it, and the posterior window over it.
class GuiRunUI final : public frontend::ProgramUI {
public:
    explicit GuiRunUI(MyForm& form) : form_(form) {}

    std::optional<std::string> choose_input_file() override
    {
        // The report was refused last time, not the data: the user should
        // not have to find the data file again.
        if (!form_.kept_data_.isEmpty()) {
            data_path_ = std::exchange(form_.kept_data_, QString());
        } else {
            data_path_ =
                form_.openFileDialog1(&form_, {"入力データファイル名？", {"Text File (*.txt)"}, QString(), false, {}})
                    .path;
        }
        // The report and the picture are most likely wanted beside the data.
        data_folder_ = data_path_.isEmpty() ? QString() : QFileInfo(data_path_).absolutePath();
        return as_path(data_path_);
    }

    std::optional<std::string> choose_report_file() override
    {
        const FileDialogAnswer a =
            form_.saveFileDialog1(&form_, {"出力ファイル名", {"TextFile (*.txt)"}, QString(), true, data_folder_});
        report_named_ = !a.path.isEmpty();
        return as_path(with_default_suffix(a.path, "txt"));
    }

    // The data file, when the run refused only the report named for it.
    QString data_to_keep() const { return report_named_ && !form_.report_chosen_ ? data_path_ : QString(); }

    void report_file_chosen() override
    {
        form_.report_chosen_ = true;
        form_.buttonGo->setEnabled(false);
    }

    void message(const std::string& text) override { show(MessageKind::Information, text); }
    void warning(const std::string& text) override { show(MessageKind::Warning, text); }
    void error(const std::string& text) override
    {
        if (report_named_ && !form_.report_chosen_) {
            form_.message_box(&form_, MessageKind::Error,
                              QString::fromStdString(text) + "\nPress Go to name the report again; the data file " +
                                  QDir::toNativeSeparators(data_path_) + " is kept.");
            return;
        }
        show(MessageKind::Error, text);
    }
    // The reader's developer trace goes to Qt's debug output (stderr).
    void trace(const std::string& line) override { qDebug().noquote() << QString::fromStdString(line); }

    std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int chain) override
    {
        auto window = std::make_unique<DispMessage>();
        QScreen* screen = form_.screen() != nullptr ? form_.screen() : QGuiApplication::primaryScreen();
        window->move(progress_window_position(std::max(chain, 0) % 4, progress_frame_size(*window),
                                              screen->availableGeometry(), form_.frameGeometry()));
        return window;
    }

    void chains_finished() override { form_.chains_have_finished(); }

    // The pair runs on a thread of its own, and its events wait in a queue
    // that this thread's event loop empties every few milliseconds. So the
    // main window answers throughout, Close and its question included, and a
    // question still open when the chains end hears of it, since the loop
    // goes on delivering inside the question's own. The form's flag reaches
    // the run through stop, and so does a display that fails.
    api::PairResult run_pair(const api::PairInput& input, const api::Settings& settings,
                             const api::ProgressCallback& events, const api::CancelFlag& cancel) override
    {
        std::mutex mutex;
        std::deque<api::Progress> queue;
        bool finished = false;
        std::optional<api::PairResult> result;
        std::exception_ptr failure;
        const api::CancelFlag stop;
        std::thread worker([&]() {
            try {
                result = api::run_pair(
                    input, settings,
                    [&](const api::Progress& p) {
                        std::lock_guard lock(mutex);
                        queue.push_back(p);
                    },
                    stop);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(mutex);
            finished = true;
        });

        QEventLoop loop;
        QTimer poll;
        bool delivering = false;
        std::exception_ptr display_failure;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
            // A display that served events would bring this back here.
            if (delivering) {
                return;
            }
            delivering = true;
            std::deque<api::Progress> now;
            bool done = false;
            {
                std::lock_guard lock(mutex);
                now.swap(queue);
                done = finished;
            }
            for (const api::Progress& p : now) {
                if (display_failure) {
                    break;
                }
                try {
                    events(p);
                } catch (...) {
                    display_failure = std::current_exception();
                    stop.cancel();
                }
            }
            if (cancel.cancelled()) {
                stop.cancel();
            }
            delivering = false;
            if (done) {
                poll.stop();
                loop.quit();
            }
        });
        poll.start(20);
        loop.exec();
        worker.join();
        if (display_failure) {
            std::rethrow_exception(display_failure);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(*result);
    }

    void show_posterior(PosteriorSession& session) override
    {
        Distri_r window(&form_);
        window.message_box = form_.message_box;
        window.data_folder = data_folder_;
        window.SetFout(session);
        window.exec();
    }

private:
    static std::optional<std::string> as_path(const QString& path)
    {
        if (path.isEmpty()) {
            return std::nullopt;
        }
        return QFile::encodeName(path).toStdString();
    }

    void show(MessageKind kind, const std::string& text)
    {
        form_.message_box(&form_, kind, QString::fromStdString(text));
    }

    MyForm& form_;
    QString data_path_;
    QString data_folder_;
    bool report_named_ = false;
};

MyForm::MyForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("MyForm");
    setWindowTitle("MyForm");
    setWindowFlags(Qt::Window);
    resize(282, 253);

    buttonClose = new QPushButton("Close", this);
    buttonClose->setObjectName("buttonClose");
    buttonClose->setGeometry(158, 97, 85, 23);
    connect(buttonClose, &QPushButton::clicked, this, &MyForm::buttonClose_Click);

    buttonGo = new QPushButton("Go", this);
    buttonGo->setObjectName("buttonGo");
    buttonGo->setGeometry(36, 97, 75, 23);
    connect(buttonGo, &QPushButton::clicked, this, &MyForm::buttonGo_Click);

    // Out of the Tab order, which stays Go and Close; Alt+A reaches it.
    buttonAbout = new QPushButton("&About", this);
    buttonAbout->setObjectName("buttonAbout");
    buttonAbout->setGeometry(158, 210, 85, 23);
    buttonAbout->setFocusPolicy(Qt::NoFocus);
    buttonAbout->setAutoDefault(false);
    connect(buttonAbout, &QPushButton::clicked, this, &MyForm::buttonAbout_Click);

    setTabOrder(buttonGo, buttonClose);
    buttonGo->setFocus();
}

MyForm::~MyForm() = default;

void MyForm::buttonGo_Click()
{
    if (running_) {
        return;
    }
    running_ = true;
    report_chosen_ = false;
    cancel_.reset();
    chains_done_ = false;
    frontend::AnalysisResult result;
    try {
        GuiRunUI ui(*this);
        result = frontend::run_analysis(ui, settings, cancel_);
        kept_data_ = result.status == frontend::RunStatus::Unusable ? ui.data_to_keep() : QString();
    } catch (const std::exception& e) {
        // Nothing the user's files can cause (run_analysis reports those);
        // still, no exception may leave a Qt event handler.
        running_ = false;
        message_box(this, MessageKind::Error, QString("The analysis failed: ") + e.what());
        done(QDialog::Rejected);
        return;
    }
    running_ = false;
    last_status_ = result.status;

    switch (result.status) {
    case frontend::RunStatus::Idle:
        return;  // a dialog was cancelled: the window is as before
    case frontend::RunStatus::Unusable:
        // The file was refused and nothing was written. Before the report
        // file was chosen Go is still enabled, and the window stays so that
        // the user can pick another file; afterwards Go is disabled for good
        // and the window closes as after any run.
        if (!report_chosen_) {
            return;
        }
        break;
    case frontend::RunStatus::Cancelled:
        message_box(this, MessageKind::Information,
                    "The analysis was stopped.\n" + QString::fromLocal8Bit(result.report_path.c_str()) +
                        " holds what was written before.");
        break;
    case frontend::RunStatus::Completed:
    case frontend::RunStatus::DataErrors:
    case frontend::RunStatus::WriteFailed:
        break;
    }
    done(QDialog::Accepted);
}

void MyForm::buttonClose_Click() { close(); }

void MyForm::buttonAbout_Click()
{
    message_box(this, MessageKind::Information,
                "polychoric " POLYCHORIC_VERSION "\n"
                "Bayesian estimation of the polychoric correlation of two ordinal variables: random-walk "
                "Metropolis over rho and the thresholds of a latent bivariate normal pair.");
}

// Close (the button, the title bar or Escape) during a run asks first. Yes
// stops the run at its chains' next iteration (the flag reaches them within
// one turn of the event loop that delivers the run's events): the report is
// closed with what it holds, and the program ends as after any run. Ending at
// once is not possible, since the chains' threads cannot be interrupted
// safely; quietly ignoring Close would leave the user with no way out of a run
// that takes minutes.
void MyForm::reject()
{
    if (running_) {
        ask_to_stop();
        return;
    }
    QDialog::reject();
}

// Escape is a dialog's way out, and this window ends the program when it
// closes: a stray key press must not do that.
void MyForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MyForm::ask_to_stop()
{
    if (asking_ || cancel_.cancelled()) {
        return;
    }
    asking_ = true;
    QuestionHandle question;
    open_question_ = &question;
    const bool stop = confirm(this,
                              "An analysis is running. Stop it?\n"
                              "The report keeps what has been written so far, and the program ends.",
                              question);
    open_question_ = nullptr;
    asking_ = false;
    // The chains may have finished just as Yes was pressed: then there is
    // nothing left to stop, and the run goes on to the posterior window.
    if (stop && running_ && !chains_done_) {
        cancel_.cancel();
    }
}

void MyForm::chains_have_finished()
{
    chains_done_ = true;
    if (open_question_ != nullptr && open_question_->close) {
        open_question_->close();
    }
}

int show_main_window()
{
    MyForm form;
    form.exec();
    return 0;
}

}  // namespace polychoric::gui
