#!/usr/bin/env python3
"""Writes the seed inputs of the sensitive-load fuzzer into sensitive_corpus/ beside it:
one stored record of each kind. The first byte selects options, record kind and whether
the sections are re-encrypted under the fuzzer's fixed key before they are opened; in the
re-encrypted seeds "encrypted-sensitive-data" therefore holds the section's plaintext."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test", "golden"))
from make_golden import collection, date_long, item, name, u32, u8  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sensitive_corpus")
RESEAL = 0x80
IV = bytes(range(16))


def selector(kind, options, reseal=True):
    return bytes([(RESEAL if reseal else 0) | (kind << 3) | options])


def items_list(*records):
    return collection(*[item(name("[item]"), r) for r in records])


def encrypted_key():
    section = collection(item(name("key-id"), b"K" * 16), item(name("creation-time"), date_long(2024, 6, 4, 12, 0, 0, 0)),
                         item(name("encrypted-master-key-id"), b"M" * 16), item(name("encrypted-key-id"), b"E" * 16),
                         item(name("encrypted-key-material-signature"), b"S" * 32))
    return collection(item(name("status"), u32(1)), item(name("hashed-encrypted-key-id"), b"H" * 32),
                      item(name("encrypted-key-wrapping-type"), u32(1)), item(name("encrypted-key-material"), b"W" * 32),
                      item(name("encrypted-master-key-material"), b"X" * 32),
                      item(name("encrypted-sensitive-data"), section), item(name("encrypted-sensitive-data-iv"), IV))


def credential():
    policy = collection(item(name("can-change-credential"), u8(1)), item(name("allow-same-credential"), u8(0)),
                        item(name("must-change-next-logon"), u8(0)), item(name("expiration-period"), u32(90)))
    section = collection(item(name("credential-id"), b"C" * 8), item(name("credential-policy"), policy))
    return collection(item(name("credential-type"), u32(1)), item(name("hashed-credential-id"), b"H" * 32),
                      item(name("encrypted-sensitive-data"), section), item(name("encrypted-sensitive-data-iv"), IV),
                      item(name("encrypted-keys"), items_list(encrypted_key())))


def account():
    policies = collection(item(name("is-disabled"), u8(0)), item(name("is-sso-enabled"), u8(1)))
    section = collection(item(name("sid"), b"\x01\x05" + b"\x00" * 26), item(name("login-name"), b"\x00a\x00b"),
                         item(name("policies"), policies),
                         item(name("last-update-time"), date_long(2025, 1, 2, 3, 4, 5, 6)))
    return collection(item(name("account-type"), u32(1)), item(name("hashed-user-id"), b"H" * 32),
                      item(name("encrypted-sensitive-data"), section), item(name("encrypted-sensitive-data-iv"), IV),
                      item(name("credentials"), items_list(credential())))


def key_storage():
    section = collection(item(name("service-data-key-id"), b"S" * 16), item(name("data-encryption-key-id"), b""),
                         item(name("master-key-id"), b"M" * 16))
    return collection(item(name("encrypted-service-data-key"), b"\x00" * 32),
                      item(name("encrypted-data-encryption-key"), b""), item(name("encrypted-sensitive-data"), section),
                      item(name("encrypted-sensitive-data-iv"), IV))


def drbg(entropy, nonce, personalization, buffer):
    return collection(item(name("entropy-size"), u32(entropy)), item(name("nonce-size"), u32(nonce)),
                      item(name("personalization-size"), u32(personalization)),
                      item(name("encrypted-drbg-parameters"), buffer))


SEEDS = {
    "encrypted_key": selector(0, 1) + encrypted_key(),
    "encrypted_key_noise": selector(0, 7, reseal=False) + encrypted_key(),
    "credential": selector(1, 1) + credential(),
    "account": selector(2, 5) + account(),
    "key_storage": selector(3, 1) + key_storage(),
    "drbg_empty": selector(4, 0, reseal=False) + drbg(0, 0, 0, b""),
    "drbg_96": selector(4, 0, reseal=False) + drbg(64, 16, 4, bytes(range(96))),
}

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for seed, data in SEEDS.items():
        with open(os.path.join(OUT, seed), "wb") as f:
            f.write(data)
