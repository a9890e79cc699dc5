"""Scalar quantity operations: orvala.quanta against astropy.units, in one run.

    PYTHONPATH=build/py/python python3 bench/quanta_bench.py [--reps 7] [--record bench/RESULTS.md]

Times, per operation and per call, the median over several repetitions of a
loop of calls: parsing a compound unit string into a quantity ("km/s",
"m3/(kg.s2)", "mJy"), converting a scalar quantity into another unit,
adding two quantities in different units, and formatting an angle as
sign and degrees.minutes.seconds. The target is orvala at least 20 times
faster than astropy per operation. astropy must be importable; it is never a
dependency of orvala itself.
"""
import argparse
import datetime
import os
import statistics
import sys
import time
import timeit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

TARGET = 20.0
UNITS = ["km/s", "m3/(kg.s2)", "mJy"]


def cases():
    import astropy.units as u
    from astropy.coordinates import Angle
    from orvala import quanta as qa

    o_speed, a_speed = qa.quantity(3.5, "km/s"), 3.5 * u.Unit("km/s")
    o_a, o_b = qa.quantity(1.0, "km"), qa.quantity(250.0, "m")
    a_a, a_b = 1.0 * u.km, 250.0 * u.m
    o_angle, a_angle = qa.quantity(12.2, "deg"), Angle(12.2 * u.deg)
    # Both print the same text for the angle.
    assert o_angle.to_angle() == "+012.12.00"
    assert a_angle.to_string(unit=u.deg, sep=".", precision=0, alwayssign=True, pad=True) == "+12.12.00"
    return [
        ("parse a unit string", 3,
         lambda: [qa.quantity(1.0, s) for s in UNITS],
         lambda: [u.Quantity(1.0, s) for s in UNITS]),
        ("convert a scalar quantity", 1,
         lambda: o_speed.get_value("m/s"),
         lambda: a_speed.to_value("m/s")),
        ("add two quantities", 1,
         lambda: o_a + o_b,
         lambda: a_a + a_b),
        ("format an angle", 1,
         lambda: o_angle.to_angle(),
         lambda: a_angle.to_string(unit=u.deg, sep=".", precision=0, alwayssign=True, pad=True)),
    ]


def per_call(fn, ops, reps):
    """The median time of one operation, in seconds."""
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    number = max(number, 10)
    times = timer.repeat(repeat=reps, number=number)
    return statistics.median(times) / number / ops


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--record", help="append the results to this Markdown file")
    args = parser.parse_args()

    import astropy
    import orvala

    rows = []
    for name, ops, ours, theirs in cases():
        t_o, t_a = per_call(ours, ops, args.reps), per_call(theirs, ops, args.reps)
        rows.append((name, t_o, t_a, t_a / t_o))
        print(f"{name:<28} orvala {t_o * 1e6:8.3f} us   astropy {t_a * 1e6:8.2f} us   "
              f"astropy/orvala {t_a / t_o:7.1f}x  {'met' if t_a / t_o >= TARGET else 'NOT met'}", flush=True)

    if args.record:
        stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        load = os.getloadavg()[0]
        lines = [
            "",
            f"## Quantities against astropy.units, {stamp}",
            "",
            f"`bench/quanta_bench.py`, {args.reps} repetitions, medians per operation; "
            f"orvala {orvala.__version__}, astropy {astropy.__version__}, Python "
            f"{sys.version.split()[0]}, 1-minute load {load:.1f}. Target: orvala at least "
            f"{TARGET:.0f}x faster. Parsing is per string, averaged over \"km/s\", "
            f"\"m3/(kg.s2)\" and \"mJy\" made into quantities (astropy: `u.Quantity(1.0, s)`); "
            f"conversion is `get_value(\"m/s\")` against `to_value(\"m/s\")` of 3.5 km/s; "
            f"the sum is 1 km + 250 m; the angle is 12.2 deg as \"+012.12.00\" "
            f"(astropy: `Angle.to_string(sep=\".\")`).",
            "",
            "| operation | orvala | astropy | astropy / orvala | met |",
            "|---|---|---|---|---|",
        ]
        for name, t_o, t_a, ratio in rows:
            lines.append(f"| {name} | {t_o * 1e6:.3f} us | {t_a * 1e6:.2f} us | {ratio:.0f}x | "
                         f"{'yes' if ratio >= TARGET else 'no'} |")
        with open(args.record, "a") as f:
            f.write("\n".join(lines) + "\n")
    return 0 if all(r[3] >= TARGET for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
