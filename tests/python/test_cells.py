"""Cell access from Python: reads (raw and merged), writes, their checks and conversions."""
import numpy as np
import pytest

from orvala.tables import table
from tablehelp import MANAGERS, NUMERIC, array, sample, scalar


@pytest.fixture
def path(tmp_path):
    return str(tmp_path / "t.tab")


# Which managers store which kinds of column.
SCALAR_MANAGERS = ["StandardStMan", "IncrementalStMan"]
ARRAY_MANAGERS = ["StandardStMan", "TiledColumnStMan", "TiledShapeStMan"]


@pytest.mark.parametrize("manager", SCALAR_MANAGERS)
def test_scalar_columns_round_trip(path, manager):
    nrow = 7
    desc = {f"C_{vt}": scalar(vt, manager) for vt in NUMERIC}
    if manager == "StandardStMan":
        desc["C_string"] = scalar("string", manager)
    t = table(path, desc, nrow=nrow)
    expected = {}
    for vt, dtype in NUMERIC.items():
        values = sample(dtype, (nrow,), seed=len(vt))
        t.putcol(f"C_{vt}", values)
        expected[f"C_{vt}"] = values
    if "C_string" in desc:
        expected["C_string"] = ["", "a", "exactly8", "nine char", "x" * 300, "é", "z"]
        t.putcol("C_string", expected["C_string"])
    t.close()
    for readonly in (True, False):
        r = table(path, readonly=readonly)
        for name, values in expected.items():
            got = r.getcol(name)
            if isinstance(values, list):
                assert got == values
            else:
                assert np.array_equal(got, values.astype(got.dtype)), name
                assert [r.getcell(name, i) for i in range(nrow)] == [
                    (complex(v).real, complex(v).imag) if np.iscomplexobj(values) else v.item()
                    for v in values
                ]


@pytest.mark.parametrize("manager, option", [(m, 0) for m in ARRAY_MANAGERS] + [("StandardStMan", 5)],
                         ids=ARRAY_MANAGERS + ["StandardStMan-direct"])
def test_array_columns_round_trip(path, manager, option):
    nrow, shape = 5, (3, 4)
    # A tiled data manager stores one column: one group per column. Option 5
    # asks for direct cells (their elements kept in the data buckets).
    desc = {f"C_{vt}": array(vt, shape=list(shape), manager=manager, group=f"G_{vt}", option=option)
            for vt in NUMERIC}
    if manager == "StandardStMan" and not option:
        desc["S"] = array("string", ndim=2)
        desc["V"] = array("double", ndim=1)
    t = table(path, desc, nrow=nrow)
    expected = {}
    for vt, dtype in NUMERIC.items():
        values = sample(dtype, (nrow,) + shape, seed=len(vt))
        t.putcol(f"C_{vt}", values)
        expected[f"C_{vt}"] = values
    if manager == "StandardStMan" and not option:
        t.putcell("S", 0, {"shape": [2, 2], "array": ["a", "b", "c", "d"]})
        t.putcell("S", 1, ["one", "two", "three"])
        for row in range(nrow):
            t.putcell("V", row, np.arange(row + 1, dtype=np.float64))
    t.close()
    for readonly in (True, False):
        r = table(path, readonly=readonly)
        for name, values in expected.items():
            got = r.getcol(name)
            assert got.shape == values.shape and np.array_equal(got, values), (name, readonly)
            assert np.array_equal(r.getcell(name, 2), values[2])
            assert np.array_equal(r.getcol(name, 1, 2), values[1:3])
            assert np.array_equal(r.getcellslice(name, 1, [0, 1], [1, 2]), values[1, 0:2, 1:3])
            assert np.array_equal(r.getcolslice(name, [1, 0], [2, 3]), values[:, 1:3, 0:4])
            assert r.getcoldesc(name).get("option", 0) == option
        if manager == "StandardStMan" and not option:
            assert r.getcell("S", 0) == {"shape": [2, 2], "array": ["a", "b", "c", "d"]}
            assert r.getcell("S", 1) == ["one", "two", "three"]
            varcol = r.getvarcol("V", 1, 2)
            assert list(varcol) == ["r1", "r2"]
            assert varcol["r2"].tolist() == [0.0, 1.0, 2.0]


