#!/usr/bin/env python3
"""Writes the seed inputs of journal_scan_fuzzer into journal_corpus/: journals as the
writers lay them down on the fuzzer's 256 KiB disk (bricks of 4 KiB, sectors of 512
bytes, 64 bricks: an 8-byte bitmap, snapshot records of 1024 bytes, user-data records of
4608 bytes)."""
import hashlib
import os
import struct
import zlib

HEADER_AREA, BITMAP, SNAPSHOT, RECORD, BRICK = 512, 8, 1024, 4608, 4096
DATA = 128 * 1024  # where the records' data belongs


def snapshot(sequence, bitmap, v2):
    stored = sequence if v2 else (sequence - 1) % (1 << 64)
    body = bitmap + (bytes(BITMAP) if v2 else b"")
    digest = hashlib.sha1(struct.pack("<Q", stored) + body).digest()
    header = struct.pack("<IH", 2, 20) + digest + bytes(12) + struct.pack("<Q", stored)
    record = header + bytes(HEADER_AREA - len(header)) + body
    return record + bytes(SNAPSHOT - len(record))


def user_data(sequence, offset, length, fill, v2, record_type=2):
    data = bytes([fill]) * BRICK
    if not v2:
        checksum = zlib.crc32(data)  # one 4096-byte piece
        return data + struct.pack("<QQQI", sequence, offset, length, checksum) + bytes(RECORD - BRICK - 28)
    checksum = 0xFFFFFFFF if record_type == 3 else zlib.crc32(data)
    head = struct.pack("<QQQII", sequence, offset, length, checksum, record_type)
    head += struct.pack("<I", zlib.crc32(head))
    return data + head + bytes(RECORD - BRICK - 36)


def no_data(v2):
    if not v2:
        return bytes(RECORD)
    head = struct.pack("<QQQII", 0, 0, 0, 0xFFFFFFFF, 1)
    return bytes(BRICK) + head + struct.pack("<I", zlib.crc32(head)) + bytes(RECORD - BRICK - 36)


def journals(v2, snapshots, records):
    instance = b"".join(snapshots) + bytes(4 * SNAPSHOT - SNAPSHOT * len(snapshots))
    return instance + instance + b"".join(records)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "journal_corpus")
    os.makedirs(out, exist_ok=True)
    seeds = {}
    for v2, name in ((True, "v2"), (False, "v1")):
        bitmap = b"\x0f" + bytes(BITMAP - 1)
        seeds[f"{name}_wiped"] = journals(v2, [], [no_data(v2)] * 4)
        # Snapshot 2, then records 2 and 3 (slots 2 and 3); the scan replays both.
        seeds[f"{name}_replay"] = journals(
            v2, [snapshot(1, bytes(BITMAP), v2), snapshot(2, bitmap, v2)],
            [no_data(v2), no_data(v2), user_data(2, DATA, 3000, 0x22, v2), user_data(3, DATA + BRICK, BRICK, 0x33, v2)])
        # The ring wrapped: records 4..7, snapshot 5.
        seeds[f"{name}_wrapped"] = journals(
            v2, [snapshot(5, bitmap, v2), snapshot(2, bitmap, v2), snapshot(3, bitmap, v2), snapshot(4, bitmap, v2)],
            [user_data(s, DATA + s * BRICK, 100 * s, s, v2) for s in (4, 5, 6, 7)])
    seeds["v2_sync_last"] = journals(
        True, [snapshot(1, bytes(BITMAP), True)],
        [no_data(True), user_data(1, DATA, BRICK, 1, True), user_data(2, DATA, 2 * BRICK, 0, True, 3), no_data(True)])
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
