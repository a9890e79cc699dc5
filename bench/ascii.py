"""Plain-text import and export against what a user would otherwise pick.

    python3 bench/ascii.py [--rows 1000000] [--reps 3] [--record bench/RESULTS.md]

One text file of five columns (Double, Float, Int, DComplex, String; the
complex column takes two tokens per row), written by `toascii`, is read by
each system into a flushed table:

  - orvala: `tablefromascii(dir, file)`;
  - pandas: `read_csv(file, sep=r"\\s+", engine="c")` and then the table
    made from its columns (`table(...)`, `putcol` per column, `flush`);
  - NumPy: `loadtxt` with a structured dtype, then the same table writing;
  - the table writing alone, from the columns in memory: the floor of any
    read-then-write path (so a ratio below 1 against it holds against
    pandas too, whatever read_csv costs).

Export: `table.toascii(file)` against `DataFrame.to_csv` of the same columns
(space separated) and `numpy.savetxt`. Every figure is the median time of
--reps repetitions after one untimed warm-up, and every ratio divides
orvala's median by the reference's median in the same run. A system that is
not installed is reported as missing, not installed.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

import numpy as np

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH_DIR)

from orvala.tables import table, tablefromascii  # noqa: E402

try:
    import pandas as pd
except ImportError:
    # pandas is the reference a user would pick; the benchmark installs it
    # (orvala itself never uses it). Without a package index it is skipped.
    import subprocess
    subprocess.call([sys.executable, "-m", "pip", "install", "-q", "--disable-pip-version-check",
                     "--root-user-action=ignore", "pandas"])
    try:
        import pandas as pd
    except ImportError:
        pd = None

DESC = {
    name: {"valueType": vt, "dataManagerType": "StandardStMan", "dataManagerGroup": "StandardStMan"}
    for name, vt in [("d", "double"), ("r", "float"), ("i", "int"), ("x", "dcomplex"), ("s", "string")]
}
NAMES = ["d", "r", "i", "x_re", "x_im", "s"]


def make_columns(n, seed=7):
    rng = np.random.default_rng(seed)
    return {
        "d": rng.standard_normal(n) * 1e3,
        "r": rng.standard_normal(n).astype(np.float32),
        "i": rng.integers(-2**31, 2**31, n, dtype=np.int64).astype(np.int32),
        "x": rng.standard_normal(n) + 1j * rng.standard_normal(n),
        "s": [f"src{k % 9973}_{k}" for k in range(n)],
    }


def write_table(path, cols):
    t = table(path, DESC, nrow=len(cols["d"]))
    for name in ["d", "r", "i", "x", "s"]:
        t.putcol(name, cols[name])
    t.flush()
    return t


def timed(fn, reps, setup=None):
    times = []
    for k in range(reps + 1):  # the first is a warm-up
        if setup:
            setup()
        t0 = time.perf_counter()
        fn()
        dt = time.perf_counter() - t0
        if k:
            times.append(dt)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=10**6)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--record", help="append the results to this Markdown file")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="orvala-ascii-bench-")
    try:
        cols = make_columns(args.rows)
        src = write_table(os.path.join(work, "src"), cols)
        text_file = os.path.join(work, "data.txt")
        src.toascii(text_file)
        size_mb = os.path.getsize(text_file) / 1e6
        out_dir = os.path.join(work, "out")

        def clear():
            shutil.rmtree(out_dir, ignore_errors=True)

        results = {}
        results["orvala tablefromascii"] = timed(lambda: tablefromascii(out_dir, text_file), args.reps, clear)

        def via_pandas():
            df = pd.read_csv(text_file, sep=r"\s+", engine="c", header=None, skiprows=2, names=NAMES,
                             dtype={"d": np.float64, "r": np.float64, "i": np.int32, "x_re": np.float64,
                                    "x_im": np.float64, "s": object})
            write_table(out_dir, {"d": df["d"].to_numpy(), "r": df["r"].to_numpy().astype(np.float32),
                                  "i": df["i"].to_numpy(), "x": df["x_re"].to_numpy() + 1j * df["x_im"].to_numpy(),
                                  "s": df["s"].tolist()})

        def via_numpy():
            a = np.loadtxt(text_file, skiprows=2, dtype=[("d", "f8"), ("r", "f8"), ("i", "i4"), ("x_re", "f8"),
                                                         ("x_im", "f8"), ("s", "U32")])
            write_table(out_dir, {"d": a["d"], "r": a["r"].astype(np.float32), "i": a["i"],
                                  "x": a["x_re"] + 1j * a["x_im"], "s": a["s"].tolist()})

        # The writing half of the two paths above alone, from columns already
        # in memory: a floor for any read-then-write path, whatever its
        # parser costs.
        results["table write alone"] = timed(lambda: write_table(out_dir, cols), args.reps, clear)
        if pd is not None:
            results["pandas read_csv + table write"] = timed(via_pandas, args.reps, clear)
        results["numpy loadtxt + table write"] = timed(via_numpy, args.reps, clear)

        out_file = os.path.join(work, "out.txt")
        results["orvala toascii"] = timed(lambda: src.toascii(out_file), args.reps)
        if pd is not None:
            df = pd.DataFrame({"d": cols["d"], "r": cols["r"], "i": cols["i"], "x_re": cols["x"].real,
                               "x_im": cols["x"].imag, "s": cols["s"]})
            results["pandas to_csv"] = timed(lambda: df.to_csv(out_file, sep=" ", index=False), args.reps)
        rec = np.empty(args.rows, dtype=[("d", "f8"), ("r", "f4"), ("i", "i4"), ("x_re", "f8"), ("x_im", "f8"),
                                         ("s", "U32")])
        rec["d"], rec["r"], rec["i"] = cols["d"], cols["r"], cols["i"]
        rec["x_re"], rec["x_im"], rec["s"] = cols["x"].real, cols["x"].imag, cols["s"]
        results["numpy savetxt"] = timed(
            lambda: np.savetxt(out_file, rec, fmt=["%.17g", "%.9g", "%d", "%.17g", "%.17g", "%s"]), args.reps)

        load = os.getloadavg()[0]
        lines = [f"rows {args.rows}, text {size_mb:.1f} MB, median of {args.reps} after a warm-up, "
                 f"1-minute load {load:.1f} on {os.cpu_count()} cores"]
        for name, t in results.items():
            lines.append(f"  {name:34s} {t:8.3f} s")
        imp = results["orvala tablefromascii"]
        exp = results["orvala toascii"]
        lines.append("ratios (orvala / reference; below 1: orvala is faster)")
        for ref in ["pandas read_csv + table write", "numpy loadtxt + table write", "table write alone"]:
            lines.append(f"  import / {ref:34s} " + (f"{imp / results[ref]:.3f}" if ref in results else "missing"))
        for ref in ["pandas to_csv", "numpy savetxt"]:
            lines.append(f"  export / {ref:34s} " + (f"{exp / results[ref]:.3f}" if ref in results else "missing"))
        if pd is None:
            lines.append("  pandas is not installed: its references were not measured")
        report = "\n".join(lines)
        print(report)
        if args.record:
            import machine  # noqa: E402

            with open(args.record, "a") as f:
                f.write("\n## Plain-text import and export (bench/ascii.py)\n\n")
                for what, value in machine.describe(work):
                    f.write(f"- {what}: {value}\n")
                f.write("\n```\n" + report + "\n```\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
