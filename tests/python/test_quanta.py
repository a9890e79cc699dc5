"""orvala.quanta: the Quantity class, its operators, the module functions and
the unit dictionaries."""
import inspect
import math

import pytest

import orvala
from orvala import quanta as qa

q = qa.quantity


# ---- The module ----

QUANTA_NAMES = [
    "Quantity", "quantity", "is_quantity", "near", "nearabs", "from_dict", "pow", "root",
    "sqrt", "abs", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "exp", "log",
    "log10", "ceil", "floor", "constants", "prefixes", "units",
]


def test_members_in_registration_order_with_their_signatures():
    assert qa.__all__ == QUANTA_NAMES
    signatures = {
        qa.quantity: "(value, unit=None)", qa.near: "(a, b, prec=None)",
        qa.nearabs: "(a, b, prec)", qa.from_dict: "(d)", qa.is_quantity: "(obj)",
        qa.pow: "(q, n)", qa.root: "(q, n)", qa.atan2: "(a, b)", qa.sqrt: "(q)",
        q(1, "m").get_value: "(target=None)", q(1, "m").set_value: "(other)",
        q(1, "m").convert: "(other)", q(1, "m").to_dict: "()",
    }
    for fn, text in signatures.items():
        assert str(inspect.signature(fn)) == text, fn
    for name in ("sin", "cos", "tan", "asin", "acos", "atan", "exp", "log", "log10",
                 "ceil", "floor", "abs", "sqrt"):
        assert str(inspect.signature(getattr(qa, name))) == "(q)"
    assert qa.Quantity.__name__ == "Quantity"


def test_quantity_class_has_no_constructor_and_no_hash():
    with pytest.raises(TypeError):
        qa.Quantity(1, "m")
    with pytest.raises(TypeError):
        {q(1, "m"): 1}
    assert qa.Quantity.__hash__ is None


# ---- quantity() and from_dict() ----

@pytest.mark.parametrize(
    "args, value, unit",
    [
        (("1.5Jy",), 1.5, "Jy"), ((" 1.5 Jy ",), 1.5, "Jy"), (("+2 km/s",), 2, "km/s"),
        (("10",), 10, ""), (("1e3m",), 1000, "m"), (("-.5 deg",), -0.5, "deg"),
        ((1.5, "Jy"), 1.5, "Jy"), ((3, " m/s "), 3, "m/s"), ((2, ""), 2, ""),
        ((True, "m"), 1, "m"), ((7, "m"), 7, "m"),
    ],
)
def test_quantity_forms(args, value, unit):
    x = q(*args)
    assert x.get_value() == value and x.get_unit() == unit
    assert qa.is_quantity(x)


def test_is_quantity_and_number_like_values():
    import numpy as np

    assert not qa.is_quantity(1.0) and not qa.is_quantity("1 m") and not qa.is_quantity(None)
    assert qa.is_quantity(obj=q(1, "m"))
    assert q(np.float32(0.5), "m").get_value() == 0.5 and q(np.int64(3), unit="s").get_value() == 3
    with pytest.raises(TypeError, match="^quantity: value must be a number or string$"):
        q(10**400, "m")


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: q("1e-3m"), ValueError, 'invalid quantity string "1e-3m"'),
        (lambda: q(" 3x m"), ValueError, 'invalid quantity string " 3x m"'),
        (lambda: q("Jy"), ValueError, 'invalid quantity string "Jy"'),
        (lambda: q(""), ValueError, 'invalid quantity string ""'),
        (lambda: q("1\t\"m"), RuntimeError, 'expected a unit name, found "\\""'),
        (lambda: q("1 m s"), RuntimeError, 'invalid unit string "m s"'),
        (lambda: q(1, "furlong"), RuntimeError, 'unknown unit "furlong"'),
        (lambda: q(10), TypeError, "quantity: a unit is required"),
        (lambda: q(10, None), TypeError, "quantity: a unit is required"),
        (lambda: q([1]), TypeError, "quantity: value must be a number or string"),
        (lambda: q("1", "m"), TypeError, "quantity: value must be a number or string"),
        (lambda: q(1, 5), TypeError, "quantity: unit must be a string"),
        (lambda: q(), TypeError, "missing required argument 'value'"),
        (lambda: q(1, "m", 3), TypeError, "at most 2 arguments"),
    ],
)
def test_quantity_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    if exc is TypeError and message.startswith(("missing", "at most")):
        assert message in str(info.value)
    else:
        assert str(info.value) == message


