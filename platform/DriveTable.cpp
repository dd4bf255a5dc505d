#include "DriveTable.h"

#include "DirReader.h"
#include "NativeName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>


namespace platform {

namespace {

// The one owner of the table: instance() fills it on first use, setDrives replaces it, and
// resetToSystem empties it so the next instance() rebuilds it.
std::unique_ptr<DriveTable> &slot()
{
    static std::unique_ptr<DriveTable> table;
    return table;
}

// "/mnt" itself counts, but "/media" without a following slash does not.
bool isRemovableMountPoint(const QString &path)
{
    return path.startsWith(QLatin1String("/media/")) || path.startsWith(QLatin1String("/run/media/"))
        || path == QLatin1String("/mnt") || path.startsWith(QLatin1String("/mnt/"));
}

// A lone "/" survives: "/a//" gives "/a", and "///" gives "/".
QString stripSlash(QString p)
{
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

// Mount points of /etc/fstab under the removable-media folders: listed even while nothing is mounted there.
QStringList fstabMountPoints()
{
    QStringList points;
    QFile f(QStringLiteral("/etc/fstab"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return points;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        if (fields.size() < 2)
            continue;
        QString point = fields.at(1);
        // fstab spells a blank in a path as the octal escape \040, so "/media/My\040Card" becomes
        // "/media/My Card".
        point.replace(QLatin1String("\\040"), QLatin1String(" "));
        point = stripSlash(point);
        if (isRemovableMountPoint(point))
            points << point;
    }
    return points;
}

// The removable and external volumes now: mounted ones, plus fstab entries with nothing mounted.
QList<Volume> scanVolumes()
{
    QList<Volume> volumes;
    QStringList seen;
    for (const QStorageInfo &vol : QStorageInfo::mountedVolumes()) {
        const QString point = stripSlash(decodeNativeName(QFile::encodeName(vol.rootPath())));
        // When several mounts are stacked on one point, only the first one listed is kept.
        if (!isRemovableMountPoint(point) || seen.contains(point))
            continue;
        seen << point;
        struct stat st;
        // If stat fails, device stays 0, so assignLetters marks the drive not ready although
        // something is mounted there.
        const bool ok = ::stat(encodeNativeName(point).constData(), &st) == 0;
        volumes.append(Volume { point, vol.name(), ok ? quint64(st.st_dev) : 0 });
    }
    // fstab places with nothing mounted get device 0 and so appear as not-ready drives.
    for (const QString &p : fstabMountPoints()) {
        if (!seen.contains(p)) {
            seen << p;
            volumes.append(Volume { p, QString(), 0 });
        }
    }
    // New volumes receive letters in root order, not mount order: /media/a gets D: before
    // /media/b.
    std::sort(volumes.begin(), volumes.end(), [](const Volume &a, const Volume &b) { return a.root < b.root; });
    return volumes;
}

// The process's working folder, however deep: the kernel's answer, else glibc's own walk up the tree.
QString workingFolder()
{
    char *cwd = ::getcwd(nullptr, 0);
    // If the folder cannot be obtained, the root is used instead.
    if (!cwd)
        return QStringLiteral("/");
    const QString folder = stripSlash(decodeNativeName(QByteArray(cwd)));
    std::free(cwd);
    return folder;
}

QString homeFolder()
{
    const QByteArray home = qgetenv("HOME");
    // Only an absolute HOME is used; an empty or relative HOME falls back to Qt's answer.
    if (home.startsWith('/'))
        return stripSlash(QDir::cleanPath(decodeNativeName(home)));
    return stripSlash(QDir::cleanPath(QDir::homePath()));
}

bool deviceMatches(const Drive &d)
{
    // A drive with no recorded device matches any volume.
    if (d.device == 0)
        return true;
    struct stat st;
    return ::stat(encodeNativeName(d.root).constData(), &st) == 0 && quint64(st.st_dev) == d.device;
}

} // namespace

DriveTable &DriveTable::instance()
{
    auto &t = slot();
    // The table is published as soon as it is built, so children started before any rescan already
    // inherit these letters.
    if (!t) {
        t.reset(new DriveTable(systemTable()));
        t->publish();
    }
    return *t;
}

void DriveTable::setDrives(const QList<Drive> &drives, const QString &currentNativeFolder)
{
    // m_system stays false, so rescan never touches a test table, and a test table is never
    // published.
    auto t = std::unique_ptr<DriveTable>(new DriveTable);
    t->m_drives = drives;
    // The drives must be set first, because setCurrentFolder derives the DOS folder and the letter
    // from them.
    t->setCurrentFolder(currentNativeFolder);
    slot() = std::move(t);
}

void DriveTable::setCurrentFolder(const QString &native)
{
    m_currentNative = stripSlash(QDir::cleanPath(native));
    m_currentFolderDos = toDos(m_currentNative);
    // With C: rooted at "/home/me", the native folder "/home/me/src" gives "C:\src" and the letter
    // C. A folder on no drive gives an empty DOS path and a null letter.
    m_currentDrive = driveLetterOf(m_currentFolderDos);
}

void DriveTable::resetToSystem()
{
    slot().reset();
}

void DriveTable::rescan()
{
    auto &t = slot();
    // rescan never creates a table; it only refreshes one that already exists.
    if (!t || !t->m_system)
        return;
    // the process's current drive and folder stay what they were at start-up
    t->m_drives = assignLetters(t->m_drives, scanVolumes());
    // The table is republished so that programs started after the change see the new letters.
    t->publish();
}

QList<Drive> DriveTable::assignLetters(const QList<Drive> &previous, const QList<Volume> &volumes)
{
    QList<Drive> drives;
    QList<Volume> unplaced = volumes;
    // Each matched volume is removed from unplaced, so no two drives can claim the same volume.
    auto take = [&unplaced](const Drive &d) -> std::optional<Volume> {
        for (qsizetype i = 0; i < unplaced.size(); ++i) {
            const Volume &v = unplaced.at(i);
            // the same volume where it was, or the first volume mounted on an fstab place kept for it
            if (v.root == d.root && (d.device == 0 || v.device == 0 || v.device == d.device)) {
                const Volume found = v;
                unplaced.removeAt(i);
                return found;
            }
        }
        return std::nullopt;
    };
    quint32 lastGone = 0;
    for (const Drive &old : previous)
        lastGone = std::max(lastGone, old.goneOrder);
    for (const Drive &old : previous) {
        if (old.letter == QLatin1Char('C') || old.letter == QLatin1Char('Z')) {
            drives.append(old);
            continue;
        }
        Drive d = old;
        if (const std::optional<Volume> v = take(old)) {
            // A matched fstab place with nothing mounted stays not ready and keeps its recorded
            // device.
            d.notReady = v->device == 0;
            if (v->device != 0)
                d.device = v->device;
            if (!v->label.isEmpty())
                d.label = v->label;
            d.goneOrder = 0;
        } else {
            d.notReady = true; // gone: the letter waits for this volume while others are free
            // The order is set only the first time the volume is missed, so later rescans do not
            // make it look more recently gone.
            if (d.goneOrder == 0)
                d.goneOrder = ++lastGone;
        }
        drives.append(d);
    }
    for (const Volume &v : std::as_const(unplaced)) {
        QChar letter;
        // Only D to Y are handed out; C and Z are reserved for home and root.
        for (char c = 'D'; c <= 'Y' && letter.isNull(); ++c) {
            const bool used = std::any_of(drives.cbegin(), drives.cend(),
                [c](const Drive &d) { return d.letter == QLatin1Char(c); });
            if (!used)
                letter = QLatin1Char(c);
        }
        if (letter.isNull()) {
            // every letter is taken: the volume that went longest ago gives its letter up
            qsizetype oldest = -1;
            for (qsizetype i = 0; i < drives.size(); ++i) {
                const quint32 gone = drives.at(i).goneOrder;
                // Only gone drives are candidates, and the smallest order wins: if D: went second
                // and F: went first, F:'s letter is reused.
                if (gone != 0 && (oldest < 0 || gone < drives.at(oldest).goneOrder))
                    oldest = i;
            }
            if (oldest < 0)
                break; // as many volumes are mounted as there are letters
            letter = drives.at(oldest).letter;
            drives.removeAt(oldest);
        }
        Drive d;
        d.letter = letter;
        d.root = v.root;
        // Without a label, the last path component is used: "/media/me/CARD" gives "CARD".
        d.label = v.label.isEmpty() ? QFileInfo(v.root).fileName() : v.label;
        d.notReady = v.device == 0;
        d.device = v.device;
        drives.append(d);
    }
    std::sort(drives.begin(), drives.end(), [](const Drive &a, const Drive &b) { return a.letter < b.letter; });
    return drives;
}

DriveTable DriveTable::systemTable()
{
    DriveTable t;
    t.m_system = true;
    const QList<Drive> handed = deserialize(qgetenv(kDrivesVariable));
    if (!handed.isEmpty()) {
        // started by Kestrola: its letters, so that what it names here is what it showed
        t.m_drives = handed;
    } else {
        // The fields in order are letter, root, label, listed, notReady and device. Device 0 means
        // C: and Z: are never checked against a volume.
        t.m_drives.append(Drive { QLatin1Char('C'), homeFolder(), QStringLiteral("home"), true, false, 0 });
        t.m_drives.append(Drive { QLatin1Char('Z'), QStringLiteral("/"), QString(), true, false, 0 });
        // Only C: and Z: exist at this point, so the scanned volumes fill D: onwards.
        t.m_drives = assignLetters(t.m_drives, scanVolumes());
    }
    // This runs after the drives are settled so that the working folder finds its letter.
    t.setCurrentFolder(workingFolder());
    return t;
}

QByteArray DriveTable::serialize() const
{
    // "C,0,/home/me D,2065,/media/me/CARD E!,0,/mnt/dvd Z,0,/": letter, "!" when not ready, device,
    // and the root's bytes percent-encoded (so no blank or comma is left in it)
    QByteArrayList parts;
    for (const Drive &d : m_drives) {
        QByteArray part(1, char(d.letter.toLatin1()));
        if (d.notReady)
            part += '!';
        // Slashes are kept but blanks and commas are percent-encoded, so deserialize can split on
        // them without ambiguity.
        part += ',' + QByteArray::number(d.device) + ',' + encodeNativeName(d.root).toPercentEncoding("/");
        parts << part;
    }
    return parts.join(' ');
}

QList<Drive> DriveTable::deserialize(const QByteArray &text)
{
    QList<Drive> drives;
    // One malformed part rejects the whole text. An empty variable yields a single empty part,
    // which fails the field count, so the result is empty.
    for (const QByteArray &part : text.split(' ')) {
        const QByteArrayList fields = part.split(',');
        if (fields.size() != 3 || fields.at(0).isEmpty() || fields.at(0).size() > 2)
            return {};
        const char letter = fields.at(0).at(0);
        bool ok = false;
        const quint64 device = fields.at(1).toULongLong(&ok);
        const QString root = decodeNativeName(QByteArray::fromPercentEncoding(fields.at(2)));
        if (letter < 'C' || letter > 'Z' || !ok || !root.startsWith(QLatin1Char('/'))
            || (fields.at(0).size() == 2 && fields.at(0).at(1) != '!'))
            return {};
        Drive d;
        d.letter = QLatin1Char(letter);
        d.root = root;
        // Labels are not carried in the text and are rebuilt here. goneOrder is not carried
        // either, so it starts at 0 and a not-ready drive gets its order at the next rescan.
        d.label = letter == 'C' ? QStringLiteral("home") : letter == 'Z' ? QString() : QFileInfo(root).fileName();
        d.notReady = fields.at(0).size() == 2;
        d.device = device;
        drives.append(d);
    }
    return drives;
}

void DriveTable::publish() const
{
    qputenv(kDrivesVariable, serialize());
}

const Drive *DriveTable::drive(QChar letter) const
{
    // The lookup ignores case, so 'd' finds D:. The pointer refers into m_drives and stays valid
    // only until the table changes.
    letter = letter.toUpper();
    for (const Drive &d : m_drives) {
        if (d.letter == letter)
            return &d;
    }
    return nullptr;
}

bool DriveTable::isReady(QChar letter) const
{
    const Drive *d = drive(letter);
    // The device check catches a different volume mounted on the root since the table was built.
    if (!d || d->notReady || !deviceMatches(*d))
        return false;
    return canOpenFolder(d->root);
}

QString DriveTable::currentFolder(QChar letter) const
{
    letter = letter.toUpper();
    // Only the current drive remembers a folder; every other drive reports its root.
    if (letter == m_currentDrive && !m_currentFolderDos.isEmpty())
        return m_currentFolderDos;
    return QString(letter) + QLatin1String(":\\");
}

QChar DriveTable::driveLetterOf(const QString &text)
{
    // Only an ASCII letter alone or followed by a colon counts: "c" and "c:x" give 'C', while "cd"
    // gives null.
    if (text.isEmpty() || !text.at(0).isLetter() || text.at(0).unicode() > 127)
        return QChar();
    if (text.size() == 1 || text.at(1) == QLatin1Char(':'))
        return text.at(0).toUpper();
    return QChar();
}

QString DriveTable::cleanDos(const QString &dosPath)
{
    QString p = dosPath;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QChar letter = driveLetterOf(p);
    if (letter.isNull() || p.size() < 2)
        return p;
    // ".." never climbs above the root: "c:/a/./b/../../.." gives "C:\". A relative "c:x" is
    // treated as "C:\x".
    const QStringList parts = p.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QStringList kept;
    for (const QString &part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept << part;
    }
    return QString(letter) + QLatin1String(":\\") + kept.join(QLatin1Char('\\'));
}

QString DriveTable::designation(const Drive &d)
{
    QString s = QString(d.letter.toLower()) + QLatin1Char(':');
    if (!d.label.isEmpty())
        s += QLatin1String(" [") + d.label + QLatin1Char(']');
    return s;
}

QString DriveTable::toNative(const QString &path) const
{
    if (path.isEmpty())
        return QString();
    // An absolute native path is only cleaned and is not checked against any drive.
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);

    QChar letter = path.size() >= 2 && path.at(1) == QLatin1Char(':') ? driveLetterOf(path) : QChar();
    QString rest = letter.isNull() ? path : path.mid(2);
    if (letter.isNull()) {
        if (!rest.startsWith(QLatin1Char('\\'))) {
            // relative to the process's current folder, in DOS or native spelling
            rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
            // With "/home/me" as the current folder, "src\a.txt" gives "/home/me/src/a.txt".
            return QDir::cleanPath(m_currentNative + QLatin1Char('/') + rest);
        }
        // If the current folder lies on no drive, this letter is null, drive() finds nothing and
        // the result is empty.
        letter = m_currentDrive; // "\x.zip": the root of the current drive
    }
    const Drive *d = drive(letter);
    if (!d || (d->device != 0 && !deviceMatches(*d)))
        return QString(); // no such drive, or its volume has gone: never another volume's file

    QString dos;
    if (rest.startsWith(QLatin1Char('\\')) || rest.startsWith(QLatin1Char('/')))
        dos = QString(letter) + QLatin1Char(':') + rest;
    else // "X:name" is relative to that drive's current folder
        dos = currentFolder(letter) + QLatin1Char('\\') + rest;
    dos = cleanDos(dos);

    // After cleanDos the path starts with "X:\". With root "/media/me/CARD", "D:\a\b" gives
    // "/media/me/CARD/a/b", and on Z: the result is "/a/b", not "//a/b".
    QString rel = dos.mid(3);
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (rel.isEmpty())
        return d->root;
    return d->root == QLatin1String("/") ? QLatin1Char('/') + rel : d->root + QLatin1Char('/') + rel;
}

QString DriveTable::toDos(const QString &nativePath) const
{
    const QString native = stripSlash(QDir::cleanPath(nativePath));
    // Two drives share a root when another volume was mounted where a removed one was: the letter of
    // the removed one waits, not ready, and what lies there now belongs to the newcomer's letter.
    const auto here = [](const Drive &d) { return !d.notReady && deviceMatches(d); };
    const Drive *best = nullptr;
    for (const Drive &d : m_drives) {
        // Z:'s root "/" covers every path, and the longest root wins: "/home/me/x" goes to C:, not
        // Z:.
        const bool under = d.root == QLatin1String("/") || native == d.root
            || native.startsWith(d.root + QLatin1Char('/'));
        if (under
            && (!best || d.root.size() > best->root.size()
                || (d.root == best->root && !here(*best) && here(d))))
            best = &d;
    }
    if (!best)
        return QString();
    // A path equal to the root leaves rel empty, giving "X:\".
    QString rel = native.mid(best->root == QLatin1String("/") ? 1 : best->root.size() + 1);
    rel.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QString(best->letter) + QLatin1String(":\\") + rel;
}

} // namespace platform
