#!/usr/bin/env python3
"""Writes the box's own small PNG images into app/pavo/assets/pngs.

The pictures are drawn here from numbers, so they can be made again and
changed on purpose: check marks, arrows, a frame and a button's glow, 8-bit RGBA.
Run: python3 tools/assetgen/make_pngs.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "app", "pavo", "assets", "pngs")


def png(width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
BLUE = (40, 120, 220, 255)
FOCUS = (229, 160, 6, 255)   # the palette's primaryhighlight


def box(mark, rim=WHITE):
    def pixel(x, y):
        if x in (0, 1, 30, 31) or y in (0, 1, 30, 31):
            return rim
        return BLUE if mark and 8 <= x < 24 and 8 <= y < 24 else CLEAR
    return pixel


def arrow(up, width=40, height=30):
    # A triangle filling the text grids' arrow icons (40 x 30), so they
    # are drawn at their own size, not stretched.
    def pixel(x, y):
        row = y if up else height - 1 - y
        return WHITE if abs(x + 0.5 - width / 2) <= (row + 1) * (width / 2) / height else CLEAR
    return pixel


def frame(x, y):
    return WHITE if x < 4 or y < 4 or x >= 60 or y >= 28 else (20, 30, 60, 200)


def button(rim, width):
    # Drawn at the buttons' own size (240 x 64) with a thin rim, so that
    # stretching it to a button of another size keeps the rim thin.
    def pixel(x, y):
        edge = x < width or y < width or x >= 240 - width or y >= 64 - width
        return rim if edge else (20, 30, 60, 200)
    return pixel


def radio(mark, ring=WHITE):
    def pixel(x, y):
        d = ((x - 15.5) ** 2 + (y - 15.5) ** 2) ** 0.5
        if 13 <= d <= 15.5:
            return ring
        return BLUE if mark and d <= 8 else CLEAR
    return pixel


def settings_background(x, y):
    # Night blue at the top to deep blue at the bottom, with a thin light
    # rule under the title area; drawn small and stretched by the panel.
    t = y / 539.0
    if 52 <= y < 54 and x >= 48:
        return (0x65, 0x82, 0x94, 255)
    return (round(0x1B + (0x0F - 0x1B) * t), round(0x25 + (0x17 - 0x25) * t), round(0x2C + (0x4B - 0x2C) * t), 255)


def bar(fill, edge):
    """A scroll mark or slider: a flat bar with a one-pixel darker rim."""
    def pixel(x, y, w, h):
        return edge if x in (0, w - 1) or y in (0, h - 1) else fill
    return pixel


def sized(w, h, pixel):
    return (w, h, lambda x, y: pixel(x, y, w, h))


def fade(start, end):
    """Opaque black growing from clear between start and end (shares of the
    height): a fade overlay erases the content below it by this alpha."""
    def pixel(x, y, w, h):
        t = (y + 0.5) / h
        share = (t - start) / (end - start)
        return (0, 0, 0, int(round(255 * min(max(share, 0.0), 1.0))))
    return pixel


def glow(x, y):
    # A soft light around a button: the middle (where the button lies) is
    # clear, and the light fades out over the 36 pixels around it, round at
    # the corners. The buttons cut it into corners and edges at 36/104
    # across and 35/103 down.
    dx = max(36 - (x + 0.5), (x + 0.5) - 104, 0)
    dy = max(35 - (y + 0.5), (y + 0.5) - 103, 0)
    d = (dx * dx + dy * dy) ** 0.5
    if d == 0 or d >= 36:
        return CLEAR
    fade = 1 - d / 36
    return (150, 210, 255, int(round(230 * fade * fade)))


def energy_saving(x, y):
    # The mark of the power-saving notices: a green disc with a white
    # power sign (a ring open at the top and a bar through the opening).
    d = ((x - 47.5) ** 2 + (y - 47.5) ** 2) ** 0.5
    if d > 47:
        return CLEAR
    bar = 44 <= x < 52 and 16 <= y < 50
    ring = 22 <= d <= 30 and not (y < 47.5 and abs(x - 47.5) < 12)
    return WHITE if bar or ring else (46, 150, 70, 255)


IMAGES = {
    "check_on.png": (32, 32, box(True)),
    "check_off.png": (32, 32, box(False)),
    "arrow_up.png": (40, 30, arrow(True)),
    "arrow_down.png": (40, 30, arrow(False)),
    "frame.png": (64, 32, frame),
    "radio_on.png": (32, 32, radio(True)),
    "radio_off.png": (32, 32, radio(False)),
    "settings_bg.png": (960, 540, settings_background),
    "mark_bg.png": sized(8, 16, bar((150, 150, 150, 255), (90, 90, 90, 255))),
    "mark_bg_hl.png": sized(8, 16, bar((235, 235, 235, 255), (170, 170, 170, 255))),
    "kez_mark_bg.png": sized(16, 64, bar((110, 112, 112, 255), (70, 72, 72, 255))),
    "kez_mark_bg_hl.png": sized(16, 64, bar(BLUE, (20, 70, 150, 255))),
    # The lower fade's window ends at 15/16 of its height, the upper one's
    # starts at 1/4 of it.
    "kez_gradient_OSD.png": sized(4, 256, fade(0.70, 0.94)),
    "kez_gradient_OSD_inverted.png": sized(4, 256, fade(0.45, 0.25)),
    "kez_icon_square_hl.png": (140, 140, glow),
    "energy_saving.png": (96, 96, energy_saving),
    # A focused radio button: its ring in the highlight colour.
    "radio_on_focus.png": (32, 32, radio(True, FOCUS)),
    "radio_off_focus.png": (32, 32, radio(False, FOCUS)),
    # A focused check box: its rim in the highlight colour, its mark kept.
    "check_on_focus.png": (32, 32, box(True, FOCUS)),
    "check_off_focus.png": (32, 32, box(False, FOCUS)),
    # A check box that cannot be chosen: a grey rim, whatever it was before.
    "check_disabled.png": (32, 32, box(False, (120, 120, 120, 255))),
    # A button, and the same button focused: its rim in the highlight
    # colour, as its text is then.
    "button.png": (240, 64, button((0x65, 0x82, 0x94, 255), 2)),
    "button_focus.png": (240, 64, button(FOCUS, 3)),
}


# The remote's keys that texts name ("Press SELECT to ..."): a dark key cap
# with the key's sign in white, drawn in place of the word.
KEY_CAP = (50, 54, 62, 255)
KEY_EDGE = (150, 156, 168, 255)


def key(sign, size=40):
    centre = (size - 1) / 2.0

    def pixel(x, y):
        dx, dy = x - centre, y - centre
        r = max(abs(dx), abs(dy))
        corner = (abs(dx) - (centre - 6)) ** 2 + (abs(dy) - (centre - 6)) ** 2
        if abs(dx) > centre - 6 and abs(dy) > centre - 6 and corner > 36:
            return CLEAR                      # rounded corners
        if r > centre - 2 or (abs(dx) > centre - 6 and abs(dy) > centre - 6 and corner > 16):
            return KEY_EDGE
        return WHITE if sign(dx, dy) else KEY_CAP
    return pixel


def sign_select(dx, dy):
    d = (dx * dx + dy * dy) ** 0.5
    return d <= 5 or 9 <= d <= 12


def sign_back(dx, dy):
    # An arrow pointing left with a hook over it.
    head = dx < -2 and abs(dy) <= (dx + 11) and dx >= -11
    shaft = -3 <= dx <= 8 and abs(dy) <= 1.5
    return head or shaft


def sign_dash(dx, dy):
    return abs(dx) <= 9 and abs(dy) <= 2


def sign_enter(dx, dy):
    # The return arrow: down the right side, then left to an arrow head.
    stem = 7 <= dx <= 10 and -10 <= dy <= 5
    foot = -6 <= dx <= 10 and 2 <= dy <= 5
    head = -11 <= dx < -5 and abs(dy - 3.5) <= (dx + 11)
    return stem or foot or head


def sign_exit(dx, dy):
    return abs(dx) <= 9 and abs(dy) <= 9 and (abs(dx - dy) <= 2 or abs(dx + dy) <= 2)


def sign_info(dx, dy):
    dot = (dx * dx + (dy + 8) ** 2) <= 6
    stem = abs(dx) <= 2 and -3 <= dy <= 10
    return dot or stem


def sign_mute(dx, dy):
    body = -10 <= dx <= -5 and abs(dy) <= 3
    cone = -5 <= dx <= 1 and abs(dy) <= 3 + (dx + 5)
    slash = abs(dx + dy) <= 1.5 and abs(dx) <= 11
    return body or cone or slash


def sign_prev(dx, dy):
    # Two heads pointing left: back to the channel before.
    first = -10 <= dx <= -1 and abs(dy) <= (dx + 10) * 0.8
    second = 0 <= dx <= 9 and abs(dy) <= dx * 0.8
    return first or second


KEY_ICONS = {
    "kez_btn_sel.png": sign_select,
    "kez_btn_back.png": sign_back,
    "remote_dash.png": sign_dash,
    "remote_enter.png": sign_enter,
    "remote_exit.png": sign_exit,
    "remote_info.png": sign_info,
    "remote_mute.png": sign_mute,
    "remote_prev.png": sign_prev,
}
for _name, _sign in KEY_ICONS.items():
    IMAGES[_name] = (40, 40, key(_sign))


def screensaver(x, y):
    # A feather's eye (the box's mark) on clear: a teal ring round a blue
    # disc, small enough to wander about a black screen.
    dx, dy = (x - 79.5) / 80.0, (y - 59.5) / 60.0
    d = (dx * dx + dy * dy) ** 0.5
    if d <= 0.45:
        return BLUE
    if d <= 0.7:
        return (20, 170, 150, 255)
    if d <= 0.95:
        return (230, 190, 60, 255)
    return CLEAR


IMAGES["screensaver.png"] = (160, 120, screensaver)

# The installer screen's wireless signal: four rising bars, the first
# `level` of them lit; the no-signal pair flips a struck-out set.
SIGNAL_LIT = (90, 200, 90, 255)
SIGNAL_DARK = (70, 74, 80, 255)
SIGNAL_CROSS = (220, 60, 50, 255)


def signal_bars(level, cross=False):
    def pixel(x, y):
        if cross and abs(x - y * 80 // 64) <= 2:
            return SIGNAL_CROSS
        bar, inside = divmod(x, 20)
        if inside >= 14:
            return CLEAR
        top = 64 - 16 * (bar + 1)
        if y < top:
            return CLEAR
        return SIGNAL_LIT if bar < level else SIGNAL_DARK
    return pixel


for _level in range(5):
    IMAGES["signal_bar_%d.png" % _level] = (80, 64, signal_bars(_level))
IMAGES["no_signal_0.png"] = (80, 64, signal_bars(0, cross=True))
IMAGES["no_signal_1.png"] = (80, 64, signal_bars(0))



def warning(x, y):
    # The low-battery warning beside the pairing directions: an amber
    # triangle, point up, with a dark exclamation mark.
    cx, top, bottom = 31.5, 4, 58
    row = y - top
    if row < 0 or y > bottom or abs(x - cx) > row * 30.0 / (bottom - top) + 0.5:
        return CLEAR
    mark = abs(x - cx) <= 3 and (18 <= y <= 42 or 47 <= y <= 53)
    return (30, 30, 30, 255) if mark else (240, 180, 30, 255)


IMAGES["warning.png"] = (64, 64, warning)

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, (w, h, pixel) in IMAGES.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png(w, h, pixel))
