"""Description helpers and getdminfo: the dicts exactly, key order included."""
import shutil

import numpy as np
import pytest

import orvala.tables as ot
from orvala.tables import table


def test_column_descriptions_exactly():
    assert ot.makescacoldesc("x", 1.0) == {"name": "x", "desc": {
        "valueType": "double", "dataManagerType": "", "dataManagerGroup": "", "option": 0,
        "maxlen": 0, "comment": "", "keywords": {}}}
    assert list(ot.makescacoldesc("x", 1.0)["desc"]) == [
        "valueType", "dataManagerType", "dataManagerGroup", "option", "maxlen", "comment", "keywords"]
    arr = ot.makearrcoldesc("a", 0.0, shape=[2, 3])["desc"]
    assert list(arr) == ["valueType", "dataManagerType", "dataManagerGroup", "ndim", "shape", "_c_order",
                         "option", "maxlen", "comment", "keywords"]
    assert (arr["ndim"], arr["shape"], arr["_c_order"]) == (2, [2, 3], True)
    assert ot.makearrcoldesc("a", 0.0, 1, (2, 3))["desc"]["ndim"] == 1
    assert (ot.makearrcoldesc("a", 0.0)["desc"]["ndim"], ot.makearrcoldesc("a", 0.0)["desc"]["shape"]) == (0, [])
    kw = {"u": "m"}
    assert ot.makescacoldesc("x", 1, keywords=kw)["desc"]["keywords"] is kw
    desc = {"anything": 1}
    assert ot.makecoldesc("c", desc) == {"name": "c", "desc": desc} and ot.makecoldesc("c", desc)["desc"] is desc


@pytest.mark.parametrize("value, expected", [
    (True, "boolean"), (3, "int"), (np.int64(3), None), (2.5, "double"), (np.float64(1), "double"),
    (1j, "dcomplex"), ("s", "string"), ({}, "record"), ([1], None), (None, None),
])
def test_value_type_from_the_value(value, expected):
    if expected is None:
        with pytest.raises(TypeError, match="Value type could not be derived for "):
            ot.makescacoldesc("x", value)
    else:
        assert ot.makescacoldesc("x", value)["desc"]["valueType"] == expected
    # A given value type is taken unchecked, whatever the value.
    assert ot.makescacoldesc("x", value, valuetype="float")["desc"]["valueType"] == "float"


