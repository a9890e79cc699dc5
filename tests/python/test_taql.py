"""TaQL from Python: queries, their result tables, and the binding's rules
around a statement (flushing, in-use handles, refusals, scratch results)."""
import gc
import os
import stat
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import orvala.tables as ot
from tablehelp import array, scalar


@pytest.fixture
def t(tmp_path):
    """Five rows: A int, TIME double, S string, D complex64 [2, 3] fixed,
    V int arrays of varying shape."""
    desc = {"A": scalar("int"), "TIME": scalar("double"), "S": scalar("string"),
            "D": array("complex", [2, 3]), "V": array("int", ndim=1)}
    tab = ot.table(str(tmp_path / "t.tab"), desc, nrow=5)
    tab.putcol("A", np.array([3, 1, 4, 1, 5], dtype=np.int32))
    tab.putcol("TIME", np.array([5.0, 4.0, 3.0, 2.0, 1.0]))
    tab.putcol("S", ["a", "b", "c", "d", "e"])
    tab.putcol("D", (np.arange(30) + 1j * np.arange(30)).reshape(5, 2, 3).astype(np.complex64))
    for r in range(5):
        tab.putcell("V", r, np.arange(r + 1, dtype=np.int32))
    tab.flush()
    return tab


def q(text, *tables):
    return ot.taql(text, tables=list(tables))


def test_select_keeps_stored_types_and_shapes(t):
    r = q("SELECT * FROM $1 WHERE A > 1", t)
    assert os.path.dirname(r.name()) == tempfile.gettempdir()
    assert os.path.basename(r.name()).startswith(f"orvala-taql-{os.getpid()}-")
    assert r.iswritable() and r.nrows() == 3
    assert r.colnames() == ["A", "TIME", "S", "D", "V"]
    assert r.getcol("A").dtype == np.int32 and list(r.getcol("A")) == [3, 4, 5]
    d = r.getcol("D")
    assert d.dtype == np.complex64 and d.shape == (3, 2, 3)
    np.testing.assert_array_equal(d, t.getcol("D")[[0, 2, 4]])
    assert r.getcol("S") == ["a", "c", "e"]
    # Cells of several shapes make a variable-shape column, every cell kept.
    v = r.getvarcol("V")
    assert [list(v[k]) for k in sorted(v)] == [[0], [0, 1, 2], [0, 1, 2, 3, 4]]


@pytest.mark.parametrize("text, names, rows", [
    ("SELECT A, A+1, 2*TIME FROM $1", ["A", "col0", "col1"], 5),
    ("SELECT A+1 AS x, TIME FROM $1", ["x", "TIME"], 5),
    ("SELECT A, gcount(), gmean(TIME) FROM $1 GROUPBY A", ["A", "col0", "col1"], 4),
    ("SELECT * FROM $1 LIMIT 0", None, 0),
    ("SELECT * FROM $1 LIMIT -3", None, 0),
    ("SELECT * FROM $1 OFFSET 7", None, 0),
])
def test_projection_names_and_windows(t, text, names, rows):
    r = q(text, t)
    if names:
        assert r.colnames() == names
    assert r.nrows() == rows


@pytest.mark.parametrize("text, want", [
    ("SELECT A FROM $1 LIMIT 2 OFFSET 1", [1, 4]),
    ("SELECT A FROM $1 OFFSET 1 LIMIT 2", [1, 4]),
    ("SELECT A FROM $1 ORDERBY TIME LIMIT 2", [5, 1]),
    ("SELECT A FROM $1 WHERE A > 1 ORDERBY A DESC", [5, 4, 3]),
    ("SELECT UNIQUE A FROM $1", [3, 1, 4, 5]),
    ("SELECT UNIQUE A FROM $1 LIMIT 3", [3, 1, 4]),
    ("SELECT A FROM $1 WHERE 1/0 = 1", []),
    ("SELECT A FROM $1 WHERE A = [SELECT A FROM $1 ORDERBY TIME][0]", [5]),
    ("SELECT A FROM $1 GROUPBY A HAVING gcount() > 1", [1]),
    ("SELECT A FROM $1 GROUPBY A ORDERBY A DESC LIMIT 2", [5, 4]),
])
def test_row_selection(t, text, want):
    assert list(q(text, t).getcol("A")) == want


