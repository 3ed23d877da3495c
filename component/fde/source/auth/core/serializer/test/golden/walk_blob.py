#!/usr/bin/env python3
"""Walks the items of an authentication data blob on its own and checks the tree.

An item is AA AA, a big-endian u32 name length, the name (with its zero byte), BB BB, a
big-endian u32 data length, the data and CC CC. Data that is exactly a run of whole items
is walked as children. The check: the legacy header and the root collection at the top,
the header's version and marker, the device's nine items, two accounts and the records
inside them.
"""
import struct
import sys


def parse_items(data):
    """The (name, data) items filling `data` exactly, or None."""
    items, at = [], 0
    while at < len(data):
        if data[at:at + 2] != b"\xaa\xaa" or at + 6 > len(data):
            return None
        (name_size,) = struct.unpack(">I", data[at + 2:at + 6])
        name_end = at + 6 + name_size
        if name_size == 0 or name_end + 6 > len(data) or data[name_end - 1] != 0:
            return None
        if data[name_end:name_end + 2] != b"\xbb\xbb":
            return None
        (data_size,) = struct.unpack(">I", data[name_end + 2:name_end + 6])
        data_end = name_end + 6 + data_size
        if data_end + 2 > len(data) or data[data_end:data_end + 2] != b"\xcc\xcc":
            return None
        items.append((data[at + 6:name_end - 1].decode("ascii", "replace"), data[name_end + 6:data_end]))
        at = data_end + 2
    return items


def walk(data, path, out):
    for name, value in parse_items(data) or []:
        here = path + "/" + name
        out.append((here, value))
        children = parse_items(value)
        if children:
            walk(value, here, out)


def main():
    blob = open(sys.argv[1], "rb").read()
    tree = []
    walk(blob, "", tree)
    paths = [p for p, _ in tree]
    values = dict(tree)
    failures = []

    def expect(condition, text):
        if not condition:
            failures.append(text)

    top = [p for p in paths if p.count("/") == 1]
    expect(top == ["/[service-data]", "/[collection]"], "top items: %r" % top)
    header = "/[service-data]/[collection]"
    expect(values.get(header + "/Data-Format-Version") == b"\x00\x05\x00\x00", "header version")
    expect(values.get(header + "/Legacy Data Format Emulation") == b"", "header marker")
    expect(values.get("/[collection]/Data-Format-Version") == b"\x00\x05\x00\x00", "root version")
    device = "/[collection]/[device]/[collection]"
    names = [p[len(device) + 1:] for p in paths if p.startswith(device + "/") and p.count("/") == device.count("/") + 1]
    expect(names == ["accounts", "drbg", "keys", "disk-id", "recovery-data", "plain-custom-data",
                     "authentication-policy", "encrypted-sensitive-data", "encrypted-sensitive-data-iv"],
           "device items: %r" % names)
    accounts = [p for p in paths if p == device + "/accounts/[collection]/[item]"]
    expect(len(accounts) == 2, "two accounts, found %d" % len(accounts))
    for record in ("/drbg/[collection]/encrypted-drbg-parameters", "/keys/[collection]/encrypted-service-data-key",
                   "/authentication-policy/[collection]/max-failed-attempt-count",
                   "/accounts/[collection]/[item]/[collection]/credentials/[collection]/[item]/[collection]"
                   "/encrypted-keys/[collection]/[item]/[collection]/encrypted-key-material"):
        expect(device + record in paths, "missing " + record)
    expect(len(values.get(device + "/encrypted-sensitive-data-iv", b"")) == 16, "device IV of 16 bytes")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        for p in paths:
            print(p)
        return 1
    print("%d items walked" % len(paths))
    return 0


if __name__ == "__main__":
    sys.exit(main())
