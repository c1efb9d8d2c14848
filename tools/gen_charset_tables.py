#!/usr/bin/env python3
"""Writes maillib/src/maillib_utf8_tables.cpp: the UTF-8 forms of the single-byte
charsets that the mail library converts.

Source of the mappings: Python 3's standard library codecs (iso8859_2, ...,
cp1254), which follow the Unicode consortium's mapping tables of the ISO-8859
parts and of the Windows code pages.

Where a mapping assigns no character to a byte, the table repeats the character
of the nearest byte below it. Those filled positions are listed once, in FILLED
below; the script checks that each of them is really unassigned, that its
character is the one of the nearest assigned byte below, and that no other byte
of a table's range is unassigned.

It also writes, for each charset code that the converter maps byte by byte
(3 to 7 and 11 to 15), a table of 128 words for the bytes 0x80 to 0xFF: the
UTF-8 form of each byte of that code, built from the tables above by the
converter's rules (the code's table entry where it has one, else the Latin-1
form), as UTF8_ENTRY(b0, b1, b2, length). maillib_utf8.h spells that macro for
the target's byte order so that the word holds b0, b1, b2 and the length in
this order in memory: the converter loads an entry as one aligned word, stores
it whole and moves on by its length. Bytes below 0x80 stand for themselves and
need no entry. The tables cost 5 KiB of read-only data. For 64-bit targets
(not the device, where flash counts) it also writes utf8_wide_tables, the
same with an entry for every byte value (10 KiB), so that the converter
there needs no branch per byte.

Usage: tools/gen_charset_tables.py [output]   (default: the file in the tree)
"""

import os
import sys

# name, codec, bytes covered (an explicit list keeps the order of the table)
TABLES = [
    ("conv_latin2", "iso8859_2", list(range(0xA0, 0x100))),
    ("conv_latin3", "iso8859_3", list(range(0xA0, 0x100))),
    ("conv_latin4", "iso8859_4", list(range(0xA0, 0x100))),
    ("conv_latin5", "iso8859_9", list(range(0xC0, 0x100))),
    ("conv_latin9", "iso8859_15", list(range(0xA4, 0xBF))),
    ("conv_latin10", "iso8859_16", list(range(0xA0, 0x100))),
    ("conv_win1250", "cp1250", list(range(0x80, 0xBF))),
    ("conv_win1252", "cp1252", list(range(0x80, 0xA0))),
    ("conv_windows1254", "cp1254", [0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE]),
]

# The filled positions: byte -> the code point stored for it.
FILLED = {
    "conv_latin3": {0xA5: 0x00A4, 0xAE: 0x00AD, 0xBE: 0x00BD, 0xC3: 0x00C2,
                    0xD0: 0x00CF, 0xE3: 0x00E2, 0xF0: 0x00EF},
    "conv_win1250": {0x81: 0x20AC, 0x83: 0x201A, 0x88: 0x2021, 0x90: 0x0179, 0x98: 0x2014},
    "conv_win1252": {0x81: 0x20AC, 0x8D: 0x0152, 0x8F: 0x017D, 0x90: 0x017D, 0x9D: 0x0153},
}


def assigned(codec, byte):
    try:
        return ord(bytes([byte]).decode(codec))
    except UnicodeDecodeError:
        return None


def nearest_below(codec, byte):
    for b in range(byte - 1, -1, -1):
        cp = assigned(codec, b)
        if cp is not None:
            return cp
    raise SystemExit(f"{codec}: nothing assigned below 0x{byte:02X}")


def code_point(name, codec, byte):
    fill = FILLED.get(name, {})
    cp = assigned(codec, byte)
    if byte in fill:
        if cp is not None:
            raise SystemExit(f"{name}: 0x{byte:02X} is assigned (U+{cp:04X}), not a filled position")
        if fill[byte] != nearest_below(codec, byte):
            raise SystemExit(f"{name}: fill of 0x{byte:02X} is not the character of the byte below")
        return fill[byte]
    if cp is None:
        raise SystemExit(f"{name}: 0x{byte:02X} is unassigned and not listed in FILLED")
    return cp


def entry(cp):
    utf8 = chr(cp).encode("utf-8")
    if not 2 <= len(utf8) <= 3:
        raise SystemExit(f"U+{cp:04X} has no 2- or 3-byte UTF-8 form")
    cells = ", ".join(f"0x{b:02X}" for b in utf8.ljust(3, b"\0"))
    return "{" + cells + "}"