def test_grouped_plain_array_column_is_the_first_rows_stored_cell(t):
    r = q("SELECT A, D, gcount() AS n FROM $1 GROUPBY A", t)
    assert list(r.getcol("n")) == [1, 2, 1, 1]
    d = r.getcol("D")
    assert d.dtype == np.complex64 and d.shape == (4, 2, 3)
    # The group A == 1 starts at row 1.
    np.testing.assert_array_equal(d[1], t.getcell("D", 1))
    assert r.getcol("A").dtype == np.int32


@pytest.mark.parametrize("text, message", [
    ("SELECT 1/0 FROM $1", "TaQL error"),
    ("SELECT * FROM $1 WHERE TYPO = 1", "attribute `TYPO` of table does not exist"),
    ("SELECT A FROM $1 GROUPBY A HAVING TYPO > 1", "attribute `TYPO` of table does not exist"),
    ("COUNT FROM $1 WHERE TYPO = 1 AND A > 0", "attribute `TYPO` of table does not exist"),
    ("SELECT * FROM $1 WHERE nosuch(A) > 1", "unknown column or function: NOSUCH"),
    ("SELECT TYPO FROM $1", "attribute `TYPO` of table does not exist"),
    ("SELECT * FROM $3", "table $N references an out-of-range table (got 3)"),
    ("SELECT ROWID FROM $1 GROUPBY A", "ROWID"),
    ("SELECT A, TIME AS A FROM $1", "column A already exists"),
    ("SELECT iif(A > 2, 1, 'x') AS m FROM $1", "cannot store column m: its cells have no common type"),
    ("COUNT", "expected FROM after COUNT"),
    ("COUNT A B FROM $1", "expected FROM, found"),
    ("CALC 1+2", "CALC requires FROM <table> to evaluate in a row context"),
    ("SELECT * FROM /no/such/place", "cannot open table /no/such/place: "),
    ("SELECT * FROM $1 garbage", "trailing tokens after query"),
])
def test_statement_errors(t, text, message):
    with pytest.raises(RuntimeError, match=None) as e:
        q(text, t)
    assert message in str(e.value)


def test_count_calc_show_help(t):
    c = q("COUNT FROM $1", t)
    assert c.colnames() == ["count"] and c.getcol("count").dtype == np.int64 and list(c.getcol("count")) == [5]
    assert list(q("COUNT * FROM $1 WHERE A > 1 AND TIME < 5", t).getcol("count")) == [2]
    calc = q("CALC 1+2, 'x' FROM $1", t)
    assert calc.colnames() == ["col0", "col1"] and list(calc.getcol("col0")) == [3]
    for word in ("SHOW", "HELP", "show tables"):
        assert q(word, t).getcol("help")[0].startswith("TaQL statements: SELECT [INTO], CREATE TABLE")
    s = q("SHOW TABLE $1", t)
    assert s.getcol("name") == ["A", "TIME", "S", "D", "V"]
    assert s.getcol("datatype") == ["int", "double", "string", "complex", "int"]
    assert list(s.getcol("ndim")) == [-1, -1, -1, 2, 1]
    assert s.getcol("shape") == ["scalar", "scalar", "scalar", "[3, 2]", "ndim 1"]


def test_results_type_each_column_so_no_cell_changes(t):
    r = q("SELECT iif(A > 2, 1, 2.5) AS m, iif(A > 2, A, 7) AS i FROM $1", t)
    assert r.getcoldesc("m")["valueType"] == "double"
    assert list(r.getcol("m")) == [1.0, 2.5, 1.0, 2.5, 1.0]
    assert list(r.getcol("i")) == [3, 7, 4, 7, 5]
    # An empty result: its columns, no rows.
    e = q("SELECT A, D FROM $1 WHERE A > 100", t)
    assert e.colnames() == ["A", "D"] and e.nrows() == 0


