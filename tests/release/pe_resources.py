"""Reads the resources of a PE file (a Windows program), as Windows' resource
loader finds them: the .rsrc directory tree of type, name and language."""
import struct


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ file")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def _entries(self, directory):
        base = self.offset(self.resource_rva)
        named, numbered = struct.unpack_from("<12xHH", self.data, base + directory)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
            if name & 0x80000000:
                at = base + (name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                name = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            yield name, target

    def resources(self):
        """(type, name, language) -> bytes for every resource."""
        found = {}
        for kind, names in self._entries(0):
            for name, languages in self._entries(names & 0x7FFFFFFF):
                for language, leaf in self._entries(languages & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, self.offset(self.resource_rva) + leaf)
                    at = self.offset(rva)
                    found[(kind, name, language)] = self.data[at:at + size]
        return found


RT_VERSION = 16
RT_MANIFEST = 24


def _version_block(data, at):
    """One VS_VERSIONINFO-style block: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    if kind == 1:  # text, value_length counts characters
        value = data[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        value_end = value_at + 2 * value_length
    else:
        value = data[value_at:value_at + value_length]
        value_end = value_at + value_length
    children = []
    child = (value_end + 3) & ~3
    while child < end:
        block = _version_block(data, child)
        children.append(block)
        child = (block[3] + 3) & ~3
    return key, value, children, end


def version_info(data):
    """A version resource as {"fixed": (file, product) version tuples,
    "strings": {block name: {key: text}}, "translations": [(language, code page)]}."""
    key, fixed, children, _ = _version_block(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"not a version resource: {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    if signature != 0xFEEF04BD:
        raise ValueError("bad VS_FIXEDFILEINFO signature")

    def split(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    result = {"fixed": (split(file_ms, file_ls), split(product_ms, product_ls)), "strings": {}, "translations": []}
    for child_key, _, blocks, _ in children:
        if child_key == "StringFileInfo":
            for table, _, strings, _ in blocks:
                result["strings"][table] = {name: value for name, value, _, _ in strings}
        elif child_key == "VarFileInfo":
            for _, value, _, _ in blocks:
                result["translations"] += list(struct.iter_unpack("<HH", value))
    return result