def test_from_dict_round_trip_and_errors():
    d = q(2, "km").to_dict()
    assert d == {"value": 2.0, "unit": "km"} and list(d) == ["value", "unit"]
    assert qa.from_dict(d) == q(2, "km")
    assert qa.from_dict({"unit": "s", "value": 3}).get_value("ms") == 3000
    cases = [
        ({"unit": "m"}, ValueError, "from_dict: missing 'value'"),
        ({"value": "1", "unit": "m"}, TypeError, "from_dict: 'value' must be a number"),
        ({"value": None}, TypeError, "from_dict: 'value' must be a number"),
        ({"value": 1}, ValueError, "from_dict: missing 'unit'"),
        ({"value": 1, "unit": b"m"}, TypeError, "from_dict: 'unit' must be a string"),
        ({"value": 1, "unit": "m/"}, RuntimeError, 'expected a unit name, found ""'),
    ]
    for d, exc, message in cases:
        with pytest.raises(exc) as info:
            qa.from_dict(d)
        assert type(info.value) is exc and str(info.value) == message, d
    with pytest.raises(TypeError):
        qa.from_dict([("value", 1), ("unit", "m")])


# ---- Methods ----

def test_values_units_and_conversions():
    x = q("1.5Jy")
    assert x.get_value("mJy") == 1500.0
    assert x.get_value(None) == 1.5
    assert q(2, "km").get_value(q(7, "m")) == 2000
    assert q(90, "deg").get_value(target="rad") == math.pi / 2
    assert q(-3, "m").norm() == 3.0
    with pytest.raises(RuntimeError, match="^unit m is not conforming to s$"):
        q(1, "s").get_value("m")
    with pytest.raises(RuntimeError, match="^non-conforming unit type$"):
        q(1, "s").get_value(q(1, "m"))
    with pytest.raises(TypeError):
        q(1, "s").get_value(1.0)
    assert q(1, "m").conforms(q(1, "km")) and not q(1, "m").conforms(q(1, "s"))
    with pytest.raises(TypeError):
        q(1, "m").conforms("m")


def test_texts():
    deg = q(90, "deg")
    assert deg.to_angle() == "+090.00.00" == repr(deg) == deg.formatted()
    assert str(deg) == "90 deg" and deg.canonical() == "1.5708 rad" == deg.get()
    assert q(5400, "arcmin").to_angle() == "+090.00.00"
    day = q(51544.5, "d")
    assert day.to_unix_time() == 946728000.0 and day.to_time() == "12:00:00"
    assert repr(q(1.5, "h")) == "01:30:00"
    assert str(q(1.5, "")) == "1.5 " and q(0.5, "%").canonical() == "0.005 "
    assert q(1, "km").canonical() == "1000 m"
    assert repr(q(1234567, "m")) == "1.23457e+06 m" == q(1234567, "m").to_string()
    assert str(q(1234567, "m")) == "1.2346e+06 m" == q(1234567, "m").formatted()
    assert q(12.2, "deg").to_angle() == "+012.12.00"
    assert q(59.6, "s").to_time() == "00:01:00"
    assert str(q(1.5e305, "m")) == "1.5e+305 m"
    assert str(q(float("inf"), "m")) == "inf m" and str(q(float("-inf"), "s")) == "-inf s"
    assert repr(q(float("nan"), "deg")) == "nan deg"
    for method, unit, message in [
        ("to_unix_time", "m", "unit d is not conforming to m"),
        ("to_time", "rad", "unit d is not conforming to rad"),
        ("to_angle", "s", "unit rad is not conforming to s"),
    ]:
        with pytest.raises(RuntimeError) as info:
            getattr(q(1, unit), method)()
        assert str(info.value) == message


