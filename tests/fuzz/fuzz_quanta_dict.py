"""Random dict forms and quantity strings thrown at orvala.quanta.

    PYTHONPATH=build/py/python python3 tests/fuzz/fuzz_quanta_dict.py [N] [SEED]

Builds N random dictionaries (keys "value" and "unit" present or not, values
of every Python type, unit texts made of unit names, prefixes, operators,
parentheses, digits, blanks and stray characters) and random quantity
strings, and hands them to `from_dict` and `quantity`. A call may only
succeed or raise RuntimeError, ValueError, TypeError or OverflowError; a
quantity that is made must print, round-trip through its dict form, and
have a unit name that parses again, as must the names that arithmetic makes
from it. A crash ends the process, so the run's exit status is the verdict.
"""
import math
import random
import sys

from orvala import quanta as qa

NAMES = ["m", "km", "s", "Jy", "deg", "rad", "%", "pct", "ppm", "h", "min", "Pa", "cd", "mol",
         "\u00b5m", "\u00b5", "\u03bc", "kg", "g", "yr", "Hz", "au", "pc", "arcsec", "mas", "T", "F"]
PIECES = NAMES + ["k", "M", "G", "da", "m", "u", ".", "*", "/", "(", ")", "^", "-", "2", "3",
                  "10", "2147483647", "2147483648", "-2147483648", "0", " ", "\t", "\u3000",
                  "\x00", "\"", "\\", "\udcff", "e", "x", "+", "1.5", ",", "\u0301", "\U0001f600"]
ALLOWED = (RuntimeError, ValueError, TypeError, OverflowError)


class BadFloat:
    def __float__(self):
        raise ZeroDivisionError("no float")


class FloatLike:
    def __float__(self):
        return 2.5


def grammatical(rng, depth=0):
    """A unit string that mostly follows the grammar."""
    parts = []
    for i in range(rng.randint(1, 3)):
        if i:
            parts.append(rng.choice(".*/"))
        if depth < 3 and rng.random() < 0.25:
            parts.append("(" + grammatical(rng, depth + 1) + ")")
        else:
            parts.append(rng.choice(["", "", "k", "M", "m", "u"]) + rng.choice(NAMES[:13]))
        if rng.random() < 0.3:
            parts.append(rng.choice(["", "^"]) + rng.choice(["", "-"]) + str(rng.randint(0, 5)))
    return "".join(parts)


def unit_text(rng):
    if rng.random() < 0.5:
        return grammatical(rng)
    if rng.random() < 0.05:
        depth = rng.choice([999, 1000, 1001, 5000])
        return "(" * depth + rng.choice(NAMES) + ")" * depth
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(0, 12)))


def number_text(rng):
    return "".join(rng.choice("0123456789.eEx+- ") for _ in range(rng.randint(0, 6)))


def any_value(rng):
    return rng.choice([
        lambda: rng.uniform(-1e6, 1e6), lambda: rng.choice([math.inf, -math.inf, math.nan, 0.0, -0.0,
                                                             5e-324, 1.7976931348623157e308]),
        lambda: rng.randint(-10**30, 10**30), lambda: 10**400, lambda: True, lambda: None,
        lambda: unit_text(rng), lambda: b"m", lambda: [1.0], lambda: {"value": 1},
        lambda: BadFloat(), lambda: FloatLike(), lambda: 1 + 2j,
    ])()


def random_dict(rng):
    d = {}
    for key in rng.sample(["value", "unit", "extra"], rng.randint(0, 3)):
        d[key] = (rng.uniform(-1e3, 1e3) if key == "value" and rng.random() < 0.6 else
                  unit_text(rng) if key == "unit" and rng.random() < 0.7 else any_value(rng))
    return d


def check_quantity(x):
    str(x), repr(x), x.canonical(), x.formatted(), x.to_string()
    back = qa.from_dict(x.to_dict())
    v = x.get_value()
    assert back.get_unit() == x.get_unit()
    assert back.get_value() == v or (math.isnan(v) and math.isnan(back.get_value()))
    one = qa.quantity(1.0, "")
    for made in (lambda: x * x, lambda: x / x, lambda: one / x, lambda: qa.pow(x, 3),
                 lambda: qa.pow(x, -2), lambda: qa.sqrt(x), lambda: qa.ceil(x), lambda: x * (one / x)):
        try:
            y = made()
        except RuntimeError:
            continue
        again = qa.quantity(1.0, y.get_unit())  # every made name parses
        assert again.conforms(y), y.get_unit()


def one_case(rng):
    kind = rng.random()
    try:
        if kind < 0.5:
            x = qa.from_dict(random_dict(rng))
        elif kind < 0.8:
            x = qa.quantity(number_text(rng) + unit_text(rng))
        else:
            x = qa.quantity(any_value(rng), any_value(rng) if rng.random() < 0.3 else unit_text(rng))
    except ALLOWED:
        return False
    check_quantity(x)
    return True


def run(n, seed=0):
    rng = random.Random(seed)
    made = 0
    for _ in range(n):
        made += one_case(rng)
    return made


if __name__ == "__main__":
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10**6
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    made = run(n, seed)
    print(f"{n} executions, {made} quantities made, no crash")
