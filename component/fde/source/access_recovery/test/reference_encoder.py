#!/usr/bin/env python3
"""Independent encoder of the typed-line form, for the tests only.

Works on lists of bits and computes both CRC-5 values by plain polynomial long
division, so it shares nothing with the register loop of the C++ code.
Writes (or with --check compares) the golden file: one vector per line,
"<message hex> <line> <line> ...".
"""
import sys

ALPHABET = "ABCDEFGHIJKLMNOPQRSTUWXYZ2345679"


def bits_of(data):
    return [(b >> (7 - i)) & 1 for b in data for i in range(8)]


def crc5(bits, poly_bits):
    """Remainder of D(x) * x^5 divided by the generator (list of 6 bits, x^5 first)."""
    work = list(bits) + [0] * 5
    for i in range(len(bits)):
        if work[i]:
            for j, g in enumerate(poly_bits):
                work[i + j] ^= g
    return work[-5:]


ENVELOPE_POLY = [1, 0, 1, 0, 0, 1]  # x^5 + x^3 + 1
LINE_POLY = [1, 0, 0, 1, 0, 1]      # x^5 + x^2 + 1


def to_bytes(bits):
    return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def envelope(message):
    n = len(message)
    header = [1] + [(n >> (9 - i)) & 1 for i in range(10)] + crc5(bits_of(message), ENVELOPE_POLY)
    data = to_bytes(header) + bytes(message)
    padding = (-len(data)) % 10
    return data + bytes(0xFF - k for k in range(padding))


def lines(message):
    env = envelope(message)
    out = []
    for i in range(0, len(env), 10):
        bits = bits_of(env[i:i + 10])
        bits += crc5(bits, LINE_POLY)
        out.append("".join(ALPHABET[int("".join(map(str, bits[k:k + 5])), 2)] for k in range(0, 85, 5)))
    return out


def vectors():
    yield b"abc"
    yield bytes(range(1, 9))                       # 8 bytes: no padding, one line
    yield bytes(range(0xA0, 0xA9))                 # 9 bytes: two lines
    yield bytes([0x00])
    yield bytes((i * 37 + 11) & 0xFF for i in range(100))
    yield bytes((i * 7 + 3) & 0xFF for i in range(1023))


def render():
    return "".join(m.hex() + " " + " ".join(lines(m)) + "\n" for m in vectors())


if __name__ == "__main__":
    assert envelope(b"abc").hex() == "806c616263fffefdfcfb"
    assert lines(b"abc") == ["QBXGCZTD999P49H4Q"]
    path = sys.argv[-1]
    if "--check" in sys.argv:
        with open(path) as f:
            sys.exit(0 if f.read() == render() else 1)
    with open(path, "w") as f:
        f.write(render())
