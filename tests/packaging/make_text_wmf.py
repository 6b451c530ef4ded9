#!/usr/bin/env python3
"""Writes a placeable WMF whose text is drawn in the faces Windows metafiles name most: Arial,
Times New Roman and Courier New (regular, bold, italic) and Symbol-charset text.

make_text_wmf.py SOURCE_DIR OUTPUT
"""
import struct
import sys

sys.path.insert(0, sys.argv[1] + "/bench/metafile")
from make_wmf import color, placeable, record  # noqa: E402


def font(height, face, weight=400, italic=0, charset=0):
    flags = bytes((italic, 0, 0, charset, 0, 0, 0, 0))
    return record(0x02FB, [-height, 0, 0, 0, weight], flags + face.ljust(32, b"\0"))


def text_out(x, y, text):
    return record(0x0521, [len(text)], text + b"\0" * (len(text) % 2) + struct.pack("<hh", y, x))


lines = [
    (b"Arial", 400, 0, 0, b"Arial: The quick brown fox jumps over 13 lazy dogs."),
    (b"Arial", 700, 0, 0, b"Arial bold: Sphinx of black quartz, judge my vow!"),
    (b"Times New Roman", 400, 0, 0, b"Times New Roman: Pack my box with five dozen jugs."),
    (b"Times New Roman", 400, 1, 0, b"Times italic: How vexingly quick daft zebras jump."),
    (b"Courier New", 400, 0, 0, b"Courier New: 0123456789 {}[]()<>=+-*/%"),
    (b"Symbol", 400, 0, 2, b"Symbol: abgdpqWS"),
]
w, h = 6400, 400 * len(lines) + 200
recs = [record(0x020B, [0, 0]), record(0x020C, [h, w]), record(0x0102, [1]),
        record(0x0209, color(16, 32, 96))]
for row, (face, weight, italic, charset, text) in enumerate(lines):
    recs += [font(260, face, weight, italic, charset), record(0x012D, [0]),
             text_out(150, 150 + 400 * row, text), record(0x01F0, [0])]
with open(sys.argv[2], "wb") as f:
    f.write(placeable(recs, w, h))
