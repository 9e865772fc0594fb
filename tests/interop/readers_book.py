"""A workbook saved by the plug-in, opened by the spreadsheet programs report authors have:
LibreOffice (converted to .ods) and Gnumeric (converted to .gnumeric). Each property the
script asks for is checked in what each program made of the file, or listed as a known limit
with its reason; a known limit that starts to show fails too, so the user pages stay true.

  readers_book.py script                      prints the action script (needs OUT and PICTURE)
  readers_book.py check lo|gnumeric FILE      checks one program's conversion of book.xls
  readers_book.py texts lo|gnumeric FILE      checks only the texts and numbers, of
                                              xlrd_book.py's workbook
"""
import gzip
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

from book_script import cell_lines

# What each program shows of a colour name: the colour of its palette index in the file.
PALETTE = {"BLACK": "000000", "WHITE": "ffffff", "RED": "ff0000", "GREENLIGHT": "00ff00",
           "YELLOW": "ffff00", "MAGENTA": "ff00ff", "BLUELIGHT": "00ffff", "NARROW": "800000",
           "GREEN": "008000", "BLUE": "000080", "GREY50": "c0c0c0", "GREY": "808080"}
BORDERS = {0: "none", 1: "thin", 2: "medium", 3: "dashed", 4: "dotted", 5: "thick", 6: "double"}
ALIGN = {0: "general", 1: "left", 2: "center", 3: "right"}

# index: (font, height, bold, italic, underline, alignment, text colour, background, borders
# top, left, bottom, right). Every colour name appears once; every border weight on all four
# sides of one style, and one style with four different sides for their order.
STYLES = {
    2: ("Arial", 12, 1, 0, 1, 2, "RED", "YELLOW", (1,) * 4),
    3: ("Times New Roman", 10.5, 0, 1, 0, 3, "BLUE", "", (2,) * 4),
    4: ("Courier New", 8, 0, 0, 0, 1, "x", "GREY50", (3,) * 4),  # stored as style 5
    6: ("Verdana", 14, 1, 1, 0, 0, "GREEN", "BLUELIGHT", (4,) * 4),
    7: ("Arial", 10, 0, 0, 0, 1, "NARROW", "GREY", (5,) * 4),
    8: ("Arial", 10, 0, 0, 0, 3, "MAGENTA", "GREENLIGHT", (6,) * 4),
    9: ("Arial", 10, 1, 0, 0, 1, "WHITE", "BLACK", (1, 0, 5, 2)),
}
# (row, column, text as cp1252 bytes, style), 1-based. No two styled cells touch, so that no
# shared border edge is in doubt.
CELLS = [
    (1, 1, b"Caf\xe9 cr\xe8me", 2),
    (3, 3, b"\x80 100 \x93quoted\x94", 3),
    (5, 1, b"42", 4),
    (7, 3, b"na\xefve <&>", 6),
    (9, 1, b"1.5", 7),
    (11, 3, b"x" * 255, 8),
    (13, 1, b"\xc4\xd6\xdc\xdf", 9),
]
ROWS, COLUMNS = 16, 4
WIDTHS = {1: 20, 3: 12}  # shown as width + 0.71 characters
ROW_HEIGHT = 15
PICTURE = (14, 2, 2, 2)  # first row, first column, rows, columns
MARGINS = {"left": 0.5, "right": 0.6, "top": 0.7, "bottom": 0.8}  # inches

# What a program does not show, with the reason; checked all the same, and reported.
KNOWN = {
    ("lo", "orientation"): "its import of this file version does not read the PLS record",
    ("lo", "centring"): "its import of this file version ignores HCENTER and VCENTER",
    ("lo", "protection"): "its import of this file version opens the sheet unprotected",
    ("lo", "top and bottom margins"): "it adds a page header and footer of its own (0.3 in) "
                                      "inside the top and bottom margins, so the cells start "
                                      "and end that much further in",
    ("gnumeric", "orientation"): "it does not read orientation from a PLS record",
    ("gnumeric", "picture"): "it refuses the picture's IMDATA length field "
                             "('File is most likely corrupted') and shows no picture",
}


