// The main window as a user drives it: Close, cancelled dialogs, refused
// files, whole runs (compared with the command-line program's report) and
// Close pressed during a run. File dialogs and message boxes are replaced by
// recorders; the progress and posterior windows are the real ones. The
// offscreen screen is 1280 x 800, room for the progress windows beside the
// main window.
#include "gui/my_form.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <set>

#include "gui/disp_message.hpp"
#include "gui/distri_r.hpp"
#include "table_files.hpp"

using namespace polychoric;
using namespace polychoric::gui;

namespace {

// One call of the form's message box as make_form records it. Tests check the kind as well as the
// words, since a notice and an error can both name the same file.
struct Message {
    MessageKind kind;
    QString text;
};

// A file that cannot be opened reads as empty, the same as a file with nothing in it. A missing
// report therefore shows up as a failed content check in the caller, not as an error here.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY returns only from this helper: the failure is recorded, but the calling test carries on.
// The QFile closes as it goes out of scope, so the bytes are on disk before Go is pressed.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A 3 x 3 table of 64 observations with a clear positive association.
QByteArray small_data() { return QByteArray::fromStdString(test_files::table_file_text(test_files::kSmallTable)); }

// Cuts up to and including the first CR LF, so that two reports can be compared from their second
// line on. Without a CR LF indexOf gives -1 and mid(1) drops just one byte, which leaves nearly
// the whole text in the comparison.
QByteArray after_first_line(const QByteArray& report) { return report.mid(report.indexOf("\r\n") + 2); }

// Scans the application's top-level windows afresh at each call. The pointers are borrowed and
// hold only until the program destroys a window, so callers ask again at every tick and keep none
// of them.
std::vector<DispMessage*> visible_progress_windows()
{
    std::vector<DispMessage*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<DispMessage*>(w); d != nullptr && d->isVisible()) {
            found.push_back(d);
        }
    }
    return found;
}

// Runs f every few milliseconds while the test waits inside a click.
class Watcher {
public:
    // The timer fires only while some event loop runs, which is what happens inside a click on Go
    // that does not return until the run is over. If f itself serves events, the next tick can
    // enter f again before the first call has ended, so callbacks with a one-time action need a
    // flag set beforehand.
    explicit Watcher(std::function<void()> f) : f_(std::move(f))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this]() { f_(); });
        timer_.start(5);
    }

private:
    // Declared before timer_ so that it is destroyed after it: no tick can reach a function that
    // is already gone. Callbacks capture the test's locals by reference, so a Watcher has to be
    // declared after the variables it uses.
    std::function<void()> f_;
    QTimer timer_;
};

}  // namespace

// Qt Test calls init before and cleanup after each data row, not just each function, so every row
// has its own folder, form and recorders. A slot ending in _data supplies the rows for the slot of
// the same name, which fetches the columns by name and type.
class MyFormTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void closeEndsTheProgramWritingNothing();
    void aboutNamesTheVersion_data();
    void aboutNamesTheVersion();
    void cancelledDialogLeavesGoEnabled_data();
    void cancelledDialogLeavesGoEnabled();
    void refusedFiles_data();
    void refusedFiles();
    void wholeRunMatchesTheCommandLine();
    void refusedReportKeepsTheDataFile();
    void closeDuringARun_data();
    void closeDuringARun();
    void stopQuestionCloses();
    void nearDiagonalTableReachesThePosteriorWindow_data();
    void nearDiagonalTableReachesThePosteriorWindow();

private:
    void make_form();
    QPushButton* button(const char* name) const { return form->findChild<QPushButton*>(name); }
    // Names only, sorted by QDir, and without subfolders. A test that must also notice a stray
    // folder has to list the entries itself, as closeEndsTheProgramWritingNothing does.
    QStringList files() const { return QDir(dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    // Declared before form, so on destruction the form goes first and its folder after it. The
    // same order holds between tests: cleanup drops the form, and the next init replaces the
    // folder.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MyForm> form;
    // Every dialog the form asked for, in order, whether answered or cancelled. The sizes tell how
    // often the user was asked, which is how the tests see if a file was remembered between
    // presses of Go.
    std::vector<FileDialogRequest> opens, saves;
    QStringList open_answers, save_answers;  // consumed in order; empty string: cancel
    std::vector<Message> messages;
    std::vector<QString> questions;
    // What the recorder answers to the stop question: true stops the run. It is set before Go is
    // pressed, because the question comes up in the middle of that click.
    bool answer_yes = true;
};

// The recorders are emptied before the new form exists, since its callbacks write into these same
// members.
void MyFormTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    opens.clear();
    saves.clear();
    open_answers.clear();
    save_answers.clear();
    messages.clear();
    questions.clear();
    answer_yes = true;
    make_form();
}