# Corners (C order, inclusive) per cell shape: the whole cell, one element
# at each end, boxes touching the edges, single rows and columns.
SLICES = {
    (7,): [([0], [6]), ([0], [0]), ([6], [6]), ([2], [4])],
    (3, 5): [([0, 0], [2, 4]), ([2, 4], [2, 4]), ([0, 3], [2, 4]), ([1, 0], [1, 4]), ([0, 2], [2, 2])],
    (2, 3, 4): [([0, 0, 0], [1, 2, 3]), ([1, 2, 3], [1, 2, 3]), ([0, 1, 1], [1, 2, 2]), ([1, 0, 3], [1, 2, 3])],
}


@pytest.mark.parametrize("manager, option", [(m, 0) for m in MANAGERS] + [("StandardStMan", 5)],
                         ids=MANAGERS + ["StandardStMan-direct"])
def test_slices_of_stored_cells_equal_slices_of_whole_cells(path, manager, option):
    """A slice read from the stored cell (only its elements) equals the whole cell sliced."""
    nrow = 3
    dtypes = ["bool", "int16", "float64", "complex64"]
    desc = {}
    for dtype in dtypes:
        vt = next(k for k, v in NUMERIC.items() if v == dtype)
        for shape in SLICES:
            fixed = manager.startswith("Tiled") or option
            if option and dtype == "bool":
                continue  # direct cells hold whole bytes only
            desc[f"{dtype}_{len(shape)}"] = array(vt, shape=list(shape) if fixed else None, ndim=len(shape),
                                                  manager=manager, group=f"G_{dtype}_{len(shape)}", option=option)
    t = table(path, desc, nrow=nrow)
    for name in desc:
        dtype, axes = name.rsplit("_", 1)
        shape = next(s for s in SLICES if len(s) == int(axes))
        for row in range(nrow):
            t.putcell(name, row, sample(dtype, shape, seed=row + len(name)))
    t.close()
    for readonly in (True, False):
        r = table(path, readonly=readonly)
        for name in desc:
            shape = next(s for s in SLICES if len(s) == int(name.rsplit("_", 1)[1]))
            for blc, trc in SLICES[shape]:
                box = tuple(slice(b, e + 1) for b, e in zip(blc, trc))
                for row in range(nrow):
                    whole = r.getcell(name, row)
                    part = r.getcellslice(name, row, blc, trc)
                    assert part.dtype == whole.dtype and np.array_equal(part, whole[box]), (name, row, blc)
                rows = r.getcolslice(name, blc, trc)
                assert np.array_equal(rows, np.stack([r.getcell(name, i)[box] for i in range(nrow)])), (name, blc)
    # A buffered edit is what a slice of a writable handle shows.
    w = table(path)
    name = f"float64_{2}"
    edit = np.full((3, 5), 9.5)
    w.putcell(name, 1, edit)
    assert np.array_equal(w.getcellslice(name, 1, [0, 3], [2, 4]), edit[:, 3:])
    assert np.array_equal(w.getcolslice(name, [0, 3], [2, 4])[1], edit[:, 3:])
    with pytest.raises(RuntimeError, match=r"slice \[0, 3\]\.\.\[2, 5\] does not fit the cell shape \[3, 5\]"):
        w.getcellslice(name, 0, [0, 3], [2, 5])


def test_tiled_column_spanning_several_tiles(path):
    nrow = 6000  # more rows than one tile of [4, 3] doubles holds
    t = table(path, {"D": array("double", shape=[3, 4], manager="TiledShapeStMan")}, nrow=nrow)
    values = np.arange(nrow * 12, dtype=np.float64).reshape(nrow, 3, 4)
    t.putcol("D", values)
    t.close()
    r = table(path, readonly=True)
    assert np.array_equal(r.getcol("D"), values)
    assert np.array_equal(r.getcell("D", 5999), values[5999])