def table_source(name, codec, covered):
    if covered == list(range(covered[0], covered[-1] + 1)):
        span = f"bytes 0x{covered[0]:02X} to 0x{covered[-1]:02X}"
    else:
        span = "bytes " + ", ".join(f"0x{b:02X}" for b in covered)
    lines = [f"// {codec}, {span}"]
    lines.append(f"const uint8_t {name}[{len(covered)}][3] = {{")
    for b in covered:
        cp = code_point(name, codec, b)
        mark = "  (filled)" if b in FILLED.get(name, {}) else ""
        lines.append(f"    {entry(cp)}, // 0x{b:02X} U+{cp:04X}{mark}")
    lines.append("};")
    return "\n".join(lines)


def table_bytes(name, codec, covered):
    """byte -> UTF-8 bytes of one exported table."""
    return {b: chr(code_point(name, codec, b)).encode("utf-8") for b in covered}


# The converter's rules for bytes from 0x80: code -> list of (table, first,
# last); a byte outside every range gets its Latin-1 form. Code 13 takes
# 0xBF to 0xFF from ISO-8859-2, which agrees with windows-1250 there.
WIDE_CODES = [
    (3, []),
    (4, [("conv_latin2", 0xA0, 0xFF)]),
    (5, [("conv_latin3", 0xA0, 0xFF)]),
    (6, [("conv_latin4", 0xA0, 0xFF)]),
    (7, [("conv_latin5", 0xC0, 0xFF)]),
    (11, [("conv_latin9", 0xA4, 0xBE)]),
    (12, [("conv_latin10", 0xA0, 0xFF)]),
    (13, [("conv_win1250", 0x80, 0xBE), ("conv_latin2", 0xBF, 0xFF)]),
    (14, [("conv_win1252", 0x80, 0x9F)]),
    (15, [("conv_win1252", 0x80, 0x9F), ("conv_windows1254", 0xD0, 0xFE)]),
]


def high_entry(byte, ranges, tables):
    for name, first, last in ranges:
        if first <= byte <= last and byte in tables[name]:
            return tables[name][byte]
    return chr(byte).encode("utf-8")


def word_table(name, first_byte, tables):
    """One uint32_t table of UTF8_ENTRY words per code for the bytes from first_byte."""
    lines = [f"const uint32_t {name}[{len(WIDE_CODES)}][{0x100 - first_byte}] = {{"]
    for code, ranges in WIDE_CODES:
        lines.append(f"    {{ // code {code}")
        for first in range(first_byte, 0x100, 4):
            cells = []
            for b in range(first, first + 4):
                utf8 = bytes([b]) if b < 0x80 else high_entry(b, ranges, tables)
                if b >= 0x80 and not 2 <= len(utf8) <= 3:
                    raise SystemExit(f"code {code}: 0x{b:02X} has no 2- or 3-byte UTF-8 form")
                args = ", ".join(f"0x{x:02X}" for x in utf8.ljust(3, b"\0"))
                cells.append(f"UTF8_ENTRY({args}, {len(utf8)})")
            lines.append("        " + ", ".join(cells) + f", // 0x{first:02X}")
        lines.append("    },")
    lines.append("};")
    return lines


def high_source():
    tables = {t[0]: table_bytes(*t) for t in TABLES}
    rows = [-1] * 16
    for row, (code, _) in enumerate(WIDE_CODES):
        rows[code] = row
    lines = ["// Per charset code: the UTF-8 bytes of each byte value from 0x80 and their number."]
    lines += word_table("utf8_high_tables", 0x80, tables)
    lines += ["",
              "#if MAILLIB_WORD_BITS == 64",
              "// On 64-bit targets every byte value has an entry, the bytes below 0x80 their",
              "// own one-byte form, so that the converter writes each byte without a branch."]
    lines += word_table("utf8_wide_tables", 0x00, tables)
    lines += ["#endif",
              "// The row of utf8_high_tables for each charset code 0 to 15; -1 for none.",
              "const int8_t utf8_high_row[16] = {" + ", ".join(str(r) for r in rows) + "};"]
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "maillib", "src", "maillib_utf8_tables.cpp")
    out = sys.argv[1] if len(sys.argv) > 1 else default
    parts = [
        "// GENERATED by tools/gen_charset_tables.py from Python 3's standard codecs",
        "// (iso8859_2/3/4/9/15/16, cp1250, cp1252, cp1254); do not edit, run the script.",
        "// Each entry is the UTF-8 form of one byte's character: three bytes, or two",
        "// and a zero byte. Unassigned bytes repeat the character of the nearest byte",
        "// below them; the script lists those positions and marks them \"(filled)\".",
        "// utf8_high_tables, at the end, holds the bytes 0x80 to 0xFF of each charset",
        "// code as words of the target's byte order.",
        "#include \"maillib.h\"",
        "#include \"maillib_utf8.h\"",
        "",
    ]
    parts += [table_source(*t) + "\n" for t in TABLES]
    parts.append(high_source() + "\n")
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()
