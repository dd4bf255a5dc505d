// Kestrola: load the main window, show it, and wait for events until the program ends.
#include "app/frmKestrola.h"
#include "Pictures.h"
#include "platform/Display.h"
#include "platform/Look.h"

#include <QApplication>

#include <cstdio>
#include <memory>

namespace {

// Without a display Qt would abort with a terse message; say plainly what is missing.
bool haveDisplay(int argc, char **argv)
{
    // A display counts as present if any of these three variables is set, or if a -platform option
    // appears on the command line.
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (!haveDisplay(argc, argv)) {
        std::fprintf(stderr, "kestrola: no display to show its window on (neither DISPLAY nor WAYLAND_DISPLAY "
                             "is set).\nStart it from a desktop session, or under a virtual display: "
                             "xvfb-run kestrola\n");
        return 1;
    }
    // Read before the QApplication is made, because QApplication removes the Qt options it
    // recognises from argv.
    const bool styleAsked = platform::styleRequested(argc, argv);
    const std::unique_ptr<QApplication> app = platform::openDisplay(argc, argv);
    // A null application means the display named by the environment could not be reached.
    if (!app) {
        std::fprintf(stderr, "kestrola: cannot reach the display (%s); the session it belongs to may have ended. "
                             "Start it from a desktop session, or under a virtual display: xvfb-run kestrola\n",
            platform::displayNamed().constData());
        return 1;
    }
    QApplication::setApplicationName(QStringLiteral("Kestrola"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.kestrola.Kestrola"));
    QApplication::setWindowIcon(pictures::applicationIcon());
    // Closing the last window does not end exec(), so the program ends only when something quits
    // the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::applyClassicLook(*app, styleAsked);

    platform::form<frmKestrola>().Show();
    const int status = app->exec();
    // After the loop ends, every loaded form is unloaded before main returns.
    platform::unloadAll();
    return status;
}
