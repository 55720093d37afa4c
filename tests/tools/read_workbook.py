#!/usr/bin/python3
"""Prints a workbook as an independent reader sees it, as JSON: for each sheet, every
cell's value and every hyperlink's address (target, plus '#' and the location when there
is one). .xlsx and its kin are read with openpyxl, .xls with xlrd, .ods with the standard
library from its XML.

An independent reader of the files the tool writes."""
import datetime
import json
import sys
import zipfile
import xml.etree.ElementTree as ET


def coordinate(row, column):
    """1-based row and column to 'A1' form."""
    letters = ""
    while column > 0:
        column, rest = divmod(column - 1, 26)
        letters = chr(65 + rest) + letters
    return f"{letters}{row}"


def plain(value):
    if isinstance(value, (datetime.date, datetime.datetime, datetime.time)):
        return value.isoformat()
    return value


def read_openpyxl(path):
    import openpyxl

    def address(link):
        target = link.target or ""
        if link.location:
            target += "#" + link.location
        return target

    book = openpyxl.load_workbook(path)
    out = {}
    for sheet in book.worksheets:
        values, links = {}, {}
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is not None:
                    values[cell.coordinate] = plain(cell.value)
                if cell.hyperlink is not None:
                    links[cell.coordinate] = address(cell.hyperlink)
        out[sheet.title] = {"values": values, "links": links,
                            "link_count": len(sheet._hyperlinks) if hasattr(sheet, "_hyperlinks") else None}
    return out


def read_xls(path):
    import xlrd
    book = xlrd.open_workbook(path, formatting_info=True)
    out = {}
    for sheet in book.sheets():
        values, links = {}, {}
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                value = cell.value
                if cell.ctype == xlrd.XL_CELL_DATE:
                    value = xlrd.xldate_as_datetime(value, book.datemode).isoformat()
                elif cell.ctype == xlrd.XL_CELL_ERROR:
                    value = xlrd.error_text_from_code.get(value, "#ERR")
                values[coordinate(r + 1, c + 1)] = value
        for link in sheet.hyperlink_list:
            for r in range(link.frowx, link.lrowx + 1):
                for c in range(link.fcolx, link.lcolx + 1):
                    target = link.url_or_path or ""
                    if link.textmark:
                        target += "#" + link.textmark
                    links[coordinate(r + 1, c + 1)] = target
        out[sheet.name] = {"values": values, "links": links, "link_count": len(sheet.hyperlink_list)}
    return out


NS = {
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "xlink": "http://www.w3.org/1999/xlink",
}


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def paragraph_text(element):
    """The text of a paragraph as shown: text:s is a run of blanks, text:tab a tab."""
    parts = [element.text or ""]
    for child in element:
        if child.tag == q("text", "s"):
            parts.append(" " * int(child.get(q("text", "c"), "1")))
        elif child.tag == q("text", "tab"):
            parts.append("\t")
        elif child.tag == q("text", "line-break"):
            parts.append("\n")
        else:
            parts.append(paragraph_text(child))
        parts.append(child.tail or "")
    return "".join(parts)


def read_ods(path):
    with zipfile.ZipFile(path) as package:
        root = ET.fromstring(package.read("content.xml"))
    # Number cells carry their link in their cell style, text cells in a text:a element.
    style_links = {}
    for style in root.iter(q("style", "style")):
        for link in style.iter(q("style", "hyperlink")):
            style_links[style.get(q("style", "name"))] = link.get(q("xlink", "href"))
    out = {}
    for table in root.iter(q("table", "table")):
        values, links = {}, {}
        row_number = 0
        for row in table.iter(q("table", "table-row")):
            row_repeat = int(row.get(q("table", "number-rows-repeated"), "1"))
            column = 0
            for cell in row:
                if cell.tag not in (q("table", "table-cell"), q("table", "covered-table-cell")):
                    continue
                repeat = int(cell.get(q("table", "number-columns-repeated"), "1"))
                kind = cell.get(q("office", "value-type"))
                anchors = [a.get(q("xlink", "href")) for a in cell.iter(q("text", "a"))]
                styled = style_links.get(cell.get(q("table", "style-name")))
                for _ in range(repeat if (kind or anchors or styled) else 1):
                    column += 1
                    ref = coordinate(row_number + 1, column)
                    if kind in ("float", "percentage", "currency"):
                        values[ref] = float(cell.get(q("office", "value")))
                    elif kind == "date":
                        values[ref] = cell.get(q("office", "date-value"))
                    elif kind == "boolean":
                        values[ref] = cell.get(q("office", "boolean-value")) == "true"
                    elif kind is not None:
                        values[ref] = "\n".join(paragraph_text(p) for p in cell.findall(q("text", "p")))
                    if anchors:
                        links[ref] = anchors[0]
                    elif styled:
                        links[ref] = styled
                if not (kind or anchors or styled):
                    column += repeat - 1
            row_number += row_repeat
        out[table.get(q("table", "name"))] = {"values": values, "links": links, "link_count": len(links)}
    return out


def main(path):
    lower = path.lower()
    if lower.endswith(".xls"):
        out = read_xls(path)
    elif lower.endswith(".ods"):
        out = read_ods(path)
    else:
        out = read_openpyxl(path)
    json.dump(out, sys.stdout, ensure_ascii=False, sort_keys=True)


if __name__ == "__main__":
    main(sys.argv[1])
