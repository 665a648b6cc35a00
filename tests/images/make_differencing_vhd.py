#!/usr/bin/env python3
"""Writes a differencing VHD as Windows writes one, since no Debian tool makes one.

    make_differencing_vhd.py PARENT_VHD PARENT_RAW CHILD_RAW OUT_VHD

PARENT_VHD is a dynamic or fixed VHD of PARENT_RAW's bytes; OUT_VHD gets, of CHILD_RAW's bytes,
only the sectors where CHILD_RAW differs from PARENT_RAW: read over its parent, it is CHILD_RAW.
The layout is the VHD format's: a copy of the footer, the dynamic disk header (the parent's
unique id, time stamp and name, its paths in two parent locators), the block allocation table,
and blocks of 2 MiB, each led by a bitmap of the sectors it holds; the footer last.
"""
import os
import struct
import sys

SECTOR = 512
BLOCK = 2 * 1024 * 1024
SECTORS_PER_BLOCK = BLOCK // SECTOR
BITMAP = SECTORS_PER_BLOCK // 8  # one sector


def checksum(data: bytes) -> int:
    """The ones' complement of the sum of the bytes, the checksum field counted as zeros."""
    return ~sum(data) & 0xFFFFFFFF


def sealed(data: bytearray, at: int) -> bytes:
    data[at:at + 4] = b"\0\0\0\0"
    data[at:at + 4] = struct.pack(">I", checksum(data))
    return bytes(data)


def main() -> None:
    parent_vhd, parent_raw, child_raw, out = sys.argv[1:5]
    with open(parent_vhd, "rb") as f:
        f.seek(-SECTOR, os.SEEK_END)
        parent_footer = f.read(SECTOR)
    assert parent_footer[:8] == b"conectix", "the parent is no VHD"
    parent_stamp = struct.unpack(">I", parent_footer[24:28])[0]
    parent_id = parent_footer[68:84]
    size = struct.unpack(">Q", parent_footer[48:56])[0]
    geometry = parent_footer[56:60]
    with open(parent_raw, "rb") as f:
        old = f.read()
    with open(child_raw, "rb") as f:
        new = f.read()
    assert len(old) == len(new) == size, "the raw images and the parent differ in size"

    blocks = (size + BLOCK - 1) // BLOCK
    bat_at = 512 + 1024
    bat_bytes = (blocks * 4 + SECTOR - 1) // SECTOR * SECTOR
    name = os.path.basename(parent_vhd)
    relative = (".\\" + name).encode("utf-16-le")
    absolute = ("C:\\Disks\\" + name).encode("utf-16-le")
    locators_at = bat_at + bat_bytes
    data_at = locators_at + 2 * SECTOR  # each locator's path in a sector of its own

    bat = [0xFFFFFFFF] * blocks
    body = bytearray()
    for b in range(blocks):
        begin, end = b * BLOCK, min(size, (b + 1) * BLOCK)
        if old[begin:end] == new[begin:end]:
            continue  # the whole block read from the parent
        bitmap = bytearray(BITMAP)
        data = bytearray(BLOCK)
        for s in range((end - begin) // SECTOR):
            at = begin + s * SECTOR
            if old[at:at + SECTOR] != new[at:at + SECTOR]:
                bitmap[s // 8] |= 0x80 >> (s % 8)  # the first sector is the high bit
                data[s * SECTOR:(s + 1) * SECTOR] = new[at:at + SECTOR]
        bat[b] = (data_at + len(body)) // SECTOR
        body += bitmap + data

    footer = bytearray(SECTOR)
    footer[0:8] = b"conectix"
    struct.pack_into(">IIQI", footer, 8, 2, 0x00010000, 512, parent_stamp + 60)
    footer[28:32] = b"win "
    struct.pack_into(">I", footer, 32, 0x000A0000)
    footer[36:40] = b"Wi2k"
    struct.pack_into(">QQ", footer, 40, size, size)
    footer[56:60] = geometry
    struct.pack_into(">I", footer, 60, 4)  # differencing
    footer[68:84] = os.urandom(16)
    footer = sealed(footer, 64)

    header = bytearray(1024)
    header[0:8] = b"cxsparse"
    struct.pack_into(">QQIII", header, 8, 0xFFFFFFFFFFFFFFFF, bat_at, 0x00010000, blocks, BLOCK)
    header[40:56] = parent_id
    struct.pack_into(">I", header, 56, parent_stamp)
    header[64:64 + 2 * len(name)] = name.encode("utf-16-be")
    for i, (code, path) in enumerate(((b"W2ru", relative), (b"W2ku", absolute))):
        entry = 576 + 24 * i
        header[entry:entry + 4] = code
        struct.pack_into(">IIIQ", header, entry + 4, SECTOR, len(path), 0, locators_at + i * SECTOR)
    header = sealed(header, 36)

    with open(out, "wb") as f:
        f.write(footer)
        f.write(header)
        f.write(b"".join(struct.pack(">I", e) for e in bat).ljust(bat_bytes, b"\xff"))
        f.write(relative.ljust(SECTOR, b"\0"))
        f.write(absolute.ljust(SECTOR, b"\0"))
        f.write(body)
        f.write(footer)


if __name__ == "__main__":
    main()
