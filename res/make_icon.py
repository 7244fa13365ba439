#!/usr/bin/env python3
"""Draws the launcher's icon (a gold ring with a tail on a dark blue tile) and writes
res/launcher.ico with 32-bit images of 64, 48, 32 and 16 pixels. Run it again after changing
the drawing; the build uses the committed .ico."""
import math
import os
import struct

SIZES = (64, 48, 32, 16)
SUPERSAMPLE = 4

TILE = (0x1B, 0x10, 0x08)        # blue-black of the panels, as B, G, R
TILE_EDGE = (0x75, 0xB4, 0xD9)   # the panels' gold outline
GOLD_TOP = (0xA2, 0xDD, 0xFF)    # the Play button's gradient
GOLD_BOTTOM = (0x53, 0xA2, 0xDF)


def inside_rounded(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def sample(x, y, size):
    """Colour (b, g, r, a) of one point of the drawing in a size x size square."""
    u, v = x / size, y / size
    radius = 0.18 * size
    if not inside_rounded(x, y, size, radius):
        return (0, 0, 0, 0)
    edge = 0.045 * size
    if not inside_rounded(x - edge, y - edge, size - 2 * edge, radius - edge):
        return TILE_EDGE + (255,)
    dx, dy = u - 0.47, v - 0.46
    dist = math.hypot(dx, dy)
    ring = 0.21 <= dist <= 0.33
    # Tail of the letter: a slanted bar from the ring's lower right outwards.
    tx, ty = u - 0.62, v - 0.66
    along = (tx + ty) / math.sqrt(2)
    across = (tx - ty) / math.sqrt(2)
    tail = -0.02 <= along <= 0.2 and abs(across) <= 0.055
    if ring or tail:
        t = min(max((v - 0.1) / 0.8, 0.0), 1.0)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(GOLD_TOP, GOLD_BOTTOM))
        return colour + (255,)
    return TILE + (255,)


def render(size):
    """Bottom-up rows of straight-alpha BGRA pixels, averaged over a supersampling grid."""
    rows = []
    for row in range(size - 1, -1, -1):
        line = bytearray()
        for col in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    b, g, r, a = sample(col + (sx + 0.5) / SUPERSAMPLE, row + (sy + 0.5) / SUPERSAMPLE, size)
                    acc[0] += b * a
                    acc[1] += g * a
                    acc[2] += r * a
                    acc[3] += a
            n = SUPERSAMPLE * SUPERSAMPLE
            alpha = acc[3] / n
            if acc[3]:
                line += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)))
            else:
                line += bytes((0, 0, 0, 0))
        rows.append(bytes(line))
    return rows


def dib(size):
    pixels = b"".join(render(size))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # all zero: the alpha channel decides
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def main():
    images = [dib(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "launcher.ico")
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