def test_row_arguments(path):
    t = table(path, {"A": scalar("int")}, nrow=5)
    t.putcol("A", np.arange(5, dtype=np.int32))
    t.close()
    for readonly in (True, False):
        r = table(path, readonly=readonly)
        assert r.getcol("A", startrow=-1).tolist() == [4]
        assert r.getcol("A", startrow=-9).tolist() == [0, 1, 2, 3, 4]
        assert r.getcol("A", startrow=10).tolist() == []
        empty = r.getcol("A", nrow=0)
        assert empty.shape == (0,) and empty.dtype == np.int32
        with pytest.raises(ValueError, match=r"row 5 is out of range \(table has 5 rows\)"):
            r.getcell("A", 5)
        assert list(r.getvarcol("A", startrow=3, nrow=2)) == ["r1", "r2"]
    with pytest.raises((RuntimeError, ValueError), match="out of range|outside"):
        table(path, readonly=True).getcol("A", 3, 4)
    with pytest.raises(ValueError, match=r"row range 3\.\.7 is outside the table \(5 rows\)"):
        table(path).getcol("A", 3, 4)


def test_merged_reads_of_writable_handles(path):
    t = table(path, {"A": scalar("double"), "M": array("float", shape=[2])}, nrow=4)
    t.putcol("A", np.array([1.0, 2.0, 3.0, 4.0]))
    t.flush()
    t.putcell("A", 2, 30.0)
    t.addrows(2)
    assert t.getcol("A").tolist() == [1.0, 2.0, 30.0, 4.0, 0.0, 0.0]
    assert t.getcell("A", 5) == 0.0
    t.addcols({"N": scalar("int")})
    assert t.getcol("N").tolist() == [0] * 6
    assert t.getcol("M").shape == (6, 2)
    # A read-only open flushes the edits first; that handle then keeps what it
    # read while the directory is flushed again.
    before = table(path, readonly=True)
    assert before.getcol("A").tolist() == [1.0, 2.0, 30.0, 4.0, 0.0, 0.0]
    t.putcell("A", 0, -1.0)
    t.addrows(1)
    t.flush()
    assert before.getcol("A").tolist() == [1.0, 2.0, 30.0, 4.0, 0.0, 0.0]
    assert table(path, readonly=True).getcol("A").tolist() == [-1.0, 2.0, 30.0, 4.0, 0.0, 0.0, 0.0]


def test_uchar_scalar_dtype_by_handle_kind(path):
    t = table(path, {"U": scalar("uchar")}, nrow=2)
    t.putcol("U", [1, 255])
    t.close()
    assert table(path, readonly=True).getcol("U").dtype == np.uint8
    assert table(path).getcol("U").dtype == np.uint16
    assert table(path).getcol("U").tolist() == [1, 255]


def test_bool_column_read_can_be_written_back(path):
    t = table(path, {"B": scalar("boolean"), "BA": array("boolean", shape=[3], manager="TiledShapeStMan")}, nrow=3)
    t.putcol("B", np.array([True, False, True]))
    t.putcol("BA", np.array([[1, 0, 1], [0, 0, 1], [1, 1, 1]], dtype=bool))
    t.close()
    w = table(path)
    w.putcol("B", w.getcol("B")[::-1].copy())
    w.putcol("BA", w.getcol("BA"))
    w.close()
    r = table(path, readonly=True)
    assert r.getcol("B").tolist() == [True, False, True]
    assert r.getcol("BA").tolist() == [[1, 0, 1], [0, 0, 1], [1, 1, 1]]


