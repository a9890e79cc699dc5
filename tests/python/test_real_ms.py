"""Real Measurement Sets written by other programs: every column reads through the Python API,
and a pipeline's ordinary edits (cells, keywords, new rows, new columns) flush and read back."""
import os
import shutil
import stat
import subprocess
import sys

import numpy as np
import pytest

from orvala.tables import table

HERE = os.path.dirname(os.path.abspath(__file__))
LWA = os.path.realpath(os.path.join(HERE, "..", "data", "lwa-downselected.ms"))
# Written by a calibration pipeline; its license keeps it out of the repository.
DP3 = os.path.realpath(os.path.join(HERE, "..", "..", "..", "shared", "fixtures", "dp3-tNDPPP.MS"))


def _real_sets():
    yield pytest.param(LWA, id="lwa")
    yield pytest.param(DP3, id="dp3", marks=pytest.mark.skipif(not os.path.isdir(DP3), reason="fixture absent"))


@pytest.fixture(scope="module", params=list(_real_sets()))
def any_ms(request):
    return request.param


@pytest.fixture(scope="module")
def ms():
    return LWA


def tables_of(ms):
    return [ms] + sorted(os.path.join(ms, d) for d in os.listdir(ms) if os.path.isdir(os.path.join(ms, d)))


def writable_copy(src, dst):
    shutil.copytree(src, dst)
    for root, dirs, files in os.walk(dst):
        for name in dirs + files:
            p = os.path.join(root, name)
            os.chmod(p, os.stat(p).st_mode | stat.S_IWUSR)
    os.chmod(dst, os.stat(dst).st_mode | stat.S_IWUSR)
    return dst


def same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return np.array_equal(np.asarray(a), np.asarray(b), equal_nan=np.asarray(a).dtype.kind in "fc")
    return a == b


def test_every_column_of_every_table(any_ms):
    seen = 0
    for path in tables_of(any_ms):
        t = table(path, readonly=True)
        n = t.nrows()
        for name in t.colnames():
            col = t.getcol(name)
            cells = [t.getcell(name, row) for row in range(n)]
            if isinstance(col, np.ndarray) and cells and isinstance(cells[0], np.ndarray):
                shapes = {c.shape for c in cells}
                if len(shapes) == 1:
                    assert same(col, np.stack(cells)), (path, name)
            elif isinstance(col, np.ndarray):
                assert same(col, np.array(cells, dtype=col.dtype)), (path, name)
            else:
                assert len(col) == n
            seen += 1
    assert seen > 80


def test_main_table_values(ms):
    t = table(ms, readonly=True)
    assert t.nrows() == 210
    data = t.getcol("DATA")
    assert data.ndim == 3 and data.shape[0] == 210 and data.dtype == np.complex64
    assert np.isfinite(data).all() and np.abs(data).sum() > 0
    assert t.getcol("UVW").shape == (210, 3)
    assert "ANTENNA" in "".join(t.getsubtables())
    names = table(os.path.join(ms, "ANTENNA"), readonly=True).getcol("NAME")
    assert all(isinstance(n, str) and n.strip() for n in names)


def test_writable_handle_reads_the_same(ms, tmp_path):
    import shutil

    copy = str(tmp_path / "copy.ms")
    shutil.copytree(ms, copy)
    ro, rw = table(copy, readonly=True), table(copy)
    for name in ro.colnames():
        assert same(ro.getcol(name), rw.getcol(name)) or ro.getcoldesc(name)["valueType"] == "uchar", name


# The cells of a table as plain Python values, row by row: what "unchanged" is checked against.
_CELLS_SCRIPT = """
import sys, numpy as np
from orvala.tables import table
t = table(sys.argv[1], readonly=True)
def plain(v):
    if isinstance(v, np.ndarray):
        return (v.dtype.str, v.shape, v.tobytes().hex())
    return repr(v)
for name in t.colnames():
    for row in range(t.nrows()):
        print(name, row, plain(t.getcell(name, row)))
"""


