"""The module tree, the type-name translations and the error rules."""
import importlib
import inspect
import subprocess
import sys
import types

import pytest

import orvala


def test_module_tree_and_registry_keys():
    assert orvala.__version__ == "3.8.3"
    assert sys.modules["orvala.tables"] is orvala.tables
    assert sys.modules["orvala.quanta"] is orvala.quanta
    assert orvala.__all__[:3] == ["__version__", "numpy_dtype", "casa_type"]
    assert orvala.__all__[-2:] == ["tables", "quanta"]
    import orvala.tables as tables_again
    from orvala import quanta

    assert tables_again is orvala.tables and quanta is orvala.quanta


def test_reimport_after_removal_gives_the_identical_module():
    first = sys.modules.pop("orvala")
    try:
        again = importlib.import_module("orvala")
        assert again is first
    finally:
        sys.modules["orvala"] = first


@pytest.mark.parametrize(
    "name, dtype",
    [
        ("boolean", "bool"), ("Bool", "bool"), ("BOOL", "bool"), ("uchar", "uint8"),
        ("fcomplex", "complex64"), ("record", "record"), ("string", "object"),
        ("Integer", "int32"), ("usmallint", "uint16"), ("dcomplex", "complex128"),
    ],
)
def test_numpy_dtype(name, dtype):
    assert orvala.numpy_dtype(name) == dtype
    assert orvala.numpy_dtype(casa_type=name) == dtype


@pytest.mark.parametrize(
    "dtype, name",
    [("float64", "DOUBLE"), ("object", "STRING"), ("uint8", "BYTE"), ("complex64", "COMPLEX"),
     ("record", "RECORD"), ("int64", "INT64")],
)
def test_casa_type(dtype, name):
    assert orvala.casa_type(dtype) == name
    assert orvala.casa_type(orvala.numpy_dtype(name)) == name


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: orvala.numpy_dtype(""), 'unknown CASA value type name: ""'),
        (lambda: orvala.numpy_dtype(" INT"), 'unknown CASA value type name: " INT"'),
        (lambda: orvala.numpy_dtype("ta\"b\tle"), 'unknown CASA value type name: "ta\\"b\\tle"'),
        (lambda: orvala.casa_type("int"), 'unknown numpy dtype: "int"'),
        (lambda: orvala.casa_type("FLOAT64"), 'unknown numpy dtype: "FLOAT64"'),
    ],
)
def test_unknown_names_raise_value_error_with_quoted_name(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, fragment",
    [
        (lambda: orvala.numpy_dtype(1), "casa_type"),
        (lambda: orvala.casa_type(b"float64"), "numpy_dtype"),
        (lambda: orvala.numpy_dtype(), "casa_type"),
        (lambda: orvala.numpy_dtype("INT", "INT"), "at most 1 argument"),
        (lambda: orvala.numpy_dtype(name="INT"), "unexpected keyword argument 'name'"),
        (lambda: orvala.numpy_dtype("INT", casa_type="INT"), "multiple values"),
    ],
)
def test_argument_errors_are_type_errors_naming_the_parameter(call, fragment):
    with pytest.raises(TypeError, match=fragment):
        call()


