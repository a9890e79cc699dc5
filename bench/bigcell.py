"""Peak memory of one step on a table with one big array cell, measured in a
fresh process.

Run as `python bigcell.py '<json job>'`; prints one JSON line. The job
names the data manager, the cell's element count, the table's path, the step
and, optionally, a directory holding another build of the module (measured
instead of the installed one, for before/after figures in one run).

The table has one row and two Double array columns: A, which holds the big
cell, and B, a cell of 3 elements. For the StandardStMan and the
IncrementalStMan both share one data manager (an edit of B rebuilds its
files, A's cell included); a tiled column is alone in its data manager, so
A has a fixed shape there and B lives in a StandardStMan beside it.

Steps, each after the ones before it (they share the table):
  new      create the table, put both cells, flush (a full rewrite)
  rebuild  put a new B cell and flush (the preserving flush)
  bigedit  put a new A cell of the same shape and flush (the preserving
           flush: a rebuild, or a patch of the tiled cell in place)
  rewrite  put a new B cell and a table keyword, flush (a full rewrite)
  slice    open the table read-only and read a 3-element slice of A

The baseline is the resident set just before the flush (or the slice); the
kernel's high-water mark is reset there (/proc/self/clear_refs, "5"), so the
peak is the step's own. Bytes written: the sizes of the files that the flush
created or changed.
"""
import gc
import json
import os
import sys

import numpy as np


def status_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


def reset_peak():
    """Resets the high-water mark; where that is not allowed the peak then
    includes earlier steps of the process (reported as peak_reset false)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def files(path):
    out = {}
    for name in os.listdir(path):
        st = os.stat(os.path.join(path, name))
        out[name] = (st.st_ino, st.st_mtime_ns, st.st_size)
    return out


def written(before, after):
    return sum(v[2] for k, v in after.items() if before.get(k) != v)


def desc(manager, n):
    if manager.startswith("Tiled"):
        return {"A": {"valueType": "double", "dataManagerType": manager, "dataManagerGroup": "T",
                      "ndim": 1, "shape": [n]},
                "B": {"valueType": "double", "dataManagerType": "StandardStMan", "dataManagerGroup": "S",
                      "ndim": 1}}
    return {"A": {"valueType": "double", "dataManagerType": manager, "dataManagerGroup": "G", "ndim": 1},
            "B": {"valueType": "double", "dataManagerType": manager, "dataManagerGroup": "G", "ndim": 1}}


def measured(op):
    gc.collect()
    measured.reset = reset_peak()
    base = status_bytes("VmRSS")
    out = op()
    return base, status_bytes("VmHWM"), out


def run(job):
    if job.get("module_path"):
        sys.path.insert(0, job["module_path"])
    from orvala.tables import table
    manager, n, path, step = job["manager"], job["n"], job["path"], job["step"]
    result = {"manager": manager, "step": step, "cell_bytes": n * 8}
    if step == "slice":
        t = table(path, readonly=True)
        t.getcellslice("B", 0, [0], [0])  # the first call's own setup is not the slice's
        base, peak, s = measured(lambda: t.getcellslice("A", 0, [5], [7]))
        assert list(s) == [10.0, 12.0, 14.0], s
        result.update(baseline=base, peak=peak, written=0, peak_reset=measured.reset)
        return result
    if step == "new":
        t = table(path, desc(manager, n), nrow=1)
        t.putcell("A", 0, np.arange(n, dtype=np.float64))
        t.putcell("B", 0, np.ones(3))
    elif step == "bigedit":
        t = table(path)
        t.putcell("A", 0, np.arange(n, dtype=np.float64) * 2)
    else:
        t = table(path)
        t.putcell("B", 0, np.full(3, 2.0 if step == "rebuild" else 3.0))
        if step == "rewrite":
            t.putkeyword("rewritten", 1)
    before = files(path)
    base, peak, _ = measured(t.flush)
    result.update(baseline=base, peak=peak, written=written(before, files(path)), peak_reset=measured.reset)
    return result


if __name__ == "__main__":
    print(json.dumps(run(json.loads(sys.argv[1]))))
