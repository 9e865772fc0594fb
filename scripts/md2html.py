#!/usr/bin/env python3
"""Turns documentation pages into HTML pages that open with a double click, without a network:
  md2html.py [--windows] OUTDIR SOURCE=TARGET[=LABEL]...|@LIST...
A SOURCE becomes the HTML page TARGET (a path under OUTDIR) where TARGET ends in .html, and is
copied to TARGET otherwise. Pages with a LABEL make the bar of links at the top of every page, in the
order given. Every link and picture of a page must name one of the SOURCEs (then it points at
its TARGET) or an address on the web; every link inside OUTDIR, anchors included, must
resolve, or nothing counts as done. --windows leaves out the passages between
"<!-- linux -->" and "<!-- end linux -->".
@LIST reads the SOURCE=TARGET[=LABEL] lines of the file LIST ('#' starts a comment line).
Needs Debian's python3-markdown."""
import html
import html.parser
import os
import re
import shutil
import sys

import markdown

LINUX = re.compile(r"<!-- linux -->.*?<!-- end linux -->\n?", re.S)
MARKER = re.compile(r"<!-- (end )?linux -->\n?")
STYLESHEET = "tabulon.css"  # the SOURCE whose TARGET every page links as its stylesheet


def toc(tokens):
    if not tokens:
        return ""
    items = "".join('<li><a href="#%s">%s</a>%s</li>' % (t["id"], t["name"], toc(t["children"]))
                    for t in tokens)
    return "<ul>%s</ul>" % items


class Page:
    def __init__(self, source, target, label):
        self.source, self.target, self.label = source, target, label


def build(page, pages, targets, windows, stylesheet):
    with open(page.source, encoding="utf-8") as f:
        text = f.read()
    text = MARKER.sub("", LINUX.sub("", text) if windows else text)
    md = markdown.Markdown(extensions=["tables", "fenced_code", "toc"],
                           extension_configs={"toc": {"toc_depth": "1-3"}},
                           output_format="html")
    body = md.convert(text)
    here = os.path.dirname(page.target)
    faults = []

    def relink(match):
        attr, url = match.group(1), html.unescape(match.group(2))
        if re.match(r"[a-z]+:|#", url):
            return match.group(0)
        path, _, anchor = url.partition("#")
        source = os.path.normpath(os.path.join(os.path.dirname(page.source), path))
        if source not in targets:
            faults.append("%s: %s names %s, which is not one of the pages or files given"
                          % (page.source, url, source))
            return match.group(0)
        new = os.path.relpath(targets[source], here or ".").replace(os.sep, "/")
        return '%s="%s"' % (attr, html.escape(new + ("#" + anchor if anchor else "")))

    body = re.sub(r'(href|src)="([^"]*)"', relink, body)
    title = re.sub(r"<[^>]+>", "", md.toc_tokens[0]["name"]) if md.toc_tokens else page.source
    contents = toc(md.toc_tokens[0]["children"] if len(md.toc_tokens) == 1 else md.toc_tokens)
    bar = " ".join(
        '<a href="%s"%s>%s</a>' % (os.path.relpath(p.target, here or ".").replace(os.sep, "/"),
                                   ' aria-current="page"' if p is page else "",
                                   html.escape(p.label))
        for p in pages if p.label)
    css = os.path.relpath(stylesheet, here or ".").replace(os.sep, "/") if stylesheet else None
    head = '<link rel="stylesheet" href="%s">\n' % css if css else ""
    nav = '<nav class="pages">%s</nav>\n' % bar if bar else ""
    box = ('<nav class="contents"><h2>On this page</h2>\n%s</nav>\n' % contents) if contents else ""
    # The first heading is the page's title; the table of contents follows it.
    body = re.sub(r"(</h1>)", r"\1\n" + box.replace("\\", "\\\\"), body, count=1)
    return faults, (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
                    f'<meta name="viewport" content="width=device-width, initial-scale=1">\n'
                    f"<title>{html.escape(title)}</title>\n{head}</head>\n<body>\n{nav}"
                    f"<main>\n{body}\n</main>\n</body>\n</html>\n")


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links = set(), []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("id", "name") and value:
                self.ids.add(value)
            if name in ("href", "src") and value:
                self.links.append(value)


def check_links(out):
    """Every relative link and picture of every page under out, with its anchor."""
    parsed, faults = {}, []

    def parse(path):
        if path not in parsed:
            p = Links()
            with open(path, encoding="utf-8") as f:
                p.feed(f.read())
            parsed[path] = p
        return parsed[path]

    for folder, _, files in os.walk(out):
        for name in files:
            if not name.endswith(".html"):
                continue
            page = os.path.join(folder, name)
            for link in parse(page).links:
                if re.match(r"[a-z]+:", link):
                    continue
                path, _, anchor = link.partition("#")
                target = os.path.normpath(os.path.join(folder, path)) if path else page
                if not os.path.isfile(target):
                    faults.append("%s: %s: no such file" % (page, link))
                elif anchor and target.endswith(".html") and anchor not in parse(target).ids:
                    faults.append("%s: %s: no such anchor" % (page, link))
    return faults


def main(argv):
    args = argv[1:]
    windows = bool(args) and args[0] == "--windows"
    args = args[1:] if windows else args
    if len(args) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out, pages, targets, entries = args[0], [], {}, []
    for arg in args[1:]:
        if arg.startswith("@"):
            with open(arg[1:], encoding="utf-8") as f:
                entries += [ln.strip() for ln in f if ln.strip() and not ln.startswith("#")]
        else:
            entries.append(arg)
    for arg in entries:
        parts = arg.split("=", 2)
        if len(parts) < 2:
            print("not SOURCE=TARGET: " + arg, file=sys.stderr)
            return 2
        source, target = os.path.normpath(parts[0]), os.path.join(out, parts[1])
        if source not in targets or target.endswith(".html"):  # links go to a source's page
            targets[source] = target
        pages.append(Page(source, target, parts[2] if len(parts) == 3 else None))
    stylesheet = next((p.target for p in pages if os.path.basename(p.source) == STYLESHEET), None)
    faults = []
    for page in pages:
        os.makedirs(os.path.dirname(page.target) or ".", exist_ok=True)
        if page.target.endswith(".txt"):  # CR LF, which every Notepad shows as lines
            with open(page.source, encoding="utf-8") as f, \
                    open(page.target, "w", encoding="utf-8", newline="\r\n") as g:
                g.write(f.read())
            continue
        if not page.target.endswith(".html"):
            shutil.copyfile(page.source, page.target)
            continue
        found, text = build(page, pages, targets, windows, stylesheet)
        faults += found
        with open(page.target, "w", encoding="utf-8", newline="\r\n") as f:
            f.write(text)
    faults += check_links(out)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
