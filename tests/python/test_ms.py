"""Measurement Sets: the schema descriptions, and creating empty Measurement Sets and subtables."""
import os
import pathlib

import numpy as np
import pytest

import orvala
from orvala.tables import (complete_ms_desc, default_ms, default_ms_subtable, required_ms_desc,
                           table)

TABLES = ["ANTENNA", "DATA_DESCRIPTION", "DOPPLER", "FEED", "FIELD", "FLAG_CMD", "FREQ_OFFSET",
          "HISTORY", "MS", "OBSERVATION", "POINTING", "POLARIZATION", "PROCESSOR", "SOURCE",
          "SPECTRAL_WINDOW", "STATE", "SYSCAL", "WEATHER"]
SUBTABLES = ["ANTENNA", "DATA_DESCRIPTION", "FEED", "FIELD", "FLAG_CMD", "HISTORY", "OBSERVATION",
             "POINTING", "POLARIZATION", "PROCESSOR", "SPECTRAL_WINDOW", "STATE"]
RESERVED = ["_keywords_", "_private_keywords_", "_define_hypercolumn_"]
MAIN_REQUIRED = ["UVW", "FLAG", "FLAG_CATEGORY", "WEIGHT", "SIGMA", "ANTENNA1", "ANTENNA2",
                 "ARRAY_ID", "DATA_DESC_ID", "EXPOSURE", "FEED1", "FEED2", "FIELD_ID", "FLAG_ROW",
                 "INTERVAL", "OBSERVATION_ID", "PROCESSOR_ID", "SCAN_NUMBER", "STATE_ID", "TIME",
                 "TIME_CENTROID"]
MAIN_FURTHER = ["ANTENNA3", "BASELINE_REF", "CORRECTED_DATA", "DATA", "FEED3", "FLOAT_DATA",
                "IMAGING_WEIGHT", "LAG_DATA", "MODEL_DATA", "PHASE_ID", "PULSAR_BIN",
                "PULSAR_GATE_ID", "SIGMA_SPECTRUM", "TIME_EXTRA_PREC", "UVW2", "VIDEO_POINT",
                "WEIGHT_SPECTRUM", "CORRECTED_WEIGHT_SPECTRUM"]
UNKNOWN = "descriptor for {} could not be read from the vendored schema"


def columns(desc):
    return [k for k in desc if not k.startswith("_")]


# ---- descriptions ----

@pytest.mark.parametrize("call", [lambda: required_ms_desc(), lambda: required_ms_desc(None),
                                  lambda: required_ms_desc("main"), lambda: required_ms_desc("MAIN"),
                                  lambda: required_ms_desc(name="Main"), lambda: required_ms_desc("MS")],
                         ids=["no-arg", "None", "main", "MAIN", "keyword", "MS"])
def test_main_table_by_every_spelling(call):
    d = call()
    assert list(d) == MAIN_REQUIRED + RESERVED
    assert d["_keywords_"] == {"MS_VERSION": 2.0}
    assert isinstance(d["_keywords_"]["MS_VERSION"], float)
    assert d["_private_keywords_"] == {} and d["_define_hypercolumn_"] == {}


def test_complete_main_table_and_flag_category():
    req, full = required_ms_desc(), complete_ms_desc("MS")
    assert columns(full) == MAIN_REQUIRED + MAIN_FURTHER
    assert list(full)[-3:] == RESERVED
    for name in MAIN_REQUIRED:
        if name != "FLAG_CATEGORY":
            assert full[name] == req[name], name
    assert req["FLAG_CATEGORY"]["keywords"] == {}
    category = full["FLAG_CATEGORY"]["keywords"]["CATEGORY"]
    assert category["array"] == [] and list(category["shape"]) == [0]
    assert {k: v for k, v in full["FLAG_CATEGORY"].items() if k != "keywords"} == \
        {k: v for k, v in req["FLAG_CATEGORY"].items() if k != "keywords"}


