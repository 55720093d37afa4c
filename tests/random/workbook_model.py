"""The model of a generated workbook and its writer. Packages are written as zip and XML by
hand, not through a library, so that every shape the format allows can be reached: shared
strings with rich runs, reading guides and `_xHHHH_` escapes, inline strings, formula
results, booleans, errors, numbers and dates, empty and style-only cells, implied row and
cell numbers, merged cells, links on cells and ranges and shared relationships, tables,
drawings and comments, several sheets, part names the spreadsheet application never uses,
data in a sheet's last rows.

The model keeps the true text or value of each cell, so that what a pass must do is
computed from it (expect.py) and never from what the tool wrote. The writer draws small
choices of its own (which characters to escape, which runs) from the generator's
random.Random, so a seed stays one workbook.
"""

import re
import zipfile
from dataclasses import dataclass, field

MAX_ROW = 1048576

NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
NS_CT = "http://schemas.openxmlformats.org/package/2006/content-types"
REL_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"
REL_SHEET = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"
REL_STYLES = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles"
REL_SST = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings"
REL_TABLE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table"
REL_LINK = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink"
REL_CORE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
REL_APP = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties"
CT_WORKBOOK = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
# The main part's content type says what kind of workbook the package is.
CT_MAIN = {"xlsx": CT_WORKBOOK,
           "xlsm": "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
           "xltx": "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml"}
CT_VBA = "application/vnd.ms-office.vbaProject"
REL_VBA = "http://schemas.microsoft.com/office/2006/relationships/vbaProject"
CT_SHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
CT_STYLES = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"
CT_SST = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"
CT_TABLE = "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml"
CT_CORE = "application/vnd.openxmlformats-package.core-properties+xml"
CT_APP = "application/vnd.openxmlformats-officedocument.extended-properties+xml"
CT_RELS = "application/vnd.openxmlformats-package.relationships+xml"
CT_DRAWING = "application/vnd.openxmlformats-officedocument.drawing+xml"
CT_COMMENTS = "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"
CT_VML = "application/vnd.openxmlformats-officedocument.vmlDrawing"
CT_PRINTER = "application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings"
REL_DRAWING = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing"
REL_COMMENTS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments"
REL_VML = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing"
REL_PRINTER = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/printerSettings"
XML_DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


# ---------------------------------------------------------------- cell references

def col_letters(col):
    letters = ""
    while col > 0:
        col, rest = divmod(col - 1, 26)
        letters = chr(65 + rest) + letters
    return letters


def cell_ref(row, col):
    return f"{col_letters(col)}{row}"


def parse_ref(ref):
    m = re.fullmatch(r"\$?([A-Za-z]{1,3})\$?([0-9]+)", ref)
    col = 0
    for ch in m.group(1).upper():
        col = col * 26 + ord(ch) - 64
    return int(m.group(2)), col


def parse_range(ref):
    """(row1, col1, row2, col2) of 'A1' or 'A1:B2'."""
    first, _, last = ref.partition(":")
    r1, c1 = parse_ref(first)
    r2, c2 = parse_ref(last) if last else (r1, c1)
    return min(r1, r2), min(c1, c2), max(r1, r2), max(c1, c2)


def range_ref(r1, c1, r2, c2):
    if (r1, c1) == (r2, c2):
        return cell_ref(r1, c1)
    return f"{cell_ref(r1, c1)}:{cell_ref(r2, c2)}"


# ---------------------------------------------------------------- ST_Xstring and XML text

ESCAPE_PATTERN = re.compile(r"_x([0-9A-Fa-f]{4})_")


def xml_illegal(ch):
    cp = ord(ch)
    return (cp < 0x20 and ch not in "\t\n\r") or 0xD800 <= cp <= 0xDFFF or cp in (0xFFFE, 0xFFFF)


def decode_xstring(text):
    """What the spreadsheet application reads from a text written with `_xHHHH_` escapes:
    each escape is one UTF-16 code unit; pairs of surrogates join."""
    units = []
    pos = 0
    while pos < len(text):
        m = ESCAPE_PATTERN.match(text, pos)
        if m:
            units.append(int(m.group(1), 16))
            pos = m.end()
        else:
            cp = ord(text[pos])
            if cp > 0xFFFF:
                cp -= 0x10000
                units += [0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)]
            else:
                units.append(cp)
            pos += 1
    return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", errors="surrogatepass")


