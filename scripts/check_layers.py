#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer.

The core's folders are layers, each calling only downwards:

    base < format < meta < storage < table < quanta < taql, ms < python

(table/flush belongs to table; taql and ms may use quanta, not each other).
An include is written from core/ ("table/table.h") or, within one folder,
by the bare name; either is resolved to a file and so to its layer. The
tests of a layer (tests/cpp/<layer>/) follow the same rule; their shared
fixtures (tests/cpp/support/) may reach any layer. Prints every
offending include and exits 1 when there is one.
"""
import os
import re
import sys

RANKS = {"base": 0, "format": 1, "meta": 2, "storage": 3, "table": 4, "quanta": 5, "taql": 6, "ms": 6, "python": 7}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path, root):
    """The layer of a file under core/, python/ or tests/cpp/, or None."""
    rel = os.path.relpath(path, root).split(os.sep)
    if rel[0] == "python":
        return "python"
    if rel[0] == "core" and len(rel) > 2:
        return rel[1]
    if rel[:2] == ["tests", "cpp"] and len(rel) > 3:
        return rel[2]
    return None


def resolve(include, source, root):
    here = os.path.join(os.path.dirname(source), include)
    if os.path.exists(here):
        return here
    core = os.path.join(root, "core", include)
    return core if os.path.exists(core) else None


def allowed(src_layer, dst_layer):
    if src_layer == dst_layer:
        return True
    if RANKS[dst_layer] < RANKS[src_layer]:
        return True
    return False


def main(root):
    bad = []
    for top in ("core", "python", os.path.join("tests", "cpp")):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".h", ".cc")):
                    continue
                source = os.path.join(dirpath, name)
                src_layer = layer_of(source, root)
                if src_layer is None or src_layer == "support":
                    continue  # outside the layers, or the tests' shared fixtures
                if src_layer not in RANKS:
                    bad.append(f"{os.path.relpath(source, root)}: folder {src_layer!r} is not a layer")
                    continue
                text = open(source, encoding="utf-8").read()
                for include in INCLUDE.findall(text):
                    target = resolve(include, source, root)
                    if target is None:
                        continue  # a header of another project or generated
                    dst_layer = layer_of(target, root)
                    if dst_layer in RANKS and not allowed(src_layer, dst_layer):
                        bad.append(f"{os.path.relpath(source, root)} ({src_layer}) includes "
                                   f"\"{include}\" ({dst_layer}), a higher layer")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))))
