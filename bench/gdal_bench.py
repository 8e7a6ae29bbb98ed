#!/usr/bin/env python3
"""The GDAL driver against a GeoPackage of the same content: GDAL's programs
as whole processes, and two osgeo operations timed in a process of their
own, on a legend of 32,000 items with attribute blocks and on the GeoPackage
that `ogr2ogr -f GPKG` makes of it. Runs are interleaved (CLN, GPKG, CLN,
... in an order that changes every repetition) and each row gives the
median time of the legend over the median time of the GeoPackage, as a
Markdown table.

    bench/gdal_bench.py BUILD [repetitions] [items]

BUILD is a build folder with the driver (BUILD/gdal/plugins) and clntool
(BUILD/tools/clntool); Debian's /usr/bin/python3 with osgeo runs the osgeo
rows. A benchmark to run by hand, in a release build: it is no test.
"""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"

# Timed inside a process: opening is not what is measured.
OSGEO = r"""
import sys, time
from osgeo import gdal, ogr
gdal.UseExceptions()
ds = gdal.OpenEx(sys.argv[1], gdal.OF_VECTOR)
items = ds.GetLayerByName("items")
what = sys.argv[2]
start = time.perf_counter()
if what == "count":
    items.SetAttributeFilter("code = 17")
    n = items.GetFeatureCount()
else:
    items.SetNextByIndex(int(sys.argv[3]))
    f = items.GetNextFeature()
    n = f.GetFID()
print(time.perf_counter() - start, n)
"""


def legend_document(count):
    """A legend of `count` items of the three types, each with an attribute
    block of three fields, codes 0 to 99 repeating, and 20 classes."""
    fields = [{"name": "NAME", "type": "string", "length": 32},
              {"name": "LANES", "type": "short", "length": 2},
              {"name": "LENGTH", "type": "double", "length": 8}]
    items = []
    for i in range(count):
        items.append({"type": ("point", "line", "region")[i % 3],
                      "primaryText": f"item {i}", "secondaryText": f"text {i % 97}",
                      "code": i % 100, "classCode": 1 + i % 20,
                      "attributes": {"fields": fields,
                                     "values": [f"name {i}", i % 7, i * 0.5]}})
    classes = [{"number": n, "name": f"class {n}"} for n in range(1, 21)]
    return {"format": "legendkit-cln", "version": 1, "items": items, "classes": classes}


def timed(command, env):
    start = time.perf_counter()
    subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def osgeo_timed(path, what, env, *args):
    out = subprocess.run([PYTHON, "-c", OSGEO, path, what, *args], check=True, env=env,
                         capture_output=True, text=True).stdout.split()
    return float(out[0])


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 32000
    clntool = os.path.join(build, "tools", "clntool")
    env = dict(os.environ, GDAL_DRIVER_PATH=os.path.join(build, "gdal", "plugins"))
    folder = tempfile.mkdtemp(prefix="gdal-bench-")
    try:
        cln = os.path.join(folder, "legend.CLN")
        source = os.path.join(folder, "legend.json")
        with open(source, "w", encoding="utf-8") as f:
            json.dump(legend_document(count), f)
        subprocess.run([clntool, "import", "--codepage", "UTF-8", source, "-o", cln, "-q"],
                       check=True)
        gpkg = os.path.join(folder, "legend.gpkg")
        subprocess.run(["ogr2ogr", "-f", "GPKG", gpkg, cln], check=True, env=env)
        out = os.path.join(folder, "out")

        def clean():
            if os.path.isdir(out):
                shutil.rmtree(out)
            elif os.path.exists(out):
                os.remove(out)

        def program(*args):
            def run(path):
                clean()
                return timed([a.replace("{}", path).replace("{out}", out) for a in args], env)
            return run

        last = str(count - 10)
        operations = [
            ("`ogrinfo -ro -al -q`", program("ogrinfo", "-ro", "-al", "-q", "{}")),
            ("`ogr2ogr -f CSV`", program("ogr2ogr", "-f", "CSV", "{out}", "{}")),
            ("`ogr2ogr -f GPKG`", program("ogr2ogr", "-f", "GPKG", "{out}", "{}")),
            ('`ogrinfo -ro -q … items -where "code = 17"`',
             program("ogrinfo", "-ro", "-q", "{}", "items", "-where", "code = 17")),
            ("osgeo: filtered `GetFeatureCount()`",
             lambda path: osgeo_timed(path, "count", env)),
            (f"osgeo: `SetNextByIndex({last})` + read",
             lambda path: osgeo_timed(path, "index", env, last)),
        ]
        times = {(name, form): [] for name, _ in operations for form in ("CLN", "GPKG")}
        order = random.Random(7)
        for _ in range(repetitions):
            runs = [(name, op, form, path) for name, op in operations
                    for form, path in (("CLN", cln), ("GPKG", gpkg))]
            order.shuffle(runs)
            for name, op, form, path in runs:
                times[(name, form)].append(op(path))
        clean()
        print(f"{count} items, {repetitions} interleaved repetitions, medians\n")
        print("| operation | CLN | GPKG | CLN/GPKG |")
        print("|---|---|---|---|")
        for name, _ in operations:
            a = statistics.median(times[(name, "CLN")])
            b = statistics.median(times[(name, "GPKG")])
            print(f"| {name} | {a * 1000:.1f} ms | {b * 1000:.1f} ms | {a / b:.2f} |")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
