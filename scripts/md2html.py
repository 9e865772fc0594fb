#!/usr/bin/env python3
"""Turns documentation pages into HTML pages that open with a double click, without a network:
  md2html.py OUTDIR PAGE.md...
writes OUTDIR/PAGE.html for each; a link to another of the pages given points at its .html.
Needs Debian's python3-markdown."""
import html
import os
import re
import sys

import markdown

STYLE = """body { font-family: Segoe UI, Arial, sans-serif; max-width: 60em; margin: 2em auto;
  padding: 0 1em; line-height: 1.45; color: #222; }
code, pre { font-family: Consolas, monospace; background: #f3f3f3; }
pre { padding: .6em; overflow-x: auto; }
table { border-collapse: collapse; } th, td { border: 1px solid #bbb; padding: .2em .5em; }
th { background: #eee; text-align: left; }"""


def page(source, siblings):
    with open(source, encoding="utf-8") as f:
        text = f.read()
    body = markdown.markdown(text, extensions=["tables", "fenced_code"], output_format="html")

    def relink(match):
        target, anchor = match.group(2), match.group(3) or ""
        if os.path.basename(target) in siblings:
            target = os.path.splitext(os.path.basename(target))[0] + ".html"
        return f'{match.group(1)}"{target}{anchor}"'

    body = re.sub(r'(href=)"([^"#]*\.md)(#[^"]*)?"', relink, body)
    heading = re.search(r"^#\s+(.+)$", text, re.M)
    title = html.escape(heading.group(1).replace("`", "") if heading else source)
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            f"<title>{title}</title>\n<style>\n{STYLE}\n</style>\n</head>\n<body>\n{body}\n"
            f"</body>\n</html>\n")


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out, sources = argv[1], argv[2:]
    siblings = {os.path.basename(s) for s in sources}
    os.makedirs(out, exist_ok=True)
    for source in sources:
        name = os.path.splitext(os.path.basename(source))[0] + ".html"
        with open(os.path.join(out, name), "w", encoding="utf-8", newline="\r\n") as f:
            f.write(page(source, siblings))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
