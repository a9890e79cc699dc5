"""TaQL queries against DuckDB and polars on the same MS-like columns.

    python3 bench/taql_vs_duckdb.py [--scale small|full] [--reps N] [--record bench/RESULTS.md]

One table of MS-like scalar columns (10^7 rows at full scale, 10^5 at
small): TIME Double, in steps of 10 s, one step per 2080 rows (every
baseline of 64 antennas, autocorrelations included); ANTENNA1 and ANTENNA2
Int, the baseline's antennas; FLAG_ROW Bool (about 1 % set); WEIGHT Double.
The table is a StandardStMan table on disk with a warm page cache; DuckDB
holds the same columns in an in-memory table (`SET threads=1`), polars in a
DataFrame (POLARS_MAX_THREADS=1); loading is not timed. Cases:

  count    COUNT FROM $1 WHERE ANTENNA1 = 3 AND TIME > x (x mid-range)
  order    SELECT TIME, ANTENNA2 FROM $1 WHERE ANTENNA1 = 3 ORDERBY TIME LIMIT 1000,
           the result handed back (orvala: the result handle and getcol of both
           columns; DuckDB: fetchnumpy; polars: to_numpy of both columns)
  group    SELECT ANTENNA1, gcount(), gmean(WEIGHT) FROM $1 GROUPBY ANTENNA1
           (DuckDB: count(*), avg(WEIGHT) ... GROUP BY ANTENNA1), fetched
  query    t.query("ANTENNA1 == 3") on a table of 10^5 rows (10^3 at small
           scale) that also has a Complex64 [4, 64] DATA column, against the
           physical limit: NumPy masks the rows of the same columns held as
           raw files (numpy.memmap, selected rows copied) and writes the
           selected bytes with tofile (no fsync; results are scratch)
  perstmt  1000 statements `SELECT TIME, ANTENNA1 FROM $1 LIMIT 10 OFFSET k`
           with k = 0, 10, ..., 9990, each result fetched. LIMIT/OFFSET
           without WHERE or ORDERBY is a scan that stops after k + 10 rows
           in every system alike, so the work per statement is tiny and
           the time is the cost of a statement: parse, plan, run, hand
           back. (A ROWID() range would be a full-table filter in TaQL
           but a row-id lookup in DuckDB: not the same work.)

Every figure is the median of --reps timed repetitions after one untimed
warm-up; the systems take turns within each repetition, so that a busy
spell hits them alike. Each ratio divides orvala's median by the
reference's median in the same run. Results are checked equal across
systems before timing.

Peak memory of each orvala case is measured in a fresh process: the
resident high-water mark is reset after the table is opened and read
after the case ran once (the result's columns read back included), and
reported as (peak - baseline) / (bytes of the columns the query reads +
bytes of its result).
"""
import argparse
import gc
import importlib.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# polars sizes its thread pool when it is first imported.
os.environ["POLARS_MAX_THREADS"] = "1"

import numpy as np  # noqa: E402

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH_DIR)

SCALES = {
    "full": dict(rows=10**7, array_rows=10**5, reps=7),
    "small": dict(rows=10**5, array_rows=10**3, reps=3),
}
NANT = 64
STEP = 10.0                  # seconds between time steps
T0 = 4.8e9                   # an MJD in seconds (2010)
CELL = (64, 4)               # a [4, 64] cell as stored (first axis fastest): (64, 4) in C order
SCALARS = [("TIME", "double", np.float64), ("ANTENNA1", "int", np.int32), ("ANTENNA2", "int", np.int32),
           ("FLAG_ROW", "boolean", np.bool_), ("WEIGHT", "double", np.float64)]
STATEMENTS = 1000
TARGETS = {"count": 1.0, "order": 1.0, "group": 1.5, "query": 1.5, "perstmt": 3.0}
MEMORY_TARGET = 1.5


