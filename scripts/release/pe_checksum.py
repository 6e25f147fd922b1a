#!/usr/bin/env python3
"""Writes the PE checksum of a Windows program into its optional header, as
Microsoft's ImageHlp computes it and as Authenticode signing tools write it:
the file's 16-bit little-endian words summed with end-around carry, the
checksum field itself counted as zero, plus the file's length.

    pe_checksum.py FILE [--print]
"""
import struct
import sys


def checksum_offset(data):
    if data[:2] != b"MZ":
        raise ValueError("not an MZ file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    return pe + 4 + 20 + 64  # signature, COFF header, then CheckSum in the optional header


def pe_checksum(data, offset):
    padded = data + b"\0" * (len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    for (word,) in struct.iter_unpack("<H", data[offset:offset + 4]):
        total -= word
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main():
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    offset = checksum_offset(data)
    value = pe_checksum(bytes(data), offset)
    if "--print" in sys.argv[2:]:
        print(f"{struct.unpack_from('<I', data, offset)[0]:08x} {value:08x}")
        return 0
    struct.pack_into("<I", data, offset, value)
    with open(path, "r+b") as file:
        file.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