def script():
    out = ['tb_XLS_OpenFile "[OUT]/book.xls" [rows] [columns] [formats] [images] [ret]',
           'expect ret "1"',
           'tb_XLS_ReDimRow %d [ret]' % ROWS, 'tb_XLS_ReDimColumn %d [ret]' % COLUMNS]
    for index, (font, height, bold, italic, under, align, colour, back, borders) in STYLES.items():
        font_field = "[#22]%s[#22],%s,%d,%d,%d,%d,%s" % (font, height, bold, italic, under, align, colour)
        out.append('tb_XLS_SetStyleForCell "%s" "%s" "%s" %d [style]'
                   % (font_field, back, ",".join(map(str, borders)), index))
        out.append('expect style " %d"' % (5 if index == 4 else index))
    out += cell_lines(CELLS, WIDTHS, ROW_HEIGHT)
    for side, inches in MARGINS.items():
        out.append('tb_XLS_%sMargin "%s"' % (side.capitalize(), inches))
    out += ['tb_XLS_PageHHCenter 1', 'tb_XLS_PageVVCenter 1', 'tb_XLS_PageOrientation 1']
    out.append('tb_XLS_AddImage "[PICTURE]" %d %d %d %d 1 [ret]' % PICTURE)
    out.append('expect ret "1"')
    out.append('tb_XLS_SaveFile "[OUT]/book.xls" 1 [ret]')  # protected
    out.append('expect ret "1"')
    print("\n".join(out))


# What a program shows, in one shape for both: a cell's text and look, the widths and heights
# in points, the page set-up and the pictures' boxes in points from the sheet's corner.
class Shown:
    def __init__(self):
        self.cells = {}  # (row, column) -> (text, is_text, look)
        self.values = {}  # (row, column) -> the number a number cell holds
        self.widths = {}  # column -> points
        self.row_height = None
        self.margins = {}
        self.landscape = None
        self.centred = None  # (horizontally, vertically)
        self.pictures = []  # (x, y, width, height) in points
        self.protected = None


def points(length):
    m = re.fullmatch(r"(-?[\d.]+)(in|cm|mm|pt)", length or "")
    if not m:
        return None
    return float(m.group(1)) * {"in": 72, "cm": 72 / 2.54, "mm": 72 / 25.4, "pt": 1}[m.group(2)]


def lo_border(text):
    if not text or text == "none":
        return "none"
    width, kind = points(text.split()[0]), text.split()[1]
    for line in ("dashed", "dotted", "double"):  # "fine-dashed", "double-thin" too
        if line in kind:
            return line
    return "thin" if width < 1 else "medium" if width < 2 else "thick"


