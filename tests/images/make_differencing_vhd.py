#!/usr/bin/env python3
"""Writes a differencing VHD or VHDX as Windows writes one, since no Debian tool makes one.

    make_differencing_vhd.py [--clusters SECTORS,FIRST] PARENT PARENT_RAW CHILD_RAW OUT

PARENT is a VHD or VHDX (its first bytes tell) of PARENT_RAW's bytes; OUT, of the same format, gets
only the sectors where CHILD_RAW differs from PARENT_RAW: read over its parent, it is CHILD_RAW.
With --clusters it holds whole clusters of SECTORS sectors, the first at sector FIRST, wherever one
of their sectors differs, as a guest writes them: clusters of a partition that starts at sector 63
(--clusters 8,63) end inside the bytes of a VHD's sector bitmap, which Debian 12's libvhdi misreads.
A VHD is laid out as its format has it: a copy of the footer, the dynamic disk header (the parent's
unique id, time stamp and name, its paths in two parent locators), the block allocation table, and
blocks of 2 MiB, each led by a bitmap of the sectors it holds; the footer last. A VHDX: the file
type identifier, two headers and two region tables (CRC-32C sealed), an empty log, the metadata
(file parameters with "has parent", sizes, disk id, and the parent locator: the parent's data write
GUID and its paths), the BAT, a sector bitmap block, and the payload blocks not wholly left to the
parent.
"""
import os
import struct
import sys
import uuid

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


CLUSTER = (1, 0)  # sectors the child holds together, the first cluster's sector


