#!/usr/bin/env python3
"""Writes the golden item bytes the serializer tests compare with, and the fuzzer's seed
inputs. Everything is built here from the format's description with struct alone,
independently of the C++ writer. Run it from anywhere; it rewrites the .bin files beside it
and in ../../fuzz/corpus/."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "fuzz", "corpus")


def name(text):
    """An item name as stored: its characters and the terminating zero byte."""
    return text.encode("ascii") + b"\x00"


def item(item_name, data):
    return (b"\xaa\xaa" + struct.pack(">I", len(item_name)) + item_name + b"\xbb\xbb" + struct.pack(">I", len(data)) +
            data + b"\xcc\xcc")


def collection(*items):
    return item(name("[collection]"), b"".join(items))


def u8(v):
    return struct.pack(">B", v)


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def date_long(year, month0, day, hour, minute, second, ms, eighth=0):
    return struct.pack(">HBBBBBHH", year, month0, day, hour, minute, second, ms, eighth)


def text16(text):
    """An attribute text as its buffer holds it: UTF-16 little-endian with the zero unit."""
    return (text + "\x00").encode("utf-16-le")


def list_of(*records):
    """A list of records: a collection of "[item]" items, each holding one record."""
    return collection(*(item(name("[item]"), r) for r in records))


DEFAULT_DATE = date_long(1601, 0, 1, 0, 0, 0, 0)


def key_metadata(activated=DEFAULT_DATE, deactivated=DEFAULT_DATE, redeposition=b"", custom=b""):
    return collection(item(name("activated-time"), activated), item(name("deactivated-time"), deactivated),
                      item(name("redeposition-data"), redeposition), item(name("custom-data"), custom))


def credential_policy(can_change, allow_same, must_change, expiration):
    return collection(item(name("can-change-credential"), u8(can_change)),
                      item(name("allow-same-credential"), u8(allow_same)),
                      item(name("must-change-next-logon"), u8(must_change)),
                      item(name("expiration-period"), u32(expiration)))


def password_strength(length, capitals, digits, punctuation):
    return collection(item(name("min-length"), u16(length)), item(name("min-capital-char-count"), u16(capitals)),
                      item(name("min-digit-count"), u16(digits)),
                      item(name("min-punctuation-symbol-count"), u16(punctuation)))


def device_policies(sso, strength, max_failed):
    return collection(item(name("sso-policies"), collection(item(name("is-sso-enabled"), u8(sso)))),
                      item(name("password-strength-policies"), password_strength(*strength)),
                      item(name("authentication-policies"),
                           collection(item(name("max-failed-attempt-count"), u32(max_failed)))))


def account_policies(disabled, sso):
    return collection(item(name("is-disabled"), u8(disabled)), item(name("is-sso-enabled"), u8(sso)))


def account_attributes(first, middle, last, phone, mail):
    texts = [first, middle, last, phone, mail]
    names = ["user-first-name", "user-middle-name", "user-last-name", "user-contact-phone", "user-contact-mail"]
    return collection(*(item(name(n), b"" if t is None else text16(t)) for n, t in zip(names, texts)))


GOLDEN = {
    "item_a.bin": item(name("a"), b"\x01\x02"),
    "empty_item.bin": item(b"", b""),
    "empty_collection.bin": collection(),
    "one_item_collection.bin": collection(item(name("a"), b"\x01")),
    "date_2024.bin": date_long(2024, 6, 4, 12, 34, 56, 789),
    "date_default.bin": DEFAULT_DATE,
    "u32_90.bin": u32(90),
    "u16_300.bin": u16(300),
    # The records as the tests build them (serializer tests, v50).
    "key_metadata_default.bin": key_metadata(),
    "key_metadata_sample.bin": key_metadata(date_long(2024, 6, 4, 12, 34, 56, 789), date_long(2030, 11, 31, 23, 59, 59, 999),
                                            b"\x01\x02\x03", b"custom"),
    "credential_policy_sample.bin": credential_policy(1, 0, 1, 90),
    "device_policies_sample.bin": device_policies(1, (300, 1, 2, 3), 10),
    "account_policies_sample.bin": account_policies(1, 0),
    "account_attributes_sample.bin": account_attributes("ab", None, "", "+1", "a@b"),
    "empty_list.bin": list_of(),
    "key_metadata_list.bin": list_of(key_metadata(), key_metadata(custom=b"\x07")),
}

# Fuzzer seeds: one option byte (0-7, low three bits) followed by the bytes to load.
SEEDS = {
    "item_a": b"\x00" + GOLDEN["item_a.bin"],
    "item_trailing": b"\x02" + GOLDEN["item_a.bin"] + b"\x00\x01",
    "collection_empty": b"\x00" + GOLDEN["empty_collection.bin"],
    "collection_one": b"\x07" + GOLDEN["one_item_collection.bin"],
    "key_metadata": b"\x01" + GOLDEN["key_metadata_sample.bin"],
    "device_policies": b"\x02" + GOLDEN["device_policies_sample.bin"],
    "attributes": b"\x00" + GOLDEN["account_attributes_sample.bin"],
    "credential_policy": b"\x03" + GOLDEN["credential_policy_sample.bin"],
    "list_broken": b"\x04" + list_of(key_metadata(), b"\xaa\xaa\x00"),
}


def main():
    for file_name, data in GOLDEN.items():
        with open(os.path.join(HERE, file_name), "wb") as f:
            f.write(data)
    os.makedirs(CORPUS, exist_ok=True)
    for file_name, data in SEEDS.items():
        with open(os.path.join(CORPUS, file_name), "wb") as f:
            f.write(data)
    assert len(GOLDEN["item_a.bin"]) == 18
    assert len(GOLDEN["empty_collection.bin"]) == 27
    assert len(GOLDEN["one_item_collection.bin"]) == 44
    assert GOLDEN["date_2024.bin"].hex(" ") == "07 e8 06 04 0c 22 38 03 15 00 00"
    assert GOLDEN["date_default.bin"].hex(" ") == "06 41 00 01 00 00 00 00 00 00 00"


if __name__ == "__main__":
    main()
