#!/usr/bin/python3
"""Reads a chart workbook with xlrd (with formatting) and prints the facts the chart tests
compare: the sheet's size, the header row with its fonts and column widths, the number format
of the first data row's cells, and chosen cells."""
import sys

import xlrd


def main(path, cells):
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    print("sheet: %s rows=%d cols=%d" % (sheet.name, sheet.nrows, sheet.ncols))
    for c in range(sheet.ncols):
        cell = sheet.cell(0, c)
        font = book.font_list[book.xf_list[cell.xf_index].font_index]
        info = sheet.colinfo_map.get(c)
        print("head %d %s%s width=%s" % (c, cell.value, " bold" if font.weight >= 700 else "",
                                         info.width if info else "-"))
    if sheet.nrows > 1:
        for c in range(sheet.ncols):
            xf = book.xf_list[sheet.cell(1, c).xf_index]
            print("format %d %s" % (c, book.format_map[xf.format_key].format_str))
    for wanted in cells:
        r, c = (int(x) for x in wanted.split(","))
        cell = sheet.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_NUMBER:
            print("cell %d %d %r" % (r, c, cell.value))
        else:
            print("cell %d %d %s" % (r, c, cell.value))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
