"""Draws the updater's icon: a blue arrow rising over a grey disk, the
program's "update" mark. Writes an .ico with 32x32 and 16x16 images of 16
colours (4 bits per pixel), standard VGA palette."""
import struct
import sys

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, GREY, DARK, BLUE, WHITE, TEAL = 0, 4, 7, 8, 12, 15, 6


def draw(size):
    """Returns rows (top first) of palette indices, and a transparency mask."""
    px = [[None] * size for _ in range(size)]
    c = (size - 1) / 2.0
    r = size / 2.0 - 0.5
    for y in range(size):
        for x in range(size):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            if d <= r:
                px[y][x] = DARK if d > r - max(1, size // 16) else GREY
    # An arrow pointing up: a triangle head over a shaft.
    head_top, head_bottom = size * 0.16, size * 0.52
    for y in range(size):
        for x in range(size):
            fy = (y - head_top) / (head_bottom - head_top)
            if 0 <= fy <= 1 and abs(x - c) <= fy * size * 0.30:
                px[y][x] = BLUE
            if head_bottom <= y <= size * 0.84 and abs(x - c) <= size * 0.10:
                px[y][x] = BLUE
    # A white base line: the installed version being lifted.
    for x in range(int(size * 0.22), int(size * 0.80)):
        y = int(size * 0.88)
        if px[y][x] is not None:
            px[y][x] = WHITE
    return px


def image(size):
    px = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor_rows, and_rows = [], []
    for row in reversed(px):  # bottom-up
        nibbles = [(v if v is not None else 0) for v in row]
        data = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        xor_rows.append(data + b"\0" * ((4 - len(data) % 4) % 4))
        bits = 0
        mask = bytearray()
        for i, v in enumerate(row):
            bits = (bits << 1) | (1 if v is None else 0)
            if i % 8 == 7:
                mask.append(bits)
                bits = 0
        and_rows.append(bytes(mask) + b"\0" * ((4 - len(mask) % 4) % 4))
    return header + palette + b"".join(xor_rows) + b"".join(and_rows)


def main(out):
    images = [image(32), image(16)]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in zip((32, 16), images):
        entries += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(head + entries + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
