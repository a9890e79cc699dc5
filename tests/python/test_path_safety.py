"""Paths that name nothing, or more than the caller meant: the empty path, a
NUL inside, the root, a last component "." or "..", trailing slashes after
a symbolic link, links on the way of a copy or a new Measurement Set. Each
is refused, or does exactly what was named; listings before and after show
that nothing else was removed or written."""
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

import orvala.tables as ot
from orvala.tables import table, taql
from tablehelp import scalar

DESC = {"A": scalar("int")}


def make(path, nrow=3):
    t = table(str(path), DESC, nrow=nrow)
    t.putcol("A", np.arange(nrow, dtype=np.int32) + 5)
    t.flush()
    return t


def listing(root):
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*"))


@pytest.fixture
def site(tmp_path, monkeypatch):
    """tmp_path/work/x.tab (a table, with a notes file beside its files) and
    tmp_path/work/lnk -> x.tab; the current directory is x.tab itself, so
    that "" and "." name a table if anything takes them."""
    work = tmp_path / "work"
    work.mkdir()
    make(work / "x.tab").close()
    (work / "x.tab" / "notes.txt").write_text("keep")
    (work / "keep.txt").write_text("keep")
    os.symlink("x.tab", work / "lnk")
    monkeypatch.chdir(work / "x.tab")
    return work


# Each call gets a path text; every one must raise ValueError and touch nothing.
CALLS = {
    "tabledelete": lambda p: ot.tabledelete(p),
    "tablecopy to": lambda p: ot.tablecopy("../x.tab", p),
    "table create": lambda p: table(p, DESC),
    "default_ms": lambda p: ot.default_ms(p),
    "default_ms_subtable": lambda p: ot.default_ms_subtable("ANTENNA", p),
    "tablefromascii": lambda p: ot.tablefromascii(p, "../keep.txt"),
}
BAD_TARGETS = ["", ".", "..", "./", "../x.tab/.", "../x.tab/./", "sub/..", "a\x00b", "../x.tab\x00junk"]


@pytest.mark.parametrize("call", sorted(CALLS))
@pytest.mark.parametrize("path", BAD_TARGETS)
def test_bad_targets_are_refused_and_touch_nothing(site, call, path):
    before = listing(site.parent)
    with pytest.raises(ValueError, match="empty table path|NUL character|no table directory of its own"):
        CALLS[call](path)
    assert listing(site.parent) == before


@pytest.mark.parametrize("path", ["", "a\x00b", "../x.tab\x00junk"])
def test_paths_cut_or_empty_are_refused_for_reading_and_files(site, path):
    before = listing(site.parent)
    assert ot.tableexists(path) is False
    with pytest.raises(ValueError):
        table(path)
    with pytest.raises(ValueError):
        ot.tablecopy(path, "../copy.tab")
    t = table("../x.tab")
    with pytest.raises(ValueError):
        t.toascii(path or "")
    with pytest.raises(ValueError):
        t.toascii("out.txt\x00.bak")
    with pytest.raises(ValueError):
        ot.tablefromascii("../new.tab", path)
    t.close()
    assert listing(site.parent) == before


@pytest.mark.parametrize("statement", [
    "DROPTABLE .", "DROPTABLE '.'", "DROPTABLE '../x.tab/.'", "DROPTABLE ''", "DROPTABLE '..'",
    "DROPTABLE '../lnk'", "DROPTABLE '../lnk/'", "DROPTABLE '../lnk//'",
    "CREATE TABLE '../x.tab/..' [B INT]", "CREATE TABLE '' [B INT]",
    "SELECT A FROM '../x.tab' INTO '.'", "SELECT A FROM '' INTO '../out.tab'",
    "SELECT A FROM 'a\\x00b'",
])
def test_statements_refuse_paths_that_name_nothing(site, statement):
    before = listing(site.parent)
    with pytest.raises(RuntimeError):
        taql(statement)
    assert listing(site.parent) == before


def test_trailing_slash_after_a_link_removes_the_link_only(site):
    t = table(str(site / "x.tab"))
    t.putcell("A", 0, 99)  # buffered, not flushed
    ot.tabledelete(str(site / "lnk") + "/")
    assert not os.path.lexists(site / "lnk")
    assert (site / "x.tab" / "notes.txt").exists() and ot.tableexists(str(site / "x.tab"))
    # The table behind the link was not removed: its edits are still there.
    t.flush()
    assert table(str(site / "x.tab"), readonly=True).getcol("A").tolist() == [99, 6, 7]


def test_the_root_is_refused_inside_a_sandbox(tmp_path):
    """'/' only ever reaches the calls in a child chrooted into tmp_path: if a
    check failed there, only the sandbox would be lost."""
    if os.geteuid() != 0:
        pytest.skip("chroot needs root")
    (tmp_path / "tmp").mkdir()
    (tmp_path / "keep.txt").write_text("keep")
    make(tmp_path / "x.tab").close()
    before = listing(tmp_path)
    script = r"""
import os, sys
import numpy
import orvala.tables as ot
os.chroot(sys.argv[1]); os.chdir("/"); os.environ["TMPDIR"] = "/tmp"
calls = [lambda: ot.tabledelete("/"), lambda: ot.tabledelete("//"), lambda: ot.tablecopy("/x.tab", "/"),
         lambda: ot.table("/", {"A": {"valueType": "int"}}), lambda: ot.default_ms("/"),
         lambda: ot.default_ms_subtable("ANTENNA", "/"), lambda: ot.taql("DROPTABLE '/'"),
         lambda: ot.taql("DROPTABLE /"), lambda: ot.taql("CREATE TABLE '/' [B INT]"),
         lambda: ot.taql("SELECT A FROM '/x.tab' INTO '/'")]
refused = 0
for call in calls:
    try:
        call()
    except (ValueError, RuntimeError):
        refused += 1
print(refused, len(calls))
"""
    out = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    refused, total = map(int, out.stdout.split())
    assert refused == total
    assert listing(tmp_path) == before


