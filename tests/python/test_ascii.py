"""Plain-text import (tablefromascii) and export (table.toascii)."""
import math
import os
import pathlib

import numpy as np
import pytest

import orvala
from orvala.tables import table, tablefromascii
from tablehelp import array, scalar


def write(path, text, mode="w"):
    with open(path, mode) as f:
        f.write(text)
    return str(path)


def same_bits(a, b):
    """Equal arrays, NaN equal to NaN and -0.0 told from 0.0."""
    a, b = np.asarray(a), np.asarray(b)
    assert a.dtype == b.dtype and a.shape == b.shape
    if a.dtype.kind in "fc":
        for part in ((a.real, b.real), (a.imag, b.imag)) if a.dtype.kind == "c" else ((a, b),):
            x, y = part
            assert np.array_equal(np.isnan(x), np.isnan(y))
            keep = ~np.isnan(x)
            assert np.array_equal(x[keep], y[keep]) and np.array_equal(np.signbit(x[keep]), np.signbit(y[keep]))
    else:
        assert a.tolist() == b.tolist()


LIMIT_DOUBLES = np.array([0.0, -0.0, 1.0, -1.5, 1e21, 1.7976931348623157e308, -1.7976931348623157e308,
                          5e-324, 2.2250738585072014e-308, 0.1, 1 / 3, math.pi * 1e-300,
                          math.nan, math.inf, -math.inf])
LIMIT_FLOATS = np.array([0.0, -0.0, 1.0, np.finfo(np.float32).max, -np.finfo(np.float32).max,
                         np.finfo(np.float32).tiny, 1.4e-45, 0.1, 1 / 3, 16777217.0, math.nan, math.inf,
                         -math.inf, 3e-39, -2.5], dtype=np.float32)
LONG = "x" * 20000
STRINGS = ["a", LONG, "\u00e9t\u00e9", "tab_free", "\u4e2d\u6587" * 500, "0", "-", "NaN", "inf", "''",
           "\"q\"", "back\\slash", "semi;colon", "\U0001F600", "end"]


def test_round_trip_of_every_column_type_with_limit_values(tmp_path):
    n = len(LIMIT_DOUBLES)
    desc = {
        "d": scalar("double"), "r": scalar("float"), "i": scalar("int"), "x": scalar("dcomplex"),
        "c": scalar("complex"), "s": scalar("string"), "b": scalar("boolean"), "u": scalar("uchar"),
        "h": scalar("short"), "uh": scalar("ushort"), "ui": scalar("uint"), "l": scalar("int64"),
    }
    t = table(str(tmp_path / "src"), desc, nrow=n)
    ints = np.array([0, -1, 1, 2**31 - 1, -2**31, 7, -7, 100, 2**30, -2**30, 42, 5, 6, 8, 9], dtype=np.int32)
    complexes = np.empty(n, dtype=np.complex128)
    complexes.real, complexes.imag = LIMIT_DOUBLES, LIMIT_DOUBLES[::-1]
    singles = np.empty(n, dtype=np.complex64)
    singles.real, singles.imag = LIMIT_FLOATS, LIMIT_FLOATS[::-1]
    t.putcol("d", LIMIT_DOUBLES)
    t.putcol("r", LIMIT_FLOATS)
    t.putcol("i", ints)
    t.putcol("x", complexes)
    t.putcol("c", singles)
    t.putcol("s", STRINGS)
    t.putcol("b", np.arange(n) % 2 == 0)
    t.putcol("u", np.arange(n, dtype=np.uint8) * 17)
    t.putcol("h", (np.arange(n, dtype=np.int16) - 7) * 4681)
    t.putcol("uh", np.arange(n, dtype=np.uint16) * 4681)
    # Beyond 32 bits toascii refuses an integer (test below): keep these
    # within int32 for the round trip.
    t.putcol("ui", np.arange(n, dtype=np.uint32) * 153391689)
    t.putcol("l", (np.arange(n, dtype=np.int64) - 7) * 306783378)
    t.flush()

    text_file = tmp_path / "t.txt"
    t.toascii(text_file)
    lines = text_file.read_text(encoding="utf-8").split("\n")
    assert lines[0] == "d r i x c s b u h uh ui l"
    assert lines[1] == "D R I X X S B I I I I I"
    assert len(lines) == n + 3 and lines[-1] == ""
    assert lines[2].split(" ")[:2] == ["0", "0"] and lines[3].split(" ")[:2] == ["-0", "-0"]

    back = tablefromascii(tmp_path / "back", text_file)
    assert back.iswritable() and back.nrows() == n
    assert back.colnames() == list(desc)
    types = {c: back.getcoldesc(c)["valueType"] for c in back.colnames()}
    assert types == {"d": "double", "r": "float", "i": "int", "x": "dcomplex", "c": "dcomplex", "s": "string",
                     "b": "boolean", "u": "int", "h": "int", "uh": "int", "ui": "int", "l": "int"}
    same_bits(back.getcol("d"), LIMIT_DOUBLES)
    same_bits(back.getcol("r"), LIMIT_FLOATS)
    same_bits(back.getcol("i"), ints)
    same_bits(back.getcol("x"), complexes)
    # Single-precision parts are written in their shortest single form and
    # come back as the doubles of that text, which narrow to the same bits.
    same_bits(back.getcol("c").astype(np.complex64), singles)
    assert list(back.getcol("s")) == STRINGS
    assert back.getcol("b").tolist() == [k % 2 == 0 for k in range(n)]
    for name in ["u", "h", "uh", "ui", "l"]:
        assert back.getcol(name).tolist() == t.getcol(name).astype(np.int64).tolist(), name
    # The table is on disk as returned.
    same_bits(table(str(tmp_path / "back"), readonly=True).getcol("d"), LIMIT_DOUBLES)

    # Written again, the text is the same.
    back.toascii(tmp_path / "again.txt", columnnames=["d", "r", "i", "x", "s"])
    again = (tmp_path / "again.txt").read_text(encoding="utf-8").split("\n")
    picked = [[row.split(" ")[k] for k in (0, 1, 2, 3, 4, 7)] for row in lines[2:-1]]
    assert [row.split(" ") for row in again[2:-1]] == picked


