#!/usr/bin/env python3
"""Draws Kestrola's application icon, the yellow lightning bolt, in full colour for the desktop.

Run from anywhere (Python 3's standard library, and rsvg-convert from Debian librsvg2-bin):

    python3 tools/draw_icons.py

It writes, into resources/icons/:
  io.github.kestrola.Kestrola.svg    the scalable icon (hicolor/scalable)
  kestrola-N.svg, kestrola-N.png     one drawing per size N in SIZES, rendered by rsvg-convert
  icon_pixels.h                      the 16 to 64 pixel drawings as ARGB words, compiled into the
                                     programs as their window icon (no image decoder at start-up)

Every size has its own drawing: 16, 22 and 24 pixels are drawn pixel by pixel; at 32 to 64 the bolt's
corners sit on that size's pixel grid, with an outline and lit and shaded edges of whole or half
pixels; 128 and 256 are the scalable drawing.
"""

import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "icons")
ICON_ID = "io.github.kestrola.Kestrola"

SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
WINDOW_SIZES = [16, 22, 24, 32, 48, 64]  # compiled in: what title bars, task bars and Alt+Tab show

OUTLINE = "#33240a"
SHADE = "#d38c00"
LIT = "#fff7c4"
BODY_TOP = "#ffec5c"
BODY_BOTTOM = "#ffb000"

# The bolt's seven corners, clockwise from the upper bar's top left: A B along the top, C the inner
# corner of the step and D its outer corner, E the tip, F the inner corner under the bar, G its left end.
# Which of the seven edges catch the light (from the upper left) and which are in shade:
#   AB top, CD step top, EF blade's left side, GA bar's left side: lit; BC, DE, FG: shaded.
LIT_EDGES = {0, 2, 4, 6}  # edge i runs from corner i to corner i + 1

# Per size: the corners in that size's pixels, the outline width and the width of the lit and shaded
# edges. Horizontal edges lie on pixel boundaries; the tip and the step's corners are placed by eye.
DRAWINGS = {
    32: ([(12, 1), (28, 1), (21, 11), (29, 11), (5, 31.5), (12.5, 17), (4, 17)], 1.0, 1.0),
    48: ([(18, 2), (41, 2), (31, 16), (43, 16), (9, 46.5), (20, 26), (7, 26)], 1.5, 2.0),
    64: ([(24, 2), (55, 2), (41.5, 21), (57.5, 21), (12, 62), (26.5, 35), (9, 35)], 2.0, 2.5),
}
# Up to 24 pixels a slanted edge drawn from geometry turns grey and the blade's point to mush, so those
# sizes are drawn pixel by pixel: k outline, L lit edge, Y body, S shaded edge, . transparent.
PIXELS = {
    16: [
        ".......kkkkkkkk.",
        "......kLLLLLLSk.",
        "......kLYYYYSk..",
        ".....kLYYYYSk...",
        ".....kLYYYSkkkkk",
        "....kLYYYYYLLLSk",
        "....kLYYYYYYYSk.",
        "...kLYYYYYYYSk..",
        "...kkkkkYYYSk...",
        "......kLYYSk....",
        "......kLYSk.....",
        ".....kLYSk......",
        ".....kLSk.......",
        "....kLSk........",
        "....kSk.........",
        "...kk...........",
    ],
    22: [
        ".......kkkkkkkkkkkk...",
        ".......kLLLLLLLLLSk...",
        "......kLYYYYYYYYSk....",
        "......kLYYYYYYYSk.....",
        ".....kLYYYYYYYSk......",
        ".....kLYYYYYYSk.......",
        "....kLYYYYYYYSkkkkkk..",
        "....kLYYYYYYYYLLLLSk..",
        "...kLYYYYYYYYYYYYSk...",
        "...kLYYYYYYYYYYYSk....",
        "..kLSSSSSYYYYYYSk.....",
        "..kkkkkkkLYYYYSk......",
        "........kLYYYSk.......",
        "........kLYYSk........",
        ".......kLYYSk.........",
        ".......kLYSk..........",
        "......kLYSk...........",
        "......kLSk............",
        ".....kLSk.............",
        ".....kYk..............",
        "....kSk...............",
        "...kk.................",
    ],
    24: [
        "........kkkkkkkkkkkkk...",
        "........kLLLLLLLLLLSk...",
        ".......kLYYYYYYYYYSk....",
        ".......kLYYYYYYYYSk.....",
        "......kLYYYYYYYYSk......",
        "......kLYYYYYYYSk.......",
        ".....kLYYYYYYYSk........",
        ".....kLYYYYYYYSkkkkkkk..",
        "....kLYYYYYYYYYLLLLLSk..",
        "....kLYYYYYYYYYYYYYSk...",
        "...kLYYYYYYYYYYYYYSk....",
        "...kLYYYYYYYYYYYYSk.....",
        "..kLSSSSSSYYYYYYSk......",
        "..kkkkkkkkLYYYYSk.......",
        ".........kLYYYSk........",
        ".........kLYYSk.........",
        "........kLYYSk..........",
        "........kLYSk...........",
        ".......kLYSk............",
        ".......kLSk.............",
        "......kLSk..............",
        "......kYk...............",
        ".....kSk................",
        "....kk..................",
    ],
}
PIXEL_FILLS = {"k": OUTLINE, "L": LIT, "Y": "url(#body)", "S": SHADE}

