#!/usr/bin/env python3
"""Prints "x y width height" of what is not white on a binary PPM picture (pdftoppm's output),
with a margin of M pixels around it:  page_bbox.py PICTURE.ppm [M]"""
import sys


def main(path, margin=12):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # P6, width, height, maximum value
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6":
        sys.exit(f"{path}: not a binary PPM picture")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    row_bytes = width * 3
    white = b"\xff" * row_bytes
    rows = [y for y in range(height) if pixels[y * row_bytes:(y + 1) * row_bytes] != white]
    if not rows:
        sys.exit(f"{path}: nothing but white")
    left, right = width, 0
    for y in rows:
        row = pixels[y * row_bytes:(y + 1) * row_bytes]
        first = next(i for i in range(0, row_bytes, 3) if row[i:i + 3] != b"\xff\xff\xff")
        last = next(i for i in range(row_bytes - 3, -1, -3) if row[i:i + 3] != b"\xff\xff\xff")
        left, right = min(left, first // 3), max(right, last // 3)
    x, y = max(left - margin, 0), max(rows[0] - margin, 0)
    print(x, y, min(right + margin + 1, width) - x, min(rows[-1] + margin + 1, height) - y)


if __name__ == "__main__":
    main(sys.argv[1], *(int(a) for a in sys.argv[2:3]))
