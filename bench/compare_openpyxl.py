#!/usr/bin/python3
"""The whole job, side by side in one run: kolvard (kolvard-cli, or kolvard-bench-pass when
the command-line tool is not built) against exceljs (exceljs_job.js, under node) and
openpyxl (openpyxl_job.py) on copies of the same generated workbook. Reports wall seconds,
each peer's time over kolvard's, and peak resident memory from /usr/bin/time -v; then the
time to connect (list the sheets, read the heading row) to a workbook of a million rows.

exceljs comes from npm into bench/node_modules (bench/package.json); when it is missing the
script installs it there first and says so. --no-exceljs leaves it out.

usage: compare_openpyxl.py [--build DIR] [--rows N ...] [--connect-rows N] [--tool cli|driver]
                           [--repeat K] [--keep DIR]

Run it with Debian's /usr/bin/python3 (python3-openpyxl). The build folder must hold a
Release build of the targets make_workbook, kolvard-bench-pass and (if wanted) kolvard-cli.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = "https://x.example/%s"


def timed(command):
    """(wall seconds, peak RSS in MiB, stdout) of one run under /usr/bin/time -v."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + command,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"failed: {' '.join(command)}\n{done.stdout}{done.stderr}")
        rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read())
        return seconds, int(rss.group(1)) / 1024 if rss else float("nan"), done.stdout.strip()


def links_in(path):
    """Hyperlinks in the first worksheet of a result, counted in its XML."""
    with zipfile.ZipFile(path) as z:
        name = next(n for n in z.namelist() if n.lower() == "xl/worksheets/sheet1.xml")
        return z.read(name).count(b"<hyperlink ")


def sheet_part_size(path):
    with zipfile.ZipFile(path) as z:
        return z.getinfo("xl/worksheets/sheet1.xml").file_size


def exceljs_command():
    """node exceljs_job.js, installing exceljs into bench/node_modules when it is missing."""
    node = shutil.which("node")
    if not node:
        sys.exit("node is not installed: install Debian's nodejs and npm, or give --no-exceljs")
    if not os.path.exists(os.path.join(HERE, "node_modules", "exceljs", "package.json")):
        print("exceljs is missing: installing it into bench/node_modules (npm install)", flush=True)
        subprocess.run(["npm", "install", "--no-audit", "--no-fund"], cwd=HERE, check=True)
    return [node, os.path.join(HERE, "exceljs_job.js")]


def in_rounds(repeat, sides):
    """Each side run `repeat` times, one run of every side per round, each on a fresh copy:
    the machine's speed drifts by tens of per cent within minutes, and a round puts the
    sides through the same stretch of it. Returns, for each side, its runs in round order
    as (seconds, peak MiB, stdout, path)."""
    runs = [[] for _ in sides]
    for _ in range(repeat):
        for side, (make_copy, command_for) in zip(runs, sides):
            path = make_copy()
            side.append(timed(command_for(path)) + (path,))
    return runs


def best(runs):
    return min(runs, key=lambda r: r[0])


