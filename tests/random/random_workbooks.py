#!/usr/bin/python3
"""Random but valid workbooks, one per seed, linked by kolvard-cli and checked with readers
that share no code with it.

For each seed: a workbook is generated (generate.py, workbook_model.py), the expected pass
is computed from the model (expect.py), then kolvard-cli runs a dry run and a real run on
it, and the checks below must hold:

- the dry run lists exactly the expected cells, texts and addresses, changes nothing, and
  fails exactly when the real run must fail;
- a pass that must fail exits 1, and leaves the workbook byte for byte as it was, with
  nothing beside it;
- a pass that must succeed exits 0 with the expected counts, and its result:
  every XML part is well-formed (lxml); every zip entry the pass had no reason to touch is
  byte-identical; openpyxl reads it and finds the expected addresses on the expected cells
  (target plus '#' and location), the old tooltip and text on replaced links, every other
  cell's value, formula, style and hyperlink unchanged on every sheet; and the schema kit
  (../shared/schema-kit) finds nothing the input did not already have.

usage: random_workbooks.py --cli PATH [--seeds 1-200,317] [--regressions FILE] [--jobs 2]
                           [--keep DIR] [--schema-every N] [--schema-kit DIR] [--verbose]

A failing seed prints `seed N [FINGERPRINT]: reason` (and the other problems, indented);
with --keep its workbook is kept as seed-N.xlsx (or .xlsm, .xltx), beside seed-N.txt with
the command line that failed. `--seeds N --verbose` runs one seed again and tells more.
To keep a seed as a fixture, add `N FINGERPRINT what it found` to fixtures/seeds.txt, which
--regressions checks on every run: the fingerprint says whether the seed still makes the
same workbook. The expected texts of numbers and dates follow LC_ALL (or LANG): C, POSIX
or de_DE.
Exit status 0 when every seed passed, 1 otherwise, 2 on a usage error, 77 (skipped) without
openpyxl or lxml.
"""

import argparse
import concurrent.futures
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings
import zipfile
from urllib.parse import unquote

try:
    from lxml import etree
except ImportError:  # reported by main
    etree = None

# The modules beside this file are imported from the source tree, which stays clean.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from expect import expect, locale_rules  # noqa: E402
from generate import generate  # noqa: E402
from workbook_model import (NS_MAIN, NS_R, cell_ref, decode_xstring, parse_range, rels_part_of,  # noqa: E402
                            write_package, zip_bytes)

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_KIT = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "schema-kit"))
FILE_NAMES = ["book", "Book ä", "a b#1", "data.2024"]


def parse_seeds(text):
    seeds = []
    for piece in text.split(","):
        piece = piece.strip()
        if not piece:
            continue
        if "-" in piece:
            lo, hi = piece.split("-", 1)
            seeds += range(int(lo), int(hi) + 1)
        else:
            seeds.append(int(piece))
    return seeds


# ---------------------------------------------------------------- running the tool

def command(cli, job, path, dry, output):
    short = job.short_options
    args = [cli, "--json"]
    args += ["-c" if short else "--column", job.column_arg, "-l" if short else "--link", job.template]
    if job.sheet_arg is not None:
        args += ["-s" if short else "--sheet", job.sheet_arg]
    if job.row_arg:
        args += ["-r" if short else "--row", str(job.heading_row)]
    if job.limit is not None:
        args += [f"--empty-limit={job.limit}"] if job.limit < 0 else ["-e" if short else "--empty-limit", str(job.limit)]
    if job.quiet:
        args.append("--quiet")
    if job.backup and not dry:
        args.append("--backup")
    if dry:
        args.append("--dry-run")
    if output:
        args += ["-o" if short else "--output", output]
    args.append(path)
    return args


def run(args, cwd):
    proc = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    out = proc.stdout.decode("utf-8", errors="surrogateescape")
    err = proc.stderr.decode("utf-8", errors="replace")
    obj = None
    for line in out.split("\n"):  # JSON may hold U+2028 and its kin raw: they end no line
        if line.startswith("{"):
            try:
                obj = json.loads(line)
            except ValueError:
                pass
    return proc.returncode, obj, err