def test_set_value_and_convert_change_in_place():
    x = q(1, "km")
    assert x.set_value(q(500, "m")) is None
    assert x.get_value() == 0.5 and x.get_unit() == "km"
    assert x.convert(q(7, "cm")) is None
    assert x.get_unit() == "cm" and x.get_value() == pytest.approx(50000)
    for method in ("set_value", "convert"):
        with pytest.raises(RuntimeError) as info:
            getattr(x, method)(q(1, "s"))
        assert str(info.value) == "Quantum::assure non-conforming unit type"
        with pytest.raises(TypeError):
            getattr(x, method)(3)
        # The object is held while it changes: it cannot be its own argument.
        with pytest.raises(RuntimeError):
            getattr(x, method)(x)
        assert x.get_unit() == "cm" and x.get_value() == pytest.approx(50000)
    # Names made by arithmetic convert too.
    hz = q(5, "Hz")
    hz.convert(q(1, "") / q(1, "ms"))
    assert hz.get_unit() == "/(ms)" and hz.get_value() == pytest.approx(0.005)


# ---- Operators ----

def test_arithmetic():
    s = q(1, "km") + q(1, "m")
    assert s.get_unit() == "km" and s.get_value() == pytest.approx(1.001)
    assert (q(1, "m") + q(1, "km")).get_value() == 1001
    assert (q(1, "m") - q(1, "km")).get_value() == -999
    p, d = q(6, "km") * q(3, "s"), q(6, "km") / q(3, "s")
    assert (p.get_unit(), p.get_value(), d.get_unit(), d.get_value()) == ("km.s", 18, "km/(s)", 2)
    assert (q(1, "") / q(2, "s")).get_unit() == "/(s)"
    assert (q(2, "m") * q(3, "")).get_unit() == "m"
    n = -q(2, "km/s")
    assert n.get_value() == -2 and n.get_unit() == "km/s"
    for op, word in [(lambda a, b: a + b, "add"), (lambda a, b: a - b, "subtract")]:
        with pytest.raises(RuntimeError) as info:
            op(q(1, "m"), q(1, "s"))
        assert str(info.value) == f"cannot {word} quantities of different dimensions"
    for op in (lambda a, b: a + b, lambda a, b: a - b, lambda a, b: a * b, lambda a, b: a / b):
        with pytest.raises(TypeError):
            op(q(1, "m"), 2)
        with pytest.raises(TypeError):
            op(2, q(1, "m"))
    with pytest.raises(TypeError):
        q(1, "m") // q(1, "m")


def test_comparisons():
    assert q(1, "km") == q(1000, "m")
    assert not (q(1, "km") != q(1000, "m"))
    assert (q(1, "m") == q(1, "s")) is False and (q(1, "m") != q(1, "s")) is True
    assert q(0, "m") == q(1e-13, "m")
    for bad in (lambda: q(1, "m") == 1, lambda: 1 == q(1, "m"), lambda: q(1, "m") != 1.0):
        with pytest.raises(TypeError):
            bad()
    for bad in (lambda: q(1, "m") < q(2, "m"), lambda: q(1, "m") >= q(2, "m")):
        with pytest.raises(TypeError):
            bad()


# ---- Module functions ----

def test_near_and_nearabs():
    assert qa.near(q(1, "m"), q(1.0000000000001, "m"))
    assert not qa.near(q(1, "m"), q(1.000001, "m"))
    assert qa.near(q(1, "m"), q(1.000001, "m"), 1e-5) and qa.near(q(1, "m"), q(1.000001, "m"), prec=None) is False
    assert not qa.near(q(1, "m"), q(1, "s"), 1.0)
    assert qa.nearabs(q(1, "km"), q(1000.5, "m"), 0.5)
    assert not qa.nearabs(q(1, "km"), q(1000.5, "m"), 0.4)
    with pytest.raises(TypeError):
        qa.nearabs(q(1, "m"), q(1, "m"))
    with pytest.raises(TypeError):
        qa.near(q(1, "m"), 1.0)
    with pytest.raises(TypeError):
        qa.near(q(1, "m"), q(1, "m"), "big")


