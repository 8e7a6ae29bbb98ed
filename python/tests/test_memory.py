"""No structure or buffer is left behind over many iterations.

Measured three ways: Python objects with tracemalloc; the C heap (where
the library allocates its structures, records and blocks) by the bytes
glibc's malloc has in use; and the whole process by its resident set size.
"""
import ctypes
import gc
import os
import tracemalloc

import legendkit

SANITIZED = os.environ.get("LEGENDKIT_SANITIZED") == "1"


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def heap_in_use():
    """Bytes of the C heap in use (allocated chunks and mapped blocks)."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = _MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def work(demo, out):
    """One round of everything that hands out structures or buffers."""
    with legendkit.open(demo) as legend:
        for item in legend.items:
            item.graphic
            dict(item.attributes)
            item.structure
            item.primary_text
        for number in legend.classes:
            legend.classes[number]
        legend.to_dict()
        item = legend.items[0]
        item.attributes["COUNT"] = 5
        item.structure = list(item.structure) + [("EXTRA", "double", 8)]
        legend.items.append(item)
        legend.classes[99] = legendkit.LegendClass(name="n", structure=[("A", "long", 4)],
                                                   attributes={"A": 1})
        legend.sort(key="primary")
        legend.save_as(out)
        legend.close()
    legendkit.from_dict(legendkit.open(out).to_dict()).close(discard=True)


def test_repeated_work_does_not_grow(demo, tmp_path):
    out = tmp_path / "out.CLN"
    rounds = 60 if SANITIZED else 400
    for _ in range(20):  # warm up: caches, interned names, allocator pools
        work(demo, out)
    gc.collect()

    # The C heap and the process, without tracemalloc (whose own records
    # live on the C heap).
    rss_before = rss_kib()
    heap_before = heap_in_use()
    for _ in range(rounds):
        work(demo, out)
    gc.collect()
    heap_after = heap_in_use()
    rss_after = rss_kib()
    if not SANITIZED:  # the sanitizer has its own allocator and quarantine
        # Less than 32 bytes a round: a single structure, values buffer or
        # attribute block left behind per round is more than that.
        assert heap_after - heap_before < 32 * rounds, (heap_before, heap_after)
        assert rss_after - rss_before < 2048, (rss_before, rss_after)

    # Python objects.
    tracemalloc.start()
    python_before = tracemalloc.take_snapshot()
    for _ in range(rounds):
        work(demo, out)
    gc.collect()
    python_after = tracemalloc.take_snapshot()
    tracemalloc.stop()
    grown = sum(s.size_diff for s in python_after.compare_to(python_before, "filename"))
    # Each round allocates far more than this (Item and AttributeMap
    # objects, a JSON document of ~10 KiB as dicts and lists): keeping any
    # of them per round shows.
    assert grown < 64 * 1024, grown
