#include "ShortName.h"

#include "DriveTable.h"
#include "NativeName.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace platform {

namespace {

// Characters a DOS short name may hold besides ASCII letters and digits.
constexpr char kShortSpecials[] = "!#$%&'()-@^_`{}~";

bool isShortChar(char32_t c)
{
    if (c >= 128 || c == 0)
        return false;
    const char a = char(c);
    if ((a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z') || (a >= '0' && a <= '9'))
        return true;
    return std::strchr(kShortSpecials, a) != nullptr;
}

char32_t asciiUpper(char32_t c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

/**
 * A name of the 8.3 shape: one to eight characters, at most one dot followed by one to three characters,
 * nothing but letters, digits and the DOS specials. Its short form is the name in upper case, which is
 * the name itself when it has no lower-case letters.
 */
bool isValid83(const QString &name)
{
    if (name.isEmpty())
        return false;
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot != name.lastIndexOf(QLatin1Char('.')))
        return false;
    const qsizetype baseLen = dot < 0 ? name.size() : dot;
    const qsizetype extLen = dot < 0 ? 0 : name.size() - dot - 1;
    if (baseLen < 1 || baseLen > 8 || extLen > 3 || (dot >= 0 && extLen < 1))
        return false;
    for (const QChar ch : name) {
        if (ch != QLatin1Char('.') && !isShortChar(ch.unicode()))
            return false;
    }
    return true;
}

/**
 * The part of a name as it appears in an alias: spaces and dots dropped, letters in upper case, an
 * accented letter by its plain letter, anything else DOS cannot hold as "_".
 */
QString aliasPart(const QString &part)
{
    QString out;
    const QList<uint> codePoints = part.toUcs4();
    for (const uint cp : codePoints) {
        const char32_t c = cp;
        if (c == U' ' || c == U'.')
            continue;
        if (c < 128) {
            out += isShortChar(c) ? QChar(char16_t(asciiUpper(c))) : QLatin1Char('_');
            continue;
        }
        // "é" decomposes to "e" plus a combining accent; keep the plain letters and digits it is made of
        const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
        QString plain;
        for (const QChar d : decomposed) {
            if (d.unicode() < 128 && d.isLetterOrNumber())
                plain += QChar(char16_t(asciiUpper(d.unicode())));
        }
        out += plain.isEmpty() ? QStringLiteral("_") : plain;
    }
    return out;
}

// A name that is its own short form.
bool isOwnShortForm(const QString &name)
{
    return isValid83(name) && name == name.toUpper();
}

struct Basis
{
    QString stem; // at most six characters
    QString ext;  // at most three characters, may be empty
};

Basis basisOf(const QString &name)
{
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == QLatin1Char('.'))
        ++start; // ".profile" has no extension: its alias is made of "PROFIL"
    const QString rest = name.mid(start);
    const qsizetype lastDot = rest.lastIndexOf(QLatin1Char('.'));
    Basis b;
    b.stem = aliasPart(lastDot < 0 ? rest : rest.left(lastDot)).left(6);
    b.ext = lastDot < 0 ? QString() : aliasPart(rest.mid(lastDot + 1)).left(3);
    if (b.stem.isEmpty())
        b.stem = QStringLiteral("_");
    return b;
}

// "STEM~N.EXT"; from ~10 on the stem gives up letters so that the base stays within eight characters.
QString makeAlias(const Basis &b, int n)
{
    const QString number = QLatin1Char('~') + QString::number(n);
    const qsizetype keep = 8 - number.size();
    if (keep < 0)
        return QString();
    QString alias = b.stem.left(std::min<qsizetype>(6, keep)) + number;
    if (!b.ext.isEmpty())
        alias += QLatin1Char('.') + b.ext;
    return alias;
}

bool entryExists(const QString &nativePath)
{
    struct stat st;
    return ::lstat(systemPath(nativePath).constData(), &st) == 0;
}

QString joinNative(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The names of one folder as read, in one buffer: a folder of 200,000 files costs one allocation.
struct Listing
{
    bool listed = false;
    std::string bytes;
    std::vector<std::pair<uint32_t, uint32_t>> names; // offset, length

    QString name(size_t i) const { return decodeNativeName(bytes.data() + names[i].first, names[i].second); }
    bool ascii(size_t i) const { return isPlainAsciiName(bytes.data() + names[i].first, names[i].second); }
    QLatin1StringView latin1(size_t i) const
    {
        return QLatin1StringView(bytes.data() + names[i].first, qsizetype(names[i].second));
    }
};

Listing listFolder(const QString &nativeFolder)
{
    Listing l;
    DIR *d = ::opendir(systemPath(nativeFolder).constData());
    if (!d)
        return l;
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const size_t len = std::strlen(e->d_name);
        l.names.emplace_back(uint32_t(l.bytes.size()), uint32_t(len));
        l.bytes.append(e->d_name, len);
    }
    ::closedir(d);
    l.listed = true;
    return l;
}

// The short names of one folder: every name that needs an alias, and each alias back to its name.
struct FolderAliases
{
    QStringList names;
    QHash<QString, QString> aliasOf;  // long name -> alias
    QHash<QString, QString> nameOf;   // alias -> long name
};

/**
 * Gives the names of one folder their aliases. The names that need one are numbered in sorted order
 * (UTF-16 order, the same on every machine and locale), each taking the lowest free number of its stem
 * and extension; an alias never equals, in any letter case, a name of the folder that is already a
 * valid short name, nor another alias, so each one leads back to exactly one name.
 */
void assignAliases(FolderAliases *f)
{
    QStringList names = f->names;
    std::sort(names.begin(), names.end());

    QSet<QString> taken;
    for (const QString &name : std::as_const(names)) {
        if (isOwnShortForm(name))
            taken.insert(name);
    }
    // an 8.3 name with lower-case letters is known by its upper-case spelling, unless another name of
    // the folder already is; then it takes a numbered alias like any long name
    QStringList needNumbers;
    for (const QString &name : std::as_const(names)) {
        if (isOwnShortForm(name))
            continue;
        const QString upper = name.toUpper();
        if (isValid83(name) && !taken.contains(upper)) {
            taken.insert(upper);
            f->aliasOf.insert(name, upper);
            f->nameOf.insert(upper, name);
        } else {
            needNumbers << name;
        }
    }
    QHash<QString, int> nextNumber; // per stem and extension
    for (const QString &name : std::as_const(needNumbers)) {
        const Basis b = basisOf(name);
        const QString key = b.stem + QLatin1Char('.') + b.ext;
        int n = nextNumber.value(key, 1);
        QString alias;
        for (;; ++n) {
            alias = makeAlias(b, n);
            if (alias.isEmpty() || !taken.contains(alias))
                break;
        }
        if (alias.isEmpty())
            continue; // ten million names on one stem: this one has no short form
        nextNumber.insert(key, n + 1);
        taken.insert(alias);
        f->aliasOf.insert(name, alias);
        f->nameOf.insert(alias, name);
    }
}

/*
 * Huge folders. Two names can only compete for an alias when their aliases would share the extension
 * and the first letter: every alias a name may get (its own 8.3 spelling, or "STEM~N.EXT" for N below a
 * million) starts with the first letter of its stem and ends with its extension. So the alias of one
 * name depends only on the names of its folder with the same extension and first letter, and on none
 * of those that sort after it. That keeps the short form of a file in a folder of 200,000 others quick:
 * the names that cannot compete are passed over without being decoded, and when the ones that can all
 * share the name's stem and extension (a folder of "download-000001.zip"...), the alias is simply
 * numbered by how many of them sort before it.
 */
struct Signature
{
    Basis basis;
    bool valid83 = false;
    bool sameCompetition(const Signature &o) const
    {
        return basis.ext == o.basis.ext && basis.stem.at(0) == o.basis.stem.at(0);
    }
};

Signature signatureOf(const QString &name)
{
    return Signature { basisOf(name), isValid83(name) };
}

// The same for a name of printable ASCII, read straight from its bytes: no allocation for most names.
Signature asciiSignatureOf(const char *p, size_t len)
{
    Signature sig;
    size_t start = 0;
    while (start < len && p[start] == '.')
        ++start;
    size_t lastDot = len;
    for (size_t i = start; i < len; ++i) {
        if (p[i] == '.')
            lastDot = i;
    }
    char16_t stem[6], ext[3];
    int stemLen = 0, extLen = 0;
    auto put = [](char c, char16_t *to, int *n, int most) {
        if (c == ' ' || c == '.' || *n >= most)
            return;
        to[(*n)++] = isShortChar(char32_t(c)) ? char16_t(asciiUpper(char32_t(c))) : u'_';
    };
    for (size_t i = start; i < lastDot; ++i)
        put(p[i], stem, &stemLen, 6);
    for (size_t i = lastDot + 1; i < len; ++i)
        put(p[i], ext, &extLen, 3);
    sig.basis.stem = stemLen ? QString(reinterpret_cast<const QChar *>(stem), stemLen) : QStringLiteral("_");
    sig.basis.ext = QString(reinterpret_cast<const QChar *>(ext), extLen);
    sig.valid83 = len <= 12 && isValid83(QString::fromLatin1(p, qsizetype(len)));
    return sig;
}

// Folders with this many names or more are numbered as a whole: aliases from "~1000000" on lose the stem.
constexpr size_t kWholeFolderFrom = 1000000;

// The names of a listing that compete with `target` for aliases.
struct Competition
{
    std::vector<size_t> names; // indexes into the listing
    bool oneGroup = true;      // all of them share the target's stem and extension, none is 8.3
    bool uniform = true;       // all of them share one stem and extension, none is 8.3
    Basis basis;               // that stem and extension
    qsizetype before = 0;      // how many of them sort before the target
};

Competition competitors(const Listing &l, const QString &targetName, const Signature &target)
{
    Competition c;
    c.oneGroup = !target.valid83;
    // a quick look at the first letter and the extension, before the name is looked at properly
    const char16_t first = target.basis.stem.at(0).unicode();
    for (size_t i = 0; i < l.names.size(); ++i) {
        const bool ascii = l.ascii(i);
        Signature sig;
        if (ascii) {
            const char *p = l.bytes.data() + l.names[i].first;
            const size_t len = l.names[i].second;
            if (l.names.size() < kWholeFolderFrom && len > 0) {
                size_t k = 0;
                while (k < len && (p[k] == '.' || p[k] == ' '))
                    ++k;
                const char16_t c0 = k < len ? (isShortChar(char32_t(p[k])) ? char16_t(asciiUpper(char32_t(p[k]))) : u'_') : u'_';
                // the stem starts with this letter, or is empty and spelled "_"
                if (first != u'_' && c0 != first)
                    continue;
            }
            sig = asciiSignatureOf(p, len);
        } else {
            sig = signatureOf(l.name(i));
        }
        if (l.names.size() < kWholeFolderFrom && !sig.sameCompetition(target))
            continue;
        if (sig.valid83 || sig.basis.stem != target.basis.stem || sig.basis.ext != target.basis.ext)
            c.oneGroup = false;
        if (c.names.empty())
            c.basis = sig.basis;
        if (sig.valid83 || sig.basis.stem != c.basis.stem || sig.basis.ext != c.basis.ext)
            c.uniform = false;
        c.names.push_back(i);
        const int order = ascii ? QStringView(targetName).compare(l.latin1(i)) : QStringView(targetName).compare(l.name(i));
        if (order > 0)
            ++c.before;
    }
    return c;
}

QStringList namesOf(const Listing &l, const std::vector<size_t> &indexes)
{
    QStringList names;
    names.reserve(qsizetype(indexes.size()));
    for (const size_t i : indexes)
        names << l.name(i);
    return names;
}

// The alias of `name` in the folder listed by `l` (the name need not be there: it is numbered as if it were).
QString aliasIn(const Listing &l, const QString &name)
{
    if (isOwnShortForm(name))
        return name;
    const Signature target = signatureOf(name);
    const Competition c = competitors(l, name, target);
    if (c.oneGroup)
        return makeAlias(target.basis, int(std::min<qsizetype>(c.before + 1, 10000000)));
    FolderAliases f;
    f.names = namesOf(l, c.names);
    if (!f.names.contains(name))
        f.names.append(name);
    assignAliases(&f);
    return f.aliasOf.value(name);
}

// The name of the folder listed by `l` whose alias is `alias` (upper case), or an empty string.
QString nameWithAlias(const Listing &l, const QString &alias)
{
    const Competition c = competitors(l, alias, signatureOf(alias));
    const qsizetype tilde = alias.indexOf(QLatin1Char('~'));
    if (c.uniform && !c.names.empty() && tilde > 0) {
        // one stem among them: "STEM~N.EXT" is the N-th of them in sorted order
        bool ok = false;
        const int n = alias.mid(tilde + 1).section(QLatin1Char('.'), 0, 0).toInt(&ok);
        if (ok && n >= 1 && size_t(n) <= c.names.size() && makeAlias(c.basis, n) == alias) {
            QStringList names = namesOf(l, c.names);
            std::nth_element(names.begin(), names.begin() + (n - 1), names.end());
            return names.at(n - 1);
        }
    }
    FolderAliases f;
    f.names = namesOf(l, c.names);
    assignAliases(&f);
    return f.nameOf.value(alias);
}

// Folder listings, gathered once per call.
class FolderCache
{
public:
    const Listing &get(const QString &nativeFolder)
    {
        auto it = m_folders.find(nativeFolder);
        if (it == m_folders.end())
            it = m_folders.emplace(nativeFolder, listFolder(nativeFolder)).first;
        return it->second;
    }

private:
    std::map<QString, Listing> m_folders;
};

// The real name in nativeFolder that a DOS component stands for: the exact name, else an alias, else
// the one name equal to it ignoring case. Empty when nothing (or more than one name) matches.
QString matchComponent(const QString &nativeFolder, const QString &component, FolderCache &cache)
{
    if (entryExists(joinNative(nativeFolder, component)))
        return component;
    const Listing &l = cache.get(nativeFolder);
    if (!l.listed)
        return QString();
    const QString byAlias = nameWithAlias(l, component.toUpper());
    if (!byAlias.isEmpty())
        return byAlias;
    QString found;
    for (size_t i = 0; i < l.names.size(); ++i) {
        const QString name = l.name(i);
        if (name.compare(component, Qt::CaseInsensitive) == 0) {
            if (!found.isEmpty())
                return QString(); // "readme" and "ReadMe" both there: do not guess
            found = name;
        }
    }
    return found;
}

QString parentOf(const QString &nativePath)
{
    const qsizetype slash = nativePath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : nativePath.left(slash);
}

// Walks the components below a native folder that is known to exist.
QString walk(QString native, const QStringList &components, FolderCache &cache)
{
    for (const QString &component : components) {
        if (component.isEmpty() || component == QLatin1String("."))
            continue;
        if (component == QLatin1String("..")) {
            native = parentOf(native);
            continue;
        }
        const QString real = matchComponent(native, component, cache);
        if (real.isEmpty())
            return QString();
        native = joinNative(native, real);
    }
    return native;
}

QString resolve(const QString &path, FolderCache &cache)
{
    if (path.isEmpty())
        return QString();
    const DriveTable &table = DriveTable::instance();

    if (path.startsWith(QLatin1Char('/'))) {
        // a native path names its file exactly, as everywhere else on Linux
        const QString native = QDir::cleanPath(path);
        return entryExists(native) ? native : QString();
    }

    QChar letter = path.size() >= 2 && path.at(1) == QLatin1Char(':') ? DriveTable::driveLetterOf(path) : QChar();
    if (letter.isNull() && path.startsWith(QLatin1Char('\\'))) // "\x.zip": the current drive's root
        return resolve(QString(table.currentDrive()) + QLatin1Char(':') + path, cache);
    if (letter.isNull()) {
        QString rel = path;
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString base = table.toNative(QStringLiteral("."));
        if (base.isEmpty() || !entryExists(base))
            return QString();
        return walk(base, rel.split(QLatin1Char('/'), Qt::SkipEmptyParts), cache);
    }

    const Drive *drive = table.drive(letter);
    if (!drive || !table.isReady(letter))
        return QString();
    const QString rest = path.mid(2);
    QString dos;
    if (rest.startsWith(QLatin1Char('\\')) || rest.startsWith(QLatin1Char('/')))
        dos = QString(letter) + QLatin1Char(':') + rest;
    else // "X:name" is relative to that drive's current folder
        dos = table.currentFolder(letter) + QLatin1Char('\\') + rest;
    dos = DriveTable::cleanDos(dos);
    return walk(drive->root, dos.mid(3).split(QLatin1Char('\\'), Qt::SkipEmptyParts), cache);
}

QString shortForm(const QString &longPath)
{
    FolderCache cache;
    const QString native = resolve(longPath, cache);
    if (native.isEmpty())
        return QString();
    const DriveTable &table = DriveTable::instance();
    const QString dos = table.toDos(native);
    const Drive *drive = dos.isEmpty() ? nullptr : table.drive(DriveTable::driveLetterOf(dos));
    if (!drive)
        return QString(); // outside every drive: no DOS form at all

    const QString root = drive->root;
    const QString rel = native == root ? QString()
                                       : native.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
    QStringList shortParts;
    QString folder = root;
    for (const QString &name : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString alias = aliasIn(cache.get(folder), name);
        if (alias.isEmpty())
            return QString();
        shortParts << alias;
        folder = joinNative(folder, name);
    }
    return QString(drive->letter) + QLatin1String(":\\") + shortParts.join(QLatin1Char('\\'));
}

} // namespace

int GetShortPathNameA(const char *lpszLongPath, char *lpszShortPath, int cchBuffer)
{
    if (!lpszLongPath)
        return 0;
    const QByteArray shortPath = shortForm(QString::fromUtf8(lpszLongPath)).toUtf8();
    if (shortPath.isEmpty())
        return 0;
    const int length = int(shortPath.size());
    if (!lpszShortPath || cchBuffer <= length)
        return length + 1; // too small: the size needed, terminator included; the buffer is left alone
    std::memcpy(lpszShortPath, shortPath.constData(), size_t(length) + 1);
    return length;
}

QString shortPathName(const QString &longPath)
{
    return shortForm(longPath);
}

QString shortAlias(const QString &nativeFolder, const QString &name)
{
    return aliasIn(listFolder(nativeFolder), name);
}

QString resolveDosPath(const QString &path)
{
    FolderCache cache;
    return resolve(path, cache);
}

QString resolveDosPathForCreate(const QString &path)
{
    FolderCache cache;
    const QString existing = resolve(path, cache);
    if (!existing.isEmpty())
        return existing;

    QString spelled = path;
    const bool native = spelled.startsWith(QLatin1Char('/'));
    if (!native)
        spelled.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QChar sep = native ? QLatin1Char('/') : QLatin1Char('\\');
    while (spelled.size() > 1 && spelled.endsWith(sep))
        spelled.chop(1);
    const qsizetype cut = spelled.lastIndexOf(sep);
    const QString last = spelled.mid(cut + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")
        || (!native && last.size() >= 2 && last.at(1) == QLatin1Char(':')))
        return QString();

    QString parent;
    if (cut < 0)
        parent = QStringLiteral(".");          // a bare name lies in the current folder
    else if (cut == 0)
        parent = spelled.left(1);              // "/name" or "\name"
    else if (!native && cut == 2 && spelled.at(1) == QLatin1Char(':'))
        parent = spelled.left(3);              // "C:\name": the drive root
    else
        parent = spelled.left(cut);
    const QString folder = resolve(parent, cache);
    if (folder.isEmpty())
        return QString();
    return joinNative(folder, last);
}

} // namespace platform