MASTER = ([(96, 8), (220, 8), (166, 84), (230, 84), (48, 248), (106, 140), (36, 140)], 8.0, 10.0)


def master_scaled(size):
    corners, outline, bevel = MASTER
    k = size / 256.0
    return [(x * k, y * k) for x, y in corners], outline * k, bevel * k


def inset(poly, d):
    """The polygon moved inwards by d (clockwise in screen coordinates, y down): each edge shifted
    along its inward normal, the corners where neighbouring shifted edges meet."""
    n = len(poly)
    lines = []
    for i in range(n):
        (ax, ay), (bx, by) = poly[i], poly[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        length = (ex * ex + ey * ey) ** 0.5
        nx, ny = -ey / length, ex / length  # inward for clockwise order with y down
        lines.append(((ax + nx * d, ay + ny * d), (ex, ey)))
    out = []
    for i in range(n):
        (p, r), (q, s) = lines[i - 1], lines[i]
        cross = r[0] * s[1] - r[1] * s[0]
        t = ((q[0] - p[0]) * s[1] - (q[1] - p[1]) * s[0]) / cross
        out.append((p[0] + t * r[0], p[1] + t * r[1]))
    return out


def points(poly):
    return " ".join(f"{x:.3f},{y:.3f}".replace(".000", "") for x, y in poly)


def svg_header(size):
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">
  <title>Kestrola</title>
  <defs>
    <linearGradient id="body" x1="0" y1="0" x2="0" y2="{size}" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="{BODY_TOP}"/>
      <stop offset="1" stop-color="{BODY_BOTTOM}"/>
    </linearGradient>
  </defs>
"""


def pixel_svg(rows):
    """A drawing made of whole pixels: each run of one kind in a row is one rectangle."""
    size = len(rows)
    rects = []
    for y, row in enumerate(rows):
        x = 0
        while x < size:
            end = x
            while end < size and row[end] == row[x]:
                end += 1
            if row[x] != ".":
                rects.append(f'  <rect x="{x}" y="{y}" width="{end - x}" height="1" fill="{PIXEL_FILLS[row[x]]}"/>')
            x = end
    return svg_header(size).replace("<svg ", '<svg shape-rendering="crispEdges" ', 1) + "\n".join(rects) + "\n</svg>\n"


def svg(size, corners, outline, bevel):
    inner = inset(corners, outline)
    core = inset(corners, outline + bevel)
    lit = []
    n = len(corners)
    for i in sorted(LIT_EDGES):
        j = (i + 1) % n
        lit.append(f'  <polygon fill="{LIT}" points="{points([inner[i], inner[j], core[j], core[i]])}"/>')
    lit_polygons = "\n".join(lit)
    return svg_header(size) + f"""  <polygon fill="{OUTLINE}" points="{points(corners)}"/>
  <polygon fill="{SHADE}" points="{points(inner)}"/>
{lit_polygons}
  <polygon fill="url(#body)" points="{points(core)}"/>
</svg>
"""


def read_png_argb(path):
    """ARGB words (not premultiplied, as the PNG stores them) of an 8-bit RGBA, non-interlaced PNG (what rsvg-convert writes)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                sys.exit(f"{path}: not an 8-bit RGBA PNG")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        prev = line
    words = []
    for line in rows:
        for x in range(width):
            r, g, b, alpha = line[x * 4 : x * 4 + 4]
            words.append((alpha << 24) | (r << 16) | (g << 8) | b)
    return width, words


def main():
    os.makedirs(OUT, exist_ok=True)

    def write(name, text):
        with open(os.path.join(OUT, name), "w") as f:
            f.write(text)

    write(f"{ICON_ID}.svg", svg(256, *MASTER))
    for size in SIZES:
        name = f"kestrola-{size}"
        if size in PIXELS:
            write(f"{name}.svg", pixel_svg(PIXELS[size]))
        else:
            write(f"{name}.svg", svg(size, *DRAWINGS.get(size, master_scaled(size))))
        subprocess.run(
            ["rsvg-convert", "-w", str(size), "-h", str(size), "-o", os.path.join(OUT, f"{name}.png"),
             os.path.join(OUT, f"{name}.svg")],
            check=True,
        )

    header = [
        "// Written by tools/draw_icons.py from resources/icons/kestrola-N.png: do not edit.",
        "// The application icon at each size a window shows, as ARGB words (QImage::Format_ARGB32), row by row.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace icon_pixels {",
        "",
    ]
    for size in WINDOW_SIZES:
        width, words = read_png_argb(os.path.join(OUT, f"kestrola-{size}.png"))
        header.append(f"inline constexpr std::uint32_t kestrola_{size}[{width * width}] = {{")
        for y in range(width):
            header.append("    " + ", ".join(f"0x{w:08x}" for w in words[y * width : (y + 1) * width]) + ",")
        header.append("};")
    header += ["", "} // namespace icon_pixels", ""]
    write("icon_pixels.h", "\n".join(header))


if __name__ == "__main__":
    main()