@pytest.mark.parametrize(
    "column, value, expected",
    [
        ("C", np.complex64(1 + 2j), (1.0, 2.0)),
        ("B", np.bool_(True), True),
        ("F", np.float32(1.5), 1.5),
        ("L", 2**40, 2**40),
        ("L", np.int64(-3), -3),
        ("I", 7, 7),
        ("S", "Table: /x", "/x"),
    ],
)
def test_putcell_by_value_type(path, column, value, expected):
    desc = {"C": scalar("complex"), "B": scalar("boolean"), "F": scalar("float"), "L": scalar("int64"),
            "I": scalar("int"), "S": scalar("string")}
    t = table(path, desc, nrow=1)
    if column == "S":
        with pytest.raises(TypeError, match="string cannot be stored"):
            t.putcell(column, 0, value)
        return
    t.putcell(column, 0, value)
    assert t.getcell(column, 0) == expected


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda t: t.putcell("F", 0, 1.5), TypeError,
         r"putcol/putcell: double cannot be stored in column F \(valueType float\)"),
        (lambda t: t.putcell("I", 0, 2**40), TypeError, "int64 cannot be stored in column I"),
        (lambda t: t.putcol("D", np.zeros((5, 3))), ValueError,
         r"putcol: cell shape \[3\] does not match column D fixed shape \[4\]"),
        (lambda t: t.putcol("I", np.zeros((2, 2))), TypeError, "cannot be stored"),
        (lambda t: t.putcell("I", 0, [1, "a"]), TypeError, "mixed list"),
        (lambda t: t.putcell("I", 5, 1), RuntimeError, r"row 5 is out of range \(table has 2 rows\)"),
        (lambda t: t.putvarcol("I", {"x1": 1}), ValueError, "bad row key x1"),
        (lambda t: t.putcell("nope", 0, 1), KeyError, "no such column: nope"),
        (lambda t: t.putcolslice("D", np.zeros(0), [0], [1]), ValueError, "putcolslice: empty value"),
        (lambda t: t.putcolslice("D", np.ones(1), [0], [1]), ValueError, "putcolslice"),
        (lambda t: t.putcolslice("D", np.ones(3), [3], [5]), ValueError, "does not fit"),
        (lambda t: t.getcellslice("D", 0, [0], [9]), RuntimeError, r"slice \[0\]\.\.\[9\] does not fit the cell shape \[4\]"),
        (lambda t: t.putcol("S", {"shape": [2], "array": [1, 2]}), TypeError, "expected a string array dict"),
        (lambda t: t.putcol("I", np.array(["a"])), TypeError, "string cannot be stored in column I"),
    ],
)
def test_put_and_get_errors(path, call, exc, message):
    t = table(path, {"F": scalar("float"), "I": scalar("int"), "D": array("double", shape=[4]),
                     "S": array("string", ndim=1)}, nrow=2)
    with pytest.raises(exc, match=message):
        call(t)


def test_putcol_coercions_and_row_dicts(path):
    t = table(path, {"I": scalar("int"), "D": scalar("double"), "S": scalar("string")}, nrow=6)
    t.putcol("I", np.array([1.9, -2.9]))  # NumPy's casting truncates toward zero
    t.putcol("D", [1, 2, 3])
    t.putcol("S", np.array(["a", "bb"]), startrow=4)
    t.putvarcol("I", {"r3": 30, "r5": 50}, startrow=2)
    t.putcol("D", {"r1": 9.0, "rr3": 11.0}, startrow=3)
    assert t.getcol("I").tolist() == [1, -2, 30, 0, 50, 0]
    assert t.getcol("D").tolist() == [1.0, 2.0, 3.0, 9.0, 0.0, 11.0]
    assert t.getcol("S") == ["", "", "", "", "a", "bb"]


class Wrapped:
    """An array type of another library: a dtype, astype and tolist, and
    NumPy's array protocol; no sequence, no NumPy subclass."""

    def __init__(self, values, calls):
        self.values, self.calls = np.asarray(values), calls

    @property
    def dtype(self):
        return self.values.dtype

    def astype(self, name):
        self.calls.append(name)
        return Wrapped(self.values.astype(name), self.calls)

    def tolist(self):
        return self.values.tolist()

    def __array__(self, dtype=None, copy=None):
        return self.values if dtype is None else self.values.astype(dtype)