def read_lo(path):
    ns = {"office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
          "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
          "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
          "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
          "draw": "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
          "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
          "svg": "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0",
          "xlink": "http://www.w3.org/1999/xlink"}

    def a(element, name):
        prefix, local = name.split(":")
        return element.get("{%s}%s" % (ns[prefix], local)) if element is not None else None

    with zipfile.ZipFile(path) as z:
        content = ET.fromstring(z.read("content.xml"))
        styles = ET.fromstring(z.read("styles.xml"))
        names = set(z.namelist())
    shown = Shown()
    looks, columns, rows = {}, {}, {}
    for s in content.iterfind("office:automatic-styles/style:style", ns):
        name = a(s, "style:name")
        cell = s.find("style:table-cell-properties", ns)
        text = s.find("style:text-properties", ns)
        para = s.find("style:paragraph-properties", ns)
        col = s.find("style:table-column-properties", ns)
        row = s.find("style:table-row-properties", ns)
        if col is not None:
            columns[name] = points(a(col, "style:column-width"))
        if row is not None:
            rows[name] = points(a(row, "style:row-height"))
        if text is None:
            continue
        align = {"start": "left", "center": "center", "end": "right"}.get(a(para, "fo:text-align"),
                                                                         "general")
        back = a(cell, "fo:background-color")
        sides = [lo_border(a(cell, "fo:border-" + side) or a(cell, "fo:border"))
                 for side in ("top", "left", "bottom", "right")]
        looks[name] = {
            "font": a(text, "style:font-name"), "height": points(a(text, "fo:font-size")),
            "bold": int(a(text, "fo:font-weight") == "bold"),
            "italic": int(a(text, "fo:font-style") == "italic"),
            "underline": int(a(text, "style:text-underline-style") not in (None, "none")),
            "align": align, "colour": (a(text, "fo:color") or "#000000")[1:].lower(),
            "background": None if back in (None, "transparent") else back[1:].lower(),
            "borders": tuple(sides)}
    table = content.find("office:body/office:spreadsheet/table:table", ns)
    shown.protected = a(table, "table:protected") == "true"
    x = 0
    for column in table.iterfind("table:table-column", ns):
        for _ in range(int(a(column, "table:number-columns-repeated") or 1)):
            x += 1
            if x <= COLUMNS:
                shown.widths[x] = columns.get(a(column, "table:style-name"))
    r = 0
    for row in table.iterfind("table:table-row", ns):
        r += 1
        if r > ROWS:
            break
        if r == 1:
            shown.row_height = rows.get(a(row, "table:style-name"))
        c = 0
        for cell in row.iterfind("table:table-cell", ns):
            c += 1
            p = cell.find("text:p", ns)
            if p is not None:
                text = "".join(p.itertext())
                is_text = a(cell, "office:value-type") == "string"
                shown.cells[(r, c)] = (text, is_text, looks.get(a(cell, "table:style-name")))
                if a(cell, "office:value-type") == "float":
                    shown.values[(r, c)] = float(a(cell, "office:value"))
            c += int(a(cell, "table:number-columns-repeated") or 1) - 1
    for frame in table.iterfind("table:shapes/draw:frame", ns):
        image = frame.find("draw:image", ns)
        if image is not None and a(image, "xlink:href") in names:
            shown.pictures.append(tuple(points(a(frame, "svg:" + k))
                                        for k in ("x", "y", "width", "height")))
    master = a(content.find("office:automatic-styles/style:style[@style:family='table']", ns),
               "style:master-page-name")
    layout_name = None
    for m in styles.iterfind("office:master-styles/style:master-page", ns):
        if a(m, "style:name") == master:
            layout_name = a(m, "style:page-layout-name")
    for layout in styles.iter("{%s}page-layout" % ns["style"]):
        if a(layout, "style:name") != layout_name:
            continue
        props = layout.find("style:page-layout-properties", ns)
        header = layout.find("style:header-style/style:header-footer-properties", ns)
        footer = layout.find("style:footer-style/style:header-footer-properties", ns)
        shown.margins = {side: points(a(props, "fo:margin-" + side)) / 72
                         for side in ("left", "right", "top", "bottom")}
        # The printed top and bottom margins are the page's plus the header's or footer's.
        for side, part in (("top", header), ("bottom", footer)):
            if part is not None:
                shown.margins[side] += (points(a(part, "fo:min-height")) or 0) / 72
        shown.landscape = a(props, "style:print-orientation") == "landscape"
        centring = a(props, "style:table-centering") or "none"
        shown.centred = (centring in ("horizontal", "both"), centring in ("vertical", "both"))
    return shown


def gnumeric_colour(value):
    return "".join("%02x" % (int(part, 16) >> 8) for part in value.split(":"))


