// End to end: the real kestrola (and pkunzip.exe) under a virtual X display, driven like a user would.
#include "ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

/** A little of the X protocol: finding windows by title, their place, and the close box. */
class XDisplay
{
public:
    XDisplay()
        : m_dpy(XOpenDisplay(nullptr))
    {
        // Windows come and go while the tree is walked: a window gone by the time it is asked about is
        // simply not the one looked for, where Xlib's own handler would end the test program.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    }
    ~XDisplay()
    {
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }
    bool ok() const { return m_dpy != nullptr; }

    ::Window find(const QString &title) const { return find(DefaultRootWindow(m_dpy), title); }

    /** Outer geometry in screen coordinates. */
    QRect geometry(::Window w) const
    {
        XWindowAttributes a {};
        XGetWindowAttributes(m_dpy, w, &a);
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(m_dpy, w, DefaultRootWindow(m_dpy), 0, 0, &x, &y, &child);
        return QRect(x, y, a.width, a.height);
    }

    QSize screen() const
    {
        return QSize(DisplayWidth(m_dpy, DefaultScreen(m_dpy)), DisplayHeight(m_dpy, DefaultScreen(m_dpy)));
    }

    /** The window a window manager keeps this one above (WM_TRANSIENT_FOR), or 0. */
    ::Window owner(::Window w) const
    {
        ::Window o = 0;
        return XGetTransientForHint(m_dpy, w, &o) ? o : 0;
    }

    /** What a window manager sends when the user clicks the close box. */
    void close(::Window w) const
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(m_dpy, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_dpy, w, False, NoEventMask, &e);
        XFlush(m_dpy);
    }

private:
    QString title(::Window w) const
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        const Atom netName = XInternAtom(m_dpy, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
        QString result;
        if (XGetWindowProperty(m_dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
                == Success
            && data) {
            result = QString::fromUtf8(reinterpret_cast<char *>(data), int(count));
            XFree(data);
        }
        return result;
    }

    ::Window find(::Window w, const QString &wanted) const
    {
        XWindowAttributes a {};
        if (XGetWindowAttributes(m_dpy, w, &a) && a.map_state == IsViewable && title(w) == wanted)
            return w;
        ::Window root, parent, *children = nullptr;
        unsigned int n = 0;
        ::Window found = 0;
        if (XQueryTree(m_dpy, w, &root, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n && !found; ++i)
                found = find(children[i], wanted);
            if (children)
                XFree(children);
        }
        return found;
    }

    ::Display *m_dpy;
};

int xdo(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args);
}

void focusAndKey(::Window w, const QString &keys)
{
    xdo({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(w) });
    for (const QString &k : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        xdo({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), k });
        QTest::qWait(150); // a key press is handled before the next one arrives, as with a person
    }
}

} // namespace

class e2e_kestrola : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsCentredWithItsClientArea();
    void ends_data();
    void ends();
    void refusesWithoutADisplay_data();
    void refusesWithoutADisplay();
    void expandsAnArchive();
    void helpMenuBelongsToTheMainWindow();

private:
    ::Window start();
    ::Window waitFor(const QString &title) const
    {
        ::Window found = 0;
        for (int i = 0; i < 50 && !found; ++i) {
            QTest::qWait(100);
            found = m_x.find(title);
        }
        return found;
    }
    bool ended() const
    {
        return m_kestrola->state() == QProcess::NotRunning || m_kestrola->waitForFinished(5000);
    }

    XDisplay m_x;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_kestrola;
};

void e2e_kestrola::initTestCase()
{
    QVERIFY2(m_x.ok(), "no X display: run under xvfb-run");
}

void e2e_kestrola::init()
{
    m_home = std::make_unique<QTemporaryDir>();
}

void e2e_kestrola::cleanup()
{
    if (m_kestrola && m_kestrola->state() != QProcess::NotRunning) {
        m_kestrola->kill();
        m_kestrola->waitForFinished();
    }
    m_kestrola.reset();
}