def ensure_packages():
    missing = [m for m in ("duckdb", "polars", "pyarrow") if importlib.util.find_spec(m) is None]
    if missing:
        # References a user would pick (orvala never uses them); without a
        # package index the missing ones are reported, not measured.
        print("installing", " ".join(missing), flush=True)
        subprocess.call([sys.executable, "-m", "pip", "install", "-q", "--disable-pip-version-check",
                         "--root-user-action=ignore", *missing])


def have(module):
    return importlib.util.find_spec(module) is not None


# ---------------------------------------------------------------- data

def ms_columns(n, seed=11):
    """The scalar columns of n rows, in MS order: time step by time step,
    every baseline (a1 <= a2) within a step."""
    a1, a2 = np.triu_indices(NANT)
    nbl = len(a1)
    k = np.arange(n)
    rng = np.random.default_rng(seed)
    return {
        "TIME": T0 + STEP * (k // nbl),
        "ANTENNA1": a1[k % nbl].astype(np.int32),
        "ANTENNA2": a2[k % nbl].astype(np.int32),
        "FLAG_ROW": rng.random(n) < 0.01,
        "WEIGHT": rng.random(n) * 2.0 + 0.5,
    }


def make_table(path, cols, data=None):
    from orvala.tables import table
    desc = {name: {"valueType": vt, "dataManagerType": "StandardStMan", "dataManagerGroup": "SSM"}
            for name, vt, _ in SCALARS}
    if data is not None:
        desc["DATA"] = {"valueType": "complex", "ndim": len(CELL), "shape": list(CELL),
                        "dataManagerType": "StandardStMan", "dataManagerGroup": "SSM_DATA"}
    t = table(path, desc, nrow=len(cols["TIME"]))
    for name, _, _ in SCALARS:
        t.putcol(name, cols[name])
    if data is not None:
        t.putcol("DATA", data)
    t.flush()
    del t
    return path


def warm(path):
    for d, _, files in os.walk(path):
        for f in files:
            with open(os.path.join(d, f), "rb", buffering=0) as fh:
                while fh.read(1 << 24):
                    pass


# ---------------------------------------------------------------- statements

def case_texts(cols):
    times = cols["TIME"]
    x = float(times[0] + (times[-1] - times[0]) / 2)
    return {
        "count": (f"COUNT FROM $1 WHERE ANTENNA1 = 3 AND TIME > {x!r}",
                  f"SELECT count(*) FROM ms WHERE ANTENNA1 = 3 AND TIME > {x!r}", x),
        "order": ("SELECT TIME, ANTENNA2 FROM $1 WHERE ANTENNA1 = 3 ORDERBY TIME LIMIT 1000",
                  "SELECT TIME, ANTENNA2 FROM ms WHERE ANTENNA1 = 3 ORDER BY TIME LIMIT 1000", None),
        "group": ("SELECT ANTENNA1, gcount(), gmean(WEIGHT) FROM $1 GROUPBY ANTENNA1",
                  "SELECT ANTENNA1, count(*), avg(WEIGHT) FROM ms GROUP BY ANTENNA1", None),
    }


def offsets():
    return [10 * j for j in range(STATEMENTS)]


class Orvala:
    def __init__(self, path, array_path):
        from orvala.tables import table, taql
        self.taql = taql
        self.t = table(path, readonly=True)
        self.arr = table(array_path, readonly=True) if array_path else None

    def count(self, text):
        return int(self.taql(text, tables=[self.t]).getcol("count")[0])

    def select(self, text):
        r = self.taql(text, tables=[self.t])
        return [r.getcol(c) for c in r.colnames()]

    def query(self):
        return self.arr.query("ANTENNA1 == 3")

    def perstmt(self):
        out = None
        for k in offsets():
            r = self.taql(f"SELECT TIME, ANTENNA1 FROM $1 LIMIT 10 OFFSET {k}", tables=[self.t])
            out = (r.getcol("TIME"), r.getcol("ANTENNA1"))
        return out


class DuckDB:
    def __init__(self, cols):
        import duckdb
        import pyarrow as pa
        self.con = duckdb.connect()
        self.con.execute("SET threads=1")
        src = pa.table({name: cols[name] for name, _, _ in SCALARS})  # noqa: F841 (scanned by name)
        self.con.execute("CREATE TABLE ms AS SELECT * FROM src")

    def count(self, sql):
        return int(self.con.execute(sql).fetchone()[0])

    def select(self, sql):
        r = self.con.execute(sql).fetchnumpy()
        return list(r.values())

    def perstmt(self):
        out = None
        for k in offsets():
            out = self.con.execute(f"SELECT TIME, ANTENNA1 FROM ms LIMIT 10 OFFSET {k}").fetchnumpy()
        return out


class Polars:
    def __init__(self, cols):
        import polars as pl
        self.pl = pl
        self.threads = pl.thread_pool_size()
        self.df = pl.DataFrame({name: cols[name] for name, _, _ in SCALARS})
        self.sql = pl.SQLContext(ms=self.df, eager=True)

    def count(self, x):
        pl = self.pl
        return self.df.lazy().filter((pl.col("ANTENNA1") == 3) & (pl.col("TIME") > x)).select(pl.len()).collect().item()

    def order(self):
        pl = self.pl
        r = self.df.lazy().filter(pl.col("ANTENNA1") == 3).sort("TIME", maintain_order=True).head(1000) \
            .select("TIME", "ANTENNA2").collect()
        return [r["TIME"].to_numpy(), r["ANTENNA2"].to_numpy()]

    def group(self):
        pl = self.pl
        r = self.df.lazy().group_by("ANTENNA1").agg(pl.len(), pl.col("WEIGHT").mean()).collect()
        return [r[c].to_numpy() for c in r.columns]

    def perstmt(self):
        out = None
        for k in offsets():
            r = self.sql.execute(f"SELECT TIME, ANTENNA1 FROM ms LIMIT 10 OFFSET {k}")
            out = (r["TIME"].to_numpy(), r["ANTENNA1"].to_numpy())
        return out


class NumpyLimit:
    """The physical limit of `query`: the same columns as raw files, the
    rows of ANTENNA1 == 3 copied out of the mappings and written with
    tofile, one file per column."""

    def __init__(self, raw_dir, out_dir, names):
        self.out_dir = out_dir
        self.maps = {}
        for name, dtype, shape in names:
            path = os.path.join(raw_dir, name)
            nrow = os.path.getsize(path) // (np.dtype(dtype).itemsize * int(np.prod(shape, dtype=np.int64)))
            self.maps[name] = np.memmap(path, dtype=dtype, mode="r", shape=(nrow, *shape))

    def run(self):
        mask = np.asarray(self.maps["ANTENNA1"]) == 3
        for name, m in self.maps.items():
            m[mask].tofile(os.path.join(self.out_dir, name))
        return int(mask.sum())


# ---------------------------------------------------------------- checks

def check_equal(cols, arr_cols, orv, duck, pol, texts):
    """Every system gives the same answer before anything is timed."""
    problems = []
    for case in ("count",):
        o = orv.count(texts[case][0])
        d = duck.count(texts[case][1]) if duck else o
        p = pol.count(texts[case][2]) if pol else o
        want = int(np.count_nonzero((cols["ANTENNA1"] == 3) & (cols["TIME"] > texts[case][2])))
        if not (o == d == p == want):
            problems.append(f"count: orvala {o}, duckdb {d}, polars {p}, numpy {want}")
    sel = cols["ANTENNA1"] == 3
    order = np.argsort(cols["TIME"][sel], kind="stable")[:1000]
    want_t, want_a2 = cols["TIME"][sel][order], cols["ANTENNA2"][sel][order]
    got = {"orvala": orv.select(texts["order"][0])}
    if duck:
        got["duckdb"] = duck.select(texts["order"][1])
    if pol:
        got["polars"] = pol.order()
    for name, (t_, a2) in got.items():
        # Ties in TIME may come in any order in DuckDB: compare the rows as
        # a set within each time step, and the steps as they come.
        same = np.array_equal(t_, want_t) and \
            sorted(zip(t_.tolist(), a2.tolist())) == sorted(zip(want_t.tolist(), want_a2.tolist()))
        if name != "duckdb":
            same = same and np.array_equal(a2, want_a2)  # a stable sort keeps row order
        if not same:
            problems.append(f"order: {name} differs from NumPy")
    keys, counts = np.unique(cols["ANTENNA1"], return_counts=True)
    means = np.bincount(cols["ANTENNA1"], weights=cols["WEIGHT"])[keys] / counts
    got = {"orvala": orv.select(texts["group"][0])}
    if duck:
        got["duckdb"] = duck.select(texts["group"][1])
    if pol:
        got["polars"] = pol.group()
    for name, (k, c, m) in got.items():
        o = np.argsort(k)
        if not (np.array_equal(k[o], keys) and np.array_equal(c[o], counts) and np.allclose(m[o], means, rtol=1e-12)):
            problems.append(f"group: {name} differs from NumPy")
    r = orv.query()
    a1 = arr_cols["ANTENNA1"]
    if r.nrows() != int(np.count_nonzero(a1 == 3)) or not np.array_equal(r.getcol("DATA"), arr_cols["DATA"][a1 == 3]):
        problems.append("query: orvala's result differs from NumPy")
    del r
    o = orv.perstmt()
    if not (np.array_equal(o[0], cols["TIME"][9990:10000]) and np.array_equal(o[1], cols["ANTENNA1"][9990:10000])):
        problems.append("perstmt: orvala's last result differs from NumPy")
    if duck:
        d = duck.perstmt()
        if not np.array_equal(d["TIME"], o[0]):
            problems.append("perstmt: duckdb's last result differs")
    if pol:
        p = pol.perstmt()
        if not np.array_equal(p[0], o[0]):
            problems.append("perstmt: polars' last result differs")
    return problems


# ---------------------------------------------------------------- timing

def timed_round_robin(ops, reps):
    """ops: {name: fn}. One untimed warm-up of each, then reps rounds in
    which every op runs once; the result of each call is dropped outside
    the timed part. Returns {name: median seconds}."""
    times = {name: [] for name in ops}
    for k in range(reps + 1):
        for name, fn in ops.items():
            gc.collect()
            t0 = time.perf_counter()
            out = fn()
            dt = time.perf_counter() - t0
            del out
            if k:
                times[name].append(dt)
    return {name: statistics.median(v) for name, v in times.items()}


# ---------------------------------------------------------------- memory

def _status_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


def peak_child(job):
    """Runs one orvala case once in this (fresh) process; prints JSON."""
    import resource
    from orvala.tables import table, taql
    t = table(job["path"], readonly=True)
    case, text = job["case"], job.get("text")
    if case == "query":
        run = lambda: t.query("ANTENNA1 == 3")  # noqa: E731
    else:
        run = lambda: taql(text, tables=[t])  # noqa: E731
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        reset = True
    except OSError:
        reset = False
    baseline = _status_bytes("VmRSS")
    r = run()
    result_bytes = 0
    for c in r.colnames():
        v = r.getcol(c)
        result_bytes += v.nbytes if isinstance(v, np.ndarray) else sum(len(s) for s in v)
    peak = _status_bytes("VmHWM") if reset else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"baseline": baseline, "peak": peak, "result_bytes": result_bytes, "reset": reset,
                      "nrows": r.nrows()}))


