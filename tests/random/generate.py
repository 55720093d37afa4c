"""The random choices: which workbook a seed is, and which pass is run on it."""

from dataclasses import dataclass

from workbook_model import (MAX_ROW, Cell, Link, Sheet, Styles, Table, Workbook, Xf, cell_ref,
                            col_letters)

# Texts of every odd kind a column may hold. The trimmed text goes into the address, so
# each exercises a different rule of storing it: '#' splits target from location, characters
# a URI may not hold must be percent-encoded, characters XML cannot hold (written in the
# workbook as `_xHHHH_` escapes) must not reach a written part raw.
PLAIN_TEXTS = [
    "A-1", "x42", "Order 17", "ÅÄÖ-åäö", "日本語", "emoji😀", "naïve café", "00123", "1e5", "1,5",
    "True", "#N/A", "=1+1", "'quoted'", "Ärende-7", "ß", "İı", "a.b.c", "under_score", "-5", "+5",
]
ODD_TEXTS = [
    "a#b", "p#q#r", "#top", "end#", "50%", "%41", "%zz", "%", "a&b<c>d\"e'f", "[x]{y}^`|\\",
    "a b", "  padded  ", "\ttabbed\t", "line1\nline2", "\xa0nbsp\xa0", "a#b\x01c", "x\ufffey",
    "p#q\uffff", "\x01lead", "trail\x1f", "_x0041_", "mid\x0bdle", "a#b c", "a#b\nc", "a#b\tc",
    "q?x=1&y=2", "C:\\dir\\f.txt", "http://other.test/p?q", "a#b_x0041_c", "\u2028sep", "\ue000priv",
    "😀#😁", "a\x7fb", "a#b\x7f", "x\x02y", "ab#cd\x1b", "#\x01", "u#%zz",
    "a#b&c<d>\"'", "\uffef", "z\u0085z", "r\rr", "a#b\rc", "]]>", "a#_x005F_", "\U0010fffd",
    "a#\ufffe", "_x005F_x0041_", "tab\there",
]
BLANK_TEXTS = ["", " ", "   ", "\t", "\n", " \t\n ", "\x01", "\x1f\x01", " \x0b "]

TEMPLATES = [
    "https://example.test/%s",
    "https://example.test/item?id=%s&lang=en",
    "http://h.test/a/%s#frag",
    "file:///C:/Data/%s.pdf",
    "mailto:%s@example.test",
    "#'Other sheet'!A%s",
    "https://x.test/%s/%0:s",
    "https://x.test/100%%/%s",
    "%s",
    "https://ü.test/ä/%s",
    "https://example.test/%s#",
    "\\\\server\\share\\%s.txt",
]

HEADINGS = ["Code", "Name", "Qty", "Price", "When", "Note", "Link", "Ident", "Ärende", "Order no",
            "x y", "Ref#", "Amount", "Status", "Kind", "Owner"]

SHEET_NAMES = ["Sheet1", "Data", "Orders 2024", "Ärger", "O'Brien", "Tab & Co", "x<y>", "Другой",
               "Very long sheet name 31 chars!", "Other sheet", "Q1", "sheet2", "日本"]

NUMBERS = ["42", "-7", "0", "3.14", "-0.5", "1.5E-7", "2.5e3", "1E+15", "123456789012345",
           "0.30000000000000004", "100", "0.1", "1e-5", "0.0001", "999999999999999.5", "5e-324",
           "-2.5e-8", "12345.678901234567", "1e21", "-0", "7.0", "0.000015",
           # Lexical forms of xsd:double that the spreadsheet application never writes.
           "+5", ".5", "5.", "1E3", "-1.5E+2", "0001", " 42 "]
EDGE_NUMBER = "1.797693134862316e+308"

DATE_FORMATS = {164: "yyyy-mm-dd", 166: "dd/mm/yyyy hh:mm", 167: "[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy",
                170: "mmm-yy", 171: "h:mm:ss AM/PM"}
NUMBER_FORMATS = {165: '0.0 "days"', 168: '#,##0.00 "kr"', 169: '"Year" 0', 172: "0.00E+00", 173: "[Red]0.00"}
BUILTIN_DATES = [14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 47]
BUILTIN_NUMBERS = [1, 2, 3, 4, 9, 10, 11, 12, 13, 37, 38, 39, 40, 48, 49]


