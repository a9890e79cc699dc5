"""Table file utilities: tableexists, tabledelete, tablecopy and table.copy."""
import os
import pathlib
import shutil

import numpy as np
import pytest

import orvala.tables as ot
from orvala.tables import table
from tablehelp import scalar


def make(path, nrow=2, **keywords):
    t = table(str(path), {"A": scalar("int")}, nrow=nrow)
    t.putcol("A", np.arange(nrow, dtype=np.int32))
    for k, v in keywords.items():
        t.putkeyword(k, v)
    t.flush()
    return t


def tree(root):
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*"))


def test_tableexists(tmp_path):
    make(tmp_path / "t")
    (tmp_path / "file").write_text("x")
    (tmp_path / "empty").mkdir()
    (tmp_path / "datdir" / "table.dat").mkdir(parents=True)
    os.symlink(tmp_path / "t", tmp_path / "link")
    assert ot.tableexists(str(tmp_path / "t")) and ot.tableexists(tmp_path / "link")
    for name in ("missing", "file", "empty", "datdir"):
        assert not ot.tableexists(str(tmp_path / name)), name
    with pytest.raises(TypeError):
        ot.tableexists(3)


def test_tabledelete(tmp_path):
    make(tmp_path / "t")
    ot.tabledelete(str(tmp_path / "t"))
    assert not (tmp_path / "t").exists()
    with pytest.raises(ValueError, match=f"^Table {tmp_path}/t does not exist$"):
        ot.tabledelete(str(tmp_path / "t"))
    # A directory that holds no table is never removed.
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "keep").write_text("x")
    with pytest.raises(ValueError, match="does not exist"):
        ot.tabledelete(str(tmp_path / "d"))
    assert (tmp_path / "d" / "keep").exists()
    (tmp_path / "f").write_text("x")
    with pytest.raises(RuntimeError, match=r"^cannot delete .*/f: .*\(os error 20\)$"):
        ot.tabledelete(str(tmp_path / "f"))
    with pytest.raises(TypeError):
        ot.tabledelete(str(tmp_path / "f"), checksubtables=1)


def test_shallow_copy_skips_dot_files_and_links_and_keeps_table_lock(tmp_path):
    make(tmp_path / "t")
    (tmp_path / "t" / ".hidden").write_text("x")
    (tmp_path / "t" / "sub").mkdir()
    (tmp_path / "t" / "sub" / "table.lock").write_text("x")
    (tmp_path / "t" / "sub" / "other.lock").write_text("x")
    (tmp_path / "t" / "sub" / "data").write_text("y")
    os.symlink("sub", tmp_path / "t" / "link")
    ot.tablecopy(str(tmp_path / "t"), str(tmp_path / "c"), valuecopy=True, dminfo={"x": 1}, _copynorows=True)
    assert tree(tmp_path / "c") == [p for p in tree(tmp_path / "t")
                                    if not p.endswith(("other.lock", ".hidden", "link"))]
    assert (tmp_path / "c" / "sub" / "table.lock").read_text() == "x"
    assert "sub/data" in tree(tmp_path / "c")
    assert list(table(str(tmp_path / "c"), readonly=True).getcol("A")) == [0, 1]


def test_copy_refusals(tmp_path):
    make(tmp_path / "t")
    (tmp_path / "empty").mkdir()
    (tmp_path / "file").write_text("x")
    cases = [
        (tmp_path / "t", tmp_path / "empty", RuntimeError, f"^Table {tmp_path}/empty already exists$"),
        (tmp_path / "file", tmp_path / "new", ValueError, f"^Table {tmp_path}/file does not exist$"),
        (tmp_path / "t", tmp_path / "t" / "inner", RuntimeError, f"^cannot copy {tmp_path}/t into itself$"),
    ]
    for source, target, exc, message in cases:
        with pytest.raises(exc, match=message):
            ot.tablecopy(str(source), str(target))
    assert not (tmp_path / "t" / "inner").exists() and not (tmp_path / "new").exists()
    for bad in ({"deep": 1}, {"_endian": 1}, {"_memorytable": None}):
        with pytest.raises(TypeError):
            ot.tablecopy(str(tmp_path / "t"), str(tmp_path / "n2"), **bad)
    with pytest.raises(TypeError, match="os.PathLike"):
        ot.tablecopy(3, str(tmp_path / "n3"))
    unwritable = tmp_path / "ro"
    unwritable.mkdir(mode=0o500)
    if os.geteuid() != 0:  # root writes anywhere
        with pytest.raises(RuntimeError, match=r'^cannot create ".*/ro/x": .*\(os error 13\)$'):
            ot.tablecopy(str(tmp_path / "t"), str(unwritable / "x"))