// The form is destroyed here rather than at the next init, so that no window of one test is among
// the top-level widgets when the next one starts.
void MyFormTest::cleanup() { form.reset(); }

// Builds the form with all four of its user-facing callbacks replaced, so no dialog waits for a
// person. They capture this and are kept by the form, which the fixture owns and destroys before
// itself.
void MyFormTest::make_form()
{
    form = std::make_unique<MyForm>();
    form->openFileDialog1 = [this](QWidget*, const FileDialogRequest& r) {
        opens.push_back(r);
        // With the answers used up the dialog counts as cancelled. A Go that asks once more than
        // expected therefore returns at once, and the extra request shows in the recorded size.
        const QString a = open_answers.isEmpty() ? QString() : open_answers.takeFirst();
        return FileDialogAnswer{a, r.filters.value(0)};
    };
    form->saveFileDialog1 = [this](QWidget*, const FileDialogRequest& r) {
        saves.push_back(r);
        const QString a = save_answers.isEmpty() ? QString() : save_answers.takeFirst();
        return FileDialogAnswer{a, r.filters.value(0)};
    };
    form->message_box = [this](QWidget*, MessageKind kind, const QString& text) { messages.push_back({kind, text}); };
    // Answers at once and leaves the handle untouched, so there is nothing for the form to
    // withdraw. The late-answer row of closeDuringARun puts its own version in place of this one.
    form->confirm = [this](QWidget*, const QString& text, QuestionHandle&) {
        questions.push_back(text);
        return answer_yes;
    };
    form->show();
    // Clicks, focus and geometry mean something only once the window is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void MyFormTest::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("Go") << "buttonGo" << "Go" << QRect(36, 97, 75, 23);
    QTest::newRow("Close") << "buttonClose" << "Close" << QRect(158, 97, 85, 23);
}

// The row's button is checked first. The checks of window size, focus and Escape that follow do
// not depend on the row and simply run for both.
void MyFormTest::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);

    QPushButton* b = button(name.toUtf8().constData());
    QVERIFY(b != nullptr);
    QCOMPARE(b->text(), text);
    QCOMPARE(b->geometry(), geometry);
    QVERIFY(b->isEnabled());

    QCOMPARE(form->windowTitle(), QString("MyForm"));
    QCOMPARE(form->size(), QSize(282, 253));
    // Go has the focus first; Tab goes to Close and back.
    QTRY_COMPARE(QApplication::focusWidget(), button("buttonGo"));
    // Two presses lead from Go to Close and back to Go, so the About button cannot have a place in
    // the Tab chain.
    QTest::keyClick(form.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button("buttonClose"));
    QTest::keyClick(form.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button("buttonGo"));
    // Escape, unlike in a dialog, does not end the program.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(form->isVisible());
}

void MyFormTest::closeEndsTheProgramWritingNothing()
{
    // show_main_window makes its own main window, so the fixture's form is removed first. The
    // later reset in cleanup then finds a null pointer, which does no harm.
    form.reset();
    const QString previous = QDir::currentPath();
    // A file written under a relative name would land in the empty temporary folder, where the
    // last check finds it.
    QDir::setCurrent(dir->path());
    // show_main_window returns only when its window closes, so the click has to come from a timer.
    // Matching the object name keeps the watcher from pressing anything in another modal window.
    Watcher w([]() {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->objectName() == "MyForm") {
            QTest::mouseClick(modal->findChild<QPushButton*>("buttonClose"), Qt::LeftButton);
        }
    });
    const int status = show_main_window();
    // Restored before the checks, because a failing QCOMPARE leaves the function at once and later
    // tests would then run with a temporary folder as their current one.
    QDir::setCurrent(previous);
    QCOMPARE(status, 0);
    // Lists folders as well as files, so a folder made on the way would also fail the test.
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void MyFormTest::aboutNamesTheVersion_data()
{
    QTest::addColumn<bool>("key");
    QTest::newRow("clicked") << false;
    QTest::newRow("Alt+A") << true;
}