def test_column_dicts_in_output_form():
    d = complete_ms_desc()
    uvw = d["UVW"]
    assert list(uvw) == ["valueType", "dataManagerType", "dataManagerGroup", "option", "maxlen",
                         "comment", "ndim", "shape", "_c_order", "keywords"]
    assert (uvw["valueType"], uvw["option"], uvw["ndim"], list(uvw["shape"]), uvw["_c_order"]) == \
        ("double", 5, 1, [3], True)
    assert uvw["comment"] == "Vector with uvw coordinates (in meters)"
    assert uvw["keywords"]["QuantumUnits"]["array"] == ["m", "m", "m"]
    assert uvw["keywords"]["MEASINFO"] == {"type": "uvw", "Ref": "ITRF"}
    assert d["FLAG"]["comment"] == "The data flags, array of bools with same shape as data"
    assert (d["FLAG"]["ndim"], "shape" in d["FLAG"], d["FLAG"]["option"]) == (2, False, 0)
    assert (d["DATA"]["valueType"], d["DATA"]["ndim"], "shape" in d["DATA"]) == ("complex", -1, False)
    assert list(d["ANTENNA1"]) == ["valueType", "dataManagerType", "dataManagerGroup", "option",
                                   "maxlen", "comment", "keywords"]
    assert d["TIME"]["keywords"]["MEASINFO"] == {"type": "epoch", "Ref": "UTC"}
    spw = required_ms_desc("SPECTRAL_WINDOW")
    meas = spw["CHAN_FREQ"]["keywords"]["MEASINFO"]
    assert list(meas) == ["type", "VarRefCol", "TabRefTypes", "TabRefCodes"]
    assert meas["VarRefCol"] == "MEAS_FREQ_REF"
    assert list(meas["TabRefCodes"]["array"]) == [0, 1, 2, 3, 4, 5, 6, 7, 8, 64]
    assert complete_ms_desc("SOURCE")["SOURCE_MODEL"]["valueType"] == "record"


@pytest.mark.parametrize("name,required,complete", [
    ("ANTENNA", 8, 11), ("DATA_DESCRIPTION", 3, 4), ("DOPPLER", 4, 4), ("FEED", 12, 14),
    ("FIELD", 9, 10), ("FLAG_CMD", 8, 8), ("FREQ_OFFSET", 7, 7), ("HISTORY", 9, 9),
    ("OBSERVATION", 9, 9), ("POINTING", 9, 15), ("POLARIZATION", 4, 4), ("PROCESSOR", 5, 6),
    ("SOURCE", 10, 16), ("SPECTRAL_WINDOW", 14, 20), ("STATE", 7, 7), ("SYSCAL", 5, 25),
    ("WEATHER", 3, 19)])
def test_subtable_forms(name, required, complete):
    req, full = required_ms_desc(name), complete_ms_desc(name)
    assert len(columns(req)) == required and len(columns(full)) == complete
    assert columns(full)[:required] == columns(req)
    assert req["_keywords_"] == {} and full["_keywords_"] == {}


@pytest.mark.parametrize("fn", [required_ms_desc, complete_ms_desc])
@pytest.mark.parametrize("name", ["ms", "", "antenna", "main ", "NOPE"])
def test_unknown_names(fn, name):
    with pytest.raises(ValueError) as e:
        fn(name)
    assert str(e.value) == UNKNOWN.format(name)


@pytest.mark.parametrize("fn", [required_ms_desc, complete_ms_desc])
def test_name_must_be_str_or_none(fn):
    with pytest.raises(TypeError, match="name"):
        fn(5)
    with pytest.raises(TypeError):
        fn(name="MS", other=1)


def test_every_unit_string_parses():
    quanta = getattr(orvala, "quanta", None)
    if quanta is None or not hasattr(quanta, "quantity"):
        pytest.skip("the units library is not built in")
    units = set()
    for name in TABLES:
        for col, desc in complete_ms_desc(name).items():
            if not col.startswith("_") and "QuantumUnits" in desc["keywords"]:
                units.update(desc["keywords"]["QuantumUnits"]["array"])
    assert {"m", "s", "rad", "Hz", "K", "m/s", "rad/s", "m-2", "hPa", "%"} <= units
    for unit in sorted(units):
        quanta.quantity(1.0, unit)


# ---- creating ----

def keywords_in_order(t):
    return list(t.getkeywords())


def test_default_ms_creates_the_linked_tree(tmp_path):
    path = tmp_path / "x.ms"
    t = default_ms(path)  # a path-like object
    assert t.iswritable() and t.nrows() == 0
    assert t.name() == str(path)
    assert t.colnames() == MAIN_REQUIRED
    kw = t.getkeywords()
    assert list(kw) == ["MS_VERSION"] + SUBTABLES
    assert kw["MS_VERSION"] == 2.0
    for sub in SUBTABLES:
        assert kw[sub] == "Table: " + str(path / sub)
        s = table(kw[sub][len("Table: "):], readonly=True)
        assert s.colnames() == columns(required_ms_desc(sub)), sub
        assert s.nrows() == 0 and s.getkeywords() == {}
    assert t.getsubtables() == [str(path / s) for s in SUBTABLES]
    assert sorted(p.name for p in path.iterdir() if p.is_dir()) == sorted(SUBTABLES)
    # The stored description is the schema's.
    stored = table(str(path), readonly=True)._getdesc()
    for name in MAIN_REQUIRED:
        assert stored[name] == required_ms_desc()[name], name


