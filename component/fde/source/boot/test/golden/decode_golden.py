#!/usr/bin/env python3
"""Decodes the golden pre-boot sectors with nothing but the byte tables of the formats.

pbe_image_header_v6.hex  the header sector of a version 6 image, as written for an image at
                         sector 2048 with a 24,576-byte real-mode loader, a 1,048,577-byte
                         Tiano image, a 4,096-byte transition brick map, two 50 MiB volumes
                         and a boot log of 64 sectors at sector 411,648 (512-byte sectors).
boot_log_header.hex      the masked header sector of a new boot log (512-byte sectors).

The C++ tests compare what the code writes with these files; this script checks that the
files say what the formats say, independently of that code. Exit status 0 when they do.
"""

import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SECTOR = 512


def read_hex(name):
    with open(os.path.join(HERE, name)) as f:
        return bytes(int(pair, 16) for pair in f.read().split())


def sectors(size):
    return (size + SECTOR - 1) // SECTOR


def check_image_header():
    raw = read_hex("pbe_image_header_v6.hex")
    assert len(raw) == SECTOR, len(raw)
    # signature, version, headerSize, reserved, imageOffset, headerSectors,
    # realModeLoaderSectors (u16), tiano, brick map, main, backup, bootLogOffset, bootLogSize
    head = struct.unpack_from("<4sIIIQIHIIIIQQ", raw, 0)
    assert struct.calcsize("<4sIIIQIHIIIIQQ") == 62
    (signature, version, header_size, reserved, image_offset, header_sectors, loader, tiano,
     brick_map, main, backup, log_offset, log_size) = head
    # flags, logLevel, reserved1, reserved2 (u16), inputDeviceFlags, reserved3
    settings = struct.unpack_from("<IIIHII", raw, 62)
    assert struct.calcsize("<IIIHII") == 22

    assert signature == b"QVPE", signature
    assert version == 6 and header_size == 84 and reserved == 0
    assert image_offset == 2048
    assert header_sectors == 1
    assert loader == sectors(24576) == 48
    assert tiano == sectors(1048577) == 2049
    assert brick_map == sectors(4096) == 8
    assert main == backup == sectors(50 * 1024 * 1024) == 102400
    assert log_offset == 411648 * SECTOR, log_offset
    assert log_size == 64 * SECTOR, log_size
    flags, log_level, reserved1, reserved2, input_devices, reserved3 = settings
    assert flags == 0x41, hex(flags)  # Logging | UseBiosUsbLegacySupport
    assert log_level == 1
    assert reserved1 == reserved2 == reserved3 == 0
    assert input_devices == 3  # DisablePs2Mouse | DisableUsbMouse
    assert raw[84:] == bytes(SECTOR - 84), "the rest of the header sector is zero"
    return "image header v6: %d sectors in all" % (header_sectors + loader + tiano + brick_map + main + backup)


def mask_byte():
    header = os.path.join(HERE, "..", "..", "image", "boot_log_format.h")
    with open(header) as f:
        match = re.search(r"kBootLogMask\s*=\s*(0x[0-9A-Fa-f]+)", f.read())
    assert match, "mask constant not found"
    return int(match.group(1), 16)


def check_boot_log_header():
    masked = read_hex("boot_log_header.hex")
    assert len(masked) == SECTOR, len(masked)
    mask = mask_byte()
    assert mask != 0, "a zero mask would store the log in the clear"
    plain = bytes(b ^ mask for b in masked)
    signature, reserved, write_position, read_position = struct.unpack_from("<4sIQQ", plain, 0)
    assert signature == b"TOOB", signature
    assert struct.unpack_from("<I", plain, 0)[0] == 0x424F4F54
    assert reserved == 0
    assert write_position == 0 and read_position == 0
    assert plain[24:SECTOR - 2] == b" " * (SECTOR - 26), "spaces up to the line end"
    assert plain[SECTOR - 2:] == b"\r\n"
    return "boot log header: mask 0x%02X" % mask


def main():
    for check in (check_image_header, check_boot_log_header):
        print(check())
    return 0


if __name__ == "__main__":
    sys.exit(main())
