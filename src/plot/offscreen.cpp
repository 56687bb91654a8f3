/*
 * The message handler goes in before the application is built and comes out only after it is
 * destroyed, so that messages from its start and its end pass through the filter.
 */
#include "plot/offscreen.hpp"

#include <QString>

namespace polychoric::plot {

namespace {

QtMessageHandler qt_default_handler = nullptr;

void quiet_qt_messages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("XDG_RUNTIME_DIR"))) {
        return;
    }
    qt_default_handler(type, context, text);
}

// Writable and static: QGuiApplication takes char** and needs the strings for its whole life.
char platform_flag[] = "-platform";
char platform_name[] = "offscreen";

}  // namespace

OffscreenApp::OffscreenApp(const char* program)
    : argv_{const_cast<char*>(program), platform_flag, platform_name, nullptr}
{
    qt_default_handler = qInstallMessageHandler(quiet_qt_messages);
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
}

OffscreenApp::~OffscreenApp()
{
    app_.reset();
    qInstallMessageHandler(qt_default_handler);
}

}  // namespace polychoric::plot
