"""TaQL statements act on exactly what their text names: unquoted paths run
to the next white space, nothing after a statement is ignored, BETWEEN is
the SQL operator, and a long statement stops at Ctrl-C without writing."""
import os
import shutil
import signal
import time

import numpy as np
import pytest

import orvala.tables as ot
from tablehelp import array, scalar

# Words of the language that a path may hold as one of its directories.
KEYWORDS = ["from", "select", "set", "values", "table", "shape", "as", "and", "or", "not", "where",
            "limit", "offset", "orderby", "groupby", "having", "into", "update", "delete", "insert",
            "create", "droptable", "count", "calc", "between", "in", "like", "giving"]


def listing(root):
    """Every file under root with its size and modification time."""
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            st = os.stat(p)
            out[os.path.relpath(p, root)] = (st.st_size, st.st_mtime_ns)
    return out


def make_table(path, values=(3, 1, 4, 1, 5)):
    t = ot.table(str(path), {"A": scalar("int"), "S": scalar("string")}, nrow=len(values))
    t.putcol("A", np.array(values, dtype=np.int32))
    t.putcol("S", [f"s{v}" for v in values])
    t.flush()
    return t


@pytest.fixture
def t(tmp_path):
    return make_table(tmp_path / "t.tab")


def q(text, *tables):
    return ot.taql(text, tables=list(tables))


# ---- unquoted paths ----

@pytest.mark.parametrize("word", KEYWORDS + [w.upper() for w in ("where", "values", "from")])
def test_droptable_path_holding_a_keyword_drops_that_path_only(tmp_path, word):
    main = tmp_path / "main.tab"
    make_table(main)
    sub = main / word / "sub.tab"
    make_table(sub)
    before = listing(tmp_path)
    q(f"DROPTABLE {tmp_path}/main.tab/{word}/sub.tab")
    after = listing(tmp_path)
    assert not sub.exists()
    assert after == {k: v for k, v in before.items() if not k.startswith(f"main.tab/{word}/sub.tab/")}


@pytest.mark.parametrize("word", KEYWORDS)
def test_create_select_into_and_from_take_the_whole_path(tmp_path, t, word):
    target = tmp_path / "proj" / word / "new.tab"
    r = q(f"CREATE TABLE {target} [a i4] LIMIT 2")
    assert r.name() == str(target) and (target / "table.dat").exists()
    assert not (tmp_path / "proj" / "table.dat").exists()
    into = tmp_path / "out" / word / "x.tab"
    q(f"SELECT A INTO {into} FROM $1 WHERE A > 1", t)
    assert not (tmp_path / "out" / "table.dat").exists()
    assert list(q(f"SELECT A FROM {into} WHERE A > 3").getcol("A")) == [4, 5]
    assert list(q(f"COUNT FROM {into};").getcol("count")) == [3]


def test_path_glued_to_a_quoted_string_is_refused(tmp_path, t):
    before = listing(tmp_path)
    with pytest.raises(RuntimeError, match="quote the whole path"):
        q(f"DROPTABLE {tmp_path}/t'.tab'")
    assert listing(tmp_path) == before


# ---- nothing after a statement is ignored ----

# Each statement complete, then a trailing token that the old parser
# dropped: the statement must fail naming it, and leave every file as it was.
TRAILING = [
    ("SELECT * FROM $1 WHERE A > 1 garbage", "query", "garbage"),
    ("COUNT FROM $1 WHERE A > 1 extra", "COUNT", "extra"),
    ("COUNT FROM $1 x", "COUNT", "x"),
    ("CALC 1 + 2 FROM $1 more", "CALC", "more"),
    ("UPDATE $1 SET A = 0, S = 'x' y", "UPDATE", "y"),
    ("UPDATE $1 SET A = 0 WHERE A > 1 junk", "UPDATE", "junk"),
    ("DELETE FROM $1 WHERE A = 1 2", "DELETE", "2"),
    ("DELETE FROM $1 WHERE A > 1 LIMIT 1 x y", "DELETE", "x y"),
    ("INSERT INTO $1 SELECT * FROM $1 junk", "INSERT", "junk"),
    ("ALTER TABLE $1 ADD Z i4 junk", "ALTER TABLE", "junk"),
    ("ALTER TABLE $1 SET k = 1 ;;", "ALTER TABLE", ";"),
    ("DELETE FROM $1 WHERE A = 1; DELETE FROM $1", "DELETE", "DELETE FROM $1"),
    ("DELETE FROM $1 WHERE TIME > 4778968950s", None, "4778968950s"),
    ("DELETE FROM $1 WHERE A = \"x\"", None, '"'),
]


@pytest.mark.parametrize("text, word, rest", TRAILING)
def test_trailing_tokens_fail_and_write_nothing(tmp_path, t, text, word, rest):
    before = listing(tmp_path)
    with pytest.raises(RuntimeError) as e:
        q(text, t)
    msg = str(e.value)
    assert "TaQL parse error" in msg
    if word:
        assert f"trailing tokens after {word}:" in msg
    if rest:
        assert f"`{rest}`" in msg
    for internal in ("Some(", "Ident(", "Op(", "Int(", "Str("):
        assert internal not in msg
    assert listing(tmp_path) == before
    assert list(t.getcol("A")) == [3, 1, 4, 1, 5]


