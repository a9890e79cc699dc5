"""The table class: opening, creating, descriptions, keywords, columns, rows and flushing."""
import os
import pathlib

import numpy as np
import pytest

import orvala
from orvala.tables import table
from tablehelp import array, scalar


@pytest.fixture
def path(tmp_path):
    return str(tmp_path / "t.tab")


def make(path, nrow=3, **columns):
    return table(path, columns or {"A": scalar("int"), "B": scalar("double")}, nrow=nrow)


def test_factory_and_class_registration():
    assert orvala.tables.__all__[:2] == ["table", "table"]
    assert table.__module__ == "orvala.tables"
    assert callable(table) and not isinstance(table, type)


def test_create_reopen_and_names(path, tmp_path):
    t = make(path, nrow=3)
    assert isinstance(t, type(t)) and type(t).__name__ == "table"
    assert t.name() == path and t.iswritable() and t.nrows() == 3
    assert t.colnames() == ["A", "B"] == t.colnames2()
    t.putcol("A", np.array([1, 2, 3], dtype=np.int32))
    t.close()
    ro = table(path, readonly=True)
    assert not ro.iswritable()
    assert ro.getcol("A").tolist() == [1, 2, 3]
    os.chdir(tmp_path)
    assert table("t.tab", readonly=True).name() == path
    assert table(pathlib.Path(path), readonly=True).nrows() == 3


def test_readonly_created_table_still_edits_and_flushes(path):
    t = table(path, {"A": scalar("int")}, nrow=3, readonly=True)
    assert not t.iswritable()
    t.putkeyword("k", 5)
    t.flush()
    assert table(path, readonly=True).getkeyword("k") == 5


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda p: table(5), TypeError, "expected a str or os.PathLike"),
        (lambda p: table(p, tabledesc=[1]), TypeError, "tabledesc must be a dict"),
        (lambda p: table(p + "-missing"), RuntimeError, "-missing: no such directory"),
        (lambda p: table(p, {"A": {"valueType": "foo"}}), RuntimeError, "column A: bad valueType foo"),
        (lambda p: make(p).getcoldesc("nope"), KeyError, "no such column: nope"),
        (lambda p: make(p).getcolkeywords("nope"), KeyError, "no such column: nope"),
        (lambda p: (make(p).flush(), table(p, readonly=True).getcolkeywords("nope")), KeyError,
         "no such column: nope"),
        (lambda p: (make(p).flush(), table(p, readonly=True).putkeyword("k", 1)), ValueError,
         "table is not writable"),
        (lambda p: make(p).addcols([1]), TypeError, "addcols"),
        (lambda p: make(p).removecols(["A", "nope"]), KeyError, "no such column: nope"),
        (lambda p: make(p).addrows(-1), ValueError, "negative"),
        (lambda p: make(p).addrows(), TypeError, "n"),
    ],
)
def test_errors(path, call, exc, message):
    with pytest.raises(exc) as info:
        call(path)
    assert message in str(info.value)
    assert not isinstance(info.value, OSError)


def test_descriptions_round_trip(path):
    desc = {
        "S": scalar("double", comment="a scalar"),
        "V": array("float", shape=[4, 3]),
        "W": array("int", ndim=2),
        "R": {"valueType": "record"},
        "_keywords_": {"k": 1},
    }
    t = table(path, desc, nrow=1)
    s = t.getcoldesc("S")
    assert list(s) == ["valueType", "dataManagerType", "dataManagerGroup", "option", "maxlen",
                       "comment", "keywords"]
    assert s["valueType"] == "double" and s["comment"] == "a scalar"
    v = t.getcoldesc("V")
    assert v["ndim"] == 2 and v["shape"] == [4, 3] and v["_c_order"] is True
    assert "shape" not in t.getcoldesc("W")
    assert "ndim" not in t.getcoldesc("R")
    d = t._getdesc()
    assert list(d)[-3:] == ["_keywords_", "_private_keywords_", "_define_hypercolumn_"]
    assert d["_keywords_"] == {"k": 1} and d["_define_hypercolumn_"] == {}
    # The output form builds the same table again.
    again = table(path + "2", {k: d[k] for k in ["S", "V", "W", "R"]}, nrow=1)
    for name in "SVWR":
        assert again.getcoldesc(name) == t.getcoldesc(name)