@pytest.mark.parametrize("call, exc, message", [
    (lambda: ot.makescacoldesc(1, 1.0), TypeError, "columnname"),
    (lambda: ot.makescacoldesc("x", 1.0, comment=3), TypeError, "comment"),
    (lambda: ot.makescacoldesc("x", 1.0, options="0"), TypeError, "options"),
    (lambda: ot.makescacoldesc("x", 1.0, maxlen=2**64), OverflowError, "maxlen"),
    (lambda: ot.makescacoldesc("x", 1.0, keywords=[]), TypeError, "keywords"),
    (lambda: ot.makearrcoldesc("x", 1.0, shape=3), TypeError, "shape"),
    (lambda: ot.makearrcoldesc("x", 1.0, shape=[1.5]), TypeError, "shape"),
    (lambda: ot.makearrcoldesc("x", 1.0, shape="ab"), TypeError, "shape"),
    (lambda: ot.maketabdesc(3), TypeError, "maketabdesc expects a dict or a list of column descriptions"),
    (lambda: ot.maketabdesc([{"desc": {}}]), KeyError, "name"),
    (lambda: ot.maketabdesc([{"name": "a"}]), KeyError, "desc"),
    (lambda: ot.maketabdesc([ot.makescacoldesc("a", 1)] * 2), ValueError,
     "Column name a multiply used in table description"),
    (lambda: ot.makedminfo([]), TypeError, "tabdesc"),
    (lambda: ot.makedminfo({}, 3), TypeError, "group_spec"),
])
def test_helper_errors(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


def test_table_descriptions():
    a, b = ot.makescacoldesc("a", 1), ot.makearrcoldesc("b", 1.0, shape=[2])
    assert ot.maketabdesc() == {} and ot.maketabdesc(None) == {}
    assert ot.maketabdesc(a) == {"a": a["desc"]}
    td = ot.maketabdesc((a, b))
    assert list(td) == ["a", "b"] and td["b"] is b["desc"]


def test_dminfo_groups_columns():
    td = {"A": {"dataManagerGroup": "G", "dataManagerType": "IncrementalStMan"},
          "B": {},
          "_keywords_": {"dataManagerGroup": "K"},
          "C": {"dataManagerGroup": "G", "dataManagerType": "IncrementalStMan"},
          7: {}, "D": "not a dict", "E": {"dataManagerGroup": "", "dataManagerType": 5}}
    info = ot.makedminfo(td)
    assert info == {
        "*1": {"COLUMNS": ["A", "C"], "TYPE": "IncrementalStMan", "NAME": "G", "SPEC": {}, "SEQNR": 0},
        "*2": {"COLUMNS": ["B", "E"], "TYPE": "StandardStMan", "NAME": "StandardStMan", "SPEC": {}, "SEQNR": 1}}
    assert list(info["*1"]) == ["COLUMNS", "TYPE", "NAME", "SPEC", "SEQNR"]
    spec = {"BUCKETSIZE": 1024}
    assert ot.makedminfo(td, {"G": spec})["*1"]["SPEC"] is spec
    assert ot.makedminfo(td, {"G": spec})["*2"]["SPEC"] == {}
    with pytest.raises(ValueError, match="Mismatched dataManagerType 'StandardStMan' for dataManagerGroup 'G' "
                                         "Previously, the type was 'IncrementalStMan'"):
        ot.makedminfo({"A": td["A"], "X": {"dataManagerGroup": "G"}})


@pytest.mark.parametrize("with_dminfo", [False, True])
def test_tables_made_from_helpers_round_trip(tmp_path, with_dminfo):
    td = ot.maketabdesc([
        ot.makescacoldesc("x", 1.0, comment="seconds", keywords={"unit": "s", "scale": 2.5}),
        ot.makescacoldesc("n", 1, datamanagertype="IncrementalStMan", datamanagergroup="I"),
        ot.makearrcoldesc("d", 0j, shape=[4, 2], datamanagertype="TiledShapeStMan", datamanagergroup="T"),
        ot.makearrcoldesc("s", "", ndim=1),
    ])
    kwargs = {"_dminfo": ot.makedminfo(td)} if with_dminfo else {}
    path = str(tmp_path / "t")
    table(path, td, nrow=2, **kwargs).flush()
    t = table(path, readonly=True)
    assert t.colnames() == ["x", "n", "d", "s"]
    for name, given in td.items():
        got = t.getcoldesc(name)
        for key in ("valueType", "comment", "keywords", "option", "maxlen"):
            assert got[key] == given[key], (name, key)
        assert got["dataManagerType"] == (given["dataManagerType"] or "StandardStMan")
        assert got["dataManagerGroup"] == (given["dataManagerGroup"] or "StandardStMan")
        if "ndim" in given:
            assert got["ndim"] == given["ndim"] and got.get("shape", []) == given["shape"]


def test_getdminfo_of_every_manager(tmp_path):
    path = str(tmp_path / "t")
    td = ot.maketabdesc([
        ot.makescacoldesc("B", 1), ot.makescacoldesc("A", 1.0),
        ot.makescacoldesc("I", 1, datamanagertype="IncrementalStMan", datamanagergroup="Inc"),
        ot.makearrcoldesc("C", 1.0, shape=[4, 2], datamanagertype="TiledColumnStMan", datamanagergroup="Tc"),
        ot.makearrcoldesc("S", True, shape=[3], datamanagertype="TiledShapeStMan", datamanagergroup="Ts"),
    ])
    t = table(path, td, nrow=3)
    t.addrows(2)  # flushed by getdminfo: the cubes hold five rows
    info = t.getdminfo()
    assert list(info) == ["*1", "*2", "*3", "*4"]
    assert [list(d) for d in info.values()] == [["TYPE", "NAME", "SEQNR", "SPEC", "COLUMNS"]] * 4
    ssm, ism, tc, ts = info.values()
    assert (ssm["TYPE"], ssm["NAME"], ssm["SEQNR"], ssm["COLUMNS"]) == ("StandardStMan", "StandardStMan", 0, ["A", "B"])
    assert list(ssm["SPEC"]) == ["MaxCacheSize", "BUCKETSIZE", "PERSCACHESIZE", "IndexLength"]
    assert ssm["SPEC"]["MaxCacheSize"] == 0 == ssm["SPEC"]["PERSCACHESIZE"] and ssm["SPEC"]["BUCKETSIZE"] > 0
    assert (ism["TYPE"], ism["NAME"], ism["COLUMNS"], list(ism["SPEC"])) == (
        "IncrementalStMan", "Inc", ["I"], ["MaxCacheSize", "BUCKETSIZE", "PERSCACHESIZE"])
    assert tc["SPEC"]["DEFAULTCUBESHAPE"] == [2, 4, 5]  # stored order: the row axis last
    assert list(tc["SPEC"]) == ["DEFAULTTILESHAPE", "DEFAULTCUBESHAPE"]
    spec = ts["SPEC"]
    assert list(spec) == ["MaxCacheSize", "DEFAULTTILESHAPE", "MAXIMUMCACHESIZE", "HYPERCUBES", "SEQNR", "IndexSize"]
    assert spec["IndexSize"] == len(spec["HYPERCUBES"]) and spec["SEQNR"] == ts["SEQNR"] == 3
    cube = list(spec["HYPERCUBES"].values())[-1]
    assert list(cube) == ["CubeShape", "TileShape", "CellShape", "BucketSize", "ID"]
    assert cube["CubeShape"] == [3, 5] and cube["CellShape"] == [3] and cube["ID"] == {}
    assert cube["BucketSize"] == int(np.prod(cube["TileShape"]))  # Bool: a byte an element


def test_getdminfo_of_a_real_measurement_set(data_dir, tmp_path):
    ms = data_dir / "lwa-downselected.ms"
    info = table(str(ms), readonly=True).getdminfo()
    assert {d["TYPE"] for d in info.values()} >= {"StandardStMan"}
    for d in info.values():
        assert d["COLUMNS"] == sorted(d["COLUMNS"]) and d["COLUMNS"]
    # Every column of the main table appears under exactly one manager.
    cols = [c for d in info.values() for c in d["COLUMNS"]]
    assert sorted(cols) == sorted(table(str(ms), readonly=True).colnames())
    # A missing data file is named in the error.
    copy = tmp_path / "ms"
    shutil.copytree(ms, copy)
    (copy / "table.f0").unlink()
    with pytest.raises(RuntimeError, match="table.f0"):
        table(str(copy), readonly=True).getdminfo()
