#!/usr/bin/env python3
"""Draws Kestrin's window face (artwork.bmp) and program icon (kestrin.ico).

Everything is drawn from code so the artwork can be changed and rebuilt
byte-for-byte identically: no randomness, no timestamps, fixed fonts.
Run with Debian's python3 (python3-pil) and fonts-dejavu-core installed.
"""

import math
import os
import struct

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONT_BOLD = os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")
FONT_REGULAR = os.path.join(FONT_DIR, "DejaVuSans.ttf")
FONT_CONDENSED_BOLD = os.path.join(FONT_DIR, "DejaVuSansCondensed-Bold.ttf")

# The face is painted at SS times its size and box-filtered down, which gives
# soft edges while keeping every rectangle edge on the exact pixel grid.
SS = 4
W, H = 619, 359

TITLE_H = 32                      # rows 0..31
WORK = (9, 48, 604, 347)          # left, top, right, bottom (exclusive)
LEFT_PANEL = (9, 48, 252, 347)
DIVIDER = (252, 48, 257, 347)
RIGHT_PANEL = (257, 48, 604, 347)

# Click rectangles used by the program (left, top, width, height); the painted
# buttons must cover exactly these so the user clicks where it reacts.
BUTTONS = [
    ("Open File", (96, 80, 153, 41), "folder"),
    ("Create HD", (96, 128, 153, 41), "spark"),
    ("About", (96, 184, 153, 41), "info"),
    ("Help", (96, 232, 153, 41), "question"),
    ("Exit", (96, 296, 153, 41), "power"),
]
MINIMIZE_CENTRE = (562.0, 15.0)   # glyph spans about 550..574 x 5..25
CLOSE_CENTRE = (592.0, 14.0)      # glyph spans about 582..602 x 4..24
# The "Hide" check box paints its own RGB(128,0,128) background; a plate of
# the same colour around it makes that block read as part of the design.
HIDE_BOX = (544, 304, 49, 17)
HIDE_PURPLE = (128, 0, 128)


# --------------------------------------------------------------------------
# small helpers
# --------------------------------------------------------------------------

def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    return tuple(int(round(lerp(a, b, t))) for a, b in zip(c1, c2))


def sbox(box, s=SS):
    """Scale a (left, top, right, bottom) box in final pixels to the canvas."""
    return tuple(int(round(v * s)) for v in box)


def vgradient(size, stops):
    """Vertical gradient image; stops is a list of (position 0..1, colour)."""
    w, h = size
    img = Image.new("RGB", size)
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = (y + 0.5) / h
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if p0 <= t <= p1:
                col = mix(c0, c1, (t - p0) / (p1 - p0) if p1 > p0 else 0)
                break
        else:
            col = stops[-1][1] if t > stops[-1][0] else stops[0][1]
        d.line([(0, y), (w - 1, y)], fill=col)
    return img


def catmull_rom(points, samples=16, closed=True):
    """Smooth closed outline through the given control points."""
    pts = list(points)
    n = len(pts)
    out = []
    rng = range(n) if closed else range(n - 1)
    for i in rng:
        p0 = pts[(i - 1) % n] if closed or i > 0 else pts[0]
        p1 = pts[i]
        p2 = pts[(i + 1) % n]
        p3 = pts[(i + 2) % n] if closed or i + 2 < n else pts[-1]
        for k in range(samples):
            t = k / samples
            t2, t3 = t * t, t * t * t
            out.append(tuple(
                0.5 * (2 * p1[j] + (-p0[j] + p2[j]) * t
                       + (2 * p0[j] - 5 * p1[j] + 4 * p2[j] - p3[j]) * t2
                       + (-p0[j] + 3 * p1[j] - 3 * p2[j] + p3[j]) * t3)
                for j in range(2)))
    return out


def place(points, ox, oy, scale):
    return [(ox + x * scale, oy + y * scale) for x, y in points]


def font(path, px):
    return ImageFont.truetype(path, px)


# --------------------------------------------------------------------------
# the falcon head motif, shared by the face and the icon
# --------------------------------------------------------------------------
# Coordinates in a 100 x 100 box, head in profile facing left: a dark hood
# over the crown that runs down into the moustache stripe under the eye, a
# pale cheek and throat, and a hooked beak with a yellow cere.

