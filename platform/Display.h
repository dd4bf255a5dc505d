// Opening the display a program's windows go on.
#pragma once

#include <QByteArray>

#include <memory>

class QApplication;

namespace platform {

/** Whether a QT_QPA_PLATFORM value names a platform without a screen ("offscreen", "minimal") first. */
bool platformIsHeadless(const QByteArray &qpa);

/**
 * The application on the display the environment names, or null when that display does not answer (a
 * DISPLAY left from a session that has ended, X forwarding that does not work), where Qt itself would
 * abort the program with advice to reinstall it. Qt's complaints while it tries are dropped: the caller
 * says what is wrong in its own words. A headless platform asked for in QT_QPA_PLATFORM, or a platform
 * named with -platform, is used as asked. The environment is left as it was, for the programs started
 * from this one.
 */
std::unique_ptr<QApplication> openDisplay(int &argc, char **argv);

/** The display the environment names, for a message: "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", or both. */
QByteArray displayNamed();

} // namespace platform
