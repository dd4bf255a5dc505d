#include "Display.h"

#include <QApplication>
#include <QByteArrayList>

namespace platform {

namespace {

// Drops Qt's complaints while it looks for a display that may not answer.
void quietMessages(QtMsgType, const QMessageLogContext &, const QString &) { }

const char kPlatformVariable[] = "QT_QPA_PLATFORM";

// Qt takes its options with one dash or two.
bool platformOptionGiven(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

} // namespace

bool platformIsHeadless(const QByteArray &qpa)
{
    const QByteArray first = qpa.split(';').constFirst().split(':').constFirst();
    return first == "offscreen" || first == "minimal" || first == "minimalegl";
}

std::unique_ptr<QApplication> openDisplay(int &argc, char **argv)
{
    // Qt aborts when none of the platforms it is told to try starts; the headless one, tried last, always
    // starts, and then means that the display named did not answer.
    const bool wasSet = qEnvironmentVariableIsSet(kPlatformVariable);
    const QByteArray asked = qgetenv(kPlatformVariable);
    const bool fallBack = !platformIsHeadless(asked) && !platformOptionGiven(argc, argv);
    if (fallBack) {
        QByteArray platforms = asked;
        if (platforms.isEmpty())
            platforms = QByteArray(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "" : "wayland;")
                + (qEnvironmentVariableIsEmpty("DISPLAY") ? "" : "xcb;");
        else
            platforms += ';';
        qputenv(kPlatformVariable, platforms + "offscreen");
    }
    const QtMessageHandler previous = qInstallMessageHandler(quietMessages);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    if (wasSet)
        qputenv(kPlatformVariable, asked);
    else
        qunsetenv(kPlatformVariable);
    if (fallBack && QGuiApplication::platformName() == QLatin1String("offscreen"))
        return nullptr;
    return app;
}

QByteArray displayNamed()
{
    QByteArrayList named;
    for (const char *variable : { "DISPLAY", "WAYLAND_DISPLAY" }) {
        if (!qEnvironmentVariableIsEmpty(variable))
            named << QByteArray(variable) + '=' + qgetenv(variable);
    }
    if (named.isEmpty())
        named << QByteArray(kPlatformVariable) + '=' + qgetenv(kPlatformVariable);
    return named.join(", ");
}

} // namespace platform
