// The Qt application a command-line program paints with: the "offscreen"
// platform whatever QT_QPA_PLATFORM says, so that pictures are made without
// a display.
//
// Qt's offscreen platform asks for a runtime directory it never uses here;
// without XDG_RUNTIME_DIR (a cron job, a container) it says so on stderr,
// which would read as a fault of the run. That one message is dropped; every
// other goes on as Qt would print it.
#pragma once

#include <QGuiApplication>
#include <memory>

namespace polychoric::plot {

class OffscreenApp {
public:
    explicit OffscreenApp(const char* program);
    ~OffscreenApp();
    OffscreenApp(const OffscreenApp&) = delete;
    OffscreenApp& operator=(const OffscreenApp&) = delete;

private:
    int argc_ = 3;
    char* argv_[4];
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace polychoric::plot
