"""Python values into cells and keywords: nesting, byte order, exactness."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from orvala.tables import table

# Dicts, lists and tuples a written value may nest (one more is refused).
MAX_NESTING = 198


@pytest.fixture
def path(tmp_path):
    return str(tmp_path / "t.tab")


def run_isolated(code):
    """Runs `code` in a fresh interpreter, so that a crash fails one test only."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=120)


@pytest.mark.parametrize("call", [
    't.putkeyword("K", selfref)',
    't.putkeyword("K", deep)',
    't.putcolkeyword("A", "K", selfref)',
    't.putcell("A", 0, deep)',
    't.putcell("R", 0, selfref)',
    't.putcol("A", [deep])',
    't.putcol("D", [deep])',
    't.addcols({"B": {"valueType": "int", "keywords": {"k": deep}}})',
    'table(path + "2", {"B": {"valueType": "int"}, "_keywords_": {"k": selfref}})',
    'table(path + "2", {"B": {"valueType": "int", "keywords": {"k": deep}}})',
])
def test_values_nested_without_end_are_refused(tmp_path, call):
    result = run_isolated(f"""
        from orvala.tables import table
        path = {str(tmp_path / "t.tab")!r}
        t = table(path, {{"A": {{"valueType": "double", "ndim": 1}}, "D": {{"valueType": "double"}},
                          "R": {{"valueType": "record"}}}}, nrow=1)
        selfref = {{}}
        selfref["x"] = selfref
        deep = [1.0]
        for _ in range(100000):
            deep = [deep]
        try:
            {call}
        except ValueError as e:
            print("ValueError:", e)
    """)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.startswith("ValueError:"), result.stdout


def nested(levels, leaf):
    value = leaf
    for _ in range(levels):
        value = {"x": value}
    return value


def test_values_nested_to_the_limit_are_written_and_read_back(path):
    deepest = nested(MAX_NESTING, np.arange(3.0))  # the array sits in the innermost record
    t = table(path, {"R": {"valueType": "record"}, "A": {"valueType": "int"}}, nrow=1)
    t.putkeyword("K", deepest)
    t.putcolkeyword("A", "K", deepest)
    t.putcell("R", 0, deepest)
    for refused in (lambda: t.putkeyword("L", {"y": deepest}), lambda: t.putcell("R", 0, [deepest])):
        with pytest.raises(ValueError, match="value nested too deeply"):
            refused()
    t.close()
    r = table(path, readonly=True)
    expected = nested(MAX_NESTING, {"shape": [3], "array": [0.0, 1.0, 2.0]})
    assert r.getkeyword("K") == expected
    assert r.getcolkeywords("A")["K"] == expected
    cell = r.getcell("R", 0)
    for _ in range(MAX_NESTING):
        cell = cell["x"]
    assert cell == {"shape": [3], "array": [0.0, 1.0, 2.0]}


@pytest.mark.parametrize("call", [
    't.putvarcol("I", {"\\ud800": 1})',
    't.putcol("I", {"r\\ud800": 1})',
    't.putcol("S", {"shape": [1, 1], "array": ["\\ud800"]})',
    't.putcell("S", 0, ["a", "\\ud800"])',
    't.putkeyword("\\ud800", 1)',
    't.putkeyword("k", {"x": "\\ud800"})',
    't.putcolkeyword("I", "k", ["\\ud800"])',
    't.getcol("\\ud800")',
    't.addcols({"\\ud800": {"valueType": "int"}})',
])
def test_text_without_utf8_form_is_refused(tmp_path, call):
    # "\ud800", a lone surrogate, is a str with no UTF-8 form.
    result = run_isolated(f"""
        from orvala.tables import table
        t = table({str(tmp_path / "t.tab")!r}, {{"I": {{"valueType": "int"}},
                                                 "S": {{"valueType": "string", "ndim": 1}}}}, nrow=1)
        try:
            {call}
        except ValueError as e:
            print("ValueError")
    """)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "ValueError"


# Each put method with big-endian input: (column, how to put `values`, what
# the column then holds). Values come from NumPy, so the expectation does
# not depend on our own reader.
SWAPPED_PUTS = [
    ("D", lambda t, v: t.putcol("D", v.astype(">f8")), lambda v: v),
    ("D", lambda t, v: t.putcolnp("D", v.astype(">i2")), np.trunc),
    ("D", lambda t, v: [t.putcell("D", i, x) for i, x in enumerate(v.astype(">f8"))], lambda v: v),
    ("C", lambda t, v: t.putcol("C", (v + 1j).astype(">c8")), lambda v: v + 1j),
    ("M", lambda t, v: t.putcol("M", np.stack([v, -v], axis=1).astype(">f8")), lambda v: np.stack([v, -v], axis=1)),
    ("M", lambda t, v: t.putcolslice("M", v.reshape(3, 1).astype(">f4"), [1], [1]),
     lambda v: np.stack([np.zeros(3), v], axis=1)),
    ("V", lambda t, v: [t.putcell("V", i, v[: i + 1].astype(">i8")) for i in range(3)], None),
    ("V", lambda t, v: t.putvarcol("V", {f"r{i}": v[: i + 1].astype(">i8") for i in range(3)}), None),
]


@pytest.mark.parametrize("column, put, expected", SWAPPED_PUTS)
def test_big_endian_values_are_stored_by_value(path, column, put, expected):
    values = np.array([1.5, -2.0, 300.0])
    t = table(path, {"D": {"valueType": "double"}, "C": {"valueType": "dcomplex"},
                     "M": {"valueType": "double", "ndim": 1, "shape": [2]},
                     "V": {"valueType": "int64", "ndim": 1}}, nrow=3)
    if column == "V":
        values = np.array([7, -8, 2**40])
    put(t, values)
    t.flush()
    for handle in (t, table(path, readonly=True)):
        if column == "V":
            assert [handle.getcell("V", i).tolist() for i in range(3)] == [[7], [7, -8], [7, -8, 2**40]]
        else:
            assert np.array_equal(handle.getcol(column), expected(values))


@pytest.mark.parametrize("readonly", [True, False])
def test_big_endian_buffers_are_filled_by_value(path, readonly):
    t = table(path, {"D": {"valueType": "double"}, "M": {"valueType": "int", "ndim": 1, "shape": [2]}}, nrow=3)
    t.putcol("D", np.array([1.5, -2.0, 3e10]))
    t.putcol("M", np.arange(6, dtype=np.int32).reshape(3, 2))
    t.flush()
    r = table(path, readonly=readonly)
    buf = np.full(4, 9.0, dtype=">f8")  # one element more than the column fills
    r.getcolnp("D", buf)
    assert buf.tolist() == [1.5, -2.0, 3e10, 9.0]
    sliced = np.zeros((3, 1), dtype=">i4")
    r.getcolslicenp("M", sliced, [1], [1])
    assert sliced.ravel().tolist() == [1, 3, 5]
