#!/usr/bin/env python3
"""Builds the executable's icon file from the 32-pixel window icon.

The icon group holds six 32-bit images stored as PNG, in the order 32, 16, 24, 48, 64 and
256 pixels; the first is the window icon's own bytes, the others are resampled from it
(nearest pixel, so the edges stay as sharp as the original's).

usage: make_icon.py WINDOW_ICON.png OUTPUT.ico
"""
import os
import struct
import sys
import zlib

SIZES = [32, 16, 24, 48, 64, 256]


def read_rgba_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError("the window icon must be 8-bit RGBA, not interlaced")
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = prev[i]
            corner = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
            elif kind != 0:
                raise ValueError("bad PNG filter type")
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def write_rgba_png(size, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def resample(width, height, rows, size):
    out = []
    for y in range(size):
        src = rows[y * height // size]
        out.append(b"".join(src[(x * width // size) * 4:(x * width // size) * 4 + 4]
                            for x in range(size)))
    return out


def main():
    source, output = sys.argv[1], sys.argv[2]
    original = open(source, "rb").read()
    width, height, rows = read_rgba_png(original)
    if (width, height) != (32, 32):
        raise ValueError("the window icon must be 32 x 32")
    images = [original if size == 32 else write_rgba_png(size, resample(width, height, rows, size))
              for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, bodies = b"", b""
    for size, png in zip(SIZES, images):
        side = 0 if size == 256 else size  # 0 stands for 256 in the directory
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        bodies += png
    with open(output + ".tmp", "wb") as f:
        f.write(header + entries + bodies)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