HEAD_OUTLINE = [
    (8, 60), (8, 60), (5, 51), (7, 42), (13, 35), (22, 29), (31, 20),
    (44, 12), (59, 9), (73, 12), (85, 21), (92, 35), (93, 50), (89, 63),
    (88, 78), (95, 99), (34, 99), (28, 84), (23, 71), (19, 62), (14, 57),
    (10, 56),
]
HOOD = [
    (18, 32), (30, 20), (44, 12), (59, 9), (73, 12), (85, 21), (92, 35),
    (93, 50), (89, 63), (86, 70), (72, 60), (60, 54), (51, 52), (47, 60),
    (43, 72), (37, 68), (31, 56), (27, 45), (22, 38),
]
BEAK = [
    (8, 60), (8, 60), (5, 51), (7, 42), (12, 36), (19, 31), (26, 31),
    (28, 38), (27, 46), (22, 52), (15, 56), (10, 56),
]
CERE = [(19, 31), (25, 28), (29, 31), (30, 38), (28, 42), (25, 37)]
GAPE = [(27, 45), (20, 49), (13, 51)]
EYE = (38.0, 33.0, 6.5)


def draw_falcon(draw, ox, oy, scale, colours, detail=True, eye_scale=1.0):
    """Paint the falcon head; colours maps part name to a fill colour.

    Small renderings drop the cere and gape and enlarge the eye so it still
    reads as an eye at a few pixels across.
    """
    def poly(points, fill, samples=12):
        draw.polygon(place(catmull_rom(points, samples), ox, oy, scale),
                     fill=fill)

    poly(HEAD_OUTLINE, colours["head"])
    poly(HOOD, colours["hood"])
    poly(BEAK, colours["beak"], 10)
    if detail:
        poly(CERE, colours["cere"], 8)
        draw.line(place(GAPE, ox, oy, scale), fill=colours["gape"],
                  width=max(1, int(round(2.2 * scale))))
    ex, ey, er = EYE
    er *= eye_scale
    rr = er * 1.5
    draw.ellipse([ox + (ex - rr) * scale, oy + (ey - rr) * scale,
                  ox + (ex + rr) * scale, oy + (ey + rr) * scale],
                 fill=colours["eye_ring"])
    draw.ellipse([ox + (ex - er) * scale, oy + (ey - er) * scale,
                  ox + (ex + er) * scale, oy + (ey + er) * scale],
                 fill=colours["eye"])
    if detail and "glint" in colours:
        gr = er * 0.32
        gx, gy = ex - er * 0.32, ey - er * 0.32
        draw.ellipse([ox + (gx - gr) * scale, oy + (gy - gr) * scale,
                      ox + (gx + gr) * scale, oy + (gy + gr) * scale],
                     fill=colours["glint"])


# --------------------------------------------------------------------------
# window face
# --------------------------------------------------------------------------

def paint_title(big):
    w = W * SS
    h = TITLE_H * SS
    band = vgradient((w, h), [
        (0.0, (196, 150, 222)),
        (0.45, (140, 78, 176)),
        (0.5, (118, 56, 156)),
        (1.0, (58, 18, 82)),
    ])
    big.paste(band, (0, 0))
    d = ImageDraw.Draw(big)
    # a crisp highlight on the top edge and a dark seam to the frame below
    d.rectangle([0, 0, w - 1, SS - 1], fill=(222, 196, 238))
    d.rectangle([0, h - SS, w - 1, h - 1], fill=(34, 8, 48))

    # small falcon mark in front of the title lettering
    mark = 26 * SS
    ox, oy = 6 * SS, 3 * SS
    shade = Image.new("L", big.size, 0)
    ImageDraw.Draw(shade).ellipse([ox + SS, oy + 2 * SS, ox + mark + SS,
                                   oy + mark + 2 * SS], fill=110)
    shade = shade.filter(ImageFilter.GaussianBlur(2 * SS))
    big.paste((30, 6, 44), (0, 0), shade)
    disc = vgradient((mark, mark), [(0, (182, 108, 214)), (1, (86, 28, 118))])
    dm = Image.new("L", (mark, mark), 0)
    ImageDraw.Draw(dm).ellipse([0, 0, mark - 1, mark - 1], fill=255)
    ring = Image.new("L", (mark, mark), 0)
    ImageDraw.Draw(ring).ellipse([0, 0, mark - 1, mark - 1],
                                 outline=255, width=SS)
    big.paste(disc, (ox, oy), dm)
    big.paste((236, 220, 246), (ox, oy), ring)
    d = ImageDraw.Draw(big)
    s = mark / 100.0 * 0.78
    draw_falcon(d, ox + mark * 0.13, oy + mark * 0.16, s, {
        "head": (248, 244, 252), "hood": (54, 42, 88), "beak": (86, 90, 120),
        "cere": (244, 196, 70), "gape": (30, 20, 40),
        "eye_ring": (244, 196, 70), "eye": (20, 10, 28),
    })


