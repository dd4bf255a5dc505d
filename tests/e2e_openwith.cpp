// End to end: the file manager's "Open With, Expand with Kestrola". The desktop entry is found and
// launched by GIO, as file managers find and launch it, on a .zip file; the real pkunzip.exe then
// expands the archive into a new folder beside it.
#include "ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// GLib names a structure member "signals", which Qt defines as a keyword
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#pragma pop_macro("signals")

#include <sys/types.h>
#include <sys/wait.h>

namespace {

const char kEntryId[] = "io.github.kestrola.Kestrola.Expand.desktop";

bool offeredFor(const char *mimeType)
{
    bool found = false;
    GList *apps = g_app_info_get_recommended_for_type(mimeType);
    for (GList *a = apps; a; a = a->next)
        found = found || qstrcmp(g_app_info_get_id(G_APP_INFO(a->data)), kEntryId) == 0;
    g_list_free_full(apps, g_object_unref);
    return found;
}

void rememberPid(GDesktopAppInfo *, GPid pid, gpointer data)
{
    *static_cast<GPid *>(data) = pid;
}

} // namespace

class e2e_openwith : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void offeredForZipFilesOnly();
    void expandsIntoNewFolderBeside_data();
    void expandsIntoNewFolderBeside();

private:
    QTemporaryDir m_data; // XDG_DATA_HOME, holding the entry as make install leaves it
};

void e2e_openwith::initTestCase()
{
    QVERIFY(m_data.isValid());
    // The entry names pkunzip.exe bare: the build's own comes first on PATH.
    const QString bin = QFileInfo(QStringLiteral(PKUNZIP_BIN)).absolutePath();
    qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    QVERIFY(QDir(m_data.path()).mkpath(QStringLiteral("applications")));
    QVERIFY(QFile::copy(QStringLiteral(EXPAND_ENTRY), m_data.filePath(QStringLiteral("applications/")
                                                                   + QLatin1String(kEntryId))));
    // the MIME type cache that make install and the package's trigger keep up to date
    QCOMPARE(QProcess::execute(QStringLiteral("update-desktop-database"),
                 { m_data.filePath(QStringLiteral("applications")) }),
        0);
}

void e2e_openwith::offeredForZipFilesOnly()
{
    GDesktopAppInfo *entry = g_desktop_app_info_new(kEntryId);
    QVERIFY2(entry, "GIO does not find the entry, or not pkunzip.exe on PATH");
    QVERIFY(g_app_info_supports_files(G_APP_INFO(entry)));
    QVERIFY2(!g_app_info_should_show(G_APP_INFO(entry)), "the entry must stay out of the application menu");
    g_object_unref(entry);
    QVERIFY(offeredFor("application/zip"));
    QVERIFY(offeredFor("application/x-zip-compressed"));
    QVERIFY(!offeredFor("application/x-7z-compressed"));
}

void e2e_openwith::expandsIntoNewFolderBeside_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain name") << "tools.zip"
                                << "tools";
    // the file manager passes the path as it is: blanks, brackets and accents stay one argument
    QTest::newRow("blanks and accents") << "Fotos vom Ausflug (Größe 2).zip"
                                        << "Fotos vom Ausflug (Größe 2)";
}

void e2e_openwith::expandsIntoNewFolderBeside()
{
    QFETCH(QString, archive);
    QFETCH(QString, folder);

    QProcess help;
    help.start(QStringLiteral(PKUNZIP_BIN), { QStringLiteral("--help") });
    QVERIFY(help.waitForFinished());
    if (!help.readAllStandardOutput().contains("--into-new-folder"))
        QSKIP("pkunzip.exe has no --into-new-folder option yet, which the Open With entry runs");

    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    QFile zip(downloads.filePath(archive));
    QVERIFY(zip.open(QIODevice::WriteOnly));
    zip.write(buildZip({ ZipItem::file("readme.txt", "Read me first.\n"),
        ZipItem::file("bin/tool", QByteArray(5000, 'x')) }));
    zip.close();

    GDesktopAppInfo *entry = g_desktop_app_info_new(kEntryId);
    QVERIFY(entry);
    GFile *file = g_file_new_for_path(QFile::encodeName(zip.fileName()).constData());
    char *uri = g_file_get_uri(file);
    GList *uris = g_list_append(nullptr, uri);
    GPid pid = 0;
    GError *error = nullptr;
    const bool launched = g_desktop_app_info_launch_uris_as_manager(entry, uris, nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, rememberPid, &pid,
        &error);
    g_list_free(uris);
    g_free(uri);
    g_object_unref(file);
    g_object_unref(entry);
    QVERIFY2(launched, error ? error->message : "");
    QVERIFY(pid > 0);

    int status = -1;
    bool ended = false; // QTRY_ evaluates its condition again once it holds: reap the child only once
    QTRY_VERIFY_WITH_TIMEOUT(ended || (ended = waitpid(pid, &status, WNOHANG) == pid), 60000);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);

    const QDir made(downloads.filePath(folder));
    QVERIFY2(made.exists(), qPrintable(QDir(downloads.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ")));
    QFile readme(made.filePath(QStringLiteral("readme.txt")));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QCOMPARE(readme.readAll(), QByteArray("Read me first.\n"));
    QCOMPARE(QFileInfo(made.filePath(QStringLiteral("bin/tool"))).size(), 5000);
    QVERIFY(zip.exists());
    QCOMPARE(QDir(downloads.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
}

QTEST_GUILESS_MAIN(e2e_openwith)
#include "e2e_openwith.moc"
