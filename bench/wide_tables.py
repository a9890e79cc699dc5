"""Creating tables with many columns: time against the column count.

    python3 bench/wide_tables.py [--columns 10000 80000 1000000] [--limit 120]

For each count n, three ways to make an n-column table of scalar int
columns with one row, each timed once in a child process (so one that
does not finish within --limit seconds is stopped and reported as such):

  - desc: `table(dir, desc, nrow=1)` from a table-description dict, then
    `flush`;
  - ascii: `tablefromascii(dir, file)` of a file with an n-name header;
  - reopen: `table(dir, readonly=True)` of the table just made, and
    `colnames()`.

Linear cost shows as a constant time per column across the counts.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

CHILD = r"""
import sys, time
from orvala.tables import table, tablefromascii
n, work, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
if mode == "desc":
    desc = {f"c{k}": {"valueType": "int", "dataManagerType": "StandardStMan",
                      "dataManagerGroup": "StandardStMan"} for k in range(n)}
    t0 = time.perf_counter()
    t = table(work + "/desc.tab", desc, nrow=1)
    t.flush()
elif mode == "ascii":
    with open(work + "/in.txt", "w") as f:
        f.write(" ".join(f"c{k}" for k in range(n)) + "\n" + " ".join("I" * n) + "\n"
                + " ".join(str(k) for k in range(n)) + "\n")
    t0 = time.perf_counter()
    t = tablefromascii(work + "/ascii.tab", work + "/in.txt")
else:
    t0 = time.perf_counter()
    t = table(work + "/desc.tab", readonly=True)
    assert len(t.colnames()) == n
print(time.perf_counter() - t0)
"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--columns", type=int, nargs="+", default=[10_000, 80_000, 1_000_000])
    p.add_argument("--limit", type=float, default=120)
    args = p.parse_args()
    print(f"{'columns':>9} {'mode':>6} {'seconds':>9} {'us/column':>10}")
    for n in args.columns:
        with tempfile.TemporaryDirectory() as work:
            for mode in ["desc", "reopen", "ascii"]:
                try:
                    out = subprocess.run([sys.executable, "-c", CHILD, str(n), work, mode], capture_output=True,
                                         text=True, timeout=args.limit)
                except subprocess.TimeoutExpired:
                    print(f"{n:>9} {mode:>6} {'>' + str(args.limit):>9} {'-':>10}", flush=True)
                    continue
                if out.returncode != 0:
                    print(f"{n:>9} {mode:>6} failed: {out.stderr.strip().splitlines()[-1:]}", flush=True)
                    continue
                s = float(out.stdout)
                print(f"{n:>9} {mode:>6} {s:>9.3f} {s / n * 1e6:>10.2f}", flush=True)


if __name__ == "__main__":
    main()