def test_default_ms_write_rows_flush_reopen(tmp_path):
    path = str(tmp_path / "obs.ms")
    with default_ms(path) as ms:
        ms.addrows(4)
        ms.putcol("UVW", np.arange(12, dtype=np.float64).reshape(4, 3))
        ms.putcol("ANTENNA1", np.array([0, 0, 1, 1], dtype=np.int32))
        ms.putcol("ANTENNA2", np.array([1, 2, 2, 3], dtype=np.int32))
        ms.putcol("TIME", np.full(4, 5.0e9))
        ms.putcol("FLAG", np.zeros((4, 2, 8), dtype=bool))
        ms.putcol("WEIGHT", np.ones((4, 2), dtype=np.float32))
        ant = table(ms.getkeyword("ANTENNA")[len("Table: "):])
        ant.addrows(4)
        ant.putcol("NAME", ["A0", "A1", "A2", "A3"])
        ant.putcol("POSITION", np.arange(12.0).reshape(4, 3) * 1e3)
        ant.putcol("DISH_DIAMETER", np.full(4, 25.0))
        ant.flush()
        spw = table(path + "::SPECTRAL_WINDOW")
        spw.addrows(1)
        spw.putcell("CHAN_FREQ", 0, np.linspace(1.0e8, 1.7e8, 8))
        spw.putcell("NUM_CHAN", 0, 8)
        spw.putcell("MEAS_FREQ_REF", 0, 5)
        spw.flush()
        pol = table(path + "/POLARIZATION")
        pol.addrows(1)
        pol.putcell("CORR_TYPE", 0, np.array([9, 12], dtype=np.int32))
        pol.putcell("CORR_PRODUCT", 0, np.array([[0, 0], [1, 1]], dtype=np.int32))
        pol.putcell("NUM_CORR", 0, 2)
        pol.flush()

    ms = table(path, readonly=True)
    assert ms.nrows() == 4
    np.testing.assert_array_equal(ms.getcol("UVW"), np.arange(12.0).reshape(4, 3))
    np.testing.assert_array_equal(ms.getcol("ANTENNA2"), [1, 2, 2, 3])
    assert ms.getcol("FLAG").shape == (4, 2, 8)
    np.testing.assert_array_equal(ms.getcol("TIME"), np.full(4, 5.0e9))
    assert ms.getcol("SCAN_NUMBER").tolist() == [0, 0, 0, 0]
    assert ms.getkeyword("MS_VERSION") == 2.0
    ant = table(ms.getkeyword("ANTENNA")[len("Table: "):], readonly=True)
    assert ant.getcol("NAME") == ["A0", "A1", "A2", "A3"]
    np.testing.assert_array_equal(ant.getcol("POSITION")[3], [9e3, 10e3, 11e3])
    assert ant.getcolkeywords("POSITION")["MEASINFO"] == {"type": "position", "Ref": "ITRF"}
    spw = table(path + "::SPECTRAL_WINDOW", readonly=True)
    np.testing.assert_array_equal(spw.getcell("CHAN_FREQ", 0), np.linspace(1.0e8, 1.7e8, 8))
    assert (spw.getcell("NUM_CHAN", 0), spw.getcell("MEAS_FREQ_REF", 0)) == (8, 5)
    assert spw.getcolkeywords("CHAN_FREQ")["MEASINFO"]["VarRefCol"] == "MEAS_FREQ_REF"
    pol = table(path + "::POLARIZATION", readonly=True)
    assert pol.getcell("CORR_TYPE", 0).tolist() == [9, 12]
    assert pol.getcell("CORR_PRODUCT", 0).tolist() == [[0, 0], [1, 1]]