# The declared signature of every callable, as inspect shows it (methods
# without self). A new callable adds its line here.
SIGNATURES = {
    "numpy_dtype": "(casa_type)",
    "casa_type": "(numpy_dtype)",
    "tables.table": "(name, tabledesc=None, nrow=0, _dminfo=None, readonly=False, _ack=True, *_args, **_kwargs)",
    "tables.taql": "(query, tables=None, style='Python', _readonly=None)",
    "tables.default_ms": "(path, tabdesc=None, dminfo=None)",
    "tables.default_ms_subtable": "(name, path, tabdesc=None, dminfo=None)",
    "tables.required_ms_desc": "(name=None)",
    "tables.complete_ms_desc": "(name=None)",
    "tables.tablefromascii": "(path, ascii_file, ack=True)",
    "table.toascii": "(filename, columnnames=None)",
    "tables.makescacoldesc": "(columnname, value, datamanagertype='', datamanagergroup='', options=0, "
                             "maxlen=0, comment='', valuetype='', keywords=None)",
    "tables.makearrcoldesc": "(columnname, value, ndim=0, shape=None, datamanagertype='', datamanagergroup='', "
                             "options=0, maxlen=0, comment='', valuetype='', keywords=None)",
    "tables.makecoldesc": "(columnname, desc)",
    "tables.maketabdesc": "(descs=None)",
    "tables.makedminfo": "(tabdesc, group_spec=None)",
    "tables.tableexists": "(name)",
    "tables.tabledelete": "(tablename, checksubtables=False, ack=True)",
    "tables.tablecopy": "(tablename, newtablename, deep=False, valuecopy=False, dminfo=None, _endian='aipsrc', "
                        "_memorytable=False, _copynorows=False)",
    "quanta.quantity": "(value, unit=None)",
    "quanta.is_quantity": "(obj)",
    "quanta.near": "(a, b, prec=None)",
    "quanta.nearabs": "(a, b, prec)",
    "quanta.from_dict": "(d)",
    "quanta.pow": "(q, n)",
    "quanta.root": "(q, n)",
    "quanta.sqrt": "(q)",
    "quanta.abs": "(q)",
    "quanta.sin": "(q)",
    "quanta.cos": "(q)",
    "quanta.tan": "(q)",
    "quanta.asin": "(q)",
    "quanta.acos": "(q)",
    "quanta.atan": "(q)",
    "quanta.atan2": "(a, b)",
    "quanta.exp": "(q)",
    "quanta.log": "(q)",
    "quanta.log10": "(q)",
    "quanta.ceil": "(q)",
    "quanta.floor": "(q)",
    "table.copy": "(new_table_name, deep=False, valuecopy=False, dminfo=None, _endian='aipsrc', "
                  "_memorytable=False, _copynorows=False)",
    "table.getdminfo": "()",
    "table.query": "(query, _options=None)",
    "table.select": "(query, _sort=False, _only_unnamed=False)",
    "table.sort": "(column, _addtoprefix=False)",
    "table.taql": "(query)",
    "table.select_run": "(sql)",
    "table.name": "()",
    "table.iswritable": "()",
    "table.nrows": "()",
    "table.colnames": "()",
    "table.colnames2": "()",
    "table.getcoldesc": "(column)",
    "table._getdesc": "(actual=True)",
    "table.getkeyword": "(name)",
    "table.getkeywords": "()",
    "table.getcolkeywords": "(column)",
    "table.getsubtables": "()",
    "table.putkeyword": "(name, value)",
    "table.putkeywords": "(value)",
    "table.removekeyword": "(name)",
    "table.putcolkeyword": "(column, name, value)",
    "table.putcolkeywords": "(column, value)",
    "table.removecolkeyword": "(column, name)",
    "table.addcols": "(coldesc, dminfo=None)",
    "table.removecols": "(columns)",
    "table.removecol": "(column)",
    "table.addrows": "(n)",
    "table.flush": "()",
    "table.close": "()",
    "table.discardedits": "()",
    "table.__enter__": "()",
    "table.__exit__": "(_ty=None, _value=None, _tb=None)",
    "table.lock": "(write=False, _read=False, _opt=None)",
    "table.unlock": "()",
    "table.setmaxcachesize": "(_col, _size)",
    "table.store_col_len": "(col_idx)",
    "table.getcol": "(column, startrow=0, nrow=-1, _rowincr=1)",
    "table.getcolnp": "(column, buf, startrow=0, nrow=-1)",
    "table.getcolslice": "(column, blc, trc, startrow=0, nrow=-1)",
    "table.getcolslicenp": "(column, buf, blc, trc, startrow=0, nrow=-1)",
    "table.getcell": "(column, row)",
    "table.getcellslice": "(column, row, blc, trc)",
    "table.getvarcol": "(column, startrow=0, nrow=-1)",
    "table.putcell": "(column, row, value)",
    "table.putcol": "(column, value, startrow=0, nrow=0)",
    "table.putcolnp": "(column, value, startrow=0, nrow=0)",
    "table.putvarcol": "(column, rows, startrow=0, nrow=-1)",
    # The corners may be left out (a plain putcol), though not shown so.
    "table.putcolslice": "(column, value, blc, trc, startrow=0, nrow=0)",
}


