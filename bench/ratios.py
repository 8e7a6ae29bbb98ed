#!/usr/bin/env python3
"""Runs ratio_bench with interleaved repetitions and prints, as a Markdown
table, each operation's median time over the median time of its reference
measured in the same run, with the heap counters.

    bench/ratios.py build/bench/bench/ratio_bench [repetitions] [extra benchmark flags]
                    [--import-items=N] [--import-rounds=R]

When the build tree also holds clntool (build/bench/tools/clntool), the
table ends with `clntool import` of the JSON form of a legend of N items
(default 1,000,000) against `clntool export` of the same legend, timed
from outside as a user runs them (medians of R interleaved rounds, default
3), and the import's growth in time per item from N / 5 items to N.
--import-items=0 leaves them out.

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
import statistics
import subprocess
import sys
import tempfile
import time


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


def clntool_document(clntool, folder, count):
    """Writes the JSON form of a legend of `count` items (the demo legend's
    nine items over and over, each with a text and a code of its own, and
    the demo's classes) and the legend imported from it; returns both
    paths."""
    demo = os.path.join(folder, "demo.CLN")
    subprocess.run([clntool, "demo", demo, "-q"], check=True)
    doc = json.loads(subprocess.run([clntool, "export", demo, "--codepage", "UTF-8", "-q"],
                                    check=True, stdout=subprocess.PIPE).stdout)
    templates = []
    for item in doc.pop("items"):
        text = json.dumps(dict(item, primaryText="@text@", code=-123456789), ensure_ascii=False)
        templates.append(text.replace("%", "%%").replace('"@text@"', '"item %d"')
                         .replace("-123456789", "%d"))
    head = json.dumps(doc, ensure_ascii=False)
    path = os.path.join(folder, f"items_{count}.json")
    with open(path, "w", encoding="utf-8") as out:
        out.write(head[:-1] + ', "items": [')
        for start in range(0, count, 10000):
            out.write(",".join(templates[i % len(templates)] % (i, i)
                               for i in range(start, min(count, start + 10000))))
            if start + 10000 < count:
                out.write(",")
        out.write("]}")
    legend = os.path.join(folder, f"items_{count}.CLN")
    subprocess.run([clntool, "import", path, "-o", legend, "-q"], check=True)
    return path, legend


def clntool_times(clntool, count, rounds):
    """Medians of `rounds` interleaved runs of clntool import and export of
    a legend of `count` items, in seconds."""
    with tempfile.TemporaryDirectory() as folder:
        document, legend = clntool_document(clntool, folder, count)
        written = os.path.join(folder, "written.CLN")
        exported = os.path.join(folder, "exported.json")
        commands = {
            "import": [clntool, "import", document, "-o", written, "--overwrite", "-q"],
            "export": [clntool, "export", legend, "-o", exported, "--codepage", "UTF-8",
                       "--overwrite", "-q"],
        }
        times = {name: [] for name in commands}
        for _ in range(rounds):
            for name, command in commands.items():
                start = time.perf_counter()
                subprocess.run(command, check=True)
                times[name].append(time.perf_counter() - start)
    return {name: statistics.median(v) for name, v in times.items()}


def option(extra, name, default):
    """The value of --name=VALUE among the extra flags (taken out of them)."""
    for flag in list(extra):
        if flag.startswith(f"--{name}="):
            extra.remove(flag)
            default = int(flag.split("=", 1)[1])
    return default


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    extra = sys.argv[1:]
    python_build = None
    for a in list(extra):
        if a.startswith("--python="):
            python_build = a[len("--python="):]
            extra.remove(a)
    if not extra:
        print(__doc__, file=sys.stderr)
        return 2
    binary = extra.pop(0)
    import_items = option(extra, "import-items", 1000000)
    import_rounds = option(extra, "import-rounds", 3)
    repetitions = DEFAULT_REPETITIONS
    if extra and not extra[0].startswith("-"):
        repetitions = int(extra.pop(0))
    m = run(binary, repetitions, extra)
    clntool = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(binary))),
                           "tools", "clntool")
    clntool_runs = {}
    if import_items > 0 and os.access(clntool, os.X_OK):
        for count in (import_items // 5, import_items):
            clntool_runs[count] = clntool_times(clntool, count, import_rounds)

    def t(name):
        return m[name]["real_time"] if name in m else None

    def ratio(a, b):
        ta, tb = t(a), t(b)
        return ta / tb if ta is not None and tb else None

    rows = []

    def ms(name):
        return "" if name is None or t(name) is None else "{:.2f} ms".format(t(name))

    def row(operation, reference, value, goal, limit, fmt="{:.2f}×", times=(None, None)):
        if value is None:
            return  # not measured in this run (--benchmark_filter)
        shown = fmt.format(value)
        met = "" if limit is None else ("yes" if value <= limit else "**no**")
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

    # Eight times as many classes no longer fit the same caches; a lookup
    # that walked the table would make the figure 8.
    small, large = "BM_AddClasses/20000", "BM_AddClasses/160000"
    if small in m and large in m:
        row("growth 20k → 160k classes, `sAddOneClass` one by one", "time per class at 20k",
            (t(large) / 160000) / (t(small) / 20000), "≤ 1.25", 1.25, "{:.2f}",
            times=(large, small))
    if import_items in clntool_runs:
        few, many = import_items // 5, import_items
        big = clntool_runs[many]
        rows.append((f"`clntool import` of the JSON form of {many:,} items",
                     "`clntool export` of the same legend", "{:.2f} s".format(big["import"]),
                     "{:.2f} s".format(big["export"]), "{:.2f}×".format(big["import"] / big["export"]),
                     "≤ 2×", "yes" if big["import"] <= 2 * big["export"] else "**no**"))
        small = clntool_runs[few]
        growth = (big["import"] / many) / (small["import"] / few)
        rows.append((f"growth {few:,} → {many:,} items, `clntool import`",
                     f"time per item at {few:,}", "{:.2f} s".format(big["import"]),
                     "{:.2f} s".format(small["import"]), "{:.2f}".format(growth), "≤ 1.1",
                     "yes" if growth <= 1.1 else "**no**"))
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
