#!/usr/bin/env python3
"""The page chromium.sh exports, and the check of what Chromium made of it.

  chromium_page.py script      prints the tbhost script that writes OUT/page.html
  chromium_page.py check DOM   checks the DOM Chromium dumped: exit 1 with the differences
"""
import sys
from html.parser import HTMLParser

FACE = "Times & <x>"
# Row by row; the first row in a style of its own, the rest in the default style.
ROWS = [
    ["a<b", "x & y", '"quoted"', "<b>not bold</b>"],
    ["<script>document.body.textContent='gone'</script>", "5 > 3 && 2 < 4", "&amp; stays",
     "&nbsp;"],
    ["", "plain", "<!-- not a comment -->", "</TD></TR></Table>after"],
]


def quoted(text):
    return '"' + "".join("[#%02X]" % ord(c) if c in '"[' else c for c in text) + '"'


def script():
    lines = [
        'tb_XLS_OpenFile "[OUT]/page.xls" [rows] [cols] [styles] [pictures] [r]',
        'expect r "1"',
        "tb_XLS_ReDimRow %d [r]" % len(ROWS),
        'expect r "1"',
        "tb_XLS_ReDimColumn %d [r]" % len(ROWS[0]),
        'expect r "1"',
        "tb_XLS_SetStyleForCell %s \"YELLOW\" \"1,0,0,2\" 2 [style]"
        % quoted(FACE + ",12,1,0,1,2,red"),
        'expect style " 2"',
    ]
    for r, row in enumerate(ROWS, 1):
        for c, text in enumerate(row, 1):
            if text:
                lines.append("tb_XLS_WriteValue %d %d %s %d [r]" % (r, c, quoted(text),
                                                                    2 if r == 1 else 0))
                lines.append('expect r "1"')
    lines += ['tb_XLS_SaveToHtml "[OUT]/page.html" [r]', 'expect r "1"']
    print("\n".join(lines))


class Cells(HTMLParser):
    """Each table cell's text and font face, and any element or comment a cell should not hold."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.texts, self.faces, self.strays = [], [], []
        self.in_cell = False

    def handle_starttag(self, tag, attrs):
        if tag == "td":
            self.texts.append("")
            self.faces.append(None)
            self.in_cell = True
        elif self.in_cell:
            if tag == "font":
                self.faces[-1] = dict(attrs).get("face")
            elif tag not in ("b", "i", "u"):
                self.strays.append(tag)
        elif tag not in ("html", "head", "body", "table", "tbody", "tr"):
            self.strays.append(tag)

    def handle_endtag(self, tag):
        if tag == "td":
            self.in_cell = False

    def handle_data(self, data):
        if self.in_cell:
            self.texts[-1] += data

    def handle_comment(self, data):
        self.strays.append("<!--%s-->" % data)


def check(dom_path):
    with open(dom_path, encoding="utf-8", errors="replace") as f:
        dom = f.read()
    cells = Cells()
    cells.feed(dom)
    want = [text or "\u00a0" for row in ROWS for text in row]
    faces = [FACE if r == 0 else "Arial" for r, row in enumerate(ROWS) for _ in row]
    problems = []
    if cells.strays:
        problems.append("elements or comments made from cell texts: %r" % cells.strays)
    if len(cells.texts) != len(want):
        problems.append("%d table cells, want %d" % (len(cells.texts), len(want)))
    for k, (have, expected) in enumerate(zip(cells.texts, want)):
        if have != expected:
            problems.append("cell %d shows %r, want %r" % (k + 1, have, expected))
    for k, (have, expected) in enumerate(zip(cells.faces, faces)):
        if have != expected:
            problems.append("cell %d has font face %r, want %r" % (k + 1, have, expected))
    for p in problems:
        print("FAILED chromium: " + p)
    if problems:
        print("--- the DOM Chromium dumped")
        print(dom[:4000])
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["script"]:
        script()
    elif sys.argv[1:2] == ["check"] and len(sys.argv) == 3:
        sys.exit(check(sys.argv[2]))
    else:
        sys.exit(__doc__)