def encode_xstring(text, rng=None, escape_rate=0.0, lower_hex=False):
    """The text as ST_Xstring content before XML escaping: characters XML cannot hold as
    `_xHHHH_`, a literal `_xHHHH_` protected by `_x005F_`, and (at `escape_rate`) other
    characters escaped too, as a writer may."""
    escaped = []
    for ch in text:
        must = xml_illegal(ch) or ch == "\r"
        escaped.append(must or (rng is not None and ord(ch) <= 0xFFFF and rng.random() < escape_rate))
    out = []
    hexfmt = "_x{:04x}_" if lower_hex else "_x{:04X}_"
    for i, ch in enumerate(text):
        if escaped[i]:
            out.append(hexfmt.format(ord(ch)))
            continue
        if ch == "_" and re.match(r"x[0-9A-Fa-f]{4}", text[i + 1:i + 6]) and (
                text[i + 6:i + 7] == "_" or (i + 6 < len(text) and escaped[i + 6])):
            out.append("_x005F_")
            continue
        if ord(ch) > 0xFFFF and rng is not None and rng.random() < escape_rate / 4:
            cp = ord(ch) - 0x10000
            out.append(hexfmt.format(0xD800 + (cp >> 10)) + hexfmt.format(0xDC00 + (cp & 0x3FF)))
            continue
        out.append(ch)
    return "".join(out)


def esc_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def esc_attr(s):
    return (esc_text(s).replace('"', "&quot;").replace("\t", "&#9;").replace("\n", "&#10;")
            .replace("\r", "&#13;"))


def t_element(text, tag="t", rng=None, escape_rate=0.0, lower_hex=False):
    body = esc_text(encode_xstring(text, rng, escape_rate, lower_hex))
    preserve = text != text.strip(" \t\n\r") or (rng is not None and rng.random() < 0.2)
    # Only <t> may say so; a <v> keeps its blanks all the same.
    space = ' xml:space="preserve"' if preserve and tag == "t" else ""
    if not body and rng is not None and rng.random() < 0.5:
        return f"<{tag}{space}/>"
    return f"<{tag}{space}>{body}</{tag}>"


# ---------------------------------------------------------------- model

@dataclass
class Xf:
    num_fmt: int = 0
    font: int = 0
    fill: int = 0
    border: int = 0
    xf_id: int = 0
    locked: bool = None  # None: no protection element (locked, the default)
    is_date: bool = False


@dataclass
class Styles:
    num_fmts: dict = field(default_factory=dict)  # id -> code
    fonts: list = field(default_factory=list)  # XML of each <font>
    fills: list = field(default_factory=list)
    borders: list = field(default_factory=list)
    xfs: list = field(default_factory=list)  # cellXfs
    hyperlink_style: bool = False  # a Hyperlink cell style is there already
    dxfs: bool = False
    bare: bool = False  # no cellStyleXfs, cellStyles, dxfs, tableStyles (all optional)
    tail: bool = False  # colors and extLst after them


@dataclass
class Cell:
    kind: str  # sst, inline, str, num, numf, bool, err, blank
    text: str = None  # strings: the true text
    raw: str = None  # numbers, booleans, errors: the <v> text
    number: float = None
    style: int = None  # xf index, None for no s attribute
    formula: str = None
    rich: list = None  # rich runs: list of (text, rPr xml) whose texts join to `text`
    escape_rate: float = 0.0
    lower_hex: bool = False
    phonetic: str = None  # a reading guide (<rPh>), which is no part of the text


@dataclass
class Link:
    r1: int
    c1: int
    r2: int
    c2: int
    target: str = None  # relationship target; None: a link inside the workbook
    location: str = None
    tooltip: str = None
    display: str = None
    rel_id: str = None  # filled in when written (shared by links of one group)
    share_group: int = None  # links of one group share one relationship
    uid: str = None

    @property
    def ref(self):
        return range_ref(self.r1, self.c1, self.r2, self.c2)

    def covers(self, row, col):
        return self.r1 <= row <= self.r2 and self.c1 <= col <= self.c2