def test_keywords(path, tmp_path):
    t = make(path)
    t.putkeyword("i", 3)
    t.putkeyword("big", 2**40)
    t.putkeywords({"s": "text", "l": [1.5, 2], "nested": {"x": True, "arr": np.arange(6.0).reshape(2, 3)}})
    t.putcolkeyword("A", "unit", "Jy")
    t.putkeyword("sub", "Table: " + path + "/SUB")
    t.flush()
    ro = table(path, readonly=True)
    kw = ro.getkeywords()
    assert kw["i"] == 3 and kw["big"] == 2**40 and kw["s"] == "text"
    assert kw["l"] == {"shape": [2], "array": [1.5, 2.0]}
    assert kw["nested"]["x"] is True
    assert kw["nested"]["arr"] == {"shape": [2, 3], "array": [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]}
    assert kw["sub"] == "Table: " + path + "/SUB"
    assert ro.getsubtables() == [os.path.realpath(path) + "/SUB"]
    assert ro.getcolkeywords("A") == {"unit": "Jy"}
    assert ro.getkeyword("missing") is None
    w = table(path)
    w.removekeyword("i")
    w.removecolkeyword("A", "unit")
    w.flush()
    assert "i" not in table(path, readonly=True).getkeywords()
    assert table(path, readonly=True).getcolkeywords("A") == {}


@pytest.mark.parametrize(
    "value, message",
    [([1, "a"], "cannot convert mixed list to a keyword array"), ({1: 2}, "keyword names must be strings")],
)
def test_keyword_conversion_errors(path, value, message):
    with pytest.raises(TypeError, match=message):
        make(path).putkeyword("k", value)


def test_integer_beyond_64_bits_is_refused(path):
    with pytest.raises(OverflowError):
        make(path).putkeyword("k", 2**70)


def test_columns_and_rows(path):
    t = make(path, nrow=2)
    t.putcol("A", [5, 6])
    t.addcols({"C": scalar("string"), "D": array("double", shape=[2])})
    assert t.colnames() == ["A", "B", "C", "D"]
    assert t.getcol("C") == ["", ""]
    assert t.getcol("D").tolist() == [[0.0, 0.0], [0.0, 0.0]]
    with pytest.raises(ValueError, match="already exists"):
        t.addcols({"E": scalar("int"), "A": scalar("int")})
    assert t.colnames() == ["A", "B", "C", "D"]
    t.addrows(2)
    assert t.nrows() == 4
    assert t.getcol("A").tolist() == [5, 6, 0, 0]
    t.removecols(["B", "C", "B"])
    t.removecol("D")
    assert t.colnames() == ["A"]
    t.flush()
    ro = table(path, readonly=True)
    assert ro.colnames() == ["A"] and ro.getcol("A").tolist() == [5, 6, 0, 0]
    t.removecol("A")
    assert t.nrows() == 0


def test_writable_handles_share_edits_and_readonly_open_flushes(path):
    make(path, nrow=2).flush()
    first, second = table(path), table(path)
    first.putcell("A", 1, 42)
    assert second.getcell("A", 1) == 42
    del first, second
    assert table(path, readonly=True).getcell("A", 1) == 42


def test_superseded_state_never_flushes_over_a_new_table(path):
    old = make(path, nrow=2)
    old.putcell("A", 0, 7)
    new = table(path, {"X": scalar("string")}, nrow=1)
    with pytest.raises(RuntimeError, match="created again"):
        old.flush()
    assert table(path, readonly=True).colnames() == ["X"]
    new.close()


def test_with_block_flushes_and_keeps_exceptions(path):
    with make(path, nrow=1) as t:
        t.putcell("A", 0, 9)
    assert table(path, readonly=True).getcell("A", 0) == 9
    with pytest.raises(ZeroDivisionError):
        with table(path) as t:
            t.putcell("A", 0, 10)
            1 / 0
    assert table(path, readonly=True).getcell("A", 0) == 10


def test_advisory_methods(path):
    t = make(path)
    assert t.lock() is None and t.lock(True, False, 3) is None and t.unlock() is None
    assert t.setmaxcachesize("A", 100) is None
    assert t.store_col_len(0) == 3 and t.store_col_len(9) == 0
    with pytest.raises(TypeError):
        t.lock(write=1.5)
    t.close()
    t.close()


def test_subtable_handle_names(tmp_path):
    main = str(tmp_path / "x.ms")
    table(main, {"A": scalar("int")}, nrow=1).flush()
    sub = table(main + "/SUB", {"B": scalar("int")}, nrow=2)
    sub.flush()
    handle = table(main + "::SUB")
    assert handle.name() == main + "::SUB" and handle.nrows() == 2
    handle.putkeyword("self", "Table: " + main + "/SUB/INNER")
    handle.flush()
    assert handle.getkeywords()["self"] == "Table: " + main + "/SUB/INNER"


