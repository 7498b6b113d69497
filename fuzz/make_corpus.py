#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: a few tiny files per target, whole and broken.

Run it again after changing it; the files it writes are kept in the tree.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def cartridge_header(title=b"CORVANE TEST", maker=b"N", cart_id=b"CZ", territory=b"E"):
    """64 header bytes in the cartridge's own order (first bytes 80 37 12 40)."""
    h = bytearray(64)
    h[0:4] = bytes([0x80, 0x37, 0x12, 0x40])
    h[16:24] = bytes.fromhex("0123456789abcdef")  # boot checksum pair
    h[32:52] = title.ljust(20, b" ")[:20]
    h[59:60] = maker
    h[60:62] = cart_id
    h[62:63] = territory
    return bytes(h)


def swap_pairs(data):
    out = bytearray(data)
    for i in range(0, len(out) - 1, 2):
        out[i], out[i + 1] = out[i + 1], out[i]
    return bytes(out)


def v64_image(body=b"", title=b"CORVANE TEST"):
    return swap_pairs(cartridge_header(title) + body)


def px_file(image):
    head = bytearray(image[:64])
    head[3] = 0x13
    return bytes(head) + struct.pack("<I", len(image)) + zlib.compress(image[64:], 6)


def bmp(width, height, bits, colours, top_down=False):
    row = ((width * bits + 31) // 32) * 4
    table = b"".join(bytes([i & 0xFF, (i * 3) & 0xFF, 255 - (i & 0xFF), 0]) for i in range(colours))
    pixels = bytes((x * 37 + 11) & 0xFF for x in range(row * height))
    offset = 14 + 40 + len(table)
    size = offset + len(pixels)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0,
                       len(pixels), 2835, 2835, colours if bits <= 8 else 0, 0)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + info + table + pixels