def shell_line(args):
    import shlex
    return " ".join(shlex.quote(a) for a in args)


# ---------------------------------------------------------------- reading the result

def load_openpyxl(data):
    import openpyxl
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return openpyxl.load_workbook(io.BytesIO(data), keep_links=True)


def sheet_links(zf, part, problems):
    """The links of a worksheet part as (row1, col1, row2, col2, target, location, tooltip,
    display), in document order; a cell's link is the first that covers it. Read here and
    not through openpyxl, which binds the link of a merged area's hidden cell to its
    top-left cell."""
    root = etree.fromstring(zf.read(part))
    rels = {}
    rels_name = rels_part_of(part)
    if rels_name in zf.namelist():
        for rel in etree.fromstring(zf.read(rels_name)):
            rels[rel.get("Id")] = rel.get("Target")
    links = []
    for element in root.iterfind(f"{{{NS_MAIN}}}hyperlinks/{{{NS_MAIN}}}hyperlink"):
        rid = element.get(f"{{{NS_R}}}id")
        if rid is not None and rid not in rels:
            problems.append(f"{part}: hyperlink {element.get('ref')} names relationship {rid}, which {rels_name} lacks")
        target = rels.get(rid) if rid is not None else None
        links.append(parse_range(element.get("ref")) + (target, element.get("location"), element.get("tooltip"),
                                                         element.get("display")))
    return links


def element_key(element):
    """An element as comparable data: name, attributes, text and children, whatever the
    prefixes and blanks between elements."""
    return (element.tag, tuple(sorted(element.attrib.items())), element.text or "",
            tuple(element_key(child) for child in element))


def sheet_cells(zf, part):
    """{(row, col): (style, rest)} of every <c> of a worksheet part: its s attribute, and
    everything else it holds; a row or cell without r is the one after the previous."""
    root = etree.fromstring(zf.read(part))
    cells = {}
    row = 0
    for row_element in root.iterfind(f"{{{NS_MAIN}}}sheetData/{{{NS_MAIN}}}row"):
        row = int(row_element.get("r")) if row_element.get("r") else row + 1
        col = 0
        for c in row_element.iterfind(f"{{{NS_MAIN}}}c"):
            col = parse_range(c.get("r"))[1] if c.get("r") else col + 1
            attrs = tuple(sorted((k, v) for k, v in c.attrib.items() if k not in ("s", "r")))
            cells[(row, col)] = (c.get("s", "0"), (attrs, tuple(element_key(child) for child in c)))
    return cells


def link_at(links, row, col):
    for link in links:
        if link[0] <= row <= link[2] and link[1] <= col <= link[3]:
            return link[4:]
    return None


def style_of(cell):
    """The look of a cell as openpyxl resolves it (indexes may move, looks may not)."""
    parts = []
    for name in ("font", "fill", "border", "number_format", "alignment", "protection"):
        value = getattr(cell, name, None)
        parts.append(repr(value))
    return tuple(parts)


def same_target(got, want):
    if want is None:
        return got is None
    return got is not None and unquote(got) == unquote(want)


def same_location(got, want):
    """A location may hold what XML cannot as `_xHHHH_` or percent-encoded (it is the
    address's fragment); either reads back as the text."""
    if want is None:
        return got is None
    return got is not None and (got == want or decode_xstring(got) == want or unquote(got) == unquote(want))