def measure_peak(case, path, text, read_bytes):
    job = {"case": case, "path": path, "text": text}
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--peak-child", json.dumps(job)],
                         capture_output=True, text=True, env=os.environ.copy())
    if out.returncode:
        return {"error": out.stderr.strip().splitlines()[-1] if out.stderr.strip() else f"exit {out.returncode}"}
    r = json.loads(out.stdout.strip().splitlines()[-1])
    r["read_bytes"] = read_bytes
    r["ratio"] = (r["peak"] - r["baseline"]) / (read_bytes + r["result_bytes"])
    return r


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--scale", choices=sorted(SCALES), default="full")
    ap.add_argument("--reps", type=int, help="timed repetitions per case (default: 7 full, 3 small)")
    ap.add_argument("--record", metavar="FILE", help="append the results, with date and machine, to FILE")
    ap.add_argument("--peak-child", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.peak_child:
        peak_child(json.loads(args.peak_child))
        return
    ensure_packages()
    try:
        import orvala.tables  # noqa: F401
    except ImportError as e:
        sys.exit(f"orvala is not importable ({e}); run `pip install .` at the top of the repository")
    scale = SCALES[args.scale]
    reps = args.reps or scale["reps"]
    n, narr = scale["rows"], scale["array_rows"]

    work = tempfile.mkdtemp(prefix="orvala-taql-duckdb-")
    try:
        t0 = time.perf_counter()
        cols = ms_columns(n)
        ms_path = make_table(os.path.join(work, "ms.tab"), cols)
        arr_cols = ms_columns(narr, seed=12)
        rng = np.random.default_rng(5)
        arr_cols["DATA"] = rng.standard_normal((narr, *CELL, 2), dtype=np.float32).view(np.complex64)[..., 0]
        arr_path = make_table(os.path.join(work, "arr.tab"), arr_cols, arr_cols["DATA"])
        raw_dir, out_dir = os.path.join(work, "raw"), os.path.join(work, "out")
        os.makedirs(raw_dir)
        os.makedirs(out_dir)
        raw_names = []
        for name, _, dtype in SCALARS:
            arr_cols[name].astype(dtype).tofile(os.path.join(raw_dir, name))
            raw_names.append((name, dtype, ()))
        arr_cols["DATA"].tofile(os.path.join(raw_dir, "DATA"))
        raw_names.append(("DATA", np.complex64, CELL))
        for p in (ms_path, arr_path, raw_dir):
            warm(p)
        orv = Orvala(ms_path, arr_path)
        duck = DuckDB(cols) if have("duckdb") and have("pyarrow") else None
        pol = Polars(cols) if have("polars") else None
        limit = NumpyLimit(raw_dir, out_dir, raw_names)
        texts = case_texts(cols)
        print(f"built in {time.perf_counter() - t0:.1f} s: {n} rows; {narr} rows with DATA", flush=True)
        problems = check_equal(cols, arr_cols, orv, duck, pol, texts)
        for p in problems:
            print("MISMATCH", p)

        results = {}
        load_before = os.getloadavg()
        ops = {"count": {"orvala": lambda: orv.count(texts["count"][0])},
               "order": {"orvala": lambda: orv.select(texts["order"][0])},
               "group": {"orvala": lambda: orv.select(texts["group"][0])},
               "query": {"orvala": orv.query, "numpy limit": limit.run},
               "perstmt": {"orvala": orv.perstmt}}
        if duck:
            ops["count"]["duckdb"] = lambda: duck.count(texts["count"][1])
            ops["order"]["duckdb"] = lambda: duck.select(texts["order"][1])
            ops["group"]["duckdb"] = lambda: duck.select(texts["group"][1])
            ops["perstmt"]["duckdb"] = duck.perstmt
        if pol:
            ops["count"]["polars"] = lambda: pol.count(texts["count"][2])
            ops["order"]["polars"] = pol.order
            ops["group"]["polars"] = pol.group
            ops["perstmt"]["polars"] = pol.perstmt
        for case, case_ops in ops.items():
            results[case] = timed_round_robin(case_ops, reps)
            print(case, {k: f"{v * 1e3:.2f} ms" for k, v in results[case].items()}, flush=True)
        load_after = os.getloadavg()

        # Bytes of the columns each query reads, and its result's bytes (measured).
        col_bytes = {name: n * np.dtype(dt).itemsize for name, _, dt in SCALARS}
        arr_bytes = sum(narr * np.dtype(dt).itemsize for _, _, dt in SCALARS) + arr_cols["DATA"].nbytes
        mem_cases = [("count", ms_path, texts["count"][0], col_bytes["ANTENNA1"] + col_bytes["TIME"]),
                     ("order", ms_path, texts["order"][0],
                      col_bytes["ANTENNA1"] + col_bytes["TIME"] + col_bytes["ANTENNA2"]),
                     ("group", ms_path, texts["group"][0], col_bytes["ANTENNA1"] + col_bytes["WEIGHT"]),
                     ("query", arr_path, None, arr_bytes)]
        memory = {case: measure_peak(case, path, text, rb) for case, path, text, rb in mem_cases}

        lines = [f"scale {args.scale}: {n} rows ({NANT} antennas, {NANT * (NANT + 1) // 2} baselines per "
                 f"time step); query case on {narr} rows with DATA Complex64 [4, 64]; median of {reps} "
                 f"after a warm-up, systems taking turns",
                 f"1-minute load {load_before[0]:.1f} before, {load_after[0]:.1f} after, on {os.cpu_count()} cores"]
        if pol:
            lines.append(f"polars thread pool: {pol.threads}")
        for p in problems:
            lines.append(f"MISMATCH {p}")
        lines.append("")
        lines.append(f"{'case':8s} {'orvala':>10s} {'duckdb':>10s} {'polars':>10s} {'limit':>10s}   "
                     f"{'/duckdb':>8s} {'/polars':>8s} {'/limit':>8s}  target  met")
        for case, r in results.items():
            o = r["orvala"]

            def cell(name):
                return f"{r[name] * 1e3:8.2f}ms" if name in r else f"{'-':>10s}"

            def ratio(name):
                return f"{o / r[name]:8.2f}" if name in r else f"{'-':>8s}"
            ref = "numpy limit" if case == "query" else "duckdb"
            met = ("yes" if o / r[ref] <= TARGETS[case] else "no") if ref in r else "?"
            lines.append(f"{case:8s} {cell('orvala')} {cell('duckdb')} {cell('polars')} {cell('numpy limit')}   "
                         f"{ratio('duckdb')} {ratio('polars')} {ratio('numpy limit')}  "
                         f"<={TARGETS[case]:.1f}x {'limit' if case == 'query' else 'duckdb':6s} {met}")
        lines.append("")
        lines.append("peak memory of orvala, (peak - baseline) / (column bytes read + result bytes), "
                     f"target <= {MEMORY_TARGET}")
        for case, m in memory.items():
            if "error" in m:
                lines.append(f"  {case:8s} failed: {m['error']}")
                continue
            lines.append(f"  {case:8s} {m['ratio']:6.2f}  (peak - baseline {(m['peak'] - m['baseline']) / 2**20:8.1f} "
                         f"MiB; columns {m['read_bytes'] / 2**20:8.1f} MiB; result {m['result_bytes'] / 2**20:7.2f} MiB"
                         f"{'' if m['reset'] else '; peak not reset'})")
        report = "\n".join(lines)
        print(report)
        if args.record:
            import machine
            with open(args.record, "a") as f:
                f.write("\n## TaQL against DuckDB and polars (bench/taql_vs_duckdb.py)\n\n")
                for what, value in machine.describe(work):
                    f.write(f"- {what}: {value}\n")
                import duckdb
                import polars
                f.write(f"- DuckDB: {duckdb.__version__}; polars: {polars.__version__}\n")
                f.write("\n```\n" + report + "\n```\n")
            print(f"appended to {args.record}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