@dataclass
class Table:
    ident: int
    name: str
    r1: int
    c1: int
    r2: int
    c2: int
    columns: list
    part: str = None
    rel_id: str = None


@dataclass
class Sheet:
    name: str
    part: str  # e.g. xl/worksheets/sheet1.xml
    cells: dict = field(default_factory=dict)  # (row, col) -> Cell
    row_styles: dict = field(default_factory=dict)  # row -> xf (customFormat)
    cols: list = field(default_factory=list)  # (min, max, width, style or None)
    merges: list = field(default_factory=list)  # (r1, c1, r2, c2)
    links: list = field(default_factory=list)
    tables: list = field(default_factory=list)
    state: str = None  # hidden, veryHidden
    protection: dict = None  # attributes of <sheetProtection>
    empty_rels: bool = False  # a relationships part with no relationship
    rel_ids: dict = field(default_factory=dict)
    extras: dict = field(default_factory=dict)  # shape switches for the writer
    spans: bool = True


@dataclass
class Workbook:
    sheets: list = field(default_factory=list)
    styles: Styles = None
    date1904: bool = False
    workbook_part: str = "xl/workbook.xml"
    absolute_targets: bool = False
    doc_props: bool = False
    stored_entries: bool = False
    ct_first: bool = True
    sst_extra: list = field(default_factory=list)  # shared strings nobody uses
    kind: str = "xlsx"  # xlsx, xlsm (with a macro project) or xltx


def rels_part_of(part):
    folder, _, name = part.rpartition("/")
    return f"{folder}/_rels/{name}.rels" if folder else f"_rels/{name}.rels"


def relative_target(source_part, target_part):
    """Target of a relationship from `source_part` to `target_part`, relative."""
    src = source_part.split("/")[:-1]
    dst = target_part.split("/")
    common = 0
    while common < len(src) and common < len(dst) - 1 and src[common] == dst[common]:
        common += 1
    return "/".join([".."] * (len(src) - common) + dst[common:])


# ---------------------------------------------------------------- writing

def write_styles(styles, rng):
    out = [XML_DECL, f'<styleSheet xmlns="{NS_MAIN}"']
    mce = rng.random() < 0.4
    if mce:
        out.append(' xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x14ac"'
                   ' xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"')
    out.append(">")
    if styles.num_fmts:
        out.append(f'<numFmts count="{len(styles.num_fmts)}">')
        for ident, code in styles.num_fmts.items():
            out.append(f'<numFmt numFmtId="{ident}" formatCode="{esc_attr(code)}"/>')
        out.append("</numFmts>")
    fonts_attr = ' x14ac:knownFonts="1"' if mce and rng.random() < 0.5 else ""
    out.append(f'<fonts count="{len(styles.fonts)}"{fonts_attr}>' + "".join(styles.fonts) + "</fonts>")
    out.append(f'<fills count="{len(styles.fills)}">' + "".join(styles.fills) + "</fills>")
    out.append(f'<borders count="{len(styles.borders)}">' + "".join(styles.borders) + "</borders>")
    style_xfs = ['<xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>']
    if styles.hyperlink_style:
        style_xfs.append('<xf numFmtId="0" fontId="1" fillId="0" borderId="0" applyNumberFormat="0" applyFill="0"'
                         ' applyBorder="0" applyAlignment="0" applyProtection="0"/>')
    if styles.hyperlink_style or not styles.bare:
        out.append(f'<cellStyleXfs count="{len(style_xfs)}">' + "".join(style_xfs) + "</cellStyleXfs>")
    out.append(f'<cellXfs count="{len(styles.xfs)}">')
    for xf in styles.xfs:
        attrs = f'numFmtId="{xf.num_fmt}" fontId="{xf.font}" fillId="{xf.fill}" borderId="{xf.border}"'
        if xf.xf_id or not styles.bare:
            attrs += f' xfId="{xf.xf_id}"'
        if xf.num_fmt:
            attrs += ' applyNumberFormat="1"'
        if xf.font:
            attrs += ' applyFont="1"'
        if xf.fill:
            attrs += ' applyFill="1"'
        if xf.border:
            attrs += ' applyBorder="1"'
        if xf.locked is not None:
            out.append(f'<xf {attrs} applyProtection="1"><protection locked="{int(xf.locked)}"/></xf>')
        else:
            out.append(f"<xf {attrs}/>")
    out.append("</cellXfs>")
    cell_styles = ['<cellStyle name="Normal" xfId="0" builtinId="0"/>']
    if styles.hyperlink_style:
        cell_styles.insert(0, '<cellStyle name="Hyperlink" xfId="1" builtinId="8"/>')
    if styles.hyperlink_style or not styles.bare:
        out.append(f'<cellStyles count="{len(cell_styles)}">' + "".join(cell_styles) + "</cellStyles>")
    if styles.dxfs:
        out.append('<dxfs count="1"><dxf><font><b/></font></dxf></dxfs>')
    elif not styles.bare:
        out.append('<dxfs count="0"/>')
    if not styles.bare:
        out.append('<tableStyles count="0" defaultTableStyle="TableStyleMedium2" '
                   'defaultPivotStyle="PivotStyleLight16"/>')
    if styles.tail:
        out.append('<colors><mruColors><color rgb="FF00B050"/></mruColors></colors>'
                   '<extLst><ext uri="{EB79DEF2-80B8-43e5-95BD-54CBDDF9020C}" '
                   'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
                   '<x14:slicerStyles defaultSlicerStyle="SlicerStyleLight1"/></ext></extLst>')
    out.append("</styleSheet>")
    return "".join(out)


