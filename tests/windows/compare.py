#!/usr/bin/env python3
"""Compares what the Windows build wrote with what the Linux build wrote.

  compare.py A B            two files: byte for byte, except the pixels of converted pictures
                            in workbook files, which only have to agree in structure (the two
                            systems decode pictures with different libraries)
  compare.py --runs A B     two folders written by runs of one script: the same files, and the
                            same standard output (.stdout) once each folder's name is replaced

Exit status 0 when they agree; otherwise what differs is printed and the status is 1.
"""
import difflib
import os
import struct
import sys


RECORD_IMDATA, RECORD_CONTINUE = 0x7F, 0x3C
SIDE = 256
# Two decoders with different stretching filters agree about the colour of every flat part of
# a picture, not about edges and fine detail: regions of 16 x 16 pixels that are flat in both
# (no channel with a standard deviation of FLAT or more) must agree within TOLERANCE per
# channel; every other region only within GROSS, which still catches turned or mirrored rows
# and swapped channels.
REGION, FLAT, TOLERANCE, GROSS = 16, 10, 24, 128

def records(data):
    """The records of a workbook file as (type, body), or None when it is no record stream."""
    if data[:2] != b"\x09\x02":
        return None
    out, pos = [], 0
    while pos < len(data):
        if pos + 4 > len(data):
            return None
        kind, length = struct.unpack_from("<HH", data, pos)
        if pos + 4 + length > len(data):
            return None
        out.append((kind, data[pos + 4:pos + 4 + length]))
        pos += 4 + length
    return out

def split_pixels(recs):
    """Records with picture pixels taken out, and the pixel bytes of each picture."""
    fixed, pictures, in_picture = [], [], False
    for kind, body in recs:
        if kind == RECORD_IMDATA:
            fixed.append((kind, body[:20]))
            pictures.append(bytearray(body[20:]))
            in_picture = True
        elif kind == RECORD_CONTINUE and in_picture:
            fixed.append((kind, len(body)))
            pictures[-1] += body
        else:
            fixed.append((kind, body))
            in_picture = False
    return fixed, pictures

def regions(pixels):
    """(left, top from the top, mean colour as blue-green-red, largest standard deviation)."""
    out = []
    n = REGION * REGION
    for bottom in range(0, SIDE, REGION):
        for left in range(0, SIDE, REGION):
            sums, squares = [0, 0, 0], [0, 0, 0]
            for y in range(bottom, bottom + REGION):
                row = pixels[(y * SIDE + left) * 3:(y * SIDE + left + REGION) * 3]
                for c in range(3):
                    channel = row[c::3]
                    sums[c] += sum(channel)
                    squares[c] += sum(v * v for v in channel)
            mean = [s / n for s in sums]
            spread = max(max(q / n - m * m, 0) ** 0.5 for q, m in zip(squares, mean))
            # rows are stored bottom-up
            out.append((left, SIDE - REGION - bottom, mean, spread))
    return out

def same_picture(a, b, number):
    if len(a) != SIDE * SIDE * 3 or len(b) != len(a):
        return f"picture {number}: {len(a)} and {len(b)} pixel bytes, not {SIDE * SIDE * 3}"
    colour = lambda m: "#%02x%02x%02x" % (round(m[2]), round(m[1]), round(m[0]))
    for (left, top, ma, sa), (_, _, mb, sb) in zip(regions(a), regions(b)):
        worst = max(abs(x - y) for x, y in zip(ma, mb))
        flat = sa < FLAT and sb < FLAT
        if worst > (TOLERANCE if flat else GROSS):
            return (f"picture {number}: the {'flat ' if flat else ''}region of 16 x 16 pixels at "
                    f"x {left}, y {top} (from the top left) is {colour(ma)} in one file and "
                    f"{colour(mb)} in the other")
    return None

def same_file(path_a, path_b):
    """None when the two files agree, else what differs first."""
    with open(path_a, "rb") as fa, open(path_b, "rb") as fb:
        a, b = fa.read(), fb.read()
    if a == b:
        return None
    ra, rb = records(a), records(b)
    if ra is None or rb is None:
        first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        return f"differ from byte {first} on ({len(a)} and {len(b)} bytes)"
    fa, pa = split_pixels(ra)
    fb, pb = split_pixels(rb)
    for k, (x, y) in enumerate(zip(fa, fb)):
        if x != y:
            if x[0] != y[0]:
                return f"record {k} is of type 0x{x[0]:04X} in one file, 0x{y[0]:04X} in the other"
            if isinstance(x[1], int):
                return (f"record {k} (type 0x{x[0]:04X}) is {x[1]} bytes long in one, "
                        f"{y[1]} in the other")
            at = next((i for i, (u, v) in enumerate(zip(x[1], y[1])) if u != v),
                      min(len(x[1]), len(y[1])))
            return f"record {k} (type 0x{x[0]:04X}) differs from its data byte {at} on"
    if len(fa) != len(fb):
        return f"{len(fa)} and {len(fb)} records"
    for number, (x, y) in enumerate(zip(pa, pb), 1):
        problem = same_picture(x, y, number)
        if problem:
            return problem
    return None


def same_run(first, second):
    """What differs between the folders two runs of one script wrote: the same files, each
    agreeing as same_file says, and the same standard output once each run's own folder is
    named alike."""
    for folder in (first, second):
        if not os.path.isdir(folder):
            return [f"no run to compare with in {folder} (run the tests of that build first)"]
    problems = [f"differs from the run in {first}:"]
    names = {n for d in (first, second) for n in os.listdir(d)}
    for name in sorted(n for n in names if not n.startswith(".")):
        a, b = os.path.join(first, name), os.path.join(second, name)
        if not os.path.exists(b):
            problems.append(f"only {first} holds {name}")
        elif not os.path.exists(a):
            problems.append(f"only {second} holds {name}")
        elif os.path.isfile(a):
            why = same_file(a, b)
            if why:
                problems.append(f"{name}: {why}")
    outputs = []
    for folder in (first, second):
        path = os.path.join(folder, ".stdout")
        text = ""
        if os.path.exists(path):
            with open(path, encoding="latin-1") as f:
                text = f.read()
        for spelling in (folder, os.path.realpath(folder)):
            text = text.replace(spelling, "OUT")
        outputs.append(text.replace("\r\n", "\n").splitlines())
    if outputs[0] != outputs[1]:
        diff = difflib.unified_diff(outputs[0], outputs[1], first, second, lineterm="", n=1)
        problems.append("the standard output differs:\n" + "\n".join(list(diff)[:20]))
    return problems if len(problems) > 1 else []


def main(argv):
    if len(argv) == 4 and argv[1] == "--runs":
        problems = same_run(argv[2], argv[3])
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    if len(argv) == 3:
        problem = same_file(argv[1], argv[2])
        if problem:
            print(problem)
        return 1 if problem else 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