void MyFormTest::aboutNamesTheVersion()
{
    QFETCH(bool, key);
    QPushButton* about = button("buttonAbout");
    QVERIFY(about != nullptr);
    // Below Close, inside the window; out of the Tab order (see layout).
    QVERIFY(about->geometry().top() > button("buttonClose")->geometry().bottom());
    QVERIFY(form->rect().contains(about->geometry()));
    if (key) {
        form->activateWindow();
        // Qt delivers shortcuts only in the active window, so Alt+A sent earlier could be lost.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_A, Qt::AltModifier);
    } else {
        QTest::mouseClick(about, Qt::LeftButton);
    }
    // A shortcut presses the button visibly, the click a moment later.
    QTRY_COMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].kind, MessageKind::Information);
    // CMake's project version, as polychoric-cli --version prints it.
    QVERIFY(QRegularExpression(R"(^\d+\.\d+\.\d+$)").match(POLYCHORIC_VERSION).hasMatch());
    // The literals join into one prefix that includes the line end. This makes the version match
    // whole: with 1.2.3 expected, a box that says 1.2.30 fails at the newline.
    QVERIFY2(messages[0].text.startsWith("polychoric " POLYCHORIC_VERSION "\n"), qPrintable(messages[0].text));
    QVERIFY(form->isVisible());
    QVERIFY(button("buttonGo")->isEnabled());
    QVERIFY(opens.empty());
    QCOMPARE(files(), QStringList());
}

void MyFormTest::cancelledDialogLeavesGoEnabled_data()
{
    QTest::addColumn<bool>("dataChosen");
    QTest::newRow("open dialog cancelled") << false;
    QTest::newRow("save dialog cancelled") << true;
}

// Both rows run one loop. With the open dialog cancelled the save dialog must not come up at all;
// with a data file chosen it comes up once a press and is cancelled because save_answers stays
// empty.
void MyFormTest::cancelledDialogLeavesGoEnabled()
{
    QFETCH(bool, dataChosen);
    const QString data = dir->filePath("data.txt");
    write_bytes(data, small_data());

    // The second press shows that a cancelled one leaves nothing behind: Go works again and asks
    // for the data file again, so after two presses opens holds 2 requests, not 1.
    for (int press = 1; press <= 2; ++press) {
        if (dataChosen) {
            // Filled again at each press, since the recorder takes the answer out of the list.
            open_answers = {data};
        }
        QTest::mouseClick(button("buttonGo"), Qt::LeftButton);
        QCOMPARE(opens.size(), std::size_t(press));
        const FileDialogRequest& open = opens.back();
        QCOMPARE(open.title, QString("入力データファイル名？"));
        QCOMPARE(open.filters, QStringList{"Text File (*.txt)"});
        QCOMPARE(open.fileName, QString());
        QVERIFY(!open.save);
        QCOMPARE(saves.size(), std::size_t(dataChosen ? press : 0));
        if (dataChosen) {
            const FileDialogRequest& save = saves.back();
            QCOMPARE(save.title, QString("出力ファイル名"));
            QCOMPARE(save.filters, QStringList{"TextFile (*.txt)"});
            QCOMPARE(save.fileName, QString());
            QVERIFY(save.save);
            // The report's dialog opens in the data file's folder.
            QCOMPARE(save.folder, dir->path());
        }
        QVERIFY(button("buttonGo")->isEnabled());
        QVERIFY(form->isVisible());
        QCOMPARE(form->last_status(), frontend::RunStatus::Idle);
    }
    QVERIFY(messages.empty());
    QCOMPARE(files(), QStringList{"data.txt"});
}

