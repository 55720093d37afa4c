#!/usr/bin/python3
"""Prints a workbook as openpyxl reads it, as JSON: for each sheet, every cell's value and
every hyperlink's address (target, plus '#' and the location when there is one).

An independent reader of the files the tool writes."""
import datetime
import json
import sys

import openpyxl


def address(link):
    target = link.target or ""
    if link.location:
        target += "#" + link.location
    return target


def main(path):
    book = openpyxl.load_workbook(path)
    out = {}
    for sheet in book.worksheets:
        values, links = {}, {}
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is not None:
                    v = cell.value
                    if isinstance(v, (datetime.date, datetime.datetime, datetime.time)):
                        v = v.isoformat()
                    values[cell.coordinate] = v
                if cell.hyperlink is not None:
                    links[cell.coordinate] = address(cell.hyperlink)
        out[sheet.title] = {"values": values, "links": links,
                            "link_count": len(sheet._hyperlinks) if hasattr(sheet, "_hyperlinks") else None}
    json.dump(out, sys.stdout, ensure_ascii=False, sort_keys=True)


if __name__ == "__main__":
    main(sys.argv[1])