def read_gnumeric(path):
    ns = {"gnm": "http://www.gnumeric.org/v10.dtd"}
    with gzip.open(path) as f:
        root = ET.parse(f).getroot()
    sheet = root.find("gnm:Sheets/gnm:Sheet", ns)
    shown = Shown()
    shown.protected = sheet.get("Protected") == "1"
    regions = []
    for region in sheet.iterfind("gnm:Styles/gnm:StyleRegion", ns):
        style = region.find("gnm:Style", ns)
        font = style.find("gnm:Font", ns)
        border = style.find("gnm:StyleBorder", ns)
        sides = []
        for side in ("Top", "Left", "Bottom", "Right"):
            b = border.find("gnm:" + side, ns) if border is not None else None
            sides.append(BORDERS.get(int(b.get("Style")), "?") if b is not None else "none")
        align = {"GNM_HALIGN_LEFT": "left", "GNM_HALIGN_CENTER": "center",
                 "GNM_HALIGN_RIGHT": "right"}.get(style.get("HAlign"), "general")
        look = {"font": font.text, "height": float(font.get("Unit")),
                "bold": int(font.get("Bold")), "italic": int(font.get("Italic")),
                "underline": int(font.get("Underline") != "0"), "align": align,
                "colour": gnumeric_colour(style.get("Fore")),
                "background": gnumeric_colour(style.get("Back")) if style.get("Shade") == "1"
                else None, "borders": tuple(sides)}
        bounds = tuple(int(region.get(k)) + 1 for k in ("startRow", "startCol", "endRow", "endCol"))
        regions.append((bounds, look))
    for cell in sheet.iterfind("gnm:Cells/gnm:Cell", ns):
        r, c = int(cell.get("Row")) + 1, int(cell.get("Col")) + 1
        look = next((lk for (r0, c0, r1, c1), lk in regions if r0 <= r <= r1 and c0 <= c <= c1),
                    None)
        shown.cells[(r, c)] = (cell.text or "", cell.get("ValueType") == "60", look)
        if cell.get("ValueType") == "40":  # a floating-point number
            shown.values[(r, c)] = float(cell.text)
    cols = sheet.find("gnm:Cols", ns)
    for c in range(1, COLUMNS + 1):
        shown.widths[c] = float(cols.get("DefaultSizePts"))
    for info in cols.iterfind("gnm:ColInfo", ns):
        first = int(info.get("No")) + 1
        for c in range(first, first + int(info.get("Count") or 1)):
            shown.widths[c] = float(info.get("Unit"))
    shown.row_height = float(sheet.find("gnm:Rows", ns).get("DefaultSizePts"))
    rows = {int(i.get("No")) + 1: float(i.get("Unit")) for i in sheet.iterfind("gnm:Rows/gnm:RowInfo", ns)}
    if 1 in rows:
        shown.row_height = rows[1]
    info = sheet.find("gnm:PrintInformation", ns)
    for side in ("left", "right", "top", "bottom"):
        shown.margins[side] = float(info.find("gnm:Margins/gnm:" + side, ns).get("Points")) / 72
    shown.landscape = (info.findtext("gnm:orientation", "", ns) == "landscape")
    shown.centred = tuple(info.find("gnm:" + k, ns).get("value") == "1"
                          for k in ("hcenter", "vcenter"))
    for image in sheet.iterfind("gnm:Objects/gnm:SheetObjectImage", ns):
        m = re.fullmatch(r"([A-Z]+)(\d+):([A-Z]+)(\d+)", image.get("ObjectBound", ""))
        if m:
            c0, c1 = (ord(m.group(i)) - ord("A") for i in (1, 3))
            r0, r1 = (int(m.group(i)) - 1 for i in (2, 4))
            offsets = [float(v) for v in image.get("ObjectOffset", "0 0 0 0").split()]
            # Cells and offsets to points, so both programs' boxes compare alike.
            x0 = sum(shown.widths[c] for c in range(1, c0 + 1)) + offsets[0] * shown.widths[c0 + 1]
            x1 = sum(shown.widths[c] for c in range(1, c1 + 1)) + offsets[2] * shown.widths[c1 + 1]
            y0 = (r0 + offsets[1]) * shown.row_height
            y1 = (r1 + offsets[3]) * shown.row_height
            shown.pictures.append((x0, y0, x1 - x0, y1 - y0))
    return shown