class SharedStrings:
    def __init__(self):
        self.items = []  # XML of each <si>

    def add(self, xml):
        self.items.append(xml)
        return len(self.items) - 1


def rst_body(cell, rng):
    """The content of an <si> or <is>: one <t> or rich runs, then any reading guide."""
    if cell.rich:
        body = "".join("<r>" + rpr + t_element(text, rng=rng, escape_rate=cell.escape_rate,
                                                lower_hex=cell.lower_hex) + "</r>" for text, rpr in cell.rich)
    else:
        body = t_element(cell.text, rng=rng, escape_rate=cell.escape_rate, lower_hex=cell.lower_hex)
    if cell.phonetic is not None:
        body += (f'<rPh sb="0" eb="{min(1, len(cell.text))}">' + t_element(cell.phonetic, rng=rng) + "</rPh>"
                 '<phoneticPr fontId="0" type="noConversion"/>')
    elif rng.random() < 0.1:
        body += '<phoneticPr fontId="0" type="noConversion"/>'
    return body


def si_xml(cell, rng):
    return "<si>" + rst_body(cell, rng) + "</si>"


def cell_xml(ref, cell, sst, rng):
    s = f' s="{cell.style}"' if cell.style is not None else ""
    r = f' r="{ref}"' if ref else ""
    k = cell.kind
    f = f"<f>{esc_text(cell.formula)}</f>" if cell.formula else ""
    if k == "sst":
        return f'<c{r}{s} t="s"><v>{sst.add(si_xml(cell, rng))}</v></c>'
    if k == "inline":
        return f'<c{r}{s} t="inlineStr"><is>{rst_body(cell, rng)}</is></c>'
    if k == "str":
        v = t_element(cell.text, tag="v", rng=rng, escape_rate=cell.escape_rate, lower_hex=cell.lower_hex)
        return f'<c{r}{s} t="str">{f}{v}</c>'
    if k in ("num", "numf"):
        t = ' t="n"' if rng.random() < 0.15 else ""
        return f"<c{r}{s}{t}>{f}<v>{cell.raw}</v></c>"
    if k == "bool":
        return f'<c{r}{s} t="b">{f}<v>{cell.raw}</v></c>'
    if k == "err":
        return f'<c{r}{s} t="e">{f}<v>{esc_text(cell.raw)}</v></c>'
    if k == "blank":
        if cell.formula:  # a formula never calculated: no cached value
            return f"<c{r}{s}>{f}</c>"
        return f"<c{r}{s}/>"
    raise ValueError(k)


