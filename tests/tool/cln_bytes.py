"""Byte-by-byte builders of .CLN legend files for the clntool tests.

Everything here is written from the file layout alone, never by the code
under test: header, item count, item headers, item data area, class head,
class records, class attribute blocks.
"""
import struct

GRAPHIC_SIZE = {0: 67, 1: 94, 2: 63}
ITEM_HEADER_SIZE = 333
CLASS_HEAD_SIZE = 41
CLASS_RECORD_SIZE = 73


def file_header(magic=b"QELT", version=17504, format_code=0x32, revision_code=0x3E):
    return magic + struct.pack("<h", version) + bytes([format_code, revision_code]) + struct.pack("<hh", 13, 0)


def field(data, size):
    """A fixed-size field: the bytes given, zero-filled to `size`."""
    assert len(data) <= size, (data, size)
    return data + b"\0" * (size - len(data))


def item_header(primary=b"", secondary=b"", type_code=1, data_offset=0, data_length=0,
                class_code=0, code=0, reserved=b"", raw_primary=None, raw_secondary=None):
    p = raw_primary if raw_primary is not None else field(primary, 128)
    s = raw_secondary if raw_secondary is not None else field(secondary, 128)
    assert len(p) == 128 and len(s) == 128
    h = p + s + struct.pack("<biiBi", type_code, data_offset, data_length, class_code, code) + field(reserved, 63)
    assert len(h) == ITEM_HEADER_SIZE
    return h


def att_block(structure=b"", values=b"", structure_size=None, values_size=None):
    s = len(structure) if structure_size is None else structure_size
    v = len(values) if values_size is None else values_size
    return struct.pack("<i", s) + structure + struct.pack("<i", v) + values


def class_head(count, b4=0, b5=4, b6=0, b7=1, b8=1, reserved=b""):
    return struct.pack("<iBBBBB", count, b4, b5, b6, b7, b8) + field(reserved, 32)


def class_record(number, name=b"", att_length=0, extra=b"", raw_name=None):
    n = raw_name if raw_name is not None else field(name, 33)
    assert len(n) == 33
    return struct.pack("<i", number) + n + struct.pack("<i", att_length) + field(extra, 32)


class Item:
    def __init__(self, record, **header):
        self.record = record
        self.header = header


class Class:
    def __init__(self, number, block=None, **record):
        self.number = number
        self.block = block
        self.record = record


def legend(items=(), classes=(), head=None, trailing=b"", count=None):
    """A legend laid out as the writer lays it out: records one after the
    other in item order, class blocks after the class records."""
    out = bytearray(file_header())
    out += struct.pack("<i", len(items) if count is None else count)
    offset = 0
    for it in items:
        h = dict(it.header)
        h.setdefault("data_offset", offset)
        h.setdefault("data_length", len(it.record))
        out += item_header(**h)
        offset += len(it.record)
    for it in items:
        out += it.record
    out += class_head(len(classes), **(head or {}))
    for c in classes:
        out += class_record(c.number, att_length=len(c.block) if c.block else 0, **c.record)
    for c in classes:
        if c.block:
            out += c.block
    return bytes(out + trailing)


def point_record(graphic=None, block=None):
    return (graphic if graphic is not None else bytes(94)) + (block if block is not None else att_block())
