#!/usr/bin/env python3
"""Writes the inputs of bench/hostile/run.sh into WORKDIR: a 64 MiB image and a modified copy,
xdelta patches with LZMA sections made to expand, and archive bombs."""
import lzma
import os
import random
import struct
import sys
import zlib

work = sys.argv[1]
MIB = 1 << 20
TARGET = 64 * MIB


def put(name, data):
    with open(os.path.join(work, "h-" + name), "wb") as f:
        f.write(data)


# The image: few distinct values, so xdelta3 finds copies; every 4 KiB changed, and 4 MiB new.
rng = random.Random(1)
image = bytearray(b"\x80\x37\x12\x40") + bytearray(rng.randbytes(TARGET - 4))
image = bytes(image)
modified = bytearray(image)
for i in range(4096, TARGET, 4096):
    modified[i] ^= 0xFF
modified[8 * MIB:12 * MIB] = rng.randbytes(4 * MIB)
put("orig.z64", image)
put("mod.z64", bytes(modified))


def number(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def zeros_xz(n):
    c = lzma.LZMACompressor(format=lzma.FORMAT_XZ, check=lzma.CHECK_NONE, preset=0)
    block = bytes(MIB)
    out = []
    while n > 0:
        take = min(n, MIB)
        out.append(c.compress(block[:take]))
        n -= take
    out.append(c.flush())
    return b"".join(out)


def patch(target, sections, compressed):
    """One window of `target` bytes copying nothing; `sections` as stored."""
    enc = number(target) + bytes([compressed]) + b"".join(number(len(s)) for s in sections)
    enc += b"".join(sections)
    return b"\xd6\xc3\xc4\x00\x01\x02" + b"\x00" + number(len(enc)) + enc


GIB = 1 << 30
stream = zeros_xz(GIB)
# Declares 2 GiB of data for a 64 MiB window (the stream really makes 1 GiB).
put("declares-2g.xdelta", patch(TARGET, [number(2 * GIB - 1) + stream, b"", b""], 1))
# Declares 64 MiB, the stream holds 1 GiB.
put("holds-1g.xdelta", patch(TARGET, [number(TARGET) + stream, b"", b""], 1))
# Sections at the most a 64 MiB window may use: 64 MiB of data and 64 MiB of instructions.
put("window-maxima.xdelta", patch(TARGET, [number(n) + zeros_xz(n) for n in (TARGET, TARGET)] +
                                  [b""], 3))
# Addresses of five times the window, as many as 1-byte copies could use: more than twice it.
put("addresses-5x.xdelta", patch(TARGET, [b"", b"", number(5 * TARGET) + zeros_xz(5 * TARGET)], 4))


# Archives: the deflate stream of zeros is one flushed mebibyte repeated.
def deflated(head, zero_count):
    def piece(data):
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)
    zero_piece = piece(bytes(MIB))
    crc = zlib.crc32(head)
    zero_crc = zlib.crc32(bytes(MIB))
    parts = [piece(head)]
    for _ in range(zero_count // MIB):
        parts.append(zero_piece)
    # crc32 of head + zeros, computed piecewise
    for _ in range(zero_count // MIB):
        crc = zlib.crc32(bytes(MIB), crc)
    parts.append(b"\x03\x00")
    return b"".join(parts), crc & 0xFFFFFFFF, len(head) + zero_count


def zip_of(name, head, zero_count, declared=None):
    data, crc, size = deflated(head, zero_count)
    size = size if declared is None else declared
    name = name.encode()
    common = struct.pack("<HHHHHIIIHH", 20, 0, 8, 0, 0x21, crc, len(data), size, len(name), 0)
    local = b"PK\x03\x04" + common + name + data
    central = (b"PK\x01\x02" + struct.pack("<H", 0x031E) + common +
               struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, 0) + name)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


head = image[:4096]
put("bomb.zip", zip_of("game.z64", head, 3 * GIB - 4096))
put("liar.zip", zip_of("game.z64", head, 3 * GIB - 4096, declared=MIB))
data, crc, size = deflated(head, 3 * GIB - 4096)
put("bomb.v64.gz", b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + data +
    struct.pack("<II", crc, size & 0xFFFFFFFF))
