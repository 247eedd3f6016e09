#!/usr/bin/python3
"""Draws Morvik's images and writes them next to this script.

    /usr/bin/python3 res/make_images.py          rewrite the images
    /usr/bin/python3 res/make_images.py --check  exit 1 if a committed image differs from what is drawn here

Only the standard library is used, so the images can be remade on any machine with Python 3.
PNGs are compared by their decoded content, since zlib may pack the same pixels differently.
"""

import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# --- the owl ----------------------------------------------------------------------------------------------------

# Drawn by hand at 32x32, left half only: the right half is its mirror image, so the face stays symmetric.
OWL_COLOURS = {
    '.': None,              # transparent (the icon's mask)
    'K': (0, 0, 0),         # pupils and beak
    'D': (18, 38, 112),     # outline and wing feathers
    'B': (40, 96, 206),     # head, ear tufts and body
    'L': (112, 164, 238),   # light feather tips
    'W': (255, 255, 255),   # face
    'S': (200, 212, 232),   # shade round the face
    'O': (255, 146, 0),     # eyes
    'R': (206, 92, 0),      # eye rims
}

OWL_LEFT_HALF = [
    #0123456789012345
    "................",  # 0
    ".DD.............",  # 1
    ".DBD............",  # 2
    ".DLBD...........",  # 3
    ".DLBBD..........",  # 4
    "..DLBBD...DDDDDD",  # 5
    "..DBBBBDDDBBBBBB",  # 6
    "..DBBBBBBBBBBBBB",  # 7
    "..DBBBBBBBBBBBBB",  # 8
    "..DBBSSSSSSSBBBB",  # 9
    "..DBSWWWWWWWSSBB",  # 10
    ".DBSWWWRRRRWWWSB",  # 11
    ".DBSWWROOOORWWWS",  # 12
    ".DBWWROOKKOORWWW",  # 13
    ".DBWWROKKKKORWWW",  # 14
    ".DBWWROKKKKORWKK",  # 15
    ".DBWWROOKKOORWKK",  # 16
    ".DBSWWROOOORWWWK",  # 17
    ".DBSWWWRRRRWWWWK",  # 18
    ".DBBSWWWWWWWWWWW",  # 19
    ".DBBBSWWWWWWWWWW",  # 20
    ".DBBBBSSWWWWWWWW",  # 21
    ".DDBBBBBSSSWWWWW",  # 22
    ".DDBBBBBBBBSSSSS",  # 23
    ".DDBBBBBBLBBBLBB",  # 24
    "..DDBBBBLBLBLBLB",  # 25
    "..DDBBBBBBBLBBBL",  # 26
    "..DDDBBBLBLBLBLB",  # 27
    "...DDBBBBBBLBBBL",  # 28
    "....DDBBBBBBBBBB",  # 29
    ".....DDDBBBBBBBB",  # 30
    "........DDDDDDDD",  # 31
]


def owl_rows():
    rows = [half + half[::-1] for half in OWL_LEFT_HALF]
    assert len(rows) == 32 and all(len(r) == 32 for r in rows)
    # A catch-light in the upper left of each pupil, the same side on both eyes as light comes from one place.
    for x in (8, 22):
        rows[14] = rows[14][:x] + 'W' + rows[14][x + 1:]
    return rows


def owl_palette():
    """256 entries: index 0 is the transparent colour, then the owl's colours, then unused black."""
    keys = ['.'] + [k for k in OWL_COLOURS if k != '.']
    palette = [OWL_COLOURS[k] or (0, 0, 0) for k in keys]
    palette += [(0, 0, 0)] * (256 - len(palette))
    return keys, palette


def owl_indexed():
    keys, palette = owl_palette()
    index = {k: i for i, k in enumerate(keys)}
    return [[index[c] for c in row] for row in owl_rows()], palette


def owl_rgba():
    return [[(0, 0, 0, 0) if c == '.' else OWL_COLOURS[c] + (255,) for c in row] for row in owl_rows()]


