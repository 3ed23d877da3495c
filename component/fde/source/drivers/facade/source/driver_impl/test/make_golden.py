#!/usr/bin/env python3
"""Writes the expected driver request and answer buffers of the serialization tests.

The layouts are built here independently of the C++ code, with struct's explicit
little-endian packing, so a field at a wrong offset or of a wrong width shows as a byte
difference. Run from anywhere; the files land in golden/ beside this script.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
DEFAULT_OWNER_KEY = "{8E0B6BA8-5C1B-4B6B-9E52-5D0C7B2F3A41}"


def utf16(text):
    return text.encode("utf-16-le")


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def passport(base, runtime, creator=b"Creator", status=0xC0000185):
    creator_field = creator[:255].ljust(255, b"\0")
    head = struct.pack("<8sQIB3xIII", b"\xAA" * 8, 0x1122334455667788, 3, 7, base, runtime, 0x0102)
    head += struct.pack("<Q", 0x0004000300020001) + creator_field + b"\xEE"
    head += bytes(range(16))
    head += struct.pack("<BBBBB", 9, 0, 2, 1, 1)
    head += struct.pack("<QQ", 0x100000, 0x200000) + b"\xEE" * 7
    head += struct.pack("<QBB2x", 0x300000, 1, 3)
    head += struct.pack("<I6I", status, 1, 2, 3, 4, 5, 6)
    assert len(head) == 384, len(head)
    return head


def area(offset, length, kind, read_only, zero):
    return struct.pack("<QQIBB", offset, length, kind, read_only, zero)


AREAS = area(0, 512, 0, 0, 0) + area(0x100000, 0x10000, 1, 1, 1) + area(0x200000, 0x20000, 4, 1, 1)


def main():
    os.makedirs(HERE, exist_ok=True)
    write("passport_managed.bin", passport(5, 0))
    write("passport_unmanaged.bin", passport(0, 0))
    write("unencrypted_areas_3.bin", struct.pack("<I", 4 + len(AREAS)) + AREAS)
    # Ranges of 1, 2 and 3 bytes: the buffer holds range 1, range 3, range 2.
    r1, r2, r3 = b"\x11", b"\x21\x22", b"\x31\x32\x33"
    write("start_encryption.bin",
          struct.pack("<I16sB3xIII", 36 + 6, bytes(range(0x40, 0x50)), 0x7F, 1, 3, 2) + r1 + r3 + r2)
    name = utf16("\\Device\\HarddiskVolume2\\qv\\area.bin")
    write("defrag_enable.bin", struct.pack("<I512sHH", 520, name, len(name), 1))
    key = utf16(DEFAULT_OWNER_KEY) + b"\0\0"
    write("maintenance_set.bin", struct.pack("<III", 12 + len(key), 0x1234, len(key)) + key)
    password = utf16("Pass")
    write("sso_request.bin",
          struct.pack("<I128sH256sH", 392, bytes(range(1, 13)), 12, password, len(password)))
    write("recovery_unlock2.bin", struct.pack("<II", 40, 32) + bytes(range(32)))
    write("enumerated_2.bin", struct.pack("<IIIQQ", 28, 12, 2, 7, 9))
    write("brick_map_answer.bin",
          struct.pack("<IIH6xQII", 40, 0x10000, 512, 0x40000000, 0xAABBCCDD, 8) + bytes(range(0xF0, 0xF8)))
    areas = struct.pack("<I", 4 + len(AREAS)) + AREAS
    trailing = b"xyz"
    a = len(areas)
    write("recovery_unlock.bin",
          struct.pack("<IIQQIH2xIIII", 48 + a + 0 + 3, 1, 2, 3, 4, 5, 0, 48 + a, 3, 48 + a) + areas + trailing)


if __name__ == "__main__":
    main()
