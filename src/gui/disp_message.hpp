// The progress window of a running chain, and where the four of them go.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <string>

#include "mcmc/progress.hpp"

class QLabel;
class QShowEvent;

namespace polychoric::gui {

// One label in a large font showing a chain's label and its progress. Lives on
// the GUI thread and is told of the run there: the run's events reach it from
// the main window's event loop, which serves the user meanwhile, so a display
// itself never serves events (it would bring that loop back into itself).
//
// show() and close() are the ProgressDisplay's; they show and close the window.
class DispMessage : public QWidget, public MyMCMC::ProgressDisplay {
    Q_OBJECT

public:
    DispMessage();
    ~DispMessage() override;

    void show() override;
    // The prefix of every text shown: str followed by ": ".
    void SetMsg(const std::string& str) override;
    // Replaces the label's text with the prefix followed by s.
    void ShowMessage(const std::string& s) override;
    void close() override;

    QString text() const;
    QLabel* label() const { return label1; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The first showing clears the prefix, so a prefix set before it is lost:
    // callers show the window first, then set the prefix.
    void DispMessage_Load();

    QLabel* label1 = nullptr;
    QString msg;
    bool loaded_ = false;
};

// The outer size of a progress window, its title bar and border included.
// Before a window is first shown the window system has not told its border,
// so this allows a generous one.
QSize progress_frame_size(const DispMessage& window);

// Top-left corner (of the frame) of the progress window in slot 0..3, the
// adaptive stage using slot 0: a column of four beside the main window
// (`avoid`) where the screen has room, else a two-by-two block, else a
// cascade. No window of the four covers another, nor the main window's Close
// button when there is room for that.
QPoint progress_window_position(int slot, QSize frame, const QRect& available, const QRect& avoid);

}  // namespace polychoric::gui
