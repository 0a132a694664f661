#!/usr/bin/python3
"""Writes small pictures that claim far more than they hold, and one real
picture larger than the program keeps, into the folder given:

  png_text_claim.png   a 1 x 1 PNG whose text chunk claims 1.56 GB
  png_ztext_claim.png  the same with a compressed text chunk that inflates to 100 MB
  webp_huge_canvas.webp  an animated WebP of 80 bytes: one pixel on a 13000 x 13000 canvas
  webp_one_colour.webp   a lossless WebP of 38 bytes: 13000 x 13000 pixels of one colour
  png_100000.png       a 1-bit 100000 x 100000 PNG of about 1.2 MB
  png_20000.png        a real 20000 x 20000 RGB picture (gradients and stripes)

Usage: make_hostile_pictures.py FOLDER [--no-large]
"""
import os
import struct
import sys
import zlib


def chunk(name, data, length=None):
    body = name + data
    n = len(data) if length is None else length
    return struct.pack(">I", n) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, colour, rows, extra=b"", before_idat=b""):
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    return head + before_idat + chunk(b"IDAT", rows) + extra + chunk(b"IEND", b"")


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def streamed_png(path, width, height, depth, colour, row_of, level):
    """A PNG whose rows come from row_of(y), compressed as they come."""
    z = zlib.compressobj(level)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)))
        pending = []
        size = 0
        for y in range(height):
            out = z.compress(row_of(y))
            if out:
                pending.append(out)
                size += len(out)
            if size > (1 << 20):
                f.write(chunk(b"IDAT", b"".join(pending)))
                pending, size = [], 0
        pending.append(z.flush())
        f.write(chunk(b"IDAT", b"".join(pending)))
        f.write(chunk(b"IEND", b""))


def main():
    folder = sys.argv[1]
    large = "--no-large" not in sys.argv
    os.makedirs(folder, exist_ok=True)
    one_pixel = zlib.compress(b"\x00\x80\x40\x20")

    # The text chunk's length field says 1.56 GB; the file ends soon after.
    text = b"Comment\x00" + b"x" * 180
    claim = struct.pack(">I", 1560000000) + b"tEXt" + text
    write(folder, "png_text_claim.png", png(1, 1, 8, 2, one_pixel, before_idat=claim)[:292])

    # A compressed text chunk of a few hundred kilobytes that inflates to 100 MB.
    ztext = b"Comment\x00\x00" + zlib.compress(b" " * 100000000, 9)
    write(folder, "png_ztext_claim.png", png(1, 1, 8, 2, one_pixel, before_idat=chunk(b"zTXt", ztext)))

    # A lossless WebP of one colour: its Huffman codes take no bits a pixel,
    # so the header alone says how large it is.
    def vp8l(width, height):
        return b"\x2f" + struct.pack("<I", (width - 1) | (height - 1) << 14) + \
            bytes.fromhex("07509e2257a6ff8188e87f00")

    def riff(body):
        return b"RIFF" + struct.pack("<I", len(body)) + body

    def u24(v):
        return struct.pack("<I", v)[:3]

    frame = vp8l(1, 1)
    anmf = u24(0) + u24(0) + u24(0) + u24(0) + u24(100) + b"\x00" + \
        b"VP8L" + struct.pack("<I", len(frame)) + frame + b"\x00" * (len(frame) % 2)
    side = 13000
    body = b"WEBP" + b"VP8X" + struct.pack("<I", 10) + b"\x02\x00\x00\x00" + u24(side - 1) + \
        u24(side - 1) + b"ANIM" + struct.pack("<I", 6) + b"\x00" * 6 + \
        b"ANMF" + struct.pack("<I", len(anmf)) + anmf
    write(folder, "webp_huge_canvas.webp", riff(body))
    still = vp8l(side, side)
    write(folder, "webp_one_colour.webp",
          riff(b"WEBP" + b"VP8L" + struct.pack("<I", len(still)) + still + b"\x00" * (len(still) % 2)))

    if large:
        # 1-bit grey rows of zeros: deflate's best ratio, about 1000 to 1.
        zero_row = b"\x00" * (1 + 100000 // 8)
        streamed_png(os.path.join(folder, "png_100000.png"), 100000, 100000, 1, 0,
                     lambda y: zero_row, 9)
        # Smooth gradients with stripes that move from row to row.
        width = 20000
        base = bytes((x * 255 // width) for x in range(width))
        stripes = bytes(((x // 40) % 2) * 60 for x in range(width * 3 + 120))

        def row(y):
            g = y * 255 // width
            out = bytearray(width * 3)
            out[0::3] = base
            out[1::3] = bytes([g]) * width
            shift = (y // 10) % 120
            out[2::3] = stripes[shift:shift + width]
            return b"\x00" + bytes(out)

        streamed_png(os.path.join(folder, "png_20000.png"), width, width, 8, 2, row, 6)


if __name__ == "__main__":
    main()
