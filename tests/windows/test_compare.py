#!/usr/bin/env python3
"""What compare.py lets through between the two systems' files, and what it must not."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402

SIDE = compare.SIDE


def record(kind, body):
    return struct.pack("<HH", kind, len(body)) + body


def workbook(pixels, label=b"cell"):
    """A record stream with one text cell and one picture of SIDE x SIDE pixels."""
    out = record(0x0209, b"\0\0\x10\0") + record(0x0204, label)
    head, first = b"\x09\0\x01\0" + bytes(16), 2056
    out += record(compare.RECORD_IMDATA, head + pixels[:first])
    for at in range(first, len(pixels), 2068):
        out += record(compare.RECORD_CONTINUE, pixels[at:at + 2068])
    return out + record(0x000A, b"")


def picture(colour_of_row):
    """Rows bottom-up, each of one blue-green-red colour."""
    return b"".join(bytes(colour_of_row(y)) * SIDE for y in range(SIDE))


def flat(bgr):
    return picture(lambda y: bgr)


class SameFile(unittest.TestCase):
    def check(self, a, b):
        with tempfile.TemporaryDirectory() as d:
            pa, pb = os.path.join(d, "a"), os.path.join(d, "b")
            for path, data in ((pa, a), (pb, b)):
                with open(path, "wb") as f:
                    f.write(data)
            return compare.same_file(pa, pb)

    def test_pictures_agree_in_flat_regions_within_the_tolerance(self):
        self.assertIsNone(self.check(workbook(flat((200, 40, 10))), workbook(flat((190, 50, 20)))))

    def test_faults_of_a_decoder_or_writer_are_caught(self):
        halves = lambda top, bottom: picture(lambda y: bottom if y < SIDE // 2 else top)
        cases = {
            "swapped channels": (flat((200, 40, 10)), flat((10, 40, 200)), "region"),
            "rows upside down": (halves((255, 255, 255), (0, 0, 0)),
                                 halves((0, 0, 0), (255, 255, 255)), "region"),
            "a picture cut short": (flat((1, 2, 3)), flat((1, 2, 3))[:-2068], "record"),
        }
        for name, (a, b, says) in cases.items():
            with self.subTest(name):
                self.assertIn(says, self.check(workbook(a), workbook(b)) or "")

    def test_any_other_byte_counts(self):
        pixels = flat((0, 0, 0))
        self.assertIn("type 0x0204", self.check(workbook(pixels), workbook(pixels, b"celL")))
        self.assertIn("differ from byte 3", self.check(b"<p>a</p>", b"<p>b</p>"))


class SameRun(unittest.TestCase):
    def test_files_and_output_are_compared_with_each_run_folder_named_alike(self):
        with tempfile.TemporaryDirectory() as d:
            runs = [os.path.join(d, "linux"), os.path.join(d, "windows")]
            for run in runs:
                os.makedirs(os.path.join(run, ".tmp"))
                with open(os.path.join(run, ".stdout"), "w") as f:
                    f.write(f"saved {run}/a.xls\r\n")
                with open(os.path.join(run, "a.xls"), "wb") as f:
                    f.write(b"same")
            self.assertEqual(compare.same_run(*runs), [])
            with open(os.path.join(runs[1], "b.xls"), "wb") as f:
                f.write(b"")
            with open(os.path.join(runs[1], ".stdout"), "a") as f:
                f.write("one more line\n")
            problems = "\n".join(compare.same_run(*runs))
            self.assertIn(f"only {runs[1]} holds b.xls", problems)
            self.assertIn("+one more line", problems)
            self.assertIn("no run to compare with", compare.same_run(d + "/none", runs[0])[0])


if __name__ == "__main__":
    unittest.main()