def ratio_text(peer_runs, our_runs):
    """The peer's time over ours: best against best, and the median of the rounds' ratios."""
    ratios = sorted(p[0] / k[0] for p, k in zip(peer_runs, our_runs))
    text = f"{best(peer_runs)[0] / best(our_runs)[0]:.1f}x time"
    if len(ratios) > 1:
        text += f" (round by round: median {statistics.median(ratios):.1f}x, {ratios[0]:.1f}x-{ratios[-1]:.1f}x)"
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-bench"))
    parser.add_argument("--rows", type=int, nargs="*", default=[10_000, 65_530])
    parser.add_argument("--connect-rows", type=int, default=1_000_000, help="0 skips the connect comparison")
    parser.add_argument("--tool", choices=["cli", "driver"], default=None)
    parser.add_argument("--repeat", type=int, default=1,
                        help="rounds, each one run of every side; the fastest run of each side counts")
    parser.add_argument("--no-exceljs", action="store_true", help="leave exceljs out")
    parser.add_argument("--keep", help="folder for the workbooks (kept); default a temporary one")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    make_workbook = os.path.join(build, "bench", "make_workbook")
    driver = os.path.join(build, "bench", "kolvard-bench-pass")
    cli = os.path.join(build, "cli", "kolvard-cli")
    tool = args.tool or ("cli" if os.path.exists(cli) else "driver")
    for needed in [make_workbook, driver] + ([cli] if tool == "cli" else []):
        if not os.path.exists(needed):
            sys.exit(f"missing {needed}: build it first (cmake --build {build} --target {os.path.basename(needed)})")
    job = [sys.executable, os.path.join(HERE, "openpyxl_job.py")]
    js_job = None if args.no_exceljs else exceljs_command()

    def ours(path):
        if tool == "cli":
            return [cli, "--quiet", "--column", "ID", "--link", TEMPLATE, path]
        return [driver, "--column", "ID", "--link", TEMPLATE, path]

    work = args.keep or tempfile.mkdtemp(prefix="kolvard-compare-")
    os.makedirs(work, exist_ok=True)
    print(f"kolvard side: {'kolvard-cli' if tool == 'cli' else 'kolvard-bench-pass'}; "
          f"openpyxl side: {sys.executable} openpyxl_job.py; "
          f"exceljs side: {'left out' if not js_job else 'node exceljs_job.js'}; best of {args.repeat}, "
          f"one run of each side per round")
    # What the program holds before it reads a workbook (libraries, Qt), so that the memory
    # the job itself needs can be set against the size of the part it rewrites.
    baseline = timed([cli, "--version"])[1] if tool == "cli" else 0.0
    if baseline:
        print(f"kolvard-cli --version peak: {baseline:.0f} MiB (the program before any workbook)")
    print(f"{'rows':>9} {'tool':<9} {'seconds':>9} {'peak MiB':>9} {'links':>7}  notes")
    try:
        for rows in args.rows:
            base = os.path.join(work, f"rows-{rows}.xlsx")
            if not os.path.exists(base):
                subprocess.run([make_workbook, "--rows", str(rows), base], check=True)
            part_mib = sheet_part_size(base) / (1 << 20)

            def copy(name):
                def make():
                    target = os.path.join(work, f"{name}-{rows}.xlsx")
                    shutil.copyfile(base, target)
                    return target
                return make

            sides = [(copy("kolvard"), ours), (copy("openpyxl"), lambda p: job + ["--link", TEMPLATE, p])]
            if js_job:
                sides.append((copy("exceljs"), lambda p: js_job + ["--link", TEMPLATE, p]))
            runs = in_rounds(args.repeat, sides)
            k_sec, k_rss, k_out, k_path = best(runs[0])
            o_sec, o_rss, _, o_path = best(runs[1])
            k_links, o_links = links_in(k_path), links_in(o_path)
            note = f"sheet part {part_mib:.1f} MiB; peak above the program's own = {(k_rss - baseline) / part_mib:.1f} x part"
            if tool == "driver":
                note += f"; {k_out}"
            print(f"{rows:>9} {'kolvard':<9} {k_sec:>9.2f} {k_rss:>9.0f} {k_links:>7}  {note}")
            print(f"{rows:>9} {'openpyxl':<9} {o_sec:>9.2f} {o_rss:>9.0f} {o_links:>7}  "
                  f"openpyxl / kolvard: {ratio_text(runs[1], runs[0])}, {o_rss / k_rss:.1f}x memory")
            if js_job:
                j_sec, j_rss, _, j_path = best(runs[2])
                j_links = links_in(j_path)
                print(f"{rows:>9} {'exceljs':<9} {j_sec:>9.2f} {j_rss:>9.0f} {j_links:>7}  "
                      f"exceljs / kolvard: {ratio_text(runs[2], runs[0])}, {j_rss / k_rss:.1f}x memory")
                if j_links != rows:
                    print(f"  warning: expected {rows} links from exceljs", file=sys.stderr)
            if k_links != rows or o_links != rows:
                print(f"  warning: expected {rows} links on each side", file=sys.stderr)

        if args.connect_rows:
            rows = args.connect_rows
            base = os.path.join(work, f"rows-{rows}.xlsx")
            if not os.path.exists(base):
                subprocess.run([make_workbook, "--rows", str(rows), base], check=True)
            print(f"\nconnect (list sheets, read the heading row) on {rows:,} rows, "
                  f"sheet part {sheet_part_size(base) / (1 << 20):.0f} MiB:")
            d_sec, d_rss, d_out = min((timed([driver, "--connect-only", base]) for _ in range(args.repeat)),
                                      key=lambda r: r[0])
            print(f"  kolvard-bench-pass --connect-only  {d_sec:7.3f} s  {d_rss:7.0f} MiB  ({d_out.split(' pass')[0]} s in process)")
            if tool == "cli":
                c_sec, c_rss, _ = min((timed([cli, "--list", base]) for _ in range(args.repeat)), key=lambda r: r[0])
                print(f"  kolvard-cli --list                 {c_sec:7.3f} s  {c_rss:7.0f} MiB")
            o_sec, o_rss, _ = min((timed(job + ["--connect-only", base]) for _ in range(args.repeat)),
                                  key=lambda r: r[0])
            print(f"  openpyxl read-only load + row 1    {o_sec:7.3f} s  {o_rss:7.0f} MiB")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
