#!/usr/bin/env python3
"""Writes the legacy pre-boot settings files into a folder: settings.bin variants packed
with struct, the UTF-16LE text files converted by iconv, the host's UTF-8 autolgn.txt."""

import os
import struct
import subprocess
import sys


def utf16le(text):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", "UTF-16LE"], input=text.encode("utf-8"),
                          check=True, capture_output=True).stdout


def string(text):
    units = utf16le(text)
    return struct.pack("<I", len(units) // 2) + units


def hotkey(modifiers, key):
    return struct.pack("<HH", modifiers, key)


def layout(layout_id, name, select):
    return struct.pack("<I", layout_id) + string(name) + hotkey(*select)


def language(language_id, name, layouts):
    return struct.pack("<H", language_id) + string(name) + struct.pack("<I", len(layouts)) + b"".join(layouts)


def settings(host, languages, switches, version=1):
    return (struct.pack("<H", version) + string(host) + struct.pack("<I", len(languages)) + b"".join(languages) +
            b"".join(hotkey(*s) for s in switches))


ENGLISH = language(0x0409, "English", [layout(0x00000409, "US", (2, 0x31))])
RUSSIAN = language(0x0419, "Русский", [layout(0x00000419, "Русская", (2, 0x32)),
                                       layout(0x00010409, "Dvorak", (0, 0))])
SWITCHES = [(2, 0x10), (1, 0x10), (0, 0)]


def main():
    out = sys.argv[1]
    good = settings("PC-\U0001F600", [ENGLISH, RUSSIAN], SWITCHES)
    files = {
        "settings.bin": good + b"\xde\xad\xbe\xef",  # bytes after the last field are ignored
        "settings_v2.bin": settings("PC", [ENGLISH], SWITCHES, version=2),
        "settings_cut.bin": good[:2 + 4 + 3],  # ends inside the host name
        "settings_cut_hotkey.bin": good[:-1],
        "settings_huge_count.bin": struct.pack("<HI", 1, 0xFFFFFFFF) + b"\x41\x00",
        "settings_modifier_chord.bin": settings("PC", [ENGLISH], [(3, 0x10), (1, 0x10), (0, 0)]),
        "settings_no_languages.bin": settings("PC", [], SWITCHES),
        "settings_empty.bin": b"",
        "last_usr.txt": utf16le("j.doe"),
        "last_usr_empty.txt": b"",
        "last_dmn.txt": utf16le("CORP"),
        "last_dmn_odd.txt": b"C\x00O",
        "pwd_lgn.txt": b"\xff\xfe" + utf16le("Hilfe\r\nZeile 2"),  # the byte-order mark stays
        "pwd_chng.txt": utf16le("change"),
        "pwd_rcv.txt": utf16le("recovery"),
        "tkn_lgn.txt": utf16le("token"),
        "autolgn.txt": utf16le("admin\r\n\r\n\nsecret \r\nthird line\r\n"),
        "autolgn_login_only.txt": utf16le("admin"),
        "autolgn_login_line.txt": utf16le("admin\r\n"),
        "host_autolgn.txt": "user\np\u00e4ssword\n".encode("utf-8"),
        "host_autolgn_bad.txt": b"user\np\xc3ssword\n",
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
