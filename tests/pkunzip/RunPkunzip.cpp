/*
 * Starts pkunzip.exe as a separate process with a fixed environment, waits for it, and gathers its
 * exit code and both outputs into a PkunzipRun. filesBelow lists what a run left behind in a
 * folder.
 */
#include "RunPkunzip.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>

QByteArray PkunzipRun::diagnostics() const
{
    return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(exitCode).arg(out, err).toLocal8Bit();
}

PkunzipRun runPkunzip(const QStringList &args, const PkunzipSetup &setup)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Dropping both display variables and forcing the offscreen platform means the program gets no
    // display, whatever session runs the tests.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // The caller's entries are applied last, so they override the fixed ones above.
    for (auto it = setup.env.cbegin(); it != setup.env.cend(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    p.setProcessEnvironment(env);
    if (!setup.workingFolder.isEmpty())
        p.setWorkingDirectory(setup.workingFolder);
    p.start(QStringLiteral(PKUNZIP_BIN), args);
    PkunzipRun r;
    // On timeout the process is killed and reaped, and r keeps exitCode -1 with empty outputs.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash also gives -1, so it can never pass as exit code 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}