def test_select_into_stores_every_cell_as_it_is(t, tmp_path):
    out = str(tmp_path / "into.tab")
    r = q(f"SELECT A, D, V, iif(A > 2, 1, 2.5) AS m INTO {out} FROM $1 WHERE A != 4", t)
    assert r.name() == out and r.nrows() == 4
    assert r.getcol("A").dtype == np.int32
    assert r.getcol("D").dtype == np.complex64
    np.testing.assert_array_equal(r.getcol("D"), t.getcol("D")[[0, 1, 3, 4]])
    assert r.getcoldesc("m")["valueType"] == "double" and list(r.getcol("m")) == [1.0, 2.5, 2.5, 1.0]
    v = r.getvarcol("V")
    assert [list(v[k]) for k in sorted(v)] == [[0], [0, 1], [0, 1, 2, 3], [0, 1, 2, 3, 4]]
    empty = str(tmp_path / "empty.tab")
    e = q(f"SELECT A INTO {empty} FROM $1 WHERE A > 100", t)
    assert e.nrows() == 0 and e.getcoldesc("A")["valueType"] == "int64"
    # Refused before anything is written.
    bad = tmp_path / "bad.tab"
    with pytest.raises(RuntimeError, match="column A already exists"):
        q(f"SELECT A, TIME AS A INTO {bad} FROM $1", t)
    assert not bad.exists()


def test_scratch_results_are_private_and_go_with_their_last_handle(t):
    r = q("SELECT A FROM $1", t)
    path = r.name()
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o700
    again = ot.table(path)
    del r
    gc.collect()
    assert os.path.isdir(path) and list(again.getcol("A")) == [3, 1, 4, 1, 5]
    del again
    gc.collect()
    assert not os.path.exists(path)


def test_scratch_results_still_open_at_exit_are_removed(tmp_path):
    code = (
        "import orvala.tables as ot\n"
        f"t = ot.table({str(tmp_path / 'x.tab')!r}, {{'A': {{'valueType': 'int'}}}}, nrow=2)\n"
        "r = ot.taql('SELECT * FROM $1', [t])\n"
        "print(r.name())\n"
    )
    import orvala
    # The module this run tests, whatever the working directory.
    here = os.path.dirname(os.path.abspath(orvala.__file__))
    env = dict(os.environ, TMPDIR=str(tmp_path), PYTHONPATH=here)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    path = out.stdout.strip()
    assert path.startswith(str(tmp_path) + "/orvala-taql-")
    assert not os.path.exists(path)


def test_argument_checks(t):
    with pytest.raises(TypeError, match="tables"):
        ot.taql("SELECT * FROM $1", tables=(t,))
    with pytest.raises(ValueError, match="taql: expected table objects"):
        ot.taql("SELECT * FROM $1", tables=[t, 5])
    with pytest.raises(TypeError, match="query"):
        ot.taql(5)
    with pytest.raises(TypeError, match="style"):
        ot.taql("SHOW", style=1)
    with pytest.raises(TypeError, match="_readonly"):
        ot.taql("SHOW", _readonly=1)
    with pytest.raises(TypeError, match="_sort"):
        t.select("A > 1", _sort=1)
    with pytest.raises(TypeError, match="column"):
        t.sort(1)
    with pytest.raises(RuntimeError, match=r"table \$N references an out-of-range table \(got 1\)"):
        ot.taql("SELECT 1 FROM $1")


def test_passed_handles_are_flushed_and_may_repeat(t):
    t.putcell("A", 0, 42)
    # Buffered edits are seen; the same handle twice, or a second writable
    # handle of the same directory, neither blocks nor fails.
    other = ot.table(t.name())
    r = q("SELECT A FROM $1 WHERE A = [SELECT A FROM $3][0]", t, t, other)
    assert r.getcol("A")[0] == 42
    assert t.getcell("A", 0) == 42
    # Usable again afterwards.
    t.putcell("A", 1, 7)
    assert t.getcell("A", 1) == 7


