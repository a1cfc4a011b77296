#!/usr/bin/python3
"""Dumps a line-chart workbook as xlrd (with formatting) and the raw BIFF records show it, one
fact a line, for the tests to look up:

  sheet <i> <name> rows=<n> cols=<m> frozen=<0|1> split=<rows>,<cols>
  width <i> <col> <width>
  formats <f1>|<f2>|...            the number formats in record order
  header <i> <text> / footer <i> <text>
  cell <i> <row> <col> <value>     numbers as %.6f, numbers in a time format as hh:mm:ss,
                                   texts as they are
  fmt <i> <row> <col> <format>     the format of the first column's cells
"""
import struct
import sys

import olefile
import xlrd


def raw_headers(path):
    # HEADER (0x14) and FOOTER (0x15) of each sheet: xlrd does not read them.
    data = olefile.OleFileIO(path).openstream("Book").read()
    pos, sheet = 0, -1
    while pos + 4 <= len(data):
        rtype, size = struct.unpack_from("<HH", data, pos)
        body = data[pos + 4:pos + 4 + size]
        pos += 4 + size
        if rtype == 0x0809 and struct.unpack_from("<H", body, 2)[0] == 0x10:
            sheet += 1
        elif rtype in (0x14, 0x15) and size > 0:
            n = body[0]
            print("%s %d %s" % ("header" if rtype == 0x14 else "footer", sheet, body[1:1 + n].decode("cp1252")))


def main(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    print("formats " + "|".join(f.format_str for f in book.format_list))
    for i, sheet in enumerate(book.sheets()):
        print("sheet %d %s rows=%d cols=%d frozen=%d split=%d,%d" % (
            i, sheet.name, sheet.nrows, sheet.ncols, sheet.panes_are_frozen, sheet.horz_split_pos,
            sheet.vert_split_pos))
        for col, info in sorted(sheet.colinfo_map.items()):
            print("width %d %d %d" % (i, col, info.width))
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
                if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE) and fmt == "hh:mm:ss":
                    # 1.0 (the end of the day) is shown as 00:00:00, as a spreadsheet does.
                    seconds = int(round(cell.value * 86400)) % 86400
                    value = "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
                elif cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                    value = "%.6f" % cell.value
                else:
                    value = cell.value
                print("cell %d %d %d %s" % (i, r, c, value))
                if c == 0 and r > 0:
                    print("fmt %d %d %d %s" % (i, r, c, fmt))
    raw_headers(path)


if __name__ == "__main__":
    main(sys.argv[1])
