#!/usr/bin/env python3
"""Writes the golden event blobs and custom parts the audit tests compare with, and the
fuzzer's seed blobs. Everything here is built from the format's description with struct
alone, independently of the C++ encoder; the sample records are the ones the tests build
(audit/test/sample_events.h). Run it from anywhere; it rewrites the files beside it and in
audit/fuzz/corpus/."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "fuzz", "corpus")


def sig(kind, width_bytes):
    return b"#" + kind.encode() + b"%03d" % ((width_bytes % 256) * 8) + b":"


def enum(v):
    return sig("ENUM", 4) + struct.pack(">I", v)


def sint(v):
    return sig("SINT", 4) + struct.pack(">i", v)


def u64(v):
    return sig("UINT", 8) + struct.pack(">Q", v)


def guid(data1, data2, data3, data4):
    return sig("GUID", 16) + struct.pack(">IHH", data1, data2, data3) + bytes(data4)


def date(year, month0, day, hour, minute, second, ms, eighth=0):
    return sig("DATE", 11) + struct.pack(">HBBBBBHH", year, month0, day, hour, minute, second, ms, eighth)


def byte_array(b):
    return b"[" + struct.pack(">I", len(b)) + b"]" + sig("UINT", 1) + bytes(b)


def u32_array(values):
    return b"[" + struct.pack(">I", len(values)) + b"]" + sig("UINT", 4) + b"".join(struct.pack(">I", v) for v in values)


def utf16(text):
    return text.encode("utf-16-le")


def blob(type_id, version, event_id, disk, event_time, record_time, custom):
    size = 176 + len(custom)
    header = (b"*EVENT-HEADER*" + b"#TYPE-UINT032:" + struct.pack(">I", type_id) + b"#VER-UINT032:" +
              struct.pack(">I", 0x00010000) + b"#SIZE-UINT032:" + struct.pack(">I", size))
    assert len(header) == 67
    head = enum(version) + u64(event_id) + guid(*disk) + date(*event_time) + date(*record_time)
    assert len(head) == 95
    out = header + head + custom + b"*EVENT-FOOTER*"
    assert len(out) == size
    return out


DISK = (0x00112233, 0x4455, 0x6677, [0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF])
EVENT_TIME = (2024, 2, 5, 14, 7, 9, 123)
RECORD_TIME = (2024, 2, 5, 14, 7, 9, 125)

# The sample record of every type, as its custom part: the same values as sample_events.h.
CUSTOM_PARTS = {
    1: u64(0x1122334455667788),
    2: u64(1) + u64(0xFFFFFFFFFFFFFFFF),
    3: u64(5) + u64(7) + u32_array([1, 24]),
    4: enum(1) + enum(2) + enum(3) + u64(0x100000000) + enum(4),
    6: enum(0x10) + enum(0x20) + enum(0x30) + u64(0x40) + u64(0x50),
    7: enum(7) + enum(8) + enum(9) + u64(10) + u64(11) + u64(12) + u64(13) + sint(-2),
    8: b"",
    9: b"",
    10: b"[" + struct.pack(">I", 64) + b"]" + sig("UINT", 1) + b"1.2.3.4".ljust(64, b"\0"),
    11: enum(0xDEADBEEF),
    12: enum(2) + byte_array(b"xyz") + byte_array(b"ext") + byte_array(b"\x01\x02\x00") + byte_array(b"cid"),
    13: enum(1) + byte_array(b"") + byte_array(b""),
    14: byte_array(b"\xAA\xBB") + byte_array(utf16("ab")) + enum(5),
    15: byte_array(b"u") + byte_array(utf16("Bob")) + enum(4) + enum(6),
    16: b"",
    17: byte_array(b"id17") + byte_array(utf16("x")),
    18: b"",
    19: enum(19) + byte_array(b"sso"),
    20: enum(20) + byte_array(b""),
    21: b"",
    22: b"",
    23: b"",
    24: enum(1) + enum(0x80000000),
}

SIZES = {1: 17, 2: 34, 3: 57, 4: 69, 6: 73, 7: 120, 10: 79, 11: 13, 12: 73 + 12, 13: 43, 14: 43 + 6,
         15: 56 + 7, 17: 30 + 6, 19: 28 + 3, 20: 28, 24: 26}


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    for type_id, custom in CUSTOM_PARTS.items():
        assert len(custom) == SIZES.get(type_id, 0), type_id
        write(os.path.join(HERE, "custom_of_type_%02d.bin" % type_id), custom)

    # The StorageCreated example: record version 3, event id 1, value 1; 193 bytes.
    example = blob(1, 3, 1, DISK, EVENT_TIME, RECORD_TIME, u64(1))
    assert len(example) == 193 and example[63:67] == b"\x00\x00\x00\xC1"
    write(os.path.join(HERE, "storage_created_blob.bin"), example)

    os.makedirs(CORPUS, exist_ok=True)
    for type_id in (1, 3, 7, 8, 10, 12, 14, 15, 20):
        seed = blob(type_id, 3, 0x0102030405060708, DISK, EVENT_TIME, RECORD_TIME, CUSTOM_PARTS[type_id])
        write(os.path.join(CORPUS, "blob_type_%02d.bin" % type_id), seed)


if __name__ == "__main__":
    main()
