/*
 * Converts between file-name bytes and QString text so that every byte string survives the round
 * trip. decodeNativeName walks the bytes with sequenceAt and keeps well-formed UTF-8 characters.
 * It turns backslashes, control bytes, stray bytes and already reserved private-use characters
 * into private-use code points through append. encodeNativeName undoes each of those mappings and
 * writes all other text as UTF-8. systemPath encodes a path and shortens one that is too long to
 * one relative to the working folder.
 */
#include "NativeName.h"

#include <climits>
#include <cstdlib>

#include <unistd.h>

namespace platform {

namespace {

constexpr char32_t kBackslash = 0xF05C;
constexpr char32_t kControlBase = 0xF000; // U+F001..U+F01F
constexpr char32_t kByteBase = 0xF700;    // U+F780..U+F7FF

// The characters that stand for something else; a name holding one is spelled byte by byte.
bool isReserved(char32_t c)
{
    // U+F000 is not reserved because no byte 0 is ever mapped to it, so it goes back and forth as
    // plain UTF-8.
    return c == kBackslash || (c > kControlBase && c < kControlBase + 0x20)
        || (c >= kByteBase + 0x80 && c <= kByteBase + 0xFF);
}

/**
 * Length of the well-formed UTF-8 sequence at p (at most end - p bytes), 0 when there is none:
 * no overlong forms, no surrogates, nothing above U+10FFFF.
 */
int sequenceAt(const unsigned char *p, const unsigned char *end, char32_t *out)
{
    const unsigned char b0 = p[0];
    int len;
    char32_t c;
    char32_t min;
    // Lead bytes 0xC0 and 0xC1 are left out because they only begin overlong two-byte forms, and
    // 0xF5 and above would pass U+10FFFF.
    if (b0 < 0x80) {
        *out = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (end - p < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC, which is at least 0x800, so 3 is
    // returned. E0 80 AF gives 0x2F, which is below min and so is rejected as overlong.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *out = c;
    return len;
}

void append(QString &s, char32_t c)
{
    if (c < 0x10000) {
        s += QChar(char16_t(c));
    } else {
        s += QChar(QChar::highSurrogate(c));
        s += QChar(QChar::lowSurrogate(c));
    }
}

} // namespace

QString decodeNativeName(const char *bytes, qsizetype length)
{
    if (isPlainAsciiName(bytes, length))
        return QString::fromLatin1(bytes, length);

    QString out;
    out.reserve(length);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    const auto *end = p + length;
    while (p < end) {
        char32_t c = 0;
        const int len = sequenceAt(p, end, &c);
        // A Latin-1 0xE9 becomes U+F7E9, and only that byte is consumed, so the next byte is tried
        // again as a fresh start.
        if (len == 0) {
            append(out, kByteBase + *p); // not UTF-8: the byte itself
            ++p;
        } else if (isReserved(c)) {
            for (int i = 0; i < len; ++i)
                append(out, kByteBase + p[i]);
            p += len;
        } else if (c == '\\') {
            append(out, kBackslash);
            ++p;
        } else if (c > 0 && c < 0x20) {
            append(out, kControlBase + c);
            ++p;
        } else {
            append(out, c);
            p += len;
        }
    }
    return out;
}

QByteArray encodeNativeName(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        // ASCII, including '/' and NUL, is written as it is.
        if (u < 0x80) {
            out += char(u);
            continue;
        }
        // These checks come before the UTF-8 step so that each private-use spelling gives back its
        // original byte.
        if (u == kBackslash) {
            out += '\\';
            continue;
        }
        if (u > kControlBase && u < kControlBase + 0x20) {
            out += char(u - kControlBase);
            continue;
        }
        if (u >= kByteBase + 0x80 && u <= kByteBase + 0xFF) {
            out += char(u - kByteBase);
            continue;
        }
        char32_t c = u;
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            c = QChar::surrogateToUcs4(u, text.at(i + 1).unicode());
            ++i;
        } else if (QChar::isSurrogate(u)) {
            c = 0xFFFD; // a lone half of a pair is no character at all
        }
        // c is at least 0x80 here, so at least two bytes are written.
        if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

QByteArray systemPath(const QString &nativePath)
{
    QByteArray path = encodeNativeName(nativePath);
    // PATH_MAX counts the closing NUL, so only a size below it can be passed unchanged.
    if (path.size() < PATH_MAX)
        return path;
    char *p = ::getcwd(nullptr, 0);
    const QByteArray cwd = p ? QByteArray(p) : QByteArray();
    std::free(p);
    // With working folder /a, the path /a/b becomes b.
    if (!cwd.isEmpty() && path.startsWith(cwd + '/'))
        return path.mid(cwd.size() + 1);
    // A root working folder needs its own case, since cwd + '/' would be "//".
    if (cwd == "/" && path.startsWith('/'))
        return path.mid(1);
    return path;
}

} // namespace platform
