#!/usr/bin/env python3
"""Fails when an #include "..." under src/ goes up (or sideways) the layer
order written in tests/layers.txt."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
FREE = {"risk_config.h"}


def read_layers(path):
    rank = {}
    rows = [line.split() for line in open(path) if line.strip() and not line.startswith("#")]
    for depth, row in enumerate(rows):
        for folder in row:
            rank[folder] = len(rows) - depth
    return rank


def main(src, layers):
    rank = read_layers(layers)
    problems = []
    for folder in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, folder)) and folder not in rank:
            problems.append(f"src/{folder}/ is not in {layers}")
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            owner = rel.split(os.sep)[0]
            if owner not in rank or not name.endswith((".h", ".cc", ".c", ".S")):
                continue
            for number, line in enumerate(open(path, errors="replace"), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if target in FREE or target.endswith(".pb-c.h"):
                    continue
                dep = target.split("/")[0]
                if "/" not in target or dep not in rank:
                    problems.append(f"src/{rel}:{number}: include \"{target}\" names no layer")
                elif dep != owner and rank[dep] >= rank[owner]:
                    problems.append(f"src/{rel}:{number}: {owner} may not include {target}")
    for p in problems:
        print(p)
    return 1 if problems else 0


def self_test():
    """The checker must catch an upward, a sideways and an unknown include and
    pass a downward one."""
    import tempfile
    cases = [
        ("b/x.cc", '#include "a/y.h"', 1),   # up
        ("c/x.cc", '#include "d/y.h"', 1),   # sideways between peers
        ("a/x.cc", '#include "zz/y.h"', 1),  # unknown folder
        ("a/x.cc", '#include "y.h"', 1),     # no folder
        ("a/x.cc", '#include "b/y.h"', 0),   # down
        ("b/x.cc", '#include "b/y.h"', 0),   # own folder
        ("c/x.cc", '#include "risk_config.h"', 0),
    ]
    failures = 0
    for rel, line, expected in cases:
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            for folder in "abcd":
                os.makedirs(os.path.join(src, folder))
            with open(os.path.join(src, rel), "w") as f:
                f.write(line + "\n")
            layers = os.path.join(tmp, "layers.txt")
            with open(layers, "w") as f:
                f.write("# top\na\nb\nc d\n")
            got = main(src, layers)
            if got != expected:
                print(f"self-test: {rel} with {line}: got {got}, want {expected}")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    layers = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "layers.txt")
    sys.exit(main(src, layers))
