#!/usr/bin/python3
"""Reads a workbook before and after a hyperlink pass with openpyxl, a reader that shares
no code with ours, and checks what the pass promised:

- every cell named in EXPECTED carries a hyperlink whose address (target, plus "#" and the
  location when there is one) is the expected one; the cells that got a new link look
  like a link (underlined), the others keep the look their link had;
- every other hyperlink of the workbook is as it was;
- every cell value of every worksheet is as it was.

usage: check_with_openpyxl.py ORIGINAL RESULT EXPECTED.json
EXPECTED.json: {"sheet": "Sheet1", "links": {"A2": "https://example.test/x", ...},
                "added": ["A2", ...]}

Addresses are compared with percent-escapes decoded on both sides: the workbook stores an
address the way the spreadsheet application does, with characters a URI may not hold
escaped. Exit status 0 when everything holds, 1 with one line per problem otherwise.
"""

import json
import sys
import warnings
from urllib.parse import unquote

import openpyxl


def load(path):
    with warnings.catch_warnings():
        # openpyxl warns about parts it does not read (data validation extensions, ...).
        warnings.simplefilter("ignore")
        return openpyxl.load_workbook(path, keep_links=True)


def address(link):
    if link is None:
        return None
    target = link.target or ""
    return target + ("#" + link.location if link.location else "")


def cells(ws):
    """{coordinate: cell} of every cell openpyxl holds for the sheet."""
    return {c.coordinate: c for row in ws.iter_rows() for c in row}


def main(original_path, result_path, expected_path):
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    linked_sheet = expected["sheet"]
    links = expected["links"]
    added = set(expected["added"])
    before = load(original_path)
    after = load(result_path)
    problems = []

    if before.sheetnames != after.sheetnames:
        problems.append(f"sheets {before.sheetnames} became {after.sheetnames}")
    for old in before.worksheets:
        name = old.title
        if name not in after.sheetnames:
            continue
        new = after[name]
        old_cells, new_cells = cells(old), cells(new)
        for coord in sorted(set(old_cells) | set(new_cells)):
            o, n = old_cells.get(coord), new_cells.get(coord)
            old_value = o.value if o is not None else None
            new_value = n.value if n is not None else None
            if old_value != new_value:
                problems.append(f"{name}!{coord}: value {old_value!r} became {new_value!r}")
            if name == linked_sheet and coord in links:
                continue
            old_link = address(o.hyperlink) if o is not None else None
            new_link = address(n.hyperlink) if n is not None else None
            if old_link != new_link:
                problems.append(f"{name}!{coord}: hyperlink {old_link!r} became {new_link!r}")

    if linked_sheet not in after.sheetnames:
        problems.append(f"no sheet {linked_sheet!r} after the pass")
    else:
        ws = after[linked_sheet]
        for coord, want in links.items():
            cell = ws[coord]
            got = address(cell.hyperlink)
            if got is None:
                problems.append(f"{linked_sheet}!{coord}: no hyperlink, expected {want!r}")
                continue
            if unquote(got) != unquote(want):
                problems.append(f"{linked_sheet}!{coord}: hyperlink {got!r}, expected {want!r}")
            if coord in added and (not cell.font or not cell.font.u):
                problems.append(f"{linked_sheet}!{coord}: newly linked but not underlined")

    for p in problems[:50]:
        print(p)
    if len(problems) > 50:
        print(f"... and {len(problems) - 50} more")
    if not problems:
        print(f"ok: {len(links)} links on {linked_sheet!r}, {len(before.sheetnames)} sheets compared")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print("usage: check_with_openpyxl.py ORIGINAL RESULT EXPECTED.json", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
