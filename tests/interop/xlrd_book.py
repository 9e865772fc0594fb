"""A styled workbook saved by the plug-in, read back by python3-xlrd (a third-party reader).

  xlrd_book.py script          prints the action script that builds and saves the workbook
  xlrd_book.py check FILE.xls  checks every text and style property in FILE.xls
"""
import sys

from book_script import cell_lines

# Style index -> (FontSpec, background, borders) as the script defines them; style 4 also
# defines style 5 with the same values.
STYLES = {
    2: ("Arial,12,1,0,1,2,red", "YELLOW", "1,0,0,2"),
    3: ("[#22]Times New Roman[#22],10.5,0,1,0,3,BLUE", "", "0,3,0,0"),
    4: ("Courier New,8,0,0,0,1,x", "GREY50", "6,6,6,6"),
    6: ("Verdana,14,1,1,0,0,GREEN", "BLUELIGHT", "2,2,2,2"),
}
# (row, column, text as cp1252 bytes, style) with 1-based row and column.
CELLS = [
    (1, 1, b"Name", 2),
    (1, 2, b"Caf\xe9 cr\xe8me", 3),
    (1, 3, b"\x80 100", 4),  # stored with style 5
    (2, 1, b"na\xefve \x93quoted\x94", 6),
    (2, 2, b"plain", 0),
    (3, 3, b"x" * 255, 1),
]
# (row, column, value text, style): number cells, which a reader must see as numbers of
# exactly the value the text names (the last needs all 17 digits of a double).
NUMBERS = [
    (2, 3, "-1234.5", 0),
    (3, 1, "0.1", 2),
    (3, 2, "123456789.12345679", 6),
]
WIDTHS = {1: 20, 3: 5}
ROW_HEIGHT = "15"

# Expected, per style index: font name, height (1/20 pt), bold, italic, underline, colour
# index, horizontal alignment, background pattern colour index (None: no fill), border line
# styles (top, left, bottom, right).
EXPECTED = {
    2: ("Arial", 240, 1, 0, 1, 10, 2, 13, (1, 0, 0, 2)),
    3: ("Times New Roman", 210, 0, 1, 0, 18, 3, None, (0, 3, 0, 0)),
    5: ("Courier New", 160, 0, 0, 0, 0x7FFF, 1, 22, (6, 6, 6, 6)),
    6: ("Verdana", 280, 1, 1, 0, 17, 0, 15, (2, 2, 2, 2)),
}


def script():
    out = ['tb_XLS_OpenFile "[OUT]/new.xls" [rows] [columns] [formats] [images] [ret]',
           'expect ret "1"',
           'tb_XLS_ReDimRow "3" [ret]', 'tb_XLS_ReDimColumn "3" [ret]']
    for index, (font, back, borders) in STYLES.items():
        out.append('tb_XLS_SetStyleForCell "%s" "%s" "%s" "%d" [style]' % (font, back, borders, index))
    out += cell_lines(CELLS, WIDTHS, ROW_HEIGHT)
    for row, column, value, style in NUMBERS:
        out.append('tb_XLS_WriteNumber "%d" "%d" "%s" "%d" [ret]' % (row, column, value, style))
        out.append('expect ret "1"')
    out.append('tb_XLS_SaveFile "[OUT]/book.xls" "0" [ret]')
    out.append('expect ret "1"')
    print("\n".join(out))


def check(path):
    import xlrd

    book = xlrd.open_workbook(path, formatting_info=True, encoding_override="cp1252")
    sheet = book.sheet_by_index(0)
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    expect("rows", sheet.nrows, 3)
    expect("columns", sheet.ncols, 3)
    for row, column, text, style in CELLS:
        cell = sheet.cell(row - 1, column - 1)
        where = "cell (%d,%d)" % (row, column)
        expect(where + " text", cell.value, text.decode("cp1252"))
        expect(where + " style", cell.xf_index, 5 if style == 4 else style)
    for row, column, value, style in NUMBERS:
        cell = sheet.cell(row - 1, column - 1)
        where = "number cell (%d,%d)" % (row, column)
        expect(where + " type", cell.ctype, xlrd.XL_CELL_NUMBER)
        expect(where + " value", cell.value, float(value))
        expect(where + " style", cell.xf_index, style)
    for index, (name, height, bold, italic, underline, colour, align, pattern, borders) in EXPECTED.items():
        xf = book.xf_list[index]
        font = book.font_list[xf.font_index]
        what = "style %d" % index
        expect(what + " font name", font.name, name)
        expect(what + " height", font.height, height)
        expect(what + " bold", int(font.bold), bold)
        expect(what + " italic", int(font.italic), italic)
        expect(what + " underline", int(font.underlined), underline)
        expect(what + " colour index", font.colour_index, colour)
        expect(what + " alignment", xf.alignment.hor_align, align)
        if pattern is None:
            expect(what + " fill pattern", xf.background.fill_pattern, 0)
        else:
            expect(what + " fill pattern", xf.background.fill_pattern, 1)
            expect(what + " pattern colour", xf.background.pattern_colour_index, pattern)
        b = xf.border
        expect(what + " borders",
               (b.top_line_style, b.left_line_style, b.bottom_line_style, b.right_line_style),
               borders)
    for column, width in WIDTHS.items():
        info = sheet.colinfo_map.get(column - 1)
        expect("width of column %d" % column, info and info.width, width * 256 + 182)
    expect("default row height", sheet.default_row_height, int(float(ROW_HEIGHT) * 20))

    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["script"]:
        script()
    elif sys.argv[1:2] == ["check"] and len(sys.argv) == 3:
        sys.exit(check(sys.argv[2]))
    else:
        sys.exit(__doc__)