@pytest.mark.parametrize("tabdesc,want", [
    ({"DATA": {"valueType": "complex", "ndim": 2}}, MAIN_REQUIRED + ["DATA"]),
    ({"UVW": {"valueType": "float", "ndim": 1, "shape": [3]}}, MAIN_REQUIRED),
    ({"_keywords_": {"MS_VERSION": 3.0, "OWN": 1}, "_private_keywords_": {"P": 1}}, MAIN_REQUIRED),
    ({}, MAIN_REQUIRED),
    (None, MAIN_REQUIRED),
], ids=["append", "replace", "keywords-only", "empty", "None"])
def test_default_ms_tabdesc(tmp_path, tabdesc, want):
    path = str(tmp_path / "x.ms")
    t = default_ms(path, tabdesc, dminfo={"ignored": True})
    assert t.colnames() == want
    assert list(t.getkeywords()) == ["MS_VERSION"] + SUBTABLES
    assert t.getkeyword("MS_VERSION") == 2.0
    assert table(path, readonly=True)._getdesc()["_private_keywords_"] == {}
    if tabdesc and "UVW" in tabdesc:
        assert t.getcoldesc("UVW")["valueType"] == "float"
        assert t.getcolkeywords("UVW") == {}


def test_default_ms_tabdesc_column_keywords_keep_their_types(tmp_path):
    # Through a JSON text 2.0 would come back as 2 and a unit list as a
    # {"shape", "array"} record.
    tabdesc = {"DATA": {"valueType": "complex", "ndim": 2,
                        "keywords": {"SCALE": 2.0, "UNITS": ["Jy"], "GRID": np.zeros((2, 3))}}}
    default_ms(str(tmp_path / "x.ms"), tabdesc)
    kw = table(str(tmp_path / "x.ms"), readonly=True).getcolkeywords("DATA")
    assert kw["SCALE"] == 2.0 and isinstance(kw["SCALE"], float)
    assert kw["UNITS"] == {"shape": [1], "array": ["Jy"]}
    assert list(kw["GRID"]["shape"]) == [2, 3]


@pytest.mark.parametrize("tabdesc,exc,message", [
    ([("DATA", {})], ValueError, "tabdesc must be a dict"),
    ("DATA", ValueError, "tabdesc must be a dict"),
    ({"BAD": 5}, ValueError, "column BAD: expected a desc dict, got Int(5)"),
    ({"BAD": {"valueType": "text"}}, ValueError, "column BAD: bad valueType text"),
    ({"BAD": {"ndim": 1}}, ValueError, "column BAD: missing string valueType (None)"),
    ({"BAD": {"valueType": "int", "keywords": {1: 2}}}, TypeError, None),
])
def test_default_ms_bad_tabdesc_writes_nothing(tmp_path, tabdesc, exc, message):
    path = tmp_path / "x.ms"
    with pytest.raises(exc) as e:
        default_ms(str(path), tabdesc)
    if message is not None:
        assert str(e.value) == message
    assert not path.exists()


def test_default_ms_in_a_handle_name_with_a_subtable_part(tmp_path):
    # "dir::SUB" names the directory dir/SUB, for the handle as for the tree.
    t = default_ms(str(tmp_path / "outer") + "::inner.ms")
    assert t.name() == str(tmp_path / "outer") + "::inner.ms"
    assert t.colnames() == MAIN_REQUIRED
    assert (tmp_path / "outer" / "inner.ms" / "ANTENNA" / "table.dat").is_file()
    assert not (tmp_path / "outer::inner.ms").exists()


def test_default_ms_argument_errors(tmp_path):
    with pytest.raises(TypeError, match="expected a str or os.PathLike"):
        default_ms(5)
    with pytest.raises(TypeError):
        default_ms()
    with pytest.raises(TypeError):
        default_ms(str(tmp_path / "x"), None, None, None)


def test_default_ms_write_failure_is_value_error(tmp_path):
    (tmp_path / "file").write_text("not a directory")
    with pytest.raises(ValueError) as e:
        default_ms(str(tmp_path / "file" / "x.ms"))
    assert str(tmp_path / "file") in str(e.value)


def test_default_ms_over_a_table_with_buffered_edits(tmp_path):
    path = str(tmp_path / "x.ms")
    old = default_ms(path, {"DATA": {"valueType": "complex", "ndim": 2}})
    old.putkeyword("STALE", 1)  # buffered, never flushed
    old_ant = table(path + "/ANTENNA")
    old_ant.addrows(3)
    t = default_ms(path)
    # The new tree is what handles opened from now on see...
    assert t.colnames() == MAIN_REQUIRED and "STALE" not in t.getkeywords()
    assert table(path).colnames() == MAIN_REQUIRED
    assert table(path + "/ANTENNA").nrows() == 0
    # ...and the old handles cannot write their edits over it.
    with pytest.raises(RuntimeError, match="created again"):
        old.flush()
    assert table(path, readonly=True).colnames() == MAIN_REQUIRED