def test_failed_flush_keeps_edits_and_leaves_the_table_openable(tmp_path):
    path = str(tmp_path / "t")
    t = table(path, {"S": scalar("string", "IncrementalStMan")}, nrow=2)
    big = "x" * 40000  # more than an IncrementalStMan bucket holds
    t.putcell("S", 0, big)
    with pytest.raises(RuntimeError, match=r"cannot flush .*/t: encode \.S: row 0: .*discardedits"):
        t.flush()
    assert t.getcell("S", 0) == big  # still buffered
    # A read-only open after the failure opens the stored table, as often as asked.
    assert table(path, readonly=True).getcell("S", 0) == ""
    assert table(path, readonly=True).nrows() == 2
    # A new edit: the next read-only open flushes again and reports the failure once.
    t.putcell("S", 1, "y")
    with pytest.raises(RuntimeError, match="cannot flush"):
        table(path, readonly=True)
    assert table(path, readonly=True).getcell("S", 1) == ""
    # Dropping the edits, through any handle of the directory.
    table(path, readonly=True).discardedits()
    assert t.getcell("S", 0) == "" and t.getcell("S", 1) == ""
    t.putcell("S", 1, "z")
    t.flush()
    assert table(path, readonly=True).getcol("S") == ["", "z"]


@pytest.mark.parametrize("manager", ["StandardStMan", "IncrementalStMan", "TiledColumnStMan", "TiledShapeStMan"])
def test_rows_added_without_their_array_cells_flush(tmp_path, manager):
    # A column of a fixed shape (tiled columns need one) and, where the
    # manager allows it, one without: new rows read as zeros, resp. as
    # cells without elements, before and after the flush.
    desc = {"F": array("float", [2, 3], manager, group="F")}
    if manager != "TiledColumnStMan":
        desc["V"] = array("int", None, manager, group="V", ndim=2)
    path = str(tmp_path / manager)
    t = table(path, desc, nrow=2)
    t.putcell("F", 0, np.ones((2, 3), np.float32))
    if "V" in desc:
        t.putcell("V", 0, np.arange(6, dtype=np.int32).reshape(3, 2))
        t.putcell("V", 1, np.arange(4, dtype=np.int32).reshape(1, 4))
    t.addrows(3)
    for handle in (t, None):
        if handle is None:
            t.flush()
            handle = table(path, readonly=True)
        assert handle.nrows() == 5
        assert np.array_equal(handle.getcell("F", 0), np.ones((2, 3)))
        assert np.array_equal(handle.getcol("F", 2, 3), np.zeros((3, 2, 3), np.float32))
        if "V" in desc:
            assert handle.getcell("V", 1).shape == (1, 4)
            assert [handle.getcell("V", r).shape for r in range(2, 5)] == [(0, 0)] * 3

# Column descriptions no table can take, refused before anything is made
# (not at the first flush, and never with an internal error).
BAD_COLUMNS = [
    ({"": scalar("int")}, "column names must not be empty"),
    ({"a\x00b": scalar("int")}, r'column name "a\\0b" holds a NUL character'),
    ({"X": array("double", shape=[3], ndim=2)}, r"column X: ndim 2 does not match the shape \[3\]"),
    ({"X": array("double", shape=[4, 3], ndim=1)}, r"column X: ndim 1 does not match the shape \[4, 3\]"),
    ({"X": scalar("double", "MyStMan")}, 'column X: data manager type "MyStMan" cannot be written'),
    ({"X": scalar("double", "TiledColumnStMan")}, "column X: TiledColumnStMan stores array columns"),
    ({"X": array("string", shape=[2], manager="TiledShapeStMan")}, "column X: TiledShapeStMan stores array columns"),
]


@pytest.mark.parametrize("columns, message", BAD_COLUMNS)
def test_unusable_columns_are_refused(path, columns, message):
    with pytest.raises(ValueError, match=message):
        table(path, {"A": scalar("int"), **columns}, nrow=2)
    assert not os.path.exists(path)
    t = make(path, nrow=2)
    with pytest.raises(ValueError, match=message):
        t.addcols({"Z": scalar("int"), **columns})
    assert t.colnames() == ["A", "B"]
    t.flush()
    assert table(path, readonly=True).colnames() == ["A", "B"]