def write_sheet(sheet, sst, rng):
    ex = sheet.extras
    mce = ex.get("mce", False)
    out = [XML_DECL, f'<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_R}"']
    if mce:
        out.append(' xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x14ac xr"'
                   ' xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"'
                   ' xmlns:xr="http://schemas.microsoft.com/office/spreadsheetml/2014/revision"')
        if ex.get("uid"):
            out.append(' xr:uid="{00000000-0001-0000-0000-000000000000}"')
    out.append(">")
    if ex.get("sheet_pr"):
        out.append('<sheetPr><tabColor rgb="FFFF0000"/></sheetPr>')
    occupied = list(sheet.cells) + [(r, 1) for r in sheet.row_styles]
    if occupied and ex.get("dimension", True):
        rows = [p[0] for p in occupied]
        cols = [p[1] for p in sheet.cells] or [1]
        out.append(f'<dimension ref="{range_ref(min(rows), min(cols), max(rows), max(cols))}"/>')
    out.append('<sheetViews><sheetView workbookViewId="0"' +
               (' tabSelected="1"' if ex.get("selected") else "") + "/></sheetViews>")
    out.append('<sheetFormatPr defaultRowHeight="15"' + (' x14ac:dyDescent="0.25"' if mce else "") + "/>")
    if sheet.cols:
        out.append("<cols>")
        for lo, hi, width, style in sheet.cols:
            st = f' style="{style}"' if style is not None else ""
            out.append(f'<col min="{lo}" max="{hi}" width="{width}"{st} customWidth="1"/>')
        out.append("</cols>")
    rows = {}
    for (r, c), cell in sheet.cells.items():
        rows.setdefault(r, []).append((c, cell))
    for r in sheet.row_styles:
        rows.setdefault(r, [])
    if not rows and rng.random() < 0.5:
        out.append("<sheetData/>")
    else:
        out.append("<sheetData>")
        previous_row = 0
        for r in sorted(rows):
            cells = sorted(rows[r], key=lambda p: p[0])
            # A row or cell without r is the one after the previous: left out only there.
            implied = ex.get("implied_refs") and r == previous_row + 1 and rng.random() < 0.5
            previous_row = r
            attrs = f' r="{r}"' if not implied else ""
            if cells and sheet.spans:
                attrs += f' spans="{cells[0][0]}:{cells[-1][0]}"'
            if r in sheet.row_styles:
                attrs += f' s="{sheet.row_styles[r]}" customFormat="1"'
            if ex.get("row_heights") and r % 3 == 0:
                attrs += ' ht="20" customHeight="1"'
            if mce and ex.get("dy"):
                attrs += ' x14ac:dyDescent="0.25"'
            if ex.get("hidden_rows") and r % 5 == 0:
                attrs += ' hidden="1"'
            pieces = []
            previous_col = 0
            for c, cell in cells:
                implied = ex.get("implied_refs") and c == previous_col + 1 and rng.random() < 0.5
                previous_col = c
                pieces.append(cell_xml(None if implied else cell_ref(r, c), cell, sst, rng))
            body = "".join(pieces)
            out.append(f"<row{attrs}>{body}</row>" if body or rng.random() < 0.5 else f"<row{attrs}/>")
        out.append("</sheetData>")
    if sheet.protection is not None:
        attrs = "".join(f' {k}="{v}"' for k, v in sheet.protection.items())
        out.append(f"<sheetProtection{attrs}/>")
    if ex.get("auto_filter"):
        out.append(f'<autoFilter ref="{ex["auto_filter"]}"/>')
    if sheet.merges:
        out.append(f'<mergeCells count="{len(sheet.merges)}">')
        for m in sheet.merges:
            out.append(f'<mergeCell ref="{range_ref(*m)}"/>')
        out.append("</mergeCells>")
    if ex.get("conditional"):
        out.append('<conditionalFormatting sqref="A2:A9"><cfRule type="cellIs" dxfId="0" priority="1" '
                   'operator="greaterThan"><formula>5</formula></cfRule></conditionalFormatting>')
    if ex.get("validation"):
        out.append('<dataValidations count="1"><dataValidation type="whole" allowBlank="1" sqref="Z1:Z5">'
                   "<formula1>1</formula1><formula2>9</formula2></dataValidation></dataValidations>")
    if sheet.links:
        out.append("<hyperlinks>")
        for link in sheet.links:
            attrs = f' ref="{link.ref}"'
            if link.rel_id:
                attrs += f' r:id="{link.rel_id}"'
            if link.location is not None:
                attrs += f' location="{esc_attr(encode_xstring(link.location))}"'
            if link.tooltip is not None:
                attrs += f' tooltip="{esc_attr(encode_xstring(link.tooltip))}"'
            if link.display is not None:
                attrs += f' display="{esc_attr(encode_xstring(link.display))}"'
            if link.uid and mce:
                attrs += f' xr:uid="{link.uid}"'
            out.append(f"<hyperlink{attrs}/>")
        out.append("</hyperlinks>")
    if ex.get("print_options"):
        out.append('<printOptions gridLines="1"/>')
    out.append('<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>')
    if sheet.rel_ids.get("printer"):
        out.append(f'<pageSetup paperSize="9" orientation="portrait" r:id="{sheet.rel_ids["printer"]}"/>')
    if ex.get("header_footer"):
        out.append("<headerFooter><oddHeader>&amp;L&amp;D</oddHeader></headerFooter>")
    if ex.get("ignored_errors"):
        out.append('<ignoredErrors><ignoredError sqref="A1:B9" numberStoredAsText="1"/></ignoredErrors>')
    if sheet.rel_ids.get("drawing"):
        out.append(f'<drawing r:id="{sheet.rel_ids["drawing"]}"/>')
    if sheet.rel_ids.get("vml"):
        out.append(f'<legacyDrawing r:id="{sheet.rel_ids["vml"]}"/>')
    if sheet.tables:
        out.append(f'<tableParts count="{len(sheet.tables)}">')
        for t in sheet.tables:
            out.append(f'<tablePart r:id="{t.rel_id}"/>')
        out.append("</tableParts>")
    if ex.get("ext_lst"):
        out.append('<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" '
                   'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
                   "<x14:dataValidations count=\"0\" xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\"/>"
                   "</ext></extLst>")
    out.append("</worksheet>")
    return "".join(out)


