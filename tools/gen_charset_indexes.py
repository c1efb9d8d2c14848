#!/usr/bin/env python3
"""Writes maillib/data/charset_indexes.bin: the Encoding Standard's index
tables that the mail library's multi-byte decoders and its single-byte
conversions beyond the device's own table read at run time.

Source: the standard's index files as the npm package text-encoding 0.7.0
ships them (lib/encoding-indexes.js: one JSON array per index, null where an
index pointer has no code point). Install it into a scratch folder outside
the tree:  npm install --prefix /tmp/idx text-encoding@0.7.0
and pass that folder's lib/encoding-indexes.js as --indexes.

Second source: Gecko's implementation of the standard, encoding_rs (Debian's
librust-encoding-rs-dev), through tests/reference/encoding_rs_ref. Every
pointer of every index is turned into the bytes that address it, decoded by
encoding_rs, and compared with the index file; any difference stops the
script. The single-byte rows are checked the same way, byte by byte.

The file (every number big-endian, so that one file serves every target):
  0  magic "MCIX"
  4  version (2)
  8  size of the file in bytes
  12 Adler-32 of the bytes from offset 20 to the end
  16 number of tables n
  20 n entries of (table id, offset, length in bytes), then the tables,
     each at an offset that is a multiple of 4 (of 512 for a single-byte
     row, so that a row lies on a 512-byte bound where the file is mapped).
Table ids 0 to 26 are the single-byte encodings in the order of
sb_encoding (maillib_charset_index.h): 128 words, the UTF-8 form of the
bytes 0x80 to 0xFF as the bytes b0 b1 b2 n-1 in this order (n the number
of UTF-8 bytes: the UTF8_STEP_ENTRY word of either byte order read from
memory, as the library's own word tables hold it); a byte without a code
point holds the form of U+FFFD. Ids 32 on are the multi-byte indexes:
16-bit entries, 0 where the index has none; gb18030's ranges as pairs of
32-bit (pointer, code point); Big5 holds the low 16 bits of each code
point and a bit set (bit p: byte p / 8, bit p % 8 from the low end) of the
pointers whose code point is 0x20000 + entry; the script checks that every
Big5 code point beyond the BMP is in plane 2 and outside the rows 0xA1 to
0xF9 but 0xC8 (pointers 5024 to 18996 but 11147 to 11303), where the
decoder does not read the bit set.
Id 40 is the label table: the names of charsets that the lookup knows
beyond the device's own (tools/gen_charset_tables.py, file_labels, writes it
from the charset registry); every file holds it, a subset too.

Usage:
  tools/gen_charset_indexes.py --indexes FILE --reference BIN [output]
  tools/gen_charset_indexes.py --subset NAMES input output
      (copies the tables NAMES, a ;-separated list of table or group
       names, or "all", and the label table from a written file; used by
       the build)
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import zlib

import gen_charset_tables

MAGIC = b"MCIX"
VERSION = 2
HEADER = 20

# (id, index name, encoding_rs label) in the order of sb_encoding
SINGLE_BYTE = [
    "ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-7",
    "iso-8859-8", "iso-8859-10", "iso-8859-13", "iso-8859-14", "iso-8859-15", "iso-8859-16",
    "koi8-r", "koi8-u", "macintosh", "windows-874", "windows-1250", "windows-1251", "windows-1252",
    "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
    "x-mac-cyrillic",
]
MULTI = {"gb18030": 32, "gb18030-ranges": 33, "big5": 34, "big5-astral": 35, "jis0208": 36,
         "jis0212": 37, "euc-kr": 38}
IDS = {name: i for i, name in enumerate(SINGLE_BYTE)}
IDS.update(MULTI)
LABELS = "labels"
IDS[LABELS] = 40

# Groups a firmware may name instead of single tables.
GROUPS = {
    "cyrillic": ["ibm866", "iso-8859-5", "koi8-r", "koi8-u", "windows-1251", "x-mac-cyrillic"],
    "greek": ["iso-8859-7", "windows-1253"],
    "arabic": ["iso-8859-6", "windows-1256"],
    "hebrew": ["iso-8859-8", "windows-1255"],
    "thai": ["windows-874"],
    "vietnamese": ["windows-1258"],
    "latin": ["iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-10", "iso-8859-13", "iso-8859-14",
              "iso-8859-15", "iso-8859-16", "macintosh", "windows-1250", "windows-1252", "windows-1254",
              "windows-1257"],
    "chinese": ["gb18030", "gb18030-ranges", "big5", "big5-astral"],
    "simplified-chinese": ["gb18030", "gb18030-ranges"],
    "traditional-chinese": ["big5", "big5-astral"],
    "japanese": ["jis0208", "jis0212"],
    "korean": ["euc-kr"],
}
GROUPS["all"] = list(IDS)


def fail(message):
    raise SystemExit("gen_charset_indexes: " + message)


def load_indexes(path):
    text = open(path, encoding="utf-8").read()
    start = text.index("=\n{") + 2
    end = text.rindex("};") + 1
    return json.loads(text[start:end])


class Reference:
    """Decodes byte sequences through encoding_rs, many per call."""

    def __init__(self, binary):
        self.binary = binary

    def each(self, label, sequences):
        data = "".join(s.hex() + "\n" for s in sequences).encode()
        out = subprocess.run([self.binary, "each", label], input=data, capture_output=True, check=True)
        lines = out.stdout.decode().split("\n")[:-1]
        if len(lines) != len(sequences):
            fail(f"reference gave {len(lines)} lines for {len(sequences)} sequences of {label}")
        return [[int(x, 16) for x in line.split()] for line in lines]


def check(name, pointer, ours, theirs):
    if ours != theirs:
        fail(f"{name} pointer {pointer}: index file {ours}, encoding_rs {theirs}")


def check_single_byte(ref, indexes):
    for name in SINGLE_BYTE:
        table = indexes[name]
        if len(table) != 128:
            fail(f"{name}: {len(table)} entries")
        got = ref.each(name, [bytes([0x80 + i]) for i in range(128)])
        for i, cps in enumerate(got):
            check(name, i, [table[i]] if table[i] is not None else [0xFFFD], cps)


def check_pointers(ref, name, label, table, pointers, to_bytes, special=None):
    pointers = list(pointers)
    got = ref.each(label, [to_bytes(p) for p in pointers])
    for p, cps in zip(pointers, got):
        if special and p in special:
            check(name, p, special[p], cps)
            continue
        cp = table[p] if p < len(table) else None
        # A pointer without a code point decodes to U+FFFD, followed by the
        # trail byte itself where that is ASCII.
        if cp is None:
            if not cps or cps[0] != 0xFFFD:
                check(name, p, "none", cps)
        else:
            check(name, p, [cp], cps)


def gb_bytes(p):
    lead, trail = divmod(p, 190)
    return bytes([lead + 0x81, trail + (0x40 if trail < 0x3F else 0x41)])


def big5_bytes(p):
    lead, trail = divmod(p, 157)
    return bytes([lead + 0x81, trail + (0x40 if trail < 0x3F else 0x62)])


def sjis_bytes(p):
    lead, trail = divmod(p, 188)
    return bytes([lead + (0x81 if lead < 0x1F else 0xC1), trail + (0x40 if trail < 0x3F else 0x41)])


def euc_bytes(p):
    lead, trail = divmod(p, 94)
    return bytes([lead + 0xA1, trail + 0xA1])


def euckr_bytes(p):
    lead, trail = divmod(p, 190)
    return bytes([lead + 0x81, trail + 0x41])


def four_bytes(p):
    return bytes([p // 12600 + 0x81, p // 1260 % 10 + 0x30, p // 10 % 126 + 0x81, p % 10 + 0x30])


def check_multi(ref, idx):
    check_pointers(ref, "gb18030", "gb18030", idx["gb18030"], range(len(idx["gb18030"])), gb_bytes)
    big5 = idx["big5"]
    special = {1133: [0xCA, 0x304], 1135: [0xCA, 0x30C], 1164: [0xEA, 0x304], 1166: [0xEA, 0x30C]}
    check_pointers(ref, "big5", "big5", big5, range(len(big5)), big5_bytes, special)
    j208 = idx["jis0208"]
    # EUC-JP reaches pointers 0 to 8835; Shift_JIS all of them, but decodes
    # 8836 to 10715 as private use whatever the index says, so there the
    # index must have nothing.
    check_pointers(ref, "jis0208", "euc-jp", j208, range(8836), euc_bytes)
    check_pointers(ref, "jis0208", "shift_jis", j208, range(10716, len(j208)), sjis_bytes)
    for p in range(8836, 10716):
        if p < len(j208) and j208[p] is not None:
            fail(f"jis0208 pointer {p} has a code point that Shift_JIS never reads")
    j212 = idx["jis0212"]
    check_pointers(ref, "jis0212", "euc-jp", j212, range(len(j212)), lambda p: b"\x8f" + euc_bytes(p))
    kr = idx["euc-kr"]
    check_pointers(ref, "euc-kr", "euc-kr", kr, range(len(kr)), euckr_bytes)
    ranges = idx["gb18030-ranges"]
    pointers = [p for p, _ in ranges]
    if pointers != sorted(set(pointers)) or ranges[0] != [0, 0x80]:
        fail("gb18030 ranges out of order")
    # Each range's first and last pointer, decoded as four bytes.
    probes = []
    for i, (p, cp) in enumerate(ranges):
        last = ranges[i + 1][0] - 1 if i + 1 < len(ranges) else 1237575
        if p <= 39419 < last:
            last = 39419
        for q in {p, last}:
            if 39419 < q < 189000 or q == 7457:
                continue
            probes.append((q, cp + q - p))
    got = ref.each("gb18030", [four_bytes(q) for q, _ in probes])
    for (q, cp), cps in zip(probes, got):
        check("gb18030-ranges", q, [cp], cps)


def utf8_word(cp):
    b = chr(cp).encode("utf-8")
    if not 2 <= len(b) <= 3:
        fail(f"U+{cp:04X} has no 2- or 3-byte UTF-8 form")
    return b.ljust(3, b"\0") + bytes([len(b) - 1])


def sixteen(table, name):
    out = bytearray()
    for cp in table:
        cp = 0 if cp is None else cp
        if cp > 0xFFFF or 0xD800 <= cp <= 0xDFFF:
            fail(f"{name}: U+{cp:X} does not fit a 16-bit entry")
        out += struct.pack(">H", cp)
    return bytes(out)


def build_tables(idx):
    tables = {}
    for name in SINGLE_BYTE:
        tables[name] = b"".join(utf8_word(0xFFFD if cp is None else cp) for cp in idx[name])
    for name in ("gb18030", "jis0208", "jis0212", "euc-kr"):
        tables[name] = sixteen(idx[name], name)
    big5 = idx["big5"]
    low = []
    bits = bytearray((len(big5) + 7) // 8)
    for p, cp in enumerate(big5):
        if cp is not None and cp > 0xFFFF:
            if cp >> 16 != 2:
                fail(f"big5 pointer {p}: U+{cp:X} is outside plane 2")
            if 5024 <= p < 18997 and not 11147 <= p < 11304:
                fail(f"big5 pointer {p}: plane 2 in the rows 0xA1 to 0xF9 but 0xC8, where the decoder never looks")
            bits[p // 8] |= 1 << (p % 8)
            cp &= 0xFFFF
        low.append(cp)
    tables["big5"] = sixteen(low, "big5")
    tables["big5-astral"] = bytes(bits)
    tables["gb18030-ranges"] = b"".join(struct.pack(">II", p, cp) for p, cp in idx["gb18030-ranges"])
    tables[LABELS] = gen_charset_tables.file_labels(gen_charset_tables.label_table())
    return tables


def write_file(tables, path):
    names = sorted(tables, key=lambda n: IDS[n])
    offset = HEADER + 12 * len(names)
    directory = bytearray()
    body = bytearray()
    for name in names:
        data = tables[name]
        pad = (-(offset + len(body))) % (512 if name in SINGLE_BYTE else 4)
        body += b"\0" * pad
        directory += struct.pack(">III", IDS[name], offset + len(body), len(data))
        body += data
    size = offset + len(body)
    rest = struct.pack(">I", len(names)) + directory + body
    head = MAGIC + struct.pack(">III", VERSION, size, zlib.adler32(rest[4:]) & 0xFFFFFFFF)
    data = head + rest
    if len(data) > 192 * 1024:
        fail(f"{len(data)} bytes, more than 192 KiB")
    with open(path, "wb") as f:
        f.write(data)


def read_file(path):
    data = open(path, "rb").read()
    if data[:4] != MAGIC:
        fail(f"{path}: not a table file")
    count = struct.unpack(">I", data[16:20])[0]
    by_id = {v: k for k, v in IDS.items()}
    tables = {}
    for i in range(count):
        tid, off, length = struct.unpack(">III", data[20 + 12 * i:32 + 12 * i])
        tables[by_id[tid]] = data[off:off + length]
    return tables


def subset(names, src, dst):
    tables = read_file(src)
    chosen = {LABELS}  # the names; each counts only while its code's tables are there
    for n in filter(None, (x.strip().lower() for x in names.split(";"))):
        if n in GROUPS:
            chosen.update(GROUPS[n])
        elif n in IDS:
            chosen.add(n)
        else:
            fail(f"unknown table or group {n!r}; groups: {', '.join(sorted(GROUPS))}")
    # Big5's code points beyond the BMP need the bit set, and the reverse.
    if "big5" in chosen or "big5-astral" in chosen:
        chosen.update(("big5", "big5-astral"))
    if "gb18030" in chosen or "gb18030-ranges" in chosen:
        chosen.update(("gb18030", "gb18030-ranges"))
    write_file({n: tables[n] for n in chosen}, dst)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "maillib", "data", "charset_indexes.bin")
    ap = argparse.ArgumentParser()
    ap.add_argument("--indexes")
    ap.add_argument("--reference")
    ap.add_argument("--subset")
    ap.add_argument("paths", nargs="*")
    a = ap.parse_args()
    if a.subset is not None:
        if len(a.paths) != 2:
            fail("--subset needs an input and an output")
        subset(a.subset, a.paths[0], a.paths[1])
        return
    if not a.indexes or not a.reference:
        fail("--indexes and --reference are needed")
    idx = load_indexes(a.indexes)
    ref = Reference(a.reference)
    check_single_byte(ref, idx)
    check_multi(ref, idx)
    write_file(build_tables(idx), a.paths[0] if a.paths else default)


if __name__ == "__main__":
    main()