::Window e2e_kestrola::start()
{
    m_kestrola = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home->path()); // drive C
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_kestrola->setProcessEnvironment(env);
    m_kestrola->setWorkingDirectory(m_home->path());
    m_kestrola->setProcessChannelMode(QProcess::ForwardedChannels);
    m_kestrola->start(QStringLiteral(KESTROLA_BIN), {});
    if (!m_kestrola->waitForStarted())
        return 0;
    ::Window w = 0;
    for (int i = 0; i < 100 && !w; ++i) {
        QTest::qWait(100);
        w = m_x.find(QStringLiteral("Kestrola"));
    }
    return w;
}

void e2e_kestrola::startsCentredWithItsClientArea()
{
    const ::Window w = start();
    QVERIFY(w);
    const QRect r = m_x.geometry(w);
    const QSize screen = m_x.screen();
    QCOMPARE(r.width(), 426);
    const int menuBar = r.height() - 382; // the client area lies below the menu bar
    QVERIFY2(menuBar >= 15 && menuBar <= 32, qPrintable(QString::number(r.height())));
    QVERIFY(qAbs(r.x() - (screen.width() - r.width()) / 2) <= 1);
    QVERIFY(qAbs(r.y() - (screen.height() - r.height()) / 2) <= 1);
}

void e2e_kestrola::ends_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Alt+X") << "alt+x";
    QTest::newRow("close box") << "close";
    QTest::newRow("File, Exit") << "menu";
}

void e2e_kestrola::ends()
{
    QFETCH(QString, how);
    const ::Window w = start();
    QVERIFY(w);
    if (how == QLatin1String("close")) {
        m_x.close(w);
    } else if (how == QLatin1String("menu")) {
        const QRect r = m_x.geometry(w);
        xdo({ QStringLiteral("mousemove"), QString::number(r.x() + 14), QString::number(r.y() + 8) });
        xdo({ QStringLiteral("click"), QStringLiteral("1") });
        QTest::qWait(300);
        focusAndKey(w, QStringLiteral("x")); // E&xit in the open File menu
        if (m_kestrola->state() != QProcess::NotRunning) // the menu popup may hold the focus itself
            xdo({ QStringLiteral("key"), QStringLiteral("x") });
    } else {
        focusAndKey(w, how);
    }
    QVERIFY(ended());
    QCOMPARE(m_kestrola->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_kestrola->exitCode(), 0);
}

// Without a display that answers, one plain message and status 1; never Qt's abort (and its advice to
// reinstall), as with a DISPLAY left from a session that has ended.
void e2e_kestrola::refusesWithoutADisplay_data()
{
    QTest::addColumn<QString>("variable"); // set to value; the other display variables are unset
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, or unset when empty
    QTest::addColumn<QString>("said");

    int n = 190;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
        || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
        ++n;
    const QString silent = QStringLiteral(":%1").arg(n);
    QTest::newRow("none") << QString() << QString() << QString() << "no display to show its window on";
    QTest::newRow("X display that does not answer")
        << "DISPLAY" << silent << QString() << QStringLiteral("cannot reach the display (DISPLAY=%1)").arg(silent);
    QTest::newRow("the same, X asked for")
        << "DISPLAY" << silent << "xcb" << QStringLiteral("cannot reach the display (DISPLAY=%1)").arg(silent);
    QTest::newRow("Wayland display that does not answer") << "WAYLAND_DISPLAY" << "kestrola-none" << QString()
                                                          << "cannot reach the display (WAYLAND_DISPLAY=kestrola-none)";
}

