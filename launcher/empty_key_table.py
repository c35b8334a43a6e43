#!/usr/bin/env python3
"""Writes the installed form of a stub: a copy whose key table (the .orvkeys
section, layout in signature/dsa_check.h) keeps its header and holds zero
bytes where the four keys were. Such a stub trusts no key; `orvsfx stub` and
`orvsfx build` fill it, and the builder refuses it unfilled.

    empty_key_table.py STUB.exe OUT.exe
"""
import struct
import sys

MAGIC = b"ORVsfxPublicKeys"
HEADER = 32
KEYS = 4 * 404


def key_table_offset(image):
    if image[:2] != b"MZ":
        raise ValueError("not a Windows program")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional, = struct.unpack_from("<H", image, pe + 20)
    table = pe + 24 + optional
    found = [struct.unpack_from("<I", image, table + 40 * i + 20)[0]
             for i in range(sections) if image[table + 40 * i:table + 40 * i + 8] == b".orvkeys"]
    if len(found) != 1:
        raise ValueError("%d .orvkeys sections, not one" % len(found))
    at = found[0]
    if image[at:at + 16] != MAGIC or struct.unpack_from("<III", image, at + 16) != (1, 4, 404):
        raise ValueError("the .orvkeys section holds no key table of version 1")
    return at


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    image = bytearray(open(sys.argv[1], "rb").read())
    try:
        at = key_table_offset(image)
    except (ValueError, struct.error) as problem:
        sys.exit("%s: %s" % (sys.argv[1], problem))
    image[at + HEADER:at + HEADER + KEYS] = bytes(KEYS)
    with open(sys.argv[2], "wb") as out:
        out.write(image)


if __name__ == "__main__":
    main()