def cells_text(path):
    out = subprocess.run([sys.executable, "-c", _CELLS_SCRIPT, path], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def test_pipeline_edits_flush_and_read_back(any_ms, tmp_path):
    copy = writable_copy(any_ms, str(tmp_path / "edit.ms"))
    before = {tuple(line.split(" ", 2)[:2]): line for line in cells_text(copy)}
    t = table(copy)
    n = t.nrows()
    shape = t.getcell("DATA", 0).shape
    new_data = (np.arange(np.prod(shape)).reshape(shape) * (1 + 2j)).astype(np.complex64)
    t.putcell("DATA", 0, new_data)
    t.putcell("DATA", 5, -new_data)
    flag_row = t.getcol("FLAG_ROW")
    t.putcell("FLAG_ROW", 1, not flag_row[1])
    t.flush()  # cell edits alone: the files are patched or their managers rebuilt

    t.putkeyword("ORVALA_NOTE", 2.5)
    t.addrows(3)
    for row in range(n, n + 3):
        t.putcell("TIME", row, 5.0e9 + row)
        t.putcell("ANTENNA1", row, row % 7)
    t.addcols({"EXTRA": {"valueType": "double", "dataManagerType": "StandardStMan",
                         "dataManagerGroup": "ExtraGroup"}})
    t.putcell("EXTRA", 2, 42.0)
    t.flush()  # rows, a keyword and a column: the whole table is written again

    edited = {("DATA", "0"), ("DATA", "5"), ("FLAG_ROW", "1")}
    for reopened in (table(copy, readonly=True),):
        assert reopened.nrows() == n + 3
        assert np.array_equal(reopened.getcell("DATA", 0), new_data)
        assert np.array_equal(reopened.getcell("DATA", 5), -new_data)
        assert reopened.getcell("FLAG_ROW", 1) == (not flag_row[1])
        assert reopened.getkeyword("ORVALA_NOTE") == 2.5
        assert [reopened.getcell("TIME", r) for r in range(n, n + 3)] == [5.0e9 + r for r in range(n, n + 3)]
        assert [reopened.getcell("ANTENNA1", r) for r in range(n, n + 3)] == [r % 7 for r in range(n, n + 3)]
        extra = reopened.getcol("EXTRA")
        assert extra[2] == 42.0 and np.count_nonzero(extra) == 1
        assert reopened.getcell("DATA", n + 1).size in (0, np.prod(shape))
    after = cells_text(copy)  # a new process
    kept = 0
    for line in after:
        name, row, _ = line.split(" ", 2)
        key = (name, row)
        if key in before and key not in edited:
            assert line == before[key], line[:200]
            kept += 1
    assert kept == len(before) - len(edited)
    for path in tables_of(copy):  # the subtables are untouched and read
        sub = table(path, readonly=True)
        for name in sub.colnames():
            sub.getvarcol(name) if sub.nrows() else None


def test_a_lock_file_row_count_the_data_files_do_not_hold_is_refused(tmp_path):
    copy = writable_copy(LWA, str(tmp_path / "lock.ms"))
    lock = os.path.join(copy, "table.lock")
    data = bytearray(open(lock, "rb").read())
    at = data.rfind(b"\x00\x00\x00\x04sync")
    assert at >= 0
    version = int.from_bytes(data[at + 8:at + 12], "big")
    count_at, width = at + 12, (8 if version == 2 else 4)
    data[count_at:count_at + width] = (15532242).to_bytes(width, "big")
    open(lock, "wb").write(bytes(data))
    with pytest.raises(RuntimeError, match=r"table\.lock gives the table 15532242 rows, but its data files hold at most 210"):
        table(copy, readonly=True)


def test_dminfo_of_every_table(any_ms):
    # Every column is listed under exactly one manager, with the sizes its
    # header holds; the managers' files are found for every table.
    for path in tables_of(any_ms):
        t = table(path, readonly=True)
        info = t.getdminfo()
        assert list(info) == sorted(info), path
        columns = [c for d in info.values() for c in d["COLUMNS"]]
        assert sorted(columns) == sorted(t.colnames()), path
        for d in info.values():
            if d["TYPE"] in ("StandardStMan", "IncrementalStMan"):
                assert d["SPEC"]["BUCKETSIZE"] > 0, (path, d)
            if d["TYPE"] == "TiledShapeStMan":
                assert d["SPEC"]["IndexSize"] == len(d["SPEC"]["HYPERCUBES"]), (path, d)