def write_table(table):
    ref = range_ref(table.r1, table.c1, table.r2, table.c2)
    cols = "".join(f'<tableColumn id="{i + 1}" name="{esc_attr(name)}"/>' for i, name in enumerate(table.columns))
    return (XML_DECL + f'<table xmlns="{NS_MAIN}" id="{table.ident}" name="{table.name}" '
            f'displayName="{table.name}" ref="{ref}" totalsRowShown="0"><autoFilter ref="{ref}"/>'
            f'<tableColumns count="{len(table.columns)}">{cols}</tableColumns>'
            '<tableStyleInfo name="TableStyleMedium2" showFirstColumn="0" showLastColumn="0" '
            'showRowStripes="1" showColumnStripes="0"/></table>')


def rels_xml(rels):
    body = []
    for rid, rtype, target, external in rels:
        mode = ' TargetMode="External"' if external else ""
        body.append(f'<Relationship Id="{esc_attr(rid)}" Type="{rtype}" Target="{esc_attr(target)}"{mode}/>')
    return XML_DECL + f'<Relationships xmlns="{NS_PKG_REL}">' + "".join(body) + "</Relationships>"


def write_package(wb, rng):
    """The package as an ordered list of (entry name, bytes)."""
    parts = []
    overrides = []
    wb_part = wb.workbook_part

    def target(source, dest):
        return "/" + dest if wb.absolute_targets else relative_target(source, dest)

    extra_parts = []
    defaults = {}
    sst = SharedStrings()
    for item in wb.sst_extra:
        sst.add(item)
    # tables and sheet relationships
    table_counter = 0
    for sheet in wb.sheets:
        for t in sheet.tables:
            table_counter += 1
            t.part = f"xl/tables/table{table_counter}.xml"
    sheet_parts = []
    for sheet in wb.sheets:
        rels = []
        used = set()
        next_id = [1]

        def new_id(prefix="rId"):
            while f"{prefix}{next_id[0]}" in used:
                next_id[0] += 1
            rid = f"{prefix}{next_id[0]}"
            used.add(rid)
            return rid

        if sheet.extras.get("odd_rel_ids"):
            next_id[0] = 7
        for t in sheet.tables:
            t.rel_id = new_id("rIdT" if sheet.extras.get("odd_rel_ids") else "rId")
            rels.append((t.rel_id, REL_TABLE, relative_target(sheet.part, t.part), False))
        n = wb.sheets.index(sheet) + 1
        # Parts beside the sheet that the pass must carry over as they are, and elements
        # that come after <hyperlinks> in a worksheet.
        if sheet.extras.get("printer"):
            part = f"xl/printerSettings/printerSettings{n}.bin"
            sheet.rel_ids["printer"] = new_id()
            rels.append((sheet.rel_ids["printer"], REL_PRINTER, relative_target(sheet.part, part), False))
            extra_parts.append((part, bytes(rng.randrange(256) for _ in range(64))))
            defaults["bin"] = CT_PRINTER
        if sheet.extras.get("drawing"):
            part = f"xl/drawings/drawing{n}.xml"
            sheet.rel_ids["drawing"] = new_id()
            rels.append((sheet.rel_ids["drawing"], REL_DRAWING, relative_target(sheet.part, part), False))
            extra_parts.append((part, XML_DECL + '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/'
                                'drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/'
                                'drawingml/2006/main"/>'))
            overrides.append((part, CT_DRAWING))
        if sheet.extras.get("comments"):
            part = f"xl/comments{n}.xml"
            vml = f"xl/drawings/vmlDrawing{n}.vml"
            rels.append((new_id(), REL_COMMENTS, relative_target(sheet.part, part), False))
            sheet.rel_ids["vml"] = new_id()
            rels.append((sheet.rel_ids["vml"], REL_VML, relative_target(sheet.part, vml), False))
            extra_parts.append((part, XML_DECL + f'<comments xmlns="{NS_MAIN}"><authors><author>A</author>'
                                '</authors><commentList><comment ref="A1" authorId="0"><text><t>note</t>'
                                "</text></comment></commentList></comments>"))
            extra_parts.append((vml, '<xml xmlns:v="urn:schemas-microsoft-com:vml" '
                                'xmlns:o="urn:schemas-microsoft-com:office:office" '
                                'xmlns:x="urn:schemas-microsoft-com:office:excel"></xml>'))
            overrides.append((part, CT_COMMENTS))
            defaults["vml"] = CT_VML
        if sheet.extras.get("orphan_rel"):
            # A link relationship no link uses: its Id is taken all the same.
            rels.append((new_id(), REL_LINK, "https://orphan.example/", True))
        groups = {}
        for link in sheet.links:
            if link.target is None:
                link.rel_id = None
                continue
            if link.share_group is not None and link.share_group in groups:
                link.rel_id = groups[link.share_group]
                continue
            link.rel_id = new_id()
            if link.share_group is not None:
                groups[link.share_group] = link.rel_id
            rels.append((link.rel_id, REL_LINK, link.target, True))
        if sheet.extras.get("shuffle_rels"):
            rng.shuffle(rels)
        xml = write_sheet(sheet, sst, rng)
        sheet_parts.append((sheet.part, xml))
        if rels or sheet.empty_rels:
            sheet_parts.append((rels_part_of(sheet.part), rels_xml(rels)))
        for t in sheet.tables:
            sheet_parts.append((t.part, write_table(t)))
            overrides.append((t.part, CT_TABLE))
        overrides.append((sheet.part, CT_SHEET))

    # workbook
    wb_rels = []
    sheets_xml = []
    for i, sheet in enumerate(wb.sheets):
        rid = f"rId{i + 1}"
        wb_rels.append((rid, REL_SHEET, target(wb_part, sheet.part), False))
        state = f' state="{sheet.state}"' if sheet.state else ""
        sheets_xml.append(f'<sheet name="{esc_attr(sheet.name)}" sheetId="{i + 1}"{state} r:id="{rid}"/>')
    n = len(wb.sheets)
    folder = wb_part.rpartition("/")[0]
    styles_part = f"{folder}/styles.xml"
    sst_part = f"{folder}/sharedStrings.xml"
    if wb.styles is not None:
        wb_rels.append((f"rId{n + 1}", REL_STYLES, target(wb_part, styles_part), False))
    has_sst = bool(sst.items)
    if has_sst:
        wb_rels.append((f"rId{n + 2}", REL_SST, target(wb_part, sst_part), False))
    if wb.kind == "xlsm":
        vba = f"{folder}/vbaProject.bin"
        wb_rels.append((f"rId{n + 3}", REL_VBA, target(wb_part, vba), False))
        # Not a macro project anyone could run: bytes the pass must carry over unread.
        extra_parts.append((vba, b"\xd0\xcf\x11\xe0" + bytes(rng.randrange(256) for _ in range(60))))
        overrides.append((vba, CT_VBA))
    pr = '<workbookPr date1904="1"/>' if wb.date1904 else '<workbookPr defaultThemeVersion="164011"/>'
    active = 0
    for i, sheet in enumerate(wb.sheets):
        if not sheet.state:
            active = i
            break
    workbook_xml = (XML_DECL + f'<workbook xmlns="{NS_MAIN}" xmlns:r="{NS_R}">{pr}'
                    f'<bookViews><workbookView xWindow="0" yWindow="0" windowWidth="16000" windowHeight="9000" '
                    f'activeTab="{active}"/></bookViews>'
                    f'<sheets>{"".join(sheets_xml)}</sheets><calcPr calcId="191029"/></workbook>')

    parts.append((wb_part, workbook_xml))
    parts.append((rels_part_of(wb_part), rels_xml(wb_rels)))
    if wb.styles is not None:
        parts.append((styles_part, write_styles(wb.styles, rng)))
        overrides.append((styles_part, CT_STYLES))
    parts += sheet_parts
    parts += extra_parts
    if has_sst:
        total = len(sst.items) + rng.randrange(0, 3)
        sst_xml = (XML_DECL + f'<sst xmlns="{NS_MAIN}" count="{total}" uniqueCount="{len(sst.items)}">'
                   + "".join(sst.items) + "</sst>")
        parts.append((sst_part, sst_xml))
        overrides.append((sst_part, CT_SST))
    root_rels = [("rId1", REL_DOC, wb_part if rng.random() < 0.5 else "/" + wb_part, False)]
    if wb.doc_props:
        root_rels.append(("rId2", REL_CORE, "docProps/core.xml", False))
        root_rels.append(("rId3", REL_APP, "docProps/app.xml", False))
        parts.append(("docProps/core.xml", XML_DECL +
                      '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/'
                      'core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>kolvard tests'
                      "</dc:creator></cp:coreProperties>"))
        parts.append(("docProps/app.xml", XML_DECL +
                      '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">'
                      "<Application>random workbooks</Application></Properties>"))
        overrides += [("docProps/core.xml", CT_CORE), ("docProps/app.xml", CT_APP)]
    parts.insert(0, ("_rels/.rels", rels_xml(root_rels)))
    overrides.insert(0, (wb_part, CT_MAIN[wb.kind]))
    ct = [XML_DECL, f'<Types xmlns="{NS_CT}">',
          f'<Default Extension="rels" ContentType="{CT_RELS}"/>',
          '<Default Extension="xml" ContentType="application/xml"/>']
    for ext, ctype in sorted(defaults.items()):
        ct.append(f'<Default Extension="{ext}" ContentType="{ctype}"/>')
    for name, ctype in overrides:
        ct.append(f'<Override PartName="/{name}" ContentType="{ctype}"/>')
    ct.append("</Types>")
    parts.insert(0, ("[Content_Types].xml", "".join(ct)))
    if not wb.ct_first:
        first = parts.pop(0)
        parts.insert(rng.randrange(1, len(parts) + 1), first)
    return [(name, data if isinstance(data, bytes) else data.encode("utf-8")) for name, data in parts]


def zip_bytes(entries, stored=False, rng=None):
    import io
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            use_stored = stored and (rng is None or rng.random() < 0.5)
            info.compress_type = zipfile.ZIP_STORED if use_stored else zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    return buf.getvalue()
