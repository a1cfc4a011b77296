#!/usr/bin/python3
"""Dumps a workbook as the real readers see it, one fact a line, for the tests to compare.

olefile lists the streams and reads the summary information; xlrd (with formatting) reads the
sheets, every cell's type and value and whether its font is bold."""
import sys

import olefile
import xlrd


def summary(path):
    book = xlrd.open_workbook(path)
    for sheet in book.sheets():
        cells = sum(1 for r in range(sheet.nrows) for c in range(sheet.ncols)
                    if sheet.cell(r, c).ctype != xlrd.XL_CELL_EMPTY)
        print("sheet: %s rows=%d cols=%d cells=%d first=%s last=%r" % (
            sheet.name, sheet.nrows, sheet.ncols, cells, sheet.cell(0, 0).value,
            sheet.cell(sheet.nrows - 1, sheet.ncols - 1).value))


def main(path):
    ole = olefile.OleFileIO(path)
    names = sorted("/".join(e) for e in ole.listdir(streams=True, storages=True))
    print("streams:", ",".join(n.replace("\x05", "\\x05") for n in names))
    meta = ole.get_metadata()
    # Wide strings carry their terminating zero, which olefile keeps.
    for key in ("author", "title"):
        value = getattr(meta, key) or ""
        if isinstance(value, bytes):
            value = value.decode("utf-8")
        print("%s: %s" % (key, value.rstrip("\x00")))
    ole.close()
    book = xlrd.open_workbook(path, formatting_info=True)
    print("biff:", book.biff_version, "codepage:", book.codepage)
    for sheet in book.sheets():
        print("sheet: %s rows=%d cols=%d" % (sheet.name, sheet.nrows, sheet.ncols))
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                font = book.font_list[book.xf_list[cell.xf_index].font_index]
                kind = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number",
                        xlrd.XL_CELL_BLANK: "blank"}.get(cell.ctype, str(cell.ctype))
                value = repr(cell.value) if cell.ctype == xlrd.XL_CELL_NUMBER else cell.value
                # BIFF5 fonts say bold by their weight.
                print("cell %d %d %s %s%s" % (r, c, kind, value, " bold" if font.weight >= 700 else ""))


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[2] == "summary":
        summary(sys.argv[1])
    else:
        main(sys.argv[1])