// Statuses travel as int, so the enum needs no registration as a Qt meta type. The expected
// message is a fragment, as the full texts contain the temporary folder's path.
void MyFormTest::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("report");  // relative to the folder; "=" the data file itself
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stays");  // the window stays open with Go enabled
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("keepsData");  // only the report was refused

    // The second line has x where a number belongs, which is why the message must point to
    // "data.txt:2:".
    const QByteArray broken = "/\r\n3 x\r\n/\r\nNo A B\r\n/\r\n1 1 2\r\n/\r\n";
    // Well formed, but the observation "2 3 1" has code 3 where the head of the file allows 2.
    // Such a file is not refused as unusable: the run starts, writes the error into the report and
    // ends, and the window closes.
    const QByteArray bad_codes = "/\r\n2 2\r\n/\r\nNo A B\r\n/\r\n1 1 2\r\n2 3 1\r\n3 2 2\r\n/\r\n";
    QTest::newRow("unusable data file") << broken << "report.txt" << int(frontend::RunStatus::Unusable) << true
                                        << "data.txt:2:" << false;
    QTest::newRow("report over the data file")
        << small_data() << "=" << int(frontend::RunStatus::Unusable) << true << "overwrite the data file" << true;
    QTest::newRow("report in a missing folder")
        << small_data() << "no/such/report.txt" << int(frontend::RunStatus::Unusable) << true << "no/such" << true;
    QTest::newRow("report under a file, not a folder")
        << small_data() << "data.txt/report.txt" << int(frontend::RunStatus::Unusable) << true << "data.txt/report.txt" << true;
    QTest::newRow("codes out of range") << bad_codes << "report.txt" << int(frontend::RunStatus::DataErrors) << false
                                        << "Input Data Error\n" << false;
}

void MyFormTest::refusedFiles()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, report);
    QFETCH(int, status);
    QFETCH(bool, stays);
    QFETCH(QString, message);
    QFETCH(bool, keepsData);

    const QString data_path = dir->filePath("data.txt");
    write_bytes(data_path, data);
    open_answers = {data_path};
    // "=" stands for the data file's own path, which is known only now that the temporary folder
    // exists.
    save_answers = {report == "=" ? data_path : dir->filePath(report)};
    QTest::mouseClick(button("buttonGo"), Qt::LeftButton);

    QCOMPARE(int(form->last_status()), status);
    QCOMPARE(form->isVisible(), stays);
    QCOMPARE(button("buttonGo")->isEnabled(), stays);
    QCOMPARE(messages.size(), std::size_t(1));
    QVERIFY2(messages[0].text.contains(message), qPrintable(messages[0].text));
    if (status == int(frontend::RunStatus::DataErrors)) {
        QCOMPARE(messages[0].kind, MessageKind::Information);
        QCOMPARE(messages[0].text, "Input Data Error\n" + dir->filePath("report.txt") + " was saved.");
        QVERIFY(read_bytes(dir->filePath("report.txt")).contains("Data error.1\r\n"));
    } else {
        QCOMPARE(messages[0].kind, MessageKind::Error);
        // A refused run must leave the data byte for byte as it was, above all when the report was
        // aimed at the data file. The next check adds that no half-made report stays in the
        // folder.
        QCOMPARE(read_bytes(data_path), data);
        QCOMPARE(files(), QStringList{"data.txt"});
    }
    QCOMPARE(messages[0].text.contains(QDir::toNativeSeparators(data_path) + " is kept."), keepsData);
    if (stays) {
        // Go asks again: for the report alone when only the report was
        // refused, in the data file's folder; for both files otherwise.
        QTest::mouseClick(button("buttonGo"), Qt::LeftButton);  // this time the user cancels
        // Counts over both presses. If only the report was refused, the data file is remembered: 1
        // open and 2 save dialogs. If the data file was refused, the save dialog never came up: 2
        // open dialogs and 0 save dialogs.
        QCOMPARE(opens.size(), std::size_t(keepsData ? 1 : 2));
        QCOMPARE(saves.size(), std::size_t(keepsData ? 2 : 0));
        if (keepsData) {
            QCOMPARE(saves.back().folder, dir->path());
        }
        QVERIFY(form->isVisible());
        // A cancelled report dialog lets the data file go: the next Go
        // starts again from the data file.
        QTest::mouseClick(button("buttonGo"), Qt::LeftButton);
        // One more open dialog than before in either case, 2 or 3. Had the form still held the
        // data file after the cancelled save dialog, the first count would have stayed at 1.
        QCOMPARE(opens.size(), std::size_t(keepsData ? 2 : 3));
        QVERIFY(button("buttonGo")->isEnabled());
    }
}

