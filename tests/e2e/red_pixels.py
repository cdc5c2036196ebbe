#!/usr/bin/env python3
"""Counts the red pixels (the spell-check underline's) in a rectangle of an
xwd window dump. Usage: red_pixels.py dump.xwd x y width height"""
import struct
import sys


def main():
    path, x0, y0, w, h = sys.argv[1], *map(int, sys.argv[2:6])
    data = open(path, 'rb').read()
    (header_size, _version, _format, _depth, width, height, _xoff, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _class, red_mask, green_mask,
     blue_mask, _bits_rgb, _entries, ncolors) = struct.unpack('>20I', data[:80])
    if bits_per_pixel != 32:
        sys.exit(f'{bits_per_pixel} bits per pixel: only 32 are read')
    pixels = header_size + 12 * ncolors
    order = '<I' if byte_order == 0 else '>I'

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    red = 0
    for y in range(y0, min(y0 + h, height)):
        row = pixels + y * bytes_per_line
        for x in range(x0, min(x0 + w, width)):
            (value,) = struct.unpack_from(order, data, row + 4 * x)
            r, g, b = (channel(value, m) for m in (red_mask, green_mask, blue_mask))
            if r > 200 and r - g > 80 and r - b > 80:
                red += 1
    print(red)


main()
