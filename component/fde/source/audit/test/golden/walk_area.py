#!/usr/bin/env python3
"""Walks an audit-log area with struct and zlib alone, independently of the C++ code: the
container header, the volume the container would elect (valid, clean, highest snapshot
sequence), the event-log header at the start of its data, the ring's oldest slot and the
event blob in it.

  walk_area.py AREA                 prints what it finds
  walk_area.py --run-test TEST_EXE  lets the end-to-end test write its area, then checks that
                                    the walk finds the event the test wrote
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headers  # noqa: E402

VOLUME = struct.Struct(">8s16s13sI12sI13sI11sI12sI15sQ")
VOLUME_LABELS = (b"@HEADER-SIZE:", b"@HEADER-CRC:", b"@DATA-OFFSET:", b"@DATA-SIZE:", b"@DATA-FLAGS:",
                 b"@DATA-SNAPSHOT:")
VOLUME_SIGNATURE = struct.pack(">IHH", 0x85C94A62, 0x0AF5, 0x4E61) + bytes.fromhex("8F67901015F755C0")
SLOT = 1024


def volumes(area):
    c = headers.decode_container(area[:headers.CONTAINER.size])
    s = c["sector_size"]
    first = (headers.CONTAINER.size + c["padding_size"] + s - 1) // s
    per_volume = (c["volume_size"] + s - 1) // s
    for i in range(c["volume_amount"]):
        yield (first + i * per_volume) * s


def master_data(area):
    best = None
    for start in volumes(area):
        raw = area[start:start + VOLUME.size]
        f = VOLUME.unpack(raw)
        if f[0] != b"*VOLUME*" or f[1] != VOLUME_SIGNATURE or f[2::2] != VOLUME_LABELS or f[3] != 128:
            continue
        if zlib.crc32(raw[:53] + bytes(4) + raw[57:]) != f[5] or f[11] & 1:
            continue
        if best is None or f[13] > best[0]:
            best = (f[13], start + f[7], f[9])
    assert best is not None, "no loadable volume"
    _, offset, size = best
    return area[offset:offset + size]


def value(blob, at, kind, fmt):
    width = struct.calcsize(fmt)
    signature = b"#" + kind + b"%03d" % (width * 8) + b":"
    assert blob[at:at + 9] == signature, (at, blob[at:at + 9], signature)
    return struct.unpack(fmt, blob[at + 9:at + 9 + width])[0], at + 9 + width


def decode_blob(blob):
    assert blob[:14] == b"*EVENT-HEADER*" and blob[-14:] == b"*EVENT-FOOTER*", "markers"
    assert blob[14:28] == b"#TYPE-UINT032:" and blob[32:45] == b"#VER-UINT032:" and blob[49:63] == b"#SIZE-UINT032:"
    event_type, format_version, size = (struct.unpack(">I", blob[a:a + 4])[0] for a in (28, 45, 63))
    assert size == len(blob), "blob size"
    version, at = value(blob, 67, b"ENUM", ">I")
    event_id, at = value(blob, at, b"UINT", ">Q")
    assert blob[at:at + 9] == b"#GUID128:"
    data1, data2, data3 = struct.unpack(">IHH", blob[at + 9:at + 17])
    disk_id = "%08X-%04X-%04X-%s-%s" % (data1, data2, data3, blob[at + 17:at + 19].hex().upper(),
                                        blob[at + 19:at + 25].hex().upper())
    at += 25
    times = []
    for _ in range(2):
        assert blob[at:at + 9] == b"#DATE088:"
        times.append(struct.unpack(">HBBBBBHH", blob[at + 9:at + 20]))
        at += 20
    return dict(type=event_type, format_version=format_version, version=version, event_id=event_id,
                disk_id=disk_id, event_time=times[0], record_time=times[1], custom=blob[at:-14])


def walk(area):
    data = master_data(area)
    log = headers.decode_event_log(data[:headers.EVENT_LOG.size])
    ring = data[log["header_size"]:log["header_size"] + log["storage_size"]]
    events = []
    position = log["storage_tail"]
    while position != log["storage_head"]:
        length = struct.unpack(">I", ring[position:position + 4])[0]
        assert length <= SLOT - 4, "slot length"
        events.append(decode_blob(ring[position + 4:position + 4 + length]))
        position = (position + SLOT) % log["storage_size"]
    return log, events


def check_end_to_end(test_exe):
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "area.bin")
        subprocess.run([test_exe, "--gtest_filter=AuditSubsystem.NewLogWithItsFirstEventEndToEnd"], check=True,
                       env=dict(os.environ, AUDIT_AREA_IMAGE=image), stdout=subprocess.DEVNULL)
        with open(image, "rb") as f:
            area = f.read()
    assert len(area) == 0x200A00, len(area)
    log, events = walk(area)
    assert log["event_id"] == 2 and log["event_state"] == 0, log
    assert log["log_version"] == log["serializer_version"] == log["storage_version"] == 0x10000
    assert log["disk_id"] == "00112233-4455-6677-8899-AABBCCDDEEFF"
    assert len(events) == 1, events
    e = events[0]
    assert (e["type"], e["version"], e["event_id"], e["format_version"]) == (1, 3, 2, 0x10000), e
    assert e["disk_id"] == log["disk_id"]
    assert e["event_time"] == e["record_time"] == (2024, 0, 5, 13, 7, 9, 123, 0), e
    assert value(e["custom"], 0, b"UINT", ">Q") == (1, 17) and len(e["custom"]) == 17
    print("the walk finds event 2 of type 1 with value 1")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--run-test":
        check_end_to_end(sys.argv[2])
    elif len(sys.argv) == 2:
        with open(sys.argv[1], "rb") as f:
            log, events = walk(f.read())
        print({k: v for k, v in log.items() if k != "event_body"})
        for e in events:
            print(e)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
