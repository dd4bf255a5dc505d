// File names as the system stores them (any bytes but '/' and NUL) and as the windows show them (text).
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

/*
 * One lossless spelling of native names as text, used everywhere a path is held as a QString.
 *
 * Linux allows any bytes in a name except '/' and NUL, while the windows work with DOS paths, in which
 * "\" separates folders and every character is text. Names are therefore decoded as UTF-8, and only
 * what a DOS path cannot carry is spelled another way, with characters of the Unicode private use
 * area (as Cygwin does for the characters Windows forbids in file names):
 *
 *   - a backslash inside a name             -> U+F05C
 *   - a control character 0x01..0x1F        -> U+F001..U+F01F
 *   - a byte 0x80..0xFF that is not part of a valid UTF-8 sequence (the name was written in some
 *     other encoding, or is damaged)         -> U+F780..U+F7FF (U+F700 plus the byte)
 *
 * A name that really contains one of these private use characters has each byte of its UTF-8 form
 * spelled as U+F700 plus the byte, so that the spelling is never ambiguous: every byte string maps
 * to exactly one text and back (decode then encode is the identity on bytes; encode then decode is
 * the identity on every text that decode produces). Plain names, non-ASCII ones included, read as
 * they always did.
 *
 * Text that decode never produces (typed by a person, say) still encodes to some bytes: the private
 * use characters above give their bytes back, everything else is written as UTF-8, '/' included.
 */
QString decodeNativeName(const char *bytes, qsizetype length);
inline QString decodeNativeName(const QByteArray &bytes)
{
    return decodeNativeName(bytes.constData(), bytes.size());
}
QByteArray encodeNativeName(const QString &text);

/**
 * The bytes to hand the system for a native path. A path longer than the system takes (PATH_MAX) that
 * lies below the working folder is given relative to it, so that names in a deep working folder work.
 */
QByteArray systemPath(const QString &nativePath);

/** True when decodeNativeName gives the bytes as plain Latin-1 text: printable ASCII, no backslash. */
inline bool isPlainAsciiName(const char *bytes, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c >= 0x7f || c == '\\')
            return false;
    }
    return true;
}

} // namespace platform