def paint_title_text(img):
    """Title lettering is drawn at final size so FreeType hints it crisply."""
    d = ImageDraw.Draw(img)
    f_title = font(FONT_BOLD, 18)
    f_sub = font(FONT_REGULAR, 11)
    x, base = 38, 23
    d.text((x + 1, base + 1), "Kestrin", font=f_title, fill=(40, 8, 58),
           anchor="ls")
    d.text((x, base), "Kestrin", font=f_title, fill=(255, 255, 255),
           anchor="ls")
    tw = d.textlength("Kestrin", font=f_title)
    sx = x + tw + 10
    d.line([(sx - 5, 9), (sx - 5, 24)], fill=(206, 170, 226))
    d.text((sx + 1, base + 1), "HD face converter", font=f_sub,
           fill=(52, 14, 72), anchor="ls")
    d.text((sx, base), "HD face converter", font=f_sub,
           fill=(236, 224, 246), anchor="ls")


def paint_minimize(big):
    cx, cy = MINIMIZE_CENTRE
    layer = Image.new("RGBA", big.size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    r = 8.0
    # the arc is stroked three times: dark rim, blue body, light inner line
    start, end = -60, 220      # degrees, PIL measures clockwise from +x
    for width, col in ((5.2, (14, 30, 92, 255)), (3.2, (44, 120, 228, 255)),
                       (1.0, (150, 206, 255, 255))):
        rr = r + (0.0 if width > 1.5 else -0.6)
        d.arc([(cx - rr) * SS, (cy - rr) * SS, (cx + rr) * SS, (cy + rr) * SS],
              start, end, fill=col, width=int(width * SS))
    # arrow head at the open end of the arc, pointing along the direction
    # of travel (clockwise)
    a = math.radians(end)
    px, py = cx + r * math.cos(a), cy + r * math.sin(a)
    tx, ty = -math.sin(a), math.cos(a)          # clockwise tangent
    nx, ny = math.cos(a), math.sin(a)           # outward normal
    tip = (px + tx * 5.2, py + ty * 5.2)
    b1 = (px + nx * 5.0 - tx * 1.5, py + ny * 5.0 - ty * 1.5)
    b2 = (px - nx * 5.0 - tx * 1.5, py - ny * 5.0 - ty * 1.5)
    tri = [(x * SS, y * SS) for x, y in (tip, b1, b2)]
    d.polygon(tri, fill=(14, 30, 92, 255))
    inner = [(lerp(x, sum(p[0] for p in tri) / 3, 0.38),
              lerp(y, sum(p[1] for p in tri) / 3, 0.38)) for x, y in tri]
    d.polygon(inner, fill=(60, 140, 240, 255))
    glow = layer.split()[3].filter(ImageFilter.GaussianBlur(1.2 * SS))
    big.paste((20, 6, 30), (SS, SS), glow.point(lambda v: v * 6 // 10))
    big.paste(layer, (0, 0), layer)


def paint_close(big):
    cx, cy = CLOSE_CENTRE
    layer = Image.new("RGBA", big.size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    half = 8.6
    for width, col in ((6.2, (96, 8, 14, 255)), (4.2, (222, 40, 44, 255)),
                       (1.2, (255, 150, 140, 255))):
        for sx, sy in ((1, 1), (1, -1)):
            hl = half - (0.0 if width > 5 else 0.9 if width > 2 else 1.8)
            d.line([((cx - hl * sx) * SS, (cy - hl * sy) * SS),
                    ((cx + hl * sx) * SS, (cy + hl * sy) * SS)],
                   fill=col, width=int(width * SS))
    glow = layer.split()[3].filter(ImageFilter.GaussianBlur(1.2 * SS))
    big.paste((20, 6, 30), (SS, SS), glow.point(lambda v: v * 6 // 10))
    big.paste(layer, (0, 0), layer)


def paint_frame(img):
    """Grey brushed-metal frame with a sunken edge around the work area."""
    px = img.load()
    l, t, r, b = WORK
    for y in range(TITLE_H, H):
        # gentle vertical gradient plus alternating light/dark rows
        g = 166 - int(20 * (y - TITLE_H) / (H - TITLE_H))
        g += 9 if y % 2 == 0 else -3
        col = (g, g, g + 8)
        for x in range(W):
            if l <= x < r and t <= y < b:
                continue
            px[x, y] = col
    light, dark, darker = (214, 214, 224), (84, 84, 96), (50, 50, 60)
    d = ImageDraw.Draw(img)
    # outer bevel: raised window edge
    d.line([(0, TITLE_H), (0, H - 1)], fill=light)
    d.line([(W - 1, TITLE_H), (W - 1, H - 1)], fill=darker)
    d.line([(0, H - 1), (W - 1, H - 1)], fill=darker)
    d.line([(1, H - 2), (W - 2, H - 2)], fill=dark)
    d.line([(W - 2, TITLE_H), (W - 2, H - 2)], fill=dark)
    d.line([(1, TITLE_H), (W - 2, TITLE_H)], fill=(186, 186, 198))
    # inner bevel: the work area is set into the frame
    d.line([(l - 1, t - 1), (r, t - 1)], fill=darker)
    d.line([(l - 1, t - 1), (l - 1, b)], fill=darker)
    d.line([(l - 2, t - 2), (r + 1, t - 2)], fill=dark)
    d.line([(l - 2, t - 2), (l - 2, b + 1)], fill=dark)
    d.line([(l - 1, b), (r, b)], fill=light)
    d.line([(r, t - 1), (r, b)], fill=light)


def honeycomb(size, cell, line_w, col_line, col_hi):
    """Hexagon lattice (pointy-top), drawn into an RGBA layer."""
    w, h = size
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    rad = cell
    dx = math.sqrt(3) * rad
    dy = 1.5 * rad
    rows = int(h / dy) + 3
    cols = int(w / dx) + 3
    for j in range(-1, rows):
        for i in range(-1, cols):
            cx = i * dx + (dx / 2 if j % 2 else 0)
            cy = j * dy
            pts = [(cx + rad * math.cos(math.radians(60 * k - 30)),
                    cy + rad * math.sin(math.radians(60 * k - 30)))
                   for k in range(6)]
            # the lit upper-left edges make the cells look slightly domed
            for k in range(6):
                a, b = pts[k], pts[(k + 1) % 6]
                col = col_hi if k in (3, 4) else col_line
                d.line([a, b], fill=col, width=line_w)
    return layer


def paint_left_panel(big):
    box = sbox(LEFT_PANEL)
    w, h = box[2] - box[0], box[3] - box[1]
    base = vgradient((w, h), [(0, (92, 38, 118)), (0.5, (78, 30, 102)),
                              (1, (56, 18, 76))])
    comb = honeycomb((w, h), 11 * SS, SS, (54, 16, 72, 255),
                     (120, 64, 146, 255))
    base.paste(comb, (0, 0), comb)
    # soft light from behind the buttons and a darker vignette at the edges
    glow = Image.new("L", (w, h), 0)
    gx0 = (96 - LEFT_PANEL[0]) * SS
    ImageDraw.Draw(glow).rounded_rectangle(
        [gx0 - 16 * SS, 60 * SS - box[1] + 6 * SS, gx0 + 170 * SS,
         344 * SS - box[1]], radius=20 * SS, fill=70)
    glow = glow.filter(ImageFilter.GaussianBlur(22 * SS))
    base.paste((150, 96, 178), (0, 0), glow)
    vig = Image.new("L", (w, h), 90)
    ImageDraw.Draw(vig).rectangle([10 * SS, 10 * SS, w - 10 * SS, h - 10 * SS],
                                  fill=0)
    vig = vig.filter(ImageFilter.GaussianBlur(12 * SS))
    base.paste((30, 6, 44), (0, 0), vig)
    big.paste(base, box[:2])


def paint_divider(img):
    cols = [(34, 8, 46), (54, 20, 70), (168, 120, 190), (110, 62, 134),
            (40, 12, 54)]
    d = ImageDraw.Draw(img)
    for i, col in enumerate(cols):
        x = DIVIDER[0] + i
        d.line([(x, DIVIDER[1]), (x, DIVIDER[3] - 1)], fill=col)


def paint_right_panel(big):
    box = sbox(RIGHT_PANEL)
    w, h = box[2] - box[0], box[3] - box[1]
    panel = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(panel)
    # scan lines: one final pixel row each, alternating two close purples,
    # with a slow darkening towards the bottom
    for row in range(h // SS):
        t = row / (h // SS)
        a = mix((64, 24, 82), (44, 12, 60), t)
        b = mix((56, 18, 74), (38, 8, 52), t)
        d.rectangle([0, row * SS, w - 1, row * SS + SS - 1],
                    fill=a if row % 2 == 0 else b)
    big.paste(panel, box[:2])

    # emblem: a bezel ring with the falcon head and an "HD" tag.  It is kept
    # only a few shades above the background and laid on partly transparent,
    # so the scan lines run through it and the help text over it stays
    # readable.
    cx, cy, rad = 430.0, 214.0, 84.0
    r2 = rad - 6

    def circle(r):
        return [(cx - r) * SS, (cy - r) * SS, (cx + r) * SS, (cy + r) * SS]

    emblem = Image.new("RGBA", big.size, (0, 0, 0, 0))
    ed = ImageDraw.Draw(emblem)
    ed.ellipse(circle(r2), fill=(60, 22, 80, 210),
               outline=(100, 56, 124, 255), width=SS)
    ed.ellipse(circle(rad), outline=(112, 66, 136, 255), width=2 * SS)
    # tick marks around the ring, like a lens bezel
    for k in range(48):
        a = math.radians(k * 7.5)
        r_in = rad + (3 if k % 4 else 1)
        r_out = rad + 7
        ed.line([((cx + r_in * math.cos(a)) * SS,
                  (cy + r_in * math.sin(a)) * SS),
                 ((cx + r_out * math.cos(a)) * SS,
                  (cy + r_out * math.sin(a)) * SS)],
                fill=(100, 56, 124, 255), width=SS)

    head = Image.new("RGBA", big.size, (0, 0, 0, 0))
    draw_falcon(ImageDraw.Draw(head), (cx - 80) * SS, (cy - 72) * SS,
                1.55 * SS, {
                    "head": (104, 64, 128, 255), "hood": (84, 44, 108, 255),
                    "beak": (94, 56, 118, 255), "cere": (112, 76, 120, 255),
                    "gape": (68, 30, 88, 255), "eye_ring": (112, 76, 126, 255),
                    "eye": (60, 22, 78, 255), "glint": (108, 74, 130, 255),
                })
    # the neck is cut off by the disc rather than ending in a straight edge
    clip = Image.new("L", big.size, 0)
    ImageDraw.Draw(clip).ellipse(circle(r2 - 1), fill=255)
    head.putalpha(ImageChops.multiply(head.split()[3], clip))
    emblem.alpha_composite(head)

    # "HD" tag over the lower right of the ring
    ed = ImageDraw.Draw(emblem)
    tx, ty, tw, th = cx + 36, cy + 46, 52, 26
    ed.rounded_rectangle([tx * SS, ty * SS, (tx + tw) * SS, (ty + th) * SS],
                         radius=6 * SS, fill=(74, 32, 96, 255),
                         outline=(118, 72, 142, 255), width=SS)
    f = font(FONT_BOLD, 19 * SS)
    ed.text(((tx + tw / 2) * SS, (ty + th / 2 + 0.5) * SS), "HD", font=f,
            fill=(114, 72, 138, 255), anchor="mm")

    emblem.putalpha(emblem.split()[3].point(lambda v: v * 74 // 100))
    big.paste(emblem, (0, 0), emblem)

    # plate behind the "Hide" check box, in exactly its background colour
    x, y, bw, bh = HIDE_BOX
    d = ImageDraw.Draw(big)
    d.rounded_rectangle([(x - 4) * SS, (y - 3) * SS, (x + bw + 4) * SS - 1,
                         (y + bh + 3) * SS - 1], radius=5 * SS,
                        fill=(70, 20, 78), outline=(70, 20, 78))
    d.rounded_rectangle([(x - 3) * SS, (y - 2) * SS, (x + bw + 3) * SS - 1,
                         (y + bh + 2) * SS - 1], radius=4 * SS,
                        fill=HIDE_PURPLE)


def paint_text_wells(big):
    """Recessed wells behind the two file boxes so they sit in the panel."""
    d = ImageDraw.Draw(big)
    for top in (76, 104):
        x0, y0, x1, y1 = 318, top - 2, 603, top + 21
        d.rectangle([x0 * SS, y0 * SS, x1 * SS - 1, y1 * SS - 1],
                    fill=(30, 6, 42))
        d.rectangle([x0 * SS, (y1 - 1) * SS, x1 * SS - 1, y1 * SS - 1],
                    fill=(110, 64, 132))
    # a thin rule above the file rows, under the empty top of the panel
    d.rectangle([264 * SS, 70 * SS, 598 * SS - 1, 70 * SS + SS - 1],
                fill=(86, 44, 108))
    d.rectangle([264 * SS, 71 * SS, 598 * SS - 1, 71 * SS + SS - 1],
                fill=(34, 8, 46))


PICTOGRAM_COLOUR = (250, 246, 255)


def draw_button_icon(d, kind, cx, cy, s):
    """Small white pictograms at the left of each button (s = canvas px)."""
    u = s  # one final pixel
    col = PICTOGRAM_COLOUR
    if kind == "folder":
        d.rounded_rectangle([cx - 8 * u, cy - 5 * u, cx - 1 * u, cy - 1 * u],
                            radius=u, fill=col)
        d.rounded_rectangle([cx - 8 * u, cy - 3 * u, cx + 8 * u, cy + 7 * u],
                            radius=1.5 * u, fill=col)
        d.rectangle([cx - 6 * u, cy - 1 * u, cx + 6 * u, cy],
                    fill=(150, 96, 184))
    elif kind == "spark":
        pts = []
        for k in range(8):
            a = math.radians(k * 45 - 90)
            r = 8.5 * u if k % 2 == 0 else 2.6 * u
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
        d.polygon(pts, fill=col)
        pts = []
        for k in range(8):
            a = math.radians(k * 45 - 90)
            r = 3.6 * u if k % 2 == 0 else 1.2 * u
            pts.append((cx + 7 * u + r * math.cos(a),
                        cy - 6 * u + r * math.sin(a)))
        d.polygon(pts, fill=col)
    elif kind in ("info", "question"):
        d.ellipse([cx - 8 * u, cy - 8 * u, cx + 8 * u, cy + 8 * u],
                  outline=col, width=int(2 * u))
        glyph = "i" if kind == "info" else "?"
        f = font(FONT_BOLD, int(12 * u))
        d.text((cx, cy + 0.5 * u), glyph, font=f, fill=col, anchor="mm")
    elif kind == "power":
        d.arc([cx - 7.5 * u, cy - 7 * u, cx + 7.5 * u, cy + 8 * u], -55, 235,
              fill=col, width=int(2.2 * u))
        d.line([(cx, cy - 9 * u), (cx, cy + 1 * u)], fill=col,
               width=int(2.4 * u))


def paint_buttons(big):
    for _label, (x, y, w, h), kind in BUTTONS:
        X, Y, Wb, Hb = x * SS, y * SS, w * SS, h * SS
        rad = 6 * SS
        # drop shadow below and right of the button
        sh = Image.new("L", big.size, 0)
        ImageDraw.Draw(sh).rounded_rectangle(
            [X + SS, Y + 2 * SS, X + Wb + SS - 1, Y + Hb + 2 * SS - 1],
            radius=rad, fill=150)
        sh = sh.filter(ImageFilter.GaussianBlur(2 * SS))
        big.paste((22, 4, 32), (0, 0), sh)

        mask = Image.new("L", (Wb, Hb), 0)
        ImageDraw.Draw(mask).rounded_rectangle([0, 0, Wb - 1, Hb - 1],
                                               radius=rad, fill=255)
        # rim: dark outline, body: glossy two-part gradient
        rim = Image.new("RGB", (Wb, Hb), (38, 8, 54))
        big.paste(rim, (X, Y), mask)
        body = vgradient((Wb - 2 * SS, Hb - 2 * SS), [
            (0.0, (206, 156, 232)), (0.48, (160, 94, 198)),
            (0.52, (132, 62, 172)), (1.0, (104, 40, 142)),
        ])
        bm = Image.new("L", body.size, 0)
        ImageDraw.Draw(bm).rounded_rectangle(
            [0, 0, body.size[0] - 1, body.size[1] - 1], radius=rad - SS,
            fill=255)
        big.paste(body, (X + SS, Y + SS), bm)
        d = ImageDraw.Draw(big)
        # bright line just inside the top edge for a bevelled look
        d.line([(X + rad, Y + SS + SS // 2), (X + Wb - rad, Y + SS + SS // 2)],
               fill=(240, 220, 250), width=SS)
        # a faint reflected light along the bottom
        d.line([(X + rad, Y + Hb - 2 * SS - SS // 2),
                (X + Wb - rad, Y + Hb - 2 * SS - SS // 2)],
               fill=(150, 88, 186), width=SS)
        # icon well on the left
        ix, iy = X + 20 * SS, Y + Hb // 2
        shadow_icon = Image.new("RGBA", big.size, (0, 0, 0, 0))
        draw_button_icon(ImageDraw.Draw(shadow_icon), kind, ix + SS,
                         iy + SS, SS)
        a = shadow_icon.split()[3].point(lambda v: v * 7 // 10)
        big.paste((50, 10, 70), (0, 0), a)
        draw_button_icon(d, kind, ix, iy, SS)
        sep_x = X + 37 * SS
        d.line([(sep_x, Y + 8 * SS), (sep_x, Y + Hb - 8 * SS)],
               fill=(96, 40, 130), width=SS)
        d.line([(sep_x + SS, Y + 8 * SS), (sep_x + SS, Y + Hb - 8 * SS)],
               fill=(196, 150, 222), width=SS)


def paint_button_labels(img):
    f = font(FONT_BOLD, 14)
    d = ImageDraw.Draw(img)
    for label, (x, y, w, h), _kind in BUTTONS:
        cx = x + 39 + (w - 39) / 2
        cy = y + h / 2
        d.text((cx + 1, cy + 1), label, font=f, fill=(52, 10, 74), anchor="mm")
        d.text((cx, cy), label, font=f, fill=(255, 255, 255), anchor="mm")


def paint_face():
    big = Image.new("RGB", (W * SS, H * SS), (0, 0, 0))
    paint_title(big)
    paint_left_panel(big)
    paint_right_panel(big)
    paint_text_wells(big)
    paint_buttons(big)
    paint_minimize(big)
    paint_close(big)
    img = big.resize((W, H), Image.BOX)
    paint_frame(img)
    paint_divider(img)
    paint_title_text(img)
    paint_button_labels(img)
    return img


# --------------------------------------------------------------------------
# icon
# --------------------------------------------------------------------------

ICON_RIM = (36, 6, 52)
ICON_HOOD = (58, 56, 106)

# Colours for the 16-colour images, picked by hand: an automatic palette
# drops the small yellow eye ring in favour of more purple shades.  Index 0
# is black, used for transparent pixels (see quantize_icon).
ICON_PALETTE_16 = [
    (0, 0, 0), ICON_RIM, (190, 110, 226), (164, 86, 204), (138, 62, 178),
    (112, 40, 152), (90, 22, 124), ICON_HOOD, (84, 90, 122), (250, 196, 60),
    (14, 8, 20), (255, 255, 255), (206, 198, 226), (128, 120, 164),
    (64, 18, 84), (176, 150, 110),
]


def icon_rgba(size):
    """Falcon head on a purple disc, drawn large and reduced to `size`."""
    k = 16
    S = size * k
    img = Image.new("RGBA", (S, S), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    # at small sizes the disc fills the whole square so nothing is lost
    m = 0 if size <= 16 else S * 0.02
    edge = max(k, int(S * 0.045))
    d.ellipse([m, m, S - 1 - m, S - 1 - m], fill=ICON_RIM + (255,))
    disc = vgradient((S, S), [(0, (186, 104, 222)), (1, (90, 22, 124))])
    dm = Image.new("L", (S, S), 0)
    ImageDraw.Draw(dm).ellipse([m + edge, m + edge, S - 1 - m - edge,
                                S - 1 - m - edge], fill=255)
    img.paste(disc, (0, 0), dm)
    detail = size >= 32
    scale = S / 100.0 * (0.80 if size >= 32 else 0.86)
    ox = S * (0.10 if size >= 32 else 0.06)
    oy = S * (0.12 if size >= 32 else 0.08)
    head = Image.new("RGBA", (S, S), (0, 0, 0, 0))
    hd = ImageDraw.Draw(head)
    draw_falcon(hd, ox, oy, scale, {
        "head": (255, 255, 255, 255), "hood": ICON_HOOD + (255,),
        "beak": (84, 90, 122, 255), "cere": (250, 196, 60, 255),
        "gape": (30, 26, 44, 255), "eye_ring": (250, 196, 60, 255),
        "eye": (14, 8, 20, 255), "glint": (255, 255, 255, 255),
    }, detail=detail, eye_scale=1.0 if size >= 32 else 1.45)
    clip = Image.new("L", (S, S), 0)
    ImageDraw.Draw(clip).ellipse([m + edge, m + edge, S - 1 - m - edge,
                                  S - 1 - m - edge], fill=255)
    head.putalpha(ImageChops.multiply(head.split()[3], clip))
    img.alpha_composite(head)
    if size >= 48:
        # the HD tag, only where there is room to read it
        tx0, ty0, tx1, ty1 = S * 0.50, S * 0.66, S * 0.98, S * 0.93
        d = ImageDraw.Draw(img)
        d.rounded_rectangle([tx0, ty0, tx1, ty1], radius=S * 0.06,
                            fill=(250, 196, 60, 255),
                            outline=(60, 20, 70, 255), width=int(S * 0.03))
        f = font(FONT_CONDENSED_BOLD, int(S * 0.20))
        d.text(((tx0 + tx1) / 2, (ty0 + ty1) / 2 + S * 0.005), "HD", font=f,
               fill=(60, 16, 80, 255), anchor="mm")
    return img.resize((size, size), Image.BOX)


def quantize_icon(rgba, bpp):
    """Split an RGBA image into (palette, indices, and-mask rows).

    Palette index 0 is black and used for every transparent pixel: Windows
    draws an icon as (screen AND mask) XOR image, so transparent pixels must
    have zero colour bits.
    """
    size = rgba.size[0]
    alpha = rgba.split()[3]
    opaque = [a >= 128 for a in alpha.getdata()]
    # Flatten partially covered edge pixels onto the disc's dark rim colour
    # so the edge does not show a halo of whatever lies under the icon.
    rim = Image.new("RGB", rgba.size, ICON_RIM)
    rgb = Image.composite(rgba.convert("RGB"), rim, alpha)
    if bpp == 4:
        palette = list(ICON_PALETTE_16)
        pimg = Image.new("P", (1, 1))
        pimg.putpalette([c for rgb3 in palette for c in rgb3])
        q = rgb.quantize(palette=pimg, dither=Image.Dither.NONE)
        assert max(q.getdata()) < len(palette)
        # opaque pixels never take index 0 (black would punch a hole)
        idx = [(i if i else 10) if o else 0
               for i, o in zip(q.getdata(), opaque)]
    else:
        ncol = (1 << bpp) - 1
        q = rgb.quantize(colors=ncol, method=Image.Quantize.MEDIANCUT,
                         dither=Image.Dither.NONE)
        pal = q.getpalette()[:3 * ncol]
        pal += [0] * (3 * ncol - len(pal))
        palette = [(0, 0, 0)] + [tuple(pal[i:i + 3])
                                 for i in range(0, 3 * ncol, 3)]
        idx = [i + 1 if o else 0 for i, o in zip(q.getdata(), opaque)]
    rows = [idx[y * size:(y + 1) * size] for y in range(size)]
    mask = [[0 if o else 1 for o in opaque[y * size:(y + 1) * size]]
            for y in range(size)]
    return palette, rows, mask


def pack_rows(rows, bpp):
    """Bottom-up rows, each padded to a multiple of 4 bytes."""
    out = bytearray()
    for row in reversed(rows):
        bits = 0
        nbits = 0
        line = bytearray()
        for v in row:
            bits = (bits << bpp) | v
            nbits += bpp
            if nbits == 8:
                line.append(bits)
                bits = nbits = 0
        if nbits:
            line.append(bits << (8 - nbits))
        line += b"\0" * (-len(line) % 4)
        out += line
    return bytes(out)


def icon_image(size, bpp):
    palette, rows, mask = quantize_icon(icon_rgba(size), bpp)
    xor = pack_rows(rows, bpp)
    andm = pack_rows(mask, 1)
    header = struct.pack(
        "<IiiHHIIiiII",
        40,             # biSize
        size,           # biWidth
        size * 2,       # biHeight: XOR bitmap plus AND mask
        1,              # biPlanes
        bpp,            # biBitCount
        0,              # biCompression = BI_RGB
        len(xor) + len(andm),  # biSizeImage
        0, 0,           # pixels per metre (unused in icons)
        0,              # biClrUsed: 0 means the full 2^bpp palette
        0)              # biClrImportant
    rgbquads = b"".join(struct.pack("<BBBB", b, g, r, 0)
                        for r, g, b in palette)
    assert len(rgbquads) == 4 << bpp
    return header + rgbquads + xor + andm


def write_ico(path):
    formats = [(48, 8), (32, 8), (16, 8), (48, 4), (32, 4), (16, 4)]
    images = [icon_image(size, bpp) for size, bpp in formats]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))  # ICONDIR
    offset = 6 + 16 * len(images)
    for (size, bpp), data in zip(formats, images):
        out += struct.pack(
            "<BBBBHHII",
            size % 256,                   # bWidth (0 would mean 256)
            size % 256,                   # bHeight
            16 if bpp == 4 else 0,        # bColorCount (0 if >= 256)
            0,                            # bReserved
            1,                            # wPlanes
            bpp,                          # wBitCount
            len(data),                    # dwBytesInRes
            offset)                       # dwImageOffset
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as fh:
        fh.write(out)


def main():
    face = paint_face()
    assert face.size == (W, H) and face.mode == "RGB"
    face.save(os.path.join(HERE, "artwork.bmp"), format="BMP")
    write_ico(os.path.join(HERE, "kestrin.ico"))


if __name__ == "__main__":
    main()
