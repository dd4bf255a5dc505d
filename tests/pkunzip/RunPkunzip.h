// Running the expansion program as a user would: a process of its own, without a display, in UTC; and
// looking at what it wrote.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

struct PkunzipRun {
    int exitCode = -1; // -1: it crashed or did not finish in time
    QString out, err;

    /** The exit status and both outputs, for a failed comparison's message. */
    QByteArray diagnostics() const;
};

struct PkunzipSetup {
    QString workingFolder; // when empty, the test's own
    QMap<QString, QString> env; // set in the program's environment; an empty value removes the variable
};

/** Runs pkunzip.exe with args and waits for it (two minutes at most). */
PkunzipRun runPkunzip(const QStringList &args, const PkunzipSetup &setup = {});

/** The regular files (hidden ones too) below folder, as sorted paths relative to it. */
QStringList filesBelow(const QString &folder);