def test_deep_copy_follows_sibling_references(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    # MAIN refers to ANT beside it; ANT refers back to MAIN (a cycle), to a
    # missing table, to an absolute path, and out of the target's parent.
    main, ant = make(src / "MAIN"), make(src / "ANT")
    outside = make(tmp_path / "outside")
    main.putkeyword("ANTENNA", ant)
    main.putkeyword("nested", {"deeper": {"ref": "Table: " + str(src / "MISSING")}})
    ant.putkeyword("BACK", main)
    ant.putkeyword("ABS", "Table: /nonexistent/abs")
    ant.putkeyword("OUT", outside)
    main.flush()
    ant.flush()
    dst = tmp_path / "dst"
    ot.tablecopy(str(src / "MAIN"), str(dst / "COPY"), deep=True)
    assert sorted(os.listdir(dst)) == ["ANT", "COPY"]
    assert table(str(dst / "COPY"), readonly=True).getkeyword("ANTENNA").endswith("dst/ANT")
    assert list(table(str(dst / "ANT"), readonly=True).getcol("A")) == [0, 1]
    # A sibling place already taken refuses the whole copy before writing.
    (tmp_path / "dst2").mkdir()
    (tmp_path / "dst2" / "ANT").mkdir()
    with pytest.raises(RuntimeError, match="Table .*dst2/ANT already exists"):
        ot.tablecopy(str(src / "MAIN"), str(tmp_path / "dst2" / "COPY"), deep=True)
    assert os.listdir(tmp_path / "dst2") == ["ANT"]
    # Shallow: only the table itself.
    ot.tablecopy(str(src / "MAIN"), str(tmp_path / "dst3" / "COPY"))
    assert os.listdir(tmp_path / "dst3") == ["COPY"]


def test_handle_copy_flushes_its_edits_first(tmp_path):
    t = make(tmp_path / "t")
    t.putcell("A", 1, 42)
    t.copy(str(tmp_path / "c"))
    assert list(table(str(tmp_path / "c"), readonly=True).getcol("A")) == [0, 42]
    # A subtable handle's name ("dir::SUB") is no directory.
    t.putkeyword("S", make(tmp_path / "t" / "SUB"))
    t.flush()
    with pytest.raises(ValueError, match="Table .*::SUB does not exist"):
        table(str(tmp_path / "t") + "::SUB").copy(str(tmp_path / "c2"))


def test_registry_after_delete_and_copy(tmp_path):
    # Buffered edits of a deleted table are refused at the flush, never
    # written back into a directory of their own making.
    t = make(tmp_path / "t")
    t.putcell("A", 0, 7)
    ot.tabledelete(str(tmp_path / "t"))
    with pytest.raises(RuntimeError, match="was deleted after this handle was opened"):
        t.flush()
    assert not (tmp_path / "t").exists()
    # A new table at the same place starts afresh, and so does a copy made
    # where a table of open handles was removed by other means.
    make(tmp_path / "t", nrow=3)
    assert table(str(tmp_path / "t"), readonly=True).nrows() == 3
    u = make(tmp_path / "u")
    u.putcell("A", 0, 9)
    shutil.rmtree(tmp_path / "u")
    ot.tablecopy(str(tmp_path / "t"), str(tmp_path / "u"))
    with pytest.raises(RuntimeError, match="was replaced by a copy"):
        u.flush()
    assert list(table(str(tmp_path / "u"), readonly=True).getcol("A")) == [0, 1, 2]