// The whole way a user takes after a report in a missing folder: Go asks
// only for the report, and the run goes on with the data file accepted
// before, to the end.
void MyFormTest::refusedReportKeepsTheDataFile()
{
    // Short chains on one thread: this test is about which files are asked for, not about the
    // estimates.
    form->settings.run.adaptive_iterations = 300;
    form->settings.run.iterations = 600;
    form->settings.run.max_adaptive_trials = 2;
    form->settings.run.threads = 1;
    const QString data = dir->filePath("data.txt");
    write_bytes(data, small_data());
    open_answers = {data};
    // One answer for each press of Go: the first is refused for its missing folder, the second is
    // accepted.
    save_answers = {dir->filePath("missing/report.txt"), dir->filePath("report.txt")};
    QTest::mouseClick(button("buttonGo"), Qt::LeftButton);
    QCOMPARE(form->last_status(), frontend::RunStatus::Unusable);

    // The posterior window is modal and keeps the click on Go from returning, so the watcher must
    // exist before that click. Waiting for loaded() lets the window finish its contents before it
    // is closed.
    Watcher watch([&]() {
        if (auto* w = qobject_cast<Distri_r*>(QApplication::activeModalWidget()); w != nullptr && w->loaded()) {
            w->close();
        }
    });
    QTest::mouseClick(button("buttonGo"), Qt::LeftButton);
    QCOMPARE(form->last_status(), frontend::RunStatus::Completed);
    // Two presses but a single open dialog: the second run used the data file accepted at the
    // first.
    QCOMPARE(opens.size(), std::size_t(1));
    QCOMPARE(saves.size(), std::size_t(2));
    QVERIFY(!form->isVisible());
    const QByteArray report = read_bytes(dir->filePath("report.txt"));
    QVERIFY(report.contains(QFile::encodeName(data)));
    QVERIFY(report.contains("GraphRho was called with kw = 0.005"));
    QTRY_VERIFY(visible_progress_windows().empty());
}

