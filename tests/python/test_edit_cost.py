"""What a flush writes follows what changed, on a Measurement Set written by
another program: a keyword replaces table.dat alone (its storage layout
kept), a cell edit after it patches, and a statement that changes nothing
writes nothing. Files are told apart by inode (a replaced file gets a new
one) and by their bytes."""
import os
import pathlib

import numpy as np
import pytest

import orvala.tables as ot
from orvala.tables import table, taql


def files_of(root):
    """name -> (inode, bytes) of every data file, lock and dot-files aside."""
    out = {}
    for p in sorted(pathlib.Path(root).rglob("*")):
        if p.is_file() and not p.name.startswith(".") and p.name != "table.lock":
            out[str(p.relative_to(root))] = (p.stat().st_ino, p.read_bytes())
    return out


def changed(before, after):
    """Names replaced (new inode), patched (same inode, other bytes), added or removed."""
    names = set(before) | set(after)
    return sorted(n for n in names if before.get(n) != after.get(n))


@pytest.fixture
def ms(data_dir, tmp_path):
    path = tmp_path / "copy.ms"
    ot.tablecopy(str(data_dir / "lwa-downselected.ms"), str(path))
    return path


def test_keywords_write_table_dat_only_and_keep_the_layout(ms):
    t = table(str(ms))
    dminfo = t.getdminfo()
    cells = {c: t.getcol(c) for c in ("TIME", "ANTENNA1", "FLAG_ROW")}
    before = files_of(ms)
    t.putkeyword("HISTORY_NOTE", "flagged by a test")
    t.putcolkeyword("TIME", "NOTE", 1.5)
    t.flush()
    after = files_of(ms)
    assert changed(before, after) == ["table.dat"]
    assert after["table.dat"][0] != before["table.dat"][0]  # replaced, never patched
    t2 = table(str(ms), readonly=True)
    assert t2.getdminfo() == dminfo
    assert t2.getkeyword("HISTORY_NOTE") == "flagged by a test"
    assert t2.getcolkeywords("TIME")["NOTE"] == 1.5
    for c, v in cells.items():
        assert np.array_equal(t2.getcol(c), v), c

    # A cell edit after the keyword edit patches, table.dat untouched.
    before = files_of(ms)
    t.putcell("ANTENNA1", 3, 7)
    t.flush()
    written = changed(before, files_of(ms))
    assert "table.dat" not in written and len(written) == 1
    assert table(str(ms), readonly=True).getcell("ANTENNA1", 3) == 7
    assert table(str(ms), readonly=True).getdminfo() == dminfo


@pytest.mark.parametrize("statement", [
    "UPDATE $1 SET FLAG_ROW = TRUE WHERE 1 = 0",
    "DELETE FROM $1 WHERE ANTENNA1 < 0",
])
def test_statements_that_change_nothing_write_nothing(ms, statement):
    t = table(str(ms))
    before = files_of(ms)
    taql(statement, tables=[t])
    t.flush()
    assert changed(before, files_of(ms)) == []
