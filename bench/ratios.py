#!/usr/bin/env python3
"""Runs ratio_bench with interleaved repetitions and prints, as a Markdown
table, each operation's median time over the median time of its reference
measured in the same run, with the heap counters.

    bench/ratios.py build/bench/bench/ratio_bench [repetitions] [extra benchmark flags]
    bench/ratios.py --python=build/bench build/bench/bench/ratio_bench ...

With --python=BUILD (the build tree of the Python module, clntool and
item_read_bench; PYTHONPATH=BUILD/python), the rows of
bench/python_bench.py, measured after the library's, end the table.

Many short repetitions (27 of at least 0.15 s each, unless the flags say
otherwise) rather than a few long ones: on a machine whose cores change
speed from second to second, as a shared virtual machine's do, an
operation and its reference then sample the same mix of fast and slow
moments, and the ratio of their medians holds still from run to run.
"""
import json
import math
import os
import subprocess
import sys


DEFAULT_REPETITIONS = 27
DEFAULT_MIN_TIME = "0.15"


def run(binary, repetitions, extra):
    if not any(flag.startswith("--benchmark_min_time") for flag in extra):
        extra = [f"--benchmark_min_time={DEFAULT_MIN_TIME}"] + extra
    command = [binary, f"--benchmark_repetitions={repetitions}",
               "--benchmark_enable_random_interleaving=true",
               "--benchmark_report_aggregates_only=true",
               "--benchmark_format=json"] + extra
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b
    return medians


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    args = sys.argv[1:]
    python_build = None
    for a in list(args):
        if a.startswith("--python="):
            python_build = a[len("--python="):]
            args.remove(a)
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    binary = args[0]
    repetitions = int(args[1]) if len(args) > 1 else DEFAULT_REPETITIONS
    m = run(binary, repetitions, args[2:])

    def t(name):
        return m[name]["real_time"] if name in m else None

    def ratio(a, b):
        ta, tb = t(a), t(b)
        return ta / tb if ta is not None and tb else None

    rows = []

    def ms(name):
        return "" if name is None or t(name) is None else "{:.2f} ms".format(t(name))

    def row(operation, reference, value, goal, limit, fmt="{:.2f}×", times=(None, None)):
        shown = "—" if value is None else fmt.format(value)
        met = "" if value is None or limit is None else ("yes" if value <= limit else "**no**")
        rows.append((operation, reference, ms(times[0]), ms(times[1]), shown, goal, met))

    n = 32767
    row("load (`MapLegend(path)`, backup included)", "read the file + write one copy of it",
        ratio(f"BM_Load/{n}", f"BM_LoadRef/{n}"), "≤ 1.15×", 1.15,
        times=(f"BM_Load/{n}", f"BM_LoadRef/{n}"))
    heap = m.get(f"BM_Load/{n}", {}).get("heap_per_item")
    row("heap held after load", "—", heap, "≤ 370 B/item", 370, "{:.0f} B/item")
    row("save after one edit", "write the same bytes to a new file + fsync + rename",
        ratio(f"BM_Save/{n}", f"BM_SaveRef/{n}"), "≤ 1.2×", 1.2,
        times=(f"BM_Save/{n}", f"BM_SaveRef/{n}"))
    if f"BM_SaveInPlace/{n}" in m:
        row("save after one edit, in place (a file with a second name)",
            "write the same bytes over the file + cut + fsync",
            ratio(f"BM_SaveInPlace/{n}", f"BM_SaveInPlaceRef/{n}"), "≤ 1.5×", 1.5,
            times=(f"BM_SaveInPlace/{n}", f"BM_SaveInPlaceRef/{n}"))
    save = m.get(f"BM_Save/{n}", {})
    if "peak_extra_heap" in save:
        largest = save.get("largest_record", 0)
        limit = 2 * 1024 * 1024 + largest
        row("peak extra heap during save", "—", save["peak_extra_heap"] / 1024,
            "≤ 2 MiB + the largest record", limit / 1024, "{:.0f} KiB")
    in_place = m.get(f"BM_SaveInPlace/{n}", {})
    if "peak_extra_heap" in in_place:
        row("peak extra heap during save in place", "—",
            in_place["peak_extra_heap"] / 1024, "—", None, "{:.0f} KiB")
    row("`sGetCLNAttInfo` on every item after load", "one read of the file",
        ratio(f"BM_AttInfo/{n}", f"BM_AttInfoRef/{n}"), "≤ 3×", 3,
        times=(f"BM_AttInfo/{n}", f"BM_AttInfoRef/{n}"))
    row("the same, on a heap without free memory", "one read of the file",
        ratio(f"BM_AttInfoColdHeap/{n}", f"BM_AttInfoRef/{n}"), "≤ 3×", 3,
        times=(f"BM_AttInfoColdHeap/{n}", f"BM_AttInfoRef/{n}"))
    keys = {0: "primary text", 1: "secondary text", 2: "type", 3: "code", 4: "class code"}
    worst = None
    for key, label in keys.items():
        for asc in (1, 0):
            a, b = f"BM_Sort/{key}/{asc}/{n}", f"BM_SortRef/{key}/{asc}/{n}"
            r = ratio(a, b)
            row(f"sort by {label}, {'ascending' if asc else 'descending'}",
                "`std::stable_sort` of the keys", r, "≤ 4×", 4, times=(a, b))
            if r is not None and (worst is None or r > worst):
                worst = r
    small, mid, large = "BM_Load/8192", f"BM_Load/{n}", "BM_Load/131072"
    sizes = {small: 8192, mid: n, large: 131072}
    if all(k in m for k in sizes):
        per = {k: t(k) / v for k, v in sizes.items()}
        row("growth 8k → 32k, load", "time per item at 8k", per[mid] / per[small],
            "≤ 1.1", 1.1, "{:.2f}", times=(mid, small))
        row("growth 32k → 128k, load", "time per item at 32k", per[large] / per[mid],
            "≤ 1.1", 1.1, "{:.2f}", times=(large, mid))
    # A comparison sort grows as n log n: from 8k to 32k items that is an
    # exponent of log4(4 · 15/13) = 1.10, from 32k to 128k log4(4 · 17/15)
    # = 1.09; the goal allows 0.05 above each.
    small, mid, large = "BM_Sort/0/1/8192", f"BM_Sort/0/1/{n}", "BM_Sort/0/1/131072"
    if all(k in m for k in (small, mid, large)):
        row("growth exponent 8k → 32k, text sort", "the time at 8k",
            math.log(t(mid) / t(small), 4), "≤ 1.15", 1.15, "{:.2f}", times=(mid, small))
        row("growth exponent 32k → 128k, text sort", "the time at 32k",
            math.log(t(large) / t(mid), 4), "≤ 1.14", 1.14, "{:.2f}", times=(large, mid))

    if python_build is not None:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import python_bench  # needs the module: PYTHONPATH=BUILD/python

        for name, ref, a, b, goal in python_bench.measure(python_build):
            rows.append((name, ref, "{:.2f} ms".format(a * 1000), "{:.2f} ms".format(b * 1000),
                         "{:.2f}×".format(a / b), "≤ {}×".format(goal),
                         "yes" if a / b <= goal else "**no**"))

    print(f"Medians of {repetitions} interleaved repetitions, N = {n} items.\n")
    print("| operation | reference in the same run | operation | reference | ratio | goal | met |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
