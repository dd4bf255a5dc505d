#!/usr/bin/env python3
"""Writes one archive per compression method of the same files, for timing each decoder.

    make_method_archives.py SOURCEDIR OUTDIR METHOD...

METHOD is a 7-Zip method name (Deflate, Deflate64, BZip2, LZMA, XZ, PPMd), written by 7zz, or
Zstandard, which no archiver here writes: the zstd program compresses each file and this script wraps
the frames as method 93. The archive is OUTDIR/m-METHOD.zip (lower case).
"""
import os
import struct
import subprocess
import sys
import zlib

src, out, methods = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
os.makedirs(out, exist_ok=True)
files = sorted(os.path.relpath(os.path.join(top, f), src) for top, _, fs in os.walk(src) for f in fs)


def zstd_zip(target):
    body, central = bytearray(), bytearray()
    for name in files:
        with open(os.path.join(src, name), "rb") as f:
            data = f.read()
        packed = subprocess.run(["zstd", "-q", "-c", "-3", "-T2"], input=data, capture_output=True,
                                check=True).stdout
        crc, n = zlib.crc32(data), name.encode()
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, 0, 0x5284, crc, len(packed), len(data),
                            len(n), 0) + n + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x033F, 63, 0, 93, 0, 0x5284, crc,
                               len(packed), len(data), len(n), 0, 0, 0, 0, 0o100644 << 16, offset) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(files), len(files), len(central), len(body), 0)
    with open(target, "wb") as f:
        f.write(body + central + end)


for m in methods:
    target = os.path.join(out, "m-%s.zip" % m.lower())
    if os.path.exists(target):
        continue
    print("== writing", target, flush=True)
    if m == "Zstandard":
        zstd_zip(target + ".part")
    else:
        subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", "-mmt=2", "-mm=" + m, target + ".part"] + files,
                       cwd=src, check=True)
    os.rename(target + ".part", target)
