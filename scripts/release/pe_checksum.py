#!/usr/bin/env python3
"""Writes the PE checksum of a Windows program into its optional header, as
Microsoft's ImageHlp computes it and as Authenticode signing tools write it:
the file's 16-bit little-endian words summed with end-around carry, the
checksum field itself counted as zero, plus the file's length."""
import argparse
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


def write_checksum(path):
    """Writes the checksum of the file at path into its header."""
    with open(path, "r+b") as file:
        data = bytearray(file.read())
        offset = checksum_offset(data)
        struct.pack_into("<I", data, offset, pe_checksum(bytes(data), offset))
        file.seek(0)
        file.write(data)


def main():
    parser = argparse.ArgumentParser(prog="pe_checksum.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("file", help="the Windows program, changed in place")
    parser.add_argument("--print", action="store_true",
                        help="change nothing; print the checksum that the file carries and the one it should")
    args = parser.parse_args()
    try:
        with open(args.file, "rb") as file:
            data = file.read()
        offset = checksum_offset(data)
        if args.print:
            print(f"{struct.unpack_from('<I', data, offset)[0]:08x} {pe_checksum(data, offset):08x}")
        else:
            write_checksum(args.file)
    except (OSError, ValueError, struct.error) as error:
        parser.exit(1, f"pe_checksum.py: error: {args.file}: {error}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
