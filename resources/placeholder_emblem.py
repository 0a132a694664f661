#!/usr/bin/env python3
"""Draws the placeholder emblem (160 x 120, one bit a pixel, white on black)
shown in place of a picture that cannot be read, and prints it as the C++
table in core/pictures/placeholder.cpp:

    /usr/bin/python3 resources/placeholder_emblem.py > table.txt
"""
from PIL import Image, ImageDraw

W, H = 160, 120
img = Image.new("1", (W, H), 0)
d = ImageDraw.Draw(img)
# A picture frame with a mountain and a sun inside, crossed out.
d.rounded_rectangle((20, 14, 139, 105), radius=8, outline=1, width=4)
d.polygon([(32, 94), (64, 46), (84, 74), (98, 58), (128, 94)], fill=1)
d.ellipse((102, 26, 120, 44), fill=1)
d.line((24, 100, 135, 19), fill=1, width=5)
d.line((24, 100, 135, 19), fill=0, width=1)

data = img.tobytes()  # rows top first, MSB leftmost, 20 bytes a row
rows = []
for y in range(H):
    row = data[y * 20:(y + 1) * 20]
    rows.append("    " + ", ".join("0x%02X" % b for b in row) + ",")
print("\n".join(rows))