// The settings are left at their defaults here, unlike in the shorter tests, because the
// command-line program is started without options for them and the two reports must agree.
void MyFormTest::wholeRunMatchesTheCommandLine()
{
    const QString data = dir->filePath("data.txt");
    write_bytes(data, small_data());
    open_answers = {data};
    save_answers = {dir->filePath("gui-report")};  // ".txt" added as the filter says

    std::set<QString> prefixes;
    bool overlapping = false;
    bool go_enabled_during_run = false;
    std::size_t most_at_once = 0;
    // A QPointer turns null when the window is destroyed, so the check after the run can tell
    // destruction from mere closing.
    QPointer<Distri_r> posterior;
    bool maximised = false;
    QString chains_text;
    QString picture_folder;
    Watcher watch([&]() {
        const std::vector<DispMessage*> shown = visible_progress_windows();
        most_at_once = std::max(most_at_once, shown.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // Keeps the label up to its first colon, so the changing progress after it does not
            // add new entries. The set ends with one entry for each stage or chain seen.
            prefixes.insert(shown[i]->text().section(':', 0, 0));
            // Starting at i + 1 compares each pair once: four windows give 6 pairs, and each
            // window is also held against the main window. The flag stays true after a single
            // overlapping tick.
            for (std::size_t j = i + 1; j < shown.size(); ++j) {
                overlapping = overlapping || shown[i]->frameGeometry().intersects(shown[j]->frameGeometry());
            }
            overlapping = overlapping || shown[i]->frameGeometry().intersects(form->frameGeometry());
        }
        // Looked at only while a progress window is up, since Go is rightly enabled before the run
        // begins.
        go_enabled_during_run = go_enabled_during_run || (!shown.empty() && button("buttonGo")->isEnabled());
        if (auto* w = qobject_cast<Distri_r*>(QApplication::activeModalWidget()); w != nullptr && w->loaded()) {
            // Everything wanted from the posterior window is copied out before the click on Close,
            // as the window no longer exists when the checks run.
            posterior = w;
            maximised = w->isMaximized();
            chains_text = w->chains_text();
            picture_folder = w->data_folder;
            QTest::mouseClick(w->findChild<QPushButton*>("buttonClose"), Qt::LeftButton);
        }
    });
    QTest::mouseClick(button("buttonGo"), Qt::LeftButton);

    QCOMPARE(form->last_status(), frontend::RunStatus::Completed);
    QVERIFY(!form->isVisible());
    QVERIFY(!button("buttonGo")->isEnabled());
    QVERIFY(!go_enabled_during_run);
    QVERIFY(maximised);
    QVERIFY(posterior.isNull());  // destroyed once closed
    // The chains' line speaks for all five parameters, each named.
    QVERIFY2(QRegularExpression(R"(^R-hat \d\.\d{3}\n\((rho|Cx\[[01]\]|Cy\[[01]\])\)\nESS \d+\n\((rho|Cx\[[01]\]|Cy\[[01]\])\)$)")
                 .match(chains_text)
                 .hasMatch(),
             qPrintable(chains_text));
    // The picture's save dialog starts where the data file is.
    QCOMPARE(picture_folder, dir->path());
    const QString report = dir->filePath("gui-report.txt");
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].kind, MessageKind::Information);
    QCOMPARE(messages[0].text, report + " was saved.");

    QVERIFY(prefixes.count("Adaptive stage...chk_adap = -1") == 1);
    for (const char* chain : {"Main MCMC-0", "Main MCMC-1", "Main MCMC-2", "Main MCMC-3"}) {
        QVERIFY2(prefixes.count(chain) == 1, chain);
    }
    // The check on overlapping means little unless windows were on screen together: with one at a
    // time no pair would ever be compared.
    QVERIFY(most_at_once >= 2);
    QVERIFY(!overlapping);
    QTRY_VERIFY(visible_progress_windows().empty());

    QProcess cli;
    cli.setWorkingDirectory(dir->path());
    // Gets the same absolute data path and a different report name, so the second run does not
    // write over the first report.
    cli.start(POLYCHORIC_CLI, {data, "-o", dir->filePath("cli-report.txt"), "--quiet"});
    QVERIFY(cli.waitForFinished(-1));
    QCOMPARE(cli.exitCode(), 0);
    const QByteArray gui_bytes = read_bytes(report);
    QVERIFY(gui_bytes.contains("GraphRho was called with kw = 0.005\r\n"));
    // The first line is left out of the comparison; from the second line on the two programs must
    // agree to the byte.
    QCOMPARE(after_first_line(gui_bytes), after_first_line(read_bytes(dir->filePath("cli-report.txt"))));
}

void MyFormTest::nearDiagonalTableReachesThePosteriorWindow_data()
{
    QTest::addColumn<bool>("mirrored");
    QTest::newRow("diagonal") << false;
    QTest::newRow("mirrored") << true;
}

// 90 on the diagonal of a 5x5 table, 5 beside it: the normality test after
// the chains used to throw, and the window said only "The analysis failed".
// Now the posterior window opens with its ML line and the report is saved.
void MyFormTest::nearDiagonalTableReachesThePosteriorWindow()
{
    QFETCH(bool, mirrored);
    const QString data = dir->filePath("diagonal.txt");
    const auto table = test_files::near_diagonal_table(mirrored);
    write_bytes(data, QByteArray::fromStdString(test_files::table_file_text(table, "X", "Y")));
    open_answers = {data};
    save_answers = {dir->filePath("report.txt")};
    // This method and the short chains are chosen for speed; what is checked is that the run gets
    // past the chains to the window and the report.
    form->settings.run.cells = api::CellMethod::ClosedForm;
    form->settings.run.adaptive_iterations = 200;
    form->settings.run.iterations = 200;
    form->settings.run.max_adaptive_trials = 3;

    QString ml_line;
    Watcher watch([&]() {
        if (auto* w = qobject_cast<Distri_r*>(QApplication::activeModalWidget()); w != nullptr && w->loaded()) {
            // Read before the click, since closing the window ends its life.
            ml_line = w->findChild<QLabel*>("labelML")->text();
            QTest::mouseClick(w->findChild<QPushButton*>("buttonClose"), Qt::LeftButton);
        }
    });
    QTest::mouseClick(button("buttonGo"), Qt::LeftButton);

    QCOMPARE(form->last_status(), frontend::RunStatus::Completed);
    // Mirroring the table turns the association round, so the same size is expected with the
    // opposite sign. A prefix is enough: 0.991 and 0.998 both pass.
    QVERIFY2(ml_line.startsWith(mirrored ? "ML rho = -0.99" : "ML rho = 0.99"), qPrintable(ml_line));
    QVERIFY2(!ml_line.contains("normality"), qPrintable(ml_line));  // the test is whole
    // Warnings are let through, because such short adaptive trials may not settle; an error box
    // means the analysis failed.
    for (const Message& m : messages) {
        QVERIFY2(m.kind != MessageKind::Error, qPrintable(m.text));
    }
    QCOMPARE(messages.back().text, dir->filePath("report.txt") + " was saved.");
    QVERIFY(read_bytes(dir->filePath("report.txt")).contains("Rho_MAP = "));
}