def changed(old: bytes, new: bytes, begin: int, end: int):
    """The sectors of [begin, end) the child holds, by their index from begin: those of every
    cluster (CLUSTER) where new differs from old."""
    sectors, first = CLUSTER
    held = []
    at = begin - (begin // SECTOR - first) % sectors * SECTOR  # the first cluster that reaches in
    while at < end:
        cluster = range(max(at, 0), min(at + sectors * SECTOR, len(new)))
        if old[cluster.start:cluster.stop] != new[cluster.start:cluster.stop]:
            held += [s for s in range((max(at, begin) - begin) // SECTOR, (min(cluster.stop, end) - begin) // SECTOR)]
        at += sectors * SECTOR
    return held


def write_vhd(parent_vhd: str, parent_raw: str, child_raw: str, out: str) -> None:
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
        sectors = changed(old, new, begin, end)
        if not sectors:
            continue  # the whole block read from the parent
        bitmap = bytearray(BITMAP)
        data = bytearray(BLOCK)
        for s in sectors:
            at = begin + s * SECTOR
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


def crc32c(data: bytes) -> int:
    if not CRC32C_TABLE:
        for i in range(256):
            c = i
            for _ in range(8):
                c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
            CRC32C_TABLE.append(c)
    crc = 0xFFFFFFFF
    for b in data:
        crc = CRC32C_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


CRC32C_TABLE = []
MIB = 1024 * 1024
BAT_REGION = uuid.UUID("2DC27766-F623-4200-9D64-115E9BFD4A08")
METADATA_REGION = uuid.UUID("8B7CA206-4790-4B9A-B8FE-575F050F886E")
FILE_PARAMETERS = uuid.UUID("CAA16737-FA36-4D43-B3B6-33F0AA44E76B")
DISK_SIZE = uuid.UUID("2FA54224-CD1B-4876-B211-5DBED83BF4B8")
DISK_ID = uuid.UUID("BECA12AB-B2E6-4523-93EF-C309E000C746")
LOGICAL_SECTOR = uuid.UUID("8141BF1D-A96F-4709-BA47-F233A8FAAB5F")
PHYSICAL_SECTOR = uuid.UUID("CDA348C7-445D-4471-9CC9-E9885251C556")
PARENT_LOCATOR = uuid.UUID("A8D35F2D-B30B-454D-ABF7-D3D84834AB0C")
VHDX_LOCATOR_TYPE = uuid.UUID("B04AEFB7-D19E-4A81-B789-25B8E9445913")


def crc_sealed(data: bytearray) -> bytes:
    data[4:8] = b"\0\0\0\0"
    data[4:8] = struct.pack("<I", crc32c(bytes(data)))
    return bytes(data)


def write_vhdx(parent_vhdx: str, parent_raw: str, child_raw: str, out: str) -> None:
    with open(parent_vhdx, "rb") as f:
        head = f.read(MIB)
    assert head[:8] == b"vhdxfile", "the parent is no VHDX"
    headers = [head[at:at + 4096] for at in (64 * 1024, 128 * 1024)]
    current = max((h for h in headers if h[:4] == b"head"), key=lambda h: struct.unpack("<Q", h[8:16])[0])
    parent_data_guid = uuid.UUID(bytes_le=current[32:48])
    with open(parent_raw, "rb") as f:
        old = f.read()
    with open(child_raw, "rb") as f:
        new = f.read()
    size = len(new)
    assert len(old) == size, "the raw images differ in size"

    chunk_ratio = (1 << 23) * SECTOR // BLOCK  # payload blocks a sector bitmap block covers
    blocks = (size + BLOCK - 1) // BLOCK
    chunks = (blocks + chunk_ratio - 1) // chunk_ratio
    log_at, metadata_at, bat_at, bitmaps_at = MIB, 2 * MIB, 3 * MIB, 4 * MIB
    payload_at = bitmaps_at + chunks * MIB
    bat = [0] * (chunks * (chunk_ratio + 1))  # a differencing disk's BAT: each chunk's bitmap entry after it
    bitmaps = [bytearray(MIB) for _ in range(chunks)]
    payload = bytearray()
    for b in range(blocks):
        begin, end = b * BLOCK, min(size, (b + 1) * BLOCK)
        sectors = changed(old, new, begin, end)
        if not sectors:
            continue  # PAYLOAD_BLOCK_NOT_PRESENT: read from the parent
        chunk, first = divmod(b, chunk_ratio)
        data = bytearray(BLOCK)
        for s in sectors:
            bit = first * SECTORS_PER_BLOCK + s
            bitmaps[chunk][bit // 8] |= 1 << (bit % 8)  # the first sector is the low bit
            data[s * SECTOR:(s + 1) * SECTOR] = new[begin + s * SECTOR:begin + (s + 1) * SECTOR]
        state = 6 if len(sectors) == (end - begin) // SECTOR else 7  # FULLY or PARTIALLY_PRESENT
        bat[chunk * (chunk_ratio + 1) + first] = state | ((payload_at + len(payload)) // MIB) << 20
        payload += data
    for chunk in range(chunks):
        bat[chunk * (chunk_ratio + 1) + chunk_ratio] = 6 | ((bitmaps_at + chunk * MIB) // MIB) << 20  # SB_BLOCK_PRESENT

    identifier = bytearray(64 * 1024)
    identifier[0:8] = b"vhdxfile"
    identifier[8:8 + 2 * len("Windows")] = "Windows".encode("utf-16-le")
    file_write, data_write = uuid.uuid4(), uuid.uuid4()
    header_bytes = []
    for sequence in (1, 2):
        h = bytearray(4096)
        h[0:4] = b"head"
        struct.pack_into("<Q", h, 8, sequence)
        h[16:32], h[32:48] = file_write.bytes_le, data_write.bytes_le
        struct.pack_into("<HHIQ", h, 64, 0, 1, MIB, log_at)
        header_bytes.append(crc_sealed(h))
    regions = bytearray(64 * 1024)
    regions[0:4] = b"regi"
    struct.pack_into("<I", regions, 8, 2)
    for i, (guid, at) in enumerate(((BAT_REGION, bat_at), (METADATA_REGION, metadata_at))):
        regions[16 + 32 * i:32 + 32 * i] = guid.bytes_le
        struct.pack_into("<QII", regions, 32 + 32 * i, at, MIB, 1)
    regions = crc_sealed(regions)

    name = os.path.basename(parent_vhdx)
    pairs = [("parent_linkage", "{%s}" % parent_data_guid), ("relative_path", ".\\" + name),
             ("absolute_win32_path", "\\\\?\\C:\\Disks\\" + name)]
    locator = bytearray(20 + 12 * len(pairs))
    locator[0:16] = VHDX_LOCATOR_TYPE.bytes_le
    struct.pack_into("<H", locator, 18, len(pairs))
    strings = bytearray()
    for i, (key, value) in enumerate(pairs):
        k, v = key.encode("utf-16-le"), value.encode("utf-16-le")
        key_at = len(locator) + len(strings)
        strings += k + v
        struct.pack_into("<IIHH", locator, 20 + 12 * i, key_at, key_at + len(k), len(k), len(v))
    locator += strings
    items = [
        (FILE_PARAMETERS, struct.pack("<II", BLOCK, 2), 4),  # has a parent; required
        (DISK_SIZE, struct.pack("<Q", size), 6),  # of the virtual disk; required
        (DISK_ID, uuid.uuid4().bytes_le, 6),
        (LOGICAL_SECTOR, struct.pack("<I", SECTOR), 6),
        (PHYSICAL_SECTOR, struct.pack("<I", 4096), 6),
        (PARENT_LOCATOR, bytes(locator), 4),
    ]
    metadata = bytearray(MIB)
    metadata[0:8] = b"metadata"
    struct.pack_into("<H", metadata, 10, len(items))
    at = 64 * 1024
    for i, (guid, value, flags) in enumerate(items):
        metadata[32 + 32 * i:48 + 32 * i] = guid.bytes_le
        struct.pack_into("<III", metadata, 48 + 32 * i, at, len(value), flags)
        metadata[at:at + len(value)] = value
        at += (len(value) + 7) // 8 * 8

    with open(out, "wb") as f:
        f.write(identifier)
        for h in header_bytes:
            f.write(h.ljust(64 * 1024, b"\0"))
        f.write(regions)
        f.write(regions)
        f.write(bytes(MIB - 320 * 1024))
        f.write(bytes(MIB))  # the log: empty, its GUID zero
        f.write(metadata)
        f.write(b"".join(struct.pack("<Q", e) for e in bat).ljust(MIB, b"\0"))
        for bitmap in bitmaps:
            f.write(bitmap)
        f.write(payload)


def main() -> None:
    global CLUSTER
    args = sys.argv[1:]
    if args[0] == "--clusters":
        CLUSTER = tuple(int(n) for n in args[1].split(","))
        args = args[2:]
    parent, parent_raw, child_raw, out = args
    with open(parent, "rb") as f:
        vhdx = f.read(8) == b"vhdxfile"
    (write_vhdx if vhdx else write_vhd)(parent, parent_raw, child_raw, out)


if __name__ == "__main__":
    main()
