// make install and make uninstall: the real install script on this build's programs, menu entries,
// icons and man pages, into a throwaway prefix.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every path under a folder, relative to it, folders marked with a trailing "/"; "(none)" when it is not there.
QStringList contents(const QString &folder)
{
    // A missing folder gives the single entry "(none)", so a comparison tells a prefix that is
    // gone apart from one that is empty, which gives an empty list.
    if (!QFileInfo::exists(folder))
        return { QStringLiteral("(none)") };
    QStringList paths;
    // Hidden and system entries are listed too, so a dotfile or cache the script leaves behind
    // shows up as a difference.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // The trailing "/" makes an empty folder left behind differ from a file of the same name.
        paths << QDir(folder).relativeFilePath(it.filePath()) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // Sorting makes the comparison independent of the order the iterator walks the tree.
    paths.sort();
    return paths;
}

// Runs the install script with the action, this build's folder and the prefix, and returns an
// empty string on success, "did not finish" after two minutes, or the script's merged output when
// it failed, for the test's failure message.
QString runScript(const QString &action, const QString &prefix, const QString &destdir = QString())
{
    QProcess script;
    // Merged channels put error output into readAll, so a failure message shows what the script
    // printed there.
    script.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A DESTDIR inherited from the test's own environment is dropped, so unstaged rows install
    // into the prefix itself.
    env.remove(QStringLiteral("DESTDIR"));
    if (!destdir.isEmpty())
        env.insert(QStringLiteral("DESTDIR"), destdir);
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"),
        { QStringLiteral(INSTALL_SCRIPT), action, QStringLiteral(BUILD_DIR), prefix });
    if (!script.waitForFinished(120000))
        return QStringLiteral("did not finish");
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        return QString::fromLocal8Bit(script.readAll());
    return QString();
}

} // namespace

class tst_install : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uninstallLeavesThePrefixAsItWas_data();
    void uninstallLeavesThePrefixAsItWas();
};

void tst_install::uninstallLeavesThePrefixAsItWas_data()
{
    QTest::addColumn<int>("installs");
    QTest::addColumn<QStringList>("before"); // folders and files in the prefix before the first install
    QTest::addColumn<bool>("staged"); // with DESTDIR, as packagers install

    const QStringList none;
    // The prefix's own entries that uninstall must keep: an empty "bin" folder the install also
    // writes into, and another program's menu entry.
    const QStringList ofItsOwn = { QStringLiteral("bin/"), QStringLiteral("share/applications/other.desktop") };
    QTest::newRow("one install, new prefix") << 1 << none << false;
    QTest::newRow("installed again, new prefix") << 2 << none << false;
    QTest::newRow("one install, prefix with files of its own") << 1 << ofItsOwn << false;
    QTest::newRow("installed again, prefix with files of its own") << 2 << ofItsOwn << false;
    // everything below DESTDIR; the prefix itself, and its caches, are not touched
    QTest::newRow("installed twice below DESTDIR") << 2 << ofItsOwn << true;
}

void tst_install::uninstallLeavesThePrefixAsItWas()
{
    QFETCH(int, installs);
    QFETCH(QStringList, before);
    QFETCH(bool, staged);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString prefix = tmp.filePath(QStringLiteral("prefix"));
    // Entries ending in "/" become folders; the others become files holding a minimal menu entry,
    // their parent folders made first.
    for (const QString &path : std::as_const(before)) {
        const QString native = prefix + QLatin1Char('/') + path;
        if (path.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(native));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(native).path()));
            QFile f(native);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Desktop Entry]\nType=Application\nName=Other\nExec=true\nMimeType=text/x-other;\n");
        }
    }
    // The snapshot uninstall must bring the prefix back to, taken before any install.
    const QStringList was = contents(prefix);
    const QString destdir = staged ? tmp.filePath(QStringLiteral("stage")) : QString();
    // Staged, files land at the stage folder followed by the full prefix path; unstaged, destdir
    // is empty and this is the prefix itself.
    const QString into = destdir + prefix;

    // Two installs check that installing over an earlier install succeeds.
    for (int i = 0; i < installs; ++i) {
        const QString failure = runScript(QStringLiteral("install"), prefix, destdir);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    QVERIFY(QFileInfo(into + QStringLiteral("/bin/kestrola")).isExecutable());
    QVERIFY(QFileInfo(into + QStringLiteral("/bin/pkunzip.exe")).isExecutable());
    QVERIFY(QFile::exists(into + QStringLiteral("/share/applications/io.github.kestrola.Kestrola.desktop")));
    // A staged install must not change the real prefix, nor build a mimeinfo.cache below the
    // stage.
    if (staged) {
        QCOMPARE(contents(prefix), was);
        QVERIFY(!QFile::exists(into + QStringLiteral("/share/applications/mimeinfo.cache")));
    }

    const QString failure = runScript(QStringLiteral("uninstall"), prefix, destdir);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // After uninstall the prefix must match the snapshot exactly: its own files stay and nothing
    // the install made remains.
    QCOMPARE(contents(prefix), was);
    if (staged) // the install made it, so it goes too
        QCOMPARE(contents(destdir), QStringList { QStringLiteral("(none)") });
}

QTEST_GUILESS_MAIN(tst_install)
#include "tst_install.moc"