def test_powers_and_roots():
    sq = qa.pow(q(3, "m"), 2)
    assert (sq.get_value(), sq.get_unit(), sq.canonical()) == (9, "(m)2", "9 m2")
    assert qa.pow(q(2, ""), -1).get_unit() == "()-1"
    assert qa.pow(q(2, "km"), n=-2).get_value("m-2") == pytest.approx(0.25e-6)
    for x, n, value, unit in [
        (q(4, "m2"), 2, 2, "m"), (q(4, "m"), 2, 2, ""), (q(4, "km2"), 2, 2000, "m"),
        (q(4, "s3"), -2, 0.5, "s-1"), (q(27, "Hz"), 3, 3, "s-1"),
    ]:
        r = qa.root(x, n)
        assert r.get_value() == pytest.approx(value) and r.get_unit() == unit
    assert qa.sqrt(q(4, "km2")).get_value() == pytest.approx(2000)
    with pytest.raises(ValueError, match="^root: zero index$"):
        qa.root(q(4, "m"), 0)
    for call in (lambda: qa.pow(q(1, "m"), 2.0), lambda: qa.root(q(1, "m"), "2"),
                 lambda: qa.pow(1.0, 2), lambda: qa.sqrt("4 m")):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(OverflowError):
        qa.pow(q(1, "m"), 2**64)


@pytest.mark.parametrize(
    "call",
    [
        lambda: qa.root(q(1, "m-2147483648"), -1),     # INT32_MIN / -1
        lambda: qa.pow(q(1, "m65536"), 65536),
        lambda: qa.pow(q(1, "m"), 2**31),
        lambda: qa.root(q(1, "m"), 2**32),           # low 32 bits are 0
        lambda: qa.root(q(1, "m"), -(2**32) - 1),
        lambda: q(1, "m2147483647") * q(1, "m"),
        lambda: q(1, "m-2147483648") / q(1, "m"),
        lambda: q(1, "m99999999999"),
    ],
)
def test_exponents_outside_32_bits_are_errors(call):
    with pytest.raises(RuntimeError) as info:
        call()
    assert str(info.value) == "unit exponent out of range"


def test_abs_ceil_floor():
    a = qa.abs(q(-2.5, "km/s"))
    assert (a.get_value(), a.get_unit()) == (2.5, "km/s")
    assert qa.ceil(q(1.2, "m")).get_value() == 2 and qa.floor(q(-1.2, "m")).get_value() == -2
    c = qa.ceil(qa.pow(q(1.2, ""), 2))
    assert (c.get_unit(), c.get_value()) == ("()2", 2)
    f = qa.floor(q(1, "") / q(1.5, "s"))
    assert f.get_unit() == "/(s)" and f.conforms(q(1, "Hz")) and f.get_value() == 0


def test_trigonometric_and_exponential_functions():
    assert qa.sin(q(90, "deg")).get_value() == 1.0
    assert qa.sin(q(90, "deg")).get_unit() == ""
    assert qa.cos(q(math.pi, "rad")).get_value() == -1.0
    assert qa.tan(q(45, "deg")).get_value() == pytest.approx(1.0)
    # A dimensionless argument is taken with its unit's factor: 50 % is 0.5.
    assert qa.sin(q(50, "%")).get_value() == math.sin(0.5)
    assert qa.asin(q(100, "%")).get_value() == pytest.approx(math.pi / 2)
    assert qa.acos(q(0.5, "")).get_value() == pytest.approx(math.pi / 3)
    assert qa.atan(q(1, "")).get_value() == pytest.approx(math.pi / 4)
    assert qa.atan2(q(1, "deg"), q(60, "arcmin")).get_value() == pytest.approx(math.pi / 4)
    assert qa.atan2(q(1, "%"), q(2, "%")).get_value() == pytest.approx(math.atan2(1, 2))
    assert qa.exp(q(200, "%")).get_value() == pytest.approx(math.exp(2))
    assert qa.log(q(math.e, "")).get_value() == pytest.approx(1)
    assert qa.log10(q(1000, "ppm")).get_value() == pytest.approx(-3)
    assert qa.log(q(0, "")).get_value() == -math.inf
    assert math.isnan(qa.log10(q(-1, "")).get_value())
    for fn in ("sin", "cos", "tan", "asin", "acos", "atan", "exp", "log", "log10"):
        with pytest.raises(RuntimeError) as info:
            getattr(qa, fn)(q(1, "m"))
        assert str(info.value) == f"Quantum::{fn} illegal unit type 'm'"
        with pytest.raises(TypeError):
            getattr(qa, fn)(1.0)
    with pytest.raises(RuntimeError, match="^Quantum::exp illegal unit type 'deg'$"):
        qa.exp(q(1, "deg"))
    with pytest.raises(RuntimeError, match="^unit rad is not conforming to rad.m$"):
        qa.sin(q(1, "rad.m"))
    with pytest.raises(RuntimeError, match="^atan2: quantities must conform$"):
        qa.atan2(q(1, "m"), q(1, "s"))
    with pytest.raises(RuntimeError, match="^Quantum::atan2 illegal unit type 'm'$"):
        qa.atan2(q(1, "m"), q(1, "km"))