def test_putcol_converts_objects_with_a_dtype_through_astype(path):
    t = table(path, {"I": scalar("int"), "D": scalar("double"), "S": scalar("string"),
                     "A": array("int", shape=[3])}, nrow=3)
    calls = []
    t.putcol("D", Wrapped([1, 2, 3], calls))
    t.putcol("I", Wrapped(np.array([4, 5, 6], dtype=np.int32), calls))  # already the column's type
    t.putcol("S", Wrapped(["x", "y", "z"], calls))
    t.putcol("A", Wrapped(np.arange(9.0).reshape(3, 3) + 0.5, calls))
    assert calls == ["float64", "int32"]
    assert t.getcol("D").tolist() == [1.0, 2.0, 3.0]
    assert t.getcol("I").tolist() == [4, 5, 6]
    assert t.getcol("S") == ["x", "y", "z"]
    assert t.getcol("A").tolist() == [[0, 1, 2], [3, 4, 5], [6, 7, 8]]
    # NumPy scalars too: a float64 into an int column by NumPy's casting.
    t.putcol("I", np.float64(-2.7), startrow=1)
    t.putcol("D", np.float32(0.5), startrow=2)
    assert t.getcol("I").tolist() == [4, -2, 6]
    assert t.getcol("D").tolist() == [1.0, 2.0, 0.5]


def test_putcolslice(path):
    t = table(path, {"D": array("int", shape=[2, 3])}, nrow=2)
    t.putcolslice("D", np.array([[[1, 2]], [[3, 4]]]), [1, 0], [1, 1])
    assert t.getcol("D").tolist() == [[[0, 0, 0], [1, 2, 0]], [[0, 0, 0], [3, 4, 0]]]
    t.putcolslice("D", np.full((2, 2, 3), 5))  # no corners: a plain putcol
    assert t.getcol("D").tolist() == [[[5] * 3] * 2] * 2


@pytest.mark.parametrize(
    "call",
    [
        lambda t, v: t.putcolslice("D", v, None, None, 1),
        lambda t, v: t.putcolslice("D", v, [], [], 1, 1),
        lambda t, v: t.putcolslice("D", v, blc=None, trc=None, startrow=1),
        lambda t, v: t.putcolslice("D", v, startrow=1),
    ],
)
def test_putcolslice_without_corners_is_putcol_with_its_own_arguments(path, call):
    t = table(path, {"D": array("int", shape=[2])}, nrow=3)
    call(t, np.array([[7, 8]]))
    assert t.getcol("D").tolist() == [[0, 0], [7, 8], [0, 0]]


def test_getcolnp_checks_the_buffer(path):
    t = table(path, {"A": scalar("double"), "M": array("int", shape=[2])}, nrow=3)
    t.putcol("A", np.array([1.0, 2.0, 3.0]))
    t.close()
    for readonly in (True, False):
        r = table(path, readonly=readonly)
        buf = np.zeros(3)
        r.getcolnp("A", buf)
        assert buf.tolist() == [1.0, 2.0, 3.0]
        widened = np.zeros(3, dtype=np.complex128)
        r.getcolnp("A", widened)
        assert widened.tolist() == [1.0, 2.0, 3.0]
        with pytest.raises(TypeError, match=r"buffer dtype float32 cannot hold the values of column A \(valueType double\)"):
            r.getcolnp("A", np.zeros(3, dtype=np.float32))
        with pytest.raises(ValueError):
            r.getcolnp("A", np.zeros(2))
        frozen = np.zeros(3)
        frozen.flags.writeable = False
        with pytest.raises(ValueError):
            r.getcolnp("A", frozen)
        with pytest.raises(ValueError, match="non-contiguous"):
            r.getcolnp("A", np.zeros(6)[::2])
        with pytest.raises(TypeError, match="unsupported buffer dtype"):
            r.getcolnp("A", np.zeros(3, dtype="U4"))
        with pytest.raises(ValueError):
            r.getcolslicenp("M", np.zeros(2, dtype=np.int32), [0], [1])
        out = np.zeros((3, 1), dtype=np.int32)
        r.getcolslicenp("M", out, [1], [1])


