#!/usr/bin/env python3
"""Draws the program's icon (resource 128) at 32 x 32 and 16 x 16 pixels in
16 colours and writes them as 4-bit palette PNG files into app/icons/, with
the desktop theme's sizes (16, 32, 48 and 256 pixels, as PNG) and the same
drawing as SVG for the theme's scalable size in app/icons/hicolor/.

The picture: a strip of film with a frame on it, and a magnifying glass over
it. Shapes are given in a 32-unit square and sampled at the centre of each
pixel, so both sizes come from the same drawing. Palette index 0 is the
transparent background; the other fifteen are the classic 16-colour palette
without magenta."""

import math
import os
import struct
import zlib

PALETTE = [
    (0, 0, 0),        # 0 transparent
    (0, 0, 0),        # 1 black
    (128, 0, 0),      # 2 maroon
    (0, 128, 0),      # 3 green
    (128, 128, 0),    # 4 olive
    (0, 0, 128),      # 5 navy
    (128, 0, 128),    # 6 purple
    (0, 128, 128),    # 7 teal
    (192, 192, 192),  # 8 silver
    (128, 128, 128),  # 9 grey
    (255, 0, 0),      # 10 red
    (0, 255, 0),      # 11 lime
    (255, 255, 0),    # 12 yellow
    (0, 0, 255),      # 13 blue
    (0, 255, 255),    # 14 aqua
    (255, 255, 255),  # 15 white
]
TRANSPARENT, BLACK, MAROON, GREEN, OLIVE, NAVY = 0, 1, 2, 3, 4, 5
TEAL, SILVER, GREY, RED, YELLOW, BLUE, AQUA, WHITE = 7, 8, 9, 10, 12, 13, 14, 15


def inside(x, y, left, top, right, bottom):
    return left <= x < right and top <= y < bottom


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def colour_at(x, y):
    """The colour at (x, y), in the 32-unit square."""
    colour = TRANSPARENT
    # Film strip with its sprocket holes and one frame showing a landscape.
    if inside(x, y, 2, 5, 21, 31):
        colour = BLACK
        if (inside(x, y, 3.5, 0, 5.5, 32) or inside(x, y, 17.5, 0, 19.5, 32)) and (y - 6) % 4 < 2:
            colour = WHITE
        if inside(x, y, 7, 8, 16, 28):
            colour = BLUE if y < 17 else GREEN
            if math.hypot(x - 13, y - 12) < 2.2:
                colour = YELLOW
            if y >= 17 and y < 21 - abs(x - 10) * 0.8:
                colour = TEAL
    # The glass's handle, then its rim and lens.
    if distance_to_segment(x, y, 25.5, 17.5, 29.5, 29) < 1.9:
        colour = MAROON
    r = math.hypot(x - 21, y - 11)
    if r < 8:
        colour = NAVY
    if r < 6:
        colour = AQUA if math.hypot(x - 19, y - 9) > 2.4 else WHITE
    return colour


def pixels(size):
    scale = 32.0 / size
    return [[colour_at((i + 0.5) * scale, (j + 0.5) * scale) for i in range(size)] for j in range(size)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(rows):
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for i in range(0, width, 2):
            raw.append((row[i] << 4) | (row[i + 1] if i + 1 < width else 0))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 4, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes(c) for c in PALETTE))
            + chunk(b"tRNS", b"\x00")
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def svg_colour(index):
    return "#%02x%02x%02x" % PALETTE[index]


def svg():
    """The shapes of colour_at, in the order they cover one another."""
    holes = []
    for y in range(6, 31, 4):
        bottom = min(y + 2, 31)
        for x in (3.5, 17.5):
            holes.append('<rect x="%g" y="%d" width="2" height="%g"/>' % (x, y, bottom - y))
    shapes = [
        '<rect x="2" y="5" width="19" height="26" fill="%s"/>' % svg_colour(BLACK),
        '<g fill="%s">%s</g>' % (svg_colour(WHITE), "".join(holes)),
        '<rect x="7" y="8" width="9" height="9" fill="%s"/>' % svg_colour(BLUE),
        '<rect x="7" y="17" width="9" height="11" fill="%s"/>' % svg_colour(GREEN),
        '<circle cx="13" cy="12" r="2.2" fill="%s"/>' % svg_colour(YELLOW),
        '<polygon points="7,17 7,18.6 10,21 15,17" fill="%s"/>' % svg_colour(TEAL),
        '<line x1="25.5" y1="17.5" x2="29.5" y2="29" stroke="%s" stroke-width="3.8" '
        'stroke-linecap="round"/>' % svg_colour(MAROON),
        '<circle cx="21" cy="11" r="8" fill="%s"/>' % svg_colour(NAVY),
        '<circle cx="21" cy="11" r="6" fill="%s"/>' % svg_colour(AQUA),
        '<circle cx="19" cy="9" r="2.4" fill="%s"/>' % svg_colour(WHITE),
    ]
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n  '
            + "\n  ".join(shapes) + "\n</svg>\n")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "app", "icons")
    for size in (32, 16):
        write(os.path.join(out, "talvore-%d.png" % size), png(pixels(size)))
    theme = os.path.join(out, "hicolor")
    for size in (16, 32, 48, 256):
        write(os.path.join(theme, "%dx%d" % (size, size), "apps", "io.talvore.Talvore.png"), png(pixels(size)))
    write(os.path.join(theme, "scalable", "apps", "io.talvore.Talvore.svg"), svg().encode("utf-8"))


if __name__ == "__main__":
    main()