def test_deep_copy_never_writes_through_a_link_beside_the_target(tmp_path):
    src, dst, outside = tmp_path / "src", tmp_path / "dst", tmp_path / "outside"
    for d in (src / "dir", dst, outside):
        d.mkdir(parents=True)
    make(src / "dir" / "sub.tab").close()
    t = make(src / "main.tab")
    t.putkeyword("SUB", "Table: " + str(src / "dir" / "sub.tab"))
    t.close()
    os.symlink(outside, dst / "dir")  # "./dir/sub.tab" beside the copy leads outside
    ot.tablecopy(str(src / "main.tab"), str(dst / "main.tab"), deep=True)
    assert ot.tableexists(str(dst / "main.tab"))
    assert listing(outside) == []


def test_default_ms_refuses_a_subtable_name_that_is_a_link(tmp_path):
    ms, elsewhere = tmp_path / "obs.ms", tmp_path / "elsewhere"
    ms.mkdir()
    elsewhere.mkdir()
    os.symlink(elsewhere, ms / "ANTENNA")
    with pytest.raises(ValueError, match="ANTENNA: it is a symbolic link"):
        ot.default_ms(str(ms))
    assert listing(elsewhere) == [] and listing(ms) == ["ANTENNA"]


def test_copy_keeps_rows_counted_only_in_table_lock(data_dir, tmp_path):
    src = data_dir / "lwa-downselected.ms"
    ot.tablecopy(str(src), str(tmp_path / "copy.ms"))
    for sub in ("ANTENNA", "FIELD", "FEED", "SPECTRAL_WINDOW", "."):
        a = table(str(src / sub), readonly=True)
        b = table(str(tmp_path / "copy.ms" / sub), readonly=True)
        assert (a.nrows(), a.colnames()) == (b.nrows(), b.colnames()), sub
        if a.nrows():
            name = a.colnames()[0]
            assert np.array_equal(a.getcol(name), b.getcol(name)), sub
    assert table(str(tmp_path / "copy.ms" / "ANTENNA"), readonly=True).nrows() == 256


def test_forked_child_leaves_the_parents_results(tmp_path):
    """A child that drops its copy of a result handle, then exits normally
    (exit handlers run), removes nothing of the parent's."""
    script = r"""
import gc, os, sys
import numpy as np
from orvala.tables import table
t = table(sys.argv[1], {"A": {"valueType": "int"}}, nrow=3)
t.putcol("A", np.arange(3, dtype=np.int32) + 5)
result = t.query("A > 5")
where = result.name()
pid = os.fork()
if pid == 0:
    del result
    gc.collect()
    sys.exit(0)
os.waitpid(pid, 0)
print(os.path.isdir(where), result.getcol("A").tolist())
"""
    out = subprocess.run([sys.executable, "-c", script, str(tmp_path / "t.tab")], capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[0] == "True [6, 7]"


def test_open_says_what_is_missing(tmp_path):
    (tmp_path / "plain").mkdir()
    (tmp_path / "file").write_text("x")
    cases = {"missing": "no such directory", "plain": "not a table: no table.dat", "file": "not a directory"}
    for name, reason in cases.items():
        with pytest.raises(RuntimeError) as e:
            table(str(tmp_path / name))
        assert str(e.value) == f"cannot open table {tmp_path / name}: {reason}"
    with pytest.raises(RuntimeError) as e:
        taql(f"SELECT * FROM '{tmp_path}/plain'")
    assert str(e.value) == f"TaQL error: cannot open table {tmp_path}/plain: not a table: no table.dat"
    long = str(tmp_path / ("n" * 5000))
    with pytest.raises(RuntimeError) as e:
        table(long)
    assert len(str(e.value)) < 300 and "..." in str(e.value)


@pytest.mark.parametrize("fn", [ot.tableexists, ot.tabledelete, lambda p: ot.tablecopy(p, "x"),
                                lambda p: ot.tablecopy("x", p)])
def test_non_paths_are_type_errors(fn):
    with pytest.raises(TypeError, match="^expected a str or os.PathLike$"):
        fn(3)


def test_huge_names_give_short_messages(tmp_path):
    t = make(tmp_path / "t.tab")
    name = "x" * 10**6
    for call in (lambda: t.getcol(name), lambda: t.getcolkeywords(name), lambda: t.removecols([name]),
                 lambda: taql(f"SELECT {name} FROM $1", tables=[t])):
        with pytest.raises((KeyError, RuntimeError)) as e:
            call()
        assert len(str(e.value)) < 400 and "..." in str(e.value)
