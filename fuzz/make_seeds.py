#!/usr/bin/env python3
"""Writes small, varied .zip archives as the fuzzer's starting corpus into the folder given."""
import bz2
import io
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def build(entries, **kw):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", **kw) as z:
        for info, data in entries:
            z.writestr(info, data)
    return buf.getvalue()


def info(name, mode=None, method=zipfile.ZIP_DEFLATED, extra=b"", flag=0):
    i = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
    i.compress_type = method
    if mode is not None:
        i.create_system = 3
        i.external_attr = mode << 16
    i.extra = extra
    i.flag_bits |= flag
    return i


ut = struct.pack("<HHBI", 0x5455, 5, 1, 1600000000)
ntfs = struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, 132000000000000000, 0, 0)
upath = lambda raw, uni: struct.pack("<HHBI", 0x7075, 5 + len(uni), 1, zlib.crc32(raw)) + uni

save("plain.zip", build([(info("a.txt"), b"alpha\n" * 20), (info("dir/", 0o40755), b""),
                         (info("dir/b.txt", 0o100644, zipfile.ZIP_STORED), b"bravo")]))
save("names.zip", build([(info("../x", 0o100644), b"x"), (info("/abs", 0o100644), b"y"),
                         (info("C:\\w\\z.txt"), b"z"), (info("a\\b\\c.txt"), b"c"),
                         (info("Gr\u00fc\u00dfe.txt"), b"utf8")]))
save("links.zip", build([(info("l1", 0o120777, zipfile.ZIP_STORED), b"../out"),
                         (info("l2", 0o120777), b"docs/readme"), (info("fifo", 0o10644), b""),
                         (info("dev", 0o20644), b""), (info("suid", 0o104755), b"#!/bin/sh\n")]))
save("extras.zip", build([(info("t.txt", extra=ut + ntfs), b"times"),
                          (info("u.txt", extra=upath(b"u.txt", "\u00fc.txt".encode())), b"unicode")]))
save("zip64.zip", build([(info("big.txt"), b"z" * 5000)], allowZip64=True))
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    with z.open(info("forced64.txt"), "w", force_zip64=True) as f:
        f.write(b"forced zip64 " * 50)
save("forced64.zip", buf.getvalue())
save("sfx.zip", b"MZ" + b"\0" * 300 + build([(info("sfx.txt"), b"inside")]))
save("comment.zip", build([(info("c.txt"), b"c")]) [:-2] + struct.pack("<H", 5) + b"hello")
save("empty.zip", build([]))
save("encrypted.zip", build([(info("e.txt", flag=1), b"secret")]))

# Other methods, and protected entries (password "fuzz", the one the targets try).
text = b"".join(b"%d bottles of beer on the wall\n" % i for i in range(400))
save("bzip2.zip", build([(info("b.txt", method=zipfile.ZIP_BZIP2), text)]))
save("lzma.zip", build([(info("l.txt", method=zipfile.ZIP_LZMA), text)]))


def zip_crypto(password, check, data):
    keys = [305419896, 591751049, 878082192]

    def crc_byte(c, b):
        return zlib.crc32(bytes([b]), c ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(b):
        keys[0] = crc_byte(keys[0], b)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_byte(keys[2], keys[1] >> 24)

    for b in password:
        update(b)
    out = bytearray()
    for b in bytes(range(11)) + bytes([check]) + data:
        t = (keys[2] | 2) & 0xFFFF
        out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        update(b)
    return bytes(out)


# a ZipCrypto entry, written by hand: deflated, then encrypted
plain = b"protected " * 50
packed = zip_crypto(b"fuzz", zlib.crc32(plain) >> 24, zlib.compress(plain)[2:-4])
crc = zlib.crc32(plain)
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 1, 8, 0, 0x5284, crc, len(packed), len(plain), 5, 0)
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 1, 8, 0, 0x5284, crc, len(packed),
                      len(plain), 5, 0, 0, 0, 0, 0, 0)
body = local + b"e.txt" + packed
save("zipcrypto.zip", body + central + b"e.txt"
     + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + 5, len(body), 0))

# 7-Zip writes what Python cannot: Deflate64, XZ, AES
if shutil.which("7zz"):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "t.txt"), "wb") as f:
            f.write(text)
        for name, opts in (("deflate64", ["-mm=Deflate64"]), ("xz", ["-mm=XZ"]),
                           ("aes256", ["-mem=AES256", "-pfuzz"]), ("aes128-bzip2", ["-mem=AES128", "-mm=BZip2", "-pfuzz"]),
                           ("zipcrypto-7z", ["-mem=ZipCrypto", "-pfuzz"]), ("ppmd", ["-mm=PPMd"]),
                           ("aes256-ppmd", ["-mem=AES256", "-mm=PPMd", "-pfuzz"]),
                           ("zipcrypto-ppmd", ["-mem=ZipCrypto", "-mm=PPMd", "-pfuzz"])):
            target = os.path.join(tmp, name + ".zip")
            subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0"] + opts + [target, "t.txt"], cwd=tmp, check=True)
            with open(target, "rb") as f:
                save(name + ".zip", f.read())
        # two passwords in one archive: an entry that "fuzz" does not open asks for "fuzz2"
        with open(os.path.join(tmp, "u.txt"), "wb") as f:
            f.write(text[::-1])
        target = os.path.join(tmp, "two-passwords.zip")
        subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", "-mem=AES256", "-pfuzz", target, "t.txt"], cwd=tmp, check=True)
        subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", "-mem=ZipCrypto", "-mm=PPMd", "-pfuzz2", target, "u.txt"],
                       cwd=tmp, check=True)
        with open(target, "rb") as f:
            save("two-passwords.zip", f.read())

# Raw streams for fuzz_decode: a byte naming the method, three bytes of expanded size, the stream.
raw = os.path.join(out, "raw")
os.makedirs(raw, exist_ok=True)


def save_raw(name, method_index, data, stream):
    with open(os.path.join(raw, name), "wb") as f:
        f.write(bytes([method_index]) + struct.pack("<I", len(data))[:3] + stream)


save_raw("deflate", 0, text, zlib.compress(text)[2:-4])
save_raw("bzip2", 2, text, bz2.compress(text))
lzma1 = {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}
props = lzma._encode_filter_properties(lzma1)
stream = lzma.compress(text, format=lzma.FORMAT_RAW, filters=[lzma1])
save_raw("lzma-eos", 3 | 0x80, text, b"\x10\x02\x05\x00" + props + stream)
save_raw("xz", 5, text, lzma.compress(text))
if shutil.which("zstd"):
    save_raw("zstd", 4, text, subprocess.run(["zstd", "-q", "-c"], input=text, capture_output=True, check=True).stdout)
# the first entry's stored data of the archives 7-Zip wrote
for name, method_index in (("deflate64", 1), ("ppmd", 6)):
    made = os.path.join(out, name + ".zip")
    if os.path.exists(made):
        with open(made, "rb") as f:
            z = f.read()
        n, e = struct.unpack("<HH", z[26:30])
        csize = struct.unpack("<I", z[18:22])[0]
        save_raw(name, method_index, text, z[30 + n + e:30 + n + e + csize])
