"""The action-script lines the interop workbooks share: cells, column widths, row height."""


def quoted(raw):
    """A cp1252 text as a script's quoted text, every byte outside printable ASCII as [#HH]."""
    return "".join(chr(b) if 32 <= b < 127 and b not in b'"[' else "[#%02X]" % b for b in raw)


def cell_lines(cells, widths, row_height):
    """cells: (row, column, text bytes, style); widths: column -> characters."""
    out = []
    for row, column, text, style in cells:
        out.append('tb_XLS_WriteValue "%d" "%d" "%s" "%d" [ret]' % (row, column, quoted(text), style))
        out.append('expect ret "1"')
    for column, width in widths.items():
        out.append('tb_XLS_SetColWidth "%d" "%d" [ret]' % (column, width))
    out.append('set DefaultRowHeight "%s"' % row_height)
    return out