def test_query_methods_read_the_table_and_leave_it(t):
    assert list(t.sort("TIME").getcol("A")) == [5, 1, 4, 1, 3]
    assert list(t.sort("TIME DESC").getcol("A")) == [3, 1, 4, 1, 5]
    assert list(t.query("A == 1").getcol("TIME")) == [4.0, 2.0]
    assert list(t.select("A > 1 ORDERBY TIME").getcol("A")) == [5, 4, 3]
    assert list(t.taql("SELECT A FROM $1 WHERE A < 2").getcol("A")) == [1, 1]
    t.putcell("A", 4, 9)  # buffered: the query methods flush it first
    assert list(t.select_run("SELECT A FROM $1 WHERE A > 4").getcol("A")) == [9]
    assert list(t.getcol("A")) == [3, 1, 4, 1, 9] and t.nrows() == 5


@pytest.mark.parametrize("text, got", [
    ("SELECT * INTO {out} FROM $1", 'Created("{out}")'),
    ("CREATE TABLE {out} [a i4]", 'Created("{out}")'),
    ("UPDATE $1 SET A = 0", "UPDATE"),
    ("DELETE FROM $1", "DELETE"),
    ("DROPTABLE {out}", "DROPTABLE"),
])
def test_query_methods_refuse_statements_that_write(t, tmp_path, text, got):
    out = str(tmp_path / "made.tab")
    with pytest.raises(RuntimeError) as e:
        t.select_run(text.format(out=out))
    assert str(e.value) == "taql: expected a SELECT result, got " + got.format(out=out)
    assert not os.path.exists(out)
    assert list(t.getcol("A")) == [3, 1, 4, 1, 5]


def test_read_only_handle_is_no_target(t):
    ro = ot.table(t.name(), readonly=True)
    for text in ("UPDATE $1 SET A = 0", "DELETE FROM $1", "ALTER TABLE $1 SET k = 1",
                 "INSERT INTO $1 SELECT * FROM $1"):
        with pytest.raises(ValueError, match="table is not writable"):
            q(text, ro)
    assert list(ro.getcol("A")) == [3, 1, 4, 1, 5]


def test_taql_never_crashes_on_odd_text(t):
    texts = ["", ";", "SELECT", "SELECT * FROM", "SELECT " + "(" * 5000 + "1" + ")" * 5000 + " FROM $1",
             "SELECT [SELECT [SELECT 1 FROM $1] FROM $1] FROM $1", "\x00", "SELECT 'x", "COUNT FROM $1 WHERE",
             "CALC " + "-" * 100000 + "1 FROM $1", "SELECT * FROM $1 ORDERBY", "SHOW TABLE /nowhere"]
    for text in texts:
        try:
            q(text, t)
        except (RuntimeError, ValueError):
            pass


# ---- queries on real Measurement Sets, checked against NumPy ----

HERE = os.path.dirname(os.path.abspath(__file__))
LWA = os.path.join(HERE, "..", "data", "lwa-downselected.ms")
# Written by a calibration pipeline; its license keeps it out of the repository.
DP3 = os.path.join(HERE, "..", "..", "..", "shared", "fixtures", "dp3-tNDPPP.MS")


@pytest.fixture(scope="module", params=[
    pytest.param(LWA, id="lwa"),
    pytest.param(DP3, id="dp3", marks=pytest.mark.skipif(not os.path.isdir(DP3), reason="fixture absent")),
])
def real_ms(request, tmp_path_factory):
    dst = str(tmp_path_factory.mktemp("ms") / "copy.ms")
    ot.tablecopy(os.path.realpath(request.param), dst, deep=True)
    return ot.table(dst)


def test_rows_per_antenna(real_ms):
    a1 = real_ms.getcol("ANTENNA1")
    r = real_ms.taql("SELECT ANTENNA1, gcount() AS n FROM $1 GROUPBY ANTENNA1 ORDERBY ANTENNA1")
    ants, counts = np.unique(a1, return_counts=True)
    np.testing.assert_array_equal(r.getcol("ANTENNA1"), ants)
    np.testing.assert_array_equal(r.getcol("n"), counts)


