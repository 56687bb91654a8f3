// The progress window: its texts, its look, that it serves no events, and
// where the four of them go.
#include "gui/disp_message.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "plot/fonts.hpp"

using polychoric::gui::DispMessage;
using polychoric::gui::progress_window_position;

class DispMessageTest : public QObject {
    Q_OBJECT

private slots:
    void windowAndLabel();
    void texts_data();
    void texts();
    void showMessageServesNoEvents();
    void placement_data();
    void placement();
};

void DispMessageTest::windowAndLabel()
{
    DispMessage w;
    w.show();
    QCOMPARE(w.windowTitle(), QString("DispMessage"));
    QCOMPARE(w.objectName(), QString("DispMessage"));
    QCOMPARE(w.size(), QSize(438, 135));
    QCOMPARE(w.label()->objectName(), QString("label1"));
    QCOMPARE(w.label()->pos(), QPoint(38, 51));
    QCOMPARE(w.text(), QString("label1"));
    QCOMPARE(w.label()->font().pointSize(), 12);
    // The face actually used, not just the one asked for.
    const QString family = QFontInfo(w.label()->font()).family();
    // The expected family depends on the machine: where the preferred font is not installed, the
    // label has to agree with the fallback that the plot code picks.
    if (QFontDatabase::families().contains("IPAPGothic")) {
        QCOMPARE(family, QString("IPAPGothic"));
    } else {
        QCOMPARE(family, polychoric::plot::gothic_family(polychoric::plot::GothicFace::Proportional));
    }
}

// Each step is "show", "msg:<prefix>" (SetMsg) or "text:<s>" (ShowMessage).
void DispMessageTest::texts_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");

    QTest::newRow("chain label then start") << QStringList{"show", "msg:Main MCMC-1", "text:do_mcmc started."}
                                            << "Main MCMC-1: do_mcmc started.";
    QTest::newRow("progress replaces the text, two lines")
        << QStringList{"show", "msg:Main MCMC-1", "text:do_mcmc started.", "text:\n100/3000"}
        << "Main MCMC-1: \n100/3000";
    QTest::newRow("no prefix yet") << QStringList{"show", "text:do_mcmc started."} << "do_mcmc started.";
    // The prefix counts from the first show onwards, so callers have to show the window before
    // SetMsg. The ": " separator belongs to the prefix and disappears with it, leaving the bare
    // "\n0/1000".
    QTest::newRow("prefix set before the first showing is lost")
        << QStringList{"msg:early", "show", "text:\n0/1000"} << "\n0/1000";
    QTest::newRow("a later showing keeps the prefix")
        << QStringList{"show", "msg:Adaptive stage...chk_adap = -1", "text:a", "show", "text:b"}
        << "Adaptive stage...chk_adap = -1: b";
    QTest::newRow("a new prefix replaces the old")
        << QStringList{"show", "msg:one", "msg:two", "text:t"} << "two: t";
}

void DispMessageTest::texts()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);

    DispMessage w;
    // The tags are cut off by length, 4 characters for "msg:" and 5 for "text:", so "msg:one"
    // passes "one" to SetMsg. A step with an unknown tag would be taken for a text.
    for (const QString& step : steps) {
        if (step == "show") {
            w.show();
        } else if (step.startsWith("msg:")) {
            w.SetMsg(step.mid(4).toStdString());
        } else {
            w.ShowMessage(step.mid(5).toStdString());
        }
    }
    QCOMPARE(w.text(), expected);

    // The label has grown to its text, line for line.
    const QFontMetrics fm(w.label()->font());
    const QStringList lines = expected.split('\n');
    int widest = 0;
    for (const QString& line : lines) {
        // Trimming drops the space that follows the prefix's colon when the message starts with a
        // line break; the label's width need not allow for it.
        widest = std::max(widest, fm.horizontalAdvance(line.trimmed()));
    }
    QVERIFY2(w.label()->width() >= widest, qPrintable(QString::number(w.label()->width())));
    QVERIFY(w.label()->height() >= lines.size() * fm.height());
    // The two height checks pin the number of lines: a two-line text needs at least two font
    // heights and has to stay below three, so a label left too tall fails as well.
    QVERIFY(w.label()->height() < (lines.size() + 1) * fm.height());
}

// The main window's event loop calls the displays while it delivers the run's
// events: a display that served events itself would bring that loop back in,
// and a stop question opened there would hold every later event (the chains'
// end among them) until it was answered.
void DispMessageTest::showMessageServesNoEvents()
{
    DispMessage w;
    w.show();
    bool served = false;
    QMetaObject::invokeMethod(&w, [&served]() { served = true; }, Qt::QueuedConnection);
    w.ShowMessage("\n0/1000");
    QVERIFY(!served);
    QCOMPARE(w.text(), QString("\n0/1000"));
    QCoreApplication::processEvents();
    QVERIFY(served);
}

void DispMessageTest::placement_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("mainWindow");
    QTest::addColumn<bool>("apart");       // no progress window covers another
    QTest::addColumn<bool>("mainVisible");  // nor the main window

    // A window 454 wide fits on both sides of this main window: 499 pixels are free on the left
    // and 1280 - 783 = 497 on the right. Two rows of 175 then give four places.
    QTest::newRow("1280x800, main window centred") << QRect(0, 0, 1280, 800) << QRect(499, 273, 284, 257) << true << true;
    QTest::newRow("1920x1080 with a panel") << QRect(0, 32, 1920, 1048) << QRect(818, 411, 284, 257) << true << true;
    QTest::newRow("main window at the left edge") << QRect(0, 0, 1280, 800) << QRect(0, 100, 284, 257) << true << true;
    QTest::newRow("second screen") << QRect(1280, 0, 1280, 1024) << QRect(1779, 383, 284, 257) << true << true;
    QTest::newRow("1024x768, no room beside") << QRect(0, 0, 1024, 768) << QRect(370, 255, 284, 257) << true << false;
    QTest::newRow("main window near the top") << QRect(0, 0, 1024, 768) << QRect(370, 10, 284, 257) << true << true;
    // Two windows side by side need 908 pixels of 800, and at most three rows of 175 fit in 600,
    // so four cannot stand apart.
    QTest::newRow("800x600, a cascade") << QRect(0, 0, 800, 600) << QRect(258, 171, 284, 257) << false << false;
}

void DispMessageTest::placement()
{
    QFETCH(QRect, available);
    QFETCH(QRect, mainWindow);
    QFETCH(bool, apart);
    QFETCH(bool, mainVisible);

    const QSize frame(454, 175);
    std::vector<QRect> windows;
    bool covers_main = false;
    for (int slot = 0; slot < 4; ++slot) {
        windows.emplace_back(progress_window_position(slot, frame, available, mainWindow), frame);
        QVERIFY2(available.contains(windows.back()), qPrintable(QString("slot %1").arg(slot)));
        covers_main = covers_main || windows.back().intersects(mainWindow);
    }
    QCOMPARE(covers_main, !mainVisible);
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            // With apart false this demands that each pair overlaps, not merely one of them.
            QCOMPARE(windows[i].intersects(windows[j]), !apart);
            // Even in a cascade every title bar shows.
            QVERIFY(windows[i].topLeft() != windows[j].topLeft());
        }
    }
}

QTEST_MAIN(DispMessageTest)
#include "disp_message_test.moc"
