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


NUMERIC_COLUMNS = {
    "B": {"valueType": "boolean"}, "UC": {"valueType": "uchar"}, "SH": {"valueType": "short"},
    "U": {"valueType": "uint"}, "I": {"valueType": "int"}, "L": {"valueType": "int64"},
    "F": {"valueType": "float"}, "D": {"valueType": "double"}, "C": {"valueType": "complex"},
    "IA": {"valueType": "int", "ndim": 1, "shape": [2]}, "FV": {"valueType": "float", "ndim": 1},
}


@pytest.fixture
def numeric(path):
    t = table(path, NUMERIC_COLUMNS, nrow=2)
    t.flush()
    return t


U64_MAX = np.iinfo(np.uint64).max

# Values a column cannot hold as they are, by each way of putting them.
INEXACT_PUTS = [
    ("D", lambda t: t.putcol("D", np.array([1 + 2j, 3])), TypeError, r"complex values cannot be stored in column D"),
    ("D", lambda t: t.putcol("D", np.array([1, 2], dtype=np.complex64)), TypeError, "complex values"),
    ("D", lambda t: t.putcol("D", [1.0, 2 + 0j]), TypeError, "dcomplex cannot be stored in column D"),
    ("I", lambda t: t.putcol("I", [1, 2**40]), OverflowError, r"value 1099511627776 is out of range for column I \(valueType int\)"),
    ("I", lambda t: t.putcol("I", np.array([1, 2**40])), OverflowError, "value 1099511627776 is out of range"),
    ("I", lambda t: t.putcol("I", np.array([U64_MAX, 1], dtype=np.uint64)), OverflowError, f"value {U64_MAX} is out of range"),
    ("I", lambda t: t.putcol("I", np.array([1.0, np.nan])), ValueError, r"value nan cannot be stored in column I \(valueType int\)"),
    ("I", lambda t: t.putcolnp("I", np.array([-np.inf, 1.0], dtype=np.float32)), ValueError, "value -inf cannot be stored"),
    ("I", lambda t: t.putcol("I", np.array([3e9, 1.0])), OverflowError, "out of range"),
    ("I", lambda t: t.putvarcol("I", {"r1": 2**31}), OverflowError, "out of range"),
    ("L", lambda t: t.putcol("L", np.array([U64_MAX, 0], dtype=np.uint64)), OverflowError, "out of range for column L"),
    ("L", lambda t: t.putcol("L", np.array([2.0**63, 0])), OverflowError, "out of range for column L"),
    ("U", lambda t: t.putcol("U", np.array([-1, 1])), OverflowError, "value -1 is out of range for column U"),
    ("UC", lambda t: t.putcol("UC", [256, 1]), OverflowError, "value 256 is out of range"),
    ("SH", lambda t: t.putcol("SH", np.array([40000, 1], dtype=np.int32)), OverflowError, "value 40000"),
    ("F", lambda t: t.putcol("F", np.array([1e300, 1.0])), OverflowError, "out of range for column F"),
    pytest.param("D", lambda t: t.putcol("D", np.array([np.finfo(np.longdouble).max, 1], dtype=np.longdouble)),
                 OverflowError, "out of range for column D",
                 marks=pytest.mark.skipif(np.finfo(np.longdouble).max <= np.finfo(np.float64).max,
                                          reason="longdouble is no wider than float64 here")),
    ("F", lambda t: t.putcol("F", [1.0, -1e300]), OverflowError, "out of range for column F"),
    ("C", lambda t: t.putcol("C", np.array([1e300j, 0])), OverflowError, "out of range for column C"),
    ("B", lambda t: t.putcol("B", np.array([2, 0])), OverflowError, "value 2 is out of range for column B"),
    ("B", lambda t: t.putcol("B", np.array([0.5, 1.0])), TypeError, "float values cannot be stored in column B"),
    ("B", lambda t: t.putcol("B", np.array([2, True], dtype=object)), OverflowError, "value 2 is out of range for column B"),
    ("F", lambda t: t.putcol("F", np.array([1e300, 1.0], dtype=object)), OverflowError, "out of range for column F"),
    ("IA", lambda t: t.putcol("IA", np.array([[1, 2], [3, 2**40]])), OverflowError, "out of range for column IA"),
    ("IA", lambda t: t.putvarcol("IA", {"r1": [2**40, 1]}), OverflowError, "out of range for column IA"),
    ("IA", lambda t: t.putcol("IA", [[1.5, np.nan], [1.0, 2.0]]), ValueError, "value nan"),
    ("IA", lambda t: t.putcolslice("IA", np.array([[np.nan], [1.0]]), [1], [1]), ValueError, "value nan"),
    ("IA", lambda t: t.putcol("IA", {"r1": np.array([1j, 2])}), TypeError, "complex values"),
    ("FV", lambda t: t.putvarcol("FV", {"r1": [1.0], "r2": np.array([1e39])}), OverflowError, "out of range for column FV"),
]


@pytest.mark.parametrize("column, call, exc, message", INEXACT_PUTS)
def test_values_that_would_change_are_refused(numeric, column, call, exc, message):
    before = numeric.getcol(column)
    with pytest.raises(exc, match=message):
        call(numeric)
    assert np.array_equal(numeric.getcol(column), before)


# Values that fit are stored: exactly, or rounded as a real, or with the
# fraction dropped as NumPy drops it.
@pytest.mark.parametrize("column, value, expected", [
    ("I", np.array([7, -2**31], dtype=np.int64), [7, -2**31]),
    ("I", np.array([1, U64_MAX // 2**33], dtype=np.uint64), [1, U64_MAX // 2**33]),
    ("I", np.array([1.9, -2.9]), [1, -2]),
    ("I", np.array([True, False]), [1, 0]),
    ("I", np.array([-3, 4], dtype=np.int8), [-3, 4]),
    ("U", [0, 2**32 - 1], [0, 2**32 - 1]),
    ("L", np.array([2**62, -2**63], dtype=np.int64), [2**62, -2**63]),
    ("B", np.array([1, 0], dtype=np.uint8), [True, False]),
    ("F", np.array([0.1, 3.4e38]), np.array([0.1, 3.4e38], dtype=np.float32).tolist()),
    ("F", np.array([1.5, 2.5], dtype=np.float16), [1.5, 2.5]),
    ("D", np.array([2**53 + 1, 1]), [float(2**53), 1.0]),
    ("D", np.array([1.25, np.nan], dtype=np.longdouble), [1.25, np.nan]),
    ("C", np.array([1.5 + 2j, np.inf]), [1.5 + 2j, complex(np.inf, 0)]),
])
def test_values_that_fit_are_stored(numeric, column, value, expected):
    numeric.putcol(column, value)
    numeric.flush()
    got = table(numeric.name(), readonly=True).getcol(column).tolist()
    assert np.array_equal(np.array(got), np.array(expected), equal_nan=True)