// Each row sets when Close is pressed, by which way, and what is answered. Status and last line
// then follow: only a yes given while the chains still run stops the run.
void MyFormTest::closeDuringARun_data()
{
    QTest::addColumn<QString>("stage");  // the progress label at which Close is pressed
    QTest::addColumn<bool>("titleBar");   // closed by the title bar rather than the button
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("answerLate");  // the chains finish while the question is open
    QTest::addColumn<QString>("lastLine");  // of the report

    QTest::newRow("adaptive stage, stopped") << "Adaptive stage" << false << true << int(frontend::RunStatus::Cancelled)
                                             << false << "The run was stopped by the user during the adaptive stage.";
    QTest::newRow("main run, stopped by the title bar") << "Main MCMC-" << true << true << int(frontend::RunStatus::Cancelled)
                                                        << false << "The run was stopped by the user during the main run.";
    QTest::newRow("main run, not stopped") << "Main MCMC-" << false << false << int(frontend::RunStatus::Completed) << false
                                           << "Rho_MAP = ";
    QTest::newRow("main run, the chains finish while the question is open")
        << "Main MCMC-" << false << true << int(frontend::RunStatus::Completed) << true << "Rho_MAP = ";
}

void MyFormTest::closeDuringARun()
{
    QFETCH(QString, stage);
    QFETCH(bool, titleBar);
    QFETCH(bool, yes);
    QFETCH(int, status);
    QFETCH(bool, answerLate);
    QFETCH(QString, lastLine);
    const bool stopped = status == int(frontend::RunStatus::Cancelled);
    // A user who leaves the question open: it must close itself once the
    // chains are done, rather than go on saying that a run is going on.
    bool withdrawn = false;
    bool finished_when_withdrawn = false;
    if (answerLate) {
        // Replaces the recorder from make_form. It captures this function's locals by reference,
        // which holds because the question is asked and answered inside the click on Go below.
        form->confirm = [&](QWidget*, const QString& text, QuestionHandle& handle) {
            questions.push_back(text);
            // The form calls this to take its question back. Noting chains_finished() at that very
            // moment shows that the question went because the chains were done and not for some
            // other cause.
            handle.close = [&]() {
                withdrawn = true;
                finished_when_withdrawn = form->chains_finished();
            };
            QElapsedTimer clock;
            clock.start();
            // The limit of 60 seconds turns a question that is never withdrawn into a failed check
            // instead of a test that hangs. qWait serves events meanwhile, so the run can go on
            // and the withdrawal can arrive.
            while (!withdrawn && clock.elapsed() < 60000) {
                QTest::qWait(20);
            }
            // A closed question answers no, whatever the user was about to say.
            return withdrawn ? false : answer_yes;
        };
    }

    // Short chains on one thread each: the point here is when the run stops,
    // not what it finds.
    form->settings.run.adaptive_iterations = 300;
    form->settings.run.iterations = 600;
    form->settings.run.max_adaptive_trials = 2;
    form->settings.run.threads = 1;
    answer_yes = yes;
    const QString data = dir->filePath("data.txt");
    write_bytes(data, small_data());
    open_answers = {data};
    save_answers = {dir->filePath("report.txt")};

    bool pressed = false;
    Watcher watch([&]() {
        if (!pressed) {
            for (DispMessage* d : visible_progress_windows()) {
                // "Main MCMC-" fits the window of any chain, so whichever is found first will do.
                // The slash is awaited so that Close comes only once the label shows progress.
                if (d->text().startsWith(stage) && d->text().contains('/')) {
                    // Set before Close is pressed: the late question serves events, so the watcher
                    // ticks again while the press is still going on and would otherwise ask a
                    // second time.
                    pressed = true;
                    if (titleBar) {
                        form->close();
                    } else {
                        QTest::mouseClick(button("buttonClose"), Qt::LeftButton);
                    }
                    QVERIFY(form->isVisible());  // asked, not closed
                    break;
                }
            }
        }
        // A run that completes ends in the posterior window, which would hold the click on Go for
        // ever if nobody closed it.
        if (auto* w = qobject_cast<Distri_r*>(QApplication::activeModalWidget()); w != nullptr && w->loaded()) {
            w->close();
        }
    });
    QTest::mouseClick(button("buttonGo"), Qt::LeftButton);

    QVERIFY(pressed);
    QCOMPARE(questions.size(), std::size_t(1));
    QVERIFY(questions[0].contains("Stop"));
    // In the other rows the recorder answers at once, so both flags must still be false; in the
    // late row both must be true.
    QCOMPARE(withdrawn, answerLate);
    QCOMPARE(finished_when_withdrawn, answerLate);
    QCOMPARE(int(form->last_status()), status);
    QVERIFY(!form->isVisible());
    const QByteArray report = read_bytes(dir->filePath("report.txt"));
    QVERIFY(report.contains("Correlation coefficient = "));
    // The posterior graph and the interval belong to a completed run only, while the correlation
    // coefficient checked above is in the report either way.
    QCOMPARE(report.contains("GraphRho was called"), !stopped);
    QCOMPARE(report.contains("95% CI = ["), !stopped);
    QCOMPARE(report.contains("stopped by the user"), stopped);
    const QList<QByteArray> lines = report.split('\n');
    QVERIFY(lines.size() >= 2);
    // The report ends with a line break, so split leaves an empty last piece and the last real
    // line is the one before it: "a\r\nb\r\n" gives "a\r", "b\r" and "", and index 3 - 2 = 1 is
    // "b\r". Comparing only the start ignores the "\r" and the number after "Rho_MAP = ".
    QVERIFY2(lines[lines.size() - 2].startsWith(lastLine.toUtf8()), lines[lines.size() - 2].constData());
    // Short adaptive trials may end with a warning that the scales did not
    // settle; the run's last word is what counts here.
    std::vector<Message> notices;
    for (const Message& m : messages) {
        if (m.kind != MessageKind::Warning) {
            notices.push_back(m);
        }
    }
    QCOMPARE(notices.size(), std::size_t(1));
    QCOMPARE(notices[0].kind, MessageKind::Information);
    QCOMPARE(notices[0].text.contains("stopped"), stopped);
    QCOMPARE(notices[0].text.contains(dir->filePath("report.txt")), true);
    QTRY_VERIFY(visible_progress_windows().empty());
}

// The program's own question box closes, answering no, when its asker
// takes the question back.
void MyFormTest::stopQuestionCloses()
{
    QuestionHandle handle;
    QString shown;
    // qt_confirm does not return while its box is open, so the withdrawal is queued beforehand and
    // runs inside the box's own event loop.
    QTimer::singleShot(0, [&]() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box != nullptr) {
            shown = box->text();
        }
        QVERIFY(handle.close != nullptr);
        handle.close();
    });
    QCOMPARE(qt_confirm(form.get(), "Stop it?", handle), false);
    QCOMPARE(shown, QString("Stop it?"));
    // The handle is emptied when the question ends, so an asker that withdraws late finds nothing
    // to call rather than a box that is gone.
    QVERIFY(handle.close == nullptr);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// Supplies main with a QApplication and runs the private slots in turn. The class is declared in a
// .cpp file, so its moc output has to be included below for the slots to be found.
QTEST_MAIN(MyFormTest)
#include "my_form_test.moc"
