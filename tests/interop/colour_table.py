"""The colour table of docs/actions.md against the code and against what the spreadsheet
programs show: each name's palette index (src/styles/colors.h), its page colour in the HTML
export (src/html/html_export.cpp) and its spreadsheet colour (measured by readers_book.py).
  colour_table.py ROOT"""
import os
import re
import sys

from readers_book import PALETTE


def main(root):
    def read(path):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            return f.read()

    names = re.findall(r'\{"([A-Z0-9]+)", (\d+), backgroundWord', read("src/styles/colors.h"))
    html = re.search(r"kHtmlColors\[kColorNames\] = \{(.*?)\};", read("src/html/html_export.cpp"), re.S)
    pages = re.findall(r'"(#[0-9A-F]{6})"', html.group(1)) if html else []
    rows = {m.group(1): m.group(2) for m in
            re.finditer(r"^\| `([A-Z0-9]+)` \| (.*)\|$", read("docs/actions.md"), re.M)}
    faults = []
    if len(names) != 12 or len(pages) != len(names):
        faults.append("could not read the twelve colour names and page colours from the code")
    for (name, palette), page in zip(names, pages):
        row = rows.get(name)
        if row is None:
            faults.append("%s is not in the colour table" % name)
            continue
        cells = [c.strip() for c in row.split("|")]
        if cells[0] != palette:
            faults.append("%s: palette index %s in the table, %s in the code" % (name, cells[0], palette))
        if "#" + PALETTE[name].upper() not in cells[1]:
            faults.append("%s: the spreadsheet colour is #%s" % (name, PALETTE[name].upper()))
        if page != "#000000" and page not in cells[2]:
            faults.append("%s: the HTML page colour is %s" % (name, page))
    for f in faults:
        print("FAILED: docs/actions.md colour names: " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