# ---- Made unit names parse back, and nesting is bounded ----

def test_made_unit_names_parse_back():
    made = [
        q(1, "") / q(1, "s"), qa.pow(q(2, ""), 2), q(1, "m") * (q(1, "") / q(1, "s")),
        qa.pow(q(1, "km") / q(1, "s"), -3), q(1, "") / qa.pow(q(1, ""), 2),
    ]
    for x in made:
        again = q(1, x.get_unit())
        assert again.conforms(x) and qa.near(again, q(1, "") * x / q(x.get_value(), "")), x.get_unit()


def test_deep_nesting_is_an_error_not_a_crash():
    with pytest.raises(RuntimeError, match="^unit nested too deeply$"):
        q(1, "(" * 100000 + "m" + ")" * 100000)
    assert q(1, "(" * 1000 + "m" + ")" * 1000).get_value("m") == 1
    x = q(1, "m")
    with pytest.raises(RuntimeError, match="^unit nested too deeply$"):
        for _ in range(1001):
            x = q(1, "s") / x
    assert x.get_unit().count("(") == 1000
    assert qa.ceil(x).conforms(x)


# ---- The dictionaries ----

def test_dictionaries_follow_the_unit_data():
    assert len(qa.units) == 38 and list(qa.units)[:3] == ["m", "km", "cm"]
    assert list(qa.units)[-1] == "%"
    for name, (description, base) in qa.units.items():
        assert isinstance(description, str) and qa.is_quantity(base)
        # The value is the unit's factor in the unit's canonical string.
        assert base.get_unit() == q(1, name).canonical().split(" ", 1)[1]
        assert base == q(1, name), name
    assert qa.units["km"][0] == "kilometer" and str(qa.units["km"][1]) == "1000 m"
    assert str(qa.units["Jy"][1]) == "1e-26 kg.s-2" and str(qa.units["%"][1]) == "0.01 "
    assert list(qa.prefixes)[:2] == ["da", "Y"] and len(qa.prefixes) == 21
    for symbol, (name, factor) in qa.prefixes.items():
        assert factor.get_unit() == ""
        # The prefix applied to a unit scales it by the factor.
        assert q(1, symbol + "Jy").get_value("Jy") == pytest.approx(factor.get_value(), rel=1e-15)
    assert qa.prefixes["k"][0] == "kilo" and qa.prefixes["k"][1].get_value() == 1000
    assert list(qa.constants)[:3] == ["pi", "ee", "c"] and len(qa.constants) == 13
    assert qa.constants["pi"].get_value() == math.pi and qa.constants["ee"].get_value() == math.e
    c = qa.constants["c"]
    assert (c.get_value(), c.get_unit()) == (299792458.0, "m/s")
    assert qa.constants["G"].get_unit() == "m3/(kg.s2)"
    # The dictionaries are the module's own, ordinary and mutable.
    assert type(qa.units) is dict


# ---- An independent source: astropy ----

# orvala unit name -> astropy unit name, where they differ.
ASTROPY_NAMES = {"pct": "percent", "%": "percent", "ppm": None, "µm": "um", "µg": "ug",
                 "ly": "lyr", "hr": "h", "mi": "mi"}