void e2e_kestrola::refusesWithoutADisplay()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, platform);
    QFETCH(QString, said);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        env.remove(QLatin1String(name));
    if (!variable.isEmpty())
        env.insert(variable, value);
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("HOME"), m_home->path());
    QProcess kestrola;
    kestrola.setProcessEnvironment(env);
    kestrola.start(QStringLiteral(KESTROLA_BIN), {});
    QVERIFY(kestrola.waitForFinished(15000));
    const QString err = QString::fromUtf8(kestrola.readAllStandardError());
    QCOMPARE(kestrola.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kestrola.exitCode(), 1);
    QVERIFY2(err.startsWith(QStringLiteral("kestrola: ")) && err.contains(said), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("einstall")), qPrintable(err));
}

void e2e_kestrola::expandsAnArchive()
{
#ifndef PKUNZIP_BIN
    QSKIP("pkunzip.exe is not built");
#else
    QVERIFY(QFile::exists(QStringLiteral(PKUNZIP_BIN)));
    QDir home(m_home->path());
    home.mkpath(QStringLiteral("Downloads"));
    home.mkpath(QStringLiteral("Expanded"));
    QFile other(home.filePath(QStringLiteral("Downloads/a note.txt")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    QFile archive(home.filePath(QStringLiteral("Downloads/Tools Archive.zip")));
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write(buildZip({ ZipItem::file("readme.txt", "hello from the archive\n"),
                             ZipItem::file("docs/guide.txt", "a guide\n") }));
    archive.close();

    const ::Window w = start();
    QVERIFY(w);
    // the folder list has the focus: the arrow opens Downloads, the first folder below C:\ .
    // Tab twice reaches the file list; the first arrow highlights its first file, the second the
    // archive; Alt+Z asks to confirm.
    focusAndKey(w, QStringLiteral("Down Tab Tab Down Down alt+z"));
    const ::Window box = waitFor(QStringLiteral("Continue with Procedure?"));
    QVERIFY(box);
    focusAndKey(box, QStringLiteral("Return"));

    const ::Window dialog = waitFor(QStringLiteral("File UnZip Options"));
    QVERIFY(dialog);
    // the window manager keeps the dialog above the main window, which it disables
    QCOMPARE(m_x.owner(dialog), w);
    // Cancel has the focus; Tab reaches the folder list at C:\ ; its second folder is Expanded
    focusAndKey(dialog, QStringLiteral("Tab Down Down Return Tab space"));

    const QString readme = home.filePath(QStringLiteral("Expanded/readme.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(readme) && QFileInfo(readme).size() == 23, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.filePath(QStringLiteral("Expanded/docs/guide.txt"))), 15000);
    // the dialog closed itself at once and the main window is usable again
    QCOMPARE(m_x.find(QStringLiteral("File UnZip Options")), ::Window(0));
    focusAndKey(w, QStringLiteral("alt+x"));
    QVERIFY(ended());
#endif
}

// The help menu window disables the main window: it is named to the window manager as the main window's
// own, every time it is shown, so that a click on the main window never buries it.
void e2e_kestrola::helpMenuBelongsToTheMainWindow()
{
    const ::Window w = start();
    QVERIFY(w);
    focusAndKey(w, QStringLiteral("alt+h"));
    ::Window help = waitFor(QStringLiteral("Kestrola Help Menu"));
    QVERIFY(help);
    QCOMPARE(m_x.owner(help), w);
    // Exit Help Menu has no key of its own: Shift+Tab from the first button reaches it
    focusAndKey(help, QStringLiteral("shift+Tab shift+Tab Return"));
    QTRY_COMPARE(m_x.find(QStringLiteral("Kestrola Help Menu")), ::Window(0));

    // shown again, the same window is still the main window's
    focusAndKey(w, QStringLiteral("alt+h"));
    help = waitFor(QStringLiteral("Kestrola Help Menu"));
    QVERIFY(help);
    QCOMPARE(m_x.owner(help), w);
    m_x.close(help);
    QTRY_COMPARE(m_x.find(QStringLiteral("Kestrola Help Menu")), ::Window(0));
}

QTEST_GUILESS_MAIN(e2e_kestrola)
#include "e2e_kestrola.moc"