def check(program, path):
    shown = read_lo(path) if program == "lo" else read_gnumeric(path)
    results = {}  # property -> list of faults (empty: shown as asked)

    def expect(prop, what, got, want, close=None):
        faults = results.setdefault(prop, [])
        ok = abs(got - want) <= close if close is not None and got is not None else got == want
        if not ok:
            faults.append("%s: got %r, want %r" % (what, got, want))

    for row, column, raw, style in CELLS:
        where = "cell (%d,%d)" % (row, column)
        text, is_text, look = shown.cells.get((row, column), (None, None, None))
        expect("texts", where + " text", text, raw.decode("cp1252"))
        expect("texts", where + " is a text", is_text, True)
        font, height, bold, italic, under, align, colour, back, borders = STYLES[style]
        look = look or {}
        expect("fonts", where + " font", look.get("font"), font)
        expect("fonts", where + " height", look.get("height"), height)
        expect("fonts", where + " bold, italic, underline",
               (look.get("bold"), look.get("italic"), look.get("underline")), (bold, italic, under))
        expect("fonts", where + " text colour", look.get("colour"), PALETTE.get(colour, "000000"))
        expect("alignment", where + " alignment", look.get("align"), ALIGN[align])
        expect("fills", where + " background", look.get("background"), PALETTE.get(back))
        expect("borders", where + " borders", look.get("borders"), tuple(BORDERS[b] for b in borders))
    # Widths go by characters of each program's own size: compare them with each other.
    (c1, w1), (c2, w2) = WIDTHS.items()
    got = shown.widths.get(c1, 0) / max(shown.widths.get(c2, 0) or 1, 1e-9)
    expect("widths", "width of column %d over column %d" % (c1, c2), got,
           (w1 + 0.71) / (w2 + 0.71), close=0.01)
    for column, width in WIDTHS.items():
        per_char = (shown.widths.get(column) or 0) / (width + 0.71)
        expect("widths", "points per character in column %d" % column, per_char, 5.5, close=0.5)
    expect("row height", "row height in points", shown.row_height, ROW_HEIGHT, close=0.1)
    for side, inches in MARGINS.items():
        prop = "left and right margins" if side in ("left", "right") else "top and bottom margins"
        expect(prop, side + " margin", shown.margins.get(side), inches, close=0.01)
    expect("orientation", "landscape", shown.landscape, True)
    expect("centring", "centred horizontally, vertically", shown.centred, (True, True))
    expect("protection", "sheet protected", shown.protected, True)
    row, column, rows, columns = PICTURE
    want = (sum(shown.widths[c] for c in range(1, column)), (row - 1) * shown.row_height,
            sum(shown.widths[c] for c in range(column, column + columns)), rows * shown.row_height)
    expect("picture", "pictures", len(shown.pictures), 1)
    for got_box in shown.pictures[:1]:
        for name, got, w in zip(("x", "y", "width", "height"), got_box, want):
            expect("picture", "picture " + name + " in points", got, w, close=1.5)

    failed = 0
    for prop, faults in results.items():
        reason = KNOWN.get((program, prop))
        if reason and faults:
            print("known limit %s: %s not shown: %s" % (program, prop, reason))
        elif reason:
            failed = 1
            print("FAILED: %s now shows %s: drop the known limit and update the user pages"
                  % (program, prop))
        elif faults:
            failed = 1
            for f in faults:
                print("FAILED: %s %s: %s" % (program, prop, f))
    return failed


def texts(program, path):
    """The other interop workbook, whose neighbouring cells share border edges: its texts and
    its numbers."""
    import xlrd_book

    shown = read_lo(path) if program == "lo" else read_gnumeric(path)
    failed = 0
    for row, column, raw, _ in xlrd_book.CELLS:
        text, is_text, _ = shown.cells.get((row, column), (None, None, None))
        if (text, is_text) != (raw.decode("cp1252"), True):
            failed = 1
            print("FAILED: %s xlrd book cell (%d,%d): got %r" % (program, row, column, text))
    rounded = False
    for row, column, value, _ in xlrd_book.NUMBERS:
        got = shown.values.get((row, column))
        if got == float(value):
            continue
        # The conversion LibreOffice writes holds 15 significant digits of a number.
        if program == "lo" and got == float("%.15g" % float(value)):
            rounded = True
            continue
        failed = 1
        print("FAILED: %s xlrd book number cell (%d,%d): got %r, want the number %s"
              % (program, row, column, got, value))
    if rounded:
        print("known limit lo: numbers past 15 significant digits: its conversion writes 15")
    return failed


if __name__ == "__main__":
    if sys.argv[1:2] == ["script"]:
        script()
    elif sys.argv[1:2] in (["check"], ["texts"]) and len(sys.argv) == 4 and \
            sys.argv[2] in ("lo", "gnumeric"):
        sys.exit((check if sys.argv[1] == "check" else texts)(sys.argv[2], sys.argv[3]))
    else:
        sys.exit(__doc__)