@dataclass
class Job:
    walked: int  # index of the walked sheet
    sheet_arg: str  # --sheet, or None
    heading_row: int
    row_arg: bool  # pass --row even when it is 1
    col: int
    column_arg: str
    template: str
    limit: int  # None: the default
    output: bool  # --output to a new file instead of saving in place
    backup: bool  # --backup when saving in place
    quiet: bool
    short_options: bool

    @property
    def effective_limit(self):
        return 128 if self.limit is None else self.limit


def swap_ascii_case(rng, text):
    return "".join(ch.swapcase() if ch.isascii() and ch.isalpha() and rng.random() < 0.5 else ch for ch in text)


def random_text(rng):
    roll = rng.random()
    if roll < 0.35:
        text = rng.choice(PLAIN_TEXTS)
    elif roll < 0.75:
        text = rng.choice(ODD_TEXTS)
    else:
        pieces = [rng.choice(PLAIN_TEXTS + ODD_TEXTS) for _ in range(rng.randint(2, 3))]
        text = rng.choice(["", " ", "-", "#", "\n"]).join(pieces)
    if rng.random() < 0.15:
        text = rng.choice([" ", "  ", "\t", "\n", "\x01"]) + text + rng.choice(["", " ", "\x1f", "\r\n"])
    return text