@pytest.mark.parametrize("value_type", list(NUMERIC) + ["string"])
def test_buffers_must_hold_the_column_exactly(path, value_type):
    # NumPy's "safe" casts, except that it counts 64-bit integers into
    # float64 as safe, which loses their low bits.
    column_dtype = NUMERIC.get(value_type, "object")
    desc = {"S": scalar(value_type), "A": array(value_type, shape=[2])}
    t = table(path, desc, nrow=2)
    values = sample(column_dtype, (2, 2)) if value_type != "string" else None
    if values is not None:
        t.putcol("S", values[:, 0])
        t.putcol("A", values)
    t.flush()
    for readonly in (True, False):
        r = table(path, readonly=readonly)
        reads = [(lambda b: r.getcolnp("S", b), 2, lambda v: v[:, 0]),
                 (lambda b: r.getcolslicenp("A", b, [0], [1]), 4, lambda v: v.ravel())]
        for buffer_dtype in NUMERIC.values():
            exact = value_type != "string" and np.can_cast(column_dtype, buffer_dtype, "safe") and not (
                column_dtype in ("int64", "uint64") and buffer_dtype.startswith(("float", "complex")))
            for read, size, expected in reads:
                buf = np.zeros(size, dtype=buffer_dtype)
                if exact:
                    read(buf)
                    assert np.array_equal(buf, expected(values).astype(buffer_dtype)), (value_type, buffer_dtype)
                else:
                    with pytest.raises(TypeError, match="cannot hold the values of column"):
                        read(buf)


def test_zero_extent_cells_read_as_empty_arrays(path):
    t = table(path, {"V": array("double", ndim=2)}, nrow=1)
    t.putcell("V", 0, np.zeros((0, 3)))
    t.close()
    cell = table(path, readonly=True).getcell("V", 0)
    assert cell.shape == (0, 3)


def test_reentrant_use_is_refused_not_deadlocked(path):
    t = table(path, {"R": {"valueType": "record"}, "I": scalar("int")}, nrow=1)

    class Sneaky:
        def __index__(self):
            t.getcell("I", 0)  # another call on the same handle during a conversion
            return 0

    with pytest.raises(RuntimeError, match="in use"):
        t.putcell("I", 0, [Sneaky()])


def test_record_cells(path):
    t = table(path, {"R": {"valueType": "record"}}, nrow=2)
    t.putcell("R", 0, {"a": 1, "b": "x", "c": {"d": [1.5, 2.5]}})
    t.close()
    r = table(path, readonly=True)
    for got in (r.getcell("R", 0), r.getcol("R")[0]):
        assert got["a"] == 1 and got["b"] == "x"
        assert got["c"]["d"] == {"shape": [2], "array": [1.5, 2.5]}
    assert r.getcell("R", 1) == {} and r.getcol("R")[1] == {}


# Puts that name a row outside the table, or fail on a later cell: each
# raises and buffers nothing, not even the cells before the failing one.
REFUSED_PUTS = [
    (lambda t: t.putcol("I", np.array([99], dtype=np.int32), -1), RuntimeError, r"row -1 is out of range \(table has 3 rows\)"),
    (lambda t: t.putcol("I", [99], startrow=-3), RuntimeError, r"row -3 is out of range"),
    (lambda t: t.putcolnp("M", np.ones((1, 2)), -1), RuntimeError, r"row -1 is out of range"),
    (lambda t: t.putcol("I", {"r1": 99}, -2), RuntimeError, r"row -2 is out of range"),
    (lambda t: t.putvarcol("I", {"r1": 99}, startrow=-1), RuntimeError, r"row -1 is out of range"),
    (lambda t: t.putcolslice("M", np.ones((1, 1)), [0], [0], -1), RuntimeError, r"row -1 is out of range"),
    (lambda t: t.putcol("S", {"shape": [1, 1], "array": ["x"]}, -1), RuntimeError, r"row -1 is out of range"),
    (lambda t: t.putcol("I", np.array([7, 8, 9], dtype=np.int32), 1), RuntimeError, r"row 3 is out of range"),
    (lambda t: t.putcol("I", [7, 8, 9], 1), RuntimeError, r"row 3 is out of range"),
    (lambda t: t.putcol("I", [7, 8, "x"]), TypeError, "string cannot be stored in column I"),
    (lambda t: t.putvarcol("M", {"r0": np.ones(2), "r1": np.ones(3)}), ValueError, "does not match column M"),
    (lambda t: t.putvarcol("I", {"r0": 7, "r9999999999999999999": 8}), RuntimeError, "is out of range"),
    (lambda t: t.putcolslice("M", np.ones((3, 1)), [0], [0], 1), ValueError, r"row 3 is out of range"),
]


