#!/usr/bin/python3
"""Reads the workbook that kolvard.exe linked under Wine (tests/windows/window_windows_test.cpp,
kept by scripts/test-windows.sh) with openpyxl, an independent reader: column B of sheet
"Orders" holds one hyperlink per non-empty cell below the heading, the template's address
with the cell's trimmed text, the old link of B8 replaced; nothing else has a link."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from read_workbook import read_openpyxl as read  # noqa: E402

PREFIX = "https://example.org/item?c="


def main():
    sheets = read(sys.argv[1])
    links = {}
    for name, sheet in sheets.items():
        for ref, address in sheet["links"].items():
            links[(name, ref)] = address
    expected = {
        ("Orders", "B2"): PREFIX + "A-1",
        # A blank is kept in the package as the spreadsheet application keeps it, encoded.
        ("Orders", "B4"): PREFIX + "B%202",
        ("Orders", "B5"): PREFIX + "\u00a0",
        ("Orders", "B6"): PREFIX + "42",
        ("Orders", "B8"): PREFIX + "C3",
        ("Orders", "B11"): PREFIX + "D4",
        ("Orders", "B15"): PREFIX + "E5",
    }
    # The date's text is the user's locale's short date: only its prefix is fixed.
    date = links.pop(("Orders", "B7"), None)
    problems = []
    if not date or not date.startswith(PREFIX) or len(date) == len(PREFIX):
        problems.append(f"B7: {date}")
    if links != expected:
        problems.append(f"links {links} != {expected}")
    if problems:
        print("window workbook: " + "; ".join(problems))
        return 1
    print(f"kolvard.exe under Wine: {len(expected) + 1} links of column B checked by openpyxl")
    return 0


if __name__ == "__main__":
    sys.exit(main())
