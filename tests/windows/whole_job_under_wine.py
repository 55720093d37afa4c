#!/usr/bin/python3
"""kolvard-cli.exe links the column of a 20,000-row workbook under Wine, and Linux's own
readers check what it wrote: openpyxl reads every link and every value, every part of the
package the job has no business with is compared byte for byte with the original, and,
when the Linux kolvard-cli is given, the two programs' packages hold the same parts.

Usage: whole_job_under_wine.py KOLVARD-CLI.EXE [LINUX-KOLVARD-CLI]"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import openpyxl
from openpyxl.styles import Font

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from read_workbook import read_openpyxl as read  # noqa: E402

ROWS = 20000
TEMPLATE = "https://example.org/item?code=%s&lang=de"


def make_workbook(path):
    book = openpyxl.Workbook()
    intro = book.active
    intro.title = "Intro"
    intro["A1"] = "Orders of 2026"
    intro["A1"].font = Font(bold=True)
    orders = book.create_sheet("Orders")
    orders.append(["Id", "Code", "Note"])
    for i in range(ROWS):
        row = i + 2
        # Text, whole numbers, Unicode, an empty cell now and then (a gap shorter than the
        # walk's limit), and every 97th cell with a link of its own to be replaced.
        code = "" if i % 500 == 499 else (i * 7 if i % 3 == 0 else f"C-{i:05d}-ü")
        orders.cell(row, 1, i)
        if code != "":
            orders.cell(row, 2, code)
        orders.cell(row, 3, f"note {i}")
        if i % 97 == 5 and code != "":
            orders.cell(row, 2).hyperlink = f"https://old.example/{i}"
    orders["B1"].font = Font(bold=True)
    orders.column_dimensions["B"].width = 24
    book.save(path)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def expected_links(before):
    links = {}
    for row in range(2, ROWS + 2):
        value = before["Orders"]["values"].get(f"B{row}")
        if value is not None:
            links[f"B{row}"] = TEMPLATE.replace("%s", str(value))
    return links


def parts(path):
    with zipfile.ZipFile(path) as package:
        return {name: package.read(name) for name in package.namelist()}


def main():
    exe = sys.argv[1]
    linux_cli = sys.argv[2] if len(sys.argv) > 2 else None
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        original = os.path.join(folder, "orders.xlsx")
        make_workbook(original)
        linked = os.path.join(folder, "orders linked.xlsx")
        shutil.copyfile(original, linked)
        arguments = ["-s", "Orders", "-c", "Code", "-l", TEMPLATE, "-q"]
        run = subprocess.run(["wine", exe, *arguments, windows_path(linked)], capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr, sep="\n")
            sys.exit(f"kolvard-cli.exe ended with {run.returncode}")

        before, after = read(original), read(linked)
        want = expected_links(before)
        got = after["Orders"]["links"]
        if got != want:
            wrong = sorted(set(want.items()) ^ set(got.items()))[:5]
            failures.append(f"links: {len(got)} read, {len(want)} expected; first differences {wrong}")
        for title in before:
            if before[title]["values"] != after[title]["values"]:
                failures.append(f"values of sheet {title} changed")
        if after["Intro"]["links"]:
            failures.append("links on sheet Intro")

        # The parts the job leaves alone keep their bytes: everything but the sheet it links,
        # that sheet's relationships, the list of content types and the styles (the linked
        # cells are shown as links).
        touched = {"xl/worksheets/sheet2.xml", "xl/worksheets/_rels/sheet2.xml.rels", "[Content_Types].xml",
                   "xl/styles.xml"}
        old, new = parts(original), parts(linked)
        for name, data in old.items():
            if name not in touched and new.get(name) != data:
                failures.append(f"part {name} changed")
        if set(new) - set(old) - touched:
            failures.append(f"parts added: {sorted(set(new) - set(old) - touched)}")

        if linux_cli:
            on_linux = os.path.join(folder, "orders linux.xlsx")
            shutil.copyfile(original, on_linux)
            subprocess.run([linux_cli, *arguments, on_linux], check=True)
            if parts(on_linux) != new:
                differing = sorted(n for n in set(new) | set(parts(on_linux)) if new.get(n) != parts(on_linux).get(n))
                failures.append(f"Windows and Linux wrote different parts: {differing}")

    if failures:
        sys.exit("\n".join(failures))
    print(f"kolvard-cli.exe under Wine: {len(want)} links over {ROWS} rows checked by openpyxl; untouched parts "
          "kept" + ("; the same package as on Linux" if linux_cli else ""))


if __name__ == "__main__":
    main()
