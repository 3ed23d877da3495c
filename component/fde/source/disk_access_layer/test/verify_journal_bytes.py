#!/usr/bin/env python3
"""Recomputes, from raw journal bytes alone, what the disk access layer stored.

Usage: verify_journal_bytes.py DIR   (DIR holds the files RawBytesDumpTest writes)

Geometry of the dump: disk 4 MiB, bricks of 4096 bytes, sectors of 512 bytes, so 1024
bricks, a 128-byte bitmap, a header area of 512 bytes, snapshot records of 1024 bytes and
user-data records of 4608 bytes in an 8-slot ring.
"""
import hashlib
import struct
import sys
import zlib

BRICK = 4096
HEADER_AREA = 512
BITMAP = 128
SLOTS = 8
RECORD = 4608
NODATA_HEADER_CRC = 0x3B6B125E

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def read(directory, name):
    with open(f"{directory}/{name}", "rb") as f:
        return f.read()


def snapshot(directory, version):
    record = read(directory, f"snapshot_{version}.bin")
    algorithm, size = struct.unpack_from("<IH", record, 0)
    digest = record[6:38]
    stored = struct.unpack_from("<Q", record, 38)[0]
    hashed = 2 * BITMAP if version == "v2" else BITMAP
    expected = hashlib.sha1(record[38:46] + record[HEADER_AREA:HEADER_AREA + hashed]).digest()
    check(algorithm == 2 and size == 20, f"{version} snapshot digest record header")
    check(digest[:20] == expected, f"{version} snapshot SHA-1")
    check(digest[20:] == bytes(12), f"{version} snapshot digest padding")
    check(stored == (5 if version == "v2" else 4), f"{version} snapshot stored sequence {stored}")
    check(record[46:HEADER_AREA] == bytes(HEADER_AREA - 46), f"{version} snapshot header padding")
    bitmap = record[HEADER_AREA:HEADER_AREA + BITMAP]
    check(bitmap[:4] == b"\xff\xff\xff\xff" and bitmap[4] == 0x1f and bitmap[127] == 0x80,
          f"{version} snapshot bitmap")
    if version == "v2":
        check(record[HEADER_AREA + BITMAP] == 0x3e, "v2 snapshot specific-state mask")


def chunked_crc(data):
    value = 0
    for start in range(0, len(data), 4096):
        value ^= zlib.crc32(data[start:start + 4096])
    return value


def user_data(directory, version, name=None, brick=BRICK, location=((1 << 20) + 4096, 3000)):
    slot = read(directory, name or f"userdata_{version}.bin")
    data = slot[:brick]
    sequence, offset, length, data_checksum = struct.unpack_from("<QQQI", slot, brick)
    check((sequence, offset, length) == (1,) + location, f"{version} user-data header fields")
    if version == "v2":
        record_type, header_checksum = struct.unpack_from("<II", slot, BRICK + 28)
        check(record_type == 2, "v2 record type")
        check(data_checksum == zlib.crc32(data), "v2 data CRC-32 of the whole brick")
        check(header_checksum == zlib.crc32(slot[brick:brick + 32]), "v2 header CRC-32")
        check(slot[brick + 36:] == bytes(len(slot) - brick - 36), "v2 fill bytes")
    else:
        check(data_checksum == chunked_crc(data), f"v1 chunked CRC of {brick // 4096} piece(s)")
        check(slot[brick + 28:] == bytes(len(slot) - brick - 28), "v1 fill bytes")


def cleanup(directory, version):
    area = read(directory, f"cleanup_{version}.bin")
    check(len(area) == SLOTS * RECORD, f"{version} cleanup size")
    if version == "v2":
        header = bytes(24) + b"\xff\xff\xff\xff" + b"\x01\x00\x00\x00" + b"\x5e\x12\x6b\x3b"
        check(zlib.crc32(header[:32]) == NODATA_HEADER_CRC, "NoData header CRC constant")
        expected = bytes(BRICK) + header + bytes(RECORD - BRICK - len(header))
    else:
        expected = bytes(RECORD)
    for i in range(SLOTS):
        check(area[i * RECORD:(i + 1) * RECORD] == expected, f"{version} cleanup slot {i}")


def main():
    directory = sys.argv[1]
    for version in ("v2", "v1"):
        snapshot(directory, version)
        user_data(directory, version)
        cleanup(directory, version)
    user_data(directory, "v1", "userdata_v1_8k.bin", 8192, ((1 << 20) + 8192, 8000))
    for failure in failures:
        print("MISMATCH:", failure)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