def test_one_baseline_ordered_by_time(real_ms):
    a1, a2, time = (real_ms.getcol(c) for c in ("ANTENNA1", "ANTENNA2", "TIME"))
    data = real_ms.getcol("DATA")
    b1, b2 = a1[len(a1) // 2], a2[len(a2) // 2]
    rows = np.flatnonzero((a1 == b1) & (a2 == b2))
    rows = rows[np.argsort(-time[rows], kind="stable")]
    r = real_ms.taql(f"SELECT TIME, DATA FROM $1 WHERE ANTENNA1 = {b1} AND ANTENNA2 = {b2} ORDERBY TIME DESC")
    np.testing.assert_array_equal(r.getcol("TIME"), time[rows])
    got = r.getcol("DATA")
    assert got.dtype == data.dtype
    np.testing.assert_array_equal(got, data[rows])


def test_count_with_a_compound_where(real_ms):
    a1, a2, time, flag = (real_ms.getcol(c) for c in ("ANTENNA1", "ANTENNA2", "TIME", "FLAG_ROW"))
    t0 = float(np.median(time))
    want = np.count_nonzero((a1 < 5) & ((a2 > 10) | flag) & (time >= t0) & (a1 != a2))
    r = real_ms.taql(f"COUNT FROM $1 WHERE ANTENNA1 < 5 AND (ANTENNA2 > 10 OR FLAG_ROW) "
                     f"AND TIME >= {t0!r} AND ANTENNA1 != ANTENNA2")
    assert list(r.getcol("count")) == [want]
    # The query method gives the same rows, every column kept.
    q_rows = real_ms.query(f"ANTENNA1 < 5 AND (ANTENNA2 > 10 OR FLAG_ROW) AND TIME >= {t0!r} "
                           "AND ANTENNA1 != ANTENNA2")
    assert q_rows.nrows() == want and q_rows.colnames() == real_ms.colnames()


# ---- statements that write tables, and the handles on them ----

def test_update_is_seen_by_the_handles_of_the_table(t):
    other = ot.table(t.name())
    r = q("UPDATE $1 SET A = 0 WHERE TIME > 2", t)
    assert r.nrows() == 0 and r.colnames() == []
    assert list(t.getcol("A")) == [0, 0, 0, 1, 5]
    assert list(other.getcol("A")) == [0, 0, 0, 1, 5]
    t.putcell("S", 0, "z")
    t.flush()
    assert ot.table(t.name(), readonly=True).getcol("S")[0] == "z"


def test_edits_of_handles_not_passed_are_flushed_not_lost(t):
    # A writable handle with buffered edits; the statement names the
    # directory by path, so the handle is not passed in.
    t.putcell("TIME", 4, 99.0)
    q(f"UPDATE '{t.name()}' SET A = 7 WHERE A = 1")
    assert list(t.getcol("A")) == [3, 7, 4, 7, 5]
    assert t.getcell("TIME", 4) == 99.0
    assert ot.table(t.name(), readonly=True).getcell("TIME", 4) == 99.0


@pytest.mark.parametrize("text, rows, a", [
    ("DELETE FROM $1 WHERE A = 1", 3, [3, 4, 5]),
    ("DELETE FROM $1 ORDERBY TIME LIMIT 1", 4, [3, 1, 4, 1]),
    ("INSERT INTO $1 (A, TIME) SELECT A + 10, TIME FROM $1 WHERE A > 3", 7, [3, 1, 4, 1, 5, 14, 15]),
])
def test_rows_removed_and_added(t, text, rows, a):
    q(text, t)
    assert t.nrows() == rows and list(t.getcol("A")) == a
    assert ot.table(t.name(), readonly=True).nrows() == rows


def test_a_filter_naming_no_column_changes_nothing(t):
    with pytest.raises(RuntimeError, match="attribute `TYPO` of table does not exist"):
        q("DELETE FROM $1 WHERE TYPO = 1", t)
    assert t.nrows() == 5


def test_create_and_droptable(t, tmp_path):
    path = str(tmp_path / "made.tab")
    c = ot.taql(f"CREATE TABLE {path} [a i4] LIMIT 3")
    assert c.name() == path and c.iswritable() and c.nrows() == 3 and list(c.getcol("a")) == [0, 0, 0]
    c.putcell("a", 0, 5)  # buffered: flushed before the directory goes
    ot.taql(f"DROPTABLE {path}")
    assert not os.path.exists(path)
    # The handle's write state went with the directory: it cannot write the
    # dropped table back.
    with pytest.raises(RuntimeError):
        c.putcell("a", 1, 6)
        c.flush()
    assert not os.path.exists(path)
