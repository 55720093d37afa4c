"""What a pass must do to a generated workbook, computed from the model alone: the text of
each walked cell as the user's locale writes it, the address it gets, where the walk
stops, and whether the pass must fail."""

import datetime
import decimal
import math
import sys
from dataclasses import dataclass, field

from workbook_model import MAX_ROW, cell_ref

MAX_ADDRESS = 2079  # UTF-16 units, as the spreadsheet application counts them
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
OLE_EPOCH = datetime.date(1899, 12, 30)


@dataclass
class LocaleRules:
    name: str
    decimal: str
    date: object  # datetime.date -> text


def locale_rules(lc_all):
    """The rules of the locale the tool runs under, or None for one these tests do not know."""
    base = (lc_all or "C").split(".")[0].split("@")[0]
    if base in ("C", "POSIX", ""):
        return LocaleRules(base or "C", ".", lambda d: f"{d.day} {MONTHS[d.month - 1]} {d.year}")
    if base.startswith("de_"):
        return LocaleRules(base, ",", lambda d: f"{d.day:02d}.{d.month:02d}.{d.year:04d}")
    return None


class CellFails(Exception):
    """The cell's value has no text form: the pass must stop and save nothing."""


def number_text(x, rules):
    """Fifteen significant digits; an exponent from 1E+15 up and below 1E-04, as the
    spreadsheet application's automation writes a double as text."""
    if x == 0:
        return "0"
    mantissa, exp = ("%.14e" % x).split("e")
    exp = int(exp)
    negative = mantissa.startswith("-")
    digits = mantissa.lstrip("-").replace(".", "").rstrip("0") or "0"
    if exp >= 15 or exp < -4:
        text = digits[0] + (rules.decimal + digits[1:] if len(digits) > 1 else "")
        text += "E" + ("+" if exp >= 0 else "-") + f"{abs(exp):02d}"
    elif exp >= 0:
        whole = digits[:exp + 1].ljust(exp + 1, "0")
        frac = digits[exp + 1:]
        text = whole + (rules.decimal + frac if frac else "")
    else:
        text = "0" + rules.decimal + "0" * (-exp - 1) + digits
    return ("-" if negative else "") + text


def ole_from_serial(serial, date1904):
    if date1904:
        return serial + 1462
    if serial < 1:
        return serial  # a time alone
    if serial < 60:
        return serial + 1  # before the 29th of February 1900 that never was
    return serial


def ole_text(ole, rules):
    days = math.floor(ole)
    seconds = round((ole - days) * 86400)
    if seconds == 86400:
        days, seconds = days + 1, 0
    clock = f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"
    if 0 <= ole < 1 and days == 0:
        return clock
    date = rules.date(OLE_EPOCH + datetime.timedelta(days=days))
    return date + (" " + clock if seconds else "")


def cell_text(wb, cell, rules):
    if cell is None:
        return ""
    kind = cell.kind
    if kind in ("sst", "inline", "str"):
        return cell.text
    if kind == "blank":
        return ""
    if kind == "bool":
        return "True" if cell.raw == "1" else "False"
    if kind == "err":
        raise CellFails(f"the error value {cell.raw}")
    value = float(cell.raw)
    if math.isinf(value) and abs(decimal.Decimal(cell.raw)) < decimal.Decimal("1.8e308"):
        # Written with 16 digits, the largest double rounds past itself (1.797693134862316e+308):
        # it stands for the largest double, as the spreadsheet application reads it.
        value = math.copysign(sys.float_info.max, value)
    if cell.style is not None and wb.styles.xfs[cell.style].is_date:
        return ole_text(ole_from_serial(value, wb.date1904), rules)
    return number_text(value, rules)


def trim(text):
    begin, end = 0, len(text)
    while begin < end and ord(text[begin]) <= 32:
        begin += 1
    while end > begin and ord(text[end - 1]) <= 32:
        end -= 1
    return text[begin:end]


def fill_template(template, text):
    out = []
    i = 0
    while i < len(template):
        if template.startswith("%%", i):
            out.append("%")
            i += 2
        elif template.startswith("%0:s", i):
            out.append(text)
            i += 4
        elif template.startswith("%s", i):
            out.append(text)
            i += 2
        else:
            out.append(template[i])
            i += 1
    return "".join(out)


def utf16_length(text):
    return len(text.encode("utf-16-le", errors="surrogatepass")) // 2


@dataclass
class LinkedCell:
    row: int
    col: int
    text: str
    address: str
    replaces: bool
    target: str = None  # what a reader must find: relationship target (None: none) ...
    location: str = None  # ... and location (None: none)
    tooltip: str = None
    display: str = None

    @property
    def ref(self):
        return cell_ref(self.row, self.col)


@dataclass
class Expected:
    failure: str = None  # why the pass, and its dry run, must fail; None when they must not
    cells: list = field(default_factory=list)
    rows_read: int = 0
    format_locked: bool = False  # new links keep the cell's look

    @property
    def added(self):
        return [c for c in self.cells if not c.replaces]

    @property
    def replaced(self):
        return [c for c in self.cells if c.replaces]


def first_link(sheet, row, col):
    for link in sheet.links:
        if link.covers(row, col):
            return link
    return None


def cell_locked(wb, sheet, row, col):
    cell = sheet.cells.get((row, col))
    if cell is not None:
        xf = cell.style or 0
    elif row in sheet.row_styles:
        xf = sheet.row_styles[row]
    else:
        xf = 0
        for lo, hi, _, style in sheet.cols:
            if lo <= col <= hi and style is not None:
                xf = style
    return wb.styles.xfs[xf].locked is not False


def expect(wb, job, rules):
    sheet = wb.sheets[job.walked]
    exp = Expected()
    prot = sheet.protection or {}
    protected = prot.get("sheet") in ("1", "true")
    links_locked = protected and prot.get("insertHyperlinks", "1") not in ("0", "false")
    exp.format_locked = protected and prot.get("formatCells", "1") not in ("0", "false")
    row = job.heading_row
    run = 0
    limit = job.effective_limit
    while row < MAX_ROW:  # the walk ends at the last row
        row += 1
        exp.rows_read += 1
        try:
            text = trim(cell_text(wb, sheet.cells.get((row, job.col)), rules))
        except CellFails as e:
            exp.failure = f"{cell_ref(row, job.col)} holds {e}"
            break
        if not text:
            run += 1
        else:
            run = 0
            address = fill_template(job.template, text)
            old = first_link(sheet, row, job.col)
            linked = LinkedCell(row, job.col, text, address, old is not None)
            if utf16_length(address) > MAX_ADDRESS:
                exp.failure = f"{linked.ref}: an address of {utf16_length(address)} characters"
                break
            if protected and (links_locked or cell_locked(wb, sheet, row, job.col)):
                # The dry run reads the same protection, so it promises no link the real
                # run refuses.
                exp.failure = f"{linked.ref}: the protection refuses the link"
                break
            before, sep, after = address.partition("#")
            linked.target = before if before else None
            if sep:
                linked.location = after
            elif old is not None:
                linked.location = old.location
            if old is not None:
                linked.tooltip, linked.display = old.tooltip, old.display
            exp.cells.append(linked)
        if run >= limit:
            break
    return exp