def check_result(wb, job, exp, before, after, problems):
    sheet = wb.sheets[job.walked]
    count = len(problems)
    try:
        zin_before = zipfile.ZipFile(io.BytesIO(before))
        zin = zipfile.ZipFile(io.BytesIO(after))
        names_before = zin_before.namelist()
        names = zin.namelist()
    except zipfile.BadZipFile as e:
        problems.append(f"the result is no zip: {e}")
        return
    lower = [n.lower() for n in names]
    if len(set(lower)) != len(lower):
        problems.append("the result has two entries of one name")

    # Every XML part must be well-formed: a reader stops at the first fault.
    for name in names:
        if name.endswith((".xml", ".rels")):
            try:
                etree.fromstring(zin.read(name))
            except etree.XMLSyntaxError as e:
                problems.append(f"{name} is not well-formed: {e}")
    if len(problems) > count:
        return

    rels_name = rels_part_of(sheet.part)
    may_change = {sheet.part, rels_name, "[Content_Types].xml"}
    styles_name = wb.workbook_part.rpartition("/")[0] + "/styles.xml"
    may_change.add(styles_name)
    for name in names_before:
        if name not in names:
            problems.append(f"entry {name} is gone")
        elif name not in may_change:
            a, b = zin_before.getinfo(name), zin.getinfo(name)
            if zin_before.read(name) != zin.read(name) or a.compress_type != b.compress_type:
                problems.append(f"entry {name} changed, though the pass had no reason to touch it")
    new = [n for n in names if n not in names_before]
    for name in new:
        if name != rels_name:
            problems.append(f"new entry {name}")
    needs_rels = any(c.target is not None for c in exp.cells)
    if needs_rels and rels_name not in names:
        problems.append(f"links with targets but no {rels_name}")

    # The walked sheet's cells as written: values, formulas and their cached results kept,
    # and a style changed only on cells that got a new link.
    expected = {c.ref: c for c in exp.cells}
    old_cells, new_cells = sheet_cells(zin_before, sheet.part), sheet_cells(zin, sheet.part)
    for pos in sorted(set(old_cells) | set(new_cells)):
        old, now = old_cells.get(pos), new_cells.get(pos)
        ref = cell_ref(*pos)
        if old is None or now is None or old[1] != now[1]:
            problems.append(f"{sheet.name}!{ref}: the cell's element changed: {old!r} became {now!r}")
        elif old[0] != now[0] and (ref not in expected or expected[ref].replaces or exp.format_locked):
            problems.append(f"{sheet.name}!{ref}: style {old[0]} became {now[0]}")

    # Hyperlinks, sheet by sheet, cell by cell.
    for index, sh in enumerate(wb.sheets):
        old_links = sheet_links(zin_before, sh.part, problems)
        new_links = sheet_links(zin, sh.part, problems)
        covered = set()
        for r1, c1, r2, c2, *_ in old_links + new_links:
            covered |= {(r, c) for r in range(r1, r2 + 1) for c in range(c1, c2 + 1)}
        for row, col in sorted(covered):
            ref = cell_ref(row, col)
            if index == job.walked and ref in expected:
                continue
            old, now = link_at(old_links, row, col), link_at(new_links, row, col)
            if old != now:
                problems.append(f"{sh.name}!{ref}: hyperlink {old!r} became {now!r}")
        if index != job.walked:
            continue
        for ref, c in expected.items():
            where = f"{sh.name}!{ref}"
            link = link_at(new_links, c.row, c.col)
            if link is None:
                problems.append(f"{where}: no hyperlink, expected {c.address!r}")
                continue
            target, location, tooltip, display = link
            if not same_target(target, c.target) or not same_location(location, c.location):
                problems.append(f"{where}: hyperlink target {target!r} location {location!r}, "
                                f"expected {c.target!r} location {c.location!r} (from {c.text!r})")
            if c.replaces and (tooltip, display) != (c.tooltip, c.display):
                problems.append(f"{where}: tooltip and text {(c.tooltip, c.display)!r} became {(tooltip, display)!r}")

    # Values, formulas and looks, through openpyxl.
    try:
        book_before = load_openpyxl(before)
        book = load_openpyxl(after)
    except Exception as e:  # noqa: BLE001 - any failure of the reader is the finding
        problems.append(f"openpyxl cannot read the result: {type(e).__name__}: {e}")
        return
    if book_before.sheetnames != book.sheetnames:
        problems.append(f"sheets {book_before.sheetnames} became {book.sheetnames}")
        return
    for index, old_ws in enumerate(book_before.worksheets):
        new_ws = book.worksheets[index]
        walked = index == job.walked
        old_cells, new_cells = old_ws._cells, new_ws._cells
        for pos in sorted(set(old_cells) | set(new_cells)):
            o, n = old_cells.get(pos), new_cells.get(pos)
            ref = cell_ref(*pos)
            where = f"{old_ws.title}!{ref}"
            linked = walked and ref in expected
            # openpyxl shows a link's target as the value of a cell that has none.
            ov = o.value if o is not None and not (o.value is not None and o.hyperlink and o.data_type == "s"
                                                   and (o.value == o.hyperlink.target or
                                                        o.value == o.hyperlink.location)) else None
            nv = n.value if n is not None and not (n.value is not None and n.hyperlink and n.data_type == "s"
                                                   and (n.value == n.hyperlink.target or
                                                        n.value == n.hyperlink.location)) else None
            if ov != nv and not linked:
                problems.append(f"{where}: value {ov!r} became {nv!r}")
            if o is None or n is None:
                continue
            if linked:
                if o.value != n.value:
                    problems.append(f"{where}: value {o.value!r} became {n.value!r}")
                c = expected[ref]
                if c.replaces:
                    if style_of(o) != style_of(n):
                        problems.append(f"{where}: a replaced link changed the cell's look")
                elif exp.format_locked:
                    if style_of(o) != style_of(n):
                        problems.append(f"{where}: restyled although the protection locks formatting")
                else:
                    if not n.font or not n.font.u:
                        problems.append(f"{where}: newly linked but not underlined")
                    for name in ("number_format", "fill", "border", "alignment"):
                        if repr(getattr(o, name)) != repr(getattr(n, name)):
                            problems.append(f"{where}: the new link changed the cell's {name}")
            elif style_of(o) != style_of(n):
                problems.append(f"{where}: style changed")


