#!/usr/bin/env python3
"""Writes a RAR archive (RAR 5, or RAR 4 with --rar4) that stores files as they are, for tests.

    make_rar.py [--rar4] ARCHIVE PATH...

Debian has no program that writes RAR archives, so the tests make their own from the published
descriptions of both formats: no compression, which every reader must read alike. Each PATH is stored
under its own name (a folder with everything below it, without a leading "./"); NAME=PATH stores PATH
under NAME, whatever NAME holds, so that hostile names can be written. Symbolic links are stored as
links, with their targets as they are.
"""
import os
import stat
import struct
import sys
import time
import zlib


def vint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def entries(specs):
    """(name in the archive, path on disk) for every PATH or NAME=PATH, folders walked through."""
    for spec in specs:
        name, sep, path = spec.partition("=")
        if not sep:
            path = name
        if path != "." or sep:
            yield name, path
        if not sep and os.path.isdir(path) and not os.path.islink(path):
            for top, dirs, files in os.walk(path):
                dirs.sort()
                for entry in sorted(dirs) + sorted(files):
                    full = os.path.join(top, entry)
                    yield os.path.relpath(full, ".") if path == "." else full, full


def contents(path, st):
    if stat.S_ISLNK(st.st_mode):
        return os.fsencode(os.readlink(path))
    if stat.S_ISREG(st.st_mode):
        with open(path, "rb") as f:
            return f.read()
    return b""


def rar5_block(kind, fields, extra=b"", data=None):
    flags = (1 if extra else 0) | (2 if data is not None else 0)
    body = vint(kind) + vint(flags)
    if extra:
        body += vint(len(extra))
    if data is not None:
        body += vint(len(data))
    body += fields + extra
    head = vint(len(body)) + body
    return struct.pack("<I", zlib.crc32(head)) + head + (data or b"")


def rar5(out, items):
    out.write(b"Rar!\x1a\x07\x01\x00")
    out.write(rar5_block(1, vint(0)))
    for name, st, data in items:
        folder = stat.S_ISDIR(st.st_mode)
        link = stat.S_ISLNK(st.st_mode)
        extra = b""
        if link:  # a file system redirection record: a Unix symbolic link
            record = vint(5) + vint(1) + vint(0) + vint(len(data)) + data
            extra = vint(len(record)) + record
            data = b""
        file_flags = (1 if folder else 0) | 2 | (0 if folder else 4)
        fields = vint(file_flags) + vint(len(data)) + vint(st.st_mode)
        fields += struct.pack("<I", int(st.st_mtime))
        if not folder:
            fields += struct.pack("<I", zlib.crc32(data))
        encoded = name.encode("utf-8", "surrogateescape")
        fields += vint(0) + vint(1) + vint(len(encoded)) + encoded  # stored; made on Unix
        out.write(rar5_block(2, fields, extra, data))  # a data area, empty or not, for every entry
    out.write(rar5_block(5, vint(0)))


def rar4_block(kind, flags, fields, data=b""):
    head = struct.pack("<BHH", kind, flags, 7 + len(fields)) + fields
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head + data


def dos_time(t):
    tm = time.localtime(max(t, 315532800))
    return ((tm.tm_year - 1980) << 25 | tm.tm_mon << 21 | tm.tm_mday << 16
            | tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec // 2)


def rar4(out, items):
    out.write(b"Rar!\x1a\x07\x00")
    out.write(rar4_block(0x73, 0, struct.pack("<HI", 0, 0)))
    for name, st, data in items:
        encoded = name.encode("utf-8", "surrogateescape")
        flags = 0x8000  # the size of the data follows
        if stat.S_ISDIR(st.st_mode):
            flags |= 0x00E0
        if any(b >= 0x80 for b in encoded):
            flags |= 0x0200  # a Unicode name, here in UTF-8
        fields = struct.pack("<IIBIIBBHI", len(data), len(data), 3, zlib.crc32(data), dos_time(st.st_mtime),
                             29, 0x30, len(encoded), st.st_mode) + encoded
        out.write(rar4_block(0x74, flags, fields, data))
    out.write(rar4_block(0x7B, 0x4000, b""))


def main(argv):
    old = argv[:1] == ["--rar4"]
    args = argv[1:] if old else argv
    if len(args) < 2:
        sys.exit(__doc__)
    items = []
    for name, path in entries(args[1:]):
        st = os.lstat(path)
        items.append((name, st, contents(path, st)))
    with open(args[0], "wb") as out:
        (rar4 if old else rar5)(out, items)


if __name__ == "__main__":
    main(sys.argv[1:])
