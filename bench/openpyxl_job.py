#!/usr/bin/python3
"""The job kolvard does, done the usual way with openpyxl, for compare_openpyxl.py:
load the workbook, walk one column below the heading row until 128 empty cells in a row,
give every non-empty cell a hyperlink and the built-in "Hyperlink" style, save in place.

usage: openpyxl_job.py [--column HEADING] [--link TEMPLATE] [--connect-only] FILE

--connect-only does what connecting does: list the sheets and read the heading row of the
first one, in openpyxl's read-only (streaming) mode.
"""

import argparse
import sys

from openpyxl import load_workbook


def trimmed(value):
    if value is None:
        return ""
    return str(value).strip("".join(chr(c) for c in range(33)))


def connect(path):
    wb = load_workbook(path, read_only=True)
    names = wb.sheetnames
    first = next(wb.worksheets[0].iter_rows(min_row=1, max_row=1, values_only=True), ())
    headings = []
    for value in first:
        if value is None or str(value) == "":
            break
        headings.append(str(value))
    wb.close()
    print(f"sheets {len(names)} headings {len(headings)}")


def link_column(path, column, template, empty_limit):
    wb = load_workbook(path)
    ws = wb.worksheets[0]
    headings = []
    for cell in ws[1]:
        if cell.value is None or str(cell.value) == "":
            break
        headings.append(str(cell.value))
    col = next((i + 1 for i, h in enumerate(headings) if h.lower() == column.lower()), 1)
    row, empty, added = 1, 0, 0
    while True:
        row += 1
        cell = ws.cell(row=row, column=col)
        text = trimmed(cell.value)
        if text:
            empty = 0
            cell.hyperlink = template.replace("%s", text)
            cell.style = "Hyperlink"
            added += 1
        else:
            empty += 1
        if empty >= empty_limit:
            break
    wb.save(path)
    print(f"rows {row - 1} added {added}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--column", default="ID")
    parser.add_argument("--link", default="https://x.example/%s")
    parser.add_argument("--empty-limit", type=int, default=128)
    parser.add_argument("--connect-only", action="store_true")
    parser.add_argument("file")
    args = parser.parse_args()
    if args.connect_only:
        connect(args.file)
    else:
        link_column(args.file, args.column, args.link, args.empty_limit)
    return 0


if __name__ == "__main__":
    sys.exit(main())