@pytest.fixture
def handle(tmp_path):
    desc = {"A": {"valueType": "int", "dataManagerType": "StandardStMan",
                  "dataManagerGroup": "StandardStMan"}}
    return orvala.tables.table(str(tmp_path / "t.tab"), desc, nrow=2)


def bound_callables(handle):
    """Every public callable of the modules and every method of the table
    class, bound to `handle`, by the keys of SIGNATURES."""
    found = {}
    for module, prefix in ((orvala, ""), (orvala.tables, "tables."), (orvala.quanta, "quanta.")):
        for name in module.__all__:
            obj = getattr(module, name)
            if callable(obj) and not isinstance(obj, type):
                found[prefix + name] = obj
    for name, obj in vars(type(handle)).items():
        if isinstance(obj, types.MethodDescriptorType):
            found["table." + name] = getattr(handle, name)
    return found


def test_every_callable_shows_its_declared_signature(handle):
    callables = bound_callables(handle)
    assert sorted(callables) == sorted(SIGNATURES)
    for key, obj in callables.items():
        assert str(inspect.signature(obj)) == SIGNATURES[key], key


PARSER_ERRORS = ("takes at most", "unexpected keyword", "multiple values", "missing required")


@pytest.mark.parametrize("key", sorted(SIGNATURES))
def test_the_parser_takes_what_the_signature_shows(handle, key):
    obj = bound_callables(handle)[key]
    params = list(inspect.signature(obj).parameters.values())
    named = [p for p in params if p.kind is p.POSITIONAL_OR_KEYWORD]
    required = [p.name for p in named if p.default is p.empty]
    lenient = len(named) < len(params)  # ends in *_args, **_kwargs

    # Every name shown is accepted as a keyword: whatever the call then
    # raises about the values, it is not an argument-list error.
    if named:
        try:
            obj(**{p.name: object() for p in named})
        except Exception as error:  # noqa: BLE001 - any refusal of the values is fine
            assert not any(text in str(error) for text in PARSER_ERRORS), (key, error)

    if required:
        with pytest.raises(TypeError, match=rf"missing required argument '{required[0]}' \(pos 1\)"):
            obj()
    if not lenient:
        count = len(named)
        with pytest.raises(TypeError, match=rf"takes at most {count} argument"):
            obj(*[object()] * (count + 1))
        with pytest.raises(TypeError, match="unexpected keyword argument '_no_such'"):
            obj(_no_such=1)


def test_a_lenient_signature_ignores_further_arguments(handle):
    name = handle.name()
    again = orvala.tables.table(name, None, 0, None, True, True, "further", _no_such=1)
    assert again.name() == name and not again.iswritable()


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)


def test_import_does_not_import_numpy():
    result = run_python("import sys, orvala; print('numpy' in sys.modules)")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "False"


def test_second_interpreter_is_refused():
    code = """
import orvala
try:
    import _xxsubinterpreters as interpreters
except ImportError:
    print("skip"); raise SystemExit
interp = interpreters.create()
try:
    interpreters.run_string(interp, "import orvala")
except Exception as error:
    print("refused:", error)
else:
    print("accepted")
print(orvala.numpy_dtype("double"))
"""
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    if result.stdout.startswith("skip"):
        pytest.skip("no subinterpreter support in this Python")
    lines = result.stdout.splitlines()
    assert lines[0].startswith("refused:") and "subinterpreter" in lines[0]
    assert lines[1] == "float64"