def test_default_ms_subtable(tmp_path):
    q = tmp_path / "ant"
    t = default_ms_subtable("ANTENNA", q)
    assert t.iswritable() and t.nrows() == 0
    assert t.colnames() == columns(required_ms_desc("ANTENNA"))
    assert t.getkeywords() == {}
    assert table(str(q), readonly=True)._getdesc() == required_ms_desc("ANTENNA")

    m = default_ms_subtable("main", str(tmp_path / "main"), dminfo=5)
    assert m.colnames() == MAIN_REQUIRED and m.getkeywords() == {"MS_VERSION": 2.0}
    assert [d for d in os.listdir(tmp_path / "main") if not d.startswith("table.")] == []

    own = {"X": {"valueType": "int"}, "_keywords_": {"K": "v"}}
    o = default_ms_subtable("NO_SUCH_TABLE", str(tmp_path / "own"), own)
    assert o.colnames() == ["X"] and o.getkeywords() == {"K": "v"}


def test_default_ms_subtable_matches_the_tree(tmp_path):
    # Made alone or with the tree, a subtable is the same table, keyword
    # types included: through a description dict the 32-bit frame codes of
    # CHAN_FREQ's MEASINFO would be stored as 64-bit integers.
    default_ms(str(tmp_path / "x.ms"))
    default_ms_subtable("SPECTRAL_WINDOW", str(tmp_path / "spw"))
    for sub in ("SPECTRAL_WINDOW", "ANTENNA"):
        default_ms_subtable(sub, str(tmp_path / sub))
        in_tree = (tmp_path / "x.ms" / sub / "table.dat").read_bytes()
        assert (tmp_path / sub / "table.dat").read_bytes() == in_tree, sub
    via_dict = table(str(tmp_path / "dict"), required_ms_desc("SPECTRAL_WINDOW"))
    assert via_dict._getdesc() == table(str(tmp_path / "spw"), readonly=True)._getdesc()


def test_default_ms_subtable_linked_by_the_caller(tmp_path):
    path = str(tmp_path / "x.ms")
    ms = default_ms(path)
    src = default_ms_subtable("SOURCE", path + "::SOURCE")
    assert src.name() == path + "::SOURCE"
    assert os.path.isdir(os.path.join(path, "SOURCE"))
    ms.putkeyword("SOURCE", "Table: " + os.path.join(path, "SOURCE"))
    ms.flush()
    assert table(path, readonly=True).getkeyword("SOURCE") == "Table: " + os.path.join(path, "SOURCE")
    assert table(path + "::SOURCE", readonly=True).colnames() == columns(required_ms_desc("SOURCE"))


def test_default_ms_subtable_errors(tmp_path):
    with pytest.raises(ValueError) as e:
        default_ms_subtable("antenna", str(tmp_path / "a"))
    assert str(e.value) == UNKNOWN.format("antenna")
    assert not (tmp_path / "a").exists()
    with pytest.raises(TypeError, match="name"):
        default_ms_subtable(None, str(tmp_path / "a"))
    with pytest.raises(TypeError, match="expected a str or os.PathLike"):
        default_ms_subtable("ANTENNA", 3)
    with pytest.raises(TypeError, match="tabdesc must be a dict"):
        default_ms_subtable("ANTENNA", str(tmp_path / "a"), [1])
    with pytest.raises(TypeError):
        default_ms_subtable("ANTENNA")


def test_registration():
    import orvala.tables as tables

    names = tables.__all__
    i = names.index("default_ms")
    assert names[i:i + 4] == ["default_ms", "default_ms_subtable", "required_ms_desc",
                              "complete_ms_desc"]
    assert names.index("table") < i
    for fn in (default_ms, default_ms_subtable):
        assert fn.__module__ == "orvala.tables"
    import inspect
    assert str(inspect.signature(default_ms)) == "(path, tabdesc=None, dminfo=None)"
    assert str(inspect.signature(default_ms_subtable)) == "(name, path, tabdesc=None, dminfo=None)"
    assert str(inspect.signature(required_ms_desc)) == "(name=None)"
    assert str(inspect.signature(complete_ms_desc)) == "(name=None)"