@pytest.mark.parametrize("call, exc, message", REFUSED_PUTS)
def test_refused_puts_write_nothing(path, call, exc, message):
    t = table(path, {"I": scalar("int"), "M": array("double", shape=[2]), "S": array("string", ndim=1)}, nrow=3)
    t.putcol("I", np.array([1, 2, 3], dtype=np.int32))
    t.flush()
    with pytest.raises(exc, match=message):
        call(t)
    assert t.getcol("I").tolist() == [1, 2, 3]
    assert t.getcol("M").tolist() == [[0.0, 0.0]] * 3
    t.flush()
    assert table(path, readonly=True).getcol("I").tolist() == [1, 2, 3]


def test_string_array_columns_of_two_or_more_axes_read_as_one_string_array(path):
    t = table(path, {"S": array("string", shape=[2, 3]), "V": array("string", ndim=2),
                     "L": array("string", ndim=1)}, nrow=3)
    words = [f"w{i}" for i in range(18)]
    t.putcol("S", {"shape": [3, 2, 3], "array": words})
    t.putcell("V", 0, {"shape": [1, 2], "array": ["a", "b"]})
    t.putcell("V", 1, {"shape": [1, 3], "array": ["c", "d", "e"]})  # cut to the first row's shape
    t.putcell("V", 2, {"shape": [1, 1], "array": ["f"]})  # padded
    t.putcell("L", 0, ["x"])
    t.putcell("L", 1, ["y", "z"])
    t.flush()
    for readonly in (True, False):
        r = table(path, readonly=readonly)
        assert r.getcol("S") == {"shape": [3, 2, 3], "array": words}
        assert r.getcol("S", 1, 1) == {"shape": [1, 2, 3], "array": words[6:12]}
        assert r.getcolslice("S", [0, 1], [1, 1]) == {"shape": [3, 2, 1], "array": ["w1", "w4", "w7", "w10", "w13", "w16"]}
        assert r.getcol("V") == {"shape": [3, 1, 2], "array": ["a", "b", "c", "d", "f", ""]}
        assert r.getcol("L", 0, 2) == [["x"], ["y", "z"]]


STEPPED_COLUMNS = {
    "I": scalar("int"), "U": scalar("uchar"), "B": scalar("boolean"), "S": scalar("string"),
    "ISM": scalar("double", "IncrementalStMan"), "A": array("double", shape=[2]),
    "T": array("float", shape=[2], manager="TiledShapeStMan"), "V": array("int", ndim=1),
    "SA": array("string", shape=[1, 2]),
}


def stepped(full, start, nrow, step):
    """Rows start, start+step, ... of a whole-column read (nrow < 0: to the end)."""
    if isinstance(full, dict):
        rows = [full["array"][i * 2:(i + 1) * 2] for i in range(full["shape"][0])]
        rows = stepped(rows, start, nrow, step)
        return {"shape": [len(rows), 1, 2], "array": [s for row in rows for s in row]}
    picked = full[start::step]
    return picked if nrow < 0 else picked[:nrow]