def main():
    body = bytes((i * 13) & 0xFF for i in range(192))

    # Identification.
    write("identify", "v64-header.v64", v64_image(body))
    write("identify", "z64-header.z64", cartridge_header(b"BIG ENDIAN") + body)
    write("identify", "px-header.px", px_file(v64_image(body)))
    write("identify", "ips-patch.ips", b"PATCH" + b"\x00\x00\x20\x00\x02AB" + b"EOF")
    bios = bytearray(4099)  # the target pads it to the length of a BIOS file
    bios[4096:4099] = bytes([0x48, 0x48, 0x8A])
    write("identify", "bios-marked.bin", bytes(bios))
    write("identify", "short-signature.v64", bytes([0x37, 0x80, 0x40, 0x12]) + b"CO")
    write("identify", "unknown.bin", b"not an image at all\n")

    # IPS patches (applied to a 256-byte image).
    data_record = b"\x00\x00\x10" + b"\x00\x04" + b"WXYZ"
    run_record = b"\x00\x00\x40" + b"\x00\x00" + b"\x00\x08" + b"\xAA"
    write("ips", "data-run-eof-length.ips", b"PATCH" + data_record + run_record + b"EOF" + b"\x00\x01\x00")
    write("ips", "data-run-eof.ips", b"PATCH" + data_record + run_record + b"EOF")
    write("ips", "past-the-end.ips", b"PATCH" + b"\x00\x01\x20\x00\x03abc" + b"EOF")
    write("ips", "shorter-length.ips", b"PATCH" + data_record + b"EOF" + b"\x00\x00\x20")
    write("ips", "cut-short-data.ips", b"PATCH" + b"\x00\x00\x10\x00\x08abc")
    write("ips", "cut-short-length.ips", b"PATCH" + data_record + b"EOF\x00\x01")
    write("ips", "no-eof.ips", b"PATCH" + data_record + run_record)

    # PX files.
    small = v64_image(b"hello, cartridge")
    write("px", "small.px", px_file(small))
    write("px", "several-blocks.px", px_file(v64_image(bytes((i // 7) & 0xFF for i in range(9000)))))
    whole = px_file(v64_image(body))
    write("px", "truncated-stream.px", whole[:len(whole) - 6])
    damaged = bytearray(whole)
    damaged[72] ^= 0x55
    write("px", "damaged-stream.px", bytes(damaged))
    write("px", "trailing-bytes.px", px_file(small) + b"junk after the stream")
    write("px", "header-only.px", px_file(small)[:68])

    # Settings files.
    write("settings", "Corvane.conf",
          b"[Initialization]\nOutPort=888\nDefaultDir=/home/user/roms\nCompressionLevel=6\n"
          b"CreateBackups=1\nOnTheFly=1\nNew_BIOS=1\nFinishedSound=NONE\nBIOSCODE=2\n")
    write("settings", "escapes.conf",
          b"\xEF\xBB\xBF; written by hand\r\n[General]\r\nOutPort = 0x378\r\n\r\n"
          b"[Initialization]\r\nDefaultDir=\"/media/My Roms, old\"\r\nFinishedSound=@String(done.wav)\r\n"
          b"CompressionLevel=011\r\nBIOSCODE=\\x34 ; four\r\nNew_BIOS=1,2\r\n"
          b"OnTheFly=\\\n1\r\n")
    write("settings", "odd-lines.conf",
          b"OutPort=956\n[Initialization]\n#comment\nFinishedSound=\"a\\\"b\\\\c\\td\"\n"
          b"OutPort=-1\nOutPort=632\n[Initialization\nCreateBackups\n=7\n")

    # Pictures.
    write("dib", "8bit-2x2.bmp", bmp(2, 2, 8, 256))
    write("dib", "24bit-3x2.bmp", bmp(3, 2, 24, 0))
    write("dib", "4bit-5x3-top-down.bmp", bmp(5, 3, 4, 16, top_down=True))
    write("dib", "1bit-9x2.bmp", bmp(9, 2, 1, 2))
    write("dib", "32bit-2x2.bmp", bmp(2, 2, 32, 0))
    write("dib", "8bit-rows-cut-short.bmp", bmp(4, 4, 8, 256)[:-3])
    write("dib", "file-header-only.bmp", bmp(2, 2, 8, 256)[:14])

    orders_and_sets()
    lzma_recipes()
    archives()
    saves()


def saves():
    """Seeds for save info and the .srm unpacker: each save type's file, RetroArch's combined
    file packed in RZIP (small, since it is mostly 0xFF), broken ones, and inputs whose first
    three bytes place the rest in a combined file (a formatted pak's ID block)."""
    pattern = bytes((i * 7 + 3) & 0xFF for i in range(2048))
    pak_id = bytes.fromhex("ffffffff051a5f130000000000000000ffffffffffffffffffff01ff662599cd")
    pak = bytearray(32768)
    pak[0x20:0x40] = pak_id

    def rzip(data, chunk=131072):
        out = b"#RZIPv\x01#" + struct.pack("<IQ", chunk, len(data))
        for at in range(0, len(data), chunk):
            z = zlib.compress(data[at:at + chunk], 6)
            out += struct.pack("<I", len(z)) + z
        return out

    write("save", "eeprom4k.eep", pattern[:512])
    write("save", "eeprom4k-padded.eep", pattern[:512] + b"\xff" * 1536)
    write("save", "eeprom16k.bin", pattern)
    write("save", "pak.mpk", bytes(pak))
    write("save", "sram.sra", (pattern * 16)[:32768])
    write("save", "odd-size.bin", pattern[:600])
    combined = bytearray(b"\xff" * 0x48800)
    combined[0:512] = pattern[:512]
    combined[0x800:0x800 + 32768] = pak
    write("save", "retroarch.srm", rzip(bytes(combined)))
    parallel = bytearray(b"\xff" * 0x48800)
    parallel[0:0x200] = pattern[:0x200]
    parallel[0x48200:0x48800] = pattern[0x200:0x800]
    parallel[0x200:0x200 + 32768] = pak
    write("save", "retroarch-parallel.srm", rzip(bytes(parallel), 4096))
    write("save", "rzip-cut.srm", rzip(bytes(combined))[:-9])
    write("save", "rzip-header-only.srm", rzip(bytes(combined))[:20])
    write("save", "place-pak-at-0x820.bin", bytes([0x00, 0x08, 0x20]) + pak_id)
    write("save", "place-pak-at-0x220.bin", bytes([0x00, 0x02, 0x20]) + pak_id)


def orders_and_sets():
    """Seeds for the hashing pass (images of each order, PX, archives) and for DAT files."""
    import gzip
    import io
    import zipfile

    def words_reversed(data):
        out = bytearray(data)
        for i in range(0, len(out) - 3, 4):
            out[i:i + 4] = out[i:i + 4][::-1]
        return bytes(out)

    z64 = cartridge_header() + b"rest of a tiny image!"
    write("scan", "z64.z64", z64)
    write("scan", "v64-odd.v64", swap_pairs(z64 + b"x"))
    write("scan", "n64-ragged.n64", words_reversed(z64 + b"xy"))
    v64 = swap_pairs(z64)
    px = bytearray(v64[:64])
    px[3] = 0x13
    px += struct.pack("<I", len(v64)) + zlib.compress(v64[64:])
    write("scan", "packed.px", bytes(px))
    write("scan", "packed-cut.px", bytes(px[:-5]))
    write("scan", "image.gz", gzip.compress(words_reversed(z64), mtime=0))
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as f:
        f.writestr(zipfile.ZipInfo("a.v64", (1980, 1, 1, 0, 0, 0)), v64, zipfile.ZIP_DEFLATED)
        f.writestr(zipfile.ZipInfo("b.txt", (1980, 1, 1, 0, 0, 0)), b"not an image")
    write("scan", "two.zip", archive.getvalue())
    write("scan", "zip-cut.zip", archive.getvalue()[:120])

    write("dat", "set.dat",
          b'<?xml version="1.0"?>\n<datafile><header><name>n</name></header>\n'
          b'<game name="A"><rom name="A.z64" size="12" crc="0badc0de" '
          b'md5="00112233445566778899aabbccddeeff" sha1="00112233445566778899aabbccddeeff00112233"/>'
          b'</game>\n<machine name="B"><rom name="B.v64" size="x" crc="12"/></machine>\n</datafile>\n')
    write("dat", "not-dat.xml", b'<?xml version="1.0"?><list><game/></list>')
    write("dat", "cut.dat", b'<datafile><game name="a"><rom name="b" crc="0000')


def lzma_recipes():
    """Recipes for VCDIFF patches with LZMA sections, which the delta target encodes itself:
    'L', the limit in KiB, then windows of target length (2 bytes LE), flags (bits 0-2: which
    sections are compressed; bits 3-4: which one declares a length off by the next byte, 3 for
    none), that offset, three section lengths and the sections' plain bytes."""
    def window(target, flags, off, data, inst, addr):
        return (struct.pack("<H", target) + bytes([flags, off & 0xFF, len(data), len(inst), len(addr)])
                + data + inst + addr)
    data = bytes(range(65, 81))  # 16 bytes, added by one ADD of explicit size 16
    add16 = bytes([0x01, 0x10])
    none = 3 << 3
    write("delta", "lzma-recipe.bin", b"L\xff" + window(16, 1 | none, 0, data, add16, b""))
    write("delta", "lzma-recipe-two.bin",
          b"L\xff" + window(16, 3 | none, 0, data, add16, b"") + window(16, 1 | none, 0, data, add16, b""))
    write("delta", "lzma-recipe-long.bin", b"L\xff" + window(16, 1 | (0 << 3), 5, data, add16, b""))
    write("delta", "lzma-recipe-short.bin", b"L\xff" + window(16, 1 | (0 << 3), -3, data, add16, b""))
    write("delta", "lzma-recipe-role.bin", b"L\xff" + window(2, 1 | none, 0, data, add16, b""))
    write("delta", "lzma-recipe-limit.bin", b"L\x00" + window(16, 1 | none, 0, data, add16, b""))


def archives():
    """Seeds for the archive target: a steering byte (see ArchiveFuzzer.cpp), then the archive."""
    import gzip
    import io
    import zipfile

    v64 = v64_image(b"tiny image body" * 8)
    stamp = (1980, 1, 1, 0, 0, 0)

    def zip_of(members, method=zipfile.ZIP_DEFLATED):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", method) as f:
            for name, data in members:
                f.writestr(zipfile.ZipInfo(name, stamp), data, method)
        return out.getvalue()

    two = zip_of([("a.v64", v64), ("b.txt", b"not an image")])
    write("archive", "two.zip", b"\x00" + two)
    write("archive", "two-cancelled.zip", b"\x05" + two)
    write("archive", "stored-head-only.zip", b"\x40" + zip_of([("a.v64", v64)], zipfile.ZIP_STORED))
    write("archive", "three-skipping.zip",
          b"\x80" + zip_of([("a.v64", v64), ("b.v64", v64), ("c.v64", v64)]))
    # Declares 100 bytes, holds 4096: the size fields of both headers say less.
    liar = bytearray(zip_of([("a.v64", v64_image(bytes(4032)))]))
    liar[22:26] = struct.pack("<I", 100)
    central = liar.rfind(b"PK\x01\x02")
    liar[central + 24:central + 28] = struct.pack("<I", 100)
    write("archive", "liar.zip", b"\x00" + bytes(liar))
    write("archive", "past-cap.zip", b"\x00" + zip_of([("zeros.v64", bytes(2 << 20))]))
    write("archive", "image.gz", b"\x00" + gzip.compress(v64, mtime=0))
    write("archive", "past-cap.gz", b"\x00" + gzip.compress(bytes(2 << 20), mtime=0))
    write("archive", "two.7z", b"\x00" + bytes.fromhex(
        "377abcaf271c000426ed7cc59100000000000000200000000000000051bfb86ae000c400275d00400dbe43e0"
        "06ec40c5123506711985f42f4608743a91dac374ade7556832a3d03192982a340000000000813307ae0fd0f1"
        "b1fc9f3f4741040f710d11d4a67806300a9f4a0ebcd965b8ce8b2df6707b033001a4d54c0f2c7f0241c95c13"
        "d0c6085d5c373286fa819a198c6e548771337f5b69626e210dc86b74a62d864feac54d29e7a7ef1ff7b6c800"
        "0017062f01096200070b01000123030101055d001000000c6e0a011be00c000000"))


if __name__ == "__main__":
    main()
