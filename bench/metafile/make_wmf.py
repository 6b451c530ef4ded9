#!/usr/bin/env python3
"""Writes a placeable WMF for the metafile benchmark: shapes, text and one embedded bitmap.

make_wmf.py OUTPUT [RECORDS]  (RECORDS: about how many drawing records; default 4000)
The picture is 1600 x 1200 pixels (16000 x 12000 units at 960 units per inch); the records are
drawn from a fixed random sequence, so every run writes the same file.
"""
import random
import struct
import sys


def record(function, words=(), tail=b""):
    if len(tail) % 2:
        tail += b"\0"
    body = b"".join(struct.pack("<H", w & 0xFFFF) for w in words) + tail
    return struct.pack("<IH", 3 + len(body) // 2, function) + body


def color(r, g, b):
    return [r | (g << 8), b]


def dib(width, height):
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes(((x * 255) // width, (y * 255) // height, ((x ^ y) * 7) & 0xFF))
        row += b"\0" * ((4 - len(row) % 4) % 4)
        rows.append(bytes(row))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows)


def build(count, seed=1):
    rnd = random.Random(seed)
    w, h = 16000, 12000
    recs = [record(0x020B, [0, 0]), record(0x020C, [h, w]), record(0x0102, [1])]
    # Slots 0 and 1: a pen and a font kept throughout; 2: the brush of the moment.
    recs.append(record(0x02FA, [0, 20, 0] + color(0, 0, 0)))
    recs.append(record(0x012D, [0]))
    face = b"Arial".ljust(32, b"\0")
    recs.append(record(0x02FB, [-(300), 0, 0, 0, 400], b"\0" * 8 + face))
    recs.append(record(0x012D, [1]))
    recs.append(record(0x0F43, [0x0020, 0x00CC, 0, 256, 256, 0, 0, 4000, 4000, 6000, 10000], dib(256, 256)))
    n = 0
    while n < count:
        kind = rnd.randrange(6)
        if kind < 5 and n % 10 == 0:
            recs.append(record(0x02FC, [0] + color(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) + [0]))
            recs.append(record(0x012D, [2]))
            recs.append(record(0x01F0, [2]))  # the brush stays selected; its slot is free again
            n += 3
        x, y = rnd.randrange(w - 2000), rnd.randrange(h - 2000)
        dx, dy = rnd.randrange(100, 2000), rnd.randrange(100, 2000)
        if kind == 0:
            recs.append(record(0x041B, [y + dy, x + dx, y, x]))
        elif kind == 1:
            recs.append(record(0x0418, [y + dy, x + dx, y, x]))
        elif kind == 2:
            pts = [v for _ in range(6) for v in (x + rnd.randrange(dx), y + rnd.randrange(dy))]
            recs.append(record(0x0324, [6] + pts))
        elif kind == 3:
            pts = [v for _ in range(8) for v in (x + rnd.randrange(dx), y + rnd.randrange(dy))]
            recs.append(record(0x0325, [8] + pts))
        elif kind == 4:
            recs.append(record(0x0214, [y, x]))
            recs.append(record(0x0213, [y + dy, x + dx]))
            n += 1
        else:
            text = b"Metafile %d" % n
            recs.append(record(0x0521, [len(text)], text + b"\0" * (len(text) % 2) + struct.pack("<hh", y, x)))
        n += 1
    return placeable(recs, w, h)


def placeable(recs, w, h, inch=960):
    """The whole file: placeable header, metafile header, the records and the end record."""
    recs = recs + [record(0x0000)]
    body = b"".join(recs)
    largest = max(struct.unpack_from("<I", r)[0] for r in recs)
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, 9 + len(body) // 2, 3, largest, 0)
    key = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, w, h, inch, 0)
    checksum = 0
    for i in range(0, len(key), 2):
        checksum ^= struct.unpack_from("<H", key, i)[0]
    return key + struct.pack("<H", checksum) + header + body


if __name__ == "__main__":
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    with open(out, "wb") as f:
        f.write(build(count))
