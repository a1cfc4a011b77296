#!/usr/bin/python3
"""Compares the first sheet of workbooks with the CSV files LibreOffice made of them: every
number cell must hold the same value (times to the second). Prints "equal <cells>" per book or
the first differences."""
import csv
import sys

import xlrd


def as_number(text):
    text = text.strip()
    if text.count(":") == 2:
        h, m, s = (int(v) for v in text.split(":"))
        return (h * 3600 + m * 60 + s) / 86400.0
    return float(text)


def compare(xls, csv_path):
    sheet = xlrd.open_workbook(xls).sheet_by_index(0)
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    bad, cells = [], 0
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            other = rows[r][c] if r < len(rows) and c < len(rows[r]) else ""
            if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                cells += 1
                try:
                    ok = abs(as_number(other) - cell.value) < 1e-5 + abs(cell.value) * 1e-9
                except ValueError:
                    ok = False
                if not ok:
                    bad.append("%d,%d %r %r" % (r, c, cell.value, other))
            elif cell.ctype == xlrd.XL_CELL_TEXT and other != cell.value:
                bad.append("%d,%d %r %r" % (r, c, cell.value, other))
    print("equal %d" % cells if not bad else "differ " + "; ".join(bad[:5]))


if __name__ == "__main__":
    for i in range(1, len(sys.argv), 2):
        compare(sys.argv[i], sys.argv[i + 1])