def test_layout_rules(tmp_path):
    # Blank lines (also of spaces) anywhere, CRLF, first letters of type
    # tokens, two tokens per X value, tokens beyond the columns ignored.
    src = write(tmp_path / "a.txt", "\n   \r\na b c\r\n\r\nX12,3 Ix R\r\n \n1 2 3 4.5 more\r\n\n-1e3 5 x9 nan\n")
    with pytest.raises(ValueError, match="line 9: column b: cannot read x9 as int"):
        tablefromascii(tmp_path / "t", src)
    assert not os.path.exists(tmp_path / "t")
    write(src, "a b c\nX12,3 Dx R\n1 2 3 4.5 more\n-1e3 inf 1e3 nan\n")
    t = tablefromascii(str(tmp_path / "t"), src)
    assert t.getcol("a").tolist() == [1 + 2j, complex(-1000, math.inf)]
    assert t.getcol("b").tolist() == [3.0, 1000.0]
    r = t.getcol("c")
    assert r.dtype == np.float32 and r[0] == 4.5 and math.isnan(r[1])

    # A header with no data rows: the columns, no rows.
    t = tablefromascii(tmp_path / "empty", write(tmp_path / "e.txt", "x y\nS I\n\n  \n"))
    assert t.nrows() == 0 and t.colnames() == ["x", "y"]
    assert table(str(tmp_path / "empty"), readonly=True).nrows() == 0


@pytest.mark.parametrize(
    "content, message",
    [
        ("", "empty ascii table"),
        ("\n \t \n", "empty ascii table"),
        ("a b\n", "missing type line"),
        ("a b\nD\n1\n", "header/type column count mismatch"),
        ("a b\nD Q\n1 2\n", "unknown ascii type Q"),
        ("a b\nD B\n1 2\n", "line 3: column b: cannot read 2 as boolean"),
        ("a b a\nD I S\n1 2 x\n", "duplicate column name a"),
        ("_define_hypercolumn_\nI\n1\n", "reserved column name _define_hypercolumn_"),
        ("a b\nX I\n1 2\n", "line 3: expected 3 values, found 2"),
        ("a b\nD I\n1 2\n\n3\n", "line 5: expected 2 values, found 1"),
        ("a b\nD I\n1 12.5\n", "line 3: column b: cannot read 12.5 as int"),
        ("a b\nD I\n1 abc\n", "line 3: column b: cannot read abc as int"),
        ("a b\nD I\n1 4294967296\n", "line 3: column b: cannot read 4294967296 as int"),
        ("a b\nD I\nx 1\n", "line 3: column a: cannot read x as double"),
        ("a\nR\n1e39\n", "line 3: column a: cannot read 1e39 as float"),
        ("a\nX\n1 2j\n", "line 3: column a: cannot read 2j as dcomplex"),
        (b"a\nS\n\xff\n", "stream did not contain valid UTF-8"),
    ],
)
def test_malformed_files_raise_and_leave_nothing(tmp_path, content, message):
    src = write(tmp_path / "bad.txt", content, "wb" if isinstance(content, bytes) else "w")
    target = tmp_path / "never"
    with pytest.raises(ValueError) as e:
        tablefromascii(str(target), src)
    text = str(e.value)
    if message.startswith("stream"):
        assert text == f"cannot read {src}: {message}"
    else:
        assert text == message
    assert not target.exists()