def schema_findings(kit, before_path, after_path):
    """Findings of the schema kit that the input did not already have."""
    proc = subprocess.run(["bash", os.path.join(kit, "validate.sh"), after_path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=600)
    if proc.returncode == 0:
        return []
    proc = subprocess.run(["bash", os.path.join(kit, "compare.sh"), before_path, after_path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    if proc.returncode == 0:
        return []
    lines = proc.stdout.decode("utf-8", errors="replace").splitlines()
    return [line for line in lines if line.startswith("NEW")] or lines[-1:]


# ---------------------------------------------------------------- one seed

def fingerprint(entries):
    """What a seed's workbook holds, independent of how zlib compresses it."""
    digest = hashlib.sha256()
    for name, data in entries:
        digest.update(name.encode("utf-8") + b"\0" + hashlib.sha256(data).digest())
    return digest.hexdigest()[:12]


def read_regressions(path):
    """{seed: fingerprint} of the seeds kept as fixtures: `SEED FINGERPRINT what it found`."""
    seeds = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                seed, made = line.split()[:2]
                seeds[int(seed)] = made
    return seeds


class Case:
    """One seed's workbook, the pass run on it and what the pass must do."""

    def __init__(self, seed):
        self.seed = seed
        self.wb, self.job, rng = generate(seed)
        self.exp = expect(self.wb, self.job, locale_rules(os.environ.get("LC_ALL") or os.environ.get("LANG")))
        entries = write_package(self.wb, rng)
        self.data = zip_bytes(entries, self.wb.stored_entries, rng)
        self.fingerprint = fingerprint(entries)
        self.name = f"{FILE_NAMES[seed % len(FILE_NAMES)]}.{self.wb.kind}"
        self.output = "linked-" + self.name if self.job.output else None
        self.backup = self.name + ".bak" if self.job.backup else None


def check_dry_run(case, opts, work, problems):
    exp = case.exp
    args = command(opts.cli, case.job, case.name, dry=True, output=None)
    rc, obj, err = run(args, work)
    if sorted(os.listdir(work)) != [case.name]:
        problems.append(f"the dry run left {sorted(os.listdir(work))}")
    with open(os.path.join(work, case.name), "rb") as f:
        if f.read() != case.data:
            problems.append("the dry run changed the workbook")
    if obj is None:
        problems.append(f"the dry run printed no JSON (exit {rc}): {err.strip()[-300:]}")
    elif exp.failure:
        if rc != 1 or obj.get("error") is None:
            problems.append(f"the dry run exits {rc} although the real run must fail ({exp.failure})")
    elif rc != 0 or obj.get("error") is not None:
        problems.append(f"the dry run fails: {obj.get('error')}")
    else:
        got = [(c["cell"], c["text"], c["address"], c["replaces"]) for c in obj.get("cells", [])]
        want = [(c.ref, c.text, c.address, c.replaces) for c in exp.cells]
        for i in range(max(len(got), len(want))):
            g = got[i] if i < len(got) else None
            w = want[i] if i < len(want) else None
            if g != w:
                problems.append(f"the dry run lists {len(got)} cells, expected {len(want)}; "
                                f"first difference: {g!r}, expected {w!r}")
                break
        if obj.get("rowsRead") != exp.rows_read or obj.get("saved") is not False:
            problems.append(f"the dry run read {obj.get('rowsRead')} rows (saved: {obj.get('saved')}), "
                            f"expected {exp.rows_read}")
    return args


def check_real_run(case, opts, work, problems, validate):
    exp = case.exp
    args = command(opts.cli, case.job, case.name, dry=False, output=case.output)
    rc, obj, err = run(args, work)
    with open(os.path.join(work, case.name), "rb") as f:
        now = f.read()
    left = sorted(os.listdir(work))
    if exp.failure or rc != 0:
        if not exp.failure:
            message = (obj or {}).get("error") or (err.strip().splitlines() or ["?"])[-1]
            problems.append(f"the pass fails: {message}")
        elif rc != 1 or (obj or {}).get("error") is None:
            problems.append(f"exit {rc}, expected a failure ({exp.failure})")
        if now != case.data:
            problems.append("a failed pass changed the workbook")
        if left != [case.name]:
            problems.append(f"a failed pass left {left}")
        return args
    if case.output and now != case.data:
        problems.append("--output changed the workbook itself")
    if left != sorted([case.name] + [n for n in (case.output, case.backup) if n]):
        problems.append(f"the pass left {left}")
    elif case.backup:
        with open(os.path.join(work, case.backup), "rb") as f:
            if f.read() != case.data:
                problems.append("the backup differs from the workbook as it was")
    if obj is None:
        problems.append("the pass printed no JSON")
    else:
        counts = (obj.get("linksAdded"), obj.get("linksReplaced"), obj.get("rowsRead"), obj.get("saved"))
        want = (len(exp.added), len(exp.replaced), exp.rows_read, True)
        if counts != want:
            problems.append(f"added, replaced, rows read, saved: {counts}, expected {want}")
    result = os.path.join(work, case.output or case.name)
    with open(result, "rb") as f:
        after = f.read()
    before_problems = len(problems)
    check_result(case.wb, case.job, exp, case.data, after, problems)
    if validate and len(problems) == before_problems:
        before = os.path.join(work, "before-" + case.name)
        with open(before, "wb") as f:
            f.write(case.data)
        problems += [f"schema kit: {line}" for line in schema_findings(opts.kit, before, result)]
    return args


def check_seed(seed, opts, kept_fingerprint=None):
    """(seed, fingerprint, problems) of one seed; its workbook goes to --keep when it fails."""
    case = Case(seed)
    problems = []
    if kept_fingerprint is not None and kept_fingerprint != case.fingerprint:
        problems.append(f"the generator no longer makes the workbook this seed was kept for (it makes "
                        f"{case.fingerprint}): find the shape again and update the list")
    validate = bool(opts.kit) and (kept_fingerprint is not None or
                                   (opts.schema_every > 0 and seed % opts.schema_every == 0))
    failed_command = None
    work = tempfile.mkdtemp(prefix=f"kolvard-random-{seed}-")
    try:
        with open(os.path.join(work, case.name), "wb") as f:
            f.write(case.data)
        args = check_dry_run(case, opts, work, problems)
        failed_command = args if problems else None
        count = len(problems)
        args = check_real_run(case, opts, work, problems, validate)
        if len(problems) > count:
            failed_command = failed_command or args
    except Exception as e:  # noqa: BLE001 - a fault of the checker is reported with its seed
        problems.append(f"checker error: {type(e).__name__}: {e}")
        if opts.verbose:
            import traceback
            traceback.print_exc()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if problems and opts.keep:
        os.makedirs(opts.keep, exist_ok=True)
        kept = os.path.join(opts.keep, f"seed-{seed}.{case.wb.kind}")
        with open(kept, "wb") as f:
            f.write(case.data)
        with open(os.path.join(opts.keep, f"seed-{seed}.txt"), "w", encoding="utf-8") as f:
            f.write(f"{seed} {case.fingerprint}\n")
            if failed_command:
                f.write(shell_line([kept if a == case.name else a for a in failed_command]) + "\n")
            f.write("\n".join(problems) + "\n")
    if opts.verbose:
        job, exp = case.job, case.exp
        sheet = case.wb.sheets[job.walked]
        print(f"seed {seed}: sheet {sheet.name!r} ({sheet.part}), column {job.column_arg!r}, heading row "
              f"{job.heading_row}, empty limit {job.limit}, template {job.template!r}: {len(exp.cells)} cells, "
              f"{exp.rows_read} rows; failure: {exp.failure}", file=sys.stderr)
    return seed, case.fingerprint, problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True, help="the kolvard-cli to test")
    parser.add_argument("--seeds", default="1-100", help="seeds, e.g. 1-200,317 (default 1-100)")
    parser.add_argument("--regressions", help="a list of seeds kept as fixtures (SEED FINGERPRINT note), "
                                              "checked as well, with their fingerprints")
    parser.add_argument("--jobs", type=int, default=1, help="seeds checked at once")
    parser.add_argument("--keep", help="folder for the workbooks of failing seeds")
    parser.add_argument("--schema-kit", dest="kit", default=DEFAULT_KIT,
                        help="the schema kit's folder; empty to skip it")
    parser.add_argument("--schema-every", type=int, default=1,
                        help="validate the result of every Nth seed (0: none)")
    parser.add_argument("--verbose", action="store_true")
    opts = parser.parse_args(argv)
    opts.cli = os.path.abspath(opts.cli)
    if not os.access(opts.cli, os.X_OK):
        parser.error(f"{opts.cli} is not an executable")
    if opts.keep:
        opts.keep = os.path.abspath(opts.keep)
    if opts.kit and not os.path.exists(os.path.join(opts.kit, "validate.sh")):
        print(f"random_workbooks: no schema kit at {opts.kit}; results are not validated", file=sys.stderr)
        opts.kit = None
    lc = os.environ.get("LC_ALL") or os.environ.get("LANG")
    if locale_rules(lc) is None:
        parser.error(f"the texts of numbers and dates under LC_ALL={lc} are not known to these tests")
    try:
        import openpyxl  # noqa: F401
        readers = etree is not None
    except ImportError:
        readers = False
    if not readers:
        print("random_workbooks: skipped, it needs openpyxl and lxml (Debian: python3-openpyxl python3-lxml)")
        return 77
    seeds = parse_seeds(opts.seeds)
    known = read_regressions(opts.regressions) if opts.regressions else {}
    seeds += [s for s in sorted(known) if s not in seeds]
    start = time.monotonic()
    failed = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        for seed, made, problems in pool.map(check_seed, seeds, [opts] * len(seeds),
                                             [known.get(s) for s in seeds], chunksize=1):
            if problems:
                failed.append(seed)
                print(f"seed {seed} [{made}]: {problems[0]}", flush=True)
                for p in problems[1:6]:
                    print(f"    {p}", flush=True)
                if len(problems) > 6:
                    print(f"    ... and {len(problems) - 6} more", flush=True)
    took = time.monotonic() - start
    print(f"{len(seeds) - len(failed)} of {len(seeds)} seeds passed in {took:.0f} s"
          + (f"; failing seeds: {','.join(map(str, failed))}" if failed else ""))
    if failed and opts.keep:
        print(f"their workbooks are in {opts.keep}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