def test_negative_row_count_is_refused(path):
    with pytest.raises(ValueError, match=r"nrow must not be negative \(got -5\)"):
        table(path, {"A": scalar("int")}, nrow=-5)
    assert not os.path.exists(path)


def keyword_values(path):
    """Keywords of each kind, as a description or putkeyword takes them."""
    return {
        "b": True, "i": 7, "big": 2**40, "f": 2.0, "c": 1 - 2j, "s": "text",
        "ints": np.array([1, 2, 3], dtype=np.int32), "floats": [1.0, 2.0], "bools": [True, False],
        "c_arr": np.array([[1j, 2], [3, 4 - 1j]], dtype=np.complex64), "grid": np.arange(6.0).reshape(2, 3),
        "strs1": ["a", "b"], "strs2": {"shape": [2, 3], "array": list("abcdef")},
        "nested": {"x": 2.0, "y": {"z": ["p", "q"]}},
        "sub": "Table: " + path + "/SUB",
    }


def test_description_keywords_keep_their_types_and_shapes(path):
    values = keyword_values(path)
    column_values = {k: v for k, v in values.items() if k != "sub"}
    made = table(path, {"A": scalar("int", keywords=column_values), "_keywords_": values}, nrow=1)
    made.addcols({"B": array("double", shape=[2], keywords=column_values)})
    made.flush()
    # The same keywords put one by one: what the description must equal.
    put = table(path + "2", {"A": scalar("int"), "B": array("double", shape=[2])}, nrow=1)
    put.putkeywords(values)
    for column in "AB":
        put.putcolkeywords(column, column_values)
    put.flush()
    for readonly in (True, False):
        got = table(path, readonly=readonly)
        kw = got.getkeywords()
        assert kw == {**table(path + "2", readonly=True).getkeywords(), "sub": "Table: " + path + "/SUB"}
        assert type(kw["f"]) is float and kw["f"] == 2.0
        assert kw["c"] == (1.0, -2.0)
        assert kw["strs1"] == {"shape": [2], "array": ["a", "b"]}
        assert kw["strs2"] == {"shape": [2, 3], "array": list("abcdef")}
        assert kw["grid"] == {"shape": [2, 3], "array": [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]}
        assert kw["nested"] == {"x": 2.0, "y": {"z": {"shape": [2], "array": ["p", "q"]}}}
        assert got.getsubtables() == [os.path.realpath(path) + "/SUB"]
        for column in "AB":
            assert got.getcolkeywords(column) == table(path + "2", readonly=True).getcolkeywords(column)
            assert type(got.getcolkeywords(column)["f"]) is float


def _mapped(path):
    """Lines of this process's memory map that name a file of the table."""
    with open("/proc/self/maps") as f:
        return [line for line in f if path + "/" in line]


def test_last_handle_of_a_clean_table_unmaps_it_and_edits_outlive_their_handles(path):
    # 10^5 rows make a bucket file that is mapped (not an empty file).
    t = table(path, {"D": scalar("double")}, nrow=100_000)
    t.putcol("D", np.arange(100_000, dtype=np.float64))
    t.flush()
    other = table(path)  # shares t's state
    del t
    assert _mapped(path)  # one handle still holds it
    other.putcell("D", 3, -1.0)
    del other  # edits stay buffered without a handle
    t = table(path)
    assert t.getcell("D", 3) == -1.0
    t.flush()
    del t
    assert not _mapped(path)
    assert table(path, readonly=True).getcell("D", 3) == -1.0
    again = table(path)
    assert again.getcol("D")[:5].tolist() == [0.0, 1.0, 2.0, -1.0, 4.0]


@pytest.mark.parametrize("manager", ["StandardStMan", "TiledShapeStMan", "TiledColumnStMan"])
def test_large_array_column_reads_back_exactly(tmp_path, manager):
    # 40 MB of Complex64 cells: reads this large copy past the cache, at
    # odd cell sizes (shape [3, 5]: 120-byte cells) and from a row inside
    # the column as well as whole.
    n = 350_000
    values = (np.arange(n * 15, dtype=np.float32) + 1j * np.arange(n * 15, dtype=np.float32)[::-1]).astype(
        np.complex64).reshape(n, 3, 5)
    path = str(tmp_path / manager)
    t = table(path, {"C": array("complex", [3, 5], manager)}, nrow=n)
    t.putcol("C", values)
    t.flush()
    r = table(path, readonly=True)
    assert np.array_equal(r.getcol("C"), values)
    assert np.array_equal(r.getcol("C", 1, n - 2), values[1:n - 1])