def astropy_si(unit):
    """The factor and the exponents (m kg s A K mol cd rad) of an astropy unit."""
    import astropy.units as u

    bases = ["m", "kg", "s", "A", "K", "mol", "cd", "rad"]
    si = unit.decompose(bases=[getattr(u, b) for b in bases])
    exps = dict(zip((b.name for b in si.bases), si.powers))
    return si.scale, [exps.get(b, 0) for b in bases]


def orvala_exponents(x):
    canon = x.canonical().split(" ", 1)[1]
    names = ["m", "kg", "s", "A", "K", "mol", "cd", "rad"]
    out = [0] * 8
    for part in filter(None, canon.split(".")):
        name = part.rstrip("-0123456789")
        out[names.index(name)] = int(part[len(name):] or 1)
    return out


def test_units_and_conversions_agree_with_astropy():
    u = pytest.importorskip("astropy.units")
    with u.imperial.enable():
        check_units_against_astropy(u)


def check_units_against_astropy(u):
    names = list(qa.units) + ["pct", "ppm", "inch", "ft", "mi", "hr", "day", "us", "ug",
                              "µm", "N", "F", "C", "km/s", "m3/(kg.s2)", "mJy", "GHz",
                              "J/(mol.K)", "N/A2", "F/m", "W/(m2.Hz)", "dam"]
    checked = 0
    for name in names:
        theirs = ASTROPY_NAMES.get(name, name)
        if theirs is None:
            continue
        scale, exps = astropy_si(u.Unit(theirs))
        ours = q(1, name)
        assert orvala_exponents(ours) == exps, name
        assert float(ours.canonical().split(" ")[0]) == pytest.approx(scale, rel=1e-4), name
        assert q(1, name).get_value(q(1, orvala_base(exps))) == pytest.approx(scale, rel=1e-12), name
        checked += 1
    assert checked > 45
    # Every prefix, on the metre and the jansky.
    for symbol in qa.prefixes:
        theirs = "u" if symbol == "\u00b5" else symbol
        for base in ("m", "Jy"):
            expect = u.Unit(theirs + base).to(u.Unit(base))
            assert q(1, symbol + base).get_value(base) == pytest.approx(expect, rel=1e-15), symbol + base
    # Conversions between conforming units.
    for value, src, dst in [(1, "km", "m"), (90, "deg", "rad"), (1.5, "Jy", "mJy"), (3, "pc", "ly"),
                            (1, "yr", "d"), (5, "arcsec", "mas"), (2, "kW", "J/s"), (1, "au", "km")]:
        expect = (value * u.Unit(ASTROPY_NAMES.get(src, src))).to(u.Unit(ASTROPY_NAMES.get(dst, dst))).value
        assert q(value, src).get_value(dst) == pytest.approx(expect, rel=1e-12), (src, dst)


def orvala_base(exps):
    names = ["m", "kg", "s", "A", "K", "mol", "cd", "rad"]
    return ".".join(n + ("" if e == 1 else str(e)) for n, e in zip(names, exps) if e)


def test_constants_agree_with_astropy():
    pytest.importorskip("astropy.units")
    from astropy.constants import codata2014, codata2018

    sources = {"c": codata2018.c, "G": codata2014.G, "h": codata2018.h, "k": codata2018.k_B,
               "NA": codata2018.N_A, "R": codata2018.R, "e": codata2018.e.si, "me": codata2018.m_e,
               "mp": codata2018.m_p, "mu0": codata2018.mu0, "eps0": codata2018.eps0}
    for name, const in sources.items():
        ours = qa.constants[name]
        scale, exps = astropy_si(const.unit)
        assert orvala_exponents(ours) == exps, name
        assert ours.get_value() * q(1, ours.get_unit()).get_value(q(1, orvala_base(exps))) == \
            pytest.approx(const.value * scale, rel=1e-10), name


def test_random_dict_forms_and_strings_only_raise_ordinary_errors():
    """A short run of the dict-form fuzzer (tests/fuzz/fuzz_quanta_dict.py)."""
    import importlib.util
    import pathlib

    path = pathlib.Path(__file__).resolve().parents[1] / "fuzz" / "fuzz_quanta_dict.py"
    spec = importlib.util.spec_from_file_location("fuzz_quanta_dict", path)
    fuzz = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(fuzz)
    assert fuzz.run(20000, seed=17) > 1000