def test_failed_import_keeps_the_table_that_was_there(tmp_path):
    t = tablefromascii(tmp_path / "t", write(tmp_path / "ok.txt", "a\nI\n1\n2\n"))
    t.close()
    with pytest.raises(ValueError, match="line 4: column a"):
        tablefromascii(tmp_path / "t", write(tmp_path / "bad.txt", "a\nI\n5\nbad\n"))
    assert table(str(tmp_path / "t"), readonly=True).getcol("a").tolist() == [1, 2]


def test_table_that_cannot_be_written(tmp_path):
    # The file is fine; the table directory cannot be made (its parent is a
    # regular file): the writing error, and nothing left.
    src = write(tmp_path / "ok.txt", "a\nI\n1\n")
    with pytest.raises(RuntimeError, match=r"Not a directory \(os error 20\)"):
        tablefromascii(tmp_path / "ok.txt" / "t", src)
    assert sorted(os.listdir(tmp_path)) == ["ok.txt"]


def test_write_failing_part_way_leaves_nothing(tmp_path):
    # A file-size limit makes the table's data file fail mid-write (in a
    # child process, which the limit binds): the error, and no directory.
    import subprocess
    import sys

    src = write(tmp_path / "big.txt", "a s\nD S\n" + "".join(f"{k}.5 name{k}\n" for k in range(20000)))
    code = f"""
import resource, signal
from orvala.tables import tablefromascii
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (8192, resource.RLIM_INFINITY))
try:
    tablefromascii({str(tmp_path / "t")!r}, {src!r})
except RuntimeError as e:
    print(e)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "File too large (os error 27)" in out
    assert sorted(os.listdir(tmp_path)) == ["big.txt"]


def test_unreadable_files_and_argument_errors(tmp_path):
    src = write(tmp_path / "ok.txt", "a\nI\n1\n")
    missing = str(tmp_path / "missing.txt")
    with pytest.raises(ValueError) as e:
        tablefromascii(tmp_path / "t", missing)
    assert str(e.value) == f"cannot read {missing}: No such file or directory (os error 2)"
    with pytest.raises(ValueError, match=r"^cannot read .*: Is a directory \(os error 21\)$"):
        tablefromascii(tmp_path / "t", tmp_path)
    with pytest.raises(TypeError, match="expected a str or os.PathLike"):
        tablefromascii(5, src)
    with pytest.raises(TypeError, match="expected a str or os.PathLike"):
        tablefromascii(tmp_path / "t", None)
    with pytest.raises(TypeError, match="ack"):
        tablefromascii(tmp_path / "t", src, ack=1)
    with pytest.raises(TypeError):
        tablefromascii(tmp_path / "t")
    assert not (tmp_path / "t").exists()
    t = tablefromascii(path=str(tmp_path / "t"), ascii_file=pathlib.Path(src), ack=False)
    assert t.getcol("a").tolist() == [1]

    with pytest.raises(TypeError, match="expected a str or os.PathLike"):
        t.toascii(3)
    for bad in ["a", [1], ("a", None), 5]:
        with pytest.raises(TypeError, match="columnnames"):
            t.toascii(tmp_path / "o.txt", bad)
    with pytest.raises(KeyError, match="no such column: nope"):
        t.toascii(tmp_path / "o.txt", ["a", "nope"])
    assert not (tmp_path / "o.txt").exists()
    target = str(tmp_path / "no" / "dir" / "o.txt")
    with pytest.raises(ValueError) as e:
        t.toascii(target)
    assert str(e.value) == f"cannot write {target}: No such file or directory (os error 2)"


def test_toascii_text(tmp_path):
    t = table(str(tmp_path / "t"), {"i": scalar("int"), "d": scalar("double"), "s": scalar("string"),
                                    "x": scalar("complex"), "f": scalar("float")}, nrow=2)
    t.putcol("i", np.array([-1, 2], dtype=np.int32))
    t.putcol("d", np.array([1.0, 1e21]))
    t.putcol("s", ["one", "two"])
    t.putcol("x", np.array([1.5 - 2j, 0.1 + 0j], dtype=np.complex64))
    t.putcol("f", np.array([1e21, 1e-7], dtype=np.float32))
    # Buffered (unflushed) edits are what is written; numbers in their
    # shortest form, a Float in its own precision.
    out = tmp_path / "o.txt"
    t.toascii(str(out))
    assert out.read_text() == (
        "i d s x f\n"
        "I D S X R\n"
        "-1 1 one 1.5 -2 1e+21\n"
        "2 1e+21 two 0.1 0 1e-07\n"
    )
    t.toascii(out, columnnames=("s", "i", "s"))
    assert out.read_text() == "s i s\nS I S\none -1 one\ntwo 2 two\n"
    t.toascii(out, columnnames=[])
    assert out.read_text() == "\n\n\n\n"

    empty = table(str(tmp_path / "e"), {"i": scalar("int"), "d": scalar("double")})
    empty.toascii(out)
    assert out.read_text() == "i d\nS S\n"
    # Read-only handles write the same.
    t.flush()
    table(str(tmp_path / "t"), readonly=True).toascii(out, ["i"])
    assert out.read_text() == "i\nI\n-1\n2\n"


def test_registration():
    names = orvala.tables.__all__
    assert names.index("tablefromascii") > 1 and names[:2] == ["table", "table"]
    assert tablefromascii.__text_signature__ == "(path, ascii_file, ack=True)"


def test_toascii_signature(tmp_path):
    t = table(str(tmp_path / "t"), {"i": scalar("int")})
    assert type(t).toascii.__text_signature__ == "($self, filename, columnnames=None)"


NAMES = ["a", "b", "c", "a", "\u00e9", "_keywords_"]
TYPES = ["D", "R", "I", "X", "S", "Dx", "X1,2", "B", "d"]
VALUES = ["1", "-0", "+7", "0.1", "1e400", "-1e-400", "1e39", "nan", "-inf", "2147483648", "-2147483648", "12.5",
          "x", ".", "\u00e9"]
GAPS = [" ", "  ", "\t", "\r", "\u3000", "\u00a0"]
LINE_ENDS = ["\n", "\r\n", "\n \n"]


def test_random_files_import_or_fail_cleanly(tmp_path):
    # Files near the format (a header, a type line, rows of values, with
    # the separators and values that matter): each either imports into a
    # table that writes back to the same values, or raises ValueError and
    # leaves no directory behind.
    from hypothesis import HealthCheck, given, settings, strategies as st

    @st.composite
    def files(draw):
        k = draw(st.integers(1, 4))
        lines = [draw(st.lists(st.sampled_from(NAMES), min_size=k, max_size=k)),
                 draw(st.lists(st.sampled_from(TYPES), min_size=draw(st.sampled_from([k, k, k, k + 1])),
                               max_size=k + 1))]
        lines += draw(st.lists(st.lists(st.sampled_from(VALUES), max_size=2 * k + 1), max_size=5))
        return "".join(draw(st.sampled_from(GAPS)).join(line) + draw(st.sampled_from(LINE_ENDS)) for line in lines)

    counter = iter(range(10**6))
    outcomes = {"imported": 0, "refused": 0}

    @settings(max_examples=500, deadline=None, derandomize=True, database=None,
              suppress_health_check=list(HealthCheck))
    @given(files())
    def check(text):
        k = next(counter)
        src = write(tmp_path / f"in{k}.txt", text, "w")
        target = tmp_path / f"t{k}"
        try:
            t = tablefromascii(target, src)
        except ValueError:
            assert not target.exists()
            outcomes["refused"] += 1
            return
        outcomes["imported"] += 1
        out = tmp_path / f"out{k}.txt"
        t.toascii(out)
        again = tablefromascii(tmp_path / f"again{k}", out)
        assert again.colnames() == t.colnames() and again.nrows() == t.nrows()
        for c in t.colnames():
            if t.nrows():
                a, b = t.getcol(c), again.getcol(c)
                if isinstance(a, np.ndarray):
                    same_bits(a, b)
                else:
                    assert list(a) == list(b)

    check()
    assert outcomes["imported"] > 30 and outcomes["refused"] > 30, outcomes


def test_shortest_numbers(tmp_path):
    t = table(str(tmp_path / "t"), {"d": scalar("double"), "f": scalar("float")}, nrow=4)
    t.putcol("d", np.array([1e100, 1e21, 123456789.125, 2.5e-300]))
    t.putcol("f", np.array([1e21, 3.4028235e38, 0.1, 1e-45], dtype=np.float32))
    out = tmp_path / "o.txt"
    t.toascii(out)
    assert out.read_text().split("\n")[2:-1] == [
        "1e+100 1e+21", "1e+21 3.4028235e+38", "123456789.125 0.1", "2.5e-300 1e-45"]


# Characters the reader splits tokens at (Python's isspace also counts
# U+001C..U+001F, which the format keeps as text).
WHITE = set("\t\n\v\f\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {chr(c) for c in range(0x2000, 0x200B)}
INT32 = (-2**31, 2**31 - 1)
KINDS = {  # valueType -> (NumPy dtype, valueType it reads back as)
    "boolean": ("bool", "boolean"), "uchar": ("uint8", "int"), "short": ("int16", "int"),
    "ushort": ("uint16", "int"), "int": ("int32", "int"), "uint": ("uint32", "int"), "int64": ("int64", "int"),
    "float": ("float32", "float"), "double": ("float64", "double"), "complex": ("complex64", "dcomplex"),
    "dcomplex": ("complex128", "dcomplex"), "string": (None, "string"),
}


def refusal(value_type, values):
    """The first row toascii must refuse in a column, and why; None if none."""
    for row, v in enumerate(values):
        if value_type == "string":
            if v == "":
                return row, "an empty string"
            if set(v) & WHITE:
                return row, "a string with white space"
        elif value_type in ("uint", "int64") and not INT32[0] <= int(v) <= INT32[1]:
            return row, "an integer beyond 32 bits"
    return None


def test_round_trip_or_refusal_over_column_types(tmp_path):
    # Any table of scalar columns either writes a file that reads back to
    # equal cells, or is refused at its first cell without a text form
    # (column by column, row by row), and the file that was there stays.
    from hypothesis import HealthCheck, given, settings, strategies as st

    def values_of(value_type, n):
        dtype = KINDS[value_type][0]
        if value_type == "string":
            alphabet = st.sampled_from(list("ab_0.-'\"#\u00e9\ufeff\x1c\U0001F600") + [" ", "\t", "\u3000", "\xa0"])
            return st.lists(st.text(alphabet, max_size=4), min_size=n, max_size=n)
        if value_type == "boolean":
            return st.lists(st.booleans(), min_size=n, max_size=n)
        if dtype.startswith("complex"):
            width = 32 if dtype == "complex64" else 64
            part = st.floats(width=width)
            return st.lists(st.builds(complex, part, part), min_size=n, max_size=n)
        if dtype.startswith("float"):
            return st.lists(st.floats(width=32 if dtype == "float32" else 64), min_size=n, max_size=n)
        info = np.iinfo(dtype)
        # Mostly within 32 bits, sometimes at the type's own limits.
        edge = st.sampled_from([info.min, info.max, max(info.min, INT32[0]), min(info.max, INT32[1])])
        return st.lists(st.one_of(st.integers(max(info.min, -1000), min(info.max, 1000)), edge),
                        min_size=n, max_size=n)

    @st.composite
    def tables(draw):
        n = draw(st.integers(0, 4))
        types = draw(st.lists(st.sampled_from(list(KINDS)), min_size=1, max_size=4))
        return n, [(f"c{k}", vt, draw(values_of(vt, n))) for k, vt in enumerate(types)]

    counter = iter(range(10**6))
    outcomes = {"round trip": 0, "refused": 0}

    @settings(max_examples=150, deadline=None, derandomize=True, database=None,
              suppress_health_check=list(HealthCheck))
    @given(tables())
    def check(case):
        n, columns = case
        k = next(counter)
        t = table(str(tmp_path / f"t{k}"), {name: scalar(vt) for name, vt, _ in columns}, nrow=n)
        for name, vt, values in columns:
            dtype = KINDS[vt][0]
            t.putcol(name, values if dtype is None else np.array(values, dtype=dtype))
        out = tmp_path / f"o{k}.txt"
        out.write_text("before\n")
        expected = next(((name, r) for name, vt, values in columns if (r := refusal(vt, values))), None)
        if expected:
            name, (row, why) = expected
            with pytest.raises(ValueError) as e:
                t.toascii(out)
            assert str(e.value) == f"cannot write column {name} row {row} as ascii: {why}"
            assert out.read_text() == "before\n"
            outcomes["refused"] += 1
            return
        t.toascii(out)
        back = tablefromascii(tmp_path / f"b{k}", out)
        assert back.colnames() == t.colnames() and back.nrows() == n
        for name, vt, values in columns:
            if n == 0:
                continue  # no first cell: written as strings
            assert back.getcoldesc(name)["valueType"] == KINDS[vt][1]
            got, want = back.getcol(name), t.getcol(name)
            if vt == "string":
                assert got == want
            elif vt == "complex":
                same_bits(got.astype(np.complex64), want)
            elif vt in ("float", "double", "dcomplex", "boolean"):
                same_bits(got, want)
            else:
                assert got.tolist() == want.tolist()
        outcomes["round trip"] += 1

    check()
    assert outcomes["round trip"] > 20 and outcomes["refused"] > 20, outcomes
    assert not [p for p in os.listdir(tmp_path) if ".tmp-" in p]


def test_refused_columns_name_the_column_and_row(tmp_path):
    t = table(str(tmp_path / "t"), {"i": scalar("int"), "s": scalar("string"), "l": scalar("int64"),
                                    "arr": array("int", [2])}, nrow=3)
    t.putcol("s", ["a", "b c", ""])
    t.putcol("l", np.array([1, -2**31, 2**40]))
    out = tmp_path / "o.txt"
    for columns, message in [
        (["i", "s"], "cannot write column s row 1 as ascii: a string with white space"),
        (["l"], "cannot write column l row 2 as ascii: an integer beyond 32 bits"),
        (["i", "arr"], "cannot write column arr row 0 as ascii: an array"),
    ]:
        with pytest.raises(ValueError) as e:
            t.toascii(out, columns)
        assert str(e.value) == message
    assert not out.exists()
    # An array column with no rows has no cell to refuse.
    table(str(tmp_path / "e"), {"arr": array("int", [2])}).toascii(out)
    assert out.read_text() == "arr\nS\n"


def test_byte_order_mark_is_skipped(tmp_path):
    src = tmp_path / "bom.txt"
    src.write_bytes("\ufeffname flag\nS B\n\ufeffx 1\ny false\n".encode("utf-8"))
    t = tablefromascii(tmp_path / "t", src)
    assert t.colnames() == ["name", "flag"]
    # Only the mark that starts the file goes; later ones are text.
    assert t.getcol("name") == ["\ufeffx", "y"]
    assert t.getcol("flag").tolist() == [True, False]


def test_disk_full_leaves_the_existing_file(tmp_path):
    # A file-size limit (in a child, which the limit binds) makes the write
    # fail part way: the error, the old file as it was, no temporary.
    import subprocess
    import sys

    t = table(str(tmp_path / "t"), {"d": scalar("double")}, nrow=20000)
    t.putcol("d", np.arange(20000) + 0.5)
    t.flush()
    out = tmp_path / "o.txt"
    out.write_text("old\n")
    code = f"""
import resource, signal
from orvala.tables import table
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (8192, resource.RLIM_INFINITY))
try:
    table({str(tmp_path / "t")!r}, readonly=True).toascii({str(out)!r})
except ValueError as e:
    print(e)
"""
    text = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert text.strip() == f"cannot write {out}: File too large (os error 27)"
    assert out.read_text() == "old\n"
    assert sorted(os.listdir(tmp_path)) == ["o.txt", "t"]


def test_import_from_a_pipe_fed_by_another_thread(tmp_path):
    # The reader must not hold the interpreter lock while it waits on the
    # pipe, or the thread that feeds it never runs. Run in a child with a
    # timeout, so that a deadlock fails the test instead of hanging it.
    import subprocess
    import sys

    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    code = f"""
import threading
from orvala.tables import tablefromascii
def feed():
    with open({str(fifo)!r}, "w") as f:
        f.write("a s\\nI S\\n")
        for k in range(50000):
            f.write(f"{{k}} name{{k}}\\n")
threading.Thread(target=feed).start()
t = tablefromascii({str(tmp_path / "t")!r}, {str(fifo)!r})
print(t.nrows(), t.getcol("a")[-1])
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=True)
    assert out.stdout.split() == ["50000", "49999"]
