#!/usr/bin/env python3
"""Writes crafted .gau files that once made gauge-inspect stall or pass a
damaged file as sound, each built from a small sound module (SEED.gau):

  many_export_names.gau   65,536 export names, all pointing at one name of
                          512 characters
  mouse_near_lists.gau    a 32 MiB data section of group and close mouse
                          records, each start a list that is never ended
  shared_bitmap_data.gau  300 x 300 bitmap entries sharing one 1 MiB
                          resource
  cut_short.gau           the seed without its last 510 bytes
  control_name.gau        the seed cut short, its last section named with
                          a line feed and an escape byte

usage: make_crafted.py [--small] SEED.gau OUT_DIR

--small makes the same shapes at a size a fuzzer takes as seeds (at most
256 KiB each): 4,096 names, a 32 KiB mouse section, 30 x 30 entries
sharing 64 KiB.
"""
import os
import struct
import sys

SMALL = "--small" in sys.argv


class Pe:
    def __init__(self, data):
        self.b = bytearray(data)
        self.pe = struct.unpack_from("<I", self.b, 0x3C)[0]
        self.coff = self.pe + 4
        self.opt = self.coff + 20
        self.count = struct.unpack_from("<H", self.b, self.coff + 2)[0]
        opt_size = struct.unpack_from("<H", self.b, self.coff + 16)[0]
        self.table = self.opt + opt_size
        self.section_align = struct.unpack_from("<I", self.b, self.opt + 32)[0]
        self.file_align = struct.unpack_from("<I", self.b, self.opt + 36)[0]

    def sections(self):
        for i in range(self.count):
            at = self.table + 40 * i
            name = bytes(self.b[at:at + 8])
            vsize, va, rsize, roff = struct.unpack_from("<IIII", self.b, at + 8)
            yield at, name, va, vsize, roff, rsize

    def directory(self, index, rva, size):
        struct.pack_into("<II", self.b, self.opt + 96 + 8 * index, rva, size)

    def export_rva(self, name):
        rva = struct.unpack_from("<I", self.b, self.opt + 96)[0]
        base_rva = self.rva_to_offset(rva)
        count, names, ordinals = (struct.unpack_from("<I", self.b, base_rva + 24)[0],
                                  struct.unpack_from("<I", self.b, base_rva + 32)[0],
                                  struct.unpack_from("<I", self.b, base_rva + 36)[0])
        functions = struct.unpack_from("<I", self.b, base_rva + 28)[0]
        for i in range(count):
            name_rva = struct.unpack_from("<I", self.b, self.rva_to_offset(names) + 4 * i)[0]
            at = self.rva_to_offset(name_rva)
            if bytes(self.b[at:at + len(name) + 1]) == name + b"\0":
                index = struct.unpack_from("<H", self.b, self.rva_to_offset(ordinals) + 2 * i)[0]
                return struct.unpack_from("<I", self.b, self.rva_to_offset(functions) + 4 * index)[0]
        raise SystemExit("no export " + name.decode())

    def rva_to_offset(self, rva):
        for _, _, va, vsize, roff, rsize in self.sections():
            if va <= rva < va + max(vsize, rsize):
                return roff + rva - va
        raise SystemExit("RVA %#x in no section" % rva)

    def add_section(self, name, data, flags):
        """Appends a section; returns its RVA."""
        at = self.table + 40 * self.count
        first_raw = min(s[4] for s in self.sections())
        if at + 40 > first_raw:
            raise SystemExit("no room for another section header")
        end_va = max(va + max(vsize, rsize) for _, _, va, vsize, _, rsize in self.sections())
        va = -(-end_va // self.section_align) * self.section_align
        raw = -(-len(self.b) // self.file_align) * self.file_align
        self.b.extend(b"\0" * (raw - len(self.b)))
        size = -(-len(data) // self.file_align) * self.file_align
        self.b.extend(data + b"\0" * (size - len(data)))
        struct.pack_into("<8sIIII12xI", self.b, at, name, len(data), va, size, raw, flags)
        self.count += 1
        struct.pack_into("<H", self.b, self.coff + 2, self.count)
        image = -(-(va + len(data)) // self.section_align) * self.section_align
        struct.pack_into("<I", self.b, self.opt + 56, image)
        return va


DATA = 0x40000040  # initialised data, readable


def many_export_names(seed):
    pe = Pe(seed)
    linkage, imports = pe.export_rva(b"Linkage"), pe.export_rva(b"ImportTable")
    n = 4096 if SMALL else 65536
    # Laid out at the start of the new section (its RVA is known only after
    # adding it, so offsets are relative and fixed up by the section's RVA).
    directory, functions = 0, 40
    names = functions + 4 * n
    ordinals = names + 4 * n
    strings = ordinals + 2 * n
    long_name = strings + 32
    size = long_name + 513
    blob = bytearray(size)
    va = pe.add_section(b".edata2", bytes(size), DATA)
    struct.pack_into("<IIHHIIIIIII", blob, directory, 0, 0, 0, 0, 0, 1, n, n,
                     va + functions, va + names, va + ordinals)
    blob[strings:strings + 8] = b"Linkage\0"
    blob[strings + 8:strings + 20] = b"ImportTable\0"
    blob[long_name:long_name + 512] = b"A" * 512
    for i in range(n):
        struct.pack_into("<I", blob, functions + 4 * i, imports if i == 1 else linkage)
        name = va + strings if i == 0 else va + strings + 8 if i == 1 else va + long_name
        struct.pack_into("<I", blob, names + 4 * i, name)
        struct.pack_into("<H", blob, ordinals + 2 * i, i)
    offset = pe.rva_to_offset(va)
    pe.b[offset:offset + size] = blob
    pe.directory(0, va, size)
    return pe.b


def mouse_near_lists(seed):
    pe = Pe(seed)
    group = struct.pack("<iiiiii5I", 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0)
    close = struct.pack("<i10I", 3, *[0] * 10)
    pair = group + close
    size = (32 << 10) if SMALL else (32 << 20)
    pe.add_section(b".mouse", pair * (size // len(pair)), DATA)
    return pe.b


def shared_bitmap_data(seed):
    pe = Pe(seed)
    ids, langs = (30, 30) if SMALL else (300, 300)
    header = 16
    top = 0                                   # type directory: one entry
    names = top + header + 8                  # name directory: ids entries
    lang_dirs = names + header + 8 * ids      # one language directory per id
    lang_size = header + 8 * langs
    data_entry = lang_dirs + ids * lang_size
    bitmap = data_entry + 16
    bitmap_size = (64 << 10) if SMALL else (1 << 20)
    size = bitmap + bitmap_size
    blob = bytearray(size)
    va = pe.add_section(b".rsrc2", bytes(size), DATA)
    struct.pack_into("<12xHH", blob, top, 0, 1)
    struct.pack_into("<II", blob, top + header, 2, 0x80000000 | names)
    struct.pack_into("<12xHH", blob, names, 0, ids)
    for i in range(ids):
        d = lang_dirs + i * lang_size
        struct.pack_into("<II", blob, names + header + 8 * i, 1 + i, 0x80000000 | d)
        struct.pack_into("<12xHH", blob, d, 0, langs)
        for k in range(langs):
            struct.pack_into("<II", blob, d + header + 8 * k, k, data_entry)
    struct.pack_into("<IIII", blob, data_entry, va + bitmap, bitmap_size, 0, 0)
    struct.pack_into("<IiiHHII", blob, bitmap, 40, 1024, 1000, 1, 8, 0, 0)
    offset = pe.rva_to_offset(va)
    pe.b[offset:offset + size] = blob
    pe.directory(2, va, size)
    return pe.b


def control_name(seed):
    pe = Pe(seed)
    at = max(pe.sections(), key=lambda s: s[4])[0]  # the section the cut hits
    pe.b[at:at + 8] = b".re\nl\x1bc\0"
    return pe.b[:-510]


def main():
    args = [a for a in sys.argv[1:] if a != "--small"]
    if len(args) != 2:
        raise SystemExit(__doc__)
    seed = open(args[0], "rb").read()
    out = args[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "many_export_names.gau": many_export_names(seed),
        "mouse_near_lists.gau": mouse_near_lists(seed),
        "shared_bitmap_data.gau": shared_bitmap_data(seed),
        "cut_short.gau": seed[:-510],
        "control_name.gau": control_name(seed),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