def long_text(rng, template):
    """A text whose address lands on either side of the 2,079 character limit (UTF-16
    units), made of characters that need no encoding so both counts agree."""
    fixed = len(template.replace("%%", "%").replace("%0:s", "").replace("%s", "").encode("utf-16-le")) // 2
    uses = template.count("%s") + template.count("%0:s")
    want = rng.choice([2078, 2079, 2080, 2081, 2200, 4000])
    room = max(1, (want - fixed) // uses)
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-._~"
    if rng.random() < 0.3:
        # Characters outside the basic plane count twice: the limit is in UTF-16 units.
        body = "😀" * (room // 2) + "a" * (room % 2)
    else:
        body = "".join(rng.choice(alphabet) for _ in range(room))
    return body


def make_styles(rng):
    st = Styles()
    st.fonts = ['<font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/>'
                '<scheme val="minor"/></font>',
                '<font><u/><sz val="11"/><color theme="10"/><name val="Calibri"/><family val="2"/>'
                '<scheme val="minor"/></font>',
                '<font><b/><sz val="11"/><name val="Calibri"/></font>',
                '<font><i/><sz val="14"/><color rgb="FFFF0000"/><name val="Arial"/></font>',
                '<font><u val="double"/><sz val="9"/><name val="Courier New"/></font>']
    st.fills = ['<fill><patternFill patternType="none"/></fill>', '<fill><patternFill patternType="gray125"/></fill>',
                '<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/>'
                '</patternFill></fill>']
    st.borders = ['<border><left/><right/><top/><bottom/><diagonal/></border>',
                  '<border><left style="thin"><color auto="1"/></left><right/><top/><bottom style="thin">'
                  '<color auto="1"/></bottom><diagonal/></border>']
    st.hyperlink_style = rng.random() < 0.4
    st.dxfs = rng.random() < 0.3
    st.bare = not st.hyperlink_style and not st.dxfs and rng.random() < 0.3
    st.tail = rng.random() < 0.2
    for ident, code in DATE_FORMATS.items():
        if rng.random() < 0.5:
            st.num_fmts[ident] = code
    for ident, code in NUMBER_FORMATS.items():
        if rng.random() < 0.4:
            st.num_fmts[ident] = code
    st.xfs = [Xf()]
    if st.hyperlink_style:
        st.xfs.append(Xf(font=1, xf_id=1))
    for _ in range(rng.randint(2, 10)):
        roll = rng.random()
        xf = Xf(font=rng.choice([0, 0, 2, 3, 4]), fill=rng.choice([0, 0, 2]), border=rng.choice([0, 1]))
        if roll < 0.35:
            dates = BUILTIN_DATES + [i for i in st.num_fmts if i in DATE_FORMATS]
            xf.num_fmt = rng.choice(dates)
            xf.is_date = True
        elif roll < 0.6:
            xf.num_fmt = rng.choice(BUILTIN_NUMBERS + [i for i in st.num_fmts if i in NUMBER_FORMATS])
        if rng.random() < 0.3:
            xf.locked = rng.random() < 0.3
        st.xfs.append(xf)
    # One of each kind the column needs, so a date or an unlocked cell can always be made.
    st.xfs.append(Xf(num_fmt=rng.choice(BUILTIN_DATES), is_date=True))
    st.xfs.append(Xf(locked=False, fill=rng.choice([0, 2])))
    st.xfs.append(Xf(num_fmt=rng.choice(BUILTIN_DATES), is_date=True, locked=False))
    return st


class SheetBuilder:
    """Fills one sheet; remembers which cells are taken by links and merges so that no
    two links cover one cell (that is damage, not a shape)."""

    def __init__(self, rng, wb, sheet):
        self.rng = rng
        self.wb = wb
        self.sheet = sheet
        self.linked = set()
        self.merged = set()
        self.in_table = set()
        self.share_groups = 0

    def style(self, date=False, unlocked=None):
        xfs = self.wb.styles.xfs
        choices = [i for i, xf in enumerate(xfs) if xf.is_date == date and
                   (unlocked is None or (xf.locked is False) == unlocked)]
        if not date and unlocked is None and self.rng.random() < 0.5:
            return None
        return self.rng.choice(choices) if choices else None

    def value_cell(self, rng, allow_error=False, allow_edge=False):
        roll = rng.random()
        if roll < 0.40:
            cell = Cell("sst", text=random_text(rng))
        elif roll < 0.52:
            cell = Cell("inline", text=random_text(rng))
        elif roll < 0.58:
            cell = Cell("str", text=random_text(rng), formula=rng.choice(['"x"&"y"', "A1", "CONCAT(A1)"]))
        elif roll < 0.72:
            cell = Cell("num", raw=rng.choice(NUMBERS) if rng.random() < 0.7 else random_number(rng))
            if rng.random() < 0.25:
                cell.kind = "numf"
                cell.formula = rng.choice(["1+1", "SUM(A1:A2)", "PI()"])
        elif roll < 0.82:
            cell = Cell("num", raw=random_serial(rng))
            cell.style = self.style(date=True)
            return cell
        elif roll < 0.92:
            # (Cells of type d are left out: the transitional schema does not know them.)
            cell = Cell("bool", raw=rng.choice(["0", "1"]))
        elif roll < 0.95 and allow_error:
            cell = Cell("err", raw=rng.choice(["#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!"]),
                        formula=rng.choice([None, "NA()", "1/0"]))
        elif roll < 0.97 and allow_edge:
            cell = Cell("num", raw=EDGE_NUMBER)
        else:
            cell = Cell("sst", text=rng.choice(PLAIN_TEXTS))
        if cell.kind in ("sst", "inline") and rng.random() < 0.3 and len(cell.text) >= 2:
            cell.rich = split_runs(rng, cell.text)
        if cell.kind in ("sst", "inline", "str"):
            cell.escape_rate = rng.choice([0, 0, 0, 0.1, 1.0])
            cell.lower_hex = rng.random() < 0.2
        if cell.kind in ("sst", "inline") and rng.random() < 0.1:
            cell.phonetic = rng.choice(["かな", "yomi", " ruby "])
        cell.style = self.style()
        return cell

    def blank_cell(self, rng):
        """A cell the walk counts as empty; None for no element at all."""
        roll = rng.random()
        if roll < 0.5:
            return None
        if roll < 0.75:
            return Cell("blank", style=self.style())
        kind = rng.choice(["sst", "inline", "str"])
        cell = Cell(kind, text=rng.choice(BLANK_TEXTS), style=self.style())
        if kind == "str":
            cell.formula = '""'
        cell.escape_rate = rng.choice([0, 1.0])
        return cell

    def add_link(self, r1, c1, r2, c2, internal=None):
        rng = self.rng
        cells = {(r, c) for r in range(r1, r2 + 1) for c in range(c1, c2 + 1)}
        if cells & self.linked:
            return None
        # A link covers a merged area whole or not at all.
        for m in self.sheet.merges:
            mc = {(r, c) for r in range(m[0], m[2] + 1) for c in range(m[1], m[3] + 1)}
            if mc & cells and not mc <= cells:
                return None
        self.linked |= cells
        link = Link(r1, c1, r2, c2)
        if internal is None:
            internal = rng.random() < 0.25
        if internal:
            link.location = rng.choice(["Sheet1!A1", "'Other sheet'!B2:C3", "Name1", "A5", "'O''Brien'!A1"])
        else:
            link.target = rng.choice(["https://old.example/a", "http://old.example/path%20x?q=1",
                                      "mailto:someone@example.test", "file:///C:/old/a.xlsx",
                                      "https://old.example/" + str(rng.randint(1, 999)), "../relative/doc.pdf",
                                      "https://ü.example/ä%20x"])
            if rng.random() < 0.3:
                link.location = rng.choice(["part", "Sheet1!A1", "", "a b"])
            if rng.random() < 0.3:
                if self.share_groups and rng.random() < 0.7:
                    link.share_group = rng.randrange(self.share_groups)
                else:
                    link.share_group = self.share_groups
                    self.share_groups += 1
        if rng.random() < 0.3:
            link.tooltip = rng.choice(["tip", "Tip & <more>", "äö \"q\""])
        if rng.random() < 0.3:
            link.display = rng.choice(["shown", "Click here", "日本"])
        if rng.random() < 0.3:
            link.uid = "{%08X-0000-0000-0000-%012X}" % (rng.randrange(1 << 32), rng.randrange(1 << 48))
        self.sheet.links.append(link)
        return link

    def merge(self, r1, c1, r2, c2):
        cells = {(r, c) for r in range(r1, r2 + 1) for c in range(c1, c2 + 1)}
        if cells & (self.merged | self.linked | self.in_table) or len(cells) < 2:
            return False
        self.merged |= cells
        self.sheet.merges.append((r1, c1, r2, c2))
        for pos in cells - {(r1, c1)}:
            # The spreadsheet application keeps only the top-left cell's value; the others
            # may stay as styled cells.
            if pos in self.sheet.cells:
                if self.rng.random() < 0.5:
                    del self.sheet.cells[pos]
                else:
                    self.sheet.cells[pos] = Cell("blank", style=self.sheet.cells[pos].style)
        return True


def split_runs(rng, text):
    cuts = sorted(rng.sample(range(1, len(text)), min(len(text) - 1, rng.randint(1, 3))))
    pieces = [text[a:b] for a, b in zip([0] + cuts, cuts + [len(text)])]
    props = ["", '<rPr><b/><sz val="11"/><color theme="1"/><rFont val="Calibri"/><family val="2"/></rPr>',
             '<rPr><i/><sz val="11"/><rFont val="Arial"/></rPr>', '<rPr><u/><sz val="10"/><rFont val="Calibri"/></rPr>']
    return [(p, rng.choice(props)) for p in pieces]


def random_number(rng):
    roll = rng.random()
    if roll < 0.3:
        return str(rng.randint(-10 ** rng.randint(1, 16), 10 ** rng.randint(1, 16)))
    if roll < 0.6:
        return repr(rng.uniform(-1e6, 1e6))
    value = rng.random() * 10 ** rng.randint(-12, 22) * rng.choice([1, -1])
    return rng.choice(["%r", "%.6E", "%.3e", "%.17g"]) % value


def random_serial(rng):
    """A date serial: whole days, days with a time of whole seconds, or a time alone. Serial
    60 (the 29th of February 1900 the spreadsheet application invented) is left out."""
    roll = rng.random()
    if roll < 0.1:
        day = rng.choice([d for d in range(1, 100) if d != 60])
    else:
        day = rng.randint(20000, 60000)
    if rng.random() < 0.15:
        day = 0
    if rng.random() < 0.5 or day == 0:
        seconds = rng.choice([rng.randint(1, 86399), rng.randrange(1, 128) * 675])
        return repr(day + seconds / 86400)
    return str(day)


def part_names(rng, count):
    scheme = rng.random()
    names = []
    for i in range(1, count + 1):
        if scheme < 0.5:
            name = f"xl/worksheets/sheet{i}.xml"
        elif scheme < 0.7:
            name = f"xl/worksheets/Sheet{i}.xml"
        elif scheme < 0.8:
            name = f"xl/worksheets/data{i}.xml" if i > 1 else "xl/worksheets/data.xml"
        elif scheme < 0.9:
            name = f"xl/sheets/Tab{i}.xml"
        else:
            name = rng.choice([f"xl/worksheets/sheet{i}.xml", f"xl/worksheets/SHEET{i}.xml",
                               f"xl/worksheets/w-{i}.xml", f"xl/Sheet{i}.xml"])
        while name.lower() in (n.lower() for n in names):
            name = name[:-4] + "x.xml"
        names.append(name)
    return names


def fill_other_sheet(rng, wb, sheet):
    b = SheetBuilder(rng, wb, sheet)
    cols = rng.randint(1, 4)
    for c in range(1, cols + 1):
        sheet.cells[(1, c)] = Cell("sst", text=HEADINGS[c])
    for r in range(2, rng.randint(2, 12)):
        for c in range(1, cols + 1):
            if rng.random() < 0.6:
                sheet.cells[(r, c)] = b.value_cell(rng, allow_error=True, allow_edge=True)
    for _ in range(rng.randint(0, 3)):
        r, c = rng.randint(2, 12), rng.randint(1, cols)
        b.add_link(r, c, r + rng.choice([0, 0, 2]), c)
    if rng.random() < 0.3:
        b.merge(14, 1, 14, 3)


def make_job_and_walked(rng, wb, sheet, index, first_index):
    """Fills the walked sheet and chooses the pass."""
    b = SheetBuilder(rng, wb, sheet)
    limit = rng.choice([None, None, None, 1, 2, 3, 4, 5, 10, 0, -3])
    eff = 128 if limit is None else limit
    roll = rng.random()
    if roll < 0.6:
        heading_row = 1
    elif roll < 0.85:
        heading_row = rng.randint(2, 6)
    else:
        heading_row = MAX_ROW - rng.randint(2, 40)
    near_end = heading_row > MAX_ROW - 100

    # Headings: a run of texts, maybe a gap and one more past it, maybe a number.
    count = rng.randint(1, 6) if rng.random() < 0.9 else rng.randint(27, 40)
    names = rng.sample(HEADINGS, count) if count <= len(HEADINGS) else [f"Column {i}" for i in range(1, count + 1)]
    heading_cols = {}
    for i, name in enumerate(names):
        heading_cols[i + 1] = name
    past_gap = None
    if rng.random() < 0.15:
        past_gap = count + 2
        heading_cols[past_gap] = "Beyond"
    numeric_heading = None
    if rng.random() < 0.1:
        numeric_heading = rng.randint(1, count)
        heading_cols[numeric_heading] = "2024"
    for c, name in heading_cols.items():
        if c == numeric_heading:
            sheet.cells[(heading_row, c)] = Cell("num", raw="2024")
            continue
        kind = rng.choice(["sst", "sst", "inline", "str"])
        cell = Cell(kind, text=name, formula='"h"' if kind == "str" else None)
        if kind != "str" and rng.random() < 0.2:
            cell.rich = split_runs(rng, name)
        cell.escape_rate = rng.choice([0, 0, 0.3])
        cell.style = b.style()
        sheet.cells[(heading_row, c)] = cell
    if heading_row > 1:
        sheet.cells[(heading_row - 1, 1)] = Cell("sst", text="Title above the headings")
        if heading_row > 2 and rng.random() < 0.5:
            b.merge(1, 1, 1, 3)

    col = past_gap if past_gap and rng.random() < 0.5 else rng.randint(1, count)
    heading = heading_cols[col]
    lower = [heading_cols[c].lower() for c in sorted(heading_cols) if c < (count + 1)]
    if col == past_gap or rng.random() < 0.2:
        column_arg = swap_ascii_case(rng, col_letters(col)) if col_letters(col).lower() not in lower else heading
    else:
        column_arg = swap_ascii_case(rng, heading)
    if col == past_gap and column_arg == heading:
        column_arg = col_letters(col)

    template = rng.choice(TEMPLATES)
    protected = rng.random() < 0.08
    error_ok = rng.random() < 0.12
    edge_ok = rng.random() < 0.1
    long_ok = rng.random() < 0.08

    # The walked column, block by block: data, then gaps shorter than, equal to or longer
    # than the empty limit, and data beyond the end of the walk that must stay as it was.
    row = heading_row + 1
    last_data = heading_row
    blocks = rng.randint(1, 6)
    unlocked = rng.random() < 0.6 if protected else None
    for blk in range(blocks):
        for _ in range(rng.randint(2, 10)):
            if row > MAX_ROW:
                break
            if rng.random() < 0.8:
                cell = b.value_cell(rng, allow_error=error_ok, allow_edge=edge_ok)
                if long_ok and rng.random() < 0.2:
                    cell = Cell(rng.choice(["sst", "inline"]), text=long_text(rng, template))
                if protected:
                    # Unlocked cells take links on a sheet whose protection allows them; a few
                    # locked ones among them must stop the pass.
                    is_date = cell.style is not None and wb.styles.xfs[cell.style].is_date
                    cell.style = b.style(date=is_date, unlocked=unlocked if rng.random() < 0.97 else not unlocked)
                sheet.cells[(row, col)] = cell
                last_data = row
            else:
                blank = b.blank_cell(rng)
                if blank is not None:
                    sheet.cells[(row, col)] = blank
            row += 1
        if row > MAX_ROW:
            break
        gap_roll = rng.random()
        if eff <= 0:
            gap = rng.randint(0, 3)
        elif gap_roll < 0.4:
            gap = rng.randint(0, max(0, eff - 1))
        elif gap_roll < 0.6:
            gap = max(0, eff - 1)
        elif gap_roll < 0.8:
            gap = eff
        else:
            gap = eff + rng.randint(1, 5)
        if near_end:
            gap = min(gap, max(0, eff - 1))
        for _ in range(gap):
            if row > MAX_ROW:
                break
            if rng.random() < 0.3:
                blank = b.blank_cell(rng)
                if blank is not None:
                    sheet.cells[(row, col)] = blank
            row += 1
    if near_end and rng.random() < 0.7:
        # Data in the very last row.
        sheet.cells[(MAX_ROW, col)] = b.value_cell(rng)
        last_data = MAX_ROW
    if not near_end and rng.random() < 0.15:
        # Far below, past any empty limit: never walked.
        sheet.cells[(MAX_ROW - rng.randint(0, 3), col)] = b.value_cell(rng)

    # Other columns in the same rows.
    data_rows = sorted({r for (r, c) in sheet.cells if r > heading_row})
    for c in range(1, max(heading_cols) + 2):
        if c == col:
            continue
        for r in data_rows:
            if rng.random() < 0.4:
                sheet.cells[(r, c)] = b.value_cell(rng, allow_error=True, allow_edge=True)
        if rng.random() < 0.2 and data_rows:
            sheet.cells[(data_rows[0], c)] = Cell("blank", formula="SUM(1,2)", style=b.style())
    if rng.random() < 0.2:
        for r in data_rows[:5]:
            if (r, col) not in sheet.cells:
                sheet.row_styles[r] = b.style() or 0

    # A table over the headings, before merges so that none lands inside it.
    if rng.random() < 0.25 and numeric_heading is None and len(data_rows) > 0:
        c1 = rng.randint(1, count)
        c2 = rng.randint(c1, count)
        r2 = min(max(data_rows[: 20] + [heading_row + 1]), MAX_ROW)
        tbl = Table(ident=0, name="", r1=heading_row, c1=c1, r2=r2, c2=c2,
                    columns=[heading_cols[c] for c in range(c1, c2 + 1)])
        # Header cells of a table hold the column names as plain texts.
        for c in range(c1, c2 + 1):
            sheet.cells[(heading_row, c)] = Cell("sst", text=heading_cols[c], style=sheet.cells[(heading_row, c)].style)
        sheet.tables.append(tbl)
        b.in_table |= {(r, c) for r in range(heading_row, r2 + 1) for c in range(c1, c2 + 1)}

    # Merged cells: down the walked column (value in the top cell only) and across it.
    for _ in range(rng.randint(0, 3)):
        if not data_rows:
            break
        r = rng.choice(data_rows)
        if rng.random() < 0.5:
            b.merge(r, col, min(MAX_ROW, r + rng.randint(1, 3)), col)
        else:
            c1 = max(1, col - rng.randint(0, 2))
            b.merge(r, c1, r, col + rng.randint(0 if c1 < col else 1, 2))

    # Existing links: single cells, ranges down and across the column, links inside the
    # workbook, shared relationships, links on merged areas.
    for _ in range(rng.randint(0, 8)):
        if not data_rows:
            break
        r = rng.choice(data_rows)
        shape = rng.random()
        if shape < 0.5:
            b.add_link(r, col, r, col)
        elif shape < 0.7:
            b.add_link(r, col, min(MAX_ROW, r + rng.randint(1, 4)), col)
        elif shape < 0.8:
            b.add_link(r, max(1, col - 1), min(MAX_ROW, r + rng.randint(0, 2)), col + 1)
        elif shape < 0.9 and sheet.merges:
            m = rng.choice(sheet.merges)
            b.add_link(*m)
        else:
            c = rng.randint(1, max(heading_cols) + 1)
            b.add_link(r, c, r, c)
    if rng.random() < 0.2:
        b.add_link(heading_row, col, heading_row, col)

    if protected:
        sheet.protection = {"sheet": rng.choice(["1", "1", "true"]),
                            "insertHyperlinks": rng.choice(["0", "0", "false", "1"]),
                            "objects": "1", "scenarios": "1"}
        if rng.random() < 0.5:
            sheet.protection["formatCells"] = rng.choice(["0", "false"])
        if rng.random() < 0.2:
            del sheet.protection["insertHyperlinks"]
    if rng.random() < 0.3:
        sheet.cols.append((1, max(heading_cols), 12.5, b.style() if rng.random() < 0.5 else None))
    if not sheet.tables and rng.random() < 0.2:
        sheet.extras["auto_filter"] = f"{cell_ref(heading_row, 1)}:{cell_ref(heading_row, count)}"

    output = rng.random() < 0.4
    if heading_row == 1 and rng.random() < 0.2:
        row_arg = True
    else:
        row_arg = heading_row != 1
    sheet_arg = None
    if index != first_index or rng.random() < 0.4:
        sheet_arg = swap_ascii_case(rng, sheet.name) if rng.random() < 0.5 else sheet.name
    return Job(walked=index, sheet_arg=sheet_arg, heading_row=heading_row, row_arg=row_arg, col=col,
               column_arg=column_arg, template=template, limit=limit, output=output,
               backup=not output and rng.random() < 0.2,
               quiet=rng.random() < 0.3, short_options=rng.random() < 0.3)


def generate(seed):
    import random
    rng = random.Random(seed)
    wb = Workbook()
    wb.styles = make_styles(rng)
    wb.date1904 = rng.random() < 0.15
    wb.absolute_targets = rng.random() < 0.2
    wb.doc_props = rng.random() < 0.5
    wb.stored_entries = rng.random() < 0.2
    wb.ct_first = rng.random() < 0.85
    if rng.random() < 0.1:
        wb.workbook_part = rng.choice(["xl/Workbook.xml", "xl/book.xml"])
    wb.kind = rng.choice(["xlsm", "xltx"]) if rng.random() < 0.15 else "xlsx"
    count = rng.choice([1, 1, 2, 2, 3, 4])
    names = []
    for name in rng.sample(SHEET_NAMES, len(SHEET_NAMES)):
        if name.lower() not in (n.lower() for n in names):
            names.append(name)
        if len(names) == count:
            break
    parts = part_names(rng, count)
    for name, part in zip(names, parts):
        sheet = Sheet(name=name, part=part)
        sheet.extras = {"mce": rng.random() < 0.4, "uid": rng.random() < 0.5, "sheet_pr": rng.random() < 0.2,
                        "dimension": rng.random() < 0.8, "selected": False, "row_heights": rng.random() < 0.2,
                        "dy": rng.random() < 0.5, "validation": rng.random() < 0.15,
                        "print_options": rng.random() < 0.2, "header_footer": rng.random() < 0.2,
                        "ext_lst": rng.random() < 0.1, "odd_rel_ids": rng.random() < 0.2,
                        "shuffle_rels": rng.random() < 0.3, "implied_refs": rng.random() < 0.15,
                        "hidden_rows": rng.random() < 0.1, "conditional": wb.styles.dxfs and rng.random() < 0.5,
                        "ignored_errors": rng.random() < 0.1, "printer": rng.random() < 0.15,
                        "drawing": rng.random() < 0.15, "comments": rng.random() < 0.15,
                        "orphan_rel": rng.random() < 0.1}
        sheet.spans = rng.random() < 0.7
        sheet.empty_rels = rng.random() < 0.15
        wb.sheets.append(sheet)
    wb.sheets[0].extras["selected"] = True
    if count > 1 and rng.random() < 0.2:
        wb.sheets[0].state = rng.choice(["hidden", "veryHidden"])
        wb.sheets[0].extras["selected"] = False
        wb.sheets[1].extras["selected"] = True
    walked = rng.randrange(count) if rng.random() < 0.5 else 0
    job = None
    for i, sheet in enumerate(wb.sheets):
        if i == walked:
            job = make_job_and_walked(rng, wb, sheet, i, 0)
        else:
            fill_other_sheet(rng, wb, sheet)
    ident = 0
    for sheet in wb.sheets:
        for t in sheet.tables:
            ident += 1
            t.ident = ident
            t.name = f"Table{ident}"
    if rng.random() < 0.3:
        wb.sst_extra.append("<si><t>unused</t></si>")
    return wb, job, rng