def scaled(rgba, size):
    """Area average of the 32x32 owl: blown up by whole pixels first, then each output pixel averages an equal
    block, so a size that is a multiple of 32 stays pixel-sharp and smaller sizes are filtered, not sampled."""
    src = len(rgba)
    up = 1
    while (src * up) % size:
        up += 1
    block = src * up // size
    out = []
    for oy in range(size):
        row = []
        for ox in range(size):
            acc = [0, 0, 0, 0]
            for by in range(block):
                for bx in range(block):
                    r, g, b, a = rgba[(oy * block + by) // up][(ox * block + bx) // up]
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = block * block
            alpha = acc[3]
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple((acc[i] + alpha // 2) // alpha for i in range(3)) + ((alpha + n // 2) // n,))
        out.append(row)
    return out


HICOLOR_SIZES = (16, 22, 24, 48, 64, 128, 256)

# --- the two button bitmaps ---------------------------------------------------------------------------------------

# The Windows system palette: its 20 fixed colours at both ends, a colour cube and greys between.
SYSTEM_LOW = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
              (192, 192, 192), (192, 220, 192), (166, 202, 240)]
SYSTEM_HIGH = [(255, 251, 240), (160, 160, 164), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
               (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
VGA16 = SYSTEM_LOW[:8] + SYSTEM_HIGH[2:]


def palette256():
    fixed = SYSTEM_LOW + SYSTEM_HIGH
    middle = []
    for r in range(6):
        for g in range(6):
            for b in range(6):
                c = (r * 51, g * 51, b * 51)
                if c not in fixed:
                    middle.append(c)
    grey = 8
    while len(middle) < 256 - len(fixed):
        c = (grey, grey, grey)
        if c not in fixed and c not in middle:
            middle.append(c)
        grey += 8
    palette = SYSTEM_LOW + middle + SYSTEM_HIGH
    assert len(palette) == 256 and len(set(palette)) == 256
    return palette


BLACK = (0, 0, 0)
SILVER = (192, 192, 192)
NAVY = (0, 0, 128)
MAGENTA = (255, 0, 255)

# Rows from the top, columns from the left, both from 1: the cells that carry the drawing colour.
CHECK_MARK = {2: [(9, 10)], 3: [(8, 9)], 4: [(3, 3), (7, 8)], 5: [(2, 3), (6, 7)], 6: [(2, 3), (5, 6)],
              7: [(2, 5)], 8: [(2, 4)], 9: [(2, 3)]}
BACK_ARROW = {5: [(9, 12)], 6: [(3, 3), (7, 8), (13, 13)], 7: [(3, 4), (6, 6), (14, 14)], 8: [(3, 5), (14, 14)],
              9: [(3, 6), (14, 14)], 10: [(3, 7), (13, 13)], 11: [(13, 13)]}


def bitmap(size, cells, ink, paper):
    rows = []
    for y in range(1, size + 1):
        row = [paper] * size
        for first, last in cells.get(y, []):
            for x in range(first, last + 1):
                row[x - 1] = ink
        rows.append(row)
    return rows


# --- file formats -------------------------------------------------------------------------------------------------

def dib(rows, palette, bits, mask=None):
    """BITMAPINFOHEADER, palette and bottom-up pixel rows; with a mask, the icon form (double height, AND plane)."""
    height = len(rows)
    width = len(rows[0])
    index = {c: i for i, c in enumerate(palette)} if rows and not isinstance(rows[0][0], int) else None

    def packed(row):
        values = [v if index is None else index[v] for v in row]
        if bits == 8:
            data = bytes(values)
        elif bits == 4:
            values += [0] * (len(values) % 2)
            data = bytes((values[i] << 4) | values[i + 1] for i in range(0, len(values), 2))
        else:
            raise ValueError(bits)
        return data + b'\0' * (-len(data) % 4)

    pixels = b''.join(packed(row) for row in reversed(rows))
    and_plane = b''
    if mask is not None:
        for row in reversed(mask):
            bits_row = 0
            for x, transparent in enumerate(row):
                if transparent:
                    bits_row |= 1 << (width - 1 - x)
            data = bits_row.to_bytes((width + 7) // 8, 'big')
            and_plane += data + b'\0' * (-len(data) % 4)
    header = struct.pack('<IiiHHIIiiII', 40, width, height * (2 if mask is not None else 1), 1, bits, 0,
                         len(pixels) + len(and_plane), 0, 0, len(palette), 0)
    table = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in palette)
    return header + table + pixels + and_plane


def bmp(rows, palette, bits):
    body = dib(rows, palette, bits)
    offset = 14 + 40 + 4 * len(palette)
    return struct.pack('<2sIHHI', b'BM', 14 + len(body), 0, 0, offset) + body


def ico(indexed, palette, mask):
    image = dib(indexed, palette, 8, mask)
    size = len(indexed)
    return struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', size, size, 0, 0, 1, 8, len(image), 22) + image


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)


def png(width, height, colour_type, raw_rows, palette=None, transparent=None):
    out = b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, colour_type, 0, 0, 0))
    if palette is not None:
        out += png_chunk(b'PLTE', b''.join(bytes(c) for c in palette))
        if transparent:
            out += png_chunk(b'tRNS', bytes(0 if i in transparent else 255 for i in range(max(transparent) + 1)))
    out += png_chunk(b'IDAT', zlib.compress(b''.join(b'\0' + r for r in raw_rows), 9))
    return out + png_chunk(b'IEND', b'')


def png_content(data):
    """The chunks that decide the picture, with IDAT inflated."""
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, chunks, idat = 8, [], b''
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IDAT':
            idat += body
        else:
            chunks.append((kind, body))
        pos += 12 + length
    return chunks, zlib.decompress(idat)


# --- the outputs --------------------------------------------------------------------------------------------------

def outputs():
    indexed, palette = owl_indexed()
    mask = [[v == 0 for v in row] for row in indexed]
    files = {
        'mainicon.png': png(32, 32, 3, [bytes(r) for r in indexed], palette, {0}),
        'morvik.ico': ico(indexed, palette, mask),
        'checkmark.bmp': bmp(bitmap(10, CHECK_MARK, BLACK, SILVER), VGA16, 4),
        'backarrow.bmp': bmp(bitmap(16, BACK_ARROW, NAVY, MAGENTA), palette256(), 8),
    }
    rgba = owl_rgba()
    for size in HICOLOR_SIZES:
        rows = [bytes(v for px in row for v in px) for row in scaled(rgba, size)]
        files[f'icons/{size}/morvik.png'] = png(size, size, 6, rows)
    return files


def same(name, old, new):
    if name.endswith('.png'):
        return png_content(old) == png_content(new)
    return old == new


def main(argv):
    check = argv[1:] == ['--check']
    if argv[1:] and not check:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    stale = []
    for name, data in outputs().items():
        path = os.path.join(HERE, name)
        if check:
            try:
                with open(path, 'rb') as f:
                    if not same(name, f.read(), data):
                        stale.append(name)
            except FileNotFoundError:
                stale.append(name)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(data)
    for name in stale:
        print(f'res/{name} differs from what res/make_images.py draws', file=sys.stderr)
    return 1 if stale else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
