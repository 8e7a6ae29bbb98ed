#!/usr/bin/env python3
"""The Python module's reads against the same work done in C++, side by side
in one run, as ratios of medians:

- the loop a script writes to read every item (its texts, code, class code
  and dict(item.attributes)) against bench/item_read_bench, the same loop
  in C++ through the library (sGetCLNLegItem and sGetCLNAttInfo on every
  position, the values decoded by the structure's fields); goal <= 5x;
- legendkit.open(path).to_dict() against `clntool export path -o file`
  (both load the legend and build its JSON form); goal <= 2x.

    PYTHONPATH=build/bench/python python3 bench/python_bench.py build/bench [items] [rounds]

The build tree must hold the module, clntool and item_read_bench (a
Release build: cmake -DCMAKE_BUILD_TYPE=Release, then cmake --build
build/bench --target legendkit_python clntool item_read_bench). The legend
has `items` items (default 30000) of the three types, each with one of
three structures of six fields and its values. Prints a Markdown table;
bench/ratios.py --python=BUILD adds the same rows to its own report.
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import legendkit

STRUCTURES = {
    "point": [("NAME", "string", 24), ("KIND", "byte", 1), ("COUNT", "short", 2),
              ("ID", "long", 4), ("HEIGHT", "float", 4), ("AREA", "double", 8)],
    "line": [("ROAD", "string", 32), ("LANES", "byte", 1), ("SPEED", "short", 2),
             ("ID", "long", 4), ("WIDTH", "float", 4), ("LENGTH", "double", 8)],
    "region": [("LAND", "string", 16), ("USE", "byte", 1), ("ZONE", "short", 2),
               ("ID", "long", 4), ("SLOPE", "float", 4), ("AREA", "double", 8)],
}


def make_legend(path, count):
    rng = random.Random(7)
    legend = legendkit.new(codepage="UTF-8")
    types = list(STRUCTURES)
    for i in range(count):
        kind = types[i % 3]
        fields = STRUCTURES[kind]
        values = {fields[0][0]: f"{kind} {rng.randrange(10**6)}", fields[1][0]: rng.randrange(256),
                  fields[2][0]: rng.randrange(-30000, 30000), fields[3][0]: i,
                  fields[4][0]: rng.random() * 100, fields[5][0]: rng.random() * 1e6}
        legend.items.append(kind, primary_text=f"item {i} {rng.randrange(10**9)}",
                            secondary_text=f"group {i % 97}", code=rng.randrange(1, 10**6),
                            class_code=i % 7, structure=fields, attributes=values)
    legend.save_as(path)
    legend.close()


def python_loop(path):
    """Seconds for the read loop over every item of a legend open read-only."""
    with legendkit.open(path, codepage="UTF-8") as legend:
        start = time.perf_counter()
        for item in legend.items:
            item.primary_text
            item.secondary_text
            item.code
            item.class_code
            dict(item.attributes)
        return time.perf_counter() - start


def cpp_loop(binary, path):
    """Seconds for the same loop in C++ (the median of the binary's own runs)."""
    out = subprocess.run(
        [binary, "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
         "--benchmark_format=json"], check=True, stdout=subprocess.PIPE,
        env=dict(os.environ, LEGENDKIT_BENCH_LEGEND=path)).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            assert b["time_unit"] == "ms"
            return b["real_time"] / 1000
    raise RuntimeError("item_read_bench gave no median")


def to_dict(path):
    start = time.perf_counter()
    with legendkit.open(path, codepage="UTF-8") as legend:
        legend.to_dict()
    return time.perf_counter() - start


def export(clntool, path, out):
    start = time.perf_counter()
    subprocess.run([clntool, "export", path, "-o", out, "--codepage", "UTF-8", "-q", "--overwrite"],
                   check=True)
    return time.perf_counter() - start


def measure(build, count=30000, rounds=7):
    """The rows of the report: (operation, reference, operation's median
    seconds, reference's median seconds, goal as a ratio)."""
    clntool = os.path.join(build, "tools", "clntool")
    reader = os.path.join(build, "bench", "item_read_bench")
    for program in (clntool, reader):
        if not os.access(program, os.X_OK):
            raise FileNotFoundError(f"python_bench: {program} is not built")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "bench.CLN")
        out = os.path.join(folder, "bench.json")
        make_legend(path, count)
        times = {"py": [], "cpp": [], "dict": [], "export": []}
        for _ in range(rounds):  # interleaved, so that the machine's load falls on both
            times["py"].append(python_loop(path))
            times["cpp"].append(cpp_loop(reader, path))
            times["dict"].append(to_dict(path))
            times["export"].append(export(clntool, path, out))
    m = {k: statistics.median(v) for k, v in times.items()}
    return [
        (f"Python: read every item of {count}: texts, code, class code, `dict(item.attributes)`",
         "the same loop in C++ (`sGetCLNLegItem`, `sGetCLNAttInfo`, values decoded)",
         m["py"], m["cpp"], 5),
        ("Python: `legendkit.open(path).to_dict()`", "`clntool export path -o file`",
         m["dict"], m["export"], 2),
    ]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 30000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    try:
        rows = measure(build, count, rounds)
    except FileNotFoundError as e:
        print(e, file=sys.stderr)
        return 2
    print(f"Medians of {rounds} interleaved rounds, {count} items, legendkit {legendkit.__version__}, "
          f"Python {sys.version.split()[0]}.\n")
    print("| operation | reference in the same run | operation | reference | ratio | goal | met |")
    print("|---|---|---|---|---|---|---|")
    for name, ref, a, b, goal in rows:
        ratio = a / b
        print(f"| {name} | {ref} | {a * 1000:.1f} ms ({a / count * 1e6:.2f} µs/item) | "
              f"{b * 1000:.1f} ms | {ratio:.2f}× | ≤ {goal}× | {'yes' if ratio <= goal else '**no**'} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