@pytest.mark.parametrize("stmt", [
    "CREATE TABLE {d}/c.tab [a i4] x", "SELECT A INTO {d}/i.tab FROM $1 x", "DROPTABLE {d}/t.tab x",
    "DROPTABLE {d}/t.tab, {d}/t.tab x",
])
def test_trailing_tokens_after_creating_statements(tmp_path, t, stmt):
    before = listing(tmp_path)
    with pytest.raises(RuntimeError, match="trailing tokens after .*: `x`"):
        q(stmt.format(d=tmp_path), t)
    assert listing(tmp_path) == before


def test_one_final_semicolon_everywhere(tmp_path, t):
    assert list(q("COUNT FROM $1;", t).getcol("count")) == [5]
    assert list(q("CALC 1+2 FROM $1 ;", t).getcol("col0")) == [3]
    q("UPDATE $1 SET A = A + 10 WHERE A = 1;", t)
    q("DELETE FROM $1 WHERE A = 3;", t)
    q("INSERT INTO $1 SELECT * FROM $1 WHERE A = 4;", t)
    q("ALTER TABLE $1 ADD Z i4;", t)
    assert list(t.getcol("A")) == [11, 4, 11, 5, 4]
    q(f"CREATE TABLE {tmp_path}/c.tab [a i4];")
    q(f"DROPTABLE {tmp_path}/c.tab;")
    assert not (tmp_path / "c.tab").exists()
    assert q("SHOW TABLE $1 whatever follows", t).nrows() == 3


# ---- BETWEEN ----

def test_delete_between_on_the_measurement_set(tmp_path, data_dir):
    ms = tmp_path / "ms"
    shutil.copytree(data_dir / "lwa-downselected.ms", ms)
    a1 = ot.table(str(ms)).getcol("ANTENNA1")
    keep = (a1 < 1) | (a1 > 2)
    assert 0 < (~keep).sum() < len(a1)
    t = ot.table(str(ms), readonly=False)
    q("DELETE FROM $1 WHERE ANTENNA1 BETWEEN 1 AND 2", t)
    np.testing.assert_array_equal(ot.table(str(ms)).getcol("ANTENNA1"), a1[keep])


@pytest.mark.parametrize("cond, want", [
    ("A BETWEEN 1 AND 4", lambda a: (a >= 1) & (a <= 4)),
    ("A NOT BETWEEN 1 AND 4", lambda a: (a < 1) | (a > 4)),
    ("A BETWEEN 4 AND 1", lambda a: a < -100),
    ("A BETWEEN 1.5 AND 4.0 AND A != 4", lambda a: (a >= 1.5) & (a <= 4) & (a != 4)),
    ("A BETWEEN A - 1 AND 3 OR A = 5", lambda a: (a <= 3) | (a == 5)),
    ("NOT A BETWEEN 0 AND 0", lambda a: a != 0),
    ("ROWID BETWEEN 1 AND 2", lambda a: np.isin(np.arange(len(a)), [1, 2])),
    ("S BETWEEN 's1' AND 's3'", lambda a: (a >= 1) & (a <= 3)),
])
def test_between_selects_both_ends_included(t, cond, want):
    a = t.getcol("A")
    got = q(f"SELECT ROWID() AS r FROM $1 WHERE {cond}", t).getcol("r")
    np.testing.assert_array_equal(got, np.nonzero(want(a))[0])
    # The same in a projection (the evaluator, not the row filter).
    flags = q(f"SELECT {cond} AS f FROM $1", t).getcol("f")
    np.testing.assert_array_equal(np.asarray(flags, dtype=bool), want(a))


# ---- CREATE TABLE over an existing table ----

def test_create_table_over_existing_table_keeps_no_old_cells(tmp_path):
    path = tmp_path / "x.tab"
    old = ot.table(str(path), {"a": scalar("int"), "b": scalar("double"), "v": array("int", [2])}, nrow=3)
    old.putcol("a", np.array([5, 6, 7], dtype=np.int32))
    old.putcol("b", np.array([1.5, 2.5, 3.5]))
    old.putcol("v", np.arange(6, dtype=np.int32).reshape(3, 2))
    old.flush()
    del old
    q(f"CREATE TABLE {path} [a i4, v i4 NDIM=1 SHAPE=[2], c string] LIMIT 5")
    new = ot.table(str(path))
    assert new.colnames() == ["a", "v", "c"]
    assert list(new.getcol("a")) == [0] * 5
    np.testing.assert_array_equal(new.getcol("v"), np.zeros((5, 2), dtype=np.int32))
    assert new.getcol("c") == [""] * 5


# ---- messages ----

