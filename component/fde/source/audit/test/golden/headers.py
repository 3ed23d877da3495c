#!/usr/bin/env python3
"""The audit area's container header and the event-log header, built and read with struct
alone, independently of the C++ code.

  headers.py           rewrites container_header_512.bin and event_log_header.bin beside it
  headers.py --check   decodes both files and checks every field against the samples
  headers.py FILE      decodes a header (either kind) and prints its fields
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Container header: 159 bytes, big-endian except the four little-endian version parts.
CONTAINER = struct.Struct(">8s8s16s13sI12sI13sI15sI13sI14sI15sQ")
FORMAT_VERSION = struct.Struct("<4H")
CONTAINER_LABELS = (b"@HEADER-SIZE:", b"@HEADER-VER:", b"@SECTOR-SIZE:", b"@VOLUME-AMOUNT:",
                    b"@VOLUME-SIZE:", b"@PADDING-SIZE:", b"@CONTANER-SIZE:")

# Event-log header: 1265 bytes, big-endian.
EVENT_LOG = struct.Struct(">16s9sI12sI13sI16sI12sI12s1024s13sI10sQ9s16s13sI14sI14sI14sI")
EVENT_LOG_LABELS = (b"@LOG-VER:", b"@HEADER-VER:", b"@HEADER-SIZE:", b"@SERIALIZER-VER:", b"@EVENT-SIZE:",
                    b"@EVENT-BODY:", b"@EVENT-STATE:", b"@EVENT-ID:", b"@DISK-ID:", b"@STORAGE-VER:",
                    b"@STORAGE-SIZE:", b"@STORAGE-HEAD:", b"@STORAGE-TAIL:")

# The samples: the container header of a 0x200A00-byte area of 512-byte sectors, and a new
# log (first event id 1, the tests' sample disk id) over a 0x200A00-byte data stream.
AREA = dict(sector_size=512, volume_size=1049088, padding_size=353, container_size=0x200A00)
DISK_ID = (0x00112233, 0x4455, 0x6677, bytes([0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF]))
LOG = dict(event_id=1, ring_size=2049 * 1024, head=0, tail=0)


def container_header(sector_size, volume_size, padding_size, container_size):
    l = CONTAINER_LABELS
    return CONTAINER.pack(b"FDEAUDIT", FORMAT_VERSION.pack(6, 0, 0, 0), b"*CONTAINER-HEAD*", l[0], 159, l[1], 1, l[2], sector_size,
                          l[3], 2, l[4], volume_size, l[5], padding_size, l[6], container_size)


def stored_guid(data1, data2, data3, data4):
    return struct.pack(">IHH", data1, data2, data3) + data4


def event_log_header(event_id, ring_size, head, tail):
    l = EVENT_LOG_LABELS
    v = 0x10000
    return EVENT_LOG.pack(b"*QVFDE-EVENT-LOG", l[0], v, l[1], v, l[2], 1265, l[3], v, l[4], 0, l[5], bytes(1024),
                          l[6], 0, l[7], event_id, l[8], stored_guid(*DISK_ID), l[9], v, l[10], ring_size,
                          l[11], head, l[12], tail)


def decode_container(data):
    f = CONTAINER.unpack(data)
    assert f[0] == b"FDEAUDIT" and f[2] == b"*CONTAINER-HEAD*", "signature"
    assert f[3::2] == CONTAINER_LABELS, "labels"
    return dict(format_version="%d.%d.%d.%d" % FORMAT_VERSION.unpack(f[1]), header_size=f[4],
                container_version=f[6], sector_size=f[8], volume_amount=f[10], volume_size=f[12],
                padding_size=f[14], container_size=f[16])


def decode_event_log(data):
    f = EVENT_LOG.unpack(data)
    assert f[0] == b"*QVFDE-EVENT-LOG", "signature"
    assert f[1::2] == EVENT_LOG_LABELS, "labels"
    data1, data2, data3 = struct.unpack(">IHH", f[18][:8])
    return dict(log_version=f[2], header_version=f[4], header_size=f[6], serializer_version=f[8],
                event_size=f[10], event_body=f[12], event_state=f[14], event_id=f[16],
                disk_id="%08X-%04X-%04X-%s-%s" % (data1, data2, data3, f[18][8:10].hex().upper(),
                                                  f[18][10:].hex().upper()),
                storage_version=f[20], storage_size=f[22], storage_head=f[24], storage_tail=f[26])


def decode(data):
    if len(data) == CONTAINER.size:
        return decode_container(data)
    if len(data) == EVENT_LOG.size:
        return decode_event_log(data)
    raise ValueError("neither header: %d bytes" % len(data))


def read(name):
    with open(os.path.join(HERE, name), "rb") as f:
        return f.read()


def check():
    c = decode(read("container_header_512.bin"))
    expected = dict(format_version="6.0.0.0", header_size=159, container_version=1, volume_amount=2, **AREA)
    assert c == expected, (c, expected)
    # The geometry the sizes promise: header sector, two volumes, footer sector, 512 bytes left.
    s = c["sector_size"]
    assert (159 + c["padding_size"]) == s
    footer = 159 + c["padding_size"] + 2 * c["volume_size"]
    assert footer == 2098688 and c["container_size"] - (footer + s) == 512
    e = decode(read("event_log_header.bin"))
    assert e["header_size"] == 1265 and e["event_size"] == 0 and e["event_state"] == 0
    assert e["event_body"] == bytes(1024)
    assert e["disk_id"] == "00112233-4455-6677-8899-AABBCCDDEEFF"
    assert (e["event_id"], e["storage_size"], e["storage_head"], e["storage_tail"]) == tuple(LOG.values())
    for key in ("log_version", "header_version", "serializer_version", "storage_version"):
        assert e[key] == 0x10000, key
    print("golden headers decode as expected")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--check":
        check()
    elif len(sys.argv) == 2:
        with open(sys.argv[1], "rb") as f:
            for key, value in decode(f.read()).items():
                if key != "event_body":
                    print("%s: %s" % (key, value))
    else:
        with open(os.path.join(HERE, "container_header_512.bin"), "wb") as f:
            f.write(container_header(**AREA))
        with open(os.path.join(HERE, "event_log_header.bin"), "wb") as f:
            f.write(event_log_header(**LOG))


if __name__ == "__main__":
    main()