@pytest.mark.parametrize("start, nrow, step", [
    (0, -1, 2), (1, -1, 3), (-3, -1, 2), (0, 4, 3), (2, 2, 5), (9, -1, 4), (0, 1, 100), (10, -1, 2), (0, 0, 2),
])
def test_getcol_takes_every_rowincr_th_row(path, start, nrow, step):
    nrow_table = 10
    t = table(path, STEPPED_COLUMNS, nrow=nrow_table)
    t.putcol("I", np.arange(10, dtype=np.int32) * 7)
    t.putcol("U", np.arange(10, dtype=np.uint8) + 200)
    t.putcol("B", np.arange(10) % 3 == 0)
    t.putcol("S", [f"s{i}" for i in range(10)])
    t.putcol("ISM", np.repeat([1.5, 2.5], 5))
    t.putcol("A", np.arange(20.0).reshape(10, 2))
    t.putcol("T", np.arange(20, dtype=np.float32).reshape(10, 2))
    t.putcol("SA", {"shape": [10, 1, 2], "array": [f"a{i}" for i in range(20)]})
    for i in range(10):
        t.putcell("V", i, np.arange(2, dtype=np.int32) + i)  # a variable-shape column: the generic path
    t.flush()
    for readonly in (True, False):
        r = table(path, readonly=readonly)
        for name in STEPPED_COLUMNS:
            full = r.getcol(name)
            got = r.getcol(name, start, nrow, step)
            want = stepped(full, start if start >= 0 else nrow_table + start, nrow, step)
            if len(want) == 0 or (isinstance(want, dict) and want["shape"][0] == 0):
                assert len(got) == 0, (name, readonly)
            elif isinstance(full, (list, dict)):
                assert got == want, (name, readonly)
            else:
                assert got.dtype == full.dtype and got.shape == want.shape and np.array_equal(got, want), (name, readonly)


@pytest.mark.parametrize("args, exc, message", [
    ((0, 5, 3), ValueError, r"row 12 is out of range \(table has 10 rows\)"),
    ((10, 1, 2), ValueError, r"row 10 is out of range"),
    ((0, -1, 0), ValueError, r"rowincr must be at least 1 \(got 0\)"),
    ((0, -1, -2), ValueError, "rowincr must be at least 1"),
])
def test_getcol_rowincr_errors(path, args, exc, message):
    table(path, {"I": scalar("int")}, nrow=10).flush()
    for readonly in (True, False):
        with pytest.raises(exc, match=message):
            table(path, readonly=readonly).getcol("I", *args)


@pytest.mark.parametrize("value_shape, kwargs, message", [
    ((3, 4), {}, r"value shape \[3, 4\] does not match the slice shape \[2, 2\]"),
    ((2, 3, 2), {}, r"value shape \[2, 3, 2\] does not match the slice shape \[2, 2, 2\]"),
    ((12,), {"nrow": 3}, r"value shape \[12\] does not match the slice shape \[3, 2, 2\]"),
    ((3, 2, 2), {"nrow": 2}, r"value shape \[3, 2, 2\] does not match the slice shape \[2, 2, 2\]"),
    ((2, 2), {"nrow": 2}, r"value shape \[2, 2\] does not match the slice shape \[2, 2, 2\]"),
])
def test_putcolslice_value_must_have_the_slice_shape(path, value_shape, kwargs, message):
    t = table(path, {"D": array("int", shape=[2, 3])}, nrow=3)
    with pytest.raises(ValueError, match=message):
        t.putcolslice("D", np.arange(int(np.prod(value_shape))).reshape(value_shape), [0, 0], [1, 1], **kwargs)
    assert not t.getcol("D").any()


def test_putcolslice_places_the_value_by_its_shape(path):
    t = table(path, {"D": array("int", shape=[2, 3])}, nrow=3)
    expected = np.zeros((3, 2, 3), dtype=np.int32)
    block = np.arange(12).reshape(3, 2, 2)
    t.putcolslice("D", block, [0, 1], [1, 2])
    expected[:, 0:2, 1:3] = block
    t.putcolslice("D", np.array([[7], [8]]), [0, 0], [1, 0], startrow=2, nrow=1)  # one row, no row axis
    expected[2, 0:2, 0:1] = [[7], [8]]
    assert np.array_equal(t.getcol("D"), expected)