def test_show_gives_array_shapes(data_dir):
    s = q("SHOW TABLE $1", ot.table(str(data_dir / "lwa-downselected.ms")))
    shapes = dict(zip(s.getcol("name"), s.getcol("shape")))
    ndims = dict(zip(s.getcol("name"), s.getcol("ndim")))
    assert shapes["TIME"] == "scalar"
    for name in ("DATA", "FLAG"):
        assert shapes[name] != "scalar" and ndims[name] == 2
    assert shapes["UVW"] in ("[3]", "ndim 1")


@pytest.mark.parametrize("text, message", [
    ("UPDATE $1 SET A = 'text'", "cannot store string in column A of type int"),
    ("UPDATE $1 SET A = 3000000000", "cannot store 3000000000 in column A of type int"),
    ("ALTER TABLE $1 RENAME A TO S", "column S already exists"),
    ("SELECT A, S AS A FROM $1", "column A already exists"),
    ("SELECT A, growid FROM $1 GROUPBY A", "growid is only available as growid()"),
    ("SELECT * FROM $1 WHERE A = \"x\"", "unexpected token in expression: `\"`"),
    ("UPDATE $1 SET A = 1 WHERE A IN 3", "IN expects a set, found `3`"),
    ("COUNT FROM $1 GIVING", "trailing tokens after COUNT: `GIVING`"),
])
def test_messages(t, text, message):
    with pytest.raises(RuntimeError) as e:
        q(text, t)
    assert message in str(e.value)


def test_droptable_of_a_non_table(tmp_path):
    (tmp_path / "plain").mkdir()
    (tmp_path / "plain" / "notes.txt").write_text("keep")
    (tmp_path / "file").write_text("keep")
    for name in ("plain", "file"):
        with pytest.raises(RuntimeError, match=f"DROPTABLE {tmp_path}/{name}: not a table"):
            q(f"DROPTABLE {tmp_path}/{name}")
    assert (tmp_path / "plain" / "notes.txt").read_text() == "keep"


def test_long_names_are_cut_in_messages(t):
    big = "N" * 10**6
    for text in (f"SELECT {big} FROM $1", f"SELECT * FROM $1 WHERE A IN {big}", f"COUNT FROM $1 {big}",
                 f"SELECT * FROM /no/{big}"):
        with pytest.raises(RuntimeError) as e:
            q(text, t)
        assert len(str(e.value)) < 600 and "..." in str(e.value)


def test_huge_fixed_shape(tmp_path):
    # 2^62 elements per cell: no table with a row can hold it, but an empty
    # one can be described.
    huge = "SHAPE=[1073741824, 1073741824, 4]"
    empty = q(f"CREATE TABLE {tmp_path}/e.tab [a i4 NDIM=3 {huge}] LIMIT 0")
    assert empty.nrows() == 0 and empty.colnames() == ["a"]
    with pytest.raises(RuntimeError) as e:
        q(f"CREATE TABLE {tmp_path}/f.tab [a i4 NDIM=3 {huge}] LIMIT 1")
    assert "TaQL error" in str(e.value) and "no default value" not in str(e.value)
    assert not (tmp_path / "f.tab").exists()


# ---- Ctrl-C ----

def interrupted_after(delay, fn):
    """Runs fn with SIGINT delivered after `delay` seconds, as Ctrl-C is (a
    real signal: the statement holds the interpreter lock, so no Python
    thread could run meanwhile); returns the seconds from the signal to the
    KeyboardInterrupt."""
    returned = []
    old = signal.signal(signal.SIGALRM, signal.default_int_handler)
    start = time.monotonic()
    signal.setitimer(signal.ITIMER_REAL, delay)
    try:
        with pytest.raises(KeyboardInterrupt):
            fn()
            # Not interrupted within the statement: the signal is awaited
            # here, so that it cannot land elsewhere.
            returned.append(True)
            time.sleep(delay + 5)
        late = time.monotonic() - start - delay
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert not returned, "the statement finished before the interrupt"
    return late


def test_interrupt_stops_a_long_regex_calc(t):
    # One search of a long text against a pattern of many states: seconds
    # of work in a single cell.
    text = "a" * 1_000_000
    pattern = "(a|b)?" * 150 + "c"
    late = interrupted_after(0.5, lambda: q(f"CALC '{text}' ~ '{pattern}' FROM $1", t))
    assert late < 1.0


def test_interrupt_stops_an_update_and_writes_nothing(tmp_path):
    n = 200_000
    t = ot.table(str(tmp_path / "big.tab"), {"A": scalar("int"), "S": scalar("string")}, nrow=n)
    t.putcol("A", np.arange(n, dtype=np.int32))
    t.putcol("S", ["x" * 64] * n)
    t.flush()
    before = listing(tmp_path)
    pattern = "(x|y)?" * 100 + "z"
    late = interrupted_after(0.5, lambda: q(f"UPDATE $1 SET A = -1 WHERE S ~ '{pattern}' OR A >= 0", t))
    assert late < 1.0
    assert listing(tmp_path) == before
    np.testing.assert_array_equal(ot.table(str(tmp_path / "big.tab")).getcol("A"), np.arange(n))
